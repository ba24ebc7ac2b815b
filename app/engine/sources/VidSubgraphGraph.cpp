// The graph of a video or still-image clip source: a builder chosen by the
// file's extension turns the file into decoded pictures; every graph ends in
// the same tail (field swap, frame grabber, null renderer).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "app/engine/sources/VidSubgraph.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/media/GraphHelpers.h"
#include "common/media/MediaKind.h"
#include "common/media/MediaNotice.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/dshow/FilterServer.h"

using hx::ComPtr;

namespace {

// What the grabber takes behind the Motion-JPEG decoder: RGB32 pictures.
CMediaType mjpegDelivery() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetTemporalCompression(FALSE);
    VIDEOINFOHEADER v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biBitCount = 32;
    v.bmiHeader.biCompression = BI_RGB;
    v.bmiHeader.biPlanes = 1;
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
    return mt;
}

// Connects a decoder's output with the uncompressed type of the given pixel
// format it offers, where it offers one and the next filter takes it.
bool connectAs(IGraphBuilder* graph, IPin* from, IPin* to, uint32_t format) {
    ComPtr<IEnumMediaTypes> types;
    if (!format || !from || !to || FAILED(from->EnumMediaTypes(types.put())) || !types)
        return false;
    AM_MEDIA_TYPE* mt = nullptr;
    bool connected = false;
    while (!connected && types->Next(1, &mt, nullptr) == S_OK && mt) {
        if (mt->majortype == MEDIATYPE_Video && mt->subtype.Data1 == format &&
            mt->formattype == FORMAT_VideoInfo)
            connected = SUCCEEDED(graph->ConnectDirect(from, to, mt));
        DeleteMediaType(mt);
        mt = nullptr;
    }
    return connected;
}

// The size of the first video type a pin offers (0 x 0 when none says).
void offeredSize(IPin* pin, int* width, int* height) {
    *width = *height = 0;
    ComPtr<IEnumMediaTypes> types;
    if (!pin || FAILED(pin->EnumMediaTypes(types.put())) || !types) return;
    AM_MEDIA_TYPE* mt = nullptr;
    while (*width == 0 && types->Next(1, &mt, nullptr) == S_OK && mt) {
        if (const BITMAPINFOHEADER* h = GetBitmapInfoHeader(mt)) {
            *width = h->biWidth;
            *height = std::abs(h->biHeight);
        }
        DeleteMediaType(mt);
        mt = nullptr;
    }
}
}  // namespace

uint32_t VidSubgraph::PreferredFormat(int mediaWidth, int mediaHeight) const {
    if (const uint32_t forced = m_options.deliveryFormat) return forced;
    // Field work and scaling on the streaming thread start from RGB: the
    // decoder's scaler makes it in one pass.
    if (m_fieldOrder != 0 || m_dvFlag != 0) return kTagRGB32;
    const bool sameSize = m_outWidth <= 0 || m_outHeight <= 0 ||
        (m_outWidth == mediaWidth && m_outHeight == mediaHeight);
    if (!sameSize && m_options.scaleOnCpu) return kTagRGB32;
    // Planar 4:2:0 is the decoder's own picture, copied without conversion:
    // up as planes where the GPU converts it, else turned into RGB by the
    // converter's CPU kernels as the slot is filled.
    if (CPixmill::IsConversionSupportedInGPU(pixmill::kFmtI420, 0, 0) || sameSize)
        return pixmill::kFmtI420;
    // Scaled in the GPU pass anyway: packed 4:2:2 is converted in that pass.
    // (At the output's own size that pass would cost far more than the CPU's
    // conversion where the GPU is emulated.)
    return CPixmill::IsConversionSupportedInGPU(kTagYUY2, 0, 0) ? kTagYUY2 : kTagRGB32;
}

void VidSubgraph::SaveGraph() {
    if (!m_options.graphSave) return;
    DumpGraph(m_graph.get(), (hx::toUpperAscii(m_path) + "[VID]").c_str(),
              m_options.graphFolder.c_str());
}

