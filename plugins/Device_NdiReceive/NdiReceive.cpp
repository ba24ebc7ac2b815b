/*
 * Presents NDI network sources as capture devices built on a DirectShow graph. A receiver thread
 * finds the wanted source, converts its pictures to UYVY at the mode's size and pushes its sound
 * into the audio route. The graph sets the pace: its sources produce samples, and the grabber
 * callbacks fill them with the latest picture or with pulled sound before delivering them. One
 * lock covers the picture, another the route pointer. BuildGraph must precede Run, which starts
 * the receiver, and the receiver has to end before the route or graph is replaced.
 */
#include "plugins/Device_NdiReceive/NdiReceive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <QApplication>

#include "common/core/Timecode.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/devices/ndi/NdiLib.h"
#include "platform/dshow/MediaTypes.h"
#include "plugins/Device_NdiReceive/NdiSourceDialog.h"
#include "plugins/framework/DeviceStrings.h"
#include "plugins/framework/GraphPins.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

namespace {

constexpr unsigned kCaptionId = 59000;
// Captures wait up to 500 ms, so the sixteenth empty one in a row, after about 8 seconds, ends the
// connection.
constexpr int kLostAfterIdleCaptures = 15;

void Message(unsigned id, const char* fallback) {
    ShowErrorBox(nullptr, id, kCaptionId, fallback, "Error", 0);
}

int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The converter's name of an NDI picture format; 0 for one it cannot read.
uint32_t PixmillFormat(uint32_t ndiFourCC, int* bytesPerPixel) {
    *bytesPerPixel = 4;
    if (ndiFourCC == kNdiFourCCUYVY) {
        *bytesPerPixel = 2;
        return pixmill::kFmtUYVY;
    }
    if (ndiFourCC == kNdiFourCCBGRA) return pixmill::kFmtARGB32;
    if (ndiFourCC == kNdiFourCCBGRX) return pixmill::kFmtRGB32;
    return 0;
}

// The UYVY type the frame source emits for the mode.
void PictureType(const CDeviceModeData& mode, CMediaType* mt) {
    VIDEOINFOHEADER2 v{};
    // REFERENCE_TIME counts 100 ns units: 400000 is 40 ms, or 25 frames a second.
    v.AvgTimePerFrame = static_cast<REFERENCE_TIME>(mode.frameDurationA);
    v.dwInterlaceFlags = mode.fieldOrder == 1 ? 0xA5 : mode.fieldOrder == 2 ? 0xA1 : 0;
    v.dwPictAspectRatioX = static_cast<DWORD>(mode.aspectX);
    v.dwPictAspectRatioY = static_cast<DWORD>(mode.aspectY);
    v.bmiHeader.biSize = 40;
    v.bmiHeader.biWidth = mode.width;
    v.bmiHeader.biHeight = mode.height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biCompression = MAKEFOURCC('U', 'Y', 'V', 'Y');
    // Rows are rounded up to whole 32-bit words: 1920 pixels give 3840 bytes, and 1080 such rows
    // 4147200. The height may be negative, hence the abs.
    v.bmiHeader.biSizeImage =
        static_cast<DWORD>(((mode.width * 16 + 31) / 32) * 4 * std::abs(mode.height));
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_UYVY);
    mt->SetFormatType(&FORMAT_VideoInfo2);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(v.bmiHeader.biSizeImage);
    mt->SetFormat(&v, sizeof v);
}

}  // namespace

NdiInputDevice::NdiInputDevice() {
    SetName(kNdiInputDeviceName);
    ConvInstanceParams p{};
    p.iMode = -1;  // no GPU worker
    p.iHostValue = 4;
    p.iWidth = 720;
    p.iHeight = 576;
    p.dwFlags = 0x3C;
    p.iAspectX = 16;
    p.iAspectY = 9;
    m_converter.Img_InitConverter(&p);
}

NdiInputDevice::~NdiInputDevice() {
    StopReceiver();
    NdiInputDevice::ReleaseGraph();
}

int NdiInputDevice::ShowDeviceSettings(DeviceWindow parent) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    NdiSourceDialog dialog(static_cast<QWidget*>(parent), &m_settings, m_index);
    dialog.exec();
    return 0;
}

