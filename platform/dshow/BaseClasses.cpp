// Samples, allocators, pins, filters and their enumerators.
#include "platform/dshow/BaseClasses.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/core/Event.h"
#include "platform/dshow/SamplePicture.h"
#include "platform/dshow/SampleTrade.h"

std::string NarrowName(const std::wstring& w) {
    return hx::fromWide(w);
}

namespace {

// The memory comes from CoTaskMemAlloc because it is handed out through COM, where the receiver
// frees it with CoTaskMemFree. Null when memory runs out.
wchar_t* taskStringCopy(const std::wstring& s) {
    auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (!p) return nullptr;
    std::wmemcpy(p, s.c_str(), s.size() + 1);
    return p;
}

void copyName(WCHAR (&dst)[128], const std::wstring& src) {
    // Longer names are cut to 127 characters, leaving room for the terminator.
    size_t n = std::min<size_t>(src.size(), 127);
    std::wmemcpy(dst, src.c_str(), n);
    dst[n] = 0;
}

// ---- enumerators ----
// IEnumPins and IEnumMediaTypes walk a live list (a filter's pins, a pin's
// types) by position and answer VFW_E_ENUM_OUT_OF_SYNC once the list changed
// under them. The protocol is one; Walk says how the list counts its versions
// (version), hands out the item at a position (take: S_OK with a referenced
// item, S_FALSE at the end, or a failure) and steps over items (skip).
template <class I, class Owner, class Item, class Walk>
class CVersionedEnum final : public hx::StandaloneObject<I> {
public:
    // The enumerator may outlive the caller's pointer to the owner, so it holds a reference. The
    // version seen now is what later calls are compared with.
    explicit CVersionedEnum(Owner* owner, int pos = 0) : owner_(owner), pos_(pos) {
        owner_->AddRef();
        version_ = Walk::version(owner);
    }
    HRESULT Next(ULONG count, Item** items, ULONG* fetched) override {
        if (!items) return E_POINTER;
        if (fetched)
            *fetched = 0;
        else if (count > 1)
            return E_INVALIDARG;
        if (version_ != Walk::version(owner_)) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        while (got < count) {
            // take moves pos_ on itself, so the next call goes on from there. Asking for 3 with 2
            // left hands out 2 and returns S_FALSE.
            HRESULT hr = Walk::take(owner_, pos_, &items[got]);
            if (FAILED(hr)) return hr;
            if (hr != S_OK) break;
            ++got;
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        if (version_ != Walk::version(owner_)) return VFW_E_ENUM_OUT_OF_SYNC;
        return Walk::skip(owner_, pos_, count);
    }
    HRESULT Reset() override {
        // Takes on the owner's current version, which is how an enumerator that went out of sync
        // becomes usable again.
        version_ = Walk::version(owner_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(I** out) override {
        if (!out) return E_POINTER;
        *out = new CVersionedEnum(owner_, pos_);
        (*out)->AddRef();
        return S_OK;
    }

private:
    ~CVersionedEnum() override { owner_->Release(); }
    Owner* owner_;
    int pos_;
    LONG version_;
};

// Walks a filter's pins by index; pins are handed out with a reference the caller releases.
struct PinWalk {
    static LONG version(CBaseFilter* f) { return f->GetPinVersion(); }
    static HRESULT take(CBaseFilter* f, int& pos, IPin** out) {
        while (pos < f->GetPinCount()) {
            CBasePin* p = f->GetPin(pos++);
            if (!p) continue;  // a gap in the filter's pins is passed over
            *out = p;
            p->AddRef();
            return S_OK;
        }
        return S_FALSE;
    }
    static HRESULT skip(CBaseFilter* f, int& pos, ULONG count) {
        int n = f->GetPinCount();
        // Summed in 64 bits, since a large count would overflow int. From position 1 of 3,
        // skipping 5 stops at 3 with S_FALSE. Positions are counted here, gaps included.
        if (int64_t(pos) + count > n) {
            pos = n;
            return S_FALSE;
        }
        pos += static_cast<int>(count);
        return S_OK;
    }
};
using CEnumPins = CVersionedEnum<IEnumPins, CBaseFilter, IPin, PinWalk>;

// Walks a pin's media types. The list has no count, so its end is found by asking for a position
// until the answer is not S_OK.
struct MediaTypeWalk {
    static LONG version(CBasePin* p) { return p->GetMediaTypeVersion(); }
    static HRESULT take(CBasePin* pin, int& pos, AM_MEDIA_TYPE** out) {
        CMediaType mt;
        if (pin->GetMediaType(pos, &mt) != S_OK)
            return S_FALSE;  // VFW_S_NO_MORE_ITEMS or a failure ends the list
        ++pos;
        // The caller gets a heap copy of its own and frees it with DeleteMediaType.
        AM_MEDIA_TYPE* p = CreateMediaType(&mt);
        if (!p) return E_OUTOFMEMORY;
        *out = p;
        return S_OK;
    }
    static HRESULT skip(CBasePin* pin, int& pos, ULONG count) {
        // Each step has to ask for the type, for want of a count; on S_FALSE the position stays at
        // the end of the list.
        for (ULONG i = 0; i < count; ++i) {
            CMediaType mt;
            if (pin->GetMediaType(pos, &mt) != S_OK) return S_FALSE;
            ++pos;
        }
        return S_OK;
    }
};
using CEnumMediaTypes = CVersionedEnum<IEnumMediaTypes, CBasePin, AM_MEDIA_TYPE, MediaTypeWalk>;

}  // namespace

// ================= CMediaSample =================
CMediaSample::CMediaSample(const char*, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer,
                           LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator) {
    // A sample returns to its allocator when its count reaches zero; without one it would have
    // nowhere to go.
    if (phr && !allocator) *phr = E_OUTOFMEMORY;
}

CMediaSample::~CMediaSample() {
    DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2)
        return GetInterface(static_cast<IMediaSample2*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

// The last release recycles the sample instead of deleting it: it is cleared and goes back to its
// allocator's free list.
ULONG CMediaSample::Release() {
    long r = --m_cRef;
    if (r == 0) {
        // Cleared while this thread still has the sample to itself. After ReleaseBuffer it may be
        // handed out again or deleted, so the return value uses the local count and no member.
        ResetForReuse();
        if (m_pAllocator) m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(r < 0 ? 0 : r);
}

// Clearing the flags is enough to make times, media times and marks invalid; the old values stay
// in the fields but the getters refuse them. The attached type is heap memory and is freed.
void CMediaSample::ResetForReuse() {
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

// The buffer is not owned here. The whole of it counts as data until SetActualDataLength says
// less.
HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
    if (length < 0) return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = length;
    return S_OK;
}
HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}
LONG CMediaSample::GetSize() {
    return m_cbBuffer;
}
HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (start) *start = m_Start;
    // With a start alone, the end is reported as start + 1 and the result is VFW_S_NO_STOP_TIME.
    // That is a success code, so callers using FAILED see a usable pair.
    if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
        if (end) *end = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    if (end) *end = m_End;
    return S_OK;
}
HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    // No start clears both times; an end passed without a start is ignored.
    if (!start) {
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        return S_OK;
    }
    m_Start = *start;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (end) {
        m_End = *end;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    } else {
        m_dwFlags &= ~AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}
HRESULT CMediaSample::IsSyncPoint() {
    return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
    m_dwFlags = sync ? (m_dwFlags | AM_SAMPLE_SPLICEPOINT) : (m_dwFlags & ~AM_SAMPLE_SPLICEPOINT);
    return S_OK;
}
HRESULT CMediaSample::IsPreroll() {
    return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetPreroll(BOOL preroll) {
    m_dwFlags = preroll ? (m_dwFlags | AM_SAMPLE_PREROLL) : (m_dwFlags & ~AM_SAMPLE_PREROLL);
    return S_OK;
}
LONG CMediaSample::GetActualDataLength() {
    return m_lActual;
}
HRESULT CMediaSample::SetActualDataLength(LONG length) {
    // Keeps the data length within the buffer, which readers of the sample rely on.
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    // S_FALSE with a null type is the usual answer and means the format has not changed. Otherwise
    // the caller gets a copy to free.
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) {
        *mt = nullptr;
        return S_FALSE;
    }
    *mt = CreateMediaType(m_pMediaType);
    return *mt ? S_OK : E_OUTOFMEMORY;
}
HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
    // The flag and the pointer change together: when the copy fails, the sample ends up with no
    // type and no type-changed mark.
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    if (!mt) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(mt);
    if (!m_pMediaType) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}
HRESULT CMediaSample::IsDiscontinuity() {
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetDiscontinuity(BOOL d) {
    m_dwFlags =
        d ? (m_dwFlags | AM_SAMPLE_DATADISCONTINUITY) : (m_dwFlags & ~AM_SAMPLE_DATADISCONTINUITY);
    return S_OK;
}
HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start || !end) return E_POINTER;
    // The 0x1000 bit is this class's own mark for a valid media time, kept among the sample flags.
    if (!(m_dwFlags & 0x1000)) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_MediaStart;
    *end = m_MediaEnd;
    return S_OK;
}
HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        m_dwFlags &= ~0x1000u;
        return S_OK;
    }
    if (!end) return E_POINTER;
    m_MediaStart = *start;
    m_MediaEnd = *end;
    m_dwFlags |= 0x1000u;  // private: media time valid
    return S_OK;
}
HRESULT CMediaSample::GetProperties(DWORD size, BYTE* properties) {
    if (!properties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    // No more is copied than the caller has room for, and cbData says how many bytes are filled,
    // so a shorter structure gets just its leading fields.
    p.cbData = std::min<DWORD>(size, sizeof p);
    p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    // The private media time bit is kept from callers.
    p.dwSampleFlags = m_dwFlags & ~0x1000u;
    p.lActual = m_lActual;
    p.tStart = m_Start;
    p.tStop = m_End;
    p.dwStreamId = m_dwStreamId;
    // Lends the sample's own type, not a copy: the caller must not free it, and it is gone once
    // the sample is reset or given another type.
    p.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
    p.pbBuffer = m_pBuffer;
    p.cbBuffer = m_cbBuffer;
    std::memcpy(properties, &p, p.cbData);
    return S_OK;
}
HRESULT CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
    if (!properties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    // All the fields before pMediaType are required, as they are applied without further checks of
    // the size.
    if (size < offsetof(AM_SAMPLE2_PROPERTIES, pMediaType)) return E_INVALIDARG;
    std::memcpy(&p, properties, std::min<size_t>(size, sizeof p));
    // Checked before anything is changed, so a bad length leaves the sample as it was.
    if (p.lActual < 0 || p.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    // pbBuffer follows pMediaType, so this size proves that the type pointer was really passed and
    // not cut off.
    if (size >= offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) &&
        (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && p.pMediaType) {
        HRESULT hr = SetMediaType(p.pMediaType);
        if (FAILED(hr)) return hr;
    }
    // The structure has no field for the media time's validity, so that bit survives the new
    // flags. The buffer pointer and size in the structure are ignored.
    DWORD keepMediaTime = m_dwFlags & 0x1000u;
    m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
    m_dwFlags = (p.dwSampleFlags & ~0x1000u) | keepMediaTime;
    m_lActual = p.lActual;
    m_Start = p.tStart;
    m_End = p.tStop;
    m_dwStreamId = p.dwStreamId;
    return S_OK;
}

// ================= CBaseAllocator =================
CBaseAllocator::CBaseAllocator(const char* name, IUnknown* outer, HRESULT* phr)
    : CUnknown(name, outer, phr) {}

// An outstanding sample holds a reference to the allocator, so by now they are all back and can be
// deleted.
CBaseAllocator::~CBaseAllocator() {
    std::lock_guard<std::mutex> lock(m_lock);
    DeleteAllSamples();
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    // Existing samples have buffers of the old size, so the figures may change only while the
    // allocator is decommitted and nothing is out.
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0 ||
        request->cbAlign < 0)
        return E_INVALIDARG;
    *actual = *request;
    m_lCount = request->cBuffers;
    m_lSize = request->cbBuffer;
    m_lAlignment = request->cbAlign;
    m_lPrefix = request->cbPrefix;
    // Nothing is allocated here; the mark makes the next Commit replace the buffers.
    m_bChanged = true;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    props->cBuffers = m_lCount;
    props->cbBuffer = m_lSize;
    props->cbAlign = m_lAlignment;
    props->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted) return S_OK;
    if (m_bDecommitInProgress) {
        // Samples are still out: keep them and carry on.
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        return S_OK;
    }
    // Buffers cannot be made before SetProperties has given a count and a size.
    if (m_lSize <= 0 || m_lCount <= 0) return VFW_E_SIZENOTSET;
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bCommitted = true;
    return S_OK;
}

