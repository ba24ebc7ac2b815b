// Source seeking, position pass-through, stream control and the output queue.
#include <cmath>

#include "platform/core/Thread.h"
#include "platform/dshow/BaseClasses.h"

// ================= CSourceSeeking =================
CSourceSeeking::CSourceSeeking(const char*, IUnknown*, HRESULT*, CCritSec* lock)
    : m_rtDuration(MAX_TIME), m_rtStart(0), m_rtStop(MAX_TIME), m_pLock(lock) {
    // The bit for reading the current position is left out, in line with GetCurrentPosition, which
    // returns E_NOTIMPL.
    m_dwSeekingCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
        AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
}

// Media time is the one format handled here. Others give S_FALSE, which is a success code, so
// callers have to compare with S_OK.
HRESULT hx::mediaTimeSupported(const GUID* f) {
    if (!f) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
HRESULT hx::mediaTimeFormat(GUID* f) {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
// Setting the format already in use succeeds and changes nothing; any other format is refused,
// since there is none to switch to.
HRESULT hx::setMediaTimeFormat(const GUID* f) {
    if (!f) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}
// Leaves in *caps the requested bits that are available. Asking for 0b011 when 0b001 is available
// gives 0b001 and S_FALSE; no common bit gives E_FAIL; asking for nothing gives S_OK, as 0 equals
// 0.
HRESULT hx::maskCapabilities(DWORD* caps, DWORD have) {
    if (!caps) return E_POINTER;
    DWORD want = *caps;
    *caps &= have;
    return *caps == want ? S_OK : (*caps ? S_FALSE : E_FAIL);
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* f) {
    return hx::mediaTimeSupported(f);
}
HRESULT CSourceSeeking::QueryPreferredFormat(GUID* f) {
    return hx::mediaTimeFormat(f);
}
HRESULT CSourceSeeking::SetTimeFormat(const GUID* f) {
    return hx::setMediaTimeFormat(f);
}
HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* f) {
    return hx::mediaTimeSupported(f);
}
HRESULT CSourceSeeking::GetTimeFormat(GUID* f) {
    return hx::mediaTimeFormat(f);
}
// Reports MAX_TIME, the constructor's value, for as long as no real duration has been stored.
HRESULT CSourceSeeking::GetDuration(LONGLONG* d) {
    if (!d) return E_POINTER;
    CAutoLock lock(m_pLock);
    *d = m_rtDuration;
    return S_OK;
}
HRESULT CSourceSeeking::GetStopPosition(LONGLONG* s) {
    if (!s) return E_POINTER;
    CAutoLock lock(m_pLock);
    *s = m_rtStop;
    return S_OK;
}
// A source knows where it was told to start, not what is being shown. CRendererPosPassThru answers
// this from the last rendered sample instead.
HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*) {
    return E_NOTIMPL;
}
HRESULT CSourceSeeking::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    *caps = m_dwSeekingCaps;
    return S_OK;
}
HRESULT CSourceSeeking::CheckCapabilities(DWORD* caps) {
    return hx::maskCapabilities(caps, m_dwSeekingCaps);
}
// A null format stands for the current one, which is media time. With both sides in media time the
// conversion is a plain copy.
HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source,
                                          const GUID* sf) {
    if (!target) return E_POINTER;
    bool tOk = !tf || *tf == TIME_FORMAT_MEDIA_TIME;
    bool sOk = !sf || *sf == TIME_FORMAT_MEDIA_TIME;
    if (!tOk || !sOk) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

// Works in two steps: the new start and stop are stored under the lock, then ChangeStart and
// ChangeStop are called. The pointers are checked first, so an invalid call changes nothing.
HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                     DWORD stopFlags) {
    DWORD curBits = currentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stopBits = stopFlags & AM_SEEKING_PositioningBitsMask;
    if (curBits && !current) return E_INVALIDARG;
    if (stopBits && !stop) return E_INVALIDARG;
    bool startChanged = false, stopChanged = false;
    {
        CAutoLock lock(m_pLock);
        if (curBits) {
            // Whatever is not absolute counts from the present start. With a start of 100,000,000,
            // a relative -200,000,000 gives -100,000,000, which is raised to 0.
            REFERENCE_TIME t =
                curBits == AM_SEEKING_AbsolutePositioning ? *current : m_rtStart + *current;
            if (t < 0) t = 0;
            m_rtStart = t;
            startChanged = true;
            if (currentFlags & AM_SEEKING_ReturnTime) *current = t;
        }
        if (stopBits) {
            // An incremental stop counts from the start, which may just have been changed above: a
            // new start of 50,000,000 and a *stop of 20,000,000 give 70,000,000. A relative stop
            // counts from the old stop position.
            REFERENCE_TIME t = stopBits == AM_SEEKING_AbsolutePositioning ? *stop
                : stopBits == AM_SEEKING_IncrementalPositioning           ? m_rtStart + *stop
                                                                          : m_rtStop + *stop;
            m_rtStop = t;
            stopChanged = true;
            if (stopFlags & AM_SEEKING_ReturnTime) *stop = t;
        }
        // Stored before ChangeStart runs, so a subclass can see there whether this seek asked for
        // a flush. It is rewritten by each call that passes the pointer checks, also one that
        // moves nothing.
        m_lastSeekFlushes = !(currentFlags & AM_SEEKING_NoFlush);
    }
    HRESULT hr = S_OK;
    // Called after the lock is released, so a subclass can restart its streaming without holding
    // it. A failed ChangeStart skips ChangeStop, and the stored positions keep their new values
    // either way.
    if (startChanged) hr = ChangeStart();
    if (stopChanged && SUCCEEDED(hr)) hr = ChangeStop();
    return hr;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    CAutoLock lock(m_pLock);
    if (current) *current = m_rtStart;
    if (stop) *stop = m_rtStop;
    return S_OK;
}
HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    CAutoLock lock(m_pLock);
    if (earliest) *earliest = 0;
    if (latest) *latest = m_rtDuration;
    return S_OK;
}
// The rate is stored before ChangeRate so that the subclass finds the new value, and the lock is
// released first, as in SetPositions. A failure from ChangeRate does not restore the old rate.
HRESULT CSourceSeeking::SetRate(double rate) {
    {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = rate;
    }
    return ChangeRate();
}
HRESULT CSourceSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    CAutoLock lock(m_pLock);
    *rate = m_dRateSeeking;
    return S_OK;
}
HRESULT CSourceSeeking::GetPreroll(LONGLONG* p) {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
}

