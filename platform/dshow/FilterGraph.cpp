// The filter graph manager: filters and connections, intelligent connect by
// merit, rendering, the state machine, the graph clock, seeking and events.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <deque>
#include <fstream>
#include <set>

#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/core/Paths.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/FilterServer.h"

namespace {

using hx::ComPtr;

// Builds and runs a graph of media filters for callers that hold its COM interfaces. Filters enter
// through AddFilter, pins are joined directly or by a recursive search that inserts filters, and
// Run, Pause and Stop then drive the filters from the renderers back to the sources. Stream time
// is measured from one start time on a shared clock, and both the filters' Run calls and the
// position queries depend on it. Filters report back through Notify, whose events feed a queue and
// a completion code. Graph data is guarded by one lock and event data by a second, which is taken
// last.
constexpr int kMaxConnectDepth = 5;
constexpr size_t kMaxQueuedEvents = 1024;
constexpr REFERENCE_TIME kRunOffset =
    10 * MILLISECONDS;  // head start before the first sample is due

// Collects a filter's pins, of one direction or of both when dir is negative. The result owns a
// reference to each pin, so it can be walked while connections change. A filter that cannot
// enumerate its pins yields an empty list, the same as one that has none.
std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* f, int dir = -1) {
    std::vector<ComPtr<IPin>> out;
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e)) || !e) return out;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d = PINDIR_INPUT;
        p->QueryDirection(&d);
        // Next hands over a referenced pin. A wanted pin is adopted without a further AddRef, and
        // an unwanted one has to be released here or it would leak.
        if (dir < 0 || static_cast<int>(d) == dir)
            out.emplace_back(p, false);
        else
            p->Release();
    }
    e->Release();
    return out;
}

// QueryPinInfo returns its pFilter with a reference added, so the pointer is adopted, not
// referenced again. The result is empty if the query fails, and callers have to allow for that.
ComPtr<IBaseFilter> filterOf(IPin* p) {
    PIN_INFO pi{};
    if (FAILED(p->QueryPinInfo(&pi))) return {};
    return ComPtr<IBaseFilter>(pi.pFilter, false);
}

// ConnectedTo hands out a reference to the peer even though only the yes or no is wanted, hence
// the Release.
bool isConnected(IPin* p) {
    IPin* peer = nullptr;
    if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        peer->Release();
        return true;
    }
    return false;
}

// Renderer: has input pins and no output pins, or says so itself.
bool isRenderer(IBaseFilter* f) {
    ComPtr<IBaseFilter> fp(f);
    // The filter's own flag is asked first, because it also covers a renderer that has output
    // pins. Without the interface or the flag the pins decide; a filter with no pins at all does
    // not count as a renderer.
    if (auto flags = fp.as<IAMFilterMiscFlags>()) {
        if (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) return true;
    }
    return !pinsOf(f, PINDIR_INPUT).empty() && pinsOf(f, PINDIR_OUTPUT).empty();
}

// Adapter for the enumerator template below, which takes a function that turns a stored list item
// into the raw interface pointer.
IBaseFilter* rawFilter(const ComPtr<IBaseFilter>& f) {
    return f.get();
}
using CEnumFilters = hx::ListEnumerator<IEnumFilters, IBaseFilter, ComPtr<IBaseFilter>, &rawFilter>;

