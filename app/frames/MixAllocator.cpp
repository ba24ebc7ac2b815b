/*
 * Gives frame records their geometry and pixel memory, around one converter instance taken from a
 * pool. CreateConverterInstance has to come first: without an instance AllocBuffer and FreeBuffer
 * refuse with -2, so buffers must also be freed before the instance is released. PrepareFrame
 * reads the media type into the frame, then has AllocBuffer size three buffers from those fields.
 * FitAspect places the picture using the same sizes, and CopyFrameToQueue hands on a frame's
 * description without its pixel buffers. Widths and heights may be negative, so sizes are computed
 * from absolute values.
 */
#include "app/frames/MixAllocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"

namespace {
// Bytes of one media line: the luma line of planar 4:2:0, else a bitmap row,
// whose length is rounded up to four bytes.
int32_t MediaLineBytes(uint32_t subtypeTag, const BITMAPINFOHEADER* h) {
    const int64_t w = std::abs(h->biWidth);
    if (subtypeTag == pixmill::kFmtI420 || subtypeTag == pixmill::kFmtYV12 ||
        subtypeTag == pixmill::fourcc('N', 'V', '1', '2') ||
        subtypeTag == pixmill::fourcc('I', 'Y', 'U', 'V'))
        return static_cast<int32_t>(w);
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes for 15 bytes of pixels.
    const int64_t bits = int64_t(h->biBitCount) * std::max<int>(h->biPlanes, 1);
    return static_cast<int32_t>(std::min<int64_t>((w * bits + 31) / 32 * 4, INT32_MAX));
}
}  // namespace

int MixAllocator::CreateConverterInstance(int flags) {
    // An existing instance is kept as it is, so a changed output size or new flags take effect
    // only after ReleaseConverterInstance.
    if (m_converter) return 0;
    ConvInstanceParams p{};
    p.iMode = -2;
    p.iHostValue = 1;
    p.iWidth = m_outWidth > 0 ? m_outWidth : 720;
    p.iHeight = m_outHeight > 0 ? m_outHeight : 576;
    p.iUserValue = m_option;
    p.dwFlags = static_cast<uint32_t>(flags);
    p.iAspectX = 16;
    p.iAspectY = 9;
    m_converter = GetConvInstance(&p);
    return 0;
}

// Free the frames' image buffers before this: once the pointer is null, FreeBuffer returns -2 and
// leaves them in their slots.
void MixAllocator::ReleaseConverterInstance() {
    if (m_converter) ReleaseConvInstance(m_converter);
    m_converter = nullptr;
}

int MixAllocator::AllocBuffer(MixFrame* frame, GpuCpuBuffer** slot, int kind) {
    if (!frame || !slot) return -1;
    if (!m_converter) return -2;
    // The slot must hold null or a live buffer, since whatever it points to is freed here.
    FreeBuffer(slot);
    auto* b = new GpuCpuBuffer();
    ++b->iSerial;
    b->iKind = kind;
    const int outW = static_cast<int>(std::fabs(static_cast<float>(frame->width)));
    const int outH = std::abs(frame->height);
    const int mediaW = std::abs(frame->sourceWidth);
    const int mediaH = std::abs(frame->sourceHeight);
    b->iWidth = outW;
    b->iHeight = outH;
    b->iFormatTag = static_cast<int>(frame->pixelTag);
    b->iFieldMode = frame->fieldMode;
    int cpuW = outW, cpuH = outH;
    // Areas are compared, not sides. With an output of 720 x 576 (414720 pixels) and media of 1920
    // x 1080 (2073600), the CPU copy takes the media size; at equal areas it keeps the output
    // size.
    if ((kind == kBufferLarger || kind == kBufferCurrent || kind == kBufferInput) &&
        int64_t(outW) * outH * 4 < int64_t(mediaW) * mediaH * 4) {
        cpuW = mediaW;
        cpuH = mediaH;
    }
    // An input buffer reports the media size even when its CPU copy was sized for a larger output,
    // so iWidth and iCpuWidth can differ.
    if (kind == kBufferInput) {
        b->iWidth = mediaW;
        b->iHeight = mediaH;
    }
    // With a zero side the slot still gets a buffer, but one without CPU pixels; the result is 0
    // all the same.
    if (kind != kBufferGpuOnly && cpuW > 0 && cpuH > 0) {
        if (frame->floatPixels) {
            // Float pixels take 16 bytes each, four channels of four bytes, hence the wider
            // stride.
            b->pCpuPixels = reinterpret_cast<uint8_t*>(
                CPixmill::AllocFloatCpuBufferRGBA(cpuW, cpuH, cpuW * 16));
            b->iCpuFloat = 1;
        } else {
            b->pCpuPixels = CPixmill::AllocCpuBufferRGBA(cpuW, cpuH, cpuW * 4);
        }
        b->iCpuBytes = cpuW * cpuH * 4;
        b->iCpuWidth = cpuW;
        b->iCpuHeight = cpuH;
        b->iCpuFormatTag = static_cast<int>(frame->pixelTag);
        b->iCpuSerial = b->iSerial;
    }
    *slot = b;
    return 0;
}