// ================= CPosPassThru =================
CPosPassThru::CPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* inputPin)
    : CUnknown(name, outer, phr), m_pPin(inputPin) {
    // The pin is needed for each upstream lookup. Create turns this error into a deleted object
    // and a failure code.
    if (!inputPin && phr) *phr = E_POINTER;
}

HRESULT CPosPassThru::Create(const char* name, IUnknown* outer, IPin* inputPin,
                             CPosPassThru** out) {
    HRESULT hr = S_OK;
    auto* p = new CPosPassThru(name, outer, &hr, inputPin);
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    // This is the caller's reference, taken on the object's own count so that an outer object's
    // count is not touched. On failure *out is left unwritten.
    p->NonDelegatingAddRef();
    *out = p;
    return S_OK;
}

// The casts select the matching interface base of this object; each interface has its own vtable,
// so a plain this would not do.
HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Finds the seeking interface on the pin that our input pin is connected to. An unconnected pin
// and a peer without the interface both give E_NOTIMPL. On S_OK the caller owns the reference in
// *out and must release it.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** out) {
    *out = nullptr;
    IPin* peer = nullptr;
    if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(out));
    peer->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Same lookup and same ownership as GetPeerSeeking, for the IMediaPosition interface.
HRESULT CPosPassThru::GetPeerPosition(IMediaPosition** out) {
    *out = nullptr;
    IPin* peer = nullptr;
    if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(out));
    peer->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Expands to the whole rest of a method: look up the peer, make the call, release, return. It
// declares s and hr, so it has to come last in the body and an argument must not be called s,
// which is why GetStopPosition names its parameter s_.
#define HX_PASS_SEEK(call)                                                                         \
    IMediaSeeking* s = nullptr;                                                                    \
    HRESULT hr = GetPeerSeeking(&s);                                                               \
    if (FAILED(hr)) return hr;                                                                     \
    hr = s->call;                                                                                  \
    s->Release();                                                                                  \
    return hr;

