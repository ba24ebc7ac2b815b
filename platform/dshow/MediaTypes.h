#pragma once
// Media type records with their on-disk/wire layouts (packed where the
// originals are), and CMediaType, the owning helper around AM_MEDIA_TYPE.

#include <string>

#include "platform/core/WinTypes.h"
#include "platform/dshow/Uuids.h"

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
static_assert(sizeof(WAVEFORMATEX) == 18);

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
#pragma pack(pop)

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
inline constexpr DWORD SPEAKER_FRONT_LEFT = 0x1, SPEAKER_FRONT_RIGHT = 0x2,
                       SPEAKER_FRONT_CENTER = 0x4, SPEAKER_LOW_FREQUENCY = 0x8,
                       SPEAKER_BACK_LEFT = 0x10, SPEAKER_BACK_RIGHT = 0x20,
                       SPEAKER_TOP_FRONT_CENTER = 0x2000;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// VIDEOINFO: the header plus room for a palette or the three bit-field masks.
struct VIDEOINFO {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
    union {
        uint32_t bmiColors[256];
        DWORD dwBitMasks[3];
    };
};
static_assert(sizeof(VIDEOINFO) == 88 + 1024);

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

inline constexpr DWORD AMINTERLACE_IsInterlaced = 0x1;
inline constexpr DWORD AMINTERLACE_1FieldPerSample = 0x2;
inline constexpr DWORD AMINTERLACE_Field1First = 0x4;
inline constexpr DWORD AMINTERLACE_FieldPatBothRegular = 0x20;
inline constexpr DWORD AMINTERLACE_DisplayModeBobOrWeave = 0x80;

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

// ---- free functions on AM_MEDIA_TYPE (format blocks live in task memory) ----
void FreeMediaType(AM_MEDIA_TYPE& mt);
void DeleteMediaType(AM_MEDIA_TYPE* pmt);  // frees the block and the struct
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst,
                      const AM_MEDIA_TYPE* src);  // dst is overwritten (not freed)
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);  // task-memory copy, null on failure

// Image size of a bitmap header (rows padded to 4 bytes); 0 for unknown compressions
// with biSizeImage 0.
DWORD GetBitmapSize(const BITMAPINFOHEADER* bih);
// Subtype a bitmap header implies (RGB by bit count, else the FOURCC); GUID_NULL if none.
GUID GetBitmapSubtype(const BITMAPINFOHEADER* bih);
// The bitmap header of a video type (VideoInfo, VideoInfo2, MPEG1/2 video), or null when
// the format block is missing or too short for its format type.
const BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE* mt);
// The frame duration of a video type, 0 when unknown.
REFERENCE_TIME GetAvgTimePerFrame(const AM_MEDIA_TYPE* mt);
// The WAVEFORMATEX of an audio type, or null when missing/too short.
const WAVEFORMATEX* GetWaveFormat(const AM_MEDIA_TYPE* mt);

namespace hx {
// Short readable names ("Video", "RGB32", "VideoInfo", ...) for dumps; the GUID text otherwise.
std::string guidName(const GUID& g);
std::string describeMediaType(const AM_MEDIA_TYPE* mt);
}  // namespace hx

// Owning AM_MEDIA_TYPE with value semantics.
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& mt);  // deep copy
    CMediaType(const CMediaType& mt);
    CMediaType& operator=(const CMediaType& mt);
    CMediaType& operator=(const AM_MEDIA_TYPE& mt);
    ~CMediaType();

    bool operator==(const CMediaType& rt) const;
    bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

    HRESULT Set(const CMediaType& rt) {
        *this = rt;
        return IsValid() || rt.majortype == GUID_NULL ? S_OK : E_OUTOFMEMORY;
    }
    bool IsValid() const { return majortype != GUID_NULL; }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* t) { majortype = *t; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* t) { subtype = *t; }
    bool IsFixedSize() const { return bFixedSizeSamples != 0; }
    bool IsTemporalCompressed() const { return bTemporalCompression != 0; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG sz);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }

    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* t) { formattype = *t; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a copy of (data, length); false on allocation failure.
    bool SetFormat(const void* data, ULONG length);
    // Resizes the block to length (zero-filled growth); returns it, null on failure.
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    void InitMediaType();

    // True when this type's major/sub/format types match the partial type (GUID_NULL wildcards).
    bool MatchesPartial(const CMediaType* partial) const;
    bool IsPartiallySpecified() const;
};
