#pragma once
// Test media: files generated with the ffmpeg program into the test's scratch
// folder, WAV files written sample by sample, and the filter libraries of the
// build registered into the test's private settings store.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace media_test {

std::filesystem::path dir();
// Runs ffmpeg with the arguments (quiet, overwriting); false with a test failure when it fails.
bool ffmpeg(const std::vector<std::string>& args);
// Decodes a file's first audio stream to 16-bit interleaved PCM at the rate and channel count.
std::vector<int16_t> decodePcm(const std::filesystem::path& file, int rate, int channels);
// Decodes the picture at ms to top-down BGRA of its own size.
std::vector<uint8_t> decodeFrame(const std::filesystem::path& file, double ms);
// A 16-bit PCM WAV of interleaved samples.
void writeWav(const std::filesystem::path& file, const std::vector<int16_t>& pcm, int rate,
              int channels);
// A 16-bit PCM WAV whose sample frame n holds n (low 16 bits) on every odd
// channel and n >> 16 on every even one.
void writeCounterWav(const std::filesystem::path& file, int frames, int rate, int channels);
// Registers the filter libraries of the build the media graphs use
// (PolyreelFilters and Resamplex).
void registerFilters();

}  // namespace media_test