// From here GetBuffer refuses. With samples still out, freeing is put off until ReleaseBuffer sees
// the last one return.
HRESULT CBaseAllocator::Decommit() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (m_outstanding == 0) {
        Free();
    } else {
        m_bDecommitInProgress = true;
    }
    // Wakes the threads blocked in GetBuffer so that they leave with VFW_E_NOT_COMMITTED; without
    // this a streaming thread could hang when the graph stops.
    m_cv.notify_all();
    return S_OK;
}

// Checks the figures and allocates nothing; a derived allocator calls this first and then makes
// its samples.
HRESULT CBaseAllocator::Alloc() {
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
    return S_OK;
}

// m_all owns the samples for deletion; m_free lists those not handed out.
void CBaseAllocator::AddNewSample(CMediaSample* s) {
    m_all.push_back(s);
    m_free.push_back(s);
}

void CBaseAllocator::DeleteAllSamples() {
    for (CMediaSample* s : m_all) delete s;
    m_all.clear();
    m_free.clear();
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                  DWORD flags) {
    (void)start;
    (void)end;
    if (!sample) return E_POINTER;
    *sample = nullptr;
    CMediaSample* s = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Tested again after each wake, since another thread may have taken the sample or a
        // decommit may have come in. The commit test comes first, so a decommitted allocator hands
        // out nothing even with samples free.
        for (;;) {
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (!m_free.empty()) break;
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_cv.wait(lock);
        }
        // Last returned, first handed out.
        s = m_free.back();
        m_free.pop_back();
        ++m_outstanding;
    }
    // An outstanding sample keeps its allocator alive.
    NonDelegatingAddRef();
    // Outside the lock: the sample is off the free list, so no other thread has it. It starts with
    // the full buffer as its data and a count of 1, which is the caller's reference.
    s->ResetForReuse();
    s->m_lActual = s->m_cbBuffer;
    s->m_cRef = 1;
    *sample = s;
    return S_OK;
}

