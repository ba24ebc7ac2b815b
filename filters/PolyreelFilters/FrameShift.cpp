/*
 * Delays the content of a stream by passing it through a ring of heap buffers, while the samples
 * themselves travel on with their own time stamps. SetDelay fixes the ring length before the pins
 * are connected. Transform then has SizeSlots fit the ring to each sample, saves the sample's
 * bytes in the write slot and overwrites them with those of the read slot. A ring length of zero
 * leaves samples as they came.
 */
#include "filters/PolyreelFilters/FrameShift.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/core/Log.h"

CSampleFrameShift::CSampleFrameShift(IUnknown* outer, HRESULT* phr)
    : CGrabberFilterBase("SampleFrameShift", outer, CLSID_SampleFrameShift, phr,
                         "SampleFrameShiftAllocator") {}

CSampleFrameShift::~CSampleFrameShift() {
    for (Slot& s : m_slots) FreeSlot(s);
}

CUnknown* CSampleFrameShift::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CSampleFrameShift(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT CSampleFrameShift::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFrameShiftSample)
        return GetInterface(static_cast<IFrameShiftSample*>(this), ppv);
    return CGrabberFilterBase::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSampleFrameShift::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
    return SetAccepted(type);
}

HRESULT CSampleFrameShift::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
    return ConnectedType(type);
}

// Refused once either pin is connected; otherwise both ring positions restart together. The value
// is stored as given and SizeSlots clamps it, so -3 gives 0 slots and 100 gives 64.
HRESULT CSampleFrameShift::SetDelay(int slots) {
    CBasePin* in = GetPin(0);
    CBasePin* out = GetPin(1);
    if (!in || !out) return E_POINTER;
    if (in->IsConnected() || out->IsConnected()) return E_INVALIDARG;
    CAutoLock lock(&m_ringLock);
    m_read = 0;
    m_write = 0;
    m_delay = slots;
    return S_OK;
}

void CSampleFrameShift::FreeSlot(Slot& s) {
    std::free(s.memory);
    s = Slot{};
}

void CSampleFrameShift::SizeSlots(int size) {
    const int want = std::clamp(m_delay.load(), 0, kMaxSlots);
    // Whole 32-byte blocks, as the copy routines like them.
    const size_t bytes = (static_cast<size_t>(size) + 31) / 32 * 32;
    for (int i = 0; i < want; ++i) {
        Slot& s = m_slots[static_cast<size_t>(i)];
        // Capacity records the sample size, not the rounded allocation: 33 bytes allocate 64 but
        // count as 33. A slot that is large enough keeps its data; a larger sample replaces it
        // with zeroed memory.
        if (s.memory && s.capacity >= size) continue;
        FreeSlot(s);
        s.memory = static_cast<BYTE*>(std::calloc(bytes, 1));
        if (!s.memory) {
            // Samples pass undelayed for this slot rather than stopping the stream.
            hx::platformLog(hx::kLogError, "AllocBuffers Error: Out of Memory Error!");
            continue;
        }
        s.capacity = size;
    }
    for (int i = want; i < m_slotCount; ++i) FreeSlot(m_slots[static_cast<size_t>(i)]);
    m_slotCount = want;
}

HRESULT CSampleFrameShift::Transform(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (m_read < 0 || m_read >= kMaxSlots) m_read = 0;
    if (m_write < 0 || m_write >= kMaxSlots) m_write = 0;
    const LONG size = sample->GetSize();
    LONG actual = sample->GetActualDataLength();
    if (actual < 0) actual = 0;
    if (actual > size) actual = size;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (!data || size <= 0) return S_OK;

    int m;
    {
        CAutoLock lock(&m_ringLock);
        SizeSlots(size);
        m = m_slotCount;
    }
    if (m <= 0) return S_OK;
    if (m_read >= m) m_read = 0;
    if (m_write >= m) m_write = 0;
    const bool audio = m_audioMode;

    // In: this sample's data into the write slot. A slot may be larger than
    // this sample (an earlier one was bigger): copy no more than the sample has.
    Slot& in = m_slots[static_cast<size_t>(m_write)];
    // Saving comes before loading because both positions may name the same slot: the first sample
    // then gets its own bytes back, not an empty slot's.
    if (in.memory) {
        int len = std::min<int>(in.capacity, size);
        // Video copies the whole buffer, audio only the bytes that the sample says are filled.
        if (audio) len = std::min<int>(len, actual);
        in.used = len;
        std::memcpy(in.memory, data, static_cast<size_t>(len));
    }
    // Out: the read slot's data into this sample, never beyond its buffer.
    Slot& out = m_slots[static_cast<size_t>(m_read)];
    if (out.memory) {
        int len = std::min<int>(out.used, size);
        if (audio) len = std::min<int>(len, actual);
        std::memcpy(data, out.memory, static_cast<size_t>(len));
    }

    m_write = m_write + 1 == m ? 0 : m_write + 1;
    // The gap grows to m - 1, then both positions advance together. With 4 slots, samples 0 to 4
    // leave with the data of samples 0, 0, 0, 1 and 2.
    int distance = m_write - m_read;
    if (m_write < m_read) distance += m;
    if (distance >= m - 1) m_read = m_read + 1 == m ? 0 : m_read + 1;
    return S_OK;
}
