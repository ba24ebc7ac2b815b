// The effect image of a source: wipe pattern, mask picture or look-up
// picture, loaded once per attach for the first effect that needs one.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/frames/MixAllocator.h"
#include "app/engine/sources/EffectChain.h"
#include "app/engine/sources/LutPicture.h"
#include "app/engine/sources/PictureFile.h"
#include "common/core/ProgramFolders.h"
#include "common/core/TraceLog.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"

namespace fs = std::filesystem;

namespace {

void traceEffect(const std::string& text) {
    AddTrace(text, 1, 10);
}

// The error_code overload turns a failed lookup into false instead of an exception. A folder of
// that name also counts as not there.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Fills in the frame's format and size, which must be done before AllocBuffer is handed the frame.
// Pixels are four bytes wide: 720 x 576 gives a pitch of 2880 and 1,658,880 bytes.
void describe(MixFrame& f, uint32_t tag, int width, int height, int sourceWidth, int sourceHeight) {
    f.pixelTag = tag;
    f.sourceTag = tag;
    f.width = width;
    f.height = height;
    f.pitch = width * 4;
    f.sourceWidth = sourceWidth;
    f.sourceHeight = sourceHeight;
    f.videoBytes = width * height * 4;
    f.capacityBytes = width * height * 4;
    f.floatPixels = 0;
    f.fieldMode = 0;
}

// To be called after the CPU has written a buffer's pixels: the serial goes up by one and the CPU
// serial follows it, so the CPU side counts as the newest version.
void markChanged(GpuCpuBuffer* b) {
    if (!b) return;
    ++b->iSerial;
    b->iCpuSerial = b->iSerial;
    b->iState = 0;  // the GPU copy is stale
}

// Shared tail of the pattern and mask loaders: the picture into the first
// buffer, scaled into the second, mirrored back into the first.
int fillImage(MixAllocator& alloc, EffectChain& chain, const PictureFile& pic, int width,
              int height) {
    CPixmill* conv = alloc.Converter();
    MixFrame& img = chain.Image();
    // The old buffers are freed before describe overwrites the frame that holds them.
    // ReleaseEffectImage takes the image lock itself, so this call stands ahead of the guard
    // below.
    chain.ReleaseEffectImage(alloc);
    CLockGuard g(chain.ImageLock(), 33);
    describe(img, kEffectTagRGB32, width, height, pic.width, pic.height);
    // A missing converter counts as a failure too. Whatever was allocated is freed and the frame
    // reset, so a failed load leaves an empty image and not a half-filled one.
    if (alloc.AllocBuffer(&img, &img.gpuBuffer, kBufferLarger) != 0 ||
        alloc.AllocBuffer(&img, &img.gpuBuffer2, kBufferLarger) != 0 || !conv) {
        alloc.FreeFrameBuffers(&img);
        img.Reset();
        return -1;
    }
    MixAllocator::ClearBuffer(img.gpuBuffer);
    MixAllocator::ClearBuffer(img.gpuBuffer2);
    uint8_t* first = MixAllocator::BufferPixels(img.gpuBuffer);
    uint8_t* second = MixAllocator::BufferPixels(img.gpuBuffer2);
    CPixmill::GetAlphaPlaneRGB32(first, pic.pixels.data(), uint32_t(pic.width * pic.height));
    const tagPicProps sp{kEffectTagRGB32, pic.width, pic.height, 0};
    const tagPicProps dp{kEffectTagRGB32, width, height, 0};
    const RECT whole{0, 0, pic.width, pic.height}, target{0, 0, width, height};
    // The resize reads one buffer and writes the other, and the swap brings the result back. The
    // finished picture therefore lies in gpuBuffer, the one the pattern wipe reads, while
    // gpuBuffer2 keeps the scaled picture before mirroring.
    conv->Img_ResizeARGB(first, second, &sp, &dp, &whole, &target, 0, 1);
    conv->Img_SwapXY(second, first, &dp, &dp, 1, 0, 0);
    markChanged(img.gpuBuffer);
    markChanged(img.gpuBuffer2);
    return 0;
}

std::string upper(std::string s) {
    // The cast matters for bytes above 127: toupper is undefined for negative values, which a
    // signed char would give.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Frees the buffers and empties the frame under the image lock, so a render step holding that lock
// keeps its picture until its GPU call returns.
int EffectChain::ReleaseEffectImage(MixAllocator& alloc) {
    CLockGuard g(m_imageLock, 34);
    alloc.FreeFrameBuffers(&m_image);
    m_image.Reset();
    return 0;
}

// The old image goes first, so a list without a picture effect ends with no image and the answer
// 0. The first matching effect settles the result: if its picture fails to load, later effects are
// not tried.
int EffectChain::LoadEffectImage(MixAllocator& alloc, int width, int height,
                                 const LutConverter& lut) {
    ReleaseEffectImage(alloc);
    // The owner lock stays held while the loaders take the image lock. Keep this order, owner lock
    // before image lock, because the pattern wipe nests them the same way.
    CLockGuard g(OwnerLock(), 35);
    const int n = m_list.GetCount();
    for (int i = 0; i < n; ++i) {
        CEffect* e = m_list.GetAt(i);
        if (!e) continue;
        switch (e->kind) {
        case 2:
        case 29: {
            // The name is copied as 40 raw bytes into a zeroed array of 41, so it ends in a zero
            // even when it fills the whole field.
            char name[41] = {};
            std::memcpy(name, e->name, 40);
            return LoadPatternPicture(alloc, *this, name, width, height);
        }
        case 21:
        case 22: return LoadMaskPicture(alloc, *this, e->EffectFile(), width, height);
        case 36:
            // The caller's width and height play no part for this kind. The fixed size is also the
            // one LoadLutPicture checks the file against.
            return BuildLutPicture(alloc, *this, e->EffectFile(), lut, kLutPictureSize,
                                   kLutPictureSize);
        default: break;
        }
    }
    return 0;
}

int LoadPatternPicture(MixAllocator& alloc, EffectChain& chain, const char* name, int width,
                       int height) {
    if (width <= 0 || height <= 0) return -2;
    if (!name) return -1;
    char folder[kPathBufferSize] = {};
    GetEffectsFolder(folder, sizeof folder);
    // A name of Bars, for instance, leads to WpData/Bars.bmp under the effects folder.
    const std::string path = std::string(folder) + "/WpData/" + name + ".bmp";
    if (!fileExists(path)) {
        traceEffect("Effect file not found: " + path + "\r\n");
        return -1;
    }
    PictureFile pic;
    if (!LoadPictureFile(path, PictureFormat::Bmp, 0, 0, &pic, nullptr)) {
        traceEffect("Cannot open effect file: " + path + "\r\n");
        return -1;
    }
    return fillImage(alloc, chain, pic, width, height);
}

int LoadMaskPicture(MixAllocator& alloc, EffectChain& chain, const char* path, int width,
                    int height) {
    if (width <= 0 || height <= 0) return -2;
    if (!path) return -1;
    const std::string p = MapDefaultLocation(path);
    // Only the upper-cased copy is searched, so the case of the extension does not matter, while
    // the file is opened under its own spelling. A .tiff file is caught by the .TIF test, and a
    // path with none of these extensions is read as Bmp.
    const std::string up = upper(p);
    PictureFormat fmt = PictureFormat::Bmp;
    if (up.find(".TGA") != std::string::npos)
        fmt = PictureFormat::Targa;
    else if (up.find(".PNG") != std::string::npos)
        fmt = PictureFormat::Png;
    else if (up.find(".PSD") != std::string::npos)
        fmt = PictureFormat::Psd;
    else if (up.find(".TIF") != std::string::npos)
        fmt = PictureFormat::Tiff;
    if (!fileExists(p)) {
        traceEffect("Effect file not found: " + p + "\r\n");
        return -1;
    }
    PictureFile pic;
    bool opened = false;
    if (!LoadPictureFile(p, fmt, width, height, &pic, &opened)) {
        // Only a file that could not be opened is traced here; one that opened but failed to load
        // just gives -1.
        if (!opened) traceEffect("Cannot open effect file: " + p + "\r\n");
        return -1;
    }
    return fillImage(alloc, chain, pic, width, height);
}

int LoadLutPicture(MixAllocator& alloc, EffectChain& chain, const char* picturePath, int width,
                   int height) {
    // The release comes before the argument checks, so every failure below leaves the chain
    // without an image.
    chain.ReleaseEffectImage(alloc);
    if (width <= 0 || height <= 0) return -2;
    if (!picturePath) return -1;
    // Whatever extension comes in, the bitmap beside it is read: warm.cube becomes warm.bmp.
    const std::string path = fs::path(picturePath).replace_extension(".bmp").string();
    if (!fileExists(path)) {
        traceEffect("Image file not found: " + path + "\r\n");
        return -1;
    }
    PictureFile pic;
    if (!LoadPictureFile(path, PictureFormat::Bmp, 0, 0, &pic, nullptr)) return -1;
    // The size has to match exactly, since nothing here scales the picture and the copy below
    // moves it pixel for pixel.
    if (pic.width != width || pic.height != height) {
        char line[600];
        std::snprintf(line, sizeof line, "Invalid LUT Image file dimension: not %dx%d %s\r\n",
                      width, height, path.c_str());
        traceEffect(line);
        return -1;
    }
    MixFrame& img = chain.Image();
    // The lock is taken only now, so it is not held by this function while the file is read.
    CLockGuard g(chain.ImageLock(), 36);
    describe(img, kEffectTagARGB32, pic.width, pic.height, pic.width, pic.height);
    if (alloc.AllocBuffer(&img, &img.gpuBuffer, kBufferLarger) != 0) {
        alloc.FreeFrameBuffers(&img);
        img.Reset();
        return -1;
    }
    uint8_t* dst = MixAllocator::BufferPixels(img.gpuBuffer);
    // Three colour bytes are copied per pixel and the fourth is set to 1, whatever the file held
    // there.
    for (size_t i = 0; i < size_t(pic.width) * pic.height; ++i) {
        std::memcpy(dst + i * 4, &pic.pixels[i * 4], 3);
        dst[i * 4 + 3] = 1;
    }
    markChanged(img.gpuBuffer);
    return 0;
}

// Works in two steps, table file to picture file and picture file to image. Any non-zero answer of
// the first step becomes -1, and the chain's image is then left as it was.
int BuildLutPicture(MixAllocator& alloc, EffectChain& chain, const char* lutPath,
                    const LutConverter& lut, int width, int height) {
    if (width <= 0 || height <= 0) return -2;
    if (!lutPath) return -1;
    std::string picture;
    if (MakeLutPicture(MapDefaultLocation(lutPath), lut, &picture) != 0) return -1;
    return LoadLutPicture(alloc, chain, picture.c_str(), width, height);
}

void DuplicateFieldLines(uint8_t* image, int pitch, int enable, int height, int secondField) {
    if (!image || !enable || !height) return;
    // A height of 576 gives 288 pairs. With an odd height the last line has no partner and stays
    // as it is, and a negative height counts by its absolute value.
    const int pairs = std::abs(height) / 2;
    for (int i = 0; i < pairs; ++i) {
        uint8_t* even = image + ptrdiff_t(2 * i) * pitch;
        uint8_t* odd = even + pitch;
        if (secondField)
            Fmemcpy(even, odd, pitch);
        else
            Fmemcpy(odd, even, pitch);
    }
}