// Offers a single mode, 1920x1080 at 25 frames a second. BuildGraph takes it from index 0 when the
// live clip's mode has no usable size or duration.
int NdiInputDevice::RefreshModes() {
    ReadNdiSourceSettings(&m_settings, m_index);
    CDeviceModeList& list = m_videoModes;
    list.RemoveAll();
    {
        CLockGuard g(list.lockA, 0);
        auto* mode = new CDeviceMode();
        CDeviceModeData& d = mode->data;
        std::strncpy(d.id, "DEFAULT_OUT_MODE", sizeof d.id - 1);
        std::strncpy(d.displayName, "Automatic", sizeof d.displayName - 1);
        d.width = 1920;
        d.height = 1080;
        d.fieldOrder = 0;
        d.frameDurationA = d.frameDurationB = d.frameDurationC = 400000.0;
        d.outputKind = 0;
        list.Add(mode);
    }
    SetVideoPreviewAll(&list, 0, 1);
    SetAudioPreviewAll(&list, 0, 1);
    return 0;
}

// Hands out a shared owner, so that a pull can wait without holding m_audioLock. The receiver
// takes that lock to push; holding it through the wait would keep out the very data awaited. A
// route also outlives its replacement while a caller still uses it.
std::shared_ptr<AudioRoute> NdiInputDevice::Route() {
    std::lock_guard<std::mutex> lock(m_audioLock);
    return m_route;
}

// The format is set before the route is published, so other threads do not meet a route without
// one. The rate is fixed at 48000; frames of another rate turn into silence.
void NdiInputDevice::CreateAudioRoute(int channels) {
    auto route = std::make_shared<AudioRoute>();
    AudioRouteFormat f;
    f.formatTag = 1;
    f.channels = static_cast<uint16_t>(channels);
    f.sampleRate = 48000;
    f.bitsPerSample = 32;
    route->SetFormat(&f);
    std::lock_guard<std::mutex> lock(m_audioLock);
    m_route = std::move(route);
}

HRESULT NdiInputDevice::AddFrameSource() {
    HRESULT hr = S_OK;
    m_videoSource = AddNewFilter(CLSID_FrameSource, "Video Frame Source", &hr);
    if (!m_videoSource) return FAILED(hr) ? hr : E_FAIL;
    if (IPin* pin = FirstPin(m_videoSource, PINDIR_OUTPUT)) {
        IFrameSourceSettings* settings = nullptr;
        if (SUCCEEDED(pin->QueryInterface(IID_IFrameSourceSettings,
                                          reinterpret_cast<void**>(&settings))) &&
            settings) {
            CMediaType mt;
            PictureType(m_mode.data, &mt);
            settings->SetMediaType(&mt);
            settings->SetFrameDuration(kFrameSourceFillNone);
            settings->SetFrameDuration(static_cast<LONGLONG>(m_mode.data.frameDurationA));
            settings->Release();
        }
        pin->Release();
    }
    return S_OK;
}

