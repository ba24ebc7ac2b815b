/*
 * Builds and drives a media graph whose work is timing: a frame source and a PCM source each feed
 * a grabber, and each of the two branches ends in a renderer that shows or plays nothing. When a
 * sample passes a grabber, its callback asks the host to fill the buffer, so the host's play
 * position follows the graph's clock. BuildOutputGraph releases the old graph, lays the video
 * branch, then the audio branch, and fetches the control and seeking interfaces last. The
 * transport methods work through m_control and answer E_UNEXPECTED until it exists. ReleaseGraph
 * undoes all of this, also after a build that stopped half way.
 */
#include "plugins/framework/MixDeviceAudioVideoOut.h"

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "filters/PcmFeed/PcmFeed.h"
#include "filters/Resamplex/Resamplex.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/ui/Dialogs.h"
#include "platform/dshow/FilterServer.h"
#include "plugins/framework/DeviceStrings.h"
#include "plugins/framework/GraphPins.h"
#include "plugins/framework/PaceRenderer.h"

namespace {

constexpr unsigned kCaptionId = 59000;

// Takes the filter out of the graph before giving up the member's own reference. A null filter is
// passed over, so ReleaseGraph can call this for slots that a build never filled.
void RemoveAndRelease(IGraphBuilder* graph, IBaseFilter*& filter) {
    if (!filter) return;
    if (graph) graph->RemoveFilter(filter);
    ReleaseRef(filter);
}

// Hands a grabber the callback it calls with every sample.
void InstallCallback(IBaseFilter* grabber, FrameGrabberCallback callback, void* context) {
    // The context goes along as a plain pointer with no reference counted, so the device has to
    // outlive the streaming. ReleaseGraph stops the graph for that reason before it takes the
    // filters apart.
    IFrameGrabberSample* grab = nullptr;
    if (SUCCEEDED(
            grabber->QueryInterface(IID_IFrameGrabberSample, reinterpret_cast<void**>(&grab))) &&
        grab) {
        grab->SetCallback(callback, context);
        grab->Release();
    }
}

// The PCM source builds: the smallest build with at least the asked channels.
struct PcmBuild {
    // Channels in each sample frame of this build, which can be more than the source asked for.
    int channels;
    const CLSID* clsid;
    // The settings interface differs per build and is asked of the filter's output pin, not of the
    // filter.
    const IID* settings;
    const char* name;
};
// Must stay in ascending order of channels: PcmBuildFor takes the first entry that is large
// enough.
constexpr PcmBuild kPcmBuilds[] = {
    {2, &CLSID_PcmFeed2CH, &IID_IPcmFeed2CHSettings, "Audio Source 2CH"},
    {4, &CLSID_PcmFeed4CH, &IID_IPcmFeed4CHSettings, "Audio Source 4CH"},
    {8, &CLSID_PcmFeed8CH, &IID_IPcmFeed8CHSettings, "Audio Source 8CH"},
    {16, &CLSID_PcmFeed16CH, &IID_IPcmFeed16CHSettings, "Audio Source 16CH"},
};

// For 5 channels the entries for 2 and 4 are passed over and the one for 8 is returned.
const PcmBuild& PcmBuildFor(int channels) {
    for (const PcmBuild& b : kPcmBuilds)
        if (channels <= b.channels) return b;
    // Reached only for more than 16 channels, which ValidChannels has already turned into 2 for
    // the caller here.
    return kPcmBuilds[0];
}

// A count outside 1 to 16, such as 0 from an unset mode, becomes stereo instead of an error.
int ValidChannels(int channels) {
    return channels >= 1 && channels <= 16 ? channels : 2;
}

}  // namespace

// Joins the first output pin of one filter to the first input pin of the other. ConnectDirect puts
// no converter in between, so the two pins must agree on a format themselves; E_POINTER means that
// one of them has no such pin.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    IPin* out = FirstPin(from, PINDIR_OUTPUT);
    IPin* in = FirstPin(to, PINDIR_INPUT);
    HRESULT hr = (out && in) ? graph->ConnectDirect(out, in, nullptr) : E_POINTER;
    if (out) out->Release();
    if (in) in->Release();
    return hr;
}

