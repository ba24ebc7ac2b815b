/*
 * Finds out what a media file holds by building a DirectShow graph for it, letting null renderers
 * take the place of the real ones and reading the media types agreed on their connections. A job
 * object carries copies of the caller's path and values to a thread of its own; there ProbeGraph
 * picks a build route by kind and extension, then does the video part (with the optional grab) and
 * after it the audio part. The caller copies the results back once the thread has ended in time.
 * The sequence probe uses the same bounded thread, but lists a folder and counts numbered names
 * instead of building a graph.
 */
#include "common/media/MediaProbe.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "common/core/Timecode.h"
#include "common/media/GraphHelpers.h"
#include "common/media/MediaKind.h"
#include "common/media/MediaNotice.h"
#include "common/media/StillImage.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/core/Event.h"
#include "platform/core/Paths.h"
#include "platform/core/Thread.h"
#include "platform/dshow/FilterServer.h"
#include "platform/dshow/MediaTypes.h"

using hx::ComPtr;

namespace {

// The aspect of a picture of w x h square pixels, as the clip record keeps
// it (each term below 256): the size in lowest terms (1920x1080 is 16/9),
// else the width per 100 lines of height.
void PictureAspect(int w, int h, int* x, int* y) {
    // An empty size leaves *x and *y as they were. 1366x768 reduces to 683/384, which is too large
    // to keep, so it becomes 178/100; the clamp holds extremely wide or narrow strips within 1 to
    // 255.
    if (w <= 0 || h <= 0) return;
    const int d = std::gcd(w, h);
    if (w / d < 256 && h / d < 256) {
        *x = w / d;
        *y = h / d;
        return;
    }
    *x = std::clamp(static_cast<int>(std::lround(100.0 * w / h)), 1, 255);
    *y = 100;
}

// ---- the grab ----

// Shared by the prober and the streaming thread. A prober that gives up
// leaves the graph running (see teardown) and with it this context: the
// streaming thread may still be inside the callback or call it later, so the
// context outlives the wait and holds its own picture and event.
struct GrabContext {
    // Guards picture, filled and abandoned. The prober takes it before dropping the picture
    // memory, the callback for the whole of its copy.
    std::mutex lock;
    std::vector<uint8_t> picture;  // the first picture at or after the seek point
    bool filled = false;
    bool abandoned = false;  // the prober gave up: nothing more is copied
    hx::Event ready{false};
};

// Runs on the streaming thread: copies the first picture at or after the seek
// point once, then signals. Pictures decoded only to reach it are skipped.
HRESULT GrabFrameCallback(IMediaSample* sample, int, void* context) {
    auto* ctx = static_cast<GrabContext*>(context);
    if (!ctx || !sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        // Sample times count from the seek target, so a picture that stops at or before 0 was
        // decoded only on the way there. A sample without times can be told only by its preroll
        // flag.
        if (stop <= 0) return S_OK;
    } else if (sample->IsPreroll() == S_OK) {
        return S_OK;
    }
    BYTE* data = nullptr;
    const long length = sample->GetActualDataLength();
    // An unusable sample is passed over with S_OK, which keeps the stream flowing so that a later
    // one can still fill the picture.
    if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return S_OK;
    std::lock_guard<std::mutex> g(ctx->lock);
    if (ctx->filled || ctx->abandoned || ctx->picture.empty()) return S_OK;
    // The buffer was sized from the connected format. The smaller of both lengths bounds the copy,
    // and a short sample leaves the rest of the picture zero.
    std::memcpy(ctx->picture.data(), data,
                std::min(static_cast<size_t>(length), ctx->picture.size()));
    ctx->filled = true;
    ctx->ready.set();
    return S_OK;
}

// ---- the probe graph ----

class ProbeGraph {
public:
    // Keeps info and longWait as plain pointers and writes through them while probing, so both
    // must outlive this object; ProbeJob holds them beside it.
    ProbeGraph(std::string path, MediaFileValues* info, int grab, bool* longWait)
        : m_path(std::move(path)),
          m_wpath(hx::toWide(m_path)),
          m_info(info),
          m_grab(grab != 0),
          m_longWait(longWait) {}
    ~ProbeGraph() { teardown(); }