// Reached from the sample's last Release, on whichever thread that happens.
HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    auto* s = static_cast<CMediaSample*>(sample);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_free.push_back(s);
        --m_outstanding;
        // The last sample is back, so the decommit that was waiting for it can finish.
        if (m_bDecommitInProgress && m_outstanding == 0) {
            m_bDecommitInProgress = false;
            Free();
        }
        m_cv.notify_one();
    }
    // Gives back the reference GetBuffer took. It comes after the lock's scope because it may be
    // the last one and destroy the allocator together with its mutex.
    NonDelegatingRelease();
    return S_OK;
}

// ================= CMemAllocator =================
CMemAllocator::CMemAllocator(const char* name, IUnknown* outer, HRESULT* phr)
    : CBaseAllocator(name, outer, phr) {}

// The samples go here; the base destructor then finds its lists empty.
CMemAllocator::~CMemAllocator() {
    std::lock_guard<std::mutex> lock(m_lock);
    ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(IUnknown* outer, HRESULT* phr) {
    return new CMemAllocator("CMemAllocator", outer, phr);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    ALLOCATOR_PROPERTIES r = *request;
    // Zero means no wish for alignment. A power of two shares no bit with the number below it: 8 &
    // 7 is 0 and passes, 6 & 5 is 4 and is refused.
    if (r.cbAlign == 0) r.cbAlign = 1;
    if (r.cbAlign < 0 || (r.cbAlign & (r.cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    if (r.cBuffers < 0 || r.cbBuffer < 0 || r.cbPrefix < 0) return E_INVALIDARG;
    // Round each buffer so every sample starts aligned; bound the whole block.
    int64_t per = (int64_t(r.cbBuffer) + r.cbPrefix + r.cbAlign - 1) / r.cbAlign * r.cbAlign;
    // With 1000 bytes, no prefix and an alignment of 16, per is 1015 / 16 * 16 = 1008. The sum is
    // made in 64 bits; one buffer must fit a LONG and all together at most 4 GiB.
    if (per > 0x7FFFFFFF || per * r.cBuffers > (int64_t(1) << 32)) return E_OUTOFMEMORY;
    // The rounding is passed on as extra buffer size, 1008 in that example, so actual may report
    // more than was asked for.
    r.cbBuffer = static_cast<LONG>(per - r.cbPrefix);
    return CBaseAllocator::SetProperties(&r, actual);
}

namespace {

// A sample of the memory allocator: its buffer (prefix included) is a block
// of its own, so that it can be traded for a caller's picture of the same
// length (IHxSampleBufferTrade) instead of having the picture copied in. It
// may also carry a decoded picture by reference (IHxSamplePicture), copied
// into the buffer only for someone who asks for the buffer.
class CMemSample final : public CMediaSample, public IHxSampleBufferTrade, public IHxSamplePicture {
public:
    // Takes ownership of the block; the base sees just the part after the prefix.
    CMemSample(CBaseAllocator* allocator, HRESULT* phr, BYTE* block, LONG prefix, LONG length,
               size_t align)
        : CMediaSample("sample", allocator, phr, block + prefix, length),
          m_block(block),
          m_prefix(prefix),
          m_align(align) {}
    // The block may by now be one traded in by a caller, so traded buffers have to come from
    // memory that std::free can release.
    ~CMemSample() override { std::free(m_block); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv && riid == IID_IHxSampleBufferTrade)
            return GetInterface(static_cast<IHxSampleBufferTrade*>(this), ppv);
        if (ppv && riid == IID_IHxSamplePicture)
            return GetInterface(static_cast<IHxSamplePicture*>(this), ppv);
        return CMediaSample::QueryInterface(riid, ppv);
    }
    // One pair of overrides serves all the bases, so a reference taken through any of the
    // interfaces counts on the same counter.
    ULONG AddRef() override { return CMediaSample::AddRef(); }
    ULONG Release() override { return CMediaSample::Release(); }

    HRESULT TradeBuffer(BYTE** buffer, LONG length) override {
        if (!buffer || !*buffer) return E_POINTER;
        // With a prefix the block is not the sample's data: the caller's
        // buffer would have nowhere to put it.
        if (m_prefix != 0 || length != m_cbBuffer ||
            reinterpret_cast<uintptr_t>(*buffer) % m_align != 0)
            return E_INVALIDARG;
        // The caller takes the buffer as the sample's data: a picture carried
        // by reference goes into it first.
        CopyPictureIn();
        // The caller leaves with the sample's old block, data included, and owns it; the sample
        // owns the one it was given. Equal lengths keep m_cbBuffer true.
        std::swap(m_block, *buffer);
        m_pBuffer = m_block;
        return S_OK;
    }

    HRESULT GetPointer(BYTE** buffer) override {
        CopyPictureIn();
        return CMediaSample::GetPointer(buffer);
    }
    HRESULT AttachPicture(hx::HeldPicture picture) override {
        if (!picture) return E_POINTER;
        const hx::HeldPlanes& p = *picture;
        // Width and height must be even because the second and third planes are half size both
        // ways. The unpadded planes must fit the buffer, as CopyPictureIn may write them later:
        // 640 x 480 takes 307200 + 2 * 76800 = 460800 bytes.
        if (p.width <= 0 || p.height <= 0 || (p.width & 1) || (p.height & 1) || !p.data[0] ||
            !p.data[1] || !p.data[2] || p.stride[0] < p.width || p.stride[1] < p.width / 2 ||
            p.stride[2] < p.width / 2 || hx::HeldPictureBytes(p) > m_cbBuffer)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_pictureLock);
        m_picture = std::move(picture);
        // Set after the picture is stored; the release here pairs with the acquire in
        // CopyPictureIn, so a thread that sees the flag also sees the picture.
        m_pictureAttached.store(true, std::memory_order_release);
        return S_OK;
    }
    hx::HeldPicture AttachedPicture() override {
        std::lock_guard<std::mutex> g(m_pictureLock);
        return m_picture;
    }
    void ResetForReuse() override {
        CMediaSample::ResetForReuse();
        // Back in the allocator's hands: the codec gets its frame back now,
        // not when the sample is next handed out.
        hx::HeldPicture gone;
        // The guard is declared after gone and so ends before it: the old picture is let go with
        // the lock already free.
        std::lock_guard<std::mutex> g(m_pictureLock);
        gone.swap(m_picture);
        m_pictureAttached.store(false, std::memory_order_release);
    }

private:
    // Whoever asks for the buffer reads (or writes) bytes: the picture is
    // copied in, unpadded, and let go. A sample without one (most) takes no
    // lock.
    void CopyPictureIn() {
        if (!m_pictureAttached.load(std::memory_order_acquire)) return;
        hx::HeldPicture held;
        {
            std::lock_guard<std::mutex> g(m_pictureLock);
            // Another thread may have taken the picture between the first look and the lock.
            if (!m_pictureAttached.load(std::memory_order_relaxed)) return;
            held.swap(m_picture);
            m_pictureAttached.store(false, std::memory_order_release);
            const hx::HeldPlanes& p = *held;
            BYTE* out = m_pBuffer;
            for (int i = 0; i < 3; ++i) {
                // The first plane goes out at full size, the other two at half. Source rows are
                // stride bytes apart, but each is written right after the previous one.
                const int w = i == 0 ? p.width : p.width / 2, h = i == 0 ? p.height : p.height / 2;
                for (int r = 0; r < h; ++r, out += w)
                    std::memcpy(out, p.data[i] + ptrdiff_t(r) * p.stride[i], size_t(w));
            }
        }
    }

    // Start of the allocation, prefix included; this is the pointer to free, not m_pBuffer.
    BYTE* m_block;
    LONG m_prefix;
    size_t m_align;
    std::mutex m_pictureLock;
    // Mirrors whether m_picture is set, so a sample without a picture can be checked without the
    // lock.
    std::atomic<bool> m_pictureAttached{false};
    hx::HeldPicture m_picture;
};

}  // namespace

HRESULT CMemAllocator::Alloc() {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // A stop and restart with the same figures reuses the blocks, which Free left in place.
    if (!m_bChanged && !m_all.empty()) return S_OK;
    ReallyFree();
    // Each sample's buffer is a block of its own, aligned for the vector
    // kernels that may read a picture traded into or out of it.
    const size_t align = std::max<size_t>(static_cast<size_t>(m_lAlignment), 32);
    const size_t per = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
    for (LONG i = 0; i < m_lCount; ++i) {
        BYTE* block = AllocTradeBlock(per, align);
        if (!block) {
            // A half-made set is dropped. m_bChanged stays true, so the next Commit starts over.
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        HRESULT shr = S_OK;
        AddNewSample(new CMemSample(this, &shr, block, m_lPrefix, m_lSize, align));
    }
    m_bChanged = false;
    return S_OK;
}

void CMemAllocator::Free() {
}  // memory stays for the next commit; released on change or destruction

void CMemAllocator::ReallyFree() {
    DeleteAllSamples();  // each sample frees its block (the one-block fields stay unused)
}

// ================= CBasePin =================
CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName, PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr, phr),
      m_pName(pinName ? pinName : L""),
      m_dir(dir),
      m_pLock(lock),
      m_pFilter(filter) {}

CBasePin::~CBasePin() {
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
}

ULONG CBasePin::AddRef() {
    return NonDelegatingAddRef();
}
ULONG CBasePin::Release() {
    return NonDelegatingRelease();
}
// A pin has no lifetime of its own: its references count on the filter, so anyone holding a pin
// keeps the whole filter alive.
ULONG CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}
ULONG CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    // Answered with the pin itself, so that its identity as a COM object differs from the filter's
    // although they share a count.
    if (riid == IID_IUnknown) return GetInterface(static_cast<IPin*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CBasePin::IsStopped() const {
    return m_pFilter->IsStopped();
}

// The connecting side, normally the output pin. A missing or partial type starts a negotiation; a
// complete one is tried alone.
HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    CMediaType partial;
    if (mt) partial = *mt;
    return AgreeMediaType(receivePin, mt ? &partial : nullptr);
}

// Goes through two lists of types, the peer's and this pin's, and takes the first that connects.
// m_bTryMyTypesFirst picks the order: when false, round 0 uses the peer's list and round 1 our
// own.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* mt) {
    if (mt && !mt->IsPartiallySpecified()) return AttemptConnection(receivePin, mt);
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int i = 0; i < 2; ++i) {
        bool mine = (i == 0) == m_bTryMyTypesFirst;
        IEnumMediaTypes* e = nullptr;
        HRESULT hr = mine ? EnumMediaTypes(&e) : receivePin->EnumMediaTypes(&e);
        if (SUCCEEDED(hr) && e) {
            hr = TryMediaTypes(receivePin, mt, e);
            e->Release();
            if (SUCCEEDED(hr)) return S_OK;
            // Plain refusals of a type are expected while trying, so they do not replace the
            // general answer; a more telling error does.
            if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
        }
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* e) {
    HRESULT hrFailure = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* t = nullptr;
        ULONG got = 0;
        if (e->Next(1, &t, &got) != S_OK || got != 1) break;
        CMediaType cmt(*t);
        // cmt has a copy of its own, so the enumerator's type can be freed before it is tried.
        DeleteMediaType(t);
        if (partial && !cmt.MatchesPartial(partial)) continue;
        HRESULT hr = AttemptConnection(receivePin, &cmt);
        if (SUCCEEDED(hr)) return hr;
        // Keeps the first failure, which tends to say more than later ones;
        // VFW_E_NO_ACCEPTABLE_TYPES still replaces it.
        if (hrFailure == S_OK || hr == VFW_E_NO_ACCEPTABLE_TYPES) hrFailure = hr;
    }
    return hrFailure == S_OK ? VFW_E_NO_ACCEPTABLE_TYPES : hrFailure;
}

