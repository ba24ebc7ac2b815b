#pragma once
// The tone generator's graph: the stereo tone source's silent 40 ms buffers
// pass the grabber, whose callback writes a sine into them, and go on to the
// WAV writer and the file writer. The run ends after the first buffer that
// reaches the duration; later buffers are dropped, so the file holds whole
// buffers up to that one and no more.

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/aux-common/GraphJob.h"

struct IMediaSample;

class ToneJob : public hx::tool::GraphJob {
public:
    static constexpr uint32_t kDefaultPeak = 3280;
    static constexpr int kBufferMs = 40;

    ToneJob(int durationMs, int frequency, uint32_t peak);
    ~ToneJob() override { Shutdown(); }

    // The sample value at frame n (both channels), clamped to 16 bits.
    static int16_t SampleAt(double n, double framesPerRadian, double peak);
    // Sample frames per radian at 48000 frames per second for a frequency.
    static double FramesPerRadian(int frequency);

    int Buffers() const { return m_buffers.load(); }

protected:
    int Build(IGraphBuilder* graph, const std::string& part, hx::Event& stop,
              std::string* error) override;

private:
    static HRESULT Fill(IMediaSample* sample, int typeChanged, void* context);

    const int m_durationMs;
    const double m_framesPerRadian;
    const double m_peak;
    // Written by the streaming thread alone once the graph runs.
    double m_position = 0;
    std::atomic<int> m_buffers{0};
    std::atomic<bool> m_full{false};
};

// The peak the tool uses: the stored "TonePeakValue" (default 3280), written
// back so the value exists after the first run.
uint32_t ReadTonePeak();
