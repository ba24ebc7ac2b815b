/*
 * Produces an endless run of video buffers, zeroed, patterned or left as they are, each stamped
 * with the time that follows the one before. The filter only creates the pin, which does the work
 * and carries the host's settings. While connecting, GetMediaType and CheckMediaType settle the
 * picture format and DecideBufferSize derives the buffer from it. Each streaming thread then runs
 * OnThreadCreate before its FillBuffer calls. m_settingsLock guards the fixed type, the remembered
 * allocator and the running position, which are reached from host and streaming threads.
 */
#include "filters/PolyreelFilters/FrameSource.h"

#include <cstring>
#include <new>

namespace {

// Shared by every frame-source pin of the process: consecutive buffers carry
// consecutive byte values, whichever pin they come from.
std::atomic<uint32_t> g_patternCounter{0};

// Largest picture buffer we agree to negotiate (a 16K RGB32 frame is 512 MiB).
constexpr uint64_t kMaxImageBytes = 1ull << 30;

// The picture header and the VIDEOINFOHEADER2 extras of a fixed type, read
// from whichever of the two video format blocks it carries.
struct FixedPicture {
    BITMAPINFOHEADER bih{};
    REFERENCE_TIME avgTimePerFrame = 0;
    DWORD interlaceFlags = 0;
    DWORD aspectX = 0;
    DWORD aspectY = 0;
};

// The block's length is checked before it is copied to a local structure, so pbFormat needs no
// particular alignment. A plain VIDEOINFOHEADER has no interlace or aspect fields, so those keep
// the zeros of a fresh FixedPicture.
bool readFixedPicture(const AM_MEDIA_TYPE& mt, FixedPicture* out) {
    if (!mt.pbFormat) return false;
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        VIDEOINFOHEADER2 v;
        std::memcpy(&v, mt.pbFormat, sizeof v);
        out->bih = v.bmiHeader;
        out->avgTimePerFrame = v.AvgTimePerFrame;
        out->interlaceFlags = v.dwInterlaceFlags;
        out->aspectX = v.dwPictAspectRatioX;
        out->aspectY = v.dwPictAspectRatioY;
        return true;
    }
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER v;
        std::memcpy(&v, mt.pbFormat, sizeof v);
        out->bih = v.bmiHeader;
        out->avgTimePerFrame = v.AvgTimePerFrame;
        return true;
    }
    return false;
}

void setRects(VIDEOINFOHEADER2& v, LONG width, LONG height) {
    // A negative height marks a top-down picture, but a rectangle needs the line count: -576 gives
    // a bottom edge of 576.
    LONG h = height < 0 ? -height : height;
    v.rcSource = RECT{0, 0, width, h};
    v.rcTarget = RECT{0, 0, width, h};
}

}  // namespace

// ================= filter =================
CFrameSource::CFrameSource(IUnknown* outer, HRESULT* phr)
    : CSource("Frame Source", outer, CLSID_FrameSource, phr) {
    CAutoLock lock(&m_cStateLock);
    m_pin = new FrameSourceStream(phr, this);
}

