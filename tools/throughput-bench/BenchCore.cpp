/*
 * Measures how fast frames can be copied, converted, moved to and from the GPU and run through GPU
 * effects. ThroughputBench starts the converter library when it is built and keeps one allocator
 * across calls. Each Run prepares buffers of its own, times a loop of equal passes and frees the
 * buffers again. BenchResult carries the raw times and counts, and derives its rates from them on
 * request.
 */
#include "tools/throughput-bench/BenchCore.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/media/MixFrame.h"
#include "gpu-effects/EffectParams.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"

namespace {

// BenchTestByName scans the rows and compares names, so a row's position need not match its enum
// value. The order is still visible to callers that walk the array returned by BenchTests.
constexpr BenchTestInfo kTests[] = {
    {BenchTest::CpuCpu, "cpu-cpu", "CPU->CPU", 1033},
    {BenchTest::CpuGpuRCpu, "cpu-gpu-r-cpu", "CPU->GPU->R->CPU", 1021},
    {BenchTest::CpuGpuCpu, "cpu-gpu-cpu", "CPU->GPU->CPU", 1024},
    {BenchTest::CpuGpuR, "cpu-gpu-r", "CPU->GPU->R", 1028},
    {BenchTest::GpuCpu, "gpu-cpu", "GPU->CPU", 1017},
    {BenchTest::CpuGpu, "cpu-gpu", "CPU->GPU", 1029},
    {BenchTest::Yuy2ToRgb32, "yuy2-rgb32", "CPU   YUV2->RGB32", 1034},
    {BenchTest::Rgb32ToYuy2, "rgb32-yuy2", "CPU   RGB32->YUV2", 1019},
    {BenchTest::Pip, "pip", "PIP", 1026},
    {BenchTest::SwapXY, "swapxy", "SwapXY", 1018},
    {BenchTest::ProcAmp, "procamp", "Proc Amp", 1027},
    {BenchTest::Glow, "glow", "Glow", 1022},
    {BenchTest::Bokeh, "bokeh", "BokenDisk", 1023},
    {BenchTest::Blur, "blur", "Blur", 1025},
};

// GPU_Invert flags: skip the upload, skip the output of the result, skip drawing.
constexpr int kSkipUpload = 0x100;
constexpr int kSkipOutput = 0x200;
constexpr int kSkipDraw = 0x400;

// The CPU copy is the current one: the next GPU call uploads it anew.
void markCpuWritten(GpuCpuBuffer* b) {
    // AllocBuffer's result is not checked where this is called, so a buffer that is still null is
    // accepted here.
    if (!b) return;
    ++b->iSerial;
    b->iCpuSerial = b->iSerial;
    b->iState = 0;
}

// The longest start of a GPU engine the tester waits for.
constexpr int kEngineStartMs = 60000;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// The array is static, so the pointer stays valid for the whole run of the program. A caller that
// does not need the length may pass null for count.
const BenchTestInfo* BenchTests(size_t* count) {
    if (count) *count = std::size(kTests);
    return kTests;
}

// The match is exact and case-sensitive; an unknown name gives an empty optional rather than a
// default test.
std::optional<BenchTest> BenchTestByName(std::string_view name) {
    for (const auto& t : kTests)
        if (name == t.name) return t.test;
    return std::nullopt;
}

// Lists the CPU tests and counts the rest as GPU tests, so a newly added test makes Run wait for
// the GPU engine unless it is excluded here.
bool IsGpuTest(BenchTest test) {
    return test != BenchTest::CpuCpu && test != BenchTest::Yuy2ToRgb32 &&
        test != BenchTest::Rgb32ToYuy2;
}

// An index outside the table falls back to 1000 passes instead of reading past its end.
int IterationsOfChoice(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kIterationChoices))) return 1000;
    return kIterationChoices[index];
}

FrameSizeChoice FrameSizeOfChoice(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kFrameSizeChoices)))
        return kFrameSizeChoices[0];
    return kFrameSizeChoices[index];
}

// When the passes took no measurable time, one clock tick stands in for it, which makes the result
// a lower bound. Otherwise 1000 passes in 4 seconds give 250.
double BenchResult::Fps() const {
    const double seconds = belowResolution ? clockResolution : passSeconds;
    return seconds > 0 ? iterations / seconds : 0;
}

// The inverse of Fps under the same rule: 1000 passes in 4 seconds give 4 ms. For passes below the
// clock's resolution it is an upper bound.
double BenchResult::FrameMs() const {
    const double seconds = belowResolution ? clockResolution : passSeconds;
    return iterations > 0 ? seconds * 1000.0 / iterations : 0;
}