// The caller owns the reference in *out. A failure of AddFilter is returned with *out still set,
// so a non-null slot shows only that the filter was created, and the result shows whether it also
// joined the graph.
HRESULT CreateAndAdd(IGraphBuilder* graph, REFCLSID clsid, const char* name, IBaseFilter** out) {
    *out = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(out));
    if (FAILED(hr) || !*out) {
        *out = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    return graph->AddFilter(*out, hx::toWide(name).c_str());
}

MixDeviceAudioVideoOut::MixDeviceAudioVideoOut() {
    m_direction = kDeviceDirectionOutput;
    m_mediaKind = kDeviceMediaAudioVideo;
    m_role = kDeviceRoleMain;
}

// The qualified name spells out which version runs: in a destructor the overrides of derived
// classes are no longer reached, so a derived class has to release its own additions itself.
MixDeviceAudioVideoOut::~MixDeviceAudioVideoOut() {
    MixDeviceAudioVideoOut::ReleaseGraph();
}

// Compares the frame's due time with the clock, notes the verdict in m_pullLate for PullIsLate,
// and then pulls from the host. With a 400000 period (40 ms), a frame due at 4000000 and pulled at
// 4500000 is 500000 late. If the last prompt pull was at 4100000, the frame is marked late; if it
// was at 2900000, four periods have gone by and the frame is let through.
HRESULT MixDeviceAudioVideoOut::VideoGrabberCallback(IMediaSample* sample, int mediaTypeChanged,
                                                     void* device) {
    auto* self = static_cast<MixDeviceAudioVideoOut*>(device);
    if (!self) return S_OK;
    // The pull still happens for a late frame (it moves the play position on
    // with the clock); only what the device would draw of it is left out.
    bool late = false;
    REFERENCE_TIME start = 0, end = 0;
    // Only a sample with a usable time span is judged, as the period is taken from its length.
    // Anything else counts as prompt and leaves m_lastPromptPull alone.
    if (sample && self->m_paceRenderer && SUCCEEDED(sample->GetTime(&start, &end)) && end > start) {
        if (const std::optional<REFERENCE_TIME> by = self->m_paceRenderer->LateBy(start)) {
            const REFERENCE_TIME period = end - start;
            const REFERENCE_TIME now = start + *by;  // the clock's stream time
            // A reference, so the assignment below updates the member itself.
            std::optional<REFERENCE_TIME>& prompt = self->m_lastPromptPull;
            // A stream time before the last prompt pull is a new run's.
            const bool starved =
                !prompt || now < *prompt || now - *prompt >= kMostPeriodsUndrawn * period;
            // The first pull has no earlier prompt one, counts as starved and is therefore let
            // through however late it is.
            late = *by > period && !starved;
            // Late frames leave the mark where it is, so the time since the last drawn frame keeps
            // growing until the limit lets one through.
            if (!late) prompt = now;
        }
    }
    // Set only for the length of the pull, so that PullIsLate answers false outside it.
    self->m_pullLate = late;
    self->CallVideoCallback(sample, mediaTypeChanged);
    self->m_pullLate = false;
    return S_OK;
}

// Audio blocks are pulled without any lateness check, since only drawing can be left out.
HRESULT MixDeviceAudioVideoOut::AudioGrabberCallback(IMediaSample* sample, int mediaTypeChanged,
                                                     void* device) {
    if (device)
        static_cast<MixDeviceAudioVideoOut*>(device)->CallAudioCallback(sample, mediaTypeChanged);
    return S_OK;
}