// Tries one complete type: check the peer, check the type, set up this end, let the peer set up
// its end, then finish here. A failure at any step undoes this end.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mt) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // Needed even this early: CheckConnect of an output pin may already hold the peer's
        // IMemInputPin.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(mt);
    if (hr == S_OK) {
        // Set before the type and the peer's call, so that overrides running in between already
        // see the connection.
        SetConnected(receivePin);
        hr = SetMediaType(mt);
        if (SUCCEEDED(hr)) {
            hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), mt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(receivePin);
                if (SUCCEEDED(hr)) return hr;
                // The peer finished its end in ReceiveConnection and would otherwise stay
                // connected to a pin that gave up.
                receivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetConnected(nullptr);
    BreakConnect();
    // A success code must not leave this path, or the caller would believe in a connection that
    // was undone.
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The receiving half, called from the peer's AttemptConnection. On failure it cleans up this end
// alone; the connector sees the error and undoes its own.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType cmt(*mt);
    hr = CheckMediaType(&cmt);
    // S_FALSE counts as a refusal too, and the vague errors become VFW_E_TYPE_NOT_ACCEPTED so that
    // the connector goes on to its next type.
    if (hr != S_OK) {
        BreakConnect();
        return (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    SetConnected(connector);
    hr = SetMediaType(&cmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    SetConnected(nullptr);
    BreakConnect();
    return hr;
}

// Breaks this end only. The peer keeps its reference until it is disconnected as well, so both
// pins need the call.
HRESULT CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    // When BreakConnect fails, the connection is kept.
    if (FAILED(hr)) return hr;
    SetConnected(nullptr);
    return S_OK;
}

void CBasePin::SetConnected(IPin* pin) {
    // Referenced before it becomes visible. The old peer is released after the lock, since that
    // may destroy its filter and run code that calls back into this pin.
    if (pin) pin->AddRef();
    IPin* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_connLock);
        old = m_Connected;
        m_Connected = pin;
    }
    if (old) old->Release();
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    // Pointer and reference are taken under one lock; otherwise SetConnected could release the pin
    // in between.
    std::lock_guard<std::mutex> lock(m_connLock);
    *pin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_connLock);
    if (!m_Connected) {
        // Zeroed so that a caller who frees the type regardless finds no format block.
        std::memset(mt, 0, sizeof *mt);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(mt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    // The structure carries a reference, which the caller has to release.
    if (m_pFilter) m_pFilter->AddRef();
    info->dir = m_dir;
    copyName(info->achName, m_pName);
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = taskStringCopy(m_pName);
    return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CMediaType cmt(*mt);
    HRESULT hr = CheckMediaType(&cmt);
    // A yes or no question: errors from CheckMediaType become S_FALSE.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** e) {
    if (!e) return E_POINTER;
    *e = new CEnumMediaTypes(this);
    (*e)->AddRef();
    return S_OK;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}
HRESULT CBasePin::EndOfStream() {
    return S_OK;
}
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}
HRESULT CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}
HRESULT CBasePin::SetSink(IQualityControl* sink) {
    // Stored without a reference, so the sink must stay alive or be reset with null.
    m_pQSink = sink;
    return S_OK;
}
HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    CMediaType copy(*mt);  // copied outside the lock; swapped in under it
    std::lock_guard<std::mutex> lock(m_connLock);
    // The old type ends up in copy, which is declared before the guard and therefore freed after
    // the lock is gone.
    std::swap(m_mt, copy);
    return S_OK;
}
HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
    // No types of its own by default; such a pin connects through its peer's list.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    // Output goes to input only: two pins of the same direction cannot be connected.
    return d == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}
