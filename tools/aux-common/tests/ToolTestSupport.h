#pragma once
// Helpers of the helper programs' tests: running a program of the build's
// bin/ folder, reading a WAV file, probing a file with ffprobe, making test
// media with ffmpeg.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tooltest {

// The build's program folder (HALVEX_BIN_DIR).
std::filesystem::path binDir();
// A fresh folder below the test's scratch folder.
std::filesystem::path scratch(const std::string& name);

struct Run {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};
// Runs a program of bin/ with arguments; a hang ends at the limit (exit -1).
Run runTool(const std::string& program, const std::vector<std::string>& args,
            uint32_t limitMs = 120000);

// Runs ffmpeg with arguments (quiet, overwriting); true on success.
bool ffmpeg(const std::vector<std::string>& args);
// One value of ffprobe's first stream of a kind ("a" or "v"), e.g.
// "codec_name", "sample_rate", "nb_read_frames"; empty when missing.
std::string probe(const std::filesystem::path& file, const char* kind, const char* entry,
                  bool countFrames = false);
// The container's duration in seconds (negative when unreadable).
double probeDuration(const std::filesystem::path& file);

struct Wave {
    bool ok = false;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;  // interleaved (16-bit files)
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};
Wave readWave(const std::filesystem::path& file);

}  // namespace tooltest