HRESULT CPosPassThru::GetCapabilities(DWORD* caps){
    HX_PASS_SEEK(GetCapabilities(caps))} HRESULT CPosPassThru::CheckCapabilities(DWORD* caps){
    HX_PASS_SEEK(CheckCapabilities(caps))} HRESULT CPosPassThru::IsFormatSupported(const GUID* f){
    HX_PASS_SEEK(IsFormatSupported(f))} HRESULT CPosPassThru::QueryPreferredFormat(GUID* f){
    HX_PASS_SEEK(QueryPreferredFormat(f))} HRESULT CPosPassThru::GetTimeFormat(GUID* f){
    HX_PASS_SEEK(GetTimeFormat(f))} HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* f){
    HX_PASS_SEEK(IsUsingTimeFormat(f))} HRESULT CPosPassThru::SetTimeFormat(const GUID* f){
    HX_PASS_SEEK(SetTimeFormat(f))} HRESULT CPosPassThru::GetDuration(LONGLONG* d){
    HX_PASS_SEEK(GetDuration(d))} HRESULT CPosPassThru::GetStopPosition(LONGLONG* s_){
    HX_PASS_SEEK(GetStopPosition(s_))} HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* c) {
    LONGLONG start, end;
    // A time registered on this side wins over the upstream answer, because it tells what has been
    // rendered. Upstream is asked only when there is none.
    if (SUCCEEDED(GetMediaTime(&start, &end))) {
        if (!c) return E_POINTER;
        *c = start;
        return S_OK;
    }
    HX_PASS_SEEK(GetCurrentPosition(c))
}
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG src, const GUID* sf){
    HX_PASS_SEEK(ConvertTimeFormat(t, tf, src,
                                   sf))} HRESULT CPosPassThru::SetPositions(LONGLONG* c, DWORD cf,
                                                                            LONGLONG* st, DWORD sf){
    HX_PASS_SEEK(SetPositions(c, cf, st, sf))} HRESULT CPosPassThru::GetPositions(LONGLONG* c,
                                                                                  LONGLONG* st){
    HX_PASS_SEEK(GetPositions(c, st))} HRESULT CPosPassThru::GetAvailable(LONGLONG* e, LONGLONG* l){
    HX_PASS_SEEK(GetAvailable(e, l))} HRESULT CPosPassThru::SetRate(double r){
    HX_PASS_SEEK(SetRate(r))} HRESULT CPosPassThru::GetRate(double* r){
    HX_PASS_SEEK(GetRate(r))} HRESULT CPosPassThru::GetPreroll(LONGLONG* p) {
    HX_PASS_SEEK(GetPreroll(p))
}

// IMediaPosition in seconds, answered through the seeking interface upstream.
namespace {
// Every IMediaPosition getter is its IMediaSeeking value (media time) in seconds.
template <class Get>
HRESULT inSeconds(REFTIME* out, Get get) {
    // Runs one of the LONGLONG getters and scales the result: 25,000,000 units of 100 ns become
    // 2.5 s. The cast comes before the division to keep the fraction, and *out is written only on
    // success.
    if (!out) return E_POINTER;
    LONGLONG v = 0;
    HRESULT hr = get(&v);
    if (SUCCEEDED(hr)) *out = double(v) / UNITS;
    return hr;
}
}  // namespace