// One object behind several interfaces. Public methods take m_lock and call each other while
// holding it, so that lock is entered repeatedly by the same thread. Event methods use m_evLock,
// which cannot be entered twice; code may take it while holding m_lock, but nothing here takes
// m_lock while holding m_evLock.
class CFilterGraph final : public CUnknown,
                           public IFilterGraph2,
                           public IMediaControl,
                           public IMediaSeeking,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IMediaFilter {
public:
    CFilterGraph(IUnknown* outer, HRESULT* phr)
        : CUnknown("filter graph", outer, phr), m_evEvents(true, false) {}
    // The graph stops first, so that pins are not pulled apart while filters are still active.
    // RemoveFilter erases the entry it is given, so taking the front one each time ends the loop.
    // The clock reference goes last.
    ~CFilterGraph() override {
        Stop();
        while (!m_filters.empty()) RemoveFilter(m_filters.front().filter.get());
        if (m_clock) m_clock->Release();
    }
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
        return new CFilterGraph(outer, phr);
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Each cast selects one base explicitly, because the class inherits IUnknown along several
        // paths and a plain conversion would be ambiguous. Identifiers not matched here go on to
        // CUnknown.
        if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
        if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
        if (riid == IID_IFilterGraph2) return GetInterface(static_cast<IFilterGraph2*>(this), ppv);
        if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        if (riid == IID_IMediaEvent)
            return GetInterface(static_cast<IMediaEvent*>(static_cast<IMediaEventEx*>(this)), ppv);
        if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
        if (riid == IID_IMediaEventSink)
            return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---------------- IFilterGraph ----------------
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        // Takes the filter into the graph under a unique name and hands it the clock if that
        // choice has been made. The same filter object cannot be added twice. VFW_S_DUPLICATE_NAME
        // is a success code that only reports a changed name, so callers have to test with FAILED
        // and not compare against S_OK.
        if (!filter) return E_POINTER;
        CAutoLock lock(&m_lock);
        for (auto& e : m_filters)
            if (e.filter.get() == filter) return VFW_E_DUPLICATE_NAME;
        std::wstring n = name ? name : L"";
        // With no name given, the text for the filter's class ID serves as the name, so two
        // unnamed filters of one class also pass through the numbering below.
        if (n.empty()) {
            CLSID c = GUID_NULL;
            filter->GetClassID(&c);
            n = hx::toWide(hx::guidName(c));
        }
        HRESULT result = S_OK;
        if (findByName(n)) {
            // Unique name: append a counter, and say so.
            for (int i = 1; i < 10000; ++i) {
                // With "Decoder" already taken, the first candidate is "Decoder 0001", then
                // "Decoder 0002". The largest suffix, " 9999", fits the buffer easily.
                wchar_t suffix[16];
                std::swprintf(suffix, 16, L" %04d", i);
                if (!findByName(n + suffix)) {
                    n += suffix;
                    break;
                }
            }
            result = VFW_S_DUPLICATE_NAME;
        }
        // The filter joins before it is listed, so a refusal returns with the graph's list
        // unchanged.
        HRESULT hr = filter->JoinFilterGraph(
            static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this)), n.c_str());
        if (FAILED(hr)) return hr;
        m_filters.push_back({ComPtr<IBaseFilter>(filter), n});
        // A filter added after the clock was settled must get the same one as the others. That
        // includes a null clock when the caller chose to run without one, which is why
        // m_clockChosen is tested as well.
        if (m_clock || m_clockChosen) filter->SetSyncSource(m_clock);
        return result;
    }

    HRESULT RemoveFilter(IBaseFilter* filter) override {
        if (!filter) return E_POINTER;
        CAutoLock lock(&m_lock);
        auto it = std::find_if(m_filters.begin(), m_filters.end(),
                               [&](const Entry& e) { return e.filter.get() == filter; });
        if (it == m_filters.end()) return VFW_E_NOT_FOUND;
        // Erasing the entry drops the list's reference, yet the filter is still called afterwards.
        // This copy keeps it alive until the method returns.
        ComPtr<IBaseFilter> keep = it->filter;
        // The filter has to be stopped before its pins are disconnected below.
        if (m_state != State_Stopped) keep->Stop();
        for (auto& p : pinsOf(filter)) {
            IPin* peer = nullptr;
            if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                // Each pin drops just its own side of a connection, so both ends are told. The
                // peer is asked for first, since p no longer knows it after disconnecting.
                peer->Disconnect();
                peer->Release();
                p->Disconnect();
            }
        }
        m_filters.erase(it);
        keep->SetSyncSource(nullptr);
        keep->JoinFilterGraph(nullptr, nullptr);
        // m_clockFilter is a bare pointer, so it must be cleared when its filter leaves. It is
        // null for a clock set by the caller or created by the graph, and those clocks survive the
        // removal.
        if (m_clockFilter == filter) {
            // The clock came from this filter: fall back to our own at next use.
            m_clockFilter = nullptr;
            if (m_clock) {
                m_clock->Release();
                m_clock = nullptr;
            }
            // Normally this becomes false, so the next Pause from the stopped state runs
            // chooseDefaultClock again over the remaining filters.
            m_clockChosen = m_noClock;
            for (auto& e : m_filters) e.filter->SetSyncSource(nullptr);
        }
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters** e) override {
        if (!e) return E_POINTER;
        CAutoLock lock(&m_lock);
        // The enumerator gets its own list of referenced filters, so adding or removing filters
        // during the enumeration does not disturb it.
        std::vector<ComPtr<IBaseFilter>> list;
        // Most recently added first, as the graph editor lists them.
        for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) list.push_back(it->filter);
        *e = new CEnumFilters(std::move(list));
        (*e)->AddRef();
        return S_OK;
    }

    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
        if (!name || !filter) return E_POINTER;
        CAutoLock lock(&m_lock);
        *filter = findByName(name);
        // findByName returns an unreferenced pointer. On success the caller gets a reference of
        // its own; on failure the output has already been set to null.
        if (!*filter) return VFW_E_NOT_FOUND;
        (*filter)->AddRef();
        return S_OK;
    }

    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
        if (!out || !in) return E_POINTER;
        CAutoLock lock(&m_lock);
        // Connections may be made only while the graph is stopped. Unlike Connect, this method
        // insists on the order output then input, wants both pins to belong to filters in the
        // graph, and inserts no other filter.
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION d1, d2;
        out->QueryDirection(&d1);
        in->QueryDirection(&d2);
        if (d1 != PINDIR_OUTPUT || d2 != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        if (!inGraph(out) || !inGraph(in)) return VFW_E_NOT_IN_GRAPH;
        return out->Connect(in, mt);
    }

    HRESULT Reconnect(IPin* pin) override { return ReconnectEx(pin, nullptr); }

    HRESULT Disconnect(IPin* pin) override {
        if (!pin) return E_POINTER;
        CAutoLock lock(&m_lock);
        return pin->Disconnect();
    }

    HRESULT SetDefaultSyncSource() override {
        CAutoLock lock(&m_lock);
        chooseDefaultClock();
        return S_OK;
    }

    // ---------------- IGraphBuilder ----------------
    HRESULT Connect(IPin* out, IPin* in) override {
        if (!out || !in) return E_POINTER;
        CAutoLock lock(&m_lock);
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION d;
        out->QueryDirection(&d);
        if (d != PINDIR_OUTPUT) {
            // Accept the pins either way round.
            std::swap(out, in);
            out->QueryDirection(&d);
            if (d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        }
        // The search starts at depth 0 and may add filters to the graph. Those that turn out not
        // to lead to the input pin are removed again before it returns.
        return connectIntelligent(out, in, 0);
    }

    HRESULT Render(IPin* out) override {
        if (!out) return E_POINTER;
        CAutoLock lock(&m_lock);
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        if (isConnected(out)) return VFW_E_ALREADY_CONNECTED;
        return renderPin(out, 0);
    }

    // Adds a source for the file and renders each of its output pins separately. One rendered pin
    // is enough for success: with two outputs of which one fails, the source stays and the result
    // is VFW_S_PARTIAL_RENDER. If none succeeds, the source is taken out and the last pin's error
    // is returned.
    HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
        if (!file) return E_POINTER;
        CAutoLock lock(&m_lock);
        IBaseFilter* source = nullptr;
        HRESULT hr = AddSourceFilter(file, file, &source);
        if (FAILED(hr)) return hr;
        int rendered = 0, failed = 0;
        // This value is what the caller gets when the source has no output pins, since the loop
        // then never sets an error.
        HRESULT lastError = VFW_E_CANNOT_RENDER;
        for (auto& p : pinsOf(source, PINDIR_OUTPUT)) {
            HRESULT r = renderPin(p.get(), 0);
            if (SUCCEEDED(r))
                ++rendered;
            else {
                ++failed;
                lastError = r;
            }
        }
        if (rendered == 0) {
            // The local reference from AddSourceFilter is still held here, so the filter outlives
            // its removal until the Release that follows.
            RemoveFilter(source);
            source->Release();
            return lastError;
        }
        source->Release();
        return failed ? VFW_S_PARTIAL_RENDER : S_OK;
    }

    // Picks, creates, adds and loads a source filter. On success the caller owns the returned
    // reference; on failure the output stays null and the filter is no longer in the graph.
    HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override {
        if (!file || !filter) return E_POINTER;
        *filter = nullptr;
        std::string path = hx::fromWide(file);
        CLSID clsid = chooseSourceFilter(path);
        ComPtr<IBaseFilter> f;
        HRESULT hr =
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid());
        if (FAILED(hr)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        // The interface is checked before the filter is added, so a class that cannot open files
        // needs no undoing.
        auto fs = f.as<IFileSourceFilter>();
        if (!fs) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        hr = AddFilter(f.get(), name ? name : file);
        if (FAILED(hr)) return hr;
        // Loading follows AddFilter, so the filter is already in the graph when it opens the file.
        // A failed load therefore has to remove it again.
        hr = fs->Load(file, nullptr);
        if (FAILED(hr)) {
            RemoveFilter(f.get());
            return hr;
        }
        *filter = f.detach();
        return S_OK;
    }

    HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
    HRESULT Abort() override { return S_OK; }
    HRESULT ShouldOperationContinue() override { return S_OK; }

    // ---------------- IFilterGraph2 ----------------
    HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) override {
        if (!pin) return E_POINTER;
        CAutoLock lock(&m_lock);
        IPin* peer = nullptr;
        if (FAILED(pin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
        // ConnectedTo has already added the reference, so it is adopted. It keeps the peer alive
        // through both Disconnect calls.
        ComPtr<IPin> other(peer, false);
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        // The pin may be either end of the connection. Connect has to be called on the output pin,
        // so the two are sorted by direction first.
        IPin* out = d == PINDIR_OUTPUT ? pin : other.get();
        IPin* in = d == PINDIR_OUTPUT ? other.get() : pin;
        ComPtr<IPin> holdOut(out), holdIn(in);
        // Both ends have to be free before Connect can succeed. If the new connection fails, its
        // error is returned and the pins stay disconnected.
        out->Disconnect();
        in->Disconnect();
        return out->Connect(in, mt);
    }
    HRESULT RenderEx(IPin* out, DWORD, DWORD*) override { return Render(out); }

    // ---------------- IMediaControl / IMediaFilter ----------------
    HRESULT Run() override { return Run(REFERENCE_TIME(0)); }

    // Starts all filters with a common start time. A stopped graph goes through Pause first, which
    // picks the clock and resets completion. The time passed in is not used; the start is worked
    // out from the graph's clock.
    HRESULT Run(REFERENCE_TIME) override {
        CAutoLock lock(&m_lock);
        if (m_state == State_Running) return S_OK;
        if (m_state == State_Stopped) {
            HRESULT hr = Pause();
            if (FAILED(hr)) return hr;
        }
        REFERENCE_TIME now = 0;
        if (m_clock) {
            m_clock->GetTime(&now);
            // Stream time is clock time minus m_tStart, so subtracting the time already played
            // resumes where Pause left off. With the clock at 900, an offset of 100 and 300
            // already played, the start is 700, and stream time reaches 300 when the clock shows
            // 1000.
            m_tStart = now + kRunOffset - m_pausedStreamTime;
        } else {
            m_tStart = 0;
        }
        // The count must be current before the filters run, because Notify compares completions
        // against it as soon as a renderer reports one.
        countRenderers();
        HRESULT result = S_OK;
        for (auto& f : stateOrder()) {
            HRESULT hr = f->Run(m_tStart);
            // One failure does not end the loop; the remaining filters still get the call, and the
            // last error is the one reported.
            if (FAILED(hr)) result = hr;
        }
        m_state = State_Running;
        if (FAILED(result)) return abortStart(result);
        return result;
    }

    // Pauses from either other state. From stopped it prepares a fresh start: clock, completion
    // and stream time. From running it records how far stream time has come, so that Run can
    // continue from there.
    HRESULT Pause() override {
        CAutoLock lock(&m_lock);
        if (m_state == State_Paused) return S_OK;
        const bool starting = m_state == State_Stopped;
        if (starting) {
            if (!m_clockChosen) chooseDefaultClock();
            resetCompletion();
            m_pausedStreamTime = 0;
        } else if (m_clock) {
            REFERENCE_TIME now = 0;
            m_clock->GetTime(&now);
            // Just after Run the start time still lies ahead by the run offset, so the difference
            // can be negative and is raised to 0.
            m_pausedStreamTime = std::max<REFERENCE_TIME>(0, now - m_tStart);
        }
        HRESULT result = S_OK;
        bool async = false;
        for (auto& f : stateOrder()) {
            HRESULT hr = f->Pause();
            if (FAILED(hr))
                result = hr;
            else if (hr == S_FALSE)
                async = true;
        }
        // The state must be set before abortStart is called. Stop returns at once for a stopped
        // graph, so the filters that did pause would otherwise be left paused.
        m_state = State_Paused;
        // Only a failed start is undone. A graph that was running stays paused and returns the
        // error.
        if (FAILED(result)) return starting ? abortStart(result) : result;
        return async ? S_FALSE : S_OK;
    }

    HRESULT Stop() override {
        CAutoLock lock(&m_lock);
        if (m_state == State_Stopped) return S_OK;
        HRESULT result = S_OK;
        for (auto& f : stateOrder()) {
            HRESULT hr = f->Stop();
            if (FAILED(hr)) result = hr;
        }
        m_state = State_Stopped;
        // The next start begins at stream time zero. m_seekBase is kept, so the position set by
        // the last seek is not forgotten.
        m_pausedStreamTime = 0;
        return result;
    }

    // A negative timeout means to wait without limit. The other overload sets fs before it can
    // return, as its pointer is not null here.
    HRESULT GetState(LONG timeoutMs, OAFilterState* state) override {
        if (!state) return E_POINTER;
        FILTER_STATE fs;
        HRESULT hr = GetState(
            static_cast<DWORD>(timeoutMs < 0 ? hx::kInfinite : static_cast<DWORD>(timeoutMs)), &fs);
        *state = fs;
        return hr;
    }

    // Reports the graph's state and waits until the filters have reached it. The timeout covers
    // the whole graph, not each filter in turn.
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        std::vector<ComPtr<IBaseFilter>> filters;
        {
            CAutoLock lock(&m_lock);
            *state = m_state;
            if (m_state == State_Stopped) return S_OK;
            // The referenced copy lets the waiting below happen without m_lock, so other threads
            // can still control the graph meanwhile.
            filters = stateOrder();
        }
        HRESULT result = S_OK;
        // The millisecond counter is 32 bits wide and may wrap; the signed difference below still
        // comes out right. Started 256 ms before the wrap with a timeout of 1000, the deadline is
        // 744, and 100 ms later 900 ms are left.
        uint32_t deadline = hx::timeGetTime() + timeoutMs;
        for (auto& f : filters) {
            DWORD left = timeoutMs == hx::kInfinite
                ? hx::kInfinite
                : static_cast<DWORD>(std::max<int64_t>(0, int32_t(deadline - hx::timeGetTime())));
            FILTER_STATE s;
            HRESULT hr = f->GetState(left, &s);
            // A filter still changing state has used up its share of the time, so the answer is
            // known. VFW_S_CANT_CUE is remembered instead, because a later filter may still be in
            // transition, and it takes precedence over an error.
            if (hr == VFW_S_STATE_INTERMEDIATE) return hr;
            if (hr == VFW_S_CANT_CUE)
                result = hr;
            else if (FAILED(hr) && result == S_OK)
                result = hr;
        }
        return result;
    }

    HRESULT RenderFile(const wchar_t* file) override { return RenderFile(file, nullptr); }
    HRESULT AddSourceFilter(const wchar_t* file, IUnknown** filter) override {
        if (!filter) return E_POINTER;
        IBaseFilter* f = nullptr;
        // f starts as null and AddSourceFilter leaves it so on failure, so the output is defined
        // in each case. On success the reference passes to the caller.
        HRESULT hr = AddSourceFilter(file, file, &f);
        *filter = f;
        return hr;
    }
    HRESULT StopWhenReady() override {
        // Pausing lets the filters cue their first data before the stop. The wait is limited to
        // 5000 ms, and Stop follows whatever it returned.
        Pause();
        FILTER_STATE s;
        GetState(DWORD(5000), &s);
        return Stop();
    }

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_FilterGraph;
        return S_OK;
    }

    HRESULT SetSyncSource(IReferenceClock* clock) override {
        CAutoLock lock(&m_lock);
        // The new clock is referenced before the old one is released, because both may be the same
        // object and the release could otherwise destroy it.
        if (clock) clock->AddRef();
        if (m_clock) m_clock->Release();
        m_clock = clock;
        // A clock set by the caller belongs to no filter as far as the graph is concerned, so
        // removing a filter will not drop it.
        m_clockFilter = nullptr;
        m_clockChosen = true;
        // A null clock is a deliberate choice to run without one. The flag keeps
        // chooseDefaultClock from picking a clock at the next start.
        m_noClock = clock == nullptr;
        for (auto& e : m_filters) e.filter->SetSyncSource(clock);
        if (m_state == State_Running && clock) {
            REFERENCE_TIME now = 0;
            clock->GetTime(&now);
            m_tStart = now;
        }
        queueEvent(EC_CLOCK_CHANGED, 0, 0);
        return S_OK;
    }

    HRESULT GetSyncSource(IReferenceClock** clock) override {
        if (!clock) return E_POINTER;
        CAutoLock lock(&m_lock);
        *clock = m_clock;
        if (m_clock) m_clock->AddRef();
        return S_OK;
    }

    // ---------------- IMediaSeeking ----------------
    HRESULT GetCapabilities(DWORD* caps) override {
        if (!caps) return E_POINTER;
        DWORD all = 0;
        bool any = false;
        for (auto& s : seekers()) {
            DWORD c = 0;
            if (SUCCEEDED(s->GetCapabilities(&c))) {
                all = any ? (all & c) : c;
                any = true;
            }
        }
        *caps = all;
        return any ? S_OK : E_NOTIMPL;
    }
    HRESULT CheckCapabilities(DWORD* caps) override {
        DWORD have = 0;
        if (caps) GetCapabilities(&have);
        return hx::maskCapabilities(caps, have);
    }
    HRESULT IsFormatSupported(const GUID* f) override { return hx::mediaTimeSupported(f); }
    HRESULT QueryPreferredFormat(GUID* f) override { return hx::mediaTimeFormat(f); }
    HRESULT GetTimeFormat(GUID* f) override { return hx::mediaTimeFormat(f); }
    HRESULT IsUsingTimeFormat(const GUID* f) override { return hx::mediaTimeSupported(f); }
    HRESULT SetTimeFormat(const GUID* f) override { return hx::setMediaTimeFormat(f); }
    HRESULT GetDuration(LONGLONG* d) override {
        if (!d) return E_POINTER;
        LONGLONG best = 0;
        bool any = latestOfSeekers(&IMediaSeeking::GetDuration, &best);
        *d = best;
        return any ? S_OK : E_NOTIMPL;
    }
    HRESULT GetStopPosition(LONGLONG* stop) override {
        if (!stop) return E_POINTER;
        // The first renderer that answers decides; the values are not compared.
        for (auto& s : seekers())
            if (SUCCEEDED(s->GetStopPosition(stop))) return S_OK;
        return E_NOTIMPL;
    }
    // While running with a clock, the position is computed from elapsed time; otherwise the
    // renderers are asked, and the last seek target serves if none answers.
    HRESULT GetCurrentPosition(LONGLONG* cur) override {
        if (!cur) return E_POINTER;
        {
            CAutoLock lock(&m_lock);
            if (m_state == State_Running && m_clock) {
                REFERENCE_TIME now = 0;
                m_clock->GetTime(&now);
                // With a seek base of 50, 20 units of stream time elapsed and a rate of 2, the
                // position is 90. The clock runs on after the data ends, so a known duration of 80
                // would limit the answer to 80.
                LONGLONG pos = m_seekBase +
                    static_cast<LONGLONG>(std::max<REFERENCE_TIME>(0, now - m_tStart) * m_rate);
                LONGLONG dur = 0;
                if (SUCCEEDED(GetDuration(&dur)) && dur > 0 && pos > dur) pos = dur;
                *cur = pos;
                return S_OK;
            }
        }
        LONGLONG best = 0;
        bool any = latestOfSeekers(&IMediaSeeking::GetCurrentPosition, &best);
        *cur = any ? best : m_seekBase;
        return S_OK;
    }
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source,
                              const GUID* sf) override {
        if (!target) return E_POINTER;
        if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME))
            return E_INVALIDARG;
        *target = source;
        return S_OK;
    }

    // Turns the request into one absolute target and passes it to every renderer that can seek.
    // m_lock is held throughout, so no other thread can change the graph's state between the pause
    // and the restart.
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                         DWORD stopFlags) override {
        CAutoLock lock(&m_lock);
        DWORD curBits = currentFlags & AM_SEEKING_PositioningBitsMask;
        if (curBits && !current) return E_POINTER;
        if ((stopFlags & AM_SEEKING_PositioningBitsMask) && !stop) return E_POINTER;
        bool flush = !(currentFlags & AM_SEEKING_NoFlush);
        FILTER_STATE old = m_state;
        // A running graph pauses for a flushing seek and runs again from the new place.
        if (old == State_Running && curBits && flush) Pause();
        LONGLONG target = 0;
        if (curBits) {
            LONGLONG here = 0;
            // A relative move needs the current position. It is read once for the whole graph,
            // after any pause above. From 300, a move of -500 gives -200, which is raised to 0.
            if (curBits != AM_SEEKING_AbsolutePositioning) GetCurrentPosition(&here);
            target = curBits == AM_SEEKING_AbsolutePositioning ? *current : here + *current;
            if (target < 0) target = 0;
        }
        HRESULT result = E_NOTIMPL;
        for (auto& s : seekers()) {
            // Each renderer gets fresh copies, because the call may write to its arguments and
            // must not alter what the next one receives. Positioning is passed as absolute;
            // otherwise each renderer would add a relative move to a position of its own.
            LONGLONG c = target, st = stop ? *stop : 0;
            HRESULT hr =
                s->SetPositions(curBits ? &c : nullptr,
                                curBits ? ((currentFlags & ~AM_SEEKING_PositioningBitsMask) |
                                           AM_SEEKING_AbsolutePositioning)
                                        : 0,
                                stop ? &st : nullptr, stopFlags);
            // One success is enough for the whole seek, and a later failure does not replace it.
            // If none succeeds, the first error other than E_NOTIMPL remains; with no renderer
            // able to seek, the result stays E_NOTIMPL.
            if (SUCCEEDED(hr) || result == E_NOTIMPL) result = hr;
        }
        if (curBits && SUCCEEDED(result)) {
            m_seekBase = target;
            // After a seek stream time starts again from zero and m_seekBase carries the offset.
            // Keeping the old stream time would count the part already played twice.
            m_pausedStreamTime = 0;
            if (currentFlags & AM_SEEKING_ReturnTime) *current = target;
            // The stream can reach its end again after a flushing seek, so the earlier completion
            // must not count.
            if (flush) resetCompletion();
        }
        // This restarts a graph that was paused above, also when the seek itself failed. One that
        // was paused or stopped beforehand stays that way.
        if (old == State_Running && m_state != State_Running) Run();
        return result;
    }
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
        if (current) GetCurrentPosition(current);
        if (stop) {
            if (FAILED(GetStopPosition(stop))) *stop = 0;
        }
        return S_OK;
    }
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
        if (earliest) *earliest = 0;
        if (latest) return GetDuration(latest);
        return S_OK;
    }
    HRESULT SetRate(double rate) override {
        // Zero is not accepted as a rate. As with seeking, one renderer accepting the new rate
        // makes the call succeed, and only then is m_rate changed, which GetCurrentPosition
        // multiplies elapsed time by.
        if (rate == 0) return E_INVALIDARG;
        HRESULT result = E_NOTIMPL;
        for (auto& s : seekers()) {
            HRESULT hr = s->SetRate(rate);
            if (SUCCEEDED(hr) || result == E_NOTIMPL) result = hr;
        }
        if (SUCCEEDED(result)) {
            CAutoLock lock(&m_lock);
            m_rate = rate;
        }
        return result;
    }
    HRESULT GetRate(double* rate) override {
        if (!rate) return E_POINTER;
        CAutoLock lock(&m_lock);
        *rate = m_rate;
        return S_OK;
    }
    HRESULT GetPreroll(LONGLONG* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }

    // ---------------- events ----------------
    HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
        std::lock_guard<std::mutex> lock(m_evLock);
        if (code == EC_COMPLETE && m_defaultComplete) {
            // Completions are held back until as many distinct senders as there are renderers have
            // reported. With two renderers the first report is only stored, and the second causes
            // one EC_COMPLETE for the whole graph. The set makes repeated reports with the same p2
            // count once.
            m_completed.insert(p2);
            if (static_cast<int>(m_completed.size()) >= m_renderers && !m_completeSent) {
                m_completeSent = true;
                pushEvent(EC_COMPLETE, S_OK, 0);
            }
            return S_OK;
        }
        pushEvent(code, p1, p2);
        return S_OK;
    }

    HRESULT GetEventHandle(OAEVENT* handle) override {
        if (!handle) return E_POINTER;
        *handle = reinterpret_cast<OAEVENT>(&m_evEvents);
        return S_OK;
    }
    // Takes the oldest event off the queue. A negative timeout waits without limit; zero just
    // checks, and returns E_ABORT if the queue is empty.
    HRESULT GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG timeoutMs) override {
        if (!code || !p1 || !p2) return E_POINTER;
        std::unique_lock<std::mutex> lock(m_evLock);
        auto ready = [&] { return !m_events.empty(); };
        if (timeoutMs < 0)
            m_evCv.wait(lock, ready);
        else if (!m_evCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return E_ABORT;
        auto e = m_events.front();
        m_events.pop_front();
        // The event is reset only when the queue has run empty, and under the lock that pushEvent
        // is called with. A new arrival therefore cannot set it between the test and the reset and
        // then be lost.
        if (m_events.empty()) m_evEvents.reset();
        *code = e.code;
        *p1 = e.p1;
        *p2 = e.p2;
        return S_OK;
    }
    // Waits for the completion code, not for a queue entry. It takes no event away from GetEvent,
    // works when queueing is switched off, and returns at once on later calls until
    // resetCompletion clears the code.
    HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) override {
        if (!code) return E_POINTER;
        *code = 0;
        std::unique_lock<std::mutex> lock(m_evLock);
        auto done = [&] { return m_completionCode != 0; };
        if (timeoutMs < 0)
            m_evCv.wait(lock, done);
        else if (!m_evCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
            return E_ABORT;
        *code = m_completionCode;
        return S_OK;
    }
    HRESULT CancelDefaultHandling(LONG code) override {
        if (code != EC_COMPLETE) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_evLock);
        // From here on Notify passes each renderer's EC_COMPLETE on as it came, without collecting
        // them into one.
        m_defaultComplete = false;
        return S_OK;
    }
    HRESULT RestoreDefaultHandling(LONG code) override {
        if (code != EC_COMPLETE) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_evLock);
        m_defaultComplete = true;
        return S_OK;
    }
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    HRESULT SetNotifyWindow(OAHWND, LONG, LONG_PTR) override { return S_OK; }
    HRESULT SetNotifyFlags(LONG flags) override {
        m_notifyFlags = flags;
        return S_OK;
    }
    HRESULT GetNotifyFlags(LONG* flags) override {
        if (!flags) return E_POINTER;
        *flags = m_notifyFlags;
        return S_OK;
    }

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::wstring name;
    };
    struct Ev {
        LONG code;
        LONG_PTR p1, p2;
    };

    // Expects m_lock to be held. The returned pointer has no reference of its own and is good only
    // while the filter stays in the list.
    IBaseFilter* findByName(const std::wstring& n) {
        for (auto& e : m_filters)
            if (e.name == n) return e.filter.get();
        return nullptr;
    }

    // Finds the pin's owner and looks for it in the list by address. A pin that cannot name its
    // owner counts as outside the graph.
    bool inGraph(IPin* p) {
        auto f = filterOf(p);
        if (!f) return false;
        for (auto& e : m_filters)
            if (e.filter.get() == f.get()) return true;
        return false;
    }

    void pushEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {  // m_evLock held
        // Nonzero flags switch off queueing only. The completion code and the wake-up below still
        // work, so WaitForCompletion does not depend on this setting.
        if (m_notifyFlags == 0) {
            // A program that never reads events must not grow without bound.
            if (m_events.size() >= kMaxQueuedEvents) m_events.pop_front();
            m_events.push_back({code, p1, p2});
            m_evEvents.set();
        }
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
            // The first terminating event wins: if EC_ERRORABORT comes before EC_COMPLETE, waiters
            // see the abort. Zero stands for not finished.
            if (m_completionCode == 0) m_completionCode = code;
        }
        // GetEvent and WaitForCompletion wait on the same condition variable for different things,
        // so all waiters have to be woken to test their own condition.
        m_evCv.notify_all();
    }

    // A graph that could not start (a filter refused to pause or run) must not
    // stay half started, and whoever waits for completion learns why at once.
    HRESULT abortStart(HRESULT why) {
        Stop();
        queueEvent(EC_ERRORABORT, why, 0);
        return why;
    }

    // For callers that do not hold m_evLock. Code that already holds it must call pushEvent
    // directly, as the mutex cannot be locked twice by one thread.
    void queueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
        std::lock_guard<std::mutex> lock(m_evLock);
        pushEvent(code, p1, p2);
    }

    // Forgets who has completed and the code that was reported. Events already queued are kept.
    void resetCompletion() {
        std::lock_guard<std::mutex> lock(m_evLock);
        m_completed.clear();
        m_completeSent = false;
        m_completionCode = 0;
    }

    // Renderers are counted before m_evLock is taken, so no filter is called while it is held.
    void countRenderers() {
        int n = 0;
        for (auto& e : m_filters)
            if (isRenderer(e.filter.get())) ++n;
        std::lock_guard<std::mutex> lock(m_evLock);
        // At least one completion is expected even if no filter looks like a renderer.
        m_renderers = std::max(n, 1);
        // Reports may have arrived before the count was updated. If the old count was 3 and two
        // senders have reported, a new count of 2 means the graph is complete now, and no further
        // Notify would come to say so.
        if (static_cast<int>(m_completed.size()) >= m_renderers && !m_completeSent &&
            !m_completed.empty()) {
            m_completeSent = true;
            pushEvent(EC_COMPLETE, S_OK, 0);
        }
    }

    // Downstream filters first, so renderers change state before their sources.
    std::vector<ComPtr<IBaseFilter>> stateOrder() {
        std::vector<ComPtr<IBaseFilter>> out;
        std::vector<ComPtr<IBaseFilter>> rest;
        for (auto& e : m_filters) rest.push_back(e.filter);
        // Each sweep takes the filters whose outputs lead to nothing still waiting. For source,
        // decoder and renderer added in that order, the first sweep takes the renderer, the second
        // the decoder and the third the source.
        while (!rest.empty()) {
            bool progressed = false;
            for (size_t i = 0; i < rest.size();) {
                bool ready = true;
                for (auto& p : pinsOf(rest[i].get(), PINDIR_OUTPUT)) {
                    IPin* peer = nullptr;
                    if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                        auto df = filterOf(peer);
                        peer->Release();
                        // Only a peer still in the waiting list holds a filter back. Peers already
                        // placed, those outside the graph and connections from a filter to itself
                        // do not.
                        if (df &&
                            std::any_of(rest.begin(), rest.end(),
                                        [&](auto& r) { return r.get() == df.get(); }) &&
                            df.get() != rest[i].get())
                            ready = false;
                    }
                }
                if (ready) {
                    out.push_back(rest[i]);
                    // Erasing moves the next filter to index i, so i is advanced only when nothing
                    // was taken.
                    rest.erase(rest.begin() + static_cast<long>(i));
                    progressed = true;
                } else {
                    ++i;
                }
            }
            if (!progressed) {  // a cycle: keep the rest in insertion order
                for (auto& r : rest) out.push_back(r);
                break;
            }
        }
        return out;
    }

    // Only renderers are asked, since in DirectShow they pass seeking calls upstream to the
    // source. The list is copied under the lock and the filters are queried after it is released.
    std::vector<ComPtr<IMediaSeeking>> seekers() {
        std::vector<ComPtr<IMediaSeeking>> out;
        std::vector<ComPtr<IBaseFilter>> filters;
        {
            CAutoLock lock(&m_lock);
            for (auto& e : m_filters) filters.push_back(e.filter);
        }
        for (auto& f : filters) {
            if (!isRenderer(f.get())) continue;
            if (auto s = f.as<IMediaSeeking>()) out.push_back(s);
        }
        return out;
    }

    // The largest time the renderers' seekers answer with (duration, position):
    // the graph is as long, and as far along, as its slowest stream.
    bool latestOfSeekers(HRESULT (IMediaSeeking::*get)(LONGLONG*), LONGLONG* best) {
        bool any = false;
        for (auto& s : seekers()) {
            LONGLONG v = 0;
            if (SUCCEEDED((s.get()->*get)(&v))) {
                *best = any ? std::max(*best, v) : v;
                any = true;
            }
        }
        return any;
    }

    void chooseDefaultClock() {
        // This is set before the early return, so that choosing no clock also counts as a settled
        // choice and is not looked at again at each start.
        m_clockChosen = true;
        if (m_noClock) return;
        IReferenceClock* clock = nullptr;
        IBaseFilter* from = nullptr;
        // A renderer's clock (audio hardware) first, then any filter's, then our own.
        for (int pass = 0; pass < 2 && !clock; ++pass) {
            for (auto& e : m_filters) {
                if (pass == 0 && !isRenderer(e.filter.get())) continue;
                // A successful query returns a referenced clock. That reference is not released
                // here but passes to m_clock below.
                if (SUCCEEDED(e.filter->QueryInterface(IID_IReferenceClock,
                                                       reinterpret_cast<void**>(&clock)))) {
                    from = e.filter.get();
                    break;
                }
            }
        }
        // from stays null for the graph's own clock, so removing a filter does not discard it.
        if (!clock) {
            HRESULT hr = S_OK;
            auto* sys = new CSystemClock("graph clock", nullptr, &hr);
            sys->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
        }
        if (m_clock) m_clock->Release();
        m_clock = clock;
        m_clockFilter = from;
        for (auto& e : m_filters) e.filter->SetSyncSource(m_clock);
    }

    CLSID chooseSourceFilter(const std::string& path) {
        // Sniff RIFF containers (they go through the file reader and a parser); the
        // rest is opened by the demuxing source directly.
        char head[12] = {};
        std::ifstream f(path, std::ios::binary);
        if (f) f.read(head, sizeof head);
        // The form name is at bytes 8 to 11, after the tag and the four size bytes, so all 12 are
        // needed. A short or unreadable file falls through to the extension. Content comes first:
        // a RIFF file with WAVE inside is recognised even when it is named "take.dat".
        if (f.gcount() == 12 && std::memcmp(head, "RIFF", 4) == 0) {
            if (std::memcmp(head + 8, "WAVE", 4) == 0 || std::memcmp(head + 8, "AVI ", 4) == 0)
                return CLSID_AsyncReader;
        }
        std::string ext = hx::toLowerAscii(hx::extensionPart(path));
        if (ext == ".wav" || ext == ".avi") return CLSID_AsyncReader;
        return CLSID_LAVSplitterSource;
    }

    // ---- intelligent connect ----
    std::vector<CMediaType> typesOf(IPin* pin) {
        std::vector<CMediaType> out;
        IEnumMediaTypes* e = nullptr;
        if (FAILED(pin->EnumMediaTypes(&e)) || !e) return out;
        AM_MEDIA_TYPE* t = nullptr;
        // The limit of 64 keeps an enumerator that does not end from looping forever.
        while (out.size() < 64 && e->Next(1, &t, nullptr) == S_OK) {
            // The copy has to be made before DeleteMediaType frees the original together with its
            // format block.
            out.emplace_back(*t);
            DeleteMediaType(t);
        }
        e->Release();
        return out;
    }

    // Preselects registered filters that might accept what the pin offers, by comparing media
    // types without creating any filter. Connect makes the real decision later. The filters at
    // both ends are excluded by class ID, so a second instance of the same class is not tried next
    // to them either.
    std::vector<hx::RegisteredFilter> candidatesFor(IPin* out, IBaseFilter* exclude1,
                                                    IBaseFilter* exclude2) {
        auto types = typesOf(out);
        std::vector<hx::RegisteredFilter> list;
        for (auto& f : hx::filtersInCategory(CLSID_LegacyAmFilterCategory)) {
            // Merit at or below this value keeps a filter out of the automatic search; it can
            // still be added by hand.
            if (f.merit <= MERIT_DO_NOT_USE) continue;
            CLSID c1 = GUID_NULL, c2 = GUID_NULL;
            if (exclude1) exclude1->GetClassID(&c1);
            if (exclude2) exclude2->GetClassID(&c2);
            if (f.clsid == c1 || f.clsid == c2) continue;
            bool match = false;
            bool hasInput =
                std::any_of(f.pins.begin(), f.pins.end(), [](auto& p) { return !p.output; });
            if (!hasInput) continue;
            for (auto& p : f.pins) {
                if (p.output) continue;
                for (auto& rt : p.types)
                    for (auto& mt : types) {
                        // GUID_NULL in a registration matches any type. A filter registered for a
                        // given major type with a null subtype thus matches each subtype of it.
                        bool maj = rt.major == GUID_NULL || rt.major == mt.majortype;
                        bool min = rt.minor == GUID_NULL || rt.minor == mt.subtype;
                        if (maj && min) match = true;
                    }
            }
            // A pin that lists no types says nothing to compare, so every remaining filter with an
            // input is worth a try.
            if (match || types.empty()) list.push_back(f);
        }
        // The sort is stable, so filters of equal merit keep the order in which filtersInCategory
        // returned them.
        std::stable_sort(list.begin(), list.end(),
                         [](auto& a, auto& b) { return a.merit > b.merit; });
        return list;
    }

    // Removes filters added since `mark` (undoing a failed attempt).
    void rollback(size_t mark) {
        while (m_filters.size() > mark) {
            auto f = m_filters.back().filter;
            RemoveFilter(f.get());
        }
    }

    void disconnectBoth(IPin* p) {
        IPin* peer = nullptr;
        if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
            // The peer goes first, because it can no longer be found through p once p itself is
            // disconnected.
            peer->Disconnect();
            peer->Release();
        }
        p->Disconnect();
    }

    // Both ways of building a chain try the same steps: connect out to an input
    // of a filter (one already in the graph, or a registered one added for the
    // purpose), then let `onward` carry on from that filter; whatever does not
    // lead anywhere is disconnected (and an added filter removed) again.
    template <class Onward>
    bool connectThrough(IPin* out, IBaseFilter* f, bool freeInputsOnly, Onward& onward) {
        // Tries the inputs in turn and stops at the first from which onward reaches the goal. A
        // connection that leads nowhere is undone before the next input, since out can hold only
        // one connection.
        for (auto& fin : pinsOf(f, PINDIR_INPUT)) {
            if (freeInputsOnly && isConnected(fin.get())) continue;
            if (FAILED(out->Connect(fin.get(), nullptr))) continue;
            if (onward(f)) return true;
            disconnectBoth(out);
        }
        return false;
    }
    // Registered filters, highest merit first.
    template <class Onward>
    bool connectThroughNew(IPin* out, IBaseFilter* exclude1, IBaseFilter* exclude2,
                           Onward& onward) {
        for (auto& cand : candidatesFor(out, exclude1, exclude2)) {
            // The mark is taken before the filter is added, so rollback removes this candidate as
            // well as anything still left behind it.
            size_t mark = m_filters.size();
            ComPtr<IBaseFilter> f;
            if (FAILED(CoCreateInstance(cand.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        f.putVoid())))
                continue;
            // A success code for a changed name passes this test, so several instances of one
            // filter class can be in the graph.
            if (FAILED(AddFilter(f.get(), cand.name.c_str()))) continue;
            if (connectThrough(out, f.get(), false, onward)) return true;
            rollback(mark);
        }
        return false;
    }

    // Joins two pins, directly if they agree, else by way of other filters. It recurses through
    // the onward functions below, each step moving out one filter closer to in. Filters already in
    // the graph are preferred to new ones.
    HRESULT connectIntelligent(IPin* out, IPin* in, int depth) {
        HRESULT hr = out->Connect(in, nullptr);
        if (SUCCEEDED(hr)) return hr;
        // The direct attempt comes before this test, so at the deepest level a plain connection is
        // still tried. That allows at most five filters between the two original pins.
        if (depth >= kMaxConnectDepth) return VFW_E_CANNOT_CONNECT;
        auto outFilter = filterOf(out);
        auto inFilter = filterOf(in);
        // On from a filter already in the graph: only through its free outputs.
        auto onwardPresent = [&](IBaseFilter* f) {
            for (auto& fout : pinsOf(f, PINDIR_OUTPUT)) {
                if (isConnected(fout.get())) continue;
                if (SUCCEEDED(connectIntelligent(fout.get(), in, depth + 1))) return true;
            }
            return false;
        };
        auto onwardNew = [&](IBaseFilter* f) {
            for (auto& fout : pinsOf(f, PINDIR_OUTPUT))
                if (SUCCEEDED(connectIntelligent(fout.get(), in, depth + 1))) return true;
            return false;
        };
        // Filters already in the graph with a free input and output.
        std::vector<ComPtr<IBaseFilter>> present;
        // The search adds and removes filters as it recurses, which would invalidate iterators
        // into m_filters, so it walks a referenced copy.
        for (auto& e : m_filters) present.push_back(e.filter);
        for (auto& f : present) {
            if (f.get() == outFilter.get() || f.get() == inFilter.get()) continue;
            if (connectThrough(out, f.get(), true, onwardPresent)) return S_OK;
        }
        if (connectThroughNew(out, outFilter.get(), inFilter.get(), onwardNew)) return S_OK;
        return VFW_E_CANNOT_CONNECT;
    }

    // Connects out to something that ends in renderers.
    HRESULT renderPin(IPin* out, int depth) {
        // Here the test precedes any attempt. A chain may hold five filters after the original
        // pin, and the fifth has to be one without unrendered outputs.
        if (depth >= kMaxConnectDepth) return VFW_E_CANNOT_RENDER;
        auto outFilter = filterOf(out);
        auto onward = [&](IBaseFilter* f) { return SUCCEEDED(renderOutputsOf(f, depth + 1)); };
        // Free inputs of filters already in the graph: renderers first.
        std::vector<ComPtr<IBaseFilter>> present;
        for (auto& e : m_filters) present.push_back(e.filter);
        // With renderers first, a waiting renderer is used before the stream is led through some
        // other filter. The stable sort keeps insertion order within each group.
        std::stable_sort(present.begin(), present.end(), [](auto& a, auto& b) {
            return isRenderer(a.get()) && !isRenderer(b.get());
        });
        for (auto& f : present) {
            if (f.get() == outFilter.get()) continue;
            if (connectThrough(out, f.get(), true, onward)) return S_OK;
        }
        if (connectThroughNew(out, outFilter.get(), nullptr, onward)) return S_OK;
        return VFW_E_CANNOT_RENDER;
    }

    // Carries rendering on from a filter just connected. One output that reaches a renderer is
    // enough, so a splitter with an unusable second stream is kept. Outputs connected earlier
    // count as rendered.
    HRESULT renderOutputsOf(IBaseFilter* f, int depth) {
        auto outs = pinsOf(f, PINDIR_OUTPUT);
        if (outs.empty()) return S_OK;  // a renderer
        int rendered = 0;
        for (auto& p : outs) {
            if (isConnected(p.get())) {
                ++rendered;
                continue;
            }
            if (SUCCEEDED(renderPin(p.get(), depth))) ++rendered;
        }
        return rendered > 0 ? S_OK : VFW_E_CANNOT_RENDER;
    }

    CCritSec m_lock;
    // Kept in the order of adding; rollback relies on new entries being at the end.
    std::vector<Entry> m_filters;
    FILTER_STATE m_state = State_Stopped;
    // Holds a reference, unlike the filter pointer below. Null either before a clock is chosen or
    // when the caller asked for none.
    IReferenceClock* m_clock = nullptr;
    IBaseFilter* m_clockFilter = nullptr;  // the filter the clock came from (not referenced)
    bool m_clockChosen = false;
    bool m_noClock = false;
    // The clock time at which stream time is zero. It means something only while running, and is 0
    // without a clock.
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_pausedStreamTime = 0;
    // Media position at stream time zero, that is, the target of the last successful seek.
    LONGLONG m_seekBase = 0;
    double m_rate = 1.0;

    std::mutex m_evLock;
    std::condition_variable m_evCv;
    std::deque<Ev> m_events;
    hx::Event m_evEvents;
    // The p2 values of the EC_COMPLETE reports collected since the last reset.
    std::set<LONG_PTR> m_completed;
    int m_renderers = 1;
    // Keeps the collected EC_COMPLETE from being sent more than once between two resets.
    bool m_completeSent = false;
    bool m_defaultComplete = true;
    LONG m_completionCode = 0;
    LONG m_notifyFlags = 0;
};

}  // namespace

namespace hx {
// The class sits in an unnamed namespace, so code elsewhere can create a graph only through this
// function.
CUnknown* createFilterGraph(IUnknown* outer, HRESULT* phr) {
    return CFilterGraph::CreateInstance(outer, phr);
}
}  // namespace hx