// *requestedChannels goes in as a wish, with anything below 1 meaning as many as the source, and
// comes back as the count delivered. A source of 6 with 6 requested uses the 8 channel build,
// reports 8 and needs no resampler; the same source with 2 requested gets a resampler down to 2.
// On failure, filters already made stay in their slots and in the graph for the caller to release.
HRESULT MixDeviceAudioVideoOut::BuildAudioChain(MixDevice* device, int sourceChannels,
                                                int* requestedChannels, IGraphBuilder* builder,
                                                FrameGrabberCallback callback,
                                                IBaseFilter** audioSource, IBaseFilter** resampler,
                                                IBaseFilter** audioGrabber, bool forceResampler,
                                                int mediaTimeOffset) {
    // The small negative codes used here also count as failures under FAILED, because they have
    // the top bit set.
    if (!requestedChannels || !audioSource || !builder) return -1;
    sourceChannels = ValidChannels(sourceChannels);
    int requested = *requestedChannels < 1 ? sourceChannels : *requestedChannels;
    requested = ValidChannels(requested);

    // A count without a build of its own (1, 3, 5-7, 9-15) gets the next
    // larger build; its samples carry the build's channels and the host fills
    // them in the connected layout. Handing such a count to a smaller build
    // would make the host write more channels than each sample frame holds.
    const PcmBuild& build = PcmBuildFor(sourceChannels);
    // A caller that wants the source's own count gets the build's count, which keeps the test for
    // a resampler below from firing merely because the build is larger.
    if (requested == sourceChannels) requested = build.channels;
    *requestedChannels = requested;

    HRESULT hr = CreateAndAdd(builder, *build.clsid, build.name, audioSource);
    if (!*audioSource) {
        hx::messageBox(nullptr,
                       "MixDeviceAudioOut cannot create FrameSource filter: PolyreelFilters.dll is "
                       "not registered? ",
                       "Error");
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (IPin* out = FirstPin(*audioSource, PINDIR_OUTPUT)) {
        IToneSourceSettings* settings = nullptr;
        if (SUCCEEDED(out->QueryInterface(*build.settings, reinterpret_cast<void**>(&settings))) &&
            settings) {
            // Without a device there is no mode to read, so the default block duration applies.
            const double duration =
                device ? device->m_mode.data.frameDurationC : kDefaultFrameDuration;
            settings->SetFrameDuration(duration);
            if (mediaTimeOffset != 0)
                settings->SetMediaTimeOffset(static_cast<double>(mediaTimeOffset));
            settings->Release();
        }
        out->Release();
    }

    const bool withResampler = requested != build.channels || forceResampler;
    if (withResampler) {
        // The resampler slot is needed only on this path; a caller whose counts match may pass
        // null for it.
        if (!resampler) return -5;
        CreateAndAdd(builder, CLSID_AudioResampler, "Audio Resampler", resampler);
        if (!*resampler) return -5;
        // Blocks of one frame at the library's frame rate (40 ms at 25).
        CTimecode frame;
        frame.SetFrame(1);
        IAudioSampleSize* size = nullptr;
        if (SUCCEEDED(
                (*resampler)
                    ->QueryInterface(IID_IAudioSampleSize, reinterpret_cast<void**>(&size))) &&
            size) {
            size->SetSampleSizeMs(static_cast<int>(frame.GetMs()));
            size->Release();
        }
        INumberAudioChannel* count = nullptr;
        if (SUCCEEDED(
                (*resampler)
                    ->QueryInterface(IID_INumberAudioChannel, reinterpret_cast<void**>(&count))) &&
            count) {
            count->SetNumberOfChannels(requested);
            count->Release();
        }
    }

    if (!audioGrabber) return -5;
    CreateAndAdd(builder, CLSID_SampleFrameGrabber, "Audio Sample Grabber", audioGrabber);
    if (!*audioGrabber) return -5;
    // The device is the context the callback gets back. AudioGrabberCallback ignores a null one.
    InstallCallback(*audioGrabber, callback, device);

    // The grabber sits ahead of the resampler, so the host fills samples in the build's channel
    // layout and the resampler converts them afterwards.
    hr = ConnectFilters(builder, *audioSource, *audioGrabber);
    if (withResampler) return ConnectFilters(builder, *audioGrabber, *resampler);
    return hr;
}

// Directories in the name are dropped: "a/b/Mon" with the folder "c/d/" is saved as "c/d/Mon.grf".
// Without a folder the file goes to exp under the home directory.
HRESULT MixDeviceAudioVideoOut::DumpGraph(MixDevice*, IGraphBuilder* builder, const char* name,
                                          const char* folder) {
    if (!name || !builder || !*name) return -1;
    std::string base = name;
    const size_t cut = base.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0) base = base.substr(cut + 1);
    std::string path = (folder && *folder) ? folder : hx::homeDir() + "/exp/";
    // The folder must bring its own trailing separator, because the file name is appended
    // directly.
    if (path.back() != '/' && path.back() != '\\') return -1;
    path += base + ".grf";
    // 259 characters plus the terminating null fill the classic Windows path limit of 260.
    if (path.size() > 259) return -1;
    return hx::saveGraphText(builder, path);
}