HRESULT CPosPassThru::get_Duration(REFTIME* length) {
    return inSeconds(length, [this](LONGLONG* v) { return GetDuration(v); });
}
HRESULT CPosPassThru::put_CurrentPosition(REFTIME time) {
    // Rounded instead of cut off, so a product that lands just below a whole unit does not become
    // one unit too early: 1.5 s gives 15,000,000. The stop position is left alone by the null
    // pointer and AM_SEEKING_NoPositioning.
    LONGLONG t = static_cast<LONGLONG>(std::llround(time * UNITS));
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}
HRESULT CPosPassThru::get_CurrentPosition(REFTIME* time) {
    return inSeconds(time, [this](LONGLONG* v) { return GetCurrentPosition(v); });
}
HRESULT CPosPassThru::get_StopTime(REFTIME* time) {
    return inSeconds(time, [this](LONGLONG* v) { return GetStopPosition(v); });
}
HRESULT CPosPassThru::put_StopTime(REFTIME time) {
    LONGLONG t = static_cast<LONGLONG>(std::llround(time * UNITS));
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}
HRESULT CPosPassThru::get_PrerollTime(REFTIME* time) {
    return inSeconds(time, [this](LONGLONG* v) { return GetPreroll(v); });
}
HRESULT CPosPassThru::put_PrerollTime(REFTIME) {
    // The preroll can be read but not set through this interface; IMediaSeeking has no setter to
    // pass it to.
    return E_NOTIMPL;
}
HRESULT CPosPassThru::put_Rate(double rate) {
    return SetRate(rate);
}
HRESULT CPosPassThru::get_Rate(double* rate) {
    return GetRate(rate);
}
HRESULT CPosPassThru::CanSeekForward(LONG* can) {
    if (!can) return E_POINTER;
    // The answer is an automation boolean, so true is -1. A failed check, for instance with
    // nothing connected upstream, reads as "cannot seek" and the method still returns S_OK.
    DWORD caps = AM_SEEKING_CanSeekForwards;
    *can = CheckCapabilities(&caps) == S_OK ? -1 : 0;
    return S_OK;
}
HRESULT CPosPassThru::CanSeekBackward(LONG* can) {
    if (!can) return E_POINTER;
    DWORD caps = AM_SEEKING_CanSeekBackwards;
    *can = CheckCapabilities(&caps) == S_OK ? -1 : 0;
    return S_OK;
}

// ================= CRendererPosPassThru =================
CRendererPosPassThru::CRendererPosPassThru(const char* name, IUnknown* outer, HRESULT* phr,
                                           IPin* inputPin)
    : CPosPassThru(name, outer, phr, inputPin) {}

// Registers the sample's own stamps without adding a segment start; CBaseRenderer::Receive adds it
// and calls the other overload. An untimed sample leaves the last registered time in place.
HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* sample) {
    REFERENCE_TIME s = 0, e = 0;
    if (FAILED(sample->GetTime(&s, &e))) return S_FALSE;
    return RegisterMediaTime(s, e);
}

// Both times and the flag change under one lock, so a position query from another thread does not
// see a start from one sample with the end of another.
HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG start, LONGLONG end) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_StartMedia = start;
    m_EndMedia = end;
    m_bReset = false;
    return S_OK;
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    std::lock_guard<std::mutex> lock(m_lock);
    // After a reset there is no valid time until the next registration. The failure is what sends
    // GetCurrentPosition upstream.
    if (m_bReset) return E_FAIL;
    if (start) *start = m_StartMedia;
    if (end) *end = m_EndMedia;
    return S_OK;
}

// The old times stay stored but are hidden by the flag. The renderer calls this on stop, at the
// end of a flush and when it pauses from stopped, so a position from before a seek is not reported
// after it.
HRESULT CRendererPosPassThru::ResetMediaTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bReset = true;
    return S_OK;
}

HRESULT CRendererPosPassThru::EOS() {
    // At the end the position is the stop position upstream.
    LONGLONG stop = 0;
    IMediaSeeking* s = nullptr;
    // The upstream calls are made without m_lock; RegisterMediaTime takes it itself, and a
    // std::mutex must not be locked twice by one thread.
    if (SUCCEEDED(GetPeerSeeking(&s))) {
        HRESULT hr = s->GetStopPosition(&stop);
        LONGLONG dur = 0;
        // MAX_TIME means that no stop was set, so the duration takes its place: with a duration of
        // 600,000,000 the final position is 60 s.
        if (SUCCEEDED(hr) && stop == MAX_TIME && SUCCEEDED(s->GetDuration(&dur))) stop = dur;
        s->Release();
        if (SUCCEEDED(hr)) return RegisterMediaTime(stop, stop);
    }
    // Without a usable stop position upstream, the last registered sample time remains the
    // position.
    return S_FALSE;
}

HRESULT CRendererPosPassThru::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    LONGLONG s = 0, e = 0;
    if (SUCCEEDED(GetMediaTime(&s, &e))) {
        *current = s;
        return S_OK;
    }
    return CPosPassThru::GetCurrentPosition(current);
}

// ================= CBaseStreamControl =================
CBaseStreamControl::CBaseStreamControl(HRESULT*) {}
CBaseStreamControl::~CBaseStreamControl() = default;