// Builds source, grabber and null renderer for video, then the audio chain with its own null
// renderer. An early return leaves what was made so far in the members, and the next build starts
// by releasing it. m_graphBuilt is set last, once both control interfaces are there.
int NdiInputDevice::BuildGraph(void* hostValue, void* hostContext) {
    m_hostValue = hostValue;
    m_buildContext = hostContext;
    // The streams and the receiver use the audio route: both stop before it
    // is replaced.
    StopReceiver();
    ReleaseGraph();
    const int modeChannels = m_secondMode.data.audioChannels;
    // A first guess: a mode with 0 or 1 channels gives a route of 2, one with 16 gives 8. The
    // count the audio chain really carries is known later, and the route is then replaced if it
    // differs.
    CreateAudioRoute(std::clamp<int>(modeChannels, 2, 8));
    ReadNdiSourceSettings(&m_settings, m_index);
    m_mode = m_secondMode;  // the device captures in the live clip's mode
    m_converted = m_convertCpuNs = m_samplesNew = m_samplesRepeated = 0;
    if (m_mode.data.width <= 0 || m_mode.data.height <= 0 || m_mode.data.frameDurationA <= 0)
        if (CDeviceMode* automatic = m_videoModes.GetAt(0)) m_mode.data = automatic->data;
    SetDefaultFrameRateFromDuration(static_cast<int64_t>(m_mode.data.frameDurationA));

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr) || !m_graph) {
        m_graph = nullptr;
        Message(59001, "MixDeviceAudioVideoIn Failed to create the filter graph");
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = AddFrameSource();
    if (FAILED(hr)) {
        Message(59003,
                "MixDeviceAudioVideoOut cannot create FrameSource filter: PolyreelFilters.dll is "
                "not registered? ");
        return hr;
    }
    m_videoGrabber = AddNewFilter(CLSID_SampleFrameGrabber, "Video Frame Grabber", &hr);
    if (!m_videoGrabber) {
        Message(59004,
                "MixDeviceAudioVideoIn cannot create FrameGrabber filter: PolyreelFilters.dll is "
                "not registered? ");
        return hr;
    }
    IFrameGrabberSample* grab = nullptr;
    if (SUCCEEDED(m_videoGrabber->QueryInterface(IID_IFrameGrabberSample,
                                                 reinterpret_cast<void**>(&grab))) &&
        grab) {
        grab->SetCallback(&NdiInputDevice::OnNdiVideoSample, this);
        grab->Release();
    }
    m_nullVideoRenderer = AddNewFilter(CLSID_NullRenderer, "Null Video Renderer");
    if (!m_nullVideoRenderer) return -5;
    ConnectFirst(m_videoSource, m_videoGrabber);
    ConnectFirst(m_videoGrabber, m_nullVideoRenderer);

    int sourceChannels = modeChannels >= 1 && modeChannels <= 16 ? modeChannels : 2;
    int requested = sourceChannels;
    MixDeviceAudioVideoOut::BuildAudioChain(this, sourceChannels, &requested, m_graph,
                                            &NdiInputDevice::OnNdiAudioSample, &m_audioSource,
                                            &m_audioResampler, &m_audioGrabber, true, 0);
    m_nullAudioRenderer = AddNewFilter(CLSID_NullRenderer, "Null Audio Renderer");
    if (!m_nullAudioRenderer) return -5;
    ConnectFirst(m_audioResampler, m_nullAudioRenderer);
    // The route interleaves in the channel count the audio source's buffers
    // carry, so every channel lands where the grabber expects it.
    AM_MEDIA_TYPE audio{};
    // For a mode with one channel the route began with 2; if the source's type says 1, a new route
    // with 1 takes its place. The receiver is stopped at this point, so no pushed sound is lost.
    if (SUCCEEDED(GetAudioMediaType(&audio))) {
        if (const WAVEFORMATEX* w = GetWaveFormat(&audio); w && w->nChannels >= 1 &&
            w->nChannels <= 16 && w->nChannels != m_route->Format().channels)
            CreateAudioRoute(w->nChannels);
        FreeMediaType(audio);
    }

    hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    if (FAILED(hr) || !m_control) {
        m_control = nullptr;
        Message(59006, "Cannot find IMediaControl interface");
        return hr;
    }
    hr = m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking));
    if (FAILED(hr) || !m_seeking) {
        m_seeking = nullptr;
        Message(59007, "Cannot find IMediaSeeking interface");
        return hr;
    }
    m_graphBuilt = kGraphBuilt;
    return 0;
}

int NdiInputDevice::ReleaseGraph() {
    RemoveAllLiveCallbacks();
    TearDownGraph();
    return 0;
}

// The receiver starts whatever the graph answered, and the graph's result is returned. If it
// already runs, StartReceiver just stores the source name.
HRESULT NdiInputDevice::Run() {
    if (!m_control) return E_UNEXPECTED;
    const HRESULT hr = m_control->Run();
    StartReceiver(m_settings.source);
    return hr;
}

HRESULT NdiInputDevice::Stop() {
    if (!m_control) return E_UNEXPECTED;
    const HRESULT hr = MixDeviceAudioVideoIn::Stop();
    StopReceiver();
    return hr;
}

