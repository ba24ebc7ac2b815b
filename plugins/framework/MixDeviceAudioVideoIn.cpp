/*
 * Runs the part of an input device that does not depend on how its graph is built. A derived class
 * creates the graph and fills the graph, control and seeking pointers; it passes captured samples
 * to DeliverVideo and DeliverAudio, which hand them to the two subscriber lists. Run, Pause and
 * Stop go to the graph's control interface and fail with E_UNEXPECTED while there is none.
 * TearDownGraph has to come before the subscribers are freed, because the streaming thread calls
 * them.
 */
#include "plugins/framework/MixDeviceAudioVideoIn.h"

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/dshow/MediaTypes.h"
#include "plugins/DeckControl/TapeDevice.h"
#include "plugins/framework/GraphPins.h"

namespace {

void FillType(MixDeviceAudioVideoIn* device, LiveCallbackParams* params, bool video) {
    if (!params->mediaType) return;
    // A device without a graph leaves the caller's type as it was; a clip
    // that subscribes again gets the type anew, its old format block freed.
    AM_MEDIA_TYPE type{};
    const HRESULT hr = video ? device->GetVideoMediaType(&type) : device->GetAudioMediaType(&type);
    if (FAILED(hr)) return;
    // The caller's type must be zeroed or valid before the first subscription, since its format
    // block is freed here.
    FreeMediaType(*params->mediaType);
    *params->mediaType = type;
}

}  // namespace

MixDeviceAudioVideoIn::MixDeviceAudioVideoIn() {
    m_direction = kDeviceDirectionInput;
    m_mediaKind = kDeviceMediaAudioVideo;
    m_role = kDeviceRoleMain;
}

MixDeviceAudioVideoIn::~MixDeviceAudioVideoIn() {
    // The graph stops first, because its streaming thread uses the subscribers freed next. A
    // derived class whose own members serve that thread has to call TearDownGraph in its own
    // destructor, before those members go.
    TearDownGraph();
    RemoveAllLiveCallbacks();
    MixDeviceAudioVideoIn::ReleaseTapeDevices();
}

int MixDeviceAudioVideoIn::CreateTapeDevices() {
    CLockGuard g(m_tapeLock, 0);
    m_tapeDevices.push_back(new BvwTapeDevice());
    return 0;
}

int MixDeviceAudioVideoIn::ReleaseTapeDevices() {
    CLockGuard g(m_tapeLock, 0);
    for (TapeDevice* t : m_tapeDevices) {
        t->Close();
        delete t;
    }
    // Emptying the list lets the destructor run this again after an explicit release without
    // deleting a controller twice.
    m_tapeDevices.clear();
    return 0;
}

int MixDeviceAudioVideoIn::TapeDeviceCount() {
    CLockGuard g(m_tapeLock, 0);
    return static_cast<int>(m_tapeDevices.size());
}

int MixDeviceAudioVideoIn::AddVideoLiveCallback(LiveCallbackParams* params) {
    if (!params) return -1;
    // The type is filled before the record joins the list, so the subscriber has the format ahead
    // of its first sample. A failed query does not stop the subscription.
    FillType(this, params, true);
    return m_videoSubscribers.Add(params);
}

int MixDeviceAudioVideoIn::RemoveVideoLiveCallback(LiveCallbackParams* params) {
    return m_videoSubscribers.Remove(params);
}

int MixDeviceAudioVideoIn::AddAudioLiveCallback(LiveCallbackParams* params) {
    if (!params) return -1;
    FillType(this, params, false);
    return m_audioSubscribers.Add(params);
}

int MixDeviceAudioVideoIn::RemoveAudioLiveCallback(LiveCallbackParams* params) {
    return m_audioSubscribers.Remove(params);
}

int MixDeviceAudioVideoIn::RemoveAllLiveCallbacks() {
    m_videoSubscribers.RemoveAll();
    m_audioSubscribers.RemoveAll();
    return 0;
}

void MixDeviceAudioVideoIn::DeliverVideo(IMediaSample* sample) {
    CLockGuard g(m_videoCallbackLock, 0);
    m_videoSubscribers.Deliver(sample);
}

void MixDeviceAudioVideoIn::DeliverAudio(IMediaSample* sample) {
    CLockGuard g(m_audioCallbackLock, 0);
    m_audioSubscribers.Deliver(sample);
}

HRESULT MixDeviceAudioVideoIn::GetVideoMediaType(AM_MEDIA_TYPE* out) {
    return GrabberType(m_videoGrabber, out);
}

HRESULT MixDeviceAudioVideoIn::GetAudioMediaType(AM_MEDIA_TYPE* out) {
    return GrabberType(m_audioGrabber, out);
}

int MixDeviceAudioVideoIn::GetGraphState() {
    if (!m_control) return 0;
    // Waits up to 20 ms for a pending change, then reports the state as it stands: 0 stopped, 1
    // paused, 2 running. A device without a graph gives the same 0 as a stopped one.
    OAFilterState s = State_Stopped;
    m_control->GetState(20, &s);
    return static_cast<int>(s);
}

HRESULT MixDeviceAudioVideoIn::Run() {
    if (!m_control) return E_UNEXPECTED;
    return m_control->Run();
}

HRESULT MixDeviceAudioVideoIn::Pause() {
    if (!m_control) return E_UNEXPECTED;
    return m_control->Pause();
}