// When this returns false neither output has been written, so callers set State_Stopped and S_OK
// beforehand and carry on with those.
bool MixDeviceAudioVideoOut::ReadState(DWORD timeoutMs, FILTER_STATE* state, HRESULT* hr) {
    if (!m_control) return false;
    OAFilterState s = State_Stopped;
    *hr = m_control->GetState(timeoutMs, &s);
    *state = static_cast<FILTER_STATE>(s);
    return true;
}

int MixDeviceAudioVideoOut::BuildGraph(void* hostValue, void* hostContext) {
    return BuildOutputGraph(hostValue, hostContext, "Device_MonitorGlOut");
}

// Returns 0 on success. An early return leaves the parts made so far in the members, with
// m_graphBuilt still 0; the next build or ReleaseGraph clears them.
int MixDeviceAudioVideoOut::BuildOutputGraph(void* hostValue, void* hostContext,
                                             const char* graphName) {
    m_hostValue = hostValue;
    m_buildContext = hostContext;
    ReleaseGraph();
    const CDeviceModeData& mode = m_mode.data;
    // Durations are in units of 100 ns, so 400000 gives 25 frames a second. The test avoids a
    // division by zero and keeps the previous rate.
    if (mode.frameDurationB > 0.0) DefaultFrameRate = 10000000.0 / mode.frameDurationB;

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr) || !m_graph) {
        m_graph = nullptr;
        ShowErrorBox(nullptr, 59001, kCaptionId,
                     "MixDeviceAudioVideoOut Failed to create the filter graph", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }

    {
        // The base class constructor reports its failure through this variable, as a constructor
        // has no result of its own.
        HRESULT made = S_OK;
        auto* renderer = new (std::nothrow) COutputPaceRenderer(&made);
        if (!renderer) return -5;
        // This reference belongs to the device; the graph takes its own when the filter is added.
        renderer->AddRef();
        if (FAILED(made) || FAILED(m_graph->AddFilter(renderer, L"Null Video Renderer"))) {
            renderer->Release();
            return -5;
        }
        // Both members point to one object, but only m_nullVideoRenderer owns the reference.
        // m_paceRenderer gives the callback the concrete type it needs for LateBy and must not be
        // released as well.
        m_paceRenderer = renderer;
        m_nullVideoRenderer = renderer;
    }

    hr = CreateAndAdd(m_graph, CLSID_SampleFrameGrabber, "Video Frame Grabber", &m_videoGrabber);
    if (!m_videoGrabber) {
        ShowErrorBox(nullptr, 59004, kCaptionId,
                     "MixDeviceAudioVideoOut cannot create FrameGrabber filter: "
                     "PolyreelFilters.dll is not registered? ",
                     "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    InstallCallback(m_videoGrabber, &VideoGrabberCallback, this);

    hr = CreateAndAdd(m_graph, CLSID_FrameSource, "Video Frame Source", &m_frameSource);
    if (!m_frameSource) {
        ShowErrorBox(nullptr, 59003, kCaptionId,
                     "MixDeviceAudioVideoOut cannot create FrameSource filter: PolyreelFilters.dll "
                     "is not registered? ",
                     "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }

    if (IPin* out = FirstPin(m_frameSource, PINDIR_OUTPUT)) {
        // Zeroed first, so fields not set below, such as the source and target rectangles, stay
        // empty.
        VIDEOINFOHEADER2 v{};
        v.AvgTimePerFrame = static_cast<REFERENCE_TIME>(mode.frameDurationA);
        // The two interlaced values differ only in bit 0x04. Any field order other than 1 or 2
        // gives 0, which declares progressive frames.
        v.dwInterlaceFlags = mode.fieldOrder == 1 ? 0xA5 : mode.fieldOrder == 2 ? 0xA1 : 0;
        v.dwPictAspectRatioX = static_cast<DWORD>(mode.aspectX);
        v.dwPictAspectRatioY = static_cast<DWORD>(mode.aspectY);
        v.bmiHeader.biSize = 40;
        v.bmiHeader.biWidth = mode.width;
        // With BI_RGB a positive height means that the rows are stored bottom up.
        v.bmiHeader.biHeight = mode.height;
        v.bmiHeader.biPlanes = 1;
        v.bmiHeader.biBitCount = 32;
        v.bmiHeader.biCompression = BI_RGB;
        // Worked out from the header, so it has to follow the width, height and bit count. A 1920
        // by 1080 frame at 32 bits takes 8294400 bytes.
        v.bmiHeader.biSizeImage = GetBitmapSize(&v.bmiHeader);
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Video);
        mt.SetSubtype(&MEDIASUBTYPE_RGB32);
        mt.SetFormatType(&FORMAT_VideoInfo2);
        mt.SetTemporalCompression(FALSE);
        mt.SetSampleSize(v.bmiHeader.biSizeImage);
        // The media type keeps its own copy of the format block, so v may go out of scope.
        mt.SetFormat(&v, sizeof v);

        IFrameSourceSettings* settings = nullptr;
        if (SUCCEEDED(out->QueryInterface(IID_IFrameSourceSettings,
                                          reinterpret_cast<void**>(&settings))) &&
            settings) {
            // The format is set before the pins are connected below, since the connection is
            // negotiated from it.
            settings->SetMediaType(&mt);
            settings->SetFrameDuration(kFrameSourceFillNone);
            // Both calls use the same setter, so the real duration has to come last.
            settings->SetFrameDuration(static_cast<LONGLONG>(mode.frameDurationA));
            settings->Release();
        }
        out->Release();

        // The grabber comes before the renderer so that the host has filled the frame by the time
        // the renderer holds it until it is due.
        ConnectFilters(m_graph, m_frameSource, m_videoGrabber);
        if (m_optionalFilter1) {
            ConnectFilters(m_graph, m_videoGrabber, m_optionalFilter1);
            hr = ConnectFilters(m_graph, m_optionalFilter1, m_nullVideoRenderer);
        } else {
            hr = ConnectFilters(m_graph, m_videoGrabber, m_nullVideoRenderer);
        }
        if (FAILED(hr)) {
            ShowErrorBox(nullptr, 59015, kCaptionId, "MixDeviceAudioVideoOut cannot create graph ",
                         "Error", 0);
            return hr;
        }
    }

    int channels = ValidChannels(mode.audioChannels);
    // Asking for exactly the source's count means that BuildAudioChain adds no resampler here, and
    // the grabber is linked straight to the null renderer.
    int requested = channels;
    BuildAudioChain(this, channels, &requested, m_graph, &AudioGrabberCallback, &m_audioSource,
                    &m_audioResampler, &m_audioGrabber, false, 0);

    hr = CreateAndAdd(m_graph, CLSID_NullRenderer, "Null Audio Renderer", &m_nullAudioRenderer);
    if (!m_nullAudioRenderer || FAILED(hr)) return -5;
    ConnectFilters(m_graph, m_audioResampler ? m_audioResampler : m_audioGrabber,
                   m_nullAudioRenderer);

    // Saved once both branches are connected, so the file shows the whole graph. The outcome of
    // saving does not affect the build.
    if (const auto* settings = static_cast<const MainConfig*>(m_hostSettings);
        settings && settings->iEnableGraphSave)
        DumpGraph(this, m_graph, graphName, settings->sExternalDir);

    hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    if (FAILED(hr) || !m_control) {
        m_control = nullptr;
        ShowErrorBox(nullptr, 59006, kCaptionId, "Cannot find IMediaControl interface", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking));
    if (FAILED(hr) || !m_seeking) {
        m_seeking = nullptr;
        ShowErrorBox(nullptr, 59007, kCaptionId, "Cannot find IMediaSeeking interface", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Set last, so that it marks only a graph with both its control and seeking interfaces.
    m_graphBuilt = kGraphBuilt;
    return 0;
}

// Can be called at any time, also twice or with nothing built. The order matters: streaming stops
// first, then the interfaces and filters go, and the graph itself is released last because
// removing the filters needs it.
int MixDeviceAudioVideoOut::ReleaseGraph() {
    m_graphBuilt = 0;
    if (m_graph) {
        if (m_control) {
            // Stopping may finish later than the call returns, so the state read that follows
            // gives it up to 100 ms before the filters are removed.
            m_control->Stop();
            OAFilterState s;
            m_control->GetState(100, &s);
        }
        ReleaseRef(m_control);
        ReleaseRef(m_seeking);
        IGraphBuilder* g = m_graph;
        RemoveAndRelease(g, m_frameSource);
        // Cleared before the next line gives up the reference that it relies on.
        m_paceRenderer = nullptr;
        RemoveAndRelease(g, m_nullVideoRenderer);
        RemoveAndRelease(g, m_audioResampler);
        RemoveAndRelease(g, m_audioSource);
        RemoveAndRelease(g, m_videoGrabber);
        RemoveAndRelease(g, m_audioGrabber);
        RemoveAndRelease(g, m_nullAudioRenderer);
        RemoveAndRelease(g, m_furtherFilter);
        RemoveAndRelease(g, m_optionalFilter1);
        RemoveAndRelease(g, m_optionalFilter2);
        ReleaseRef(m_basicAudio);
        // Whatever else a device class put in: disconnect, then remove one by one.
        for (;;) {
            // A new enumerator for each round, because removing a filter changes the graph and
            // puts an existing enumerator out of step.
            IEnumFilters* e = nullptr;
            if (FAILED(g->EnumFilters(&e)) || !e) break;
            IBaseFilter* f = nullptr;
            const bool any = e->Next(1, &f, nullptr) == S_OK;
            e->Release();
            if (!any) break;
            IEnumPins* pins = nullptr;
            if (SUCCEEDED(f->EnumPins(&pins)) && pins) {
                IPin* p = nullptr;
                while (pins->Next(1, &p, nullptr) == S_OK) {
                    // Disconnect frees only the pin it is given; the RemoveFilter below completes
                    // the separation.
                    g->Disconnect(p);
                    p->Release();
                }
                pins->Release();
            }
            g->RemoveFilter(f);
            f->Release();
        }
        ReleaseRef(m_graph);
    } else {
        ReleaseRef(m_control);
        ReleaseRef(m_seeking);
    }
    // Attenuations are multiples of 70, so -1 matches none and the next SetVolumeBalance cannot be
    // skipped as unchanged.
    m_lastLeft = m_lastRight = -1;
    return 0;
}

HRESULT MixDeviceAudioVideoOut::Run() {
    if (!m_control) return E_UNEXPECTED;
    return m_control->Run();
}

HRESULT MixDeviceAudioVideoOut::Pause() {
    if (!m_control) return E_UNEXPECTED;
    return m_control->Pause();
}

HRESULT MixDeviceAudioVideoOut::Stop() {
    // The reference output only waits for a running graph (about 1.1 s) and
    // leaves the stopping to ReleaseGraph.
    if (!m_control) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    for (int i = 0; i < 10; ++i) {
        // Only State_Running keeps the wait going, so a paused graph ends it on the first read.
        FILTER_STATE s = State_Stopped;
        ReadState(100, &s, &hr);
        if (s != State_Running) break;
        hx::sleepMs(10);
    }
    return hr;
}

// A paused graph is run again too. If it already runs, the result is that of the state read.
HRESULT MixDeviceAudioVideoOut::RunUnlessRunning() {
    if (!m_control) return E_UNEXPECTED;
    FILTER_STATE s = State_Stopped;
    HRESULT hr = S_OK;
    ReadState(100, &s, &hr);
    if (s == State_Running) return hr;
    return m_control->Run();
}

// A graph that is already stopped gets no further Stop call. Otherwise the waits add up to at most
// about 1.2 s: 100 ms for the first read and ten rounds of 110 ms, besides the time Stop itself
// takes.
HRESULT MixDeviceAudioVideoOut::StopInRounds() {
    if (!m_control) return E_UNEXPECTED;
    FILTER_STATE s = State_Stopped;
    HRESULT hr = S_OK;
    ReadState(100, &s, &hr);
    for (int round = 0; round < 10 && s != State_Stopped; ++round) {
        m_control->Stop();
        ReadState(100, &s, &hr);
        if (s == State_Stopped) break;
        hx::sleepMs(10);
    }
    return hr;
}

// 0 stands both for a stopped graph and for none at all. The short time-out keeps a caller that
// polls from being held up.
int MixDeviceAudioVideoOut::GetGraphState() {
    FILTER_STATE s = State_Stopped;
    HRESULT hr = S_OK;
    if (!ReadState(20, &s, &hr)) return 0;
    return static_cast<int>(s);
}

HRESULT MixDeviceAudioVideoOut::GetVideoMediaType(AM_MEDIA_TYPE* out) {
    return GrabberType(m_videoGrabber, out);
}

HRESULT MixDeviceAudioVideoOut::GetAudioMediaType(AM_MEDIA_TYPE* out) {
    return GrabberType(m_audioGrabber, out);
}

// Either pointer may be null. The result returned is that of the duration query alone.
HRESULT MixDeviceAudioVideoOut::GetPositions(int64_t* current, int64_t* duration) {
    if (!m_seeking) return E_FAIL;
    LONGLONG cur = 0, stop = 0, dur = 0;
    m_seeking->GetPositions(&cur, &stop);
    if (current) *current = cur;
    if (duration) *duration = stop;
    HRESULT hr = m_seeking->GetDuration(&dur);
    if (duration) *duration = dur;
    return hr;
}

// The arguments are attenuation steps, with 0 for full level, turned into the hundredths of a
// decibel that IBasicAudio uses: 10 becomes -700, or 7 dB down. The volume follows the less
// attenuated side, so 10 and 20 give a volume of -700.
HRESULT MixDeviceAudioVideoOut::SetVolumeBalance(int left, int right) {
    const int attLeft = left * -70;
    const int attRight = right * -70;
    if (attLeft == m_lastLeft && attRight == m_lastRight) return 0;
    if (!m_basicAudio) return E_UNEXPECTED;
    // Remembered only once there is an interface to set, so a call made too early is not taken for
    // unchanged later.
    m_lastLeft = attLeft;
    m_lastRight = attRight;
    long volume = 0, balance = 0;
    if (attLeft == attRight) {
        volume = attLeft;
    } else if (attRight < attLeft) {  // right more attenuated (more negative)
        volume = attLeft;
        balance = attRight == 0
            ? 10000
            : static_cast<long>(static_cast<double>(attLeft) / attRight * 10000.0);
    } else {
        volume = attRight;
        balance = attLeft == 0
            ? -10000
            : static_cast<long>(static_cast<double>(attRight) / attLeft * -10000.0);
    }
    m_basicAudio->put_Volume(volume);
    return m_basicAudio->put_Balance(balance);
}

// The caller has to release the result. That reference keeps the settings usable after the pin
// pointer is released here.
IFrameSourceSettings* MixDeviceAudioVideoOut::FrameSourceSettings() {
    IFrameSourceSettings* settings = nullptr;
    if (IPin* pin = FirstPin(m_frameSource, PINDIR_OUTPUT)) {
        if (FAILED(
                pin->QueryInterface(IID_IFrameSourceSettings, reinterpret_cast<void**>(&settings))))
            settings = nullptr;
        pin->Release();
    }
    return settings;
}

// 0 says only that a frame source exists. *out keeps its old value if the settings cannot be
// reached or read, so the caller should set it beforehand.
int MixDeviceAudioVideoOut::GetFrameDuration(int64_t* out) {
    if (!out) return E_INVALIDARG;
    if (!m_frameSource) return E_NOINTERFACE;
    if (IFrameSourceSettings* settings = FrameSourceSettings()) {
        LONGLONG d = 0;
        if (SUCCEEDED(settings->GetFrameDuration(&d))) *out = d;
        settings->Release();
    }
    return 0;
}

// Changes the running frame source but not m_mode, so the next BuildOutputGraph returns to the
// mode's duration.
int MixDeviceAudioVideoOut::SetFrameDuration(int64_t duration) {
    if (!m_frameSource) return E_NOINTERFACE;
    if (IFrameSourceSettings* settings = FrameSourceSettings()) {
        settings->SetFrameDuration(duration);
        settings->Release();
    }
    return 0;
}