// Takes the frame source out of the graph, while the grabber, its renderer and the audio chain
// stay. OpenDevice recognises this state by a graph without m_videoSource. Stop's result is
// ignored, as a device without a control interface can be closed too.
int NdiInputDevice::CloseDevice(int) {
    Stop();
    if (!m_graph || !m_videoSource) return 0;
    RemoveFilter(m_videoSource);
    m_videoReplacement = AddNewFilter(CLSID_NullRenderer, "Null Video Renderer");
    return m_videoReplacement ? 0 : -5;
}

int NdiInputDevice::OpenDevice() {
    if (m_graph && !m_videoSource) {
        RemoveFilter(m_videoReplacement);
        const HRESULT hr = AddFrameSource();
        if (FAILED(hr)) return hr;
        if (m_videoGrabber) ConnectFirst(m_videoSource, m_videoGrabber);
    }
    Run();
    return 0;
}

// ---- receiver ----

std::string NdiInputDevice::SourceName() {
    std::lock_guard<std::mutex> lock(m_sourceLock);
    return m_sourceName;
}

int NdiInputDevice::StartReceiver(const char* source) {
    if (!source) return -1;
    {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        m_sourceName.assign(source, strnlen(source, 259));
    }
    // A running receiver keeps its connection; it reads the new name when it next searches.
    if (m_receiver.running()) return 0;
    m_pictureReady.reset();
    m_audioReady.reset();
    if (!m_receiver.start([this](hx::Event& stop) { ReceiverLoop(stop); }, "ndi-receive"))
        return -1;
    return 0;
}

int NdiInputDevice::StopReceiver() {
    // The receiver uses the device: it has ended before anything goes.
    m_receiver.finish(6000);
    // An empty picture makes ConvertPicture read the mode again at the next start, and until then
    // the callback leaves sample contents alone. The lock keeps out a callback that is still
    // copying.
    std::lock_guard<std::mutex> lock(m_pictureLock);
    m_picture = NdiPicture{};
    return 0;
}

// Each turn of the outer loop covers one connection: search, receive until the source is lost or
// stop is set, then clean up and search again. Breaks out of the inner loops need no flag, as the
// outer condition tests the same event.
void NdiInputDevice::ReceiverLoop(hx::Event& stop) {
    if (!NDIlib_initialize()) return;
    while (!stop.isSet()) {
        NdiFinder* finder = NDIlib_find_create();
        NdiReceiver* receiver = nullptr;
        while (!receiver && finder) {
            if (stop.wait(40)) break;
            NDIlib_find_wait_for_sources(finder, 1000);
            uint32_t count = 0;
            const NdiSource* sources = NDIlib_find_get_current_sources(finder, &count);
            const std::string wanted = SourceName();
            // Matches when the setting contains the source's whole name, so the setting "CAM 1
            // main" finds a source "CAM 1". Empty names are skipped because find would accept them
            // in any string. If no receiver comes back, the following entries are tried, then the
            // search repeats.
            for (uint32_t i = 0; sources && i < count && !receiver; ++i)
                if (sources[i].name && *sources[i].name &&
                    wanted.find(sources[i].name) != std::string::npos)
                    receiver = NDIlib_recv_create(&sources[i]);
        }
        if (finder) NDIlib_find_destroy(finder);
        if (!finder && stop.wait(40)) break;
        int idle = 0;
        while (receiver && !stop.isSet()) {
            NdiVideoFrame video;
            NdiAudioFrame audio;
            const NdiFrameType type = NDIlib_recv_capture(receiver, &video, &audio, 500);
            if (type == NdiFrameType::None) {
                if (++idle > kLostAfterIdleCaptures) break;  // lost: search again
            } else {
                idle = 0;
            }
            if (type == NdiFrameType::Video) {
                OnNdiVideoFrame(&video);
                NDIlib_recv_free_video(receiver, &video);
            } else if (type == NdiFrameType::Audio) {
                OnNdiAudioFrame(&audio);
                NDIlib_recv_free_audio(receiver, &audio);
            } else if (type == NdiFrameType::Error) {
                break;  // the sender went away
            }
            if (stop.wait(1)) break;
        }
        if (receiver) NDIlib_recv_destroy(receiver);
    }
    NDIlib_destroy();
}

