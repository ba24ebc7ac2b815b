/*
 * Publishes virtual capture boards as DirectShow source filters, one for video and one for audio
 * per board, and feeds them a fixed picture and silence at real-time pace. InstallCaptureFilters
 * registers a creator for each possible index and two category providers; the providers list the
 * boards present, and a creator looks its board up again before building a filter with its single
 * pin. On the streaming thread OnThreadStartPlay prepares the run and FillBuffer then waits for
 * each sample's due time, fills it and stamps it. The video format is chosen under the filter's
 * state lock and copied for the thread when streaming starts.
 */
#include "platform/devices/decklink/DeckLinkCapture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/devices/decklink/DeckLinkBoards.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/FilterServer.h"

namespace hx::decklink {
namespace {

// The index fills the last byte, so every index gets its own class, and the cast means indexes
// must stay within 0 to 255. Registration, listing and creation all derive the CLSID here, which
// keeps them in agreement.
constexpr GUID VideoCaptureClsid(int index) {
    return GUID{0x48616C76,
                0x0010,
                0x4000,
                {0x80, 0x00, 0x44, 0x4C, 0x00, 0x00, 0x00, static_cast<uint8_t>(index)}};
}
// Differs from the video CLSID in the second field, so the two filters of one board never share a
// class.
constexpr GUID AudioCaptureClsid(int index) {
    return GUID{0x48616C76,
                0x0011,
                0x4000,
                {0x80, 0x00, 0x44, 0x4C, 0x00, 0x00, 0x00, static_cast<uint8_t>(index)}};
}

// Reads the board description anew on each call, so an index that was listed earlier can fail
// here. On false, *out is left untouched.
bool BoardAt(int captureIndex, CaptureBoardInfo* out) {
    std::vector<CaptureBoardInfo> boards = CaptureBoards();
    if (captureIndex < 0 || static_cast<size_t>(captureIndex) >= boards.size()) return false;
    *out = std::move(boards[static_cast<size_t>(captureIndex)]);
    return true;
}

// The UYVY type of one capture format (VIDEOINFOHEADER, as capture pins offer).
void FormatType(const CaptureFormat& f, CMediaType* mt) {
    VIDEOINFOHEADER v{};
    v.rcSource = RECT{0, 0, f.width, f.height};
    v.rcTarget = v.rcSource;
    v.AvgTimePerFrame = f.avgTimePerFrame;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = f.width;
    v.bmiHeader.biHeight = f.height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biCompression = MAKEFOURCC('U', 'Y', 'V', 'Y');
    // UYVY takes two bytes per pixel: 1920x1080 gives 4,147,200 bytes. The factors are widened
    // before multiplying, and the same value becomes the type's fixed sample size below.
    v.bmiHeader.biSizeImage = static_cast<DWORD>(f.width) * static_cast<DWORD>(f.height) * 2;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_UYVY);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(v.bmiHeader.biSizeImage);
    mt->SetFormat(&v, sizeof v);
}

// Takes a type apart into the three values that identify a capture format. The format type and
// block length are checked before the copy, so a short or missing block is never read; major type
// and subtype are left to the caller.
bool ReadFormat(const AM_MEDIA_TYPE* mt, CaptureFormat* out) {
    if (!mt || mt->formattype != FORMAT_VideoInfo || !mt->pbFormat ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    VIDEOINFOHEADER v;
    std::memcpy(&v, mt->pbFormat, sizeof v);
    out->width = v.bmiHeader.biWidth;
    out->height = v.bmiHeader.biHeight;
    out->avgTimePerFrame = v.AvgTimePerFrame;
    return true;
}

// ---- video ----

class VideoCaptureFilter;

// The video output pin. The application picks one of the board's formats through IAMStreamConfig
// before connecting; the pin then offers just that format to the downstream filter. Both bases
// bring in IUnknown, so the three methods are overridden here to serve calls through either one.
class VideoCapturePin final : public CSourceStream, public IAMStreamConfig {
public:
    VideoCapturePin(HRESULT* phr, CSource* filter, CaptureBoardInfo board)
        : CSourceStream("DeckLink capture pin", phr, filter, L"Capture"),
          m_board(std::move(board)) {
        // The board's first format is the default. Without formats the size stays 0x0, in which
        // case GetMediaType offers nothing and DecideBufferSize fails.
        if (!m_board.formats.empty()) m_format = m_board.formats.front();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAMStreamConfig)
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    // IAMStreamConfig
    HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
        // Accepts just the formats the board lists, with width, height and frame interval all
        // equal: 1280x720 at 333667 is refused if the board has it at 333666. Accepted choices are
        // recorded, refused ones are not.
        CaptureFormat f;
        if (!ReadFormat(type, &f)) return E_INVALIDARG;
        // The connection check and the change of m_format happen under one lock, so the format
        // can't change under a connection that has already agreed on its buffer size.
        CAutoLock lock(m_pFilter->pStateLock());
        if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
        const auto it = std::find_if(m_board.formats.begin(), m_board.formats.end(),
                                     [&](const CaptureFormat& c) {
                                         return c.width == f.width && c.height == f.height &&
                                             c.avgTimePerFrame == f.avgTimePerFrame;
                                     });
        if (it == m_board.formats.end()) return E_INVALIDARG;
        m_format = *it;
        RecordBoardLine(m_board.recordPath,
                        "capture-format " + std::to_string(f.width) + "x" +
                            std::to_string(f.height) + " " + std::to_string(f.avgTimePerFrame));
        return S_OK;
    }
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
        if (!type) return E_POINTER;
        CMediaType mt;
        {
            // The lock covers reading m_format; the allocation for the caller happens after it is
            // released. The caller owns the returned type and frees it with DeleteMediaType.
            CAutoLock lock(m_pFilter->pStateLock());
            FormatType(m_format, &mt);
        }
        *type = CreateMediaType(&mt);
        return *type ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetNumberOfCapabilities(int* count, int* size) override {
        if (!count || !size) return E_POINTER;
        *count = static_cast<int>(m_board.formats.size());
        *size = static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS));
        return S_OK;
    }
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
        if (!type || !caps) return E_POINTER;
        // S_FALSE tells a caller that counts upwards that the list has ended. The list isn't
        // modified after construction, so it is read without the lock.
        if (index < 0 || static_cast<size_t>(index) >= m_board.formats.size()) return S_FALSE;
        const CaptureFormat& f = m_board.formats[static_cast<size_t>(index)];
        CMediaType mt;
        FormatType(f, &mt);
        VIDEO_STREAM_CONFIG_CAPS c{};
        c.guid = FORMAT_VideoInfo;
        // Minimum and maximum are equal throughout because each entry is one fixed size and rate,
        // with no cropping, scaling or range of intervals.
        c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = SIZE{f.width, f.height};
        c.MinOutputSize = c.MaxOutputSize = SIZE{f.width, f.height};
        c.MinFrameInterval = c.MaxFrameInterval = f.avgTimePerFrame;
        // The caller's buffer must hold a whole VIDEO_STREAM_CONFIG_CAPS, the size that
        // GetNumberOfCapabilities reports.
        std::memcpy(caps, &c, sizeof c);
        *type = CreateMediaType(&mt);
        return *type ? S_OK : E_OUTOFMEMORY;
    }

    // CSourceStream
    HRESULT CheckMediaType(const CMediaType* mt) override {
        CaptureFormat f;
        if (!mt || mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_UYVY ||
            !ReadFormat(mt, &f))
            return E_INVALIDARG;
        // Compares the picture size but not the frame interval. A type with another
        // AvgTimePerFrame is accepted, and the pace still comes from m_format.
        return f.width == m_format.width && f.height == m_format.height ? S_OK : E_INVALIDARG;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (!mt) return E_POINTER;
        if (position < 0) return E_INVALIDARG;
        // There is a single type, the chosen format, so a downstream filter can't select another
        // size by enumerating; that takes SetFormat before connecting.
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        CAutoLock lock(m_pFilter->pStateLock());
        if (m_format.width <= 0) return VFW_S_NO_MORE_ITEMS;
        FormatType(m_format, mt);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        if (!allocator || !props) return E_POINTER;
        // Must match the UYVY size in FormatType, since a full picture of m_format is copied into
        // each buffer.
        const LONG bytes = m_format.width * m_format.height * 2;
        if (bytes <= 0) return E_FAIL;
        return hx::requestBuffers(allocator, *props, 2, bytes);
    }
    HRESULT OnThreadStartPlay() override {
        {
            CAutoLock lock(m_pFilter->pStateLock());
            // From here on the streaming thread works from its own copy, so FillBuffer needs no
            // state lock.
            m_streaming = m_format;
        }
        m_frames = 0;
        m_startNs = hx::hiresNowNs();
        // One picture of the pattern, written into every buffer.
        const int w = m_streaming.width, h = m_streaming.height;
        m_picture.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 2, 0);
        std::vector<uint8_t> row(static_cast<size_t>(w) * 2);
        // Two neighbouring pixels share four bytes, U Y0 V Y1. Each keeps its own luma, while the
        // chroma is taken from the left pixel and u1 and v1 are dropped. The condition x + 1 < w
        // keeps p[3] inside the row.
        for (int x = 0; x + 1 < w; x += 2) {
            uint8_t y0, u, v, y1, u1, v1;
            PatternColour(m_board.pattern, x, w, &y0, &u, &v);
            PatternColour(m_board.pattern, x + 1, w, &y1, &u1, &v1);
            uint8_t* p = row.data() + static_cast<size_t>(x) * 2;
            p[0] = u;
            p[1] = y0;
            p[2] = v;
            p[3] = y1;
        }
        // The pattern depends on x alone, so one computed row serves for the full height.
        for (int y = 0; y < h; ++y)
            std::memcpy(m_picture.data() + static_cast<size_t>(y) * row.size(), row.data(),
                        row.size());
        RecordBoardLine(m_board.recordPath, "capture-run");
        return S_OK;
    }
    HRESULT OnThreadDestroy() override {
        RecordBoardLine(m_board.recordPath, "capture-stop");
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        if (!sample) return E_POINTER;
        // In 100 ns units; the fallback 400000 is 40 ms, or 25 pictures a second. The factor 100
        // below turns it into nanoseconds. Each due time is counted from the start of the run, so
        // a late picture doesn't delay the following ones: at 400000, picture 0 is due after 40 ms
        // and picture 1 after 80 ms.
        const int64_t duration =
            m_streaming.avgTimePerFrame > 0 ? m_streaming.avgTimePerFrame : 400000;
        // The board delivers a picture when it has been captured: wait for it.
        hx::sleepUntilNs(m_startNs + (m_frames + 1) * duration * 100);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Copies no more than the smaller of buffer and picture, and a negative reported size
        // counts as zero. The actual length set below is therefore what was available to copy.
        const size_t size =
            std::min(static_cast<size_t>(std::max<LONG>(sample->GetSize(), 0)), m_picture.size());
        if (data && size) std::memcpy(data, m_picture.data(), size);
        sample->SetActualDataLength(static_cast<LONG>(size));
        // Stamps begin at zero for each run and follow from the picture count, not from the clock:
        // picture 2 at 400000 spans 800000 to 1200000. Successive samples meet without gaps, even
        // if a wait overran.
        REFERENCE_TIME start = m_frames * duration, stop = start + duration;
        sample->SetTime(&start, &stop);
        // Uncompressed pictures don't depend on earlier ones, so each is a valid starting point.
        sample->SetSyncPoint(TRUE);
        ++m_frames;
        return S_OK;
    }

