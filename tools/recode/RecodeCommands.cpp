/*
 * Builds the argument vectors for the analyser and the encoder, and the output names that go with
 * them. An argument is a vector element of its own, so paths with spaces need no quoting, and
 * source and output paths pass through SafePathArgument. EncodeArguments combines the helpers for
 * size, frame rate and threads; an empty or zero result from a helper means the option is left out
 * and the encoder's default applies.
 */
#include "tools/recode/RecodeCommands.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

std::string FrameRateText(int fpsVal) {
    static constexpr double kRates[] = {0,     5.0,  10.0, 15.0,  20.0, 23.98, 24.0, 25.0,
                                        29.97, 30.0, 50.0, 59.94, 60.0, 100.0, 120.0};
    if (fpsVal == 0) return {};
    // The choice is an index into the table: 1 gives "5.00" and 5 gives "23.98". A negative number
    // or one past the end falls back to 25.00.
    const double rate =
        (fpsVal > 0 && fpsVal < static_cast<int>(std::size(kRates))) ? kRates[fpsVal] : 25.0;
    char text[32];
    std::snprintf(text, sizeof text, "%2.2f", rate);
    return text;
}

// Choices 1 to 6 give 2 to 12 threads in steps of two; 7 and above give 16, not 14.
int ThreadCountOf(int tuningMode) {
    if (tuningMode <= 0) return 0;
    if (tuningMode >= 7) return 16;
    return tuningMode * 2;
}

std::vector<std::string> SizeArguments(const RecodeEncodeSettings& s) {
    // Rows 0 and 1 only hold their places, since 0 means the source size and 1 the custom one.
    // Preset 9 is 1920x1080.
    static constexpr int kSizes[][2] = {{0, 0},       {0, 0},       {640, 480},   {720, 480},
                                        {720, 486},   {720, 576},   {1024, 768},  {1280, 720},
                                        {1440, 1080}, {1920, 1080}, {2048, 1556}, {3840, 2160}};
    int w = 0, h = 0;
    if (s.OutSetResize == 1) {
        w = s.OutCustomX;
        h = s.OutCustomY;
    } else if (s.OutSetResize >= 2 && s.OutSetResize < static_cast<int>(std::size(kSizes))) {
        w = kSizes[s.OutSetResize][0];
        h = kSizes[s.OutSetResize][1];
    }
    // Catches the source size, an unknown preset and a custom size with a missing side alike. The
    // aspect repeats the pixel size, so the result has square pixels.
    if (w <= 0 || h <= 0) return {};
    const std::string size = std::to_string(w) + ":" + std::to_string(h);
    return {"-vf", "scale=" + size, "-aspect", size};
}

std::vector<std::string> ProbeArguments(const std::string& analyser, const std::string& source) {
    // Only the entries the report parser reads: "-show_streams" and
    // "-show_format" would list the file's tags as well, whose text may hold
    // line breaks and so start lines of the report ("duration=", "[STREAM]").
    return {analyser,
            "-v",
            "quiet",
            "-show_entries",
            "stream=codec_name,codec_type,width,height,display_aspect_ratio,pix_fmt,"
            "avg_frame_rate,duration,bit_rate,field_order,channels,sample_rate,sample_fmt"
            ":format=format_name,duration",
            SafePathArgument(source)};
}

std::vector<std::string> WavArguments(const std::string& encoder, const std::string& source,
                                      const std::string& output) {
    // Drops the picture, writes 16-bit PCM at 48 kHz, overwrites an existing output and leaves the
    // source's tags out.
    return {encoder,         "-i",      SafePathArgument(source),
            "-vn",           "-acodec", "pcm_s16le",
            "-ar",           "48000",   "-y",
            "-map_metadata", "-1",      SafePathArgument(output)};
}

std::vector<std::string> EncodeArguments(const std::string& encoder, const std::string& source,
                                         const std::string& output, const RecodeEncodeSettings& s,
                                         bool still) {
    std::vector<std::string> a{encoder, "-y", "-i", SafePathArgument(source)};
    const std::vector<std::string> size = SizeArguments(s);
    // A still needs no codec, rate, audio or thread options, so it returns early. With no "-f"
    // given, the encoder picks the format from the output's extension.
    if (still) {
        a.insert(a.end(), {"-pix_fmt", "bgra"});
        a.insert(a.end(), size.begin(), size.end());
        a.push_back(SafePathArgument(output));
        return a;
    }
    // Only choice 1 puts sound into the AVI. The others get "-an"; a separate WAV is made with
    // WavArguments.
    if (s.iEnableAudio == 1)
        a.insert(a.end(), {"-acodec", "pcm_s16le", "-ar", "48000"});
    else
        a.push_back("-an");
    a.insert(a.end(), {"-vcodec", "mjpeg", "-b:v", std::to_string(s.iVideoQuality) + "M"});
    a.insert(a.end(), size.begin(), size.end());
    if (const std::string rate = FrameRateText(s.FpsVal); !rate.empty())
        a.insert(a.end(), {"-r", rate});
    a.insert(a.end(), {"-f", "avi"});
    if (const int threads = ThreadCountOf(s.iMP4TuningMode); threads > 0)
        a.insert(a.end(), {"-threads", std::to_string(threads)});
    a.push_back(SafePathArgument(output));
    return a;
}

std::string OutputPathFor(const std::string& folder, const std::string& fileName,
                          const std::string& extension) {
    // Only the file name's own dot is cut, never one of the folder's.
    std::string name = fs::path(fileName).filename().string();
    // "a.b.mov" becomes "a.b", while ".clip" keeps its name because its dot comes first.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    if (name.empty()) name = "output";
    fs::path out = fs::path(folder) / (name + extension);
    return out.string();
}

std::string TemporaryOutputPath(const std::string& path) {
    // "/out/clip.avi" becomes "/out/.clip.recoding.avi". Staying in the same folder keeps the
    // later rename on one file system, and keeping the extension lets the encoder choose the same
    // format.
    const fs::path p(path);
    std::string name(1, '.');
    name.append(p.stem().string());
    name.append(".recoding");
    name.append(p.extension().string());
    return (p.parent_path() / name).string();
}