HRESULT CBasePin::BreakConnect() {
    return S_OK;
}
HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

// ================= CBaseInputPin =================
CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Makes an allocator on first demand and keeps it; QueryInterface takes the pin's reference, and
// the AddRef below is the caller's.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* a = new CMemAllocator("input allocator", nullptr, &hr);
        a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Referenced before the old one is released, because the output pin may hand back the very
    // allocator GetAllocator gave it.
    allocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly != 0;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

// S_OK means go on. S_FALSE during a flush tells the sender to stop without an error, which is why
// callers compare with S_OK and not with FAILED.
HRESULT CBaseInputPin::CheckStreaming() {
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// Does the part common to all input pins: checks the state, fills m_SampleProps and takes on a
// change of format. A derived pin calls it first and handles the data only on S_OK.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    IMediaSample2* s2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)))) {
        // One call fetches all the properties; the branch below gathers them one by one for
        // samples that lack IMediaSample2.
        hr = s2->GetProperties(sizeof m_SampleProps, reinterpret_cast<BYTE*>(&m_SampleProps));
        s2->Release();
        if (FAILED(hr)) return hr;
    } else {
        std::memset(&m_SampleProps, 0, sizeof m_SampleProps);
        m_SampleProps.cbData = sizeof m_SampleProps;
        m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
        // Any success will do: a sample without a stop time still fills tStop, with start + 1 in
        // CMediaSample.
        if (sample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop) >= 0)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        if (sample->GetMediaType(&m_SampleProps.pMediaType) == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        m_SampleProps.lActual = sample->GetActualDataLength();
        m_SampleProps.cbBuffer = sample->GetSize();
        sample->GetPointer(&m_SampleProps.pbBuffer);
    }
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType nt(*m_SampleProps.pMediaType);
        // s2 is already released and serves as a flag only: from GetProperties the type is lent by
        // the sample, from GetMediaType it is a copy to free here.
        if (!s2) DeleteMediaType(m_SampleProps.pMediaType);
        m_SampleProps.pMediaType = nullptr;
        if (CheckMediaType(&nt) != S_OK) {
            // A type we cannot take: the stream stops with an error.
            m_bRunTimeError = true;
            // The error flag is set before this call, so in a CRenderedInputPin the end of stream
            // is refused and the graph hears EC_ERRORABORT without an EC_COMPLETE.
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
        SetMediaType(&nt);
    }
    return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    HRESULT hr = S_OK;
    *processed = 0;
    while (count-- > 0) {
        // processed counts the accepted samples and is also the index of the next: if the third of
        // four is refused, it stays at 2 and the third's result is returned.
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
    // Blocks when any output pin of our filter is connected to a pin that blocks
    // (or when we render ourselves).
    int outputs = 0;
    for (int i = 0; i < m_pFilter->GetPinCount(); ++i) {
        CBasePin* p = m_pFilter->GetPin(i);
        if (!p || p->Direction() != PINDIR_OUTPUT) continue;
        IPin* c = p->GetConnected();
        if (!c) continue;
        ++outputs;
        IMemInputPin* m = nullptr;
        if (SUCCEEDED(c->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m)))) {
            HRESULT hr = m->ReceiveCanBlock();
            m->Release();
            // Only a clear S_FALSE means the peer will not block; errors are taken as blocking. So
            // is a peer without IMemInputPin, below.
            if (hr != S_FALSE) return S_OK;
        } else {
            return S_OK;
        }
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush() {
    m_bFlushing = true;
    return S_OK;
}
HRESULT CBaseInputPin::EndFlush() {
    m_bFlushing = false;
    // A flush also ends the error state, so a stream stopped by a bad type can start again.
    m_bRunTimeError = false;
    return S_OK;
}
HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // Other holders may keep the allocator beyond our release; the decommit wakes whoever
        // waits in its GetBuffer.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}
HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    // Stopping decommits the allocator, which frees an upstream thread blocked waiting for a
    // buffer.
    if (m_pAllocator) return m_pAllocator->Decommit();
    return S_OK;
}
HRESULT CBaseInputPin::CheckConnect(IPin* pin) {
    return CBasePin::CheckConnect(pin);
}
HRESULT CBaseInputPin::PassNotify(Quality& q) {
    // A sink set with SetSink takes the message; otherwise it goes upstream to the connected
    // output pin.
    if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
    if (!m_Connected) return VFW_E_NOT_FOUND;
    IQualityControl* qc = nullptr;
    if (FAILED(m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc))))
        return VFW_E_NOT_FOUND;
    HRESULT hr = qc->Notify(m_pFilter, q);
    qc->Release();
    return hr;
}

// ================= CRenderedInputPin =================
CRenderedInputPin::CRenderedInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                                     HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, lock, phr, pinName) {}

// End of stream arrives on the streaming thread: only the pin's own lock.
HRESULT CRenderedInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    // During a flush the end of stream is swallowed with S_OK: it belongs to data being thrown
    // away.
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    DoCompleteHandling(true, false);
    return S_OK;
}

HRESULT CRenderedInputPin::EndFlush() {
    {
        std::lock_guard<std::mutex> lock(m_eosLock);
        // After a flush new data may follow, and its end has to be reported anew.
        m_bAtEndOfStream = false;
        m_bCompleteNotified = false;
    }
    return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
    {
        std::lock_guard<std::mutex> lock(m_eosLock);
        m_bAtEndOfStream = false;
        m_bCompleteNotified = false;
        // A new activation starts from nothing, so a Run from the previous session does not count.
        m_bRunSeen = false;
    }
    return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME) {
    DoCompleteHandling(false, true);
    return S_OK;
}