private:
    CaptureBoardInfo m_board;
    CaptureFormat m_format;  // under the filter's state lock
    CaptureFormat m_streaming;  // the streaming thread's copy
    std::vector<uint8_t> m_picture;
    // Pictures delivered in the current run; both the due time and the time stamps derive from it,
    // so it is reset together with m_startNs.
    int64_t m_frames = 0;
    int64_t m_startNs = 0;
};

class VideoCaptureFilter final : public CSource, public IDecklinkInputControl {
public:
    VideoCaptureFilter(IUnknown* outer, HRESULT* phr, const CLSID& clsid, CaptureBoardInfo board)
        : CSource("DeckLink video capture", outer, clsid, phr), m_recordPath(board.recordPath) {
        CAutoLock lock(&m_cStateLock);
        // The pin isn't stored because the CSourceStream constructor adds it to this CSource,
        // which deletes it on destruction. The board is moved away here; m_recordPath was copied
        // from it earlier, in the initializer list.
        new VideoCapturePin(phr, this, std::move(board));
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IDecklinkInputControl)
            return GetInterface(static_cast<IDecklinkInputControl*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    // The selection goes to the board's record and does not alter the picture. Just the connector
    // is range checked; the other two values are recorded as given.
    HRESULT SetVideoInput(int connector, int betacam, int blackLevel) override {
        // The board has connectors 0 (SDI) to 4 (HDMI); it refuses others.
        if (connector < 0 || connector > 4) return E_INVALIDARG;
        RecordBoardLine(m_recordPath,
                        "input-select " + std::to_string(connector) + " " +
                            std::to_string(betacam) + " " + std::to_string(blackLevel));
        return S_OK;
    }

private:
    std::string m_recordPath;
};

// ---- audio ----

class AudioCapturePin final : public CSourceStream {
public:
    AudioCapturePin(HRESULT* phr, CSource* filter)
        : CSourceStream("DeckLink audio capture pin", phr, filter, L"Capture") {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt && mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_PCM
            ? S_OK
            : E_INVALIDARG;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (!mt) return E_POINTER;
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        WAVEFORMATEX w{};
        w.wFormatTag = 1;
        w.nChannels = 2;
        w.nSamplesPerSec = 48000;
        w.wBitsPerSample = 16;
        // Two channels of two bytes make a 4-byte sample frame, hence 192,000 bytes a second. The
        // block size in kBlockBytes relies on the same 4 bytes.
        w.nBlockAlign = 4;
        w.nAvgBytesPerSec = 48000 * 4;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Audio);
        mt->SetSubtype(&MEDIASUBTYPE_PCM);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        mt->SetSampleSize(4);
        mt->SetFormat(&w, sizeof w);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        if (!allocator || !props) return E_POINTER;
        return hx::requestBuffers(allocator, *props, 2, kBlockBytes);
    }
    HRESULT OnThreadStartPlay() override {
        m_blocks = 0;
        m_startNs = hx::hiresNowNs();
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        if (!sample) return E_POINTER;
        // In 100 ns units: 1920 / 48000 s is 40 ms. It has to change together with kBlockBytes, or
        // the stamps would no longer match the amount of audio delivered.
        constexpr int64_t kBlock = 400000;  // 1920 sample frames at 48 kHz
        hx::sleepUntilNs(m_startNs + (m_blocks + 1) * kBlock * 100);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG size = std::min<LONG>(sample->GetSize(), kBlockBytes);
        // Zero is silence in 16-bit PCM. The buffer is cleared for every block because the
        // allocator's memory may hold anything.
        if (data && size > 0) std::memset(data, 0, static_cast<size_t>(size));
        sample->SetActualDataLength(std::max<LONG>(size, 0));
        REFERENCE_TIME start = m_blocks * kBlock, stop = start + kBlock;
        sample->SetTime(&start, &stop);
        ++m_blocks;
        return S_OK;
    }

private:
    // 7680 bytes, one 40 ms block of stereo 16-bit audio.
    static constexpr LONG kBlockBytes = 1920 * 4;
    int64_t m_blocks = 0;
    int64_t m_startNs = 0;
};