ComPtr<IBaseFilter> VidSubgraph::AddFilter(const CLSID& clsid, const wchar_t* name) {
    ComPtr<IBaseFilter> f;
    if (FAILED(hx::createInstance(clsid, f)) || !f) return {};
    if (FAILED(m_graph->AddFilter(f.get(), name))) return {};
    m_filters.push_back(f);
    return f;
}

int VidSubgraph::BuildGraph() {
    m_callbackRequest.store(0);
    m_stopPosition = -1;
    m_durationUnknown = 0;
    m_videoStreams = 0;
    ReleaseGraph();
    const char* path = m_path.c_str();
    m_mediaKind = GetMediaKindFromPath(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(m_path, ec)) {
        MarkMediaMissing(m_mediaKind);
        m_mediaMissing = 1;
        return 0;
    }
    if (FAILED(hx::createInstance(CLSID_FilterGraph, m_graph)) || !m_graph) {
        MediaNotice(m_options.notices, "Failed to create the filter graph", "Error");
        return E_FAIL;
    }
    // The builder follows the file's own extension: a folder named like a
    // media file never decides how the file inside it is read.
    const std::string ext = UpperExtension(path);
    int r;
    if (m_mediaKind == hx::media::kKindStill) {
        m_still = 1;
        r = BuildImage(ext == ".TGA"       ? L"TGA Source"
                           : ext == ".BMP" ? L"BMP Source"
                                           : L"JPG Source");
    } else if (IsAviFile(path)) {
        r = BuildAvi();
    } else if (IsSplitterSourceFile(path)) {
        r = BuildSplitterSource();
    } else {
        r = BuildRendered();
    }
    if (r < 0) {
        MediaNotice(m_options.notices, "Failed to create the filter graph", "Error");
        SaveGraph();
        return r;
    }
    if (auto filter = m_graph.as<IMediaFilter>()) filter->SetSyncSource(nullptr);
    SaveGraph();
    if (const HRESULT hr = TakeGraphInterfaces(m_graph.get(), m_control.put(), m_seeking.put(),
                                               m_events.put(), m_options.notices);
        FAILED(hr))
        return hr;
    ReadTiming();
    return 0;
}

void VidSubgraph::ReadTiming() {
    m_mediaDuration = 0;
    if (m_videoStreams > 0) {
        LONGLONG d = 0;
        if (SUCCEEDED(m_seeking->GetDuration(&d))) m_mediaDuration = d;
        if (m_mediaDuration == 0) m_durationUnknown = 1;
    }
    m_frameMs = DefaultFrameRate != 0 ? 1000.0 / DefaultFrameRate : 40.0;
    if (!m_still && m_haveType) {
        const GUID& f = m_connectedType.formattype;
        if (f == FORMAT_VideoInfo || f == FORMAT_MPEGStreams || f == FORMAT_MPEGVideo ||
            f == FORMAT_MPEG2Video || f == FORMAT_VideoInfo2) {
            const float avg = static_cast<float>(GetAvgTimePerFrame(&m_connectedType)) / 10000.0f;
            if (avg != 0) m_frameMs = avg;
        }
    }
}