// Sends EC_COMPLETE once both the end of stream and Run have been seen, in either order. An end
// reached while paused therefore waits for Run. The calls come from different threads, so
// whichever is second does the sending.
void CRenderedInputPin::DoCompleteHandling(bool endOfStream, bool run) {
    {
        std::lock_guard<std::mutex> lock(m_eosLock);
        if (endOfStream) m_bAtEndOfStream = true;
        // The filter's state turns Running only after its pins' Run: a pin
        // that saw Run counts as running, so an end arriving between the two
        // is not lost.
        if (run) m_bRunSeen = true;
        const bool running = m_bRunSeen || m_pFilter->State() == State_Running;
        if (!m_bAtEndOfStream || !running || m_bCompleteNotified) return;
        m_bCompleteNotified = true;
    }
    // Sent after the lock is let go; m_bCompleteNotified already keeps a second thread from
    // sending it again.
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// ================= CBaseOutputPin =================
CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    // An earlier attempt may have left an interface here. The new one is held until BreakConnect.
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    // The interface comes from CheckConnect, so that must have run and succeeded for this peer.
    if (!m_pInputPin) return E_UNEXPECTED;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // Buffers are allocated when the filter leaves the stopped state, not at connection.
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    HRESULT hr = S_OK;
    auto* a = new CMemAllocator("output allocator", nullptr, &hr);
    return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    // The output parameter is usually m_pAllocator itself; the old reference is released before it
    // is overwritten. Another variable leaves the member alone.
    if (m_pAllocator && allocator == &m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES props{};
    // The result is ignored: a pin without wishes answers E_NOTIMPL and leaves the zeros, and only
    // the alignment needs a usable value.
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0) props.cbAlign = 1;
    // The input pin's allocator first, then our own: each is sized and handed
    // to the input pin, and let go again when either step fails.
    auto drop = [&] {
        if (*allocator) {
            (*allocator)->Release();
            *allocator = nullptr;
        }
    };
    auto settle = [&] {
        // The derived pin sizes the buffers. The input pin is told after that, so it sees an
        // allocator with its final properties.
        HRESULT hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
        if (SUCCEEDED(hr)) return S_OK;
        drop();
        return hr;
    };
    HRESULT hr = pin->GetAllocator(allocator);
    // S_OK leaves the reference with the output parameter. Any failure here falls through to our
    // own allocator instead of ending the connection.
    if (SUCCEEDED(hr) && *allocator && settle() == S_OK) return S_OK;
    drop();
    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) return settle();
    drop();
    return hr;
}

