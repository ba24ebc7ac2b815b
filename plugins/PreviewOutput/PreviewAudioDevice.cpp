/*
 * Drives an audio output graph and feeds it the host's blocks. CreateGraph, AddFrameShift and
 * FinishGraph are the building steps, and ProcessFrame passes blocks on only once FinishGraph has
 * marked the graph built. Stopping raises the hand-over's stop flag, which stays up until Run,
 * Pause or CreateGraph clears it.
 */
#include "plugins/PreviewOutput/PreviewAudioDevice.h"

#include "common/core/Timecode.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "plugins/PreviewOutput/GraphSupport.h"
#include "plugins/framework/DeviceStrings.h"

namespace {
constexpr unsigned kCaptionId = 59000;
}

PreviewAudioDevice::PreviewAudioDevice(const char* name, int role, bool waitForRequest,
                                       int stopPollMs)
    : m_handOver(m_events[0], m_events[1], m_events[2], waitForRequest),
      m_waitForRequest(waitForRequest),
      m_stopPollMs(stopPollMs) {
    m_direction = kDeviceDirectionOutput;
    m_mediaKind = kDeviceMediaAudio;
    m_role = role;
    SetName(name);
}

HRESULT PreviewAudioDevice::Run() {
    // Cleared before the graph starts: with the flag still up from an earlier Stop, the first fill
    // would end with -1.
    m_handOver.SetStop(0);
    if (!m_control) return E_UNEXPECTED;
    const HRESULT hr = m_control->Run();
    OnRun();
    return hr;
}

HRESULT PreviewAudioDevice::Pause() {
    m_handOver.SetStop(0);
    if (!m_control) return E_UNEXPECTED;
    return m_control->Pause();
}

HRESULT PreviewAudioDevice::Stop() {
    if (!m_graph || !m_control) return E_UNEXPECTED;
    // Done before the graph is stopped, so that its streaming thread is not still waiting in Pull
    // for a block. Polls for about 200 ms, then goes on even if a fill still runs.
    m_handOver.WaitFillIdle(200);
    HRESULT hr = m_control->Stop();
    for (int round = 0; round < 100; ++round) {
        OAFilterState state = State_Running;
        // The state query may succeed while the change is still under way, so success alone does
        // not end the loop. The last query's code is what Stop returns.
        hr = m_control->GetState(100, &state);
        if (FAILED(hr) || state == State_Stopped) break;
        hx::sleepMs(static_cast<uint32_t>(m_stopPollMs));
    }
    OnStopped();
    return hr;
}

int PreviewAudioDevice::ProcessFrame(MixFrame* block, unsigned, int waitMs) {
    if (!block && m_waitForRequest) return -1;
    // Without this check Deliver could wait out its time for a graph that takes no blocks.
    if (m_graphBuilt != kGraphBuilt || m_handOver.Stopping()) return 0;
    return m_handOver.Deliver(block, waitMs);
}

HRESULT PreviewAudioDevice::GrabberCallback(IMediaSample* sample, int, void* device) {
    // The device pointer comes back untyped and must be a PreviewAudioDevice. S_OK is returned
    // whatever the fill did.
    if (device) static_cast<PreviewAudioDevice*>(device)->FillAudioSample(sample);
    return S_OK;
}

int PreviewAudioDevice::CreateGraph() {
    m_handOver.SetStop(0);
    const CDeviceModeData& mode = m_mode.data;
    // The duration is in 100 ns units: 400000 gives 10000000 / 400000 = 25 frames per second. A
    // zero duration leaves the rate as it was.
    if (mode.frameDurationB > 0.0) DefaultFrameRate = 10000000.0 / mode.frameDurationB;
    IUnknown* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) {
        ShowErrorBox(nullptr, 59001, kCaptionId, "Failed to create the filter graph.", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
    // m_graph holds its own reference by now, so the first one is dropped whether or not the query
    // succeeded.
    graph->Release();
    if (FAILED(hr) || !m_graph) {
        m_graph = nullptr;
        ShowErrorBox(nullptr, 59002, kCaptionId, "Cannot get IGraphBuilder from the filter graph.",
                     "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return 0;
}

int PreviewAudioDevice::AddFrameShift() {
    if (m_frameShiftDelay <= 0) return 0;
    CreateFilter(m_graph, CLSID_SampleFrameShift, "FrameShiftSample PostBuff", &m_optionalFilter1);
    if (!m_optionalFilter1) return -4;
    IFrameShiftSample* shift = nullptr;
    if (SUCCEEDED(m_optionalFilter1->QueryInterface(IID_IFrameShiftSample,
                                                    reinterpret_cast<void**>(&shift))) &&
        shift) {
        shift->SetDelay(m_frameShiftDelay);
        shift->Release();
    }
    return 0;
}

int PreviewAudioDevice::FinishGraph() {
    RemoveGraphClock(m_graph);
    HRESULT hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    if (FAILED(hr) || !m_control) {
        m_control = nullptr;
        ShowErrorBox(nullptr, 59006, kCaptionId, "Cannot find IMediaControl interface.", "Error",
                     0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking));
    if (FAILED(hr) || !m_seeking) {
        m_seeking = nullptr;
        ShowErrorBox(nullptr, 59007, kCaptionId, "Cannot find IMediaSeeking interface.", "Error",
                     0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Set last, after both interfaces are there, because ProcessFrame lets blocks through on this
    // mark.
    m_graphBuilt = kGraphBuilt;
    return 0;
}

void PreviewAudioDevice::StopGraphForRelease() {
    if (!m_graph) return;
    m_handOver.WaitFillIdle(100);
    // m_control is null when FinishGraph found no control interface; the call then returns at
    // once.
    StopUntilStopped(m_control, 0);
}