// On -2 the slot keeps its buffer, so the call can be repeated once there is an instance.
int MixAllocator::FreeBuffer(GpuCpuBuffer** slot) {
    if (!slot) return -1;
    if (!*slot) return 0;
    if (!m_converter) return -2;
    if ((*slot)->pCpuPixels)
        CPixmill::FreeCpuBuffer(reinterpret_cast<void**>(&(*slot)->pCpuPixels));
    delete *slot;
    *slot = nullptr;
    return 0;
}

int MixAllocator::ClearBuffer(GpuCpuBuffer* b) {
    if (!b) return -1;
    if (b->pCpuPixels && b->iCpuBytes > 0)
        std::memset(b->pCpuPixels, 0, static_cast<size_t>(b->iCpuBytes));
    b->iCpuOpaqueSerial = 0;  // transparent black now
    return 0;
}

uint8_t* MixAllocator::BufferPixels(GpuCpuBuffer* b) {
    return b ? b->pCpuPixels : nullptr;
}

uint8_t* MixAllocator::FramePixels(MixFrame* f) {
    if (!f) return nullptr;
    if (f->gpuBuffer && f->gpuBuffer->pCpuPixels) return f->gpuBuffer->pCpuPixels;
    return f->data;
}

// The results of FreeBuffer are dropped, so this needs the converter instance still in place to
// free the image buffers. The plain blocks do not depend on it, but must have come from new[].
int MixAllocator::FreeFrameBuffers(MixFrame* f) {
    if (!f) return -1;
    FreeBuffer(&f->gpuBuffer);
    FreeBuffer(&f->gpuBuffer2);
    FreeBuffer(&f->gpuBuffer3);
    for (uint8_t** block : {&f->data, &f->data2, &f->data3}) {
        delete[] * block;
        *block = nullptr;
    }
    return 0;
}

int MixAllocator::PrepareFrame(const AM_MEDIA_TYPE* mt, MixFrame* f, int fieldOrder) {
    if (!mt || !f) return -1;
    const BITMAPINFOHEADER* bih = nullptr;
    REFERENCE_TIME frame = 0;
    // The size test keeps the cast from reading past a format block shorter than its header
    // structure.
    if ((mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_MPEGVideo) &&
        mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        bih = &v->bmiHeader;
        frame = v->AvgTimePerFrame;
    } else if ((mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_MPEG2Video) &&
               mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
        bih = &v->bmiHeader;
        frame = v->AvgTimePerFrame;
    }
    // For a format block of another type the frame keeps the source size, line length and duration
    // it already had.
    if (bih) {
        f->sourceWidth = bih->biWidth;
        f->sourceHeight = bih->biHeight;
        f->pitch2 = MediaLineBytes(mt->subtype.Data1, bih);
        f->width = bih->biWidth;
        f->height = bih->biHeight;
        f->frameDuration = frame;
    }
    // Both sides must be set; one alone is ignored and the media size stays.
    if (m_outWidth > 0 && m_outHeight > 0) {
        f->width = m_outWidth;
        f->height = m_outHeight;
    }
    f->spare3 = mt->bFixedSizeSamples;
    // The capacity covers the larger of the two pictures at four bytes a pixel: 720 x 576 out
    // gives 1658880, 1920 x 1080 media gives 8294400, so 8294400 is stored. The 64-bit products
    // keep big sizes from overflowing before the cap.
    const int64_t out = int64_t(std::abs(f->width)) * std::abs(f->height) * 4;
    const int64_t media = int64_t(std::abs(f->sourceWidth)) * std::abs(f->sourceHeight) * 4;
    f->videoBytes = f->capacityBytes =
        static_cast<int32_t>(std::min<int64_t>(std::max(out, media), INT32_MAX));
    f->sourceTag = mt->subtype.Data1;
    f->pixelTag = f->gpuTag = kTagARGB32;
    f->fieldMode = fieldOrder;
    f->pitch = std::abs(f->width) * 4;
    // These calls come last because AllocBuffer reads the sizes, pixelTag and fieldMode set above.
    // Their results are not passed on: a caller learns of a missing buffer from the slot, not from
    // the 0 returned here.
    AllocBuffer(f, &f->gpuBuffer3, kBufferInput);
    AllocBuffer(f, &f->gpuBuffer, kBufferCurrent);
    AllocBuffer(f, &f->gpuBuffer2, kBufferCurrent);
    return 0;
}