// A null time starts the stream now, and MAX_TIME cancels a pending start without touching the
// stream state. With any other time, samples are discarded until CheckStreamState sees one that
// starts at or after it.
HRESULT CBaseStreamControl::StartAt(const REFERENCE_TIME* start, DWORD cookie) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!start) {
        m_tStartTime = MAX_TIME;
        m_StreamState = STREAM_FLOWING;
        return S_OK;
    }
    if (*start == MAX_TIME) {  // cancel
        m_tStartTime = MAX_TIME;
        return S_OK;
    }
    m_tStartTime = *start;
    m_dwStartCookie = cookie;
    m_StreamState = STREAM_DISCARDING;
    return S_OK;
}

// Mirrors StartAt: null stops now, MAX_TIME cancels. A real time leaves the stream state as it is,
// and CheckStreamState makes the switch when a sample reaches it.
HRESULT CBaseStreamControl::StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!stop) {
        m_tStopTime = MAX_TIME;
        m_StreamState = STREAM_DISCARDING;
        return S_OK;
    }
    if (*stop == MAX_TIME) {
        m_tStopTime = MAX_TIME;
        return S_OK;
    }
    m_tStopTime = *stop;
    m_dwStopCookie = cookie;
    m_bStopSendExtra = sendExtra != 0;
    // Each new stop time gets its own extra sample, so the marker left by an earlier stop is
    // cleared.
    m_bStopExtraSent = false;
    return S_OK;
}

HRESULT CBaseStreamControl::GetInfo(AM_STREAM_INFO* info) {
    if (!info) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    info->tStart = m_tStartTime;
    info->tStop = m_tStopTime;
    info->dwStartCookie = m_dwStartCookie;
    info->dwStopCookie = m_dwStopCookie;
    // MAX_TIME is the mark for "no time set", so the defined flags come straight from the two
    // times. A start or stop that has taken effect no longer shows here, because CheckStreamState
    // puts MAX_TIME back.
    info->dwFlags = (m_tStartTime != MAX_TIME ? AM_STREAM_INFO_START_DEFINED : 0) |
        (m_tStopTime != MAX_TIME ? AM_STREAM_INFO_STOP_DEFINED : 0) |
        (m_StreamState == STREAM_DISCARDING ? AM_STREAM_INFO_DISCARDING : 0) |
        (m_bStopSendExtra ? AM_STREAM_INFO_STOP_SEND_EXTRA : 0);
    return S_OK;
}

void CBaseStreamControl::NotifyFilterState(FILTER_STATE state, REFERENCE_TIME start) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_FilterState = state;
    // The start time is kept only for the running state; a pause or stop leaves the last one in
    // place.
    if (state == State_Running) m_tRunStart = start;
}

void CBaseStreamControl::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pRefClock = clock;
}

void CBaseStreamControl::Flushing(bool flushing) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bIsFlushing = flushing;
}

// Decides whether a sample passes, by its start time alone. With a start at 10 and a stop at 20,
// samples at 5, 10 and 20 are discarded, passed and discarded. One that begins before 10 is
// discarded even if it lasts beyond it.
CBaseStreamControl::StreamControlState CBaseStreamControl::CheckStreamState(IMediaSample* sample) {
    REFERENCE_TIME s = 0, e = 0;
    bool timed = sample && SUCCEEDED(sample->GetTime(&s, &e));
    std::lock_guard<std::mutex> lock(m_lock);
    // A flush overrides the state without changing it, so the stream carries on as before once the
    // flush ends.
    if (m_bIsFlushing) return STREAM_DISCARDING;
    // Without a start time there is nothing to compare, so a null or untimed sample follows the
    // current state.
    if (!timed) return m_StreamState;
    if (m_tStartTime != MAX_TIME && s >= m_tStartTime) {
        m_StreamState = STREAM_FLOWING;
        if (m_pSink) m_pSink->Notify(EC_STREAM_CONTROL_STARTED, 0, m_dwStartCookie);
        // Clearing the time makes the switch and its notification happen once per request. The
        // start is checked before the stop, so a sample that is past both raises both events and
        // is discarded.
        m_tStartTime = MAX_TIME;
    }
    if (m_tStopTime != MAX_TIME && s >= m_tStopTime) {
        // Lets one sample at or after the stop time through. The stop time stays set, so the next
        // such sample performs the real stop and sends the notification.
        if (m_bStopSendExtra && !m_bStopExtraSent) {
            m_bStopExtraSent = true;
            return STREAM_FLOWING;
        }
        m_StreamState = STREAM_DISCARDING;
        if (m_pSink) m_pSink->Notify(EC_STREAM_CONTROL_STOPPED, 0, m_dwStopCookie);
        m_tStopTime = MAX_TIME;
    }
    return m_StreamState;
}