    int probe(std::unique_ptr<GrabbedImage>* image);

private:
    // Creates a filter, puts it into the graph and records it in m_held, which teardown later
    // walks. An empty pointer means that it could not be created or added.
    ComPtr<IBaseFilter> add(const CLSID& clsid, const wchar_t* name) {
        ComPtr<IBaseFilter> f;
        if (FAILED(hx::createInstance(clsid, f)) || !f) return {};
        if (FAILED(m_graph->AddFilter(f.get(), name))) return {};
        m_held.push_back(f);
        return f;
    }
    bool newGraph() { return SUCCEEDED(hx::createInstance(CLSID_FilterGraph, m_graph)) && m_graph; }
    // A source loaded with the path; false with a notice when it has no file
    // source interface. *loaded tells whether the file opened.
    bool loadSource(const CLSID& clsid, const wchar_t* name, const char* notice,
                    ComPtr<IBaseFilter>* out, bool* loaded) {
        *out = add(clsid, name);
        auto fs = *out ? out->as<IFileSourceFilter>() : ComPtr<IFileSourceFilter>();
        if (!fs) {
            MediaNotice(notice, "Error");
            return false;
        }
        *loaded = SUCCEEDED(fs->Load(m_wpath.c_str(), nullptr));
        // True even when the file did not open: the result says that the source filter is usable,
        // and *loaded carries the rest.
        return true;
    }
    // Renders every output of a filter with the system's filters; the video
    // and audio parts swap the renderers for null renderers afterwards.
    void renderOutputs(IBaseFilter* f) {
        // Ends at the first missing pin. The result of each Render is ignored, so an output that
        // no filter can take does not keep the others from being rendered.
        for (int i = 0; IPin* pin = GetOutputPin(f, i); ++i) m_graph->Render(pin);
    }

    bool buildWave();
    bool buildAvi();
    bool buildSplitterSource(const CLSID& clsid, const wchar_t* name);
    bool buildTga();
    bool buildRender() {
        return newGraph() && SUCCEEDED(m_graph->RenderFile(m_wpath.c_str(), nullptr));
    }

    bool videoPart(std::unique_ptr<GrabbedImage>* image);
    bool grabInto(IPin* from, std::unique_ptr<GrabbedImage>* image);
    void readVideoFormat();
    bool audioPart();
    void teardown();