class AudioCaptureFilter final : public CSource {
public:
    AudioCaptureFilter(IUnknown* outer, HRESULT* phr, const CLSID& clsid)
        : CSource("DeckLink audio capture", outer, clsid, phr) {
        CAutoLock lock(&m_cStateLock);
        new AudioCapturePin(phr, this);
    }
};

// The registered creator receives no index, so each index gets its own instantiation with N built
// in.
template <int N>
CUnknown* CreateVideoCapture(IUnknown* outer, HRESULT* phr) {
    CaptureBoardInfo board;
    if (!BoardAt(N, &board)) {
        if (phr) *phr = E_FAIL;  // the board has gone
        return nullptr;
    }
    // A null result means the allocation failed. Errors raised in the filter or pin constructors
    // come back through phr while f is not null, so the caller has to check both.
    auto* f = new (std::nothrow) VideoCaptureFilter(outer, phr, VideoCaptureClsid(N), board);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

template <int N>
CUnknown* CreateAudioCapture(IUnknown* outer, HRESULT* phr) {
    CaptureBoardInfo board;
    // The audio filter uses nothing from the board; the lookup just makes creation fail when there
    // is no board at this index.
    if (!BoardAt(N, &board)) {
        if (phr) *phr = E_FAIL;
        return nullptr;
    }
    auto* f = new (std::nothrow) AudioCaptureFilter(outer, phr, AudioCaptureClsid(N));
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

// Registers both classes for every index in the sequence, whether or not such a board exists now.
// Boards that appear in the description later can thus be created without registering again.
template <int... N>
void RegisterClasses(std::integer_sequence<int, N...>) {
    (registerBuiltinClass(VideoCaptureClsid(N), "Decklink Video Capture", &CreateVideoCapture<N>),
     ...);
    (registerBuiltinClass(AudioCaptureClsid(N), "Decklink Audio Capture", &CreateAudioCapture<N>),
     ...);
}

std::vector<RegisteredFilter> ListFilters(bool video) {
    std::vector<RegisteredFilter> out;
    const auto boards = CaptureBoards();
    for (const CaptureBoardInfo& b : boards) {
        // Indexes from kMaxCaptureFilters on have no registered class, so listing them would offer
        // devices that can't be created. Boards come in ascending capture order, so the loop can
        // stop here.
        if (b.captureIndex >= kMaxCaptureFilters) break;
        RegisteredFilter f;
        f.clsid = video ? VideoCaptureClsid(b.captureIndex) : AudioCaptureClsid(b.captureIndex);
        f.name = CaptureFilterName(b.captureIndex, video);
        // Keeps automatic graph building from choosing a capture board by itself; it has to be
        // picked explicitly.
        f.merit = MERIT_DO_NOT_USE;
        RegisteredPin pin;
        pin.name = L"Capture";
        pin.output = true;
        pin.types.push_back(video ? RegisteredMediaType{MEDIATYPE_Video, MEDIASUBTYPE_UYVY}
                                  : RegisteredMediaType{MEDIATYPE_Audio, MEDIASUBTYPE_PCM});
        f.pins.push_back(std::move(pin));
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<RegisteredFilter> ListVideo() {
    return ListFilters(true);
}
std::vector<RegisteredFilter> ListAudio() {
    return ListFilters(false);
}

uint8_t Clamp8(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

// Later calls do nothing, and concurrent ones wait until the first has finished. Classes are
// registered before the category providers, so a listed filter already has its creator. The
// providers are functions, so the boards are read when a list is requested.
void InstallCaptureFilters() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterClasses(std::make_integer_sequence<int, kMaxCaptureFilters>{});
        registerCategoryProvider(CLSID_VideoInputDeviceCategory, &ListVideo);
        registerCategoryProvider(CLSID_AudioInputDeviceCategory, &ListAudio);
    });
}

std::wstring CaptureFilterName(int captureIndex, bool video) {
    std::wstring name = video ? L"Decklink Video Capture" : L"Decklink Audio Capture";
    // The first board has no number and the next ones count from two: index 0 gives "Decklink
    // Video Capture", index 1 "Decklink Video Capture (2)".
    if (captureIndex > 0) name += L" (" + std::to_wstring(captureIndex + 1) + L")";
    return name;
}

// Gives the colour of column x as 8-bit Y, U and V. The integer weights are scaled by 256 and the
// added 128 rounds before the shift: white gives 16 + (56228 >> 8) = 235 for Y and 128 for both U
// and V, black gives 16, 128, 128.
void PatternColour(const std::string& pattern, int x, int width, uint8_t* y, uint8_t* u,
                   uint8_t* v) {
    int r = 0, g = 0, b = 0;
    unsigned rgb = 0;
    // A six-character hex string such as "FF0000" fills the whole width and ignores x. Text that
    // doesn't qualify, "bars" included, falls through to the bars.
    if (pattern.size() == 6 && std::sscanf(pattern.c_str(), "%6x", &rgb) == 1) {
        r = static_cast<int>((rgb >> 16) & 0xFF);
        g = static_cast<int>((rgb >> 8) & 0xFF);
        b = static_cast<int>(rgb & 0xFF);
    } else {
        // White, yellow, cyan, green, magenta, red, blue, black.
        static constexpr int kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                            {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                            {0, 0, 255},     {0, 0, 0}};
        // Splits the width into eighths: at 1920, x = 239 is bar 0, x = 240 is bar 1 and x = 1919
        // is bar 7. The clamp keeps the table index valid for an x outside the picture, and a
        // width of zero or less selects bar 0 instead of dividing.
        const int bar = width > 0 ? std::clamp(x * 8 / width, 0, 7) : 0;
        r = kBars[bar][0];
        g = kBars[bar][1];
        b = kBars[bar][2];
    }
    // BT.601 studio range.
    *y = Clamp8(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
    *u = Clamp8(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
    *v = Clamp8(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
}

}  // namespace hx::decklink