int VidSubgraph::ConnectTail(IPin* video, bool direct, bool fieldSwap) {
    try {
        auto connect = [&](IPin* a, IPin* b) {
            if (!a || !b) return E_POINTER;
            return direct ? m_graph->ConnectDirect(a, b, nullptr) : m_graph->Connect(a, b);
        };
        IPin* from = video;
        // Decoded video goes on in the form the picture is wanted in, where
        // the decoder offers it (Motion-JPEG and stills stay as they come).
        uint32_t wanted = 0;
        if (!m_mjpg && !m_still && !(m_videoOff && !m_lavGraph)) {
            int mw = 0, mh = 0;
            offeredSize(video, &mw, &mh);
            wanted = PreferredFormat(mw, mh);
        }
        if (fieldSwap) {
            m_swapFilter = AddFilter(CLSID_FrameSwapFields, L"DV Field Swap");
            IPin* in = m_swapFilter ? GetInputPin(m_swapFilter.get(), 0) : nullptr;
            const bool chosen = connectAs(m_graph.get(), from, in, wanted);
            if (!m_swapFilter || (!chosen && FAILED(connect(from, in)))) return -5;
            // The grabber is connected with the same type: a connection the
            // grabber proposed would have the field swap take it upstream.
            if (!chosen) wanted = 0;
            if (auto s = m_swapFilter.as<IFrameSwapFieldsSettings>()) s->SetSwapMode(m_swapMode);
            from = GetOutputPin(m_swapFilter.get(), 0);
        }
        auto renderer = AddFilter(CLSID_NullRenderer, L"Null Renderer");
        if (!renderer) return -5;
        if (m_videoOff && !m_lavGraph) {
            if (FAILED(connect(from, GetInputPin(renderer.get(), 0)))) return -5;
            ++m_videoStreams;
            return 0;
        }
        m_grabber = AddFilter(CLSID_SampleFrameGrabber, L"Video Frame Grabber");
        auto settings =
            m_grabber ? m_grabber.as<IFrameGrabberSample>() : ComPtr<IFrameGrabberSample>();
        if (!settings) return -5;
        settings->SetCallback(&VidSubgraph::ForwardSampleToSource, static_cast<MixSource*>(this));
        if (m_mjpg) {
            CMediaType accepted = mjpegDelivery();
            settings->SetAcceptedMediaType(&accepted);
        } else if (m_still) {
            // The image source hands out the file's coded picture: asking
            // for RGB32 has the graph put the decoder in between.
            CMediaType accepted;
            accepted.SetType(&MEDIATYPE_Video);
            accepted.SetSubtype(&MEDIASUBTYPE_RGB32);
            settings->SetAcceptedMediaType(&accepted);
        }
        IPin* grabberIn = GetInputPin(m_grabber.get(), 0);
        if (!connectAs(m_graph.get(), from, grabberIn, wanted) && FAILED(connect(from, grabberIn)))
            return -5;
        if (FAILED(connect(GetOutputPin(m_grabber.get(), 0), GetInputPin(renderer.get(), 0))))
            return -5;
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(settings->GetConnectedMediaType(&mt))) {
            m_connectedType = mt;
            m_haveType = true;
            if (const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&mt)) {
                m_mediaWidth = h->biWidth;
                m_mediaHeight = h->biHeight;
            }
            m_mediaFormat = mt.subtype.Data1;
            FreeMediaType(mt);
        }
        ++m_videoStreams;
        return 0;
    } catch (...) {
        MediaNotice(m_options.notices,
                    "Failed to create the filter graph, incompatible pixel format type.",
                    "Decoding Error");
        return -6;
    }
}

int VidSubgraph::BuildImage(const wchar_t* name) {
    auto source = AddFilter(CLSID_StillImageSource, name);
    if (!source) return -5;
    auto file = source.as<IFileSourceFilter>();
    const HRESULT hr = file ? file->Load(hx::toWide(m_path).c_str(), nullptr) : E_NOINTERFACE;
    if (FAILED(hr)) {
        MediaNotice(m_options.notices, "IMG Source Filter cannot open File!", "Error");
        return hr;
    }
    IPin* out = GetOutputPin(source.get(), 0);
    return out ? ConnectTail(out, false, false) : 0;
}

int VidSubgraph::BuildAvi() {
    auto reader = AddFilter(CLSID_AsyncReader, L"Avi Source");
    auto file = reader ? reader.as<IFileSourceFilter>() : ComPtr<IFileSourceFilter>();
    if (!file) {
        MediaNotice(m_options.notices, "IID_IFileSourceFilter Filter Not found", "Error");
        return E_NOINTERFACE;
    }
    if (FAILED(file->Load(hx::toWide(m_path).c_str(), nullptr))) return -2;
    auto splitter = AddFilter(CLSID_AviSplitter, L"Avi Splitter");
    if (!splitter) return -3;
    if (FAILED(m_graph->ConnectDirect(GetOutputPin(reader.get(), 0), GetInputPin(splitter.get(), 0),
                                      nullptr)))
        return -3;
    IPin* video = GetOutputPin(splitter.get(), 0);
    if (!video) return 0;
    int r;
    if (IsPinMjpeg(video)) {
        m_mjpg = 1;
        auto decoder = AddFilter(CLSID_MjpegDec, L"MJPG Decoder");
        if (!decoder ||
            FAILED(m_graph->ConnectDirect(video, GetInputPin(decoder.get(), 0), nullptr)))
            return -5;
        r = ConnectTail(GetOutputPin(decoder.get(), 0), false, true);
    } else {
        if (FAILED(m_graph->Render(video))) return E_FAIL;
        r = KeepRenderedVideo();
    }
    if (r < 0) return r;
    if (IPin* audio = GetOutputPin(splitter.get(), 1)) {
        m_graph->Render(audio);
        RemoveAudioRenderers();
    }
    return 0;
}