// A megabyte is 1000000 bytes here. A 1920x1080 frame has 8294400 bytes, so 250 frames a second
// come to 2073.6.
double BenchResult::MegabytesPerSecond() const {
    return static_cast<double>(frameBytes) * Fps() / 1000000.0;
}

// The signs follow the bounds: below the clock's resolution the rates are printed with ">" and the
// frame time with "<".
std::string BenchResult::Line() const {
    char line[200];
    std::snprintf(line, sizeof line, "Dim=%dx%d  FPS%s%3.3f  FT%s%3.2fms  Band%s%2.2fMB  Err=%d",
                  width, height, belowResolution ? ">" : "=", Fps(), belowResolution ? "<" : ":",
                  FrameMs(), belowResolution ? ">" : "=", MegabytesPerSecond(), errors);
    return line;
}

ThroughputBench::ThroughputBench(bool gpu) {
    InitConverterLib(gpu ? 1 : 0);
}

// The converter instance has to go before the library that it came from is released.
ThroughputBench::~ThroughputBench() {
    m_allocator.ReleaseConverterInstance();
    ReleaseConverterLib();
}

// Work done before the timed loop, such as allocation, the engine's start and the warm-up, goes
// into setupSeconds and stays out of the rates. An iteration count of zero or less becomes 100.
BenchResult ThroughputBench::Run(BenchTest test, int iterations, int width, int height,
                                 bool readBack) {
    BenchResult r;
    r.iterations = iterations > 0 ? iterations : 100;
    r.width = width;
    r.height = height;
    r.frameBytes = int64_t(width) * height * 4;
    r.clockResolution = std::chrono::duration<double>(Clock::duration(1)).count();
    const auto setupStart = Clock::now();

    // The picture the allocator makes its converter for (the first test's
    // size; later tests keep that instance with buffers of their own size).
    m_allocator.m_outWidth = width;
    m_allocator.m_outHeight = height;
    m_allocator.m_pixelFormat = kTagARGB32;
    m_allocator.m_frameQuantum = 10000000.0 / 50.0;
    m_allocator.m_fieldMode = 0;
    m_allocator.m_aspectX = 16.0f;
    m_allocator.m_aspectY = 9.0f;
    m_allocator.CreateConverterInstance(0x148);
    CPixmill* conv = m_allocator.Converter();
    // A missing converter does not end the run: the plain CPU copy works without one, and the
    // other tests count each pass as an error.
    r.haveConverter = conv != nullptr;
    // A GPU engine may still be starting when the instance is handed out (it
    // answers "no engine" until then): its start-up is set-up, not passes.
    // (An engine set up on its first command is started here.)
    if (conv && IsGpuTest(test) && IsConverterGpuEnabled()) conv->WaitGpuReady(kEngineStartMs);

    MixFrame frame;
    frame.Reset();
    frame.pixelTag = frame.sourceTag = frame.targetTag = kTagARGB32;
    frame.width = frame.sourceWidth = width;
    frame.height = frame.sourceHeight = height;
    frame.pitch = frame.pitch2 = width * 4;
    frame.videoBytes = frame.capacityBytes = static_cast<int32_t>(r.frameBytes);
    const bool conversion = test == BenchTest::Yuy2ToRgb32 || test == BenchTest::Rgb32ToYuy2;
    GpuCpuBuffer* work = nullptr;
    GpuCpuBuffer* src = nullptr;
    GpuCpuBuffer* dst = nullptr;
    m_allocator.AllocBuffer(&frame, &work, conversion ? kBufferLarger : kBufferInput);
    m_allocator.AllocBuffer(&frame, &src, conversion ? kBufferLarger : kBufferCurrent);
    m_allocator.AllocBuffer(&frame, &dst, conversion ? kBufferLarger : kBufferCurrent);
    markCpuWritten(work);

    // CpuGpuRCpu keeps 0 and so runs upload, drawing and output. The other transfer tests leave
    // steps out: GpuCpu, for example, passes 0x100 | 0x400 = 0x500, which leaves the output.
    int invertFlags = 0;
    switch (test) {
    case BenchTest::CpuGpuCpu: invertFlags = kSkipDraw; break;
    case BenchTest::CpuGpuR: invertFlags = kSkipOutput; break;
    case BenchTest::GpuCpu: invertFlags = kSkipUpload | kSkipDraw; break;
    case BenchTest::CpuGpu: invertFlags = kSkipOutput | kSkipDraw; break;
    default: break;
    }
    const bool transfer = test == BenchTest::CpuGpuRCpu || test == BenchTest::CpuGpuCpu ||
        test == BenchTest::CpuGpuR || test == BenchTest::GpuCpu || test == BenchTest::CpuGpu;
    if (transfer && conv && src && dst) {
        markCpuWritten(src);
        dst->iReadBack = 1;
        // Passing no skip flags takes the whole path once, so first-use costs fall into the set-up
        // time even for steps that the timed passes leave out.
        conv->GPU_Invert(src, 0, 0, dst, 0);  // warm-up: shaders, textures
    }

    PerspectiveParams pip{};
    pip.fAspect = 16.0f / 9.0f;
    pip.dDistance[0] = pip.dDistance[1] = 1.0;
    pip.dScaleX[0] = pip.dScaleX[1] = 0.5;
    pip.dScaleY[0] = pip.dScaleY[1] = 0.5;
    pip.iWidth = width;
    pip.iHeight = height;
    const SwapXYParams swap{1, 1};
    const ProcAmpParams procAmp{0.558f, -0.19f, 0.156f, 1.456f, 0, 0.0f};
    const BlurParams blur{1.0f, 50.0f, 0.0f, 71.0f, 71.0f};
    const tagPicProps yuy2{kTagYUY2, width, height, 0};
    const tagPicProps argb{kTagARGB32, width, height, 0};
    const RECT rect{0, 0, width, height};
    r.setupSeconds = secondsSince(setupStart);

    const auto start = Clock::now();
    for (int pass = 0; pass < r.iterations; ++pass) {
        // Starts as a failure, so a pass that finds no converter or buffer and calls nothing is
        // counted below: 1000 such passes give 1000 errors.
        int answer = -1;
        if (test == BenchTest::CpuCpu) {
            if (work && src && work->pCpuPixels && src->pCpuPixels) {
                Fmemcpy(src->pCpuPixels, work->pCpuPixels, static_cast<int>(r.frameBytes));
                answer = 0;
            }
        } else if (conversion) {
            if (conv)
                answer = static_cast<int>(conv->Img_Convert2(
                    work ? work->pCpuPixels : nullptr, src ? src->pCpuPixels : nullptr,
                    test == BenchTest::Yuy2ToRgb32 ? &yuy2 : &argb,
                    test == BenchTest::Yuy2ToRgb32 ? &argb : &yuy2, &rect, &rect, false, nullptr));
        } else if (conv && src && dst) {
            if (transfer) {
                // Marked anew in each pass, since otherwise the GPU copy could still count as
                // current and the upload being measured might not take place.
                markCpuWritten(src);
                dst->iReadBack = 1;
                answer = conv->GPU_Invert(src, 0, 0, dst, invertFlags);
            } else {
                // The effect tests do not mark src as written in each pass, and the caller decides
                // whether the result is also read back. The transfer tests request the read-back
                // themselves.
                dst->iReadBack = readBack ? 1 : 0;
                switch (test) {
                case BenchTest::Pip:
                    answer = conv->GPU_PerspectiveCoeffARGB(src, 0, 0, 3, dst, &pip);
                    break;
                case BenchTest::SwapXY: answer = conv->GPU_SwapXY(src, 0, 0, dst, &swap); break;
                case BenchTest::ProcAmp:
                    answer = conv->GPU_ProcAmpYUV(src, 0, 0, dst, &procAmp);
                    break;
                case BenchTest::Glow:
                    answer = conv->GPU_GlowRGB32(src, dst, 363.0, 203.0, 35.0, 0, 0);
                    break;
                case BenchTest::Bokeh:
                    answer = conv->GPU_BokehRGB32(src, dst, 55.11, 0.0, 35.6, 0, 0);
                    break;
                case BenchTest::Blur: answer = conv->GPU_Blur(src, 0, 0, dst, &blur); break;
                default: break;
                }
            }
        }
        if (answer != 0) ++r.errors;
    }
    r.passSeconds = secondsSince(start);
    r.belowResolution = r.passSeconds <= 0;

    // Only the buffers of this run are freed. The converter instance stays with the allocator for
    // the next Run, until the destructor releases it.
    m_allocator.FreeBuffer(&work);
    m_allocator.FreeBuffer(&src);
    m_allocator.FreeBuffer(&dst);
    m_allocator.FreeFrameBuffers(&frame);
    frame.Reset();
    return r;
}