HRESULT MixDeviceAudioVideoIn::Stop() {
    if (!m_control) return E_UNEXPECTED;
    HRESULT hr = m_control->Stop();
    // A graph still changing state answers with a success code, so the loop goes on until it has
    // stopped or a call fails. Do not hold a callback lock here: the streaming thread may need it
    // to finish a delivery before it can stop.
    while (SUCCEEDED(hr)) {
        OAFilterState s = State_Stopped;
        hr = m_control->GetState(100, &s);
        if (FAILED(hr) || s == State_Stopped) break;
        hx::sleepMs(50);
    }
    return hr;
}

HRESULT MixDeviceAudioVideoIn::GetPositions(int64_t* current, int64_t* duration) {
    if (!m_seeking) return E_FAIL;
    LONGLONG cur = 0, stop = 0, dur = 0;
    m_seeking->GetPositions(&cur, &stop);
    if (current) *current = cur;
    if (duration) *duration = stop;
    const HRESULT hr = m_seeking->GetDuration(&dur);
    if (duration) *duration = dur;
    return hr;
}

HRESULT MixDeviceAudioVideoIn::SetVolumeBalance(int left, int right) {
    // The comparison uses the scaled values: left 10 becomes -700. The start value -1 is no
    // multiple of 70, so it matches no pair.
    const int attLeft = left * -70, attRight = right * -70;
    if (attLeft == m_lastLeft && attRight == m_lastRight) return 0;
    return E_UNEXPECTED;
}

int MixDeviceAudioVideoIn::ProcessFrame(MixFrame*, unsigned, int waitMs) {
    // A zero or negative waitMs only tests the events. The two waits add up, so waitMs 40 can take
    // 80 ms.
    const uint32_t ms = waitMs > 0 ? static_cast<uint32_t>(waitMs) : 0;
    if (!m_events[0] || !m_events[0]->wait(ms)) return 0;
    // Reset before event 1 is set: the other side may raise event 0 again once it sees the answer,
    // and a later reset would lose that signal.
    m_events[0]->reset();
    if (m_events[1]) m_events[1]->set();
    if (m_events[2] && m_events[2]->wait(ms)) m_events[2]->reset();
    return 0;
}

IBaseFilter* MixDeviceAudioVideoIn::AddNewFilter(REFCLSID clsid, const char* name,
                                                 HRESULT* result) {
    IBaseFilter* f = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&f));
    if (SUCCEEDED(hr) && f && m_graph) {
        hr = m_graph->AddFilter(f, hx::toWide(name).c_str());
        if (FAILED(hr)) ReleaseRef(f);
    } else if (SUCCEEDED(hr)) {
        hr = E_FAIL;
        ReleaseRef(f);
    }
    if (result) *result = hr;
    return f;
}

void MixDeviceAudioVideoIn::RemoveFilter(IBaseFilter*& filter) {
    if (!filter) return;
    if (m_graph) m_graph->RemoveFilter(filter);
    ReleaseRef(filter);
}

HRESULT MixDeviceAudioVideoIn::ConnectFirst(IBaseFilter* from, IBaseFilter* to) {
    if (!m_graph) return E_POINTER;
    IPin* out = FirstPin(from, PINDIR_OUTPUT);
    IPin* in = FirstPin(to, PINDIR_INPUT);
    // Connect may insert converter filters between the two pins. No member holds those, so the
    // sweep at the end of TearDownGraph removes them.
    const HRESULT hr = out && in ? m_graph->Connect(out, in) : E_POINTER;
    if (out) out->Release();
    if (in) in->Release();
    return hr;
}

void MixDeviceAudioVideoIn::TearDownGraph() {
    m_graphBuilt = 0;
    if (m_control) {
        m_control->Stop();
        OAFilterState s = State_Stopped;
        // An answer that times out is not S_OK and ends this wait, whereas Stop would keep
        // polling.
        while (m_control->GetState(100, &s) == S_OK && s != State_Stopped) {}
    }
    // These interfaces hold references to the graph, so they go before the graph itself is
    // released.
    ReleaseRef(m_control);
    ReleaseRef(m_seeking);
    if (m_captureFormat) {
        DeleteMediaType(m_captureFormat);
        m_captureFormat = nullptr;
    }
    for (IBaseFilter** f : {&m_videoSource, &m_audioSource, &m_videoReplacement,
                            &m_audioReplacement, &m_nullVideoRenderer, &m_nullAudioRenderer,
                            &m_videoGrabber, &m_audioGrabber, &m_audioResampler})
        RemoveFilter(*f);
    if (!m_graph) return;
    // Whatever else is in the graph: disconnect every pin, then remove the
    // filters one by one, enumerating again after each removal.
    for (;;) {
        // Removing a filter puts an open enumerator out of step with the graph, so each round
        // takes a new one and fetches just the first filter.
        IEnumFilters* e = nullptr;
        if (FAILED(m_graph->EnumFilters(&e)) || !e) break;
        IBaseFilter* f = nullptr;
        const bool any = e->Next(1, &f, nullptr) == S_OK && f;
        e->Release();
        if (!any) break;
        IEnumPins* pins = nullptr;
        if (SUCCEEDED(f->EnumPins(&pins)) && pins) {
            IPin* p = nullptr;
            while (pins->Next(1, &p, nullptr) == S_OK) {
                m_graph->Disconnect(p);
                p->Release();
            }
            pins->Release();
        }
        m_graph->RemoveFilter(f);
        f->Release();
    }
    ReleaseRef(m_graph);
}