// The audio of a video clip is played by its own audio source.
void VidSubgraph::RemoveAudioRenderers() {
    ComPtr<IPin> fed(RemoveRenderersByMajorType(m_graph.get(), &MEDIATYPE_Audio), false);
}

int VidSubgraph::KeepRenderedVideo() {
    ComPtr<IBaseFilter> renderer;
    if (FAILED(GetVideoRenderer(m_graph.get(), renderer.put())) || !renderer) return -10;
    // The picture is taken before the graph's own converters and renderer.
    ComPtr<IPin> from;
    for (const char* name : {"Color Space Converter", "AVI Decompressor"}) {
        ComPtr<IBaseFilter> f(FindFilterByName(m_graph.get(), name), false);
        if (f && !from) {
            IPin* in = GetInputPin(f.get(), 0);
            if (in) in->ConnectedTo(from.put());
        }
        if (f) m_graph->RemoveFilter(f.get());
    }
    if (!from) {
        IPin* in = GetInputPin(renderer.get(), 0);
        if (in) in->ConnectedTo(from.put());
    }
    m_graph->RemoveFilter(renderer.get());
    if (!from) return -10;
    return ConnectTail(from.get(), false, true);
}

int VidSubgraph::BuildSplitterSource() {
    m_lavGraph = 1;
    auto source = AddFilter(CLSID_LAVSplitterSource, L"Source-Splitter");
    auto file = source ? source.as<IFileSourceFilter>() : ComPtr<IFileSourceFilter>();
    if (!file) {
        MediaNotice(m_options.notices, "LAVSplitterSource Filter Not found (register it)!",
                    "Error");
        return E_NOINTERFACE;
    }
    file->Load(hx::toWide(m_path).c_str(), nullptr);
    auto decoder = AddFilter(CLSID_LAVVideoDecoder, L"Video Decoder");
    if (!decoder) {
        MediaNotice(m_options.notices, "LAVVideoDecoder Filter Not found (register it)!", "Error");
        return E_NOINTERFACE;
    }
    IPin* video = nullptr;
    for (int i = 0; i < 2; ++i)
        if (IPin* pin = GetOutputPin(source.get(), i); pin && IsVideoPin(pin)) {
            video = pin;
            break;
        }
    if (!video) return 0;
    if (FAILED(m_graph->ConnectDirect(video, GetInputPin(decoder.get(), 0), nullptr))) return -5;
    return ConnectTail(GetOutputPin(decoder.get(), 0), true, true);
}

int VidSubgraph::BuildRendered() {
    if (FAILED(m_graph->RenderFile(hx::toWide(m_path).c_str(), nullptr))) return E_FAIL;
    const int r = KeepRenderedVideo();
    if (r < 0) return r;
    RemoveAudioRenderers();
    return 0;
}

void VidSubgraph::ReleaseGraph() {
    if (!m_graph) return;
    try {
        m_stopPosition = -1;
        StopGraphForRelease(m_control.get(), [this] {
            m_pausePending.store(0);
            m_inactive.store(0);
        });
        m_events = nullptr;
        m_control = nullptr;
        m_seeking = nullptr;
        m_swapFilter = nullptr;
        m_grabber = nullptr;
        for (auto& f : m_filters) m_graph->RemoveFilter(f.get());
        m_filters.clear();
        if (!m_lavGraph) RemoveAllFilters(m_graph.get());
        m_graph = nullptr;
    } catch (...) {}
}
