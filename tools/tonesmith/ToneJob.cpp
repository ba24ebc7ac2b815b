/*
 * Generates the tone by overwriting the source's buffers as they stream through a sample grabber.
 * Build resets the counters, creates the filters, installs Fill as the grabber's callback and
 * links source, grabber, WAV writer and file writer. Fill then computes each buffer from the
 * running frame position, and once enough buffers have passed it raises a flag that makes the
 * following call complete the job.
 */
#include "tools/tonesmith/ToneJob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/core/RegistryAccess.h"
#include "common/media/GraphHelpers.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/core/Paths.h"
#include "platform/dshow/Uuids.h"

using hx::ComPtr;

namespace {
// The key path itself ends in the value's name; the value lies inside that key, below the
// "Software" base.
constexpr const char* kPeakKey = "Clipfold\\Tonesmith\\Configuration\\TonePeakValue";
constexpr const char* kPeakValue = "TonePeakValue";

HRESULT connect(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    IPin* out = GetOutputPin(from, 0);
    IPin* in = GetInputPin(to, 0);
    if (!out || !in) return E_FAIL;
    return graph->Connect(out, in);
}
}  // namespace

uint32_t ReadTonePeak() {
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    // The number is returned unclipped: a stored 40000 reaches SampleAt as it is and is limited
    // there, sample by sample.
    const uint32_t peak = reg.ReadDword(kPeakKey, kPeakValue, ToneJob::kDefaultPeak);
    reg.WriteDword(kPeakKey, kPeakValue, peak);
    return peak;
}

ToneJob::ToneJob(int durationMs, int frequency, uint32_t peak)
    : m_durationMs(durationMs),
      m_framesPerRadian(FramesPerRadian(frequency)),
      m_peak(static_cast<double>(peak)) {}

double ToneJob::FramesPerRadian(int frequency) {
    // 48000 / (2 pi f) as 1000 / f x 7.63945; frequency 0 gives an infinite
    // value, so every angle is 0 and the tone is silence.
    return (1000.0 / static_cast<double>(frequency)) * 7.63945 + 1e-14;
}

int16_t ToneJob::SampleAt(double n, double framesPerRadian, double peak) {
    // Truncation goes towards zero. At 1000 Hz and peak 3280, frame 4 has the angle 4 / 7.63945 =
    // 0.5236 and a product of about 1639.998, which becomes 1639.
    const double v = std::trunc(std::sin(n / framesPerRadian) * peak);
    // A peak above the 16-bit range clips rather than wraps.
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Static, because the grabber takes a plain function; the job comes back through context.
HRESULT ToneJob::Fill(IMediaSample* sample, int, void* context) {
    auto* job = static_cast<ToneJob*>(context);
    if (!job || !sample) return S_OK;
    if (job->m_full.load()) {
        // Past the duration: dropped. The stream hands each buffer through
        // to the writer before it asks for the next one, so the last one
        // written is in the file now and the job may stop the graph.
        job->Complete();
        return S_FALSE;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    // A frame is 4 bytes, two channels of 16 bits, so 7680 bytes make 1920 frames, or 40 ms at
    // 48000 frames per second.
    const LONGLONG count = length > 0 ? length / 4 : 0;
    LONGLONG start = static_cast<LONGLONG>(job->m_position);
    LONGLONG end = static_cast<LONGLONG>(job->m_position + static_cast<double>(count));
    // The position carries over between buffers, which keeps the sine's phase continuous: the
    // first buffer covers frames 0 to 1920, the next starts at 1920.
    job->m_position += static_cast<double>(count);
    sample->SetMediaTime(&start, &end);
    if (data) {
        for (LONGLONG i = 0; i < end - start && 4 * i < length; ++i) {
            const int16_t v =
                SampleAt(static_cast<double>(start + i), job->m_framesPerRadian, job->m_peak);
            std::memcpy(data + 4 * i, &v, 2);
            std::memcpy(data + 4 * i + 2, &v, 2);
        }
    }
    const int k = job->m_buffers.fetch_add(1) + 1;
    // With whole milliseconds this means duration <= k x 40. For 1000 ms it holds at k = 25; for
    // 1010 ms it fails at 25 (1000.4999) and holds at 26. The test follows the writing, so even a
    // duration of 0 yields one buffer.
    if (job->m_durationMs < k * static_cast<double>(kBufferMs) + 0.4999) job->m_full.store(true);
    return S_OK;
}

int ToneJob::Build(IGraphBuilder* graph, const std::string& part, hx::Event&, std::string* error) {
    // Starts the phase and the buffer count afresh, before any buffer can reach Fill.
    m_position = 0;
    m_buffers.store(0);
    m_full.store(false);
    hx::ComPtr<IBaseFilter> wav, writer;
    if (const int r = AddWavWriter(graph, part, &wav, &writer, error); r != 0) return r;
    auto tone = AddFilter(graph, CLSID_ToneSource, L"Audio ToneFeed Source", "tone source", error);
    if (!tone) return -5;
    auto grabber = AddFilter(graph, CLSID_SampleFrameGrabber, L"Audio Sample Grabber",
                             "sample grabber", error);
    if (!grabber) return -5;
    auto grab = grabber.as<IFrameGrabberSample>();
    if (!grab) {
        *error = "the sample grabber has no callback interface";
        return -5;
    }
    // The grabber keeps a bare pointer to this job, so the graph must be shut down before the
    // job's members go away; the destructor calls Shutdown() for that.
    grab->SetCallback(&ToneJob::Fill, this);
    // Links run from source to file writer, and the first failure skips the rest.
    if (FAILED(connect(graph, tone.get(), grabber.get())) ||
        FAILED(connect(graph, grabber.get(), wav.get())) ||
        FAILED(connect(graph, wav.get(), writer.get()))) {
        *error = "the tone graph does not connect";
        return -6;
    }
    return 0;
}