// ================= COutputQueue =================
struct COutputQueue::Item {
    // Samples, end of stream and new segments share one queue, which keeps them in the order they
    // were given.
    enum Kind { Sample, Eos, NewSeg, SendAnyway } kind;
    // Holds the reference handed over by the caller. The worker releases it after delivery,
    // BeginFlush when it empties the queue, and ~Shared for whatever is left.
    IMediaSample* sample = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 1.0;
};

// State owned jointly by the queue object and its worker thread, so a worker stuck in a downstream
// call can outlive the COutputQueue. The mutex guards the items and flags in queued use; hr is
// atomic because LastResult reads it without the lock.
struct COutputQueue::Shared {
    IPin* pin = nullptr;  // referenced
    IMemInputPin* inputPin = nullptr;  // referenced
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Item>> items;
    bool terminate = false;
    bool flushing = false;
    // True while the worker delivers an item outside the lock, when that item is no longer in the
    // deque.
    bool busy = false;
    std::atomic<HRESULT> hr{S_OK};

    // Runs once the last owner has let go, so no lock is needed.
    ~Shared() {
        for (auto& it : items)
            if (it->sample) it->sample->Release();
        if (inputPin) inputPin->Release();
        if (pin) pin->Release();
    }

    void run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return terminate || !items.empty(); });
            // Termination comes before pending items; what is still queued is released by ~Shared
            // without being delivered.
            if (terminate) return;
            auto item = std::move(items.front());
            items.pop_front();
            busy = true;
            // Delivery can block for a long time downstream. Holding the mutex through it would
            // stall producers and keep BeginFlush from reaching the call that unblocks it.
            lock.unlock();
            switch (item->kind) {
            case Item::Sample: {
                // The first result other than S_OK sticks: later samples are released undelivered
                // until EndFlush resets it. End of stream and new segments are still passed on.
                HRESULT r = hr.load();
                if (r == S_OK) r = inputPin->Receive(item->sample);
                item->sample->Release();
                if (r != S_OK) hr = r;
                break;
            }
            case Item::Eos: pin->EndOfStream(); break;
            case Item::NewSeg: pin->NewSegment(item->start, item->stop, item->rate); break;
            case Item::SendAnyway: break;
            }
            lock.lock();
            busy = false;
            // BeginFlush may be waiting on the same condition variable for busy to drop.
            cv.notify_all();
        }
    }

    void push(std::unique_ptr<Item> item) {
        std::lock_guard<std::mutex> lock(m);
        items.push_back(std::move(item));
        cv.notify_all();
    }
};

COutputQueue::COutputQueue(IPin* inputPin, HRESULT* phr, bool autoDetect, bool queue, LONG, bool,
                           LONG, DWORD)
    : m_s(std::make_shared<Shared>()), m_bQueue(queue) {
    if (!inputPin) {
        if (phr) *phr = E_POINTER;
        return;
    }
    // Stays null if the constructor was given no pin, which is why the forwarding methods below
    // test it.
    m_s->pin = inputPin;
    m_s->pin->AddRef();
    if (FAILED(
            inputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_s->inputPin)))) {
        m_s->inputPin = nullptr;
        if (phr) *phr = E_NOINTERFACE;
        return;
    }
    // Auto-detection overrides the queue argument. A thread is worth having only if the downstream
    // Receive may block, which S_OK says.
    if (autoDetect) m_bQueue = m_s->inputPin->ReceiveCanBlock() == S_OK;
    if (m_bQueue) {
        m_thread = std::make_unique<hx::Thread>();
        // The thread captures this copy and not the COutputQueue itself, so it stays valid if the
        // queue object is destroyed first.
        std::shared_ptr<Shared> s = m_s;
        if (!m_thread->start([s](hx::Event&) { s->run(); }, "output queue",
                             hx::Thread::LateBody::Detach)) {
            m_bQueue = false;  // no thread: deliver directly
            m_thread.reset();
        }
    }
}

