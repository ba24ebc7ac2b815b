/*
 * Gives media tests their input and reads results back as raw numbers. The decoders let ffmpeg()
 * write headerless samples or pixels into dir(), then readAll() loads that file whole, so the
 * caller has to know the format it asked for. The WAV writers bypass ffmpeg, and the sample values
 * land in the file as given. Failures are reported through gtest, so the helpers that can fail
 * belong inside a running test.
 */
#include "common/media/tests/TestMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/core/DynamicLibrary.h"
#include "platform/core/Process.h"
#include "platform/dshow/FilterServer.h"
#include "platform/registry/SettingsStore.h"

namespace media_test {

namespace fs = std::filesystem;

fs::path dir() {
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    fs::path d = fs::path(tmp ? tmp : "/tmp") / "media";
    fs::create_directories(d);
    return d;
}

bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel",
                                     "error",  "-nostdin",     "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int rc = hx::runProcess(argv, 120000, &out);
    // The failure is non-fatal: the test goes on and the decoders answer an empty vector, which
    // their caller has to expect.
    if (rc != 0) ADD_FAILURE() << "ffmpeg failed: " << out;
    return rc == 0;
}

static std::vector<char> readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> decodePcm(const fs::path& file, int rate, int channels) {
    const fs::path out = dir() / (file.filename().string() + ".s16");
    if (!ffmpeg({"-i", file.string(), "-vn", "-f", "s16le", "-acodec", "pcm_s16le", "-ar",
                 std::to_string(rate), "-ac", std::to_string(channels), out.string()}))
        return {};
    auto bytes = readAll(out);
    // Two bytes make a sample, so an odd last byte would be dropped.
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

std::vector<uint8_t> decodeFrame(const fs::path& file, double ms) {
    const fs::path out =
        dir() / (file.filename().string() + "." + std::to_string(static_cast<int>(ms)) + ".bgra");
    // With -ss behind -i, ffmpeg decodes from the start and discards pictures up to the time,
    // given in seconds: 1500 ms becomes 1.500000.
    if (!ffmpeg({"-i", file.string(), "-ss", std::to_string(ms / 1000.0), "-frames:v", "1", "-f",
                 "rawvideo", "-pix_fmt", "bgra", out.string()}))
        return {};
    auto bytes = readAll(out);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void writeWav(const fs::path& file, const std::vector<int16_t>& pcm, int rate, int channels) {
    auto put32 = [](std::ofstream& f, uint32_t v) {
        f.write(reinterpret_cast<const char*>(&v), 4);
    };
    auto put16 = [](std::ofstream& f, uint16_t v) {
        f.write(reinterpret_cast<const char*>(&v), 2);
    };
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 36 more header bytes follow, then
    // the samples, so 100 stereo frames give 36 + 400 = 436.
    put32(f, 36 + data);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, static_cast<uint16_t>(channels));
    put32(f, static_cast<uint32_t>(rate));
    put32(f, static_cast<uint32_t>(rate * channels * 2));
    put16(f, static_cast<uint16_t>(channels * 2));
    put16(f, 16);
    f.write("data", 4);
    put32(f, data);
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(data));
}

void writeCounterWav(const fs::path& file, int frames, int rate, int channels) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    // Frame 70000 holds 70000 >> 16 = 1 on channel 0 and 70000 - 65536 = 4464 on channel 1. Low
    // halves above 32767 come out negative and must be read as uint16_t to rebuild n.
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(n) * channels + c] =
                static_cast<int16_t>(c % 2 ? n & 0xFFFF : n >> 16);
    writeWav(file, pcm, rate, channels);
}

// A failed ASSERT leaves only this function, so the caller runs on. The settings store is handed
// over before the registration call, which writes to it.
void registerFilters() {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    for (const char* name : {"PolyreelFilters", "Resamplex"}) {
        const std::string path = std::string(bin ? bin : ".") + "/" + name + ".so";
        hx::DynamicLibrary lib;
        ASSERT_TRUE(lib.open(path)) << lib.error();
        auto fn = lib.function<PFN_DllRegisterServer>("DllRegisterServer");
        ASSERT_TRUE(fn) << name;
        // A filter library writes through the program's own settings store.
        if (auto hand = lib.function<PFN_DllSetHostSettings>("DllSetHostSettings"))
            hand(&hx::SettingsStore::instance());
        ASSERT_EQ(fn(), S_OK) << name;
        lib.release();  // stays loaded for the life of the test
    }
}

}  // namespace media_test