NdiPicture NdiInputDevice::PictureCopy() {
    std::lock_guard<std::mutex> lock(m_pictureLock);
    return m_picture;
}

// The conversion runs under the picture lock, and the event is set after its release, so the woken
// callback does not run straight into a held lock. A failed frame sets no event and is not
// counted.
int NdiInputDevice::OnNdiVideoFrame(const NdiVideoFrame* frame) {
    if (!frame) return -1;
    const int64_t cpu = ThreadCpuNs();
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_pictureLock);
        result = ConvertPicture(*frame);
    }
    if (result == 0) {
        m_converted.fetch_add(1);
        m_convertCpuNs.fetch_add(ThreadCpuNs() - cpu);
        m_pictureReady.set();
    }
    return result;
}

NdiReceiveStats NdiInputDevice::Stats() const {
    NdiReceiveStats s;
    s.converted = m_converted.load();
    s.convertCpuNs = m_convertCpuNs.load();
    s.samplesNew = m_samplesNew.load();
    s.samplesRepeated = m_samplesRepeated.load();
    return s;
}

// The caller holds m_pictureLock. The result lands in p.picture as packed UYVY in the mode's size
// by one of three ways: a row copy, a single format conversion, or a resize through ARGB.
int NdiInputDevice::ConvertPicture(const NdiVideoFrame& frame) {
    NdiPicture& p = m_picture;
    p.sourceWidth = frame.xres;
    p.sourceHeight = frame.yres;
    p.sourceStride = frame.lineStrideBytes;
    p.sourceFourCC = frame.fourCC;
    if (frame.frameFormatType == kNdiFrameProgressive)
        p.fieldMode = 0;
    else if (frame.frameFormatType == kNdiFrameField0)
        p.fieldMode = 1;
    else if (frame.frameFormatType == kNdiFrameField1)
        p.fieldMode = 2;

    // An empty buffer marks the first picture since the receiver stopped. The size then comes from
    // the graph's video type where it can be had, otherwise from m_mode, and stays until the next
    // stop.
    if (p.picture.empty()) {
        p.modeWidth = m_mode.data.width;
        p.modeHeight = m_mode.data.height;
        p.frameDuration = static_cast<int64_t>(m_mode.data.frameDurationA);
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(GetVideoMediaType(&mt))) {
            if (const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(&mt)) {
                p.modeWidth = bih->biWidth;
                p.modeHeight = bih->biHeight;
                p.frameDuration = GetAvgTimePerFrame(&mt);
            }
            FreeMediaType(mt);
        }
        p.modeWidth = std::abs(p.modeWidth);
        p.modeHeight = std::abs(p.modeHeight);
        p.stride = 2 * p.modeWidth;
    }
    const int sw = std::abs(frame.xres), sh = std::abs(frame.yres);
    if (sw == 0 || sh == 0 || p.modeWidth == 0 || p.modeHeight == 0) return -1;
    int bytesPerPixel = 4;
    const uint32_t format = PixmillFormat(frame.fourCC, &bytesPerPixel);
    // A line must hold its pixels: 1920 of UYVY need 3840 bytes. Returning here leaves the
    // previous picture's pixels untouched.
    if (!frame.data || format == 0 || frame.lineStrideBytes < sw * bytesPerPixel) return -1;

    // Buffers for the larger of the mode's and the source's picture; a
    // source that grows gets larger ones.
    const size_t needed =
        std::max(size_t(4) * p.modeWidth * p.modeHeight, size_t(4) * size_t(sw) * size_t(sh));
    // Four bytes per pixel although UYVY takes two, because both buffers also serve for ARGB. A
    // 3840x2160 source in a 1920x1080 mode needs 33177600 bytes, where the mode alone would need
    // 8294400. Buffers do not shrink when the source does.
    if (p.picture.size() < needed) {
        p.picture.assign(needed, 0);
        p.scratch.assign(needed, 0);
        ++p.allocations;
    }

    const int mw = p.modeWidth, mh = p.modeHeight;
    const tagPicProps uyvyMode{pixmill::kFmtUYVY, mw, mh, 0};
    HRESULT hr = S_OK;
    if (sw == mw && sh == mh) {
        if (format == pixmill::kFmtUYVY) {
            const size_t row = size_t(mw) * 2;
            for (int y = 0; y < mh; ++y)
                std::memcpy(p.picture.data() + row * size_t(y),
                            frame.data + size_t(frame.lineStrideBytes) * size_t(y), row);
        } else {
            // NDI pictures are top-down: negative heights for the RGB ones.
            const tagPicProps src{format, sw, -sh, frame.lineStrideBytes / bytesPerPixel};
            // Strides are given in pixels: 7680 bytes of BGRA are 1920.
            hr = m_converter.Img_Convert2(frame.data, p.picture.data(), &src, &uyvyMode, nullptr,
                                          nullptr, true, nullptr);
        }
    } else {
        // Another size (or shape) than the mode's: through ARGB, resized. An
        // RGB source is resized as it came, a UYVY one converted first.
        const tagPicProps argbMode{pixmill::kFmtARGB32, mw, -mh, 0};
        const RECT sr{0, 0, sw, sh}, dr{0, 0, mw, mh};
        const uint8_t* argb = frame.data;
        tagPicProps argbSource{pixmill::kFmtARGB32, sw, -sh, frame.lineStrideBytes / 4};
        // p.picture doubles as workspace: it takes the source-sized ARGB picture with packed
        // lines, hence the stride of 0, and argb is pointed at it.
        if (format == pixmill::kFmtUYVY) {
            const tagPicProps src{format, sw, sh, frame.lineStrideBytes / 2};
            argbSource.iStride = 0;
            argb = p.picture.data();
            hr = m_converter.Img_Convert2(frame.data, p.picture.data(), &src, &argbSource, nullptr,
                                          nullptr, true, nullptr);
        }
        // Resizing goes from one buffer into the other, so p.picture can be overwritten with the
        // final UYVY afterwards. A step runs if the one before it succeeded.
        if (SUCCEEDED(hr))
            hr = m_converter.Img_ResizeARGB(argb, p.scratch.data(), &argbSource, &argbMode, &sr,
                                            &dr, p.fieldMode != 0 ? 1 : 0, 2);
        if (SUCCEEDED(hr))
            hr = m_converter.Img_Convert2(p.scratch.data(), p.picture.data(), &argbMode, &uyvyMode,
                                          nullptr, nullptr, true, nullptr);
    }
    // From here the fields describe the converted picture, no longer the frame received: a mode
    // 1920 wide gives a stride of 3840.
    p.sourceWidth = mw;
    p.sourceHeight = mh;
    p.sourceStride = 2 * mw;
    p.sourceFourCC = kNdiFourCCUYVY;
    return SUCCEEDED(hr) ? 0 : -1;
}

