/*
 * Turns a look-up table file into a cached bitmap by running an external converter. MakeLutPicture
 * drives the rest: it hashes the table, derives the paths from that hash and returns early on a
 * cache hit. Otherwise it copies the table, runs the converter, checks the result and renames it
 * into place. The path, filter and command builders only compute strings. Calls share the
 * temporary folder and a run counter.
 */
#include "app/engine/sources/LutPicture.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/engine/sources/PictureFile.h"
#include "common/core/ProgramFolders.h"
#include "common/core/TraceLog.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace {

std::string escaped(const std::string& text, const char* specials) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        // strchr also matches the terminating zero of specials, so a zero byte in the text must be
        // excluded explicitly.
        if (std::strchr(specials, c) && c != '\0') out += '\\';
        out += c;
    }
    return out;
}

void traceLut(const std::string& text) {
    AddTrace(text, 1, 10);
}

// True when the file is as long as its bitmap header says (a reader may
// accept a truncated bitmap and make up the missing rows).
bool bitmapComplete(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[54] = {};
    // 54 bytes are the file header (14) plus the basic info header (40); a shorter file fails
    // here.
    if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[0] != 'B' || h[1] != 'M') return false;
    const auto u32 = [&](size_t at) {
        return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 |
            uint32_t(h[at + 3]) << 24;
    };
    const auto width = int32_t(u32(18)), height = int32_t(u32(22));
    const unsigned bits = unsigned(h[28]) | unsigned(h[29]) << 8;
    const uint32_t compression = u32(30);
    // Only compression 0 and 3 store plain rows, so only for them does the size follow from the
    // dimensions.
    if (width <= 0 || height == 0 || bits == 0 || (compression != 0 && compression != 3))
        return false;
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
    // bytes rather than 15.
    const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
    // The pixel data offset plus all rows. A negative height marks a top-down bitmap; it is
    // widened before negation because the smallest int32 has no positive counterpart.
    const uint64_t need =
        uint64_t(u32(10)) + rowBytes * uint64_t(height < 0 ? -int64_t(height) : height);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size >= need;
}

// True when path holds a whole picture of the look-up size.
bool wholeLutPicture(const std::string& path) {
    if (!bitmapComplete(path)) return false;
    PictureFile pic;
    // Scale 0, 0 turns rescaling off, so the comparison sees the size the converter really wrote.
    return LoadPictureFile(path, PictureFormat::Bmp, 0, 0, &pic) && pic.width == kLutPictureSize &&
        pic.height == kLutPictureSize;
}

}  // namespace

std::string LutContentKey(const std::string& tablePath) {
    std::ifstream in(tablePath, std::ios::binary);
    // An empty but readable table still gets a key; only a failed open returns the empty string.
    if (!in) return {};
    uint64_t h = 1469598103934665603ull;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and sets the fail state, so gcount decides how many
        // bytes count.
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            h ^= static_cast<unsigned char>(buf[i]);
            h *= 1099511628211ull;
        }
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

LutPaths LutPathsFor(const std::string& tablePath, const std::string& dataFolder,
                     const std::string& tmpFolder, const std::string& contentKey) {
    const fs::path table(tablePath);
    std::string name = table.filename().string();
    for (char& c : name)
        if (c == ' ') c = '_';
    LutPaths p;
    p.neutral = dataFolder + "/neutral-lut.png";
    p.workingCopy = tmpFolder + "/" + name;
    p.filter = LutFilterArgument(p.workingCopy);
    // The stem keeps its blanks: "My Look.cube" is copied to "My_Look.cube", while its picture is
    // "My Look-<key>.bmp".
    p.picture = tmpFolder + "/" + table.stem().string() + "-" + contentKey + ".bmp";
    return p;
}

std::string LutFilterArgument(const std::string& path) {
    // The option parser unescapes once (value level), the graph parser
    // before it once more.
    const std::string value = escaped(path, "\\': ");
    // Escaping twice turns "a:b" into "a\:b" and then "a\\:b"; each parser removes one level.
    return "lut3d=" + escaped("file=" + value, "\\'[],; ");
}

std::vector<std::string> LutCommand(const std::string& program, const LutPaths& paths,
                                    const std::string& output) {
    return {program, "-y",         "-loglevel", "error", "-i",  paths.neutral,
            "-vf",   paths.filter, "-pix_fmt",  "bgra",  output};
}

std::string LutConverterProgram(const LutConverter& converter) {
    if (!converter.program.empty()) return converter.program;
    char folder[kPathBufferSize] = {};
    GetExtPlugBinFolder(folder, sizeof folder);
    const std::string bundled = std::string(folder) + "/Converter/ffmpeg.bin";
    std::error_code ec;
    // An empty folder name would make the bundled path start at the root, so it is ruled out
    // first.
    if (folder[0] && fs::exists(bundled, ec)) return bundled;
    return "ffmpeg";
}

int MakeLutPicture(const std::string& tablePath, const LutConverter& converter,
                   std::string* picture) {
    const std::string key = LutContentKey(tablePath);
    if (key.empty()) {
        traceLut("Effect file not found: " + tablePath + "\r\n");
        return -1;
    }
    char data[kPathBufferSize] = {}, tmp[kPathBufferSize] = {};
    GetDataFolder(data, sizeof data);
    GetProgramTmpFolder(tmp, sizeof tmp);
    const LutPaths paths = LutPathsFor(tablePath, data, tmp, key);
    std::error_code ec;
    if (fs::exists(paths.picture, ec)) {
        if (picture) *picture = paths.picture;
        return 0;
    }
    if (CopyFileContents(paths.workingCopy.c_str(), tablePath.c_str()) != 0) return -1;

    // A private output per run: only a finished, whole picture is renamed
    // into the cache, so a killed or failed run leaves nothing behind.
    static std::atomic<int> runs{0};
    // The process id separates processes and the counter separates calls within one. The name must
    // end in .bmp because ffmpeg picks the output format from the extension.
    const std::string partial = paths.picture + "." + std::to_string(getpid()) + "-" +
        std::to_string(runs.fetch_add(1)) + ".part.bmp";
    hx::SpawnOptions options;
    // Keeps ffmpeg from reading the program's own standard input as interactive commands.
    options.stdinPath = "/dev/null";
    hx::Process child;
    if (!child.start(LutCommand(LutConverterProgram(converter), paths, partial), options)) {
        traceLut("Cannot start the look-up converter: " + child.error() + "\r\n");
        return -1;
    }
    const hx::WaitResult r = child.wait(converter.waitMs);
    bool finished = r == hx::WaitResult::Exited && child.exitCode() == 0;
    if (r == hx::WaitResult::Timeout) {
        child.kill();
        // Collects the killed child, so it can no longer be writing when the partial file is
        // removed below.
        child.wait(hx::kInfinite);
        traceLut("Look-up converter overran its time and was stopped: " + tablePath + "\r\n");
    }
    // Exit code 0 alone is not enough; the picture must also be complete and of the look-up size.
    if (finished) finished = wholeLutPicture(partial);
    if (finished) {
        fs::rename(partial, paths.picture, ec);
        finished = !ec;
    }
    // After a successful rename nothing is left under this name and the call does nothing; its
    // error is ignored.
    fs::remove(partial, ec);
    if (!finished) return -1;
    if (picture) *picture = paths.picture;
    return 0;
}
