/*
 * Implements two small DirectShow filters, each owning a single pin, that feed an audio filter and
 * record its output. A push copies the caller's bytes into an allocator buffer and delivers it on
 * the calling thread; the capturing pin turns each sample the base class accepts into a Received
 * record. Those records and the end-of-stream count are guarded by m_m, and m_cv wakes the waiting
 * functions, so a test can read them while another thread delivers. Connect and pause the filters
 * before pushing, and disconnect them at the end.
 */
#include "filters/tests/PcmTestPins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/testing/WaitFor.h"

namespace ft {

namespace {
constexpr CLSID kPushClsid = {0x5A1E7C10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB1}};
constexpr CLSID kCaptureClsid = {0x5A1E7C10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB2}};
}  // namespace

// ---- source ----
PushPin::PushPin(PushSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("push pin", filter, lock, phr, L"Out"), m_source(filter) {}

HRESULT PushPin::CheckMediaType(const CMediaType* mt) {
    // Only the exact type set in make() connects, so the filter under test never sees a substitute
    // format.
    return *mt == m_source->m_type ? S_OK : E_FAIL;
}

HRESULT PushPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_source->m_type;
    return S_OK;
}

// Sizes come from make(), not from the peer; they must be set before the pins connect.
HRESULT PushPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    return hx::requestBuffers(allocator, *props, m_source->m_buffers, m_source->m_bufferBytes);
}

PushSource::PushSource(HRESULT* phr)
    : CBaseFilter("push source", nullptr, &m_lock, kPushClsid, phr) {
    m_pin = new PushPin(this, &m_lock, phr);
}
PushSource::~PushSource() {
    // Pins share their filter's reference count in the base classes, so the filter deletes its pin
    // itself.
    delete m_pin;
}

hx::ComPtr<IBaseFilter> PushSource::make(const CMediaType& type, LONG bufferBytes,
                                         PushSource** self, LONG buffers) {
    HRESULT hr = S_OK;
    auto* s = new PushSource(&hr);
    s->m_type = type;
    s->m_bufferBytes = bufferBytes;
    s->m_buffers = buffers;
    hx::ComPtr<IBaseFilter> f;
    // The new filter starts with no reference; this query takes the first one. The raw pointer
    // given through self adds none and is valid only while a reference is held.
    s->NonDelegatingQueryInterface(IID_IBaseFilter, f.putVoid());
    if (self) *self = s;
    return f;
}

HRESULT PushSource::push(const void* data, size_t bytes, const REFERENCE_TIME* start,
                         const REFERENCE_TIME* stop, const AM_MEDIA_TYPE* attach) {
    IMediaSample* s = nullptr;
    // Waits for a free buffer when downstream holds all of them, and fails while the allocator is
    // decommitted.
    HRESULT hr = m_pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Longer data is cut to the buffer: 5000 bytes into a 4096-byte buffer deliver 4096, with no
    // error.
    bytes = std::min(bytes, static_cast<size_t>(s->GetSize()));
    std::memcpy(p, data, bytes);
    s->SetActualDataLength(static_cast<LONG>(bytes));
    if (start) s->SetTime(const_cast<REFERENCE_TIME*>(start), const_cast<REFERENCE_TIME*>(stop));
    if (attach) s->SetMediaType(const_cast<AM_MEDIA_TYPE*>(attach));
    s->SetSyncPoint(TRUE);
    hr = m_pin->Deliver(s);
    // Gives the buffer back to the allocator whether or not the delivery succeeded.
    s->Release();
    return hr;
}