CUnknown* CFrameSource::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CFrameSource(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

// ================= pin =================
FrameSourceStream::FrameSourceStream(HRESULT* phr, CSource* filter)
    : CSourceStream("frame source pin", phr, filter, L"source") {}

HRESULT FrameSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFrameSourceSettings)
        return GetInterface(static_cast<IFrameSourceSettings*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// Null returns the pin to its built-in list of formats. A copy that lost its format block for lack
// of memory is caught before it replaces the stored type, so the earlier setting stays in force.
HRESULT FrameSourceStream::SetMediaType(const AM_MEDIA_TYPE* type) {
    CAutoLock lock(&m_settingsLock);
    if (!type) {
        m_typeSet = false;
        m_fixedType = CMediaType();
        return S_OK;
    }
    CMediaType copy(*type);
    if (type->cbFormat && type->pbFormat && !copy.Format()) return E_OUTOFMEMORY;
    m_fixedType = copy;
    m_typeSet = true;
    return S_OK;
}

// One setter serves two settings: three reserved values choose how buffers are filled, and any
// other value is stored unchecked as the duration in 100 ns units. Choosing a fill mode therefore
// leaves the duration as it was.
HRESULT FrameSourceStream::SetFrameDuration(LONGLONG value) {
    switch (value) {
    case kFrameSourceFillPattern: m_fillMode = 2; break;
    case kFrameSourceFillZero: m_fillMode = 0; break;
    case kFrameSourceFillNone: m_fillMode = 1; break;
    default: m_frameDuration = value; break;
    }
    return S_OK;
}

HRESULT FrameSourceStream::Reserved(LONGLONG) {
    return S_OK;
}

HRESULT FrameSourceStream::GetFrameDuration(LONGLONG* duration) {
    if (!duration) return E_INVALIDARG;
    *duration = m_frameDuration;
    return S_OK;
}

// The caller gets the bare pointer without a reference of its own, so it must not release it or
// use it beyond the allocator's life. It is null until DecideBufferSize has run.
HRESULT FrameSourceStream::GetAllocator(void** allocator) {
    if (!allocator) return E_INVALIDARG;
    // The settings lock, not the state lock: hosts ask from grabber callbacks.
    CAutoLock lock(&m_settingsLock);
    *allocator = m_lastAllocator;
    return S_OK;
}

HRESULT FrameSourceStream::SetStartFrame(LONGLONG frame) {
    m_startFrame = frame;
    return S_OK;
}

HRESULT FrameSourceStream::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (mt->majortype != MEDIATYPE_Video || !mt->bFixedSizeSamples) return E_INVALIDARG;
    CAutoLock lock(&m_settingsLock);
    // With a fixed type the subtype alone decides; picture size and format block are not compared.
    if (m_typeSet) return mt->subtype == m_fixedType.subtype ? S_OK : E_INVALIDARG;
    static const GUID* const kAccepted[] = {
        &MEDIASUBTYPE_RGB8,  &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB24,
        &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_YUY2};
    bool known = false;
    for (const GUID* g : kAccepted) known = known || mt->subtype == *g;
    if (!known) return E_INVALIDARG;
    if (!mt->pbFormat || mt->cbFormat == 0) return E_INVALIDARG;
    return S_OK;
}

