#include "tools/mjpeg-pack/MjpegCommands.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace {

constexpr int kQuality[kQualityChoices] = {0, 2, 3, 4, 5, 6, 8, 10, 15, 18, 20, 25, 30, 35, 40};

size_t lastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

// ffmpeg takes a relative path that starts with '-' for an option, and a
// name with a colon for a protocol: paths go to it absolute.
std::string PathArgument(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return ec ? "./" + path : abs.string();
}

}  // namespace

int QualityValue(int index) {
    return index >= 0 && index < kQualityChoices ? kQuality[index] : 45;
}

std::vector<std::string> AviEncodeArgs(const std::string& ffmpeg, const std::string& source,
                                       const std::string& output, const MjpegOptions& o) {
    std::vector<std::string> a{ffmpeg};
    if (o.report) a.push_back("-report");
    a.insert(a.end(), {"-y", "-i", PathArgument(source)});
    // Resize and forced rate share one filter chain; a resize index off the
    // list resizes nothing.
    std::string chain, size;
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
    a.insert(a.end(),
             {"-q:v", std::to_string(QualityValue(o.quality)), "-f", "avi", PathArgument(output)});
    return a;
}

std::vector<std::string> WavExtractArgs(const std::string& ffmpeg, const std::string& source,
                                        const std::string& output) {
    return {ffmpeg,      "-y",
            "-i",        PathArgument(source),
            "-vn",       "-acodec",
            "pcm_s16le", "-ar",
            "48000",     "-map_metadata",
            "-1",        "-f",
            "wav",       PathArgument(output)};
}

std::vector<std::string> MediaInfoArgs(const std::string& ffmpeg, const std::string& path) {
    return {ffmpeg, "-i", PathArgument(path)};
}

std::string FolderOf(const std::string& path) {
    const size_t at = lastSeparator(path);
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string CutExtension(const std::string& path) {
    const size_t sep = lastSeparator(path);
    const size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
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

std::string AviDestination(const std::string& source) {
    const std::string cut = CutExtension(source);
    return cut == source ? source : cut + ".AVI";
}

std::string WavDestination(const std::string& source) {
    const std::string cut = CutExtension(source);
    return cut == source ? source : cut + ".WAV";
}

std::string WavFileOf(const std::string& destination) {
    const size_t at = destination.find("VIDEO.H264");
    if (at != std::string::npos) return destination.substr(0, at) + "AUDIO.WAV";
    return WavDestination(destination);
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

std::vector<std::string> SplitPieces(std::string_view bytes) {
    std::vector<std::string> pieces;
    std::string piece;
    auto close = [&] {
        if (piece.size() > 4) pieces.push_back(piece);
        piece.clear();
    };
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            close();
            continue;
        }
        if (c <= 10 || c >= 128) continue;
        piece.push_back(ch);
        if (piece.size() >= 2000) close();
    }
    close();
    return pieces;
}

int64_t ParseClock(std::string_view text) {
    int h = 0, m = 0, s = 0, hundredths = 0;
    char buf[12] = {};
    if (text.size() < 11) return -1;
    text.substr(0, 11).copy(buf, 11);
    int used = 0;
    if (std::sscanf(buf, "%2d:%2d:%2d.%2d%n", &h, &m, &s, &hundredths, &used) != 4 || used != 11)
        return -1;
    if (h < 0 || m < 0 || m > 59 || s < 0 || s > 59 || hundredths < 0) return -1;
    return ((int64_t(h) * 60 + m) * 60 + s) * 1000 + hundredths * 10;
}

void ParseTimes(std::string_view piece, int64_t* durationMs, int64_t* currentMs) {
    // Only ffmpeg's own lines count, never a file's tags, which it prints
    // indented by four or more and whose text may read anything: the
    // input's "  Duration:" line, and status lines that start the piece.
    size_t indent = 0;
    while (indent < piece.size() && piece[indent] == ' ') ++indent;
    constexpr std::string_view duration = "Duration: ";
    if (indent <= 2 && piece.substr(indent, duration.size()) == duration) {
        const int64_t v = ParseClock(piece.substr(indent + duration.size()));
        if (v >= 0 && durationMs) *durationMs = v;
        return;
    }
    constexpr std::string_view us = "out_time_us=";  // -progress output, microseconds
    if (piece.substr(0, us.size()) == us) {
        int64_t v = 0;
        size_t i = us.size(), digits = 0;
        while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9' && digits < 15) {
            v = v * 10 + (piece[i++] - '0');
            ++digits;
        }
        if (digits > 0 && currentMs) *currentMs = v / 1000;
        return;
    }
    if (piece.substr(0, 6) != "frame=" && piece.substr(0, 5) != "size=") return;
    if (const size_t at = piece.find(" time="); at != std::string_view::npos) {
        const int64_t v = ParseClock(piece.substr(at + 6));
        if (v >= 0 && currentMs) *currentMs = v;
    }
}

int MjpegProgress::Update() {
    // Without a duration the bar stays where it is.
    if (durationMs <= 0 || currentMs <= 0) return mark;
    double p = static_cast<double>(currentMs) / static_cast<double>(durationMs) * 100.0 + 0.49999;
    if (p > 99) p = 100;
    if (p > mark) mark = static_cast<int>(p);
    return mark;
}