int NdiInputDevice::OnNdiAudioFrame(const NdiAudioFrame* frame) {
    if (!frame) return -1;
    // Nothing to take from an empty frame, and its bit depth is undefined.
    if (frame->samplesPerChannel <= 0 || frame->samplesPerChannel > 0xFFFF ||
        frame->channelStrideBytes <= 0 || frame->channels <= 0 || frame->channels > 0xFFFF ||
        !frame->data)
        return -1;
    AudioRouteFormat desc;
    desc.formatTag = 1;
    desc.channels = static_cast<uint16_t>(frame->channels);
    desc.samples = static_cast<uint16_t>(frame->samplesPerChannel);
    desc.sampleRate = static_cast<uint32_t>(std::max(frame->sampleRate, 0));
    // Derived from the plane: 1600 samples in 6400 bytes are 32 bits each. The product is taken in
    // 64 bits so it cannot overflow, and the cap keeps the value within its 16-bit field.
    desc.bitsPerSample = static_cast<uint16_t>(
        std::min<int64_t>(8ll * frame->channelStrideBytes / frame->samplesPerChannel, 0xFFFF));
    desc.layout = 0;
    desc.channelStride = frame->channelStrideBytes;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_audioLock);
        if (m_route) {
            m_route->SetLastFrame(desc, frame->timecode);
            result = m_route->PushNdiAudio(frame->data, &desc);
        }
    }
    m_audioReady.set();
    return result == 0 ? 0 : -1;
}