    std::string m_path;
    std::wstring m_wpath;
    MediaFileValues* m_info;
    bool m_grab;
    // Points at the job's flag, which probe raises for AVI files. Here it lengthens the state wait
    // in videoPart from 500 to 2000 ms; the time-out of the whole job is chosen earlier, from the
    // caller's argument.
    bool* m_longWait;
    ComPtr<IGraphBuilder> m_graph;
    // Filters created through add. Those the graph brings in by itself while rendering are not
    // listed here.
    std::vector<ComPtr<IBaseFilter>> m_held;
    ComPtr<IBaseFilter> m_nullVideo, m_nullAudio;
    int m_keepGraph = 0;  // 2: a grab timed out and the graph is left running
    int64_t m_durationMs = 0;
};

// Builds source, parser and null renderer by hand, so that no sound device is needed. True says
// that the needed filters exist, not that the file opened or the chain connected.
bool ProbeGraph::buildWave() {
    if (!newGraph()) return false;
    ComPtr<IBaseFilter> src;
    bool loaded = false;
    if (!loadSource(CLSID_AsyncReader, L"Wave Source", "IID_IFileSourceFilter Filter Not found",
                    &src, &loaded))
        return false;
    auto parser = add(CLSID_WAVEParser, L"Wave Parser");
    auto nullA = add(CLSID_NullRenderer, L"Null RendererA");
    if (!nullA) return false;
    if (!loaded || !GetOutputPin(src.get(), 0)) return true;
    // A missing parser or a refused connection is not an error here: the graph stays incomplete
    // and the probe goes on to ask it for a duration.
    if (parser &&
        SUCCEEDED(m_graph->Connect(GetOutputPin(src.get(), 0), GetInputPin(parser.get(), 0))))
        if (IPin* out = GetOutputPin(parser.get(), 0))
            m_graph->Connect(out, GetInputPin(nullA.get(), 0));
    return true;
}

// Connects source and splitter itself, puts a named decoder behind Xvid and MJPEG video, and
// leaves the remaining choice of filters to Render. A file that does not open still gives true; a
// missing decoder gives false.
bool ProbeGraph::buildAvi() {
    if (!newGraph()) return false;
    ComPtr<IBaseFilter> src;
    bool loaded = false;
    if (!loadSource(CLSID_AsyncReader, L"AsyncReader File Source",
                    "Source Filter Not found (register it)!", &src, &loaded))
        return false;
    auto splitter = add(CLSID_AviSplitter, L"Avi Splitter");
    if (!splitter) return false;
    if (!loaded) return true;
    if (FAILED(m_graph->Connect(GetOutputPin(src.get(), 0), GetInputPin(splitter.get(), 0))))
        return true;
    IPin* current = GetOutputPin(splitter.get(), 0);
    // ConnectDirect allows no filter in between, so the named decoder is certain to be the one
    // used. From then on current is the decoder's output, and the Render below continues from
    // decoded pictures.
    if (current && IsPinXvid(current)) {
        auto dec = add(CLSID_MLMP4Decoder, L"ML MP4 Decoder");
        if (!dec || FAILED(m_graph->ConnectDirect(current, GetInputPin(dec.get(), 0), nullptr)))
            return false;
        current = GetOutputPin(dec.get(), 0);
    } else if (current && IsPinMjpeg(current)) {
        m_info->iIsMjpeg = 1;
        auto dec = add(CLSID_MjpegDec, L"MJPG Decoder");
        if (!dec || FAILED(m_graph->ConnectDirect(current, GetInputPin(dec.get(), 0), nullptr)))
            return false;
        current = GetOutputPin(dec.get(), 0);
    }
    if (current) m_graph->Render(current);
    // The splitter's second output is optional: a file with one stream has no such pin, and the
    // result of rendering it is not checked.
    if (IPin* audio = GetOutputPin(splitter.get(), 1)) m_graph->Render(audio);
    return true;
}

// Shared by network streams and the container files; they differ only in the source filter that is
// handed in.
bool ProbeGraph::buildSplitterSource(const CLSID& clsid, const wchar_t* name) {
    if (!newGraph()) return false;
    ComPtr<IBaseFilter> src;
    bool loaded = false;
    if (!loadSource(clsid, name, "Source Filter Not found (register it)!", &src, &loaded))
        return false;
    if (loaded) renderOutputs(src.get());
    return true;
}

bool ProbeGraph::buildTga() {
    if (!newGraph()) return false;
    ComPtr<IBaseFilter> src;
    bool loaded = false;
    if (!loadSource(CLSID_TGASource, L"TGA Source", "Source Filter Not found (register it)!", &src,
                    &loaded))
        return false;
    if (loaded) renderOutputs(src.get());
    return true;
}

// Answers from the kind alone where that is enough, and otherwise builds a graph and measures it.
// Returns 0 or -1; values set before a failure stay in the record.
int ProbeGraph::probe(std::unique_ptr<GrabbedImage>* image) {
    using namespace hx::media;
    const char* path = m_path.c_str();
    const int kind = GetMediaKindFromPath(path);
    if (kind == kKindUnknown) return -1;
    MediaFileValues& info = *m_info;

    if (kind == kKindStill) {
        info.iHasVideo = 1;
        info.iIsStill = 1;
        int w = 0, h = 0;
        // A depth of 0 means that the picture could not be measured this way. The still then falls
        // through to the graph route with iIsStill left at 1, which later gives it duration 0 and
        // dFrameValue 1.
        if (int depth = StillImageDepth(m_path, &w, &h)) {
            info.iWidth = w;
            info.iHeight = h;
            info.iBitsPerPixel = depth;
            // A picture's pixels are square: its aspect is its size.
            PictureAspect(w, h, &info.iAspectX, &info.iAspectY);
            return 0;
        }
    }
    // These kinds hold no picture or sound to measure, so the flags are the whole answer and no
    // graph is built.
    if (kind == kKindDmx || kind == kKindFirework || kind == kKindStage || kind == kKindEffect) {
        info.iIsStill = 0;
        info.iHasVideo = 0;
        info.iIsDmx = kind == kKindDmx;
        info.iIsFirework = kind == kKindFirework;
        info.iIsStageProject = kind == kKindStage;
        info.iIsEffect = kind == kKindEffect;
        return 0;
    }
    if (kind == kKindTitle) {
        info.iIsStill = 0;
        info.iHasVideo = 1;
        info.iIsDmx = 0;
        info.iIsTitlePage = 1;
        return 0;
    }

    // Set from the extension before any graph exists, so they hold even if the build fails;
    // readVideoFormat relies on iIsCameraBmp being known by then.
    info.iIsMxf = IsMxfFile(path);
    info.iIsMpeg = IsMpegFile(path);
    info.iIsMts = IsMtsFile(path);
    info.iIsMov = IsMovFile(path);
    info.iIsCameraBmp = IsCameraBmpFile(path);
    if (FAILED(CoInitialize(nullptr))) return -1;

    bool built;
    // The stream test comes first because an address may end in a file extension, and the branches
    // below would then take it for a local file.
    if (kind == kKindStream) {
        built = buildSplitterSource(CLSID_URLSource, L"URL Source");
    } else if (IsWavFile(path)) {
        built = buildWave();
    } else if (IsAviFile(path)) {
        *m_longWait = true;
        built = buildAvi();
    } else if (IsTgaFile(path)) {
        built = buildTga();
    } else if (IsSplitterSourceFile(path)) {
        built = buildSplitterSource(CLSID_LAVSplitterSource, L"LAV Splitter Source");
    } else {
        built = buildRender();
    }
    if (!built || !m_graph) return -1;

    auto seeking = m_graph.as<IMediaSeeking>();
    LONGLONG duration = 0;
    if (!seeking || FAILED(seeking->GetDuration(&duration))) return -1;
    if (info.iIsStill == 1) {
        m_durationMs = 0;
        info.dFrameValue = 1;
    } else {
        // DirectShow counts in units of 100 ns: 90000000 becomes 9000 ms. grabInto needs this
        // value to limit its seek, so it is set before videoPart runs.
        m_durationMs = duration / 10000;
    }
    info.dDurationMs = static_cast<double>(m_durationMs);

    if (!videoPart(image)) return -1;
    if (!audioPart()) return -1;
    CoUninitialize();
    return 0;
}

// Takes the real video renderer out, keeps the pin that fed it, and hangs first the grabber and
// then a null renderer on that pin. No video renderer in the graph means no video, which is a
// success.
bool ProbeGraph::videoPart(std::unique_ptr<GrabbedImage>* image) {
    ComPtr<IBaseFilter> renderer;
    if (FAILED(GetVideoRenderer(m_graph.get(), renderer.put()))) return false;
    if (!renderer) {
        m_info->iHasVideo = 0;
        return true;
    }
    ComPtr<IPin> from;
    IPin* in = GetInputPin(renderer.get(), 0);
    // The feeding pin has to be fetched before the disconnects below; afterwards the renderer
    // could no longer name it.
    if (!in || FAILED(in->ConnectedTo(from.put())) || !from) return false;
    m_graph->Disconnect(from.get());
    m_graph->Disconnect(in);
    m_graph->RemoveFilter(renderer.get());
    if (!m_nullVideo && FAILED(hx::createInstance(CLSID_NullRenderer, m_nullVideo))) return false;
    if (FAILED(m_graph->AddFilter(m_nullVideo.get(), nullptr))) return false;

    m_info->iHasVideo = 1;
    if (m_grab && !grabInto(from.get(), image)) return false;
    // After a timed-out grab the graph is still running and the pin still feeds the grabber, so it
    // cannot be connected again. The format fields then keep their earlier values.
    if (m_keepGraph) return true;
    // Behind the grab too, the picture's format is read off the null renderer.
    if (FAILED(m_graph->Connect(from.get(), GetInputPin(m_nullVideo.get(), 0)))) return false;
    if (auto control = m_graph.as<IMediaControl>()) {
        // Pausing starts the stream without playing it. The wait is limited and its outcome
        // ignored: the format is read from the connection even if the graph has not settled.
        control->Pause();
        OAFilterState st;
        control->GetState(*m_longWait ? 2000 : 500, &st);
        readVideoFormat();
        control->Stop();
    }
    m_info->iHasVideo = 1;
    return true;
}

// Inserts the grabber between from and the null renderer, seeks, pauses and waits for the callback
// to fill the context. False fails the whole probe; true may also come without a picture, after a
// time-out or when the connected type cannot be read.
bool ProbeGraph::grabInto(IPin* from, std::unique_ptr<GrabbedImage>* image) {
    ComPtr<IBaseFilter> grabber = add(CLSID_SampleFrameGrabber, L"Video Frame Grabber");
    auto settings = grabber ? grabber.as<IFrameGrabberSample>() : ComPtr<IFrameGrabberSample>();
    if (!settings) return false;
    CMediaType accepted;
    // Fixes the grabber's input to 32-bit RGB, so Connect has to bring in whatever conversion is
    // needed and the picture size can be reckoned at 4 bytes per pixel.
    accepted.SetType(&MEDIATYPE_Video);
    accepted.SetSubtype(&MEDIASUBTYPE_RGB32);
    accepted.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biBitCount = 32;
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biPlanes = 1;
    accepted.SetFormat(&vih, sizeof vih);
    settings->SetAcceptedMediaType(&accepted);
    if (FAILED(m_graph->Connect(from, GetInputPin(grabber.get(), 0)))) return false;
    if (FAILED(m_graph->Connect(GetOutputPin(grabber.get(), 0), GetInputPin(m_nullVideo.get(), 0))))
        return false;

    // Undoes the insertion so that videoPart can connect from to the null renderer directly. The
    // callback goes first, since its context ends with this function, and the m_held entry is
    // erased so that teardown does not remove the filter again.
    auto removeGrabber = [&] {
        settings->SetCallback(nullptr, nullptr);
        DisconnectFilterOutputs(m_graph.get(), grabber.get());
        m_graph->Disconnect(from);
        m_graph->Disconnect(GetInputPin(grabber.get(), 0));
        m_graph->RemoveFilter(grabber.get());
        std::erase_if(m_held,
                      [&](const ComPtr<IBaseFilter>& f) { return f.get() == grabber.get(); });
    };
    AM_MEDIA_TYPE mt{};
    if (FAILED(settings->GetConnectedMediaType(&mt))) {
        removeGrabber();
        return true;
    }
    BITMAPINFOHEADER bih{};
    REFERENCE_TIME frame = 0;
    double backoff = 0;
    bool known = true;
    // The format block is cast only after its type and length have been checked. The MPEG-1 and
    // MPEG-2 formats begin with the plain headers, so the same two casts serve them.
    if (mt.pbFormat &&
        (mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGStreams ||
         mt.formattype == FORMAT_MPEGVideo) &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        bih = v->bmiHeader;
        frame = v->AvgTimePerFrame;
        backoff = IsMpegFile(m_path.c_str()) ? 0.5 : 1.0;
    } else if (mt.pbFormat &&
               (mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
               mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        bih = v->bmiHeader;
        frame = v->AvgTimePerFrame;
        backoff = 1.0;
    } else {
        known = false;
    }
    FreeMediaType(mt);
    // The limits also bound the buffer below: 16384 x 16384 x 4 is 1 GiB. The height may be
    // negative, which marks a top-down picture.
    if (!known || bih.biWidth <= 0 || bih.biHeight == 0 || bih.biWidth > 16384 ||
        std::abs(bih.biHeight) > 16384)
        return false;

    const int width = bih.biWidth;
    const int height = std::abs(bih.biHeight);
    auto ctx = std::make_unique<GrabContext>();
    // Sized before the callback is set, because the callback refuses an empty picture. The cast
    // comes first so that the product is not reckoned in int; 1920x1080 needs 8294400 bytes.
    ctx->picture.resize(static_cast<size_t>(width) * height * 4);
    settings->SetCallback(GrabFrameCallback, ctx.get());
    auto control = m_graph.as<IMediaControl>();
    auto seeking = m_graph.as<IMediaSeeking>();
    if (!control || !seeking) return false;

    // The last picture starts one frame before the end (half a frame for MPEG
    // streams, whose reported end is less exact): never aim past it.
    CTimecode tc;
    tc.SetFrame(1);
    const double frameMs = tc.GetMs();
    double pos = m_info->dFrameValue;
    if (pos < 0) pos = 0;
    // With a frame of 40 ms and a duration of 10000 ms the limit is 9960, or 9980 for MPEG. A clip
    // shorter than that step gives a negative limit, which the second test against 0 raises again.
    const double last = static_cast<double>(m_durationMs) - static_cast<int>(frameMs * backoff);
    if (pos >= last) pos = last;
    if (pos < 0) pos = 0;
    // Aim a tenth of a millisecond before the picture: the decoders hand on
    // only pictures that start at or after the seek point.
    LONGLONG target =
        static_cast<LONGLONG>(RoundToMultiple(pos * 10000, static_cast<double>(frame))) - 1000;
    // At 400000 units per frame, 1010 ms is 10100000, which rounds to frame 25 at 10000000 and
    // gives a target of 9999000. The very first picture would give -1000, hence the floor at 0.
    if (target < 0) target = 0;
    seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                          AM_SEEKING_NoPositioning);
    // A paused graph already pushes data towards its renderers, so the callback is reached without
    // running the graph.
    control->Pause();
    if (!ctx->ready.wait(6000)) {
        // The graph is left running with the context: it copies nothing
        // more, and its picture memory goes now.
        {
            // Taking the lock waits for a copy in progress to finish; otherwise the memory could
            // be freed in the middle of it.
            std::lock_guard<std::mutex> g(ctx->lock);
            ctx->abandoned = true;
            ctx->picture = {};
        }
        ctx.release();  // owned from here on by the abandoned graph's grabber
        // Tells videoPart to skip reading the format and teardown to leave the graph alone. The
        // probe itself still succeeds, with iGrabTimedOut as the sign that the picture is absent.
        m_keepGraph = 2;
        m_info->iGrabTimedOut = 1;
        return true;
    }
    // Read without the lock: filled was set before the event, and from then on the callback copies
    // nothing more.
    const std::vector<uint8_t>& dib = ctx->picture;
    auto img = std::make_unique<GrabbedImage>();
    img->width = width;
    img->height = height;
    img->stride = width * 4;
    img->pixels.resize(dib.size());
    // A positive height is a bottom-up picture.
    for (int y = 0; y < height; ++y) {
        // For a bottom-up picture of 1080 rows, output row 0 comes from source row 1079 and row
        // 1079 from source row 0.
        const int srcRow = bih.biHeight > 0 ? height - 1 - y : y;
        std::memcpy(img->pixels.data() + static_cast<size_t>(y) * img->stride,
                    dib.data() + static_cast<size_t>(srcRow) * width * 4,
                    static_cast<size_t>(width) * 4);
    }
    *image = std::move(img);
    // The graph must be stopped before its pins can be disconnected, and the stop also ends the
    // calls into ctx, which is freed on return.
    control->Stop();
    removeGrabber();
    return true;
}

// Copies the picture values out of the media type on the renderer's input, so the connection must
// exist when this is called. A format that none of the branches knows leaves size, rate and aspect
// unchanged.
void ProbeGraph::readVideoFormat() {
    ComPtr<IBaseFilter> renderer;
    if (FAILED(GetVideoRenderer(m_graph.get(), renderer.put())) || !renderer) return;
    MediaFileValues& info = *m_info;
    info.iDvSplitter = HasDvSplitter(m_graph.get());
    // Replaces the initial 1 with progressive; only an interlaced flag in one of the newer headers
    // changes it again below.
    info.iFieldOrder = 0;
    AM_MEDIA_TYPE mt{};
    IPin* in = GetInputPin(renderer.get(), 0);
    if (!in || FAILED(in->ConnectionMediaType(&mt))) return;
    // Size, bit rate, depth and rate from a picture header of either kind.
    auto take = [&](const BITMAPINFOHEADER& bih, DWORD bitRate, REFERENCE_TIME frame) {
        info.iWidth = bih.biWidth;
        info.iHeight = bih.biHeight;
        info.iBitRate = static_cast<int>(bitRate);
        info.iBitsPerPixel = bih.biBitCount * bih.biPlanes;
        info.llFrameDuration = frame;
        // 400000 units give 25 frames per second. A header without a frame time keeps the rate
        // already in the record and avoids a division by zero.
        if (frame > 0) info.fFrameRate = 10000000.0f / static_cast<float>(frame);
    };
    if (mt.pbFormat && (mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGStreams) &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        take(v->bmiHeader, v->dwBitRate, v->AvgTimePerFrame);
        // A plain video header carries no aspect: the broadcast sizes tell theirs.
        unsigned ax = 0, ay = 0;
        GetMediaTypeAspectRatio(&mt, &ax, &ay);
        if (ax && ay) info.iAspectX = static_cast<int>(ax), info.iAspectY = static_cast<int>(ay);
    }
    if (mt.pbFormat && mt.formattype == FORMAT_MPEGVideo &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        // Here the size is taken from the source rectangle rather than the bitmap header, and the
        // depth known before is put back after take has overwritten it.
        const int bits = info.iBitsPerPixel;
        take(v->bmiHeader, v->dwBitRate, v->AvgTimePerFrame);
        info.iWidth = v->rcSource.right;
        info.iHeight = v->rcSource.bottom;
        info.iBitsPerPixel = bits;
    }
    if (mt.pbFormat && (mt.formattype == FORMAT_MPEG2Video || mt.formattype == FORMAT_VideoInfo2) &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        take(v->bmiHeader, v->dwBitRate, v->AvgTimePerFrame);
        // These may both be 0 when the header states no aspect; the fallback at the end then works
        // one out from the size.
        info.iAspectX = static_cast<int>(v->dwPictAspectRatioX);
        info.iAspectY = static_cast<int>(v->dwPictAspectRatioY);
        if (v->dwInterlaceFlags & AMINTERLACE_IsInterlaced)
            info.iFieldOrder = (v->dwInterlaceFlags & AMINTERLACE_Field1First) ? 1 : 2;
    }
    // The caller owns the format block that ConnectionMediaType returned, and v points into it, so
    // it is freed only after the last read.
    FreeMediaType(mt);
    // Reached with both terms 0, not with the initial 4:3. The quotient is cut, not rounded:
    // 1920x1080 becomes 177/100.
    if (info.iIsCameraBmp == 0 && info.iAspectX == 0 && info.iAspectY == 0 && info.iHeight > 0) {
        info.iAspectY = 100;
        info.iAspectX = static_cast<int>(static_cast<float>(info.iWidth) /
                                         static_cast<float>(info.iHeight) * 100.0f);
    }
}

// Swaps the audio renderer for a null renderer and reads the wave format from the new connection.
// Having no audio is a success with iHasAudio 0.
bool ProbeGraph::audioPart() {
    ComPtr<IPin> from(RemoveRenderersByMajorType(m_graph.get(), &MEDIATYPE_Audio), false);
    bool hasAudio = false;
    if (from) {
        // Audio counts as present because a renderer was there to remove. If the new connection
        // fails, the flag stays 1 and the format fields keep their earlier values.
        hasAudio = true;
        if (!m_nullAudio && FAILED(hx::createInstance(CLSID_NullRenderer, m_nullAudio)))
            return false;
        m_graph->AddFilter(m_nullAudio.get(), nullptr);
        m_graph->Connect(from.get(), GetInputPin(m_nullAudio.get(), 0));
        ComPtr<IBaseFilter> renderer;
        if (SUCCEEDED(FindRendererByMajorType(m_graph.get(), &MEDIATYPE_Audio, renderer.put())) &&
            renderer) {
            AM_MEDIA_TYPE mt{};
            if (SUCCEEDED(GetInputPin(renderer.get(), 0)->ConnectionMediaType(&mt))) {
                if (const WAVEFORMATEX* w = GetWaveFormat(&mt)) {
                    m_info->iChannels = w->nChannels;
                    m_info->iSampleRate = static_cast<int>(w->nSamplesPerSec);
                    m_info->iBitsPerSample = w->wBitsPerSample;
                }
                FreeMediaType(mt);
            }
        }
    }
    m_info->iHasAudio = hasAudio ? 1 : 0;
    return true;
}

// Run by the destructor, whichever way probe ended. It either leaves the running graph to itself
// or stops and empties it; without a graph there is nothing to do.
void ProbeGraph::teardown() {
    if (!m_graph) return;
    if (m_keepGraph) {
        // A decoder that never delivered may hang a stop: the running graph is
        // left to itself rather than risk the probe thread.
        m_keepGraph = 0;
        // Detaching drops the pointers without releasing them, so the reference counts stay up and
        // no filter is destroyed while its streaming thread may still be inside it.
        for (auto& f : m_held) f.detach();
        m_held.clear();
        m_nullVideo.detach();
        m_nullAudio.detach();
        m_graph.detach();
        return;
    }
    if (auto control = m_graph.as<IMediaControl>()) control->Stop();
    for (auto& f : m_held) m_graph->RemoveFilter(f.get());
    m_held.clear();
    // Catches the filters that the graph added on its own while rendering, which m_held does not
    // list.
    RemoveAllFilters(m_graph.get());
    m_nullVideo = nullptr;
    m_nullAudio = nullptr;
    m_graph = nullptr;
}

// Runs body on a thread of its own and waits up to timeoutMs; a thread still
// running then is abandoned (it owns its state through the shared job).
// False when the thread could not start or was abandoned.
template <class Job>
bool runBounded(const std::shared_ptr<Job>& job, uint32_t timeoutMs, const char* name) {
    // The thread's body captures its own shared pointer to the job, so the job lives until both
    // the caller and the body have let go of it.
    hx::Thread thread;
    if (!thread.start([job](hx::Event&) { job->run(); }, name, hx::Thread::LateBody::Detach))
        return false;
    if (!thread.join(timeoutMs)) {
        // After a false return the body may still be writing to the job, so a caller must not read
        // any result from it.
        thread.stop(1);
        return false;
    }
    return true;
}

// Holds copies rather than references to the caller's data, since the thread may outlast the call
// that started it. result stays -1 until probe has returned.
struct ProbeJob {
    std::string path;
    MediaFileValues values;
    std::unique_ptr<GrabbedImage> image;
    int grab = 0;
    bool longWait = false;
    int result = -1;
    void run() {
        // A local object, so its teardown is done on this same thread before run ends, and before
        // the caller sees the job as finished.
        ProbeGraph graph(path, &values, grab, &longWait);
        result = graph.probe(&image);
    }
};

}  // namespace