int MixAllocator::FitAspect(float mediaAspect, int mode, RECT* src, RECT* dst,
                            const MixFrame* f) const {
    if (!src || !dst || !f) return -1;
    *src = RECT{0, 0, std::abs(f->sourceWidth), std::abs(f->sourceHeight)};
    *dst = RECT{0, 0, std::abs(f->width), std::abs(f->height)};
    const double d = m_aspectY != 0 ? double(m_aspectX) / m_aspectY : 16.0 / 9.0;
    const double h = mediaAspect;
    double e = 1, fr = 1;
    // Any zero side or aspect leaves both correction factors at 1 and avoids a division by zero.
    if (f->width != 0 && f->height != 0 && f->sourceWidth != 0 && f->sourceHeight != 0 && h != 0) {
        // How far the output's pixel grid departs from its display aspect: 720 x 576 shown as 16:9
        // gives 1.25 / 1.778 = 0.703, and 1920 x 1080 gives 1.
        e = (double(std::abs(f->width)) / std::abs(f->height)) / d;
        fr = (double(std::abs(f->sourceWidth)) / std::abs(f->sourceHeight)) / h;
    }
    if (h == 0) mode = kAspectNone;
    // Both rectangles already cover their whole pictures, so returning here means no margins.
    if (std::fabs(h - d) < 0.001 || mode == kAspectNone) return 0;
    // A margin is never negative, never more than half its side, and even.
    auto margin = [](double m, long side) {
        if (m < 0) m = 0;
        // An oversized margin drops to 0 instead of being clamped, so the whole side is used and
        // the rectangle never turns inside out.
        if (m > side / 2.0) m = 0;
        long v = static_cast<long>(m);
        return v - v % 2;
    };
    if (mode == kAspectCrop) {
        if (h > d) {
            const long m =
                margin(((src->right - src->left) - (src->bottom - src->top) * d * e * fr) * 0.5,
                       src->right - src->left);
            src->left += m;
            src->right -= m;
        } else {
            const long m = margin(((src->bottom - src->top) - (src->right - src->left) / d) * 0.5,
                                  src->bottom - src->top);
            src->top += m;
            src->bottom -= m;
        }
    } else if (mode == kAspectFit) {
        const long width = dst->right - dst->left;
        if (d > h) {
            // Bars left and right: aspect 1.25 in a 16:9 output of 1920 x 1080 gives (1920 - 1350)
            // / 2 = 285, made even as 284, so the picture spans 284 to 1636.
            const long m = margin((width - dst->bottom * h * e) * 0.5, width);
            dst->left = m;
            dst->right -= m;
        } else {
            // Bars above and below: aspect 2.5 in the same output needs 1920 / 2.5 = 768 lines, so
            // the margin is 156 and the picture spans 156 to 924.
            const long m = margin((dst->bottom - width / h / e) * 0.5, dst->bottom);
            dst->top = m;
            dst->bottom -= m;
        }
    }
    return 0;
}

void CopyFrameToQueue(const MixFrame& s, MixFrame* d) {
    if (!d) return;
    // Both kinds.
    d->audioBytes = s.audioBytes;
    d->frameDuration = s.frameDuration;
    d->audioFormat = s.audioFormat;
    d->startTime = s.startTime;
    d->stopTime = s.stopTime;
    // An audio frame stops here, so the entry's picture fields keep whatever they held before.
    if (s.isAudio) {
        d->audioCapacity = s.audioCapacity;
        d->audioFill = s.audioFill;
        d->spare8 = s.spare8;
        return;
    }
    d->targetTag = s.targetTag;
    d->capacityBytes = s.capacityBytes;
    // The picture's size: the devices that take the frame's own picture
    // (network and board outputs) send no more than it says.
    d->videoBytes = s.videoBytes;
    d->pixelTag = s.pixelTag;
    d->width = s.width;
    d->height = s.height;
    d->pitch = s.pitch;
    d->fieldMode = s.fieldMode;
    d->sourceTag = s.sourceTag;
    d->sourceWidth = s.sourceWidth;
    d->sourceHeight = s.sourceHeight;
    d->flag0 = s.flag0;
    d->additive = s.additive;
    d->flag3 = s.flag3;
    d->gpuTag = s.gpuTag;
    std::memcpy(d->spare1, s.spare1, sizeof d->spare1);
    d->spare2 = s.spare2;
    d->spare4 = s.spare4;
    d->spare5 = s.spare5;
    std::memcpy(d->spare6, s.spare6, sizeof d->spare6);
    // Where the composed picture lies is the layer picture's to tell.
    if (const GpuCpuBuffer* g = s.gpuBuffer) {
        // Without a current buffer these fields keep the entry's earlier values.
        d->queueMode = g->iQueueMode;
        d->queueBank = g->iQueueBank;
        d->queueSlot = g->iQueueSlot;
        d->queueReadBack = g->iQueueReadBack;
        d->queueFrameA = g->pQueueFrameA;
        d->queueFrameB = g->pQueueFrameB;
    }
    d->formatChanged = s.formatChanged;
}