// Fills a sample from the graph with the latest picture. A new one is awaited for up to 5 ms;
// otherwise the held picture is repeated, so the output keeps its rate when the source pauses or
// runs slower. Errors are answered with S_OK, which lets the stream go on.
HRESULT NdiInputDevice::OnNdiVideoSample(IMediaSample* sample, int, void* context) {
    auto* device = static_cast<NdiInputDevice*>(context);
    if (!device) return S_OK;
    if (device->m_pictureReady.wait(5)) {
        // Reset before the copy: a picture arriving in between signals again for the next sample
        // instead of being missed.
        device->m_pictureReady.reset();
        device->m_samplesNew.fetch_add(1);
    } else {
        device->m_samplesRepeated.fetch_add(1);
    }
    BYTE* data = nullptr;
    if (!sample || FAILED(sample->GetPointer(&data)) || !data || sample->GetSize() <= 0)
        return S_OK;
    {
        std::lock_guard<std::mutex> lock(device->m_pictureLock);
        const NdiPicture& p = device->m_picture;
        if (!p.picture.empty()) {
            const size_t bytes =
                std::min({p.picture.size(), size_t(2) * p.modeWidth * p.modeHeight,
                          static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0)),
                          static_cast<size_t>(sample->GetSize())});
            std::memcpy(data, p.picture.data(), bytes);
        }
    }
    // Outside the lock, so slow listeners do not hold up the receiver. A sample is delivered even
    // before the first picture, with the contents it came with.
    device->DeliverVideo(sample);
    return S_OK;
}

HRESULT NdiInputDevice::OnNdiAudioSample(IMediaSample* sample, int, void* context) {
    auto* device = static_cast<NdiInputDevice*>(context);
    if (!device || !sample) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data || sample->GetSize() <= 0) return S_OK;
    const std::shared_ptr<AudioRoute> route = device->Route();
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    // Ten waits may time out, about 50 ms, before the pull gives up. Unlike video, a sample
    // without enough sound is not delivered; it just passes on through the graph.
    if (!route || route->PullAudio(reinterpret_cast<int16_t*>(data), length, 10) != 0)
        return S_OK;  // silence, for nobody
    device->DeliverAudio(sample);
    return S_OK;
}

// ---- plug-in object ----

Device_NdiReceive::Device_NdiReceive() = default;

Device_NdiReceive::~Device_NdiReceive() {
    // The panel was given the address of m_settings, so it goes before the members do. If Qt has
    // already deleted it with its parent, the pointer is null and the delete does nothing.
    delete m_panel.data();
    Device_NdiReceive::Release();
}

int Device_NdiReceive::OpenSettingsDialog(DeviceWindow parent, int, int) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 1;
    if (!m_panel) m_panel = new NdiSourceDialog(static_cast<QWidget*>(parent), &m_settings, 0);
    m_panel->show();
    m_panel->raise();
    return 1;
}

int Device_NdiReceive::HideSettingsDialog() {
    if (m_panel) m_panel->hide();
    return 1;
}

int Device_NdiReceive::Init(unsigned) {
    Release();
    ReadNdiSourceSettings(&m_settings, 0);
    std::string pattern = DeviceString(59033);
    if (pattern.empty()) pattern = "NDI Source Device %d";
    for (int i = 0; i < kNdiInputDevices; ++i) {
        // Shown in the program's language, found again by the English name.
        char name[128], key[128];
        // The pattern is a printf format and must take exactly one integer; with the fallback the
        // first device is called "NDI Source Device 1".
        std::snprintf(name, sizeof name, pattern.c_str(), i + 1);
        std::snprintf(key, sizeof key, "NDI Source Device %d (A/V)", i + 1);
        auto* device = new NdiInputDevice();
        device->m_index = i;
        device->RefreshModes();
        AddDevice(device, (std::string(name) + " (A/V)").c_str(), i, 0, key);
        device->CreateTapeDevices();
    }
    return 1;
}

int Device_NdiReceive::Release() {
    return ReleaseDevices();
}
