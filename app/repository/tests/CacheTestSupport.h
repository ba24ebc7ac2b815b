#pragma once
// Shared by the cache tests: a GUI application for the pictures, the filter
// libraries registered once, a scratch folder per test and a bounded wait.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace cache_test {

std::filesystem::path scratch(const std::string& name);  // emptied and created
// Runs Qt events until cond holds or the hang limit.
bool waitFor(const std::function<bool()>& cond);
// A 16-bit stereo 48 kHz WAV: a sine of freq Hz, left peak ampL, right ampR.
void writeSineWav(const std::filesystem::path& file, double seconds, double freq, int ampL,
                  int ampR);
int16_t sineSample(int frame, double freq, int amp);

}  // namespace cache_test
