#pragma once
// The converter throughput tester's measurement: one test frame (8-bit
// ARGB32) with a source, a target and a work buffer from the engine's frame
// allocator, and a number of passes of one operation of the image converter.
// Only the passes are timed; the set-up (converter instance, buffers, the
// transfer tests' warm-up call) is timed apart. Every pass whose call does
// not answer 0 (a refusal, no GPU engine, a time-out) counts as an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/frames/MixAllocator.h"

enum class BenchTest {
    CpuCpu,
    CpuGpuRCpu,
    CpuGpuCpu,
    CpuGpuR,
    GpuCpu,
    CpuGpu,
    Yuy2ToRgb32,
    Rgb32ToYuy2,
    Pip,
    SwapXY,
    ProcAmp,
    Glow,
    Bokeh,
    Blur,
};

struct BenchTestInfo {
    BenchTest test;
    const char* name;  // command-line name
    const char* label;  // the button's text
    int id;  // the button's control id
};
// Every test in the dialog's order.
const BenchTestInfo* BenchTests(size_t* count);
std::optional<BenchTest> BenchTestByName(std::string_view name);
bool IsGpuTest(BenchTest test);

struct BenchResult {
    int width = 0, height = 0;
    int iterations = 0;
    int errors = 0;
    int64_t frameBytes = 0;
    double passSeconds = 0;  // the passes alone
    double setupSeconds = 0;
    double clockResolution = 0;  // seconds; the bound of a run the clock cannot see
    bool belowResolution = false;
    bool haveConverter = false;

    // Frames per second, milliseconds per frame and megabytes per second of
    // the passes; a run below the clock's resolution gives the bound its
    // resolution allows.
    double Fps() const;
    double FrameMs() const;
    double MegabytesPerSecond() const;
    // "Dim=%dx%d  FPS=%3.3f  FT:%3.2fms  Band=%2.2fMB  Err=%d"; a bound shows
    // as "FPS>…", "FT<…", "Band>…".
    std::string Line() const;
};

// The iteration and frame-size lists of the dialog and what their entries
// map to (an index out of range: 1000 passes, 720 x 576).
inline constexpr int kIterationChoices[] = {100, 200, 300,  400,  500,  600,
                                            700, 800, 1000, 1500, 2000, 4000};
struct FrameSizeChoice {
    int width, height;
};
inline constexpr FrameSizeChoice kFrameSizeChoices[] = {
    {720, 576}, {1280, 800}, {1920, 1080}, {2048, 1556}, {4096, 2160}};
int IterationsOfChoice(int index);
FrameSizeChoice FrameSizeOfChoice(int index);

class ThroughputBench {
public:
    // gpu: whether the converter library may use the GPU.
    explicit ThroughputBench(bool gpu = true);
    ~ThroughputBench();
    ThroughputBench(const ThroughputBench&) = delete;
    ThroughputBench& operator=(const ThroughputBench&) = delete;

    // readBack: the effect tests also read their result back to the CPU.
    BenchResult Run(BenchTest test, int iterations, int width, int height, bool readBack = false);
    bool HasConverter() const { return m_allocator.Converter() != nullptr; }

private:
    MixAllocator m_allocator;
};