int ProbeMediaFile(const char* path, MediaFileInfo* info, int grab, bool longWait) {
    if (!path || !info) return -1;
    auto job = std::make_shared<ProbeJob>();
    job->path = path;
    // The starting values matter: dFrameValue brings in the grab position, and whatever the probe
    // does not learn goes back unchanged.
    job->values = *info;
    job->grab = grab;
    job->longWait = longWait;
    // A probe that was abandoned leaves the record as it was.
    if (!runBounded(job, longWait ? kProbeLongTimeoutMs : kProbeTimeoutMs, "media probe"))
        return -1;
    // Assigns only the base part, so an earlier pGrabbedImage survives unless this probe brought a
    // new one. The values are taken over for a result of -1 too.
    static_cast<MediaFileValues&>(*info) = job->values;
    if (job->image) info->pGrabbedImage = std::move(job->image);
    return job->result;
}

// ---- image sequences ----

bool SplitSequenceName(const char* name, long long* number, size_t* stemLength) {
    // Scans backwards: first to the last dot, then over the digits before it to the underscore.
    // "shot_0042.png" gives number 42 and stem length 5.
    if (!name) return false;
    const long n = static_cast<long>(std::strlen(name));
    long dot = -1;
    for (long i = n - 1; i >= 1; --i)
        if (name[i] == '.') {
            dot = i;
            break;
        }
    int digits = 0;
    // Without a dot the scan starts on the terminating zero, which is neither digit nor
    // underscore, so a name without an extension is refused.
    for (long i = dot >= 0 ? dot - 1 : n; i >= 1; --i) {
        const char c = name[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            continue;
        }
        // Refuses "shot12.png", where a letter precedes the digits, and "shot_.png", where there
        // are none.
        if (c != '_' || digits == 0) return false;
        long long value = 0;
        auto r = std::from_chars(name + i + 1, name + i + 1 + digits, value);
        // A run of digits too long for long long is refused, not cut short.
        if (r.ec != std::errc()) return false;
        if (number) *number = value;
        if (stemLength) *stemLength = static_cast<size_t>(i + 1);
        return true;
    }
    // Reached when no underscore turns up from index 1 on: "1234.png" and "_12.png" both end here,
    // because a stem needs at least one character before its underscore.
    return false;
}