// ---- sink ----
CapturePin::CapturePin(CaptureSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("capture pin", filter, lock, phr, L"In"), m_sink(filter) {}

HRESULT CapturePin::CheckMediaType(const CMediaType* mt) {
    if (mt->majortype != MEDIATYPE_Audio) return E_FAIL;
    if (m_sink->m_acceptChannels == 0) return S_OK;
    const WAVEFORMATEX* w = GetWaveFormat(mt);
    return w && w->nChannels == m_sink->m_acceptChannels ? S_OK : E_FAIL;
}

HRESULT CapturePin::Receive(IMediaSample* sample) {
    // The base class refuses samples while flushing or stopped; those are returned early and never
    // recorded.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    Received r;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const LONG n = sample->GetActualDataLength();
    // The bytes are copied because the buffer is reused once the sample is released.
    if (p && n > 0) r.bytes.assign(p, p + n);
    // A success code other than S_OK, such as a start without a stop time, still counts as having
    // a time.
    r.hasTime = sample->GetTime(&r.start, &r.stop) >= 0;
    sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    AM_MEDIA_TYPE* mt = nullptr;
    if (sample->GetMediaType(&mt) == S_OK && mt) {
        r.typeAttached = true;
        r.type = *mt;
        // GetMediaType allocates the structure for the caller; r.type already has its own copy.
        DeleteMediaType(mt);
    }
    std::lock_guard<std::mutex> lock(m_sink->m_m);
    m_sink->m_samples.push_back(std::move(r));
    m_sink->m_cv.notify_all();
    // The sample is recorded before this answer, so a test that makes Receive refuse still finds
    // it in the list.
    return m_sink->m_answer;
}

HRESULT CapturePin::EndOfStream() {
    std::lock_guard<std::mutex> lock(m_sink->m_m);
    ++m_sink->m_eos;
    m_sink->m_cv.notify_all();
    return S_OK;
}

CaptureSink::CaptureSink(HRESULT* phr)
    : CBaseFilter("capture sink", nullptr, &m_lock, kCaptureClsid, phr) {
    m_pin = new CapturePin(this, &m_lock, phr);
}
CaptureSink::~CaptureSink() {
    delete m_pin;
}

hx::ComPtr<IBaseFilter> CaptureSink::make(CaptureSink** self) {
    HRESULT hr = S_OK;
    auto* s = new CaptureSink(&hr);
    hx::ComPtr<IBaseFilter> f;
    s->NonDelegatingQueryInterface(IID_IBaseFilter, f.putVoid());
    if (self) *self = s;
    return f;
}

std::vector<Received> CaptureSink::samples() {
    std::lock_guard<std::mutex> lock(m_m);
    return m_samples;
}

std::vector<uint8_t> CaptureSink::allBytes() {
    std::lock_guard<std::mutex> lock(m_m);
    std::vector<uint8_t> all;
    for (auto& s : m_samples) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

bool CaptureSink::waitSamples(size_t n) {
    std::unique_lock<std::mutex> lock(m_m);
    // Only the sample count ends the wait early; false means the limit passed first.
    return m_cv.wait_for(lock, hx::testing::kHangLimit, [&] { return m_samples.size() >= n; });
}

bool CaptureSink::waitEndOfStream() {
    std::unique_lock<std::mutex> lock(m_m);
    return m_cv.wait_for(lock, hx::testing::kHangLimit, [&] { return m_eos > 0; });
}

int CaptureSink::endOfStreams() {
    std::lock_guard<std::mutex> lock(m_m);
    return m_eos;
}

void pauseAll(std::initializer_list<IBaseFilter*> filters) {
    // A failed assertion leaves just this function: later filters stay unpaused and the calling
    // test runs on.
    for (IBaseFilter* f : filters) ASSERT_EQ(f->Pause(), S_OK);
}
void stopAll(std::initializer_list<IBaseFilter*> filters) {
    for (IBaseFilter* f : filters) f->Stop();
}

void disconnectAll(std::initializer_list<IBaseFilter*> filters) {
    for (IBaseFilter* f : filters) {
        if (!f) continue;
        hx::ComPtr<IEnumPins> e;
        if (FAILED(f->EnumPins(e.put()))) continue;
        IPin* p = nullptr;
        while (e->Next(1, &p, nullptr) == S_OK) {
            hx::ComPtr<IPin> pin(p, false);
            hx::ComPtr<IPin> peer;
            if (pin->ConnectedTo(peer.put()) == S_OK) {
                // Disconnect clears only the side it is called on, so both ends need it.
                peer->Disconnect();
                pin->Disconnect();
            }
        }
    }
}

}  // namespace ft
