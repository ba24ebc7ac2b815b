/*
 * Manages the lifetime of DirectShow media types and reads them. Free functions deep-copy, free
 * and heap-allocate AM_MEDIA_TYPE, whose format block comes from the COM task allocator and whose
 * pUnk is reference counted. CMediaType derives from that struct and builds on the same copy and
 * free routines, so its constructors, assignment and destructor follow one ownership rule. Header
 * accessors check formattype and cbFormat before casting the format block, and the text
 * description used for display is built from them.
 */
#include <cstdio>
#include <cstring>

#include "platform/dshow/Interfaces.h"

// Nulls what it releases, so a second call on the same struct does nothing. The GUIDs and sample
// fields keep their values.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// The struct itself is freed too, so pmt must come from CoTaskMemAlloc, as CreateMediaType
// provides; a stack object or a CMediaType must not be passed.
void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Overwrites dst without freeing what it held, so the caller must release old contents first.
// After E_OUTOFMEMORY, dst still carries src's pUnk without a reference of its own, so it must be
// discarded or reset, never passed to FreeMediaType.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    *dst = *src;
    if (src->cbFormat != 0 && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        dst->pbFormat = nullptr;
        dst->cbFormat = 0;
    }
    // The struct assignment copied only the raw pointer; this adds the reference that
    // FreeMediaType later releases.
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    auto* p = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!p) return nullptr;
    if (!src) {
        // A null source yields an all-zero type, so lSampleSize is 0 here, unlike the 1 set by
        // CMediaType::InitMediaType.
        std::memset(p, 0, sizeof *p);
        return p;
    }
    if (FAILED(CopyMediaType(p, src))) {
        // Only the outer block is freed, because DeleteMediaType would release a pUnk reference
        // that the failed copy never took.
        CoTaskMemFree(p);
        return nullptr;
    }
    return p;
}

// Returns the image size in bytes, or 0 for a null header or a result that does not fit a DWORD. A
// compressed format with no biSizeImage falls through to the uncompressed calculation.
DWORD GetBitmapSize(const BITMAPINFOHEADER* bih) {
    if (!bih) return 0;
    if (bih->biCompression != BI_RGB && bih->biCompression != BI_BITFIELDS) {
        if (bih->biSizeImage) return bih->biSizeImage;
    }
    // Widening before negation keeps the most negative 32-bit value representable. A negative
    // height marks a top-down bitmap and takes the same space.
    int64_t width = bih->biWidth < 0 ? -int64_t(bih->biWidth) : bih->biWidth;
    int64_t height = bih->biHeight < 0 ? -int64_t(bih->biHeight) : bih->biHeight;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 gives 4
    // DWORDs, so the stride is 16 bytes.
    int64_t stride = ((width * bih->biBitCount + 31) / 32) * 4;
    int64_t size = stride * height;
    if (size < 0 || size > 0xFFFFFFFFLL) return 0;
    return static_cast<DWORD>(size);
}

GUID GetBitmapSubtype(const BITMAPINFOHEADER* bih) {
    if (!bih) return GUID_NULL;
    if (bih->biCompression == BI_RGB || bih->biCompression == BI_BITFIELDS) {
        switch (bih->biBitCount) {
        case 8: return MEDIASUBTYPE_RGB8;
        case 16:
            return MEDIASUBTYPE_RGB565;  // bit-field masks decide 555/565; 565 is the proposal here
        case 24: return MEDIASUBTYPE_RGB24;
        case 32: return MEDIASUBTYPE_RGB32;
        default: return GUID_NULL;
        }
    }
    return FourCCGuid(bih->biCompression);
}

