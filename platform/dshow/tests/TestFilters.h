/*
 * Supplies a chain whose output a test can predict: the source fills each frame with its number
 * and stamps its time, the transform overwrites the first byte, and the renderer notes times and
 * first bytes. Samples arrive on streaming threads while a test asks from its own, so the renderer
 * keeps its record under one mutex, and waitRendered sleeps on a condition variable until enough
 * have come. For building graphs by hand, newFilter creates a filter and pinsOf lists the pins to
 * connect.
 */
#pragma once
// Small filters for the media graph tests: a timed push source, an in-place
// transform that marks what passes, and a renderer that records what it gets.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/BaseClasses.h"

// {5A1E7C00-0000-4000-8000-0000000000A1}
inline constexpr CLSID CLSID_TestSource = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA1}};
inline constexpr CLSID CLSID_TestTransform = {
    0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA2}};
inline constexpr CLSID CLSID_TestRenderer = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA3}};

// Times are in units of 100 ns, so the default frame of 400000 is 40 ms, or 25 frames a second.
inline void makeTestVideoType(CMediaType* mt, int w = 16, int h = 16,
                              REFERENCE_TIME frame = 400000) {
    mt->InitMediaType();
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_RGB32;
    mt->formattype = FORMAT_VideoInfo;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = frame;
    vih->bmiHeader.biSize = 40;
    vih->bmiHeader.biWidth = w;
    vih->bmiHeader.biHeight = h;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 32;
    // Needs the width, height and bit count set first: 16 x 16 at 32 bits gives 1024 bytes.
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    mt->SetSampleSize(vih->bmiHeader.biSizeImage);
}

class CTestStream : public CSourceStream {
public:
    CTestStream(HRESULT* phr, CSource* f, int frames, REFERENCE_TIME duration)
        : CSourceStream("test stream", phr, f, L"Out"), m_frames(frames), m_duration(duration) {}
    HRESULT GetMediaType(CMediaType* mt) override {
        makeTestVideoType(mt, 16, 16, m_duration);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES req = *props, got{};
        req.cBuffers = 4;
        // Must hold a full frame of the type GetMediaType offers, here 1024 bytes; a larger
        // picture there needs a larger buffer here.
        req.cbBuffer = 16 * 16 * 4;
        if (req.cbAlign < 1) req.cbAlign = 1;
        return a->SetProperties(&req, &got);
    }
    HRESULT OnThreadCreate() override {
        // Each run has a new worker thread, so after a stop the stream starts again with frame 0
        // at time 0.
        m_next = 0;
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        // S_FALSE makes the base class end the stream instead of delivering this sample.
        if (m_next >= m_frames) return S_FALSE;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // At the default duration frame 3 is filled with 3s and runs from 1200000 to 1600000. The
        // byte wraps, so frame 256 is filled with 0 again.
        std::fill(p, p + s->GetSize(), static_cast<BYTE>(m_next));
        REFERENCE_TIME start = m_next * m_duration, stop = start + m_duration;
        s->SetTime(&start, &stop);
        s->SetSyncPoint(TRUE);
        ++m_next;
        return S_OK;
    }
    int m_frames;
    REFERENCE_TIME m_duration;
    int m_next = 0;
};

class CTestSource : public CSource {
public:
    CTestSource(IUnknown* outer, HRESULT* phr, int frames = 10, REFERENCE_TIME duration = 400000)
        : CSource("test source", outer, CLSID_TestSource, phr) {
        // The base constructor adds the stream to the source, which then owns and deletes it, so
        // the pointer is not kept.
        new CTestStream(phr, this, frames, duration);
    }
};

class CMarkTransform : public CTransInPlaceFilter {
public:
    CMarkTransform(IUnknown* outer, HRESULT* phr)
        : CTransInPlaceFilter("mark", outer, CLSID_TestTransform, phr, true) {}
    HRESULT CheckInputType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Video ? S_OK : E_INVALIDARG;
    }
    HRESULT Transform(IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Frame 238 of the source carries 0xEE by itself, so the mark tells something only for
        // other frames.
        p[0] = 0xEE;  // proves the sample passed here
        ++m_count;
        return S_OK;
    }
    std::atomic<int> m_count{0};
};

