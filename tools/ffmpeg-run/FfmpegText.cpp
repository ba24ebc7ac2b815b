#include "tools/ffmpeg-run/FfmpegText.h"

#include <filesystem>
#include <system_error>

void CutOutputLines(const char* bytes, unsigned count,
                    const std::function<void(std::string_view)>& fn) {
    if (bytes == nullptr) return;
    constexpr size_t kMaxLine = 2000;
    std::string line;
    line.reserve(128);
    auto flush = [&] {
        if (line.size() > 4) fn(line);
        line.clear();
    };
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n' || c == '\r') {
            flush();
            continue;
        }
        if (c < 10 || c >= 128) continue;
        line.push_back(static_cast<char>(c));
        if (line.size() >= kMaxLine) flush();
    }
    flush();
}

std::optional<int64_t> ParseClockText(std::string_view text) {
    // Fields from the left: [[hh:]mm:]ss[.fraction]; at most nine digits a
    // field, so no time overflows.
    int64_t fields[3] = {0, 0, 0};
    int nFields = 0;
    size_t i = 0;
    auto digits = [&](int64_t* out) {
        const size_t start = i;
        int64_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 9)
            v = v * 10 + (text[i++] - '0');
        *out = v;
        return i > start;
    };
    for (;;) {
        if (nFields == 3 || !digits(&fields[nFields])) return std::nullopt;
        ++nFields;
        if (i < text.size() && text[i] == ':') {
            ++i;
            continue;
        }
        break;
    }
    int64_t fractionMs = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int64_t scale = 100;
        bool any = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            fractionMs += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
            any = true;
        }
        if (!any) return std::nullopt;
    }
    int64_t h = 0, m = 0, s = 0;
    if (nFields == 3) {
        h = fields[0];
        m = fields[1];
        s = fields[2];
    } else if (nFields == 2) {
        m = fields[0];
        s = fields[1];
    } else {
        s = fields[0];
    }
    if (nFields > 1 && (m > 59 || s > 59)) return std::nullopt;
    return ((h * 60 + m) * 60 + s) * 1000 + fractionMs;
}

std::optional<int64_t> FfmpegDuration(std::string_view line) {
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    constexpr std::string_view key = "Duration:";
    if (indent > 2 || line.substr(indent, key.size()) != key) return std::nullopt;
    std::string_view rest = line.substr(indent + key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return ParseClockText(rest);
}

std::optional<int64_t> FfmpegTime(std::string_view line) {
    constexpr std::string_view us = "out_time_us=";
    if (line.substr(0, us.size()) == us) {
        int64_t v = 0;
        size_t i = us.size(), digits = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 15) {
            v = v * 10 + (line[i++] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return v / 1000;
    }
    if (line.substr(0, 6) != "frame=" && line.substr(0, 5) != "size=") return std::nullopt;
    const size_t at = line.find(" time=");
    if (at == std::string_view::npos) return std::nullopt;
    return ParseClockText(line.substr(at + 6));
}

std::string SafePathArgument(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return ec ? "./" + path : abs.string();
}
