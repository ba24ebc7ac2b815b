/*
 * Runs the build's programs, ffmpeg and ffprobe as child processes for the tests, and reads WAV
 * files directly. Each child goes through hx::runProcess with a time limit in milliseconds.
 * runTool hands the exit code and output on, while the media helpers turn a nonzero code into
 * false, an empty string or -1.
 */
#include "tools/aux-common/tests/ToolTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace tooltest {

fs::path binDir() {
    const char* dir = std::getenv("HALVEX_BIN_DIR");
    // Without the variable, programs are looked for in the current directory.
    return dir ? fs::path(dir) : fs::current_path();
}

fs::path scratch(const std::string& name) {
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    fs::path p = fs::path(tmp ? tmp : "/tmp") / name;
    std::error_code ec;
    // The error code keeps a failed removal from throwing; a failure in create_directories still
    // throws and ends the test.
    fs::remove_all(p, ec);
    fs::create_directories(p);
    return p;
}

Run runTool(const std::string& program, const std::vector<std::string>& args, uint32_t limitMs) {
    std::vector<std::string> argv{(binDir() / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Run r;
    r.exitCode = hx::runProcess(argv, limitMs, &r.output);
    return r;
}

bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return hx::runProcess(argv, 120000) == 0;
}

std::string probe(const fs::path& file, const char* kind, const char* entry, bool countFrames) {
    std::vector<std::string> argv{"ffprobe", "-v", "error", "-select_streams",
                                  std::string(kind) + ":0"};
    // ffprobe fills nb_read_frames only when it is told to count, which means reading the whole
    // stream.
    if (countFrames) argv.push_back("-count_frames");
    // This output format drops the section wrapper and the key, so only the bare value and its
    // line end remain to be trimmed.
    argv.insert(argv.end(),
                {"-show_entries", std::string("stream=") + entry, "-of",
                 "default=noprint_wrappers=1:nokey=1", file.string()});
    std::string out;
    if (hx::runProcess(argv, 120000, &out) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

double probeDuration(const fs::path& file) {
    std::string out;
    if (hx::runProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                        "default=noprint_wrappers=1:nokey=1", file.string()},
                       120000, &out) != 0)
        return -1;
    return std::atof(out.c_str());
}

Wave readWave(const fs::path& file) {
    Wave w;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return w;
    // Chunks start after "RIFF", a four-byte size that is not checked, and "WAVE".
    size_t at = 12;
    bool fmt = false;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const char* id = bytes.data() + at;
        const size_t body = at + 8;
        // A chunk claiming more bytes than the file holds ends the read with ok still false,
        // though format fields may already be filled.
        if (body + size > bytes.size()) return w;
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
            std::memcpy(&w.format, bytes.data() + body, 2);
            std::memcpy(&w.channels, bytes.data() + body + 2, 2);
            std::memcpy(&w.rate, bytes.data() + body + 4, 4);
            std::memcpy(&w.bits, bytes.data() + body + 14, 2);
            fmt = true;
        } else if (std::memcmp(id, "data", 4) == 0 && fmt) {
            // Samples count only once a format chunk has been seen. An odd last byte is dropped: a
            // size of 7 gives 3 samples.
            w.samples.resize(size / 2);
            std::memcpy(w.samples.data(), bytes.data() + body, w.samples.size() * 2);
            w.ok = true;
            return w;
        }
        // Chunks are padded to an even length: one at 12 with size 5 has its body at 20 and the
        // next chunk at 26.
        at = body + size + (size & 1);
    }
    return w;
}

}  // namespace tooltest
