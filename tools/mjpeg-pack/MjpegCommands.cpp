/*
 * Turns the transcoder's options and paths into ffmpeg argument vectors and derives destination
 * names from a source path. Each vector element is one argument, so nothing is quoted here, and
 * media paths go through SafePathArgument on their way in. The name functions work on the text
 * alone, while SameFile also asks the file system.
 */
#include "tools/mjpeg-pack/MjpegCommands.h"

#include <filesystem>
#include <iterator>
#include <system_error>

namespace {

// Indexed by the quality list. On ffmpeg's -q:v scale a lower value means better quality and
// larger files; index 4, for example, gives 5.
constexpr int kQuality[kQualityChoices] = {0, 2, 3, 4, 5, 6, 8, 10, 15, 18, 20, 25, 30, 35, 40};

size_t lastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

}  // namespace

int QualityValue(int index) {
    return index >= 0 && index < kQualityChoices ? kQuality[index] : 45;
}

std::vector<std::string> AviEncodeArgs(const std::string& ffmpeg, const std::string& source,
                                       const std::string& output, const MjpegOptions& o) {
    std::vector<std::string> a{ffmpeg};
    if (o.report) a.push_back("-report");
    a.insert(a.end(), {"-y", "-i", SafePathArgument(source)});
    // Resize and forced rate share one filter chain; a resize index off the
    // list resizes nothing.
    std::string chain, size;
    // Index 8 is "1280x720": the chain gets scale=1280:720 and size becomes 1280:720 for -aspect.
    // Index 0, "No Resize", has no 'x' to split at, so the lower bound of 1 matters.
    if (o.resize >= 1 && o.resize < static_cast<int>(std::size(kResizeChoices))) {
        size = kResizeChoices[o.resize];
        const size_t x = size.find('x');
        chain = "scale=" + size.substr(0, x) + ":" + size.substr(x + 1);
        size[x] = ':';
    }
    std::string rate;
    if (o.fps >= 1 && o.fps < static_cast<int>(std::size(kFpsChoices))) {
        rate = kFpsChoices[o.fps];
        // The NTSC rates exactly, not their rounded decimals.
        if (rate == "23.98") rate = "24000/1001";
        if (rate == "29.97") rate = "30000/1001";
        if (rate == "59.94") rate = "60000/1001";
        // With resize index 8 and rate index 4 the chain reads scale=1280:720,fps=fps=30000/1001.
        chain += (chain.empty() ? "" : ",") + std::string("fps=fps=") + rate;
    }
    if (!chain.empty()) a.insert(a.end(), {"-vf", chain});
    if (!size.empty()) a.insert(a.end(), {"-aspect", size});
    if (!rate.empty()) a.insert(a.end(), {"-r", rate});
    a.insert(a.end(), {"-vcodec", "mjpeg"});
    if (o.noAudio)
        a.push_back("-an");
    else
        a.insert(a.end(), {"-acodec", "pcm_s16le"});
    a.insert(
        a.end(),
        {"-q:v", std::to_string(QualityValue(o.quality)), "-f", "avi", SafePathArgument(output)});
    return a;
}

std::vector<std::string> WavExtractArgs(const std::string& ffmpeg, const std::string& source,
                                        const std::string& output) {
    return {ffmpeg,      "-y",
            "-i",        SafePathArgument(source),
            "-vn",       "-acodec",
            "pcm_s16le", "-ar",
            "48000",     "-map_metadata",
            "-1",        "-f",
            "wav",       SafePathArgument(output)};
}

std::vector<std::string> MediaInfoArgs(const std::string& ffmpeg, const std::string& path) {
    return {ffmpeg, "-i", SafePathArgument(path)};
}

std::string FolderOf(const std::string& path) {
    const size_t at = lastSeparator(path);
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string CutExtension(const std::string& path) {
    const size_t sep = lastSeparator(path);
    const size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    // The last dot may belong to a folder: in "/a.b/clip" it is at 2 while the name starts at 5,
    // so the path comes back unchanged.
    const size_t dot = path.rfind('.');
    // A dot that starts the name (a hidden file) is no extension.
    if (dot == std::string::npos || dot <= nameStart) return path;
    return path.substr(0, dot);
}

std::string VidDestination(const std::string& source) {
    const size_t at = lastSeparator(source);
    return at == std::string::npos ? source : source.substr(0, at + 1) + "VIDEO.AVI";
}

std::string AudDestination(const std::string& source) {
    const size_t at = lastSeparator(source);
    return at == std::string::npos ? source : source.substr(0, at + 1) + "AUDIO.WAV";
}

// An unchanged cut means there was no extension to replace: "/m/clip.mov" gives "/m/clip.AVI", but
// "/m/clip" stays as it is.
std::string AviDestination(const std::string& source) {
    const std::string cut = CutExtension(source);
    return cut == source ? source : cut + ".AVI";
}

std::string WavDestination(const std::string& source) {
    const std::string cut = CutExtension(source);
    return cut == source ? source : cut + ".WAV";
}

std::string WavFileOf(const std::string& destination) {
    // The match is case-sensitive and the first one counts: "/m/VIDEO.H264" gives "/m/AUDIO.WAV",
    // while "/m/clip.avi" takes the other way to "/m/clip.WAV".
    const size_t at = destination.find("VIDEO.H264");
    if (at != std::string::npos) return destination.substr(0, at) + "AUDIO.WAV";
    return WavDestination(destination);
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    // Fails for a destination not written yet; the canonical paths below then decide, so a detour
    // through ".." or a link to a folder is still recognised. Two empty paths have already matched
    // as equal text.
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

std::vector<std::string> DurationArgs(const std::string& analyser, const std::string& path) {
    return {analyser,          "-v",  "quiet",        "-show_entries",
            "format=duration", "-of", "default=nw=1", SafePathArgument(path)};
}