COutputQueue::~COutputQueue() {
    {
        // Set under the mutex so that the change cannot slip in between the worker's test of the
        // flag and its wait, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(m_s->m);
        m_s->terminate = true;
        m_s->cv.notify_all();
    }
    // A delivery downstream still blocked after the wait keeps the shared
    // state (and the pins' references) on its detached thread.
    if (m_thread) m_thread->stop(5000);
}

HRESULT COutputQueue::LastResult() const {
    return m_s->hr.load();
}

// Takes over the caller's reference to the sample, as ReceiveMultiple does, whether or not the
// sample is delivered.
HRESULT COutputQueue::Receive(IMediaSample* sample) {
    LONG processed = 0;
    return ReceiveMultiple(&sample, 1, &processed);
}

// Releases or queues each sample's reference, and *processed counts those accepted. In queued mode
// S_OK means accepted, not delivered: a downstream failure shows up in a later call or in
// LastResult.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (processed) *processed = 0;
    Shared& s = *m_s;
    if (!m_bQueue) {
        HRESULT hr = S_OK;
        // Direct delivery on the caller's thread. If the second of three samples fails, the third
        // is released undelivered, *processed is 1 and the failure is returned.
        for (LONG i = 0; i < count; ++i) {
            if (s.flushing || FAILED(s.hr.load()))
                hr = s.flushing ? S_FALSE : s.hr.load();
            else
                hr = s.inputPin->Receive(samples[i]);
            samples[i]->Release();
            if (hr != S_OK) s.hr = hr;
            if (processed && hr == S_OK) ++*processed;
        }
        return s.hr.load();
    }
    std::lock_guard<std::mutex> lock(s.m);
    for (LONG i = 0; i < count; ++i) {
        // Refused samples still have to be released, because the caller has given up its
        // references.
        if (s.flushing || s.hr.load() != S_OK) {
            samples[i]->Release();
            continue;
        }
        auto item = std::make_unique<Item>();
        item->kind = Item::Sample;
        item->sample = samples[i];
        s.items.push_back(std::move(item));
        if (processed) ++*processed;
    }
    s.cv.notify_all();
    return s.hr.load();
}

// In queued mode the end of stream lines up behind the samples, so it reaches the pin after the
// ones still waiting.
void COutputQueue::EOS() {
    if (!m_bQueue) {
        if (m_s->pin) m_s->pin->EndOfStream();
        return;
    }
    auto item = std::make_unique<Item>();
    item->kind = Item::Eos;
    m_s->push(std::move(item));
}

// The order matters: empty the queue, start the flush downstream so that a blocked Receive
// returns, then wait for the worker. It must not be called from within a delivery on the worker
// thread, which would wait for itself.
void COutputQueue::BeginFlush() {
    Shared& s = *m_s;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.flushing = true;
        for (auto& it : s.items)
            if (it->sample) it->sample->Release();
        // Queued end-of-stream and new-segment items are dropped along with the samples.
        s.items.clear();
    }
    if (s.pin) s.pin->BeginFlush();
    // Wait for a delivery in progress to return (downstream flushing unblocks it).
    std::unique_lock<std::mutex> lock(s.m);
    s.cv.wait(lock, [&] { return !s.busy; });
}

void COutputQueue::EndFlush() {
    {
        std::lock_guard<std::mutex> lock(m_s->m);
        m_s->flushing = false;
        // Clears the sticky result, so samples are delivered again. This happens before downstream
        // is told that the flush is over.
        m_s->hr = S_OK;
    }
    if (m_s->pin) m_s->pin->EndFlush();
}

// Queued like a sample, so samples handed in earlier are still delivered under the old segment.
void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_bQueue) {
        if (m_s->pin) m_s->pin->NewSegment(start, stop, rate);
        return;
    }
    auto item = std::make_unique<Item>();
    item->kind = Item::NewSeg;
    item->start = start;
    item->stop = stop;
    item->rate = rate;
    m_s->push(std::move(item));
}

// The worker takes items one at a time and holds back no partial batch, so waking it is all there
// is to do.
void COutputQueue::SendAnyway() {
    std::lock_guard<std::mutex> lock(m_s->m);
    m_s->cv.notify_all();
}

bool COutputQueue::IsIdle() {
    std::lock_guard<std::mutex> lock(m_s->m);
    // Both tests are needed: during a delivery the deque can already be empty.
    return m_s->items.empty() && !m_s->busy;
}