namespace {

// Counts the matching images in the picked file's folder. Each early return leaves result at -1,
// which the caller reports as failure.
struct SequenceJob {
    std::string path;
    double count = 0;
    int result = -1;
    void run() {
        if (GetMediaKindFromPath(path.c_str()) != hx::media::kKindStill) return;
        const std::string ext = hx::extensionPart(path);
        long long first = 0;
        size_t stem = 0;
        if (!SplitSequenceName(path.c_str(), &first, &stem)) return;
        const std::string_view stemPath = std::string_view(path).substr(0, stem);
        const std::string pattern = hx::fileNamePart(stemPath) + "*" + ext;
        // A bare file name has no folder part, so the current directory is searched.
        const std::filesystem::path folder = stemPath.find_first_of("/\\") == std::string_view::npos
            ? std::filesystem::path(".")
            : std::filesystem::path(hx::folderPart(stemPath));
        std::error_code ec;
        // With an error code the constructor does not throw for a missing or unreadable folder;
        // the job simply ends as failed.
        std::filesystem::directory_iterator it(folder, ec);
        if (ec) return;
        long counted = 0;
        for (const auto& entry : it) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') continue;  // hidden
            std::error_code typeError;
            if (!entry.is_regular_file(typeError)) continue;
            if (!hx::wildcardMatch(pattern, name, true)) continue;
            long long number = 0;
            // The pattern also lets "shot_new.png" through, which the split refuses. Gaps do not
            // end the count: picking 0042 among 0040, 0042, 0043 and 0045 counts three.
            if (SplitSequenceName(name.c_str(), &number, nullptr) && number >= first) ++counted;
        }
        if (counted == 0) return;
        count = static_cast<double>(counted);
        result = 0;
    }
};

}  // namespace

// The record is touched only on success, where dFrameValue receives the count; a time-out or an
// empty count leaves it unchanged.
int ProbeImageSequence(const char* path, MediaFileInfo* info) {
    if (!path || !info) return -1;
    auto job = std::make_shared<SequenceJob>();
    job->path = path;
    if (!runBounded(job, kSequenceProbeTimeoutMs, "sequence probe") || job->result != 0) return -1;
    info->dFrameValue = job->count;
    return 0;
}