// The result points into mt's own format block and becomes invalid once that block is freed or
// replaced.
const BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE* mt) {
    if (!mt || !mt->pbFormat) return nullptr;
    if (mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_MPEGVideo ||
        mt->formattype == FORMAT_MPEGStreams) {
        if (mt->cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    }
    if (mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_MPEG2Video) {
        if (mt->cbFormat < sizeof(VIDEOINFOHEADER2)) return nullptr;
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    }
    return nullptr;
}

// The time is in 100 ns units. Zero means unknown, which includes FORMAT_MPEGStreams even though
// GetBitmapInfoHeader accepts it.
REFERENCE_TIME GetAvgTimePerFrame(const AM_MEDIA_TYPE* mt) {
    if (!mt || !mt->pbFormat) return 0;
    if ((mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_MPEGVideo) &&
        mt->cbFormat >= sizeof(VIDEOINFOHEADER))
        return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame;
    if ((mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_MPEG2Video) &&
        mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
        return reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->AvgTimePerFrame;
    return 0;
}

const WAVEFORMATEX* GetWaveFormat(const AM_MEDIA_TYPE* mt) {
    if (!mt || !mt->pbFormat || mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < 16)
        return nullptr;
    // 16-byte PCMWAVEFORMAT blocks exist; callers read cbSize only when cbFormat >= 18.
    return reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
}

namespace hx {

std::string guidName(const GUID& g) {
    struct N {
        const GUID* g;
        const char* n;
    };
    static const N names[] = {
        {&MEDIATYPE_Video, "Video"},
        {&MEDIATYPE_Audio, "Audio"},
        {&MEDIATYPE_Stream, "Stream"},
        {&MEDIATYPE_Text, "Text"},
        {&MEDIASUBTYPE_RGB8, "RGB8"},
        {&MEDIASUBTYPE_RGB565, "RGB565"},
        {&MEDIASUBTYPE_RGB555, "RGB555"},
        {&MEDIASUBTYPE_RGB24, "RGB24"},
        {&MEDIASUBTYPE_RGB32, "RGB32"},
        {&MEDIASUBTYPE_ARGB32, "ARGB32"},
        {&MEDIASUBTYPE_Avi, "Avi"},
        {&MEDIASUBTYPE_WAVE, "WAVE"},
        {&MEDIASUBTYPE_PCM, "PCM"},
        {&MEDIASUBTYPE_IEEE_FLOAT, "IEEE_FLOAT"},
        {&FORMAT_VideoInfo, "VideoInfo"},
        {&FORMAT_VideoInfo2, "VideoInfo2"},
        {&FORMAT_WaveFormatEx, "WaveFormatEx"},
        {&FORMAT_None, "None"},
        {&FORMAT_MPEGVideo, "MPEGVideo"},
        {&FORMAT_MPEG2Video, "MPEG2Video"},
        {&GUID_NULL, "null"},
    };
    for (const auto& n : names)
        if (*n.g == g) return n.n;
    // Data1 values up to 0xFFFF are left to the plain GUID text, since they are too small to hold
    // four characters.
    if (IsFourCCGuid(g) && g.Data1 > 0xFFFF) {
        std::string s;
        for (int i = 0; i < 4; ++i) {
            // The lowest byte is the first character, so 0x32315659 reads as YV12.
            char c = static_cast<char>((g.Data1 >> (8 * i)) & 0xFF);
            s.push_back(c >= 32 && c < 127 ? c : '?');
        }
        return s;
    }
    return guidToString(g);
}

std::string describeMediaType(const AM_MEDIA_TYPE* mt) {
    if (!mt) return "(none)";
    std::string s =
        guidName(mt->majortype) + "/" + guidName(mt->subtype) + " " + guidName(mt->formattype);
    char buf[128];
    if (const BITMAPINFOHEADER* b = GetBitmapInfoHeader(mt)) {
        REFERENCE_TIME f = GetAvgTimePerFrame(mt);
        // A frame time of 400000 units gives 1e7 / 400000 = 25 fps; an unknown time prints as 0.
        std::snprintf(buf, sizeof buf, " %dx%d %dbpp %.3ffps", b->biWidth, b->biHeight,
                      b->biBitCount, f > 0 ? 1e7 / double(f) : 0.0);
        s += buf;
    } else if (const WAVEFORMATEX* w = GetWaveFormat(mt)) {
        std::snprintf(buf, sizeof buf, " %uHz %uch %ubit", w->nSamplesPerSec, w->nChannels,
                      w->wBitsPerSample);
        s += buf;
    }
    return s;
}

}  // namespace hx

// ---- CMediaType ----
CMediaType::CMediaType() {
    InitMediaType();
}
CMediaType::CMediaType(const GUID* majortype_) {
    InitMediaType();
    if (majortype_) majortype = *majortype_;
}
CMediaType::CMediaType(const AM_MEDIA_TYPE& mt) {
    InitMediaType();
    // Resetting after a failed copy drops the unowned pUnk, so the destructor does not release it.
    if (FAILED(CopyMediaType(this, &mt))) InitMediaType();
}
CMediaType::CMediaType(const CMediaType& mt) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(mt)) {}
CMediaType& CMediaType::operator=(const CMediaType& mt) {
    // The cast selects the base-struct overload; without it this operator would call itself.
    return *this = static_cast<const AM_MEDIA_TYPE&>(mt);
}
CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
    // Freeing first would destroy the source when an object is assigned to itself.
    if (&mt == this) return *this;
    FreeMediaType(*this);
    // A failed copy leaves a blank type, and the caller gets no error.
    if (FAILED(CopyMediaType(this, &mt))) InitMediaType();
    return *this;
}
CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

// Overwrites pointers without freeing them, so call it only when nothing is owned.
void CMediaType::InitMediaType() {
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

// Sample size, flags and pUnk do not take part in equality.
bool CMediaType::operator==(const CMediaType& rt) const {
    return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype &&
        cbFormat == rt.cbFormat &&
        (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

// Length 0 clears the format and succeeds. If allocation fails, the previous format is already
// gone.
bool CMediaType::SetFormat(const void* data, ULONG length) {
    BYTE* p = AllocFormatBuffer(length);
    if (length && !p) return false;
    if (length) std::memcpy(p, data, length);
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    // A block of matching size is reused with its contents intact; only a new block is zeroed.
    if (cbFormat == length && pbFormat) return pbFormat;
    ResetFormatBuffer();
    if (length == 0) return nullptr;
    pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!pbFormat) return nullptr;
    std::memset(pbFormat, 0, length);
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    // The old block is still untouched here, so a failed allocation loses nothing.
    if (!p) return nullptr;
    std::memset(p, 0, length);
    // Growing from 24 to 40 bytes keeps 24 and leaves 16 zeroed; shrinking from 40 to 24 keeps the
    // first 24.
    if (pbFormat) std::memcpy(p, pbFormat, std::min(length, cbFormat));
    CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// GUID_NULL in partial, which must not be null, acts as a wildcard; a GUID_NULL in this object
// does not. The format block is compared only when partial names a formattype.
bool CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && majortype != partial->majortype) return false;
    if (partial->subtype != GUID_NULL && subtype != partial->subtype) return false;
    if (partial->formattype != GUID_NULL) {
        if (formattype != partial->formattype) return false;
        if (cbFormat != partial->cbFormat) return false;
        if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return false;
    }
    return true;
}