// Raises the asked figures to at least the given ones. With 1 buffer of 1000 bytes asked and 3 of
// 500 needed, the request is 3 of 1000.
HRESULT hx::requestBuffers(IMemAllocator* a, const ALLOCATOR_PROPERTIES& asked, LONG buffers,
                           LONG bytes, ALLOCATOR_PROPERTIES* granted) {
    ALLOCATOR_PROPERTIES req = asked, got{};
    req.cBuffers = std::max(req.cBuffers, buffers);
    req.cbBuffer = std::max(req.cbBuffer, bytes);
    if (req.cbAlign < 1) req.cbAlign = 1;
    HRESULT hr = a->SetProperties(&req, &got);
    if (granted) *granted = got;
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less; buffers smaller than needed count as a
    // failure.
    return got.cbBuffer >= bytes ? S_OK : E_FAIL;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* end, DWORD flags) {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // May block until a sample comes back, unless flags say AM_GBF_NOWAIT; a decommit ends the
    // wait with an error.
    return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

// Stream events go through the peer's IPin, samples through its IMemInputPin; hence the different
// member tested here than in Deliver.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}
HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}
HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(start, stop, rate);
}

// ================= CBaseFilter =================
CBaseFilter::CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT* phr)
    : CUnknown(name, outer, phr), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::~CBaseFilter() {
    if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// A pin that fails does not keep the others from stopping: the loop goes on, the first error is
// returned and the state is Stopped regardless.
HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                HRESULT h = p->Inactive();
                if (FAILED(h) && SUCCEEDED(hr)) hr = h;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way up from Stopped. Coming from Running they are active
    // already, and just the state changes.
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                HRESULT hr = p->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    m_tStart = start;
    if (m_State == State_Stopped) {
        // Running always passes through Pause, so the pins have their buffers first. Pause takes
        // m_pLock again, which needs a recursive lock.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                HRESULT hr = p->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    // Set after the pins' Run; DoCompleteHandling in CRenderedInputPin depends on this order.
    m_State = State_Running;
    return S_OK;
}

// State changes are finished when Pause or Run returns, so there is nothing to wait for and the
// timeout is unused.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    // Referenced before the old clock is released, since both may be the same object.
    if (clock) clock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** e) {
    if (!e) return E_POINTER;
    *e = new CEnumPins(this);
    (*e)->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* p = GetPin(i);
        if (!p) continue;
        LPWSTR pid = nullptr;
        if (SUCCEEDED(p->QueryId(&pid)) && pid) {
            // The id is a copy made for this comparison and is freed before the result is used, so
            // a match leaks nothing.
            bool match = std::wcscmp(pid, id) == 0;
            CoTaskMemFree(pid);
            if (match) {
                *pin = p;
                p->AddRef();
                return S_OK;
            }
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    copyName(info->achName, m_pName);
    info->pGraph = m_pGraph;
    // The caller receives a reference to the graph and must release it.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    // The graph pointer is stored without a reference too, so the graph has to call this with null
    // before it goes away.
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        // Weak: the graph holds us, not the other way round.
        if (SUCCEEDED(
                graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
            m_pSink->Release();
        m_pName = name ? name : L"";
    } else {
        m_pName.clear();
    }
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Takes no lock, as the streaming thread calls this while another thread may hold the filter's
    // lock in Stop.
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    if (code == EC_COMPLETE || code == EC_ERRORABORT) {
        if (code == EC_COMPLETE)
            param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
    if (!m_pClock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr)) return hr;
    // Clock time less the start given to Run, in units of 100 ns: a clock at 15000000 and a start
    // of 10000000 give 5000000, half a second into the stream.
    rtStream = now - m_tStart;
    return S_OK;
}
