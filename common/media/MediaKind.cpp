/*
 * Sorts media paths by their text alone, without opening a file. UpperExtension brings the
 * extension to one form, which the tables and the single-type tests then compare exactly.
 * GetMediaKindFromPath looks for a stream address first and falls back to the extension tables.
 * The closing function is plain arithmetic and independent of the rest.
 */
#include "common/media/MediaKind.h"

#include <cmath>
#include <initializer_list>

#include "platform/core/Paths.h"

namespace {

using List = std::initializer_list<const char*>;

// Entries need the leading dot and capitals, because they are compared unchanged with the result
// of UpperExtension.
const List kImage = {".IFF", ".DXF", ".GIF", ".CGM",  ".CMX",  ".CDR", ".EPS", ".PS",
                     ".FPX", ".IMG", ".JPG", ".JIF",  ".JPEG", ".KDC", ".PCD", ".PIC",
                     ".PCT", ".MAC", ".DRW", ".MSP",  ".PSP",  ".PNG", ".PSD", ".PBM",
                     ".PPM", ".RAW", ".RGB", ".RGBA", ".RAS",  ".TIF", ".EXR", ".TGA",
                     ".EMF", ".CLP", ".WMF", ".BMP",  ".DIB",  ".WPG", ".DCX", ".PCX"};
const List kVideo = {".AVI", ".DV",   ".FLM", ".MPEG", ".MPE", ".MP4", ".MPG", ".MPGI", ".M2V",
                     ".M2T", ".M2TS", ".MTS", ".MKV",  ".MOV", ".VOB", ".WMV", ".ASF",  ".DPS",
                     ".LTV", ".DVA",  ".MXF", ".FLV",  ".BLT", ".SWF", ".264", ".TS"};
const List kAudio = {".WAV", ".MP3", ".AIF", ".MPA", ".WMA", ".M4A"};
const List kMpeg = {".MPEG", ".MPE", ".MPG", ".M2V", ".M2T", ".M2TS", ".VOB", ".MPGI", ".TS"};
// This list and kMpeg answer separate questions from the kind tables and overlap with them.
// ".WEBM" stands only here, so such a file passes IsSplitterSourceFile while its kind is unknown.
const List kSplitter = {".MOV",  ".MP4", ".M4A", ".MKV", ".MTS",
                        ".M2TS", ".BLT", ".MP3", ".FLV", ".WEBM"};

bool inList(const std::string& ext, const List& list) {
    if (ext.empty()) return false;
    for (const char* e : list)
        if (ext == e) return true;
    return false;
}

bool hasExtension(const char* path, const char* upper) {
    return path && UpperExtension(path) == upper;
}

}  // namespace

std::string UpperExtension(std::string_view path) {
    return hx::toUpperAscii(hx::extensionPart(path));
}

bool IsStreamUrl(const char* path) {
    if (!path) return false;
    std::string_view p(path);
    size_t rest = 0;
    for (const char* scheme : {"http://", "https://", "rtsp://"})
        if (hx::istartsWith(p, scheme)) rest = std::string_view(scheme).size();
    if (rest == 0 || rest >= p.size() || p[rest] == '/') return false;
    // The bytes are read as unsigned; as negative chars, the bytes of non-ASCII UTF-8 text would
    // fall under the 0x20 limit and be refused.
    for (unsigned char c : p)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

int GetMediaKindFromPath(const char* path) {
    using namespace hx::media;
    if (!path) return kKindUnknown;
    // The address test comes before the extension, so a stream whose address ends in ".mp4" is not
    // taken for a video file.
    if (IsStreamUrl(path)) return kKindStream;
    const std::string ext = UpperExtension(path);
    if (ext.empty()) return kKindUnknown;
    if (inList(ext, kImage)) return kKindStill;
    if (inList(ext, kVideo)) return kKindVideo;
    if (inList(ext, kAudio)) return kKindAudio;
    if (ext == ".DMX" || ext == ".FIX") return kKindDmx;
    if (ext == ".FIR") return kKindFirework;
    if (ext == ".T3PJ") return kKindStage;
    if (ext == ".PAG") return kKindTitle;
    if (ext == ".EFX") return kKindEffect;
    return kKindUnknown;
}

bool IsPsdFile(const char* path) {
    return hasExtension(path, ".PSD");
}
bool IsTgaFile(const char* path) {
    return hasExtension(path, ".TGA");
}
bool IsMxfFile(const char* path) {
    return hasExtension(path, ".MXF");
}
bool IsMovFile(const char* path) {
    return hasExtension(path, ".MOV");
}
bool IsMtsFile(const char* path) {
    return hasExtension(path, ".MTS");
}
bool IsMkvFile(const char* path) {
    return hasExtension(path, ".MKV");
}
bool IsAviFile(const char* path) {
    return hasExtension(path, ".AVI");
}
bool IsWavFile(const char* path) {
    return hasExtension(path, ".WAV");
}
bool IsBltFile(const char* path) {
    return hasExtension(path, ".BLT");
}
bool IsMp4File(const char* path) {
    return hasExtension(path, ".MP4");
}
bool IsMp3File(const char* path) {
    return hasExtension(path, ".MP3");
}
// "IMG_" is looked for in the whole path with its case, so "IMG_01/a.bmp" passes and "img_1.bmp"
// does not. The extension test runs first and also keeps a null path from the search.
bool IsCameraBmpFile(const char* path) {
    return hasExtension(path, ".BMP") &&
        std::string_view(path).find("IMG_") != std::string_view::npos;
}
bool IsMpegFile(const char* path) {
    return path && inList(UpperExtension(path), kMpeg);
}
bool IsSplitterSourceFile(const char* path) {
    if (!path) return false;
    const std::string ext = UpperExtension(path);
    return inList(ext, kSplitter) || inList(ext, kMpeg);
}

double RoundToMultiple(double value, double step) {
    // A step of 0 means no rounding and avoids the division.
    if (step == 0) return value;
    // Adding half a step before cutting off the fraction rounds a positive value to the nearest
    // multiple, halves upwards. With step 4, 5 gives 7/4, cut to 1, so 4; 6 gives 8/4 = 2, so 8.
    return step * std::trunc((value + step / 2) / step);
}