// Rebuilds the host's type around a VIDEOINFOHEADER2 with a freshly computed image size, whichever
// block the host supplied. GetMediaType calls it with m_settingsLock held, which the access to
// m_fixedType needs.
HRESULT FrameSourceStream::ProposeFixedType(CMediaType* mt) {
    FixedPicture pic;
    if (!readFixedPicture(m_fixedType, &pic)) return E_INVALIDARG;
    VIDEOINFOHEADER2 v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biCompression = pic.bih.biCompression;
    v.bmiHeader.biBitCount = pic.bih.biBitCount;
    v.bmiHeader.biWidth = pic.bih.biWidth;
    v.bmiHeader.biHeight = pic.bih.biHeight;
    v.bmiHeader.biPlanes = pic.bih.biPlanes;
    v.bmiHeader.biClrImportant = pic.bih.biClrImportant;
    v.bmiHeader.biSizeImage = GetBitmapSize(&v.bmiHeader);
    v.AvgTimePerFrame = pic.avgTimePerFrame;
    v.dwInterlaceFlags = pic.interlaceFlags;
    v.dwPictAspectRatioX = pic.aspectX;
    v.dwPictAspectRatioY = pic.aspectY;
    setRects(v, v.bmiHeader.biWidth, v.bmiHeader.biHeight);
    // The size outlives the fixed type: once the host clears that type, the built-in formats are
    // offered at this size.
    m_height = pic.bih.biHeight;
    m_width = pic.bih.biWidth;

    // Compression and bit depth cannot tell ARGB32 from RGB32, so ARGB32 is put back by hand. The
    // result is also stored, because CheckMediaType compares against it and would refuse this very
    // proposal if the host's subtype had differed.
    GUID subtype = GetBitmapSubtype(&v.bmiHeader);
    if (m_fixedType.subtype == MEDIASUBTYPE_ARGB32) subtype = MEDIASUBTYPE_ARGB32;
    m_fixedType.subtype = subtype;

    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_VideoInfo2);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(v.bmiHeader.biSizeImage);
    if (!mt->SetFormat(&v, sizeof v)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT FrameSourceStream::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (position < 0) return E_INVALIDARG;
    // The settings lock is taken inside the state lock, as in DecideBufferSize. Code that nests
    // them the other way round could deadlock with these two.
    CAutoLock settings(&m_settingsLock);
    if (m_typeSet) {
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return ProposeFixedType(mt);
    }
    if (position > 4) return VFW_S_NO_MORE_ITEMS;
    VIDEOINFOHEADER2 v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = m_width;
    v.bmiHeader.biHeight = m_height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biClrImportant = 0;
    switch (position) {
    case 0:
        v.bmiHeader.biCompression = BI_RGB;
        v.bmiHeader.biBitCount = 32;
        break;
    case 1:
        v.bmiHeader.biCompression = BI_RGB;
        v.bmiHeader.biBitCount = 24;
        break;
    case 2:
    case 3:
        v.bmiHeader.biCompression = BI_BITFIELDS;
        v.bmiHeader.biBitCount = 16;
        break;
    default:
        v.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
        v.bmiHeader.biBitCount = 16;
        break;
    }
    // At the default 720 x 576, position 0 gives 720 * 4 * 576 = 1658880 bytes and position 1
    // gives 720 * 3 * 576 = 1244160.
    v.bmiHeader.biSizeImage = GetBitmapSize(&v.bmiHeader);
    setRects(v, v.bmiHeader.biWidth, v.bmiHeader.biHeight);
    GUID subtype = GetBitmapSubtype(&v.bmiHeader);
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_VideoInfo2);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(v.bmiHeader.biSizeImage);
    if (!mt->SetFormat(&v, sizeof v)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT FrameSourceStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    {
        CAutoLock settings(&m_settingsLock);
        m_lastAllocator = allocator;
    }
    // The connection may carry either video format block (a peer's proposal
    // can be a plain VIDEOINFOHEADER); read the picture header from the one it has.
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(&m_mt);
    if (!bih) return E_FAIL;
    // An image size of zero is legal for uncompressed RGB, so it is computed then. The limit of
    // 2^30 bytes also keeps the later cast to LONG in range.
    uint64_t size = bih->biSizeImage ? bih->biSizeImage : GetBitmapSize(bih);
    if (size == 0 || size > kMaxImageBytes) return E_FAIL;
    ALLOCATOR_PROPERTIES request = *props;
    // With a single buffer granted, the next frame cannot be started until downstream has released
    // the previous one.
    request.cBuffers = 1;
    request.cbBuffer = static_cast<LONG>(size);
    if (request.cbAlign < 1) request.cbAlign = 1;
    if (request.cbPrefix < 0) request.cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, which would cut the picture
    // short.
    return actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

// Each new streaming thread counts again from time 0 and frame 0. The start frame is kept, since
// FillBuffer adds it separately.
HRESULT FrameSourceStream::OnThreadCreate() {
    CAutoLock lock(&m_settingsLock);
    m_position = 0;
    m_frameCounter = 0;
    return S_OK;
}

HRESULT FrameSourceStream::FillBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG size = sample->GetSize();
    if (data && size > 0) {
        switch (m_fillMode.load()) {
        case 0: std::memset(data, 0, static_cast<size_t>(size)); break;
        // fetch_add returns the value before the increment, so the first patterned buffer of the
        // process holds 0, the 256th 255 and the 257th 0 again.
        case 2:
            std::memset(data, static_cast<int>(g_patternCounter.fetch_add(1) & 0xFF),
                        static_cast<size_t>(size));
            break;
        default: break;
        }
    }
    {
        CAutoLock lock(&m_settingsLock);
        // Read once, because SetFrameDuration can change it at any moment without this lock and
        // start and stop must agree. With a duration of 400000 and start frame 10, the first
        // buffer runs from 4000000 to 4400000 and the second from 4400000 to 4800000. Media times
        // ignore the start frame and count 0 to 1, 1 to 2.
        const LONGLONG duration = m_frameDuration;
        const LONGLONG offset = m_startFrame * duration;
        REFERENCE_TIME start = m_position + offset;
        m_position += duration;
        REFERENCE_TIME stop = m_position + offset;
        sample->SetTime(&start, &stop);
        LONGLONG mediaStart = m_frameCounter;
        LONGLONG mediaStop = m_frameCounter + 1;
        sample->SetMediaTime(&mediaStart, &mediaStop);
        ++m_frameCounter;
    }
    sample->SetSyncPoint(TRUE);
    return S_OK;
}