class CRecordingRenderer : public CBaseRenderer {
public:
    explicit CRecordingRenderer(IUnknown* outer, HRESULT* phr, const GUID& major = GUID_NULL)
        : CBaseRenderer(CLSID_TestRenderer, "recorder", outer, phr), m_major(major) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (m_major != GUID_NULL && mt->majortype != m_major) return E_INVALIDARG;
        if (mt->majortype == MEDIATYPE_Video && mt->subtype != MEDIASUBTYPE_RGB32)
            return E_INVALIDARG;
        if (mt->majortype == MEDIATYPE_Audio && mt->subtype != MEDIASUBTYPE_PCM)
            return E_INVALIDARG;
        return S_OK;
    }
    // Arrival (also the sample a pause holds) and rendering are both recorded.
    void OnReceiveFirstSample(IMediaSample* s) override { record(s, &m_firstAfterStart); }
    HRESULT DoRenderSample(IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::lock_guard<std::mutex> lock(m_m);
        REFERENCE_TIME a = 0, b = 0;
        // Segment start plus sample time gives the media position: in a segment from 10000000, a
        // sample at 400000 is noted as 10400000. A sample without a time adds no entry, so
        // waitRendered does not count it.
        if (SUCCEEDED(s->GetTime(&a, &b))) m_rendered.push_back(InputPin()->CurrentStartTime() + a);
        if (p && s->GetActualDataLength() > 0) m_firstBytes.push_back(p[0]);
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT ShouldDrawSampleNow(IMediaSample* s, REFERENCE_TIME*, REFERENCE_TIME*) override {
        REFERENCE_TIME a = 0, b = 0;
        std::lock_guard<std::mutex> lock(m_m);
        if (SUCCEEDED(s->GetTime(&a, &b))) m_arrived.push_back(InputPin()->CurrentStartTime() + a);
        m_cv.notify_all();
        // S_FALSE has the base class wait for the sample's time on the clock; S_OK would draw it
        // at once.
        return S_FALSE;
    }
    size_t renderedCount() {
        std::lock_guard<std::mutex> lock(m_m);
        return m_rendered.size();
    }
    std::vector<REFERENCE_TIME> rendered() {
        std::lock_guard<std::mutex> lock(m_m);
        return m_rendered;
    }
    bool waitRendered(size_t n, int ms) {
        std::unique_lock<std::mutex> lock(m_m);
        // The condition is tested before sleeping and after each wake, so samples already rendered
        // count; false means the time ran out first.
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return m_rendered.size() >= n; });
    }
    // Restarts the count that waitRendered looks at; m_firstAfterStart keeps its value until the
    // next first sample.
    void reset() {
        std::lock_guard<std::mutex> lock(m_m);
        m_rendered.clear();
        m_firstBytes.clear();
        m_arrived.clear();
    }
    REFERENCE_TIME firstAfterStart() {
        std::lock_guard<std::mutex> lock(m_m);
        return m_firstAfterStart;
    }

    std::vector<BYTE> m_firstBytes;

private:
    void record(IMediaSample* s, REFERENCE_TIME* out) {
        REFERENCE_TIME a = 0, b = 0;
        std::lock_guard<std::mutex> lock(m_m);
        *out = SUCCEEDED(s->GetTime(&a, &b)) ? InputPin()->CurrentStartTime() + a : -1;
    }
    GUID m_major;
    std::mutex m_m;
    std::condition_variable m_cv;
    std::vector<REFERENCE_TIME> m_rendered, m_arrived;
    // Stays -1 until a first sample arrives, and becomes -1 again if that sample has no time.
    REFERENCE_TIME m_firstAfterStart = -1;
};

// Every pin of a filter, in its order (a tee's free output last).
inline std::vector<hx::ComPtr<IPin>> pinsOf(IBaseFilter* f) {
    std::vector<hx::ComPtr<IPin>> pins;
    IEnumPins* e = nullptr;
    if (!f || FAILED(f->EnumPins(&e)) || !e) return pins;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) pins.emplace_back(p, false);
    e->Release();
    return pins;
}

// Creates one of these and hands out its filter interface.
template <class T, class... Args>
T* newFilter(IBaseFilter** out, Args&&... args) {
    HRESULT hr = S_OK;
    T* f = new T(nullptr, &hr, std::forward<Args>(args)...);
    // The new object starts with no references; this query adds the first and gives it to out, so
    // the returned pointer is valid only while a reference is held.
    f->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(out));
    return f;
}
