/*
 * Plays the audio of one media file through a DirectShow graph and hands it to the mixer as blocks
 * one video frame long. Open starts a worker that builds the graph; the control calls then post
 * commands, which ExecuteCommand carries out on that worker. Decoded samples arrive on the graph's
 * streaming thread in OnAudioSample, which turns their times into timeline milliseconds and stores
 * them in the shared AudioBlockBuffer. GetAudioBlock takes them out on the mixer's thread, or
 * gives silence when there is no audio chain. The threads meet in that buffer and in atomic flags,
 * and a clip must be attached before sample times mean anything, since Attach sets its start and
 * in point.
 */
#include "app/engine/sources/AudSubgraph.h"
#include "app/engine/StartWaits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/engine/CompPlayerBind.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/media/GraphHelpers.h"
#include "common/media/MediaKind.h"
#include "common/media/MediaNotice.h"
#include "common/model/Component.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "filters/Resamplex/Resamplex.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/dshow/FilterServer.h"

using hx::ComPtr;

namespace {

// The format must hold exactly one %s and no other conversion, since text is the one argument
// passed. A line longer than 599 characters is cut, not overrun.
void traceAudio(const char* format, const std::string& text, int level) {
    char line[600];
    std::snprintf(line, sizeof line, format, text.c_str());
    AddTrace(line, 1, level);
}

// The delivery format: PCM, 2 channels, 48000 Hz, 16 bits.
CMediaType deliveryType() {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = 2;
    w.nSamplesPerSec = 48000;
    // The sizes must agree with one another: 2 channels of 2 bytes make a block of 4, and 48000
    // blocks a second make 192000 bytes.
    w.nAvgBytesPerSec = 192000;
    w.nBlockAlign = 4;
    w.wBitsPerSample = 16;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetSampleSize(4);
    mt.SetFormat(&w, sizeof w);
    return mt;
}

}  // namespace

AudSubgraph::AudSubgraph(SourceOptions options) : m_options(std::move(options)) {}

AudSubgraph::~AudSubgraph() {
    StopWorkerBeforeFree();  // its last act releases the graph
    ReleaseFrames();
}

// ---- opening and building (worker) ----

int AudSubgraph::Open(const char* path, int dvFlag, int fieldOrder) {
    if (!path) return E_POINTER;
    // Everything the worker reads while building is stored before it starts, so m_path is complete
    // when BuildGraph runs.
    m_dvFlag = dvFlag;
    m_fieldOrder = fieldOrder;
    m_path = path;
    m_name = path;
    return StartWorkerAndWait();
}

// m_created is cleared first and set last, after the buffer is published, so Pause, Stop, Seek and
// GetPosition on other threads return -1 while the build is under way. A missing file also returns
// 0 here and counts as created.
int AudSubgraph::CreateFilterGraph() {
    m_created.store(0);
    m_buffer.store(nullptr);
    m_cachedPosition = m_cachedDuration = 0;
    m_scrubSteps = 0;
    m_runState.store(0);
    m_current.store(0);
    m_currentPlusFrame = -1;
    const int r = BuildGraph();
    if (r != 0) return r;
    auto buffer = std::make_shared<AudioBlockBuffer>();
    buffer->SetFrameMs(m_frameMs);
    m_buffer.store(buffer);
    m_created.store(1);
    return 0;
}

// Returns an empty pointer if the filter can't be made or won't join the graph. One that joins is
// also kept in m_filters, from which ExReleaseFilterGraph later removes it.
ComPtr<IBaseFilter> AudSubgraph::AddFilter(const CLSID& clsid, const wchar_t* name) {
    ComPtr<IBaseFilter> f;
    if (FAILED(hx::createInstance(clsid, f)) || !f) return {};
    if (FAILED(m_graph->AddFilter(f.get(), name))) return {};
    m_filters.push_back(f);
    return f;
}

void AudSubgraph::SaveGraph() {
    if (!m_options.graphSave) return;
    DumpGraph(m_graph.get(), (hx::toUpperAscii(m_path) + "[AUD]").c_str(),
              m_options.graphFolder.c_str());
}

// Returning 0 doesn't promise audio: a missing file, a file without an audio stream and a stream
// that won't connect all give 0. In the last two cases m_audioChains stays 0, and GetAudioBlock
// answers with silence.
int AudSubgraph::BuildGraph() {
    m_duration = 0;
    m_durationUnknown = 0;
    // The result is ignored because E_POINTER merely says there was no earlier graph, as on a
    // first build.
    ExReleaseFilterGraph();
    const char* path = m_path.c_str();
    const int kind = GetMediaKindFromPath(path);
    std::error_code ec;
    // A stream address isn't a file on disk, so it skips the check. With the error_code form a
    // path that can't be examined counts as missing instead of throwing.
    if (kind != hx::media::kKindStream && !std::filesystem::is_regular_file(m_path, ec)) {
        MarkMediaMissing(kind);
        m_missingFile = 1;
        return 0;
    }
    if (FAILED(hx::createInstance(CLSID_FilterGraph, m_graph)) || !m_graph) {
        MediaNotice(m_options.notices, "Failed to create the filter graph", "Error");
        return E_FAIL;
    }
    // The builder follows the file's extension, never a text anywhere in the path.
    int r;
    if (kind == hx::media::kKindStream)
        r = BuildSplitterSource(CLSID_URLSource, L"URL Source");
    else if (IsAviFile(path))
        r = BuildAvi();
    else if (IsWavFile(path))
        r = BuildWave();
    else if (IsSplitterSourceFile(path))
        r = BuildSplitterSource(CLSID_LAVSplitterSource, L"LAV Splitter Source");
    else
        r = BuildRender();
    if (r != 0) {
        MediaNotice(m_options.notices, "Failed to create the filter graph", "Error");
        SaveGraph();
        return r;
    }
    // Without a reference clock the graph pushes samples as fast as they are accepted; the short
    // sleeps in OnAudioSample set the pace instead.
    if (auto filter = m_graph.as<IMediaFilter>()) filter->SetSyncSource(nullptr);
    SaveGraph();
    if (const HRESULT hr = TakeGraphInterfaces(m_graph.get(), m_control.put(), m_seeking.put(),
                                               m_events.put(), m_options.notices);
        FAILED(hr))
        return hr;
    // The duration is asked for once a chain is connected; if the query fails, m_duration keeps
    // the 0 set above.
    LONGLONG duration = 0;
    if (m_audioChains.load() > 0 && SUCCEEDED(m_seeking->GetDuration(&duration)))
        m_duration = duration;
    // At a DefaultFrameRate of 25 this is 40 ms. The test for zero avoids the division and falls
    // back to m_frameMs.
    m_audioFrameMs = DefaultFrameRate != 0 ? 1000.0 / DefaultFrameRate : m_frameMs;
    return 0;
}

// Builds audio pin, resampler, grabber, null renderer. Filters that can't be made give -5, while a
// null pin or a failed connection gives 0, so the file still opens and plays silence.
// m_audioChains tells a working chain from a silent one.
int AudSubgraph::ConnectChain(IPin* audio, int channels) {
    if (!audio) return 0;
    auto nullRenderer = AddFilter(CLSID_NullRenderer, L"Null Audio Renderer");
    auto grabber = AddFilter(CLSID_SampleFrameGrabber, L"Audio Sample Grabber");
    if (!nullRenderer || !grabber) return -5;
    auto settings = grabber.as<IFrameGrabberSample>();
    if (!settings) return -5;
    CMediaType delivery = deliveryType();
    // The accepted type must be set before the pins connect, because it decides what the
    // connection may agree on.
    settings->SetAcceptedMediaType(&delivery);
    settings->SetCallback(&MixSource::OnGrabbedSample, static_cast<MixSource*>(this));

    // Until the resampler is installed the chain runs without it: the grabber
    // then takes only 48 kHz audio and refuses the rest, never half a chain.
    auto resampler = AddFilter(CLSID_AudioResampler, L"Audio Resampler");
    m_usesResampler = static_cast<bool>(resampler);
    if (!resampler)
        AddTrace("AudSubgraph: no audio resampler registered; 48 kHz media only\r\n", 1, 20);
    if (resampler) {
        // Rounded up, so that one sample is not shorter than a frame: a frame of 33.37 ms asks for
        // 34.
        if (auto size = resampler.as<IAudioSampleSize>())
            size->SetSampleSizeMs(static_cast<int>(std::ceil(m_frameMs)));
        if (auto count = resampler.as<INumberAudioChannel>()) count->SetNumberOfChannels(channels);
    }
    IPin* grabIn = GetInputPin(grabber.get(), 0);
    IPin* grabOut = GetOutputPin(grabber.get(), 0);
    // Intelligent connections: a compressed stream gets its decoder first.
    HRESULT hr;
    if (resampler) {
        hr = m_graph->Connect(audio, GetInputPin(resampler.get(), 0));
        if (SUCCEEDED(hr)) hr = m_graph->Connect(GetOutputPin(resampler.get(), 0), grabIn);
    } else {
        hr = m_graph->Connect(audio, grabIn);
    }
    // The null renderer only ends the chain and discards what it receives; the grabber's callback
    // has already seen the samples.
    if (SUCCEEDED(hr)) hr = m_graph->Connect(grabOut, GetInputPin(nullRenderer.get(), 0));
    if (FAILED(hr)) {
        traceAudio("AudSubgraph: the audio of %s did not connect; it plays silence\r\n", m_path,
                   20);
        return 0;
    }
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(settings->GetConnectedMediaType(&mt))) {
        if (const WAVEFORMATEX* w = GetWaveFormat(&mt)) {
            // m_haveFormat is raised after the format is filled in, because GetAudioBlock and
            // GetAudioMediaType, on other threads, read the format once they see the flag.
            m_connected = *w;
            m_connectedType = mt;
            m_haveFormat.store(true);
        }
        FreeMediaType(mt);
    }
    m_audioChains.store(1);
    return 0;
}

// Three outcomes: E_NOINTERFACE when there is no usable source filter, S_FALSE when the file
// didn't load, S_OK otherwise. S_FALSE passes a FAILED test, so callers must compare with S_OK.
HRESULT AudSubgraph::AddFileSource(const wchar_t* name, ComPtr<IBaseFilter>* out) {
    *out = AddFilter(CLSID_AsyncReader, name);
    auto fileSource = *out ? out->as<IFileSourceFilter>() : ComPtr<IFileSourceFilter>();
    if (!fileSource) {
        MediaNotice(m_options.notices, "IID_IFileSourceFilter Filter Not found", "Error");
        return E_NOINTERFACE;
    }
    return fileSource->Load(hx::toWide(m_path).c_str(), nullptr) == S_OK ? S_OK : S_FALSE;
}

// A file that won't load is an error, but a parser that is absent or won't connect gives 0 and the
// clip plays silence.
int AudSubgraph::BuildWave() {
    ComPtr<IBaseFilter> source;
    const HRESULT hr = AddFileSource(L"Wave Source", &source);
    // For S_FALSE, FAILED is false, so the load failure becomes -5 instead of passing as success.
    if (hr != S_OK) return FAILED(hr) ? hr : -5;
    auto parser = AddFilter(CLSID_WAVEParser, L"Wave Parser");
    if (!parser ||
        FAILED(m_graph->ConnectDirect(GetOutputPin(source.get(), 0), GetInputPin(parser.get(), 0),
                                      nullptr)))
        return 0;
    IPin* out = GetOutputPin(parser.get(), 0);
    return out ? ConnectChain(out, GetPinPcmChannels(out)) : 0;
}

// Stricter than BuildWave: an absent or unconnected splitter is an error (-3). The first output
// that carries audio is used, and later ones are ignored.
int AudSubgraph::BuildAvi() {
    ComPtr<IBaseFilter> source;
    const HRESULT hr = AddFileSource(L"Avi Source", &source);
    if (hr != S_OK) return FAILED(hr) ? hr : -2;
    auto splitter = AddFilter(CLSID_AviSplitter, L"Avi Splitter");
    if (!splitter) return -3;
    if (FAILED(m_graph->ConnectDirect(GetOutputPin(source.get(), 0), GetInputPin(splitter.get(), 0),
                                      nullptr)))
        return -3;
    // The audio is whichever output carries it; the picture stays unconnected.
    for (int i = 0; IPin* pin = GetOutputPin(splitter.get(), i); ++i)
        if (IsAudioPin(pin)) return ConnectChain(pin, GetPinPcmChannels(pin));
    // No output carries audio, which is no error: the clip plays as silence.
    return 0;
}

int AudSubgraph::BuildSplitterSource(const CLSID& clsid, const wchar_t* name) {
    auto source = AddFilter(clsid, name);
    if (!source) return -5;
    auto fileSource = source.as<IFileSourceFilter>();
    if (!fileSource) {
        MediaNotice(m_options.notices, "Source Filter Not found (register it)!", "Error");
        return E_NOINTERFACE;
    }
    m_splitterGraph = true;
    // A source that can't be loaded doesn't fail the build; with no chain connected it plays
    // silence.
    if (FAILED(fileSource->Load(hx::toWide(m_path).c_str(), nullptr))) return 0;
    // Two outputs are examined and the search doesn't stop at a match, so if both carry audio the
    // second is used.
    IPin* audio = nullptr;
    for (int i = 0; i < 2; ++i)
        if (IPin* pin = GetOutputPin(source.get(), i); pin && IsAudioPin(pin)) audio = pin;
    return audio ? ConnectChain(audio, GetPinPcmChannels(audio)) : 0;
}

// Lets DirectShow build a whole playback graph, then takes the video and audio renderers off and
// joins our chain to the pin that had fed the audio renderer. This serves the file types that have
// no builder of their own.
int AudSubgraph::BuildRender() {
    if (FAILED(m_graph->RenderFile(hx::toWide(m_path).c_str(), nullptr))) return E_FAIL;
    ComPtr<IBaseFilter> video;
    if (FAILED(GetVideoRenderer(m_graph.get(), video.put()))) return -10;
    // A file with sound alone has no video renderer, and that is fine.
    if (video) {
        DisconnectFilterOutputs(m_graph.get(), video.get());
        m_graph->RemoveFilter(video.get());
    }
    for (const char* name : {"AVI Decompressor", "Color Space Converter"})
        if (ComPtr<IBaseFilter> f(FindFilterByName(m_graph.get(), name), false); f)
            m_graph->RemoveFilter(f.get());
    ComPtr<IPin> from(RemoveRenderersByMajorType(m_graph.get(), &MEDIATYPE_Audio), false);
    return from ? ConnectChain(from.get(), 2) : 0;
}

// The callback is quieted before anything goes, so that no sample is being stored while the graph,
// the frames and the buffer are taken away.
void AudSubgraph::ReleaseFilterGraph() {
    WaitCallbackIdle(1, 100);
    ExReleaseFilterGraph();
    ReleaseFrames();
    m_buffer.store(nullptr);
    m_runState.store(0);
}

// The control, seeking and event interfaces go before the graph they belong to. Our own filters
// are removed first; RemoveAllFilters then takes out what the graph added itself, such as decoders
// found while connecting.
HRESULT AudSubgraph::ExReleaseFilterGraph() {
    if (!m_graph) return E_POINTER;
    m_cachedPosition = m_cachedDuration = 0;
    m_duration = 0;
    StopGraphForRelease(m_control.get(), [this] {
        m_pausedReady.store(0);
        m_inactive.store(0);
    });
    m_events = nullptr;
    m_control = nullptr;
    m_seeking = nullptr;
    for (auto& f : m_filters) m_graph->RemoveFilter(f.get());
    m_filters.clear();
    RemoveAllFilters(m_graph.get());
    m_graph = nullptr;
    // Clearing both marks sends GetAudioBlock back to silence until a new chain is connected.
    m_audioChains.store(0);
    m_haveFormat.store(false);
    return S_OK;
}

// ---- posting ----

int AudSubgraph::Run(float speed) {
    // There is no check of m_created here: DoRun makes it on the worker. Its -1 stays in the
    // command's result, and Run returns 0 either way.
    CCmdProc c;
    c.floatValue = speed;
    PostWait(kCmdRun, 1000, &c);
    return 0;
}
int AudSubgraph::Pause() {
    if (!m_created.load()) return -1;
    m_runFlag = 0;
    PostWait(kCmdPause, 1000);
    return 0;
}
int AudSubgraph::Rewind() {
    PostWait(kCmdRewind, 1000);
    return 0;
}
int AudSubgraph::Stop() {
    if (!m_created.load()) return -1;
    // The order matters: kCmdRewind is the command that stops the graph, through DoStop, and
    // leaves state 0. Posted first, it would be followed by a pause that leaves state 1.
    PostWait(kCmdPause, 1000);
    PostWait(kCmdRewind, 1000);
    return 0;
}
int AudSubgraph::Attach(CComponent* clip, CompPlayerBind* bind, double positionMs) {
    // The return value is PostWait's, not the result of DoAttach.
    CCmdProc c;
    c.clip = clip;
    c.bind = bind;
    c.ms = positionMs;
    return PostWait(kCmdAttach, static_cast<int>(hx::engineStartWaitMs(3000)), &c);
}
int AudSubgraph::Seek(int64_t position, int waitMs, int, int flag) {
    if (!m_created.load()) return -1;
    // The position is in 100 ns units of played time; DoSeek multiplies it by the speed to get
    // media time.
    CCmdProc c;
    c.value1 = position;
    c.byte1 = static_cast<uint8_t>(flag);
    c.arg = m_scrub.load();
    PostWait(kCmdSeek, waitMs, &c);
    return 0;
}
int AudSubgraph::GetPosition(int64_t* position, double* ms) {
    if (!m_created.load()) return -1;
    CCmdProc c;
    // Starts from the last known values, so a worker that is busy for more than 300 ms yields a
    // slightly old position instead of an error.
    int64_t pos = m_cachedPosition, dur = m_cachedDuration;
    if (PostWait(kCmdPosition, 300, &c) == 1) {
        pos = c.value1;
        dur = c.value2;
    }
    if (position) *position = pos;
    if (ms) *ms = static_cast<double>(dur);
    return 0;
}
int AudSubgraph::SettingWaitMs() {
    // The mixer reads these settings on the output's thread. Live they apply when the worker
    // gets to them; an export's block is mixed right after the pass that set them, so the
    // pass waits until they hold (a clip's first block was mixed at its old gain).
    return Flags().exportMode ? static_cast<int>(hx::engineStartWaitMs(kExportSettingWaitMs)) : 0;
}

void AudSubgraph::SetInactive(int v) {
    CCmdProc c;
    c.intValue = v;
    PostWait(kCmdSetInactive, SettingWaitMs(), &c);
}
int AudSubgraph::SetMediaRange(int64_t start, int64_t end, int64_t) {
    // A wait of 0 means the range takes effect when the worker reaches the command, possibly after
    // this returns. The third argument is ignored.
    CCmdProc c;
    c.value1 = start;
    c.value2 = end;
    PostWait(kCmdMediaRange, 0, &c);
    return 0;
}
int AudSubgraph::SetStereoGain(int left, int right) {
    CCmdProc c;
    c.values[0] = left;
    c.values[1] = right;
    PostWait(kCmdStereoGain, 0, &c);
    return 0;
}
int AudSubgraph::SetChannelMix(int ch, int mute, int flag, int pan) {
    // Checked before posting, so a bad channel is refused at once with -1 and never reaches the
    // worker.
    if (!ValidChannel(ch)) return -1;
    CCmdProc c;
    c.values[0] = ch;
    c.byte1 = static_cast<uint8_t>(mute);
    c.byte2 = static_cast<uint8_t>(flag);
    // The pan travels as a float in the command and is cast back to int in ExecuteCommand.
    c.floatValue = static_cast<float>(pan);
    PostWait(kCmdChannelMix, 0, &c);
    return 0;
}
int AudSubgraph::SetChannelGain(int ch, int gain) {
    if (!ValidChannel(ch)) return -1;
    CCmdProc c;
    c.values[0] = ch;
    c.values[1] = gain;
    PostWait(kCmdChannelGain, SettingWaitMs(), &c);
    return 0;
}
int AudSubgraph::SetChannelRoute(int ch, int route, int value) {
    if (!ValidChannel(ch)) return -1;
    CCmdProc c;
    c.values[0] = ch;
    c.values[1] = route;
    c.values[2] = value;
    PostWait(kCmdChannelRoute, SettingWaitMs(), &c);
    return 0;
}

// The caller receives its own copy with its own format block, and must free it with FreeMediaType.
// Fails with -1 until a chain has connected.
int AudSubgraph::GetAudioMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt || !m_haveFormat.load()) return -1;
    return SUCCEEDED(CopyMediaType(mt, &m_connectedType)) ? 0 : -1;
}

// 0 is stopped, 1 paused, 2 running, as set by DoStop, DoPause and DoRun. A missing file in state
// 1 whose m_pausedReady is 0 is reported as running.
int AudSubgraph::GetState() {
    if (!m_created.load()) return 0;
    const int state = m_runState.load();
    if (m_missingFile && state == 1 && m_pausedReady.load() == 0) return 2;
    return state;
}

double AudSubgraph::DecodedUntilMs() {
    // The local shared pointer keeps the buffer alive through the call, even if the worker drops
    // m_buffer meanwhile.
    auto b = m_buffer.load();
    return b ? b->EndMs() : 0;
}
double AudSubgraph::DecodedFromMs() {
    auto b = m_buffer.load();
    return b ? b->StartMs() : 0;
}

// ---- commands (worker) ----

int AudSubgraph::ExecuteCommand(CCmdProc& c) {
    // Returns 1 when the command was handled, whatever its outcome, which goes into c.result; 0
    // means an unknown code. kCmdPosition alone answers -1 on failure, so that GetPosition keeps
    // its cached values.
    switch (c.code) {
    case kCmdRewind: DoStop(); return 1;
    case kCmdAttach: c.result = DoAttach(c.clip, c.bind, c.ms); return 1;
    case kCmdRun: c.result = DoRun(c.floatValue); return 1;
    case kCmdPause: DoPause(); return 1;
    case kCmdSeek:
        // Noted before the seek because DoSeek can return early, without a seeking interface or on
        // a repeated scrub target, and then doesn't record it.
        m_lastSeek = c.value1;
        c.result = DoSeek(c.value1);
        return 1;
    case kCmdPosition: return DoGetPositions(c) == 0 ? 1 : -1;
    case kCmdGetState: c.intValue = GetState(); return 1;
    case kCmdGetMode: c.intValue = m_inactive.load(); return 1;
    case kCmdSetInactive: m_inactive.store(c.intValue); return 1;
    // The base class is named on purpose: this class's own SetStereoGain would post the command
    // again instead of applying it. The same holds for the channel setters below.
    case kCmdStereoGain: c.result = MixSubGraph::SetStereoGain(c.values[0], c.values[1]); return 1;
    case kCmdMainLevels: {
        int l = 0, r = 0;
        GetStereoMeter(&l, &r);
        c.values[0] = l;
        c.values[1] = r;
        return 1;
    }
    case kCmdChannelGain:
        c.result = MixSubGraph::SetChannelGain(c.values[0], c.values[1]);
        return 1;
    case kCmdGetChannelGain: c.result = GetChannelGain(c.values[0], &c.values[1]); return 1;
    case kCmdChannelMix:
        c.result = MixSubGraph::SetChannelMix(c.values[0], c.byte1, c.byte2,
                                              static_cast<int>(c.floatValue));
        return 1;
    case kCmdGetChannelMix: {
        char mute = 0, flag = 0;
        c.result = GetChannelMix(c.values[0], &mute, &flag, &c.floatValue);
        c.byte1 = static_cast<uint8_t>(mute);
        c.byte2 = static_cast<uint8_t>(flag);
        return 1;
    }
    case kCmdChannelRoute:
        c.result = MixSubGraph::SetChannelRoute(c.values[0], c.values[1], c.values[2]);
        return 1;
    case kCmdGetChannelRoute:
        c.result = GetChannelRoute(c.values[0], &c.values[1], &c.values[2]);
        return 1;
    case kCmdMainMeters:
        c.result = GetStereoPeak(&c.values[0], &c.values[1], &c.values[2], &c.values[3]);
        return 1;
    case kCmdChannelMeter:
        c.result = GetChannelPeak(c.values[0], &c.values[1], &c.values[2]);
        return 1;
    case kCmdScrubStep: ScrubStep(); return 1;
    case kCmdMediaRange:
        m_rangeStart = c.value1;
        m_rangeEnd = c.value2;
        return 1;
    default: return 0;
    }
}

int AudSubgraph::DoAttach(CComponent* clip, CompPlayerBind* bind, double positionMs) {
    // The marks of the previous clip are cleared before the arguments are checked, so even a
    // failed attach leaves none of them behind.
    m_current.store(0);
    m_currentPlusFrame = -1;
    m_lastSeek = -1;
    m_endCount = 0;
    m_runFlag = 0;
    if (!clip || !bind) return -1;
    if (m_missingFile) return AttachPlaceholder();
    m_reverseClip.store(clip->header.reverse ? 1 : 0);
    SetReverseFlag(m_reverseClip.load());
    const float speed = clip->header.speed;
    // Zero or negative speeds become 1, since the time conversions divide by this value.
    m_speed.store(speed > 0 ? speed : 1.0f);
    CopyClipWindow(bind);
    m_clipStartMs.store(bind->start);
    m_timeline2Ms = bind->end;
    m_inPointMs.store(bind->inPoint);
    m_clipLengthMs = bind->outPoint;
    if (!m_graph || !m_control || !m_seeking) return -1;
    m_pausedReady.store(1);
    m_commandState = 1;
    // The graph is given only the direction. The clip's speed goes into the position arithmetic,
    // not into the graph's rate.
    m_seeking->SetRate(m_reverseClip.load() ? -1.0 : 1.0);
    m_control->Pause();
    // Milliseconds times 10000 give 100 ns units: 1000 ms becomes 10,000,000, then snapped to a
    // frame.
    DoSeek(static_cast<int64_t>(SnapToFrame(positionMs * 10000)));
    // Must follow DoSeek, which clears it.
    m_seekDone = 1;
    return 0;
}

int AudSubgraph::DoRun(float speed) {
    m_speed.store(speed > 0 ? speed : 1.0f);
    m_runFlag = 0;
    if (!m_created.load()) {
        traceAudio("#######ERR ---------AudSubgraph Run Call Before Creation -- Source %s\r\r\n",
                   m_path, 10);
        return -1;
    }
    if (m_commandState == 2)
        traceAudio("#######WRN ---------AudSubgraph Run Recall   -- Source %s\r\r\n", m_path, 40);
    // A run that comes after the end of the stream uses up one count and leaves the graph alone.
    // DoPause and DoAttach reset the count.
    if (m_endCount >= 1) {
        traceAudio("#######WRN ---------Run Recall after AEOS   -- Source %s\r\r\n", m_path, 20);
        --m_endCount;
        return 0;
    }
    m_lastSeek = -1;
    m_runState.store(2);
    m_commandState = 2;
    m_pausedReady.store(0);
    m_seekDone = 0;
    if (!m_control) return 0;
    // The state already says running, but the graph itself is only paused when the file is missing
    // or its length is unknown.
    if (m_durationUnknown || m_missingFile) {
        m_control->Pause();
    } else {
        if (m_reverseClip.load() && m_seeking) m_seeking->SetRate(-1.0);
        m_control->Run();
    }
    return 0;
}

int AudSubgraph::DoPause() {
    m_lastSeek = -1;
    m_endCount = 0;
    // While this is set, GetAudioBlock no longer moves m_current forward.
    m_pausedReady.store(1);
    m_commandState = 1;
    m_runState.store(1);
    if (m_control) m_control->Pause();
    return 0;
}

int AudSubgraph::DoStop() {
    m_runState.store(0);
    m_current.store(0);
    m_currentPlusFrame = -1;
    m_lastSeek = -1;
    m_pausedReady.store(0);
    if (m_control) m_control->Stop();
    m_commandState = 0;
    return 0;
}

// Turns played time into media time, empties the buffer and moves the graph. For example p =
// 20,000,000 (2 s) at speed 2 gives d = 40,000,000, or 4 s into the media.
HRESULT AudSubgraph::DoSeek(int64_t p) {
    if (!m_seeking) return E_FAIL;
    WaitCallbackIdle(2, 20);
    const double f = m_frameQuantum;
    const double r = m_speed.load() > 0 ? m_speed.load() : 1.0;
    const double d = static_cast<double>(p) * r;
    double e;
    if (m_reverseClip.load()) {
        // The base keeps the unmirrored position, so block times still rise along the timeline
        // while the media is read backwards.
        m_seekBase.store(std::max(d, 0.0));
        const double in = m_inPointMs.load() * 10000;
        const double out = SnapToFrame((m_clipLengthMs / r + m_inPointMs.load()) * 10000);
        // Mirrors the position inside the clip. At speed 1, with in point 1000 ms and length 5000
        // ms, out is 6000 ms: d = 1000 ms seeks to 6000 ms, and d = 6000 ms seeks to 1000 ms.
        e = std::max(0.0, (2 - r) * in + out * r - d);
    } else {
        e = std::max(d, 0.0);
        m_seekBase.store(d);
    }
    m_current.store(e);
    m_position = static_cast<int64_t>(e);
    m_currentPlusFrame = static_cast<int64_t>(e + f);
    m_seekDone = 0;
    LONGLONG target = static_cast<LONGLONG>(e);
    // A scrub that asks for the same spot again is already being served, so the buffer and the
    // burst are left as they are.
    if (m_scrub.load() && static_cast<int64_t>(e) == m_scrubTarget) return S_OK;
    // What the buffer held belongs to the old position: it is dropped, so the
    // mixer hears silence rather than stale audio until the new samples come.
    // Samples of the old stream still on their way are not appended either:
    // the new stream starts with a block at or before the seek point.
    m_awaitSegmentStart.store(true);
    // The buffer counts in timeline milliseconds: a base of 30,000,000 is 3000 ms, and with the
    // clip at 10000 ms and in point 1000 ms it restarts at 12000 ms.
    if (auto b = m_buffer.load())
        b->Reset((m_seekBase.load() / 10000) / r + m_clipStartMs.load() - m_inPointMs.load());
    // Cleared after m_awaitSegmentStart is raised. The other way round, a late end of the old
    // stream could set it again and the new stream would seem finished.
    m_endOfStream.store(false);
    HRESULT hr;
    if (m_scrub.load()) {
        m_scrubSteps = 0;
        m_scrubTarget = static_cast<int64_t>(e);
        m_scrubPosition = static_cast<int64_t>(e);
        m_scrubDone.store(0);
        // NoFlush leaves the samples already in the graph to play out, so the small steps of a
        // scrub follow one another without being cut off.
        hr = m_seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning | AM_SEEKING_NoFlush,
                                     nullptr, AM_SEEKING_NoPositioning);
    } else {
        hr = m_seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                     AM_SEEKING_NoPositioning);
    }
    m_lastSeek = p;
    return hr;
}

// Plays a short burst from the scrub target, one frame further at each call. With the target at
// 10,000,000 and a frame of 400,000 the first step seeks to 10,400,000.
HRESULT AudSubgraph::ScrubStep() {
    ++m_scrubSteps;
    if (m_scrubDone.load()) return S_OK;
    if (!m_seeking) return E_FAIL;
    LONGLONG position = m_scrubTarget + static_cast<int64_t>(m_scrubSteps * m_frameQuantum);
    // Read now: a preference changed while the source plays takes effect at
    // the next step.
    static const SourcePlaySettings kDefaults;
    const SourcePlaySettings& settings =
        m_options.playSettings ? *m_options.playSettings : kDefaults;
    int limit = std::clamp(settings.scrubSize.load() + 1, 1, 4);
    if (m_frameMs != 0) {
        // The limit is counted in 40 ms units and converted to frames: a limit of 2 stays 2 at 40
        // ms and becomes 4 at 20 ms. Pause scrub modes 1 and 2 replace it with 4 and 2.
        limit = static_cast<int>(limit * 40 / m_frameMs);
        const int pauseScrubMode = settings.pauseScrubMode.load();
        if (pauseScrubMode == 1)
            limit = 4;
        else if (pauseScrubMode == 2)
            limit = 2;
    }
    limit = std::min(limit, 40);
    const HRESULT hr =
        m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning | AM_SEEKING_NoFlush,
                                nullptr, AM_SEEKING_NoPositioning);
    // The burst is over. Clearing m_scrub stops GetAudioBlock from posting more steps, and a
    // source that only scrubs goes back to silence.
    if (m_scrubSteps >= limit) {
        m_scrubSteps = -1;
        m_scrub.store(0);
        m_scrubDone.store(1);
    }
    return hr;
}

int AudSubgraph::DoGetPositions(CCmdProc& c) {
    const double speed = m_speed.load() > 0 ? m_speed.load() : 1.0;
    if (m_seeking) {
        LONGLONG current = 0, stop = 0, duration = 0;
        m_seeking->GetCurrentPosition(&current);
        m_seeking->GetStopPosition(&stop);
        m_seeking->GetDuration(&duration);
        // The graph reports media time; dividing by the speed gives played time, the reverse of
        // DoSeek: 40,000,000 at speed 2 becomes 20,000,000.
        c.value1 = static_cast<int64_t>(static_cast<double>(current) / speed);
        c.value2 = duration;
    } else {
        if (m_frameQuantum == 0) return E_FAIL;
        c.value1 = static_cast<int64_t>(m_current.load());
        c.value2 = static_cast<int64_t>(static_cast<double>(m_duration) / speed);
    }
    // Kept for GetPosition, which falls back on them when the worker doesn't answer in time.
    m_cachedPosition = c.value1;
    m_cachedDuration = c.value2;
    return 0;
}

// ---- samples (streaming thread) ----

int AudSubgraph::OnAudioSample(IMediaSample* sample, int typeChanged) {
    // Request 1 refuses the sample with -1, request 2 drops it and lets the stream go on.
    const int flush = m_callbackRequest.load();
    if (flush == 1) return -1;
    if (flush == 2) return 0;
    if (!sample) {
        // An end still on its way from before a seek is not the new stream's.
        if (!m_awaitSegmentStart.load()) m_endOfStream.store(true);
        return 0;
    }
    auto buffer = m_buffer.load();
    // Sound is stored at speed 1 alone; at other speeds the samples are dropped here.
    if (m_speed.load() != 1.0f || m_deliveryDisabled.load() || !buffer) return 0;
    if (typeChanged) {
        AM_MEDIA_TYPE* mt = nullptr;
        // S_OK comes with a media type allocated for us, hence the DeleteMediaType below.
        if (sample->GetMediaType(&mt) == S_OK && mt) {
            if (const WAVEFORMATEX* w = GetWaveFormat(mt))
                buffer->SetInputFormat(w->nChannels, static_cast<int>(w->nSamplesPerSec),
                                       w->wBitsPerSample);
            DeleteMediaType(mt);
        }
    }
    const long length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // Times count from the seek point. A sample lying wholly before it is dropped; one that
    // straddles it, say from -200,000 to 200,000, is kept and starts the new stream.
    if (start < 0 && stop <= 0) return 0;
    if (m_haveFormat.load())
        buffer->SetHeldFormat(m_connected.nChannels, static_cast<int>(m_connected.nSamplesPerSec),
                              m_connected.wBitsPerSample);
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return -1;
    const double speed = m_speed.load();
    // Same conversion as the reset in DoSeek, plus the sample's own start: base 30,000,000 and
    // start 400,000 give 3040 ms, which with clip start 10000 and in point 1000 is 12040 ms on the
    // timeline.
    const double startMs = ((m_seekBase.load() + static_cast<double>(start)) / 10000) / speed +
        m_clipStartMs.load() - m_inPointMs.load();
    const double endMs = startMs + static_cast<double>(stop - start) / 10000;
    // Grows with the bytes waiting: when running, an empty buffer gives 4 and 192000 bytes give
    // 15. Divided by 5 below, these mean one 5 ms sleep and three.
    int budget = GetState() == 2
        ? static_cast<int>(static_cast<float>(buffer->Used()) / 100000.0f * 6 + 4)
        : 20;
    if (m_missingFile) budget = 10;
    if (start > 0 && m_awaitSegmentStart.load()) return 0;
    // Raised after the last early return, so no path leaves it set.
    m_callbackBusy.store(1);
    if (start <= 0) {
        // The first block of a new stream replaces the contents, and only then are later blocks
        // accepted and a waiting export woken.
        buffer->Replace(data, static_cast<int>(length), startMs, endMs);
        m_awaitSegmentStart.store(false);
        m_exportStalled.store(false);
        m_samplesCame.set();
    } else {
        buffer->Append(data, static_cast<int>(length), startMs, endMs);
        m_exportStalled.store(false);
        m_samplesCame.set();
        // Pacing: the more audio waits, the longer the streaming thread is
        // held. An export waits for every block it asks for: while less than
        // a second waits, decoding runs at full speed.
        const int bytesPerSecond = std::max(1, static_cast<int>(m_connected.nAvgBytesPerSec));
        const bool hurry = m_exportPull.load() != 0 && buffer->Used() < bytesPerSecond;
        for (int i = 0, n = hurry ? 0 : std::max(1, budget / 5); i < n; ++i) {
            // The hold is made of 5 ms slices so that a seek or a release doesn't have to wait for
            // all of it.
            if (m_callbackRequest.load() != 0) break;
            hx::sleepMs(5);
        }
    }
    m_callbackBusy.store(0);
    // Read again because a request may have come during the hold.
    return m_callbackRequest.load() == 1 ? -1 : 0;
}

// ---- frames (mixer thread) ----

int AudSubgraph::BytesPerFrame(int rate, int bits, int channels) const {
    // At 48000 Hz, 16 bits, stereo and a frame of 400,000 (25 a second) this is 1920 samples, or
    // 7680 bytes. Adding 0.4999 before the cast rounds to whole samples, and an unset frame length
    // counts as 400,000.
    const double frame = m_frameQuantum > 0 ? m_frameQuantum : 400000;
    return static_cast<int>(rate / (10000000.0 / frame) + 0.4999) * bits / 8 * channels;
}

// Grows the frame and never shrinks it. The old bytes are kept and the rest is zero; the frame
// owns the array.
int AudSubgraph::EnsureFrameCapacity(MixFrame* frame, int bytes) {
    if (!frame) return -1;
    if (frame->audioCapacity >= bytes && frame->data) return 0;
    auto* data = new uint8_t[static_cast<size_t>(bytes)]();
    if (frame->data && frame->audioCapacity > 0)
        std::memcpy(data, frame->data, static_cast<size_t>(std::min(frame->audioCapacity, bytes)));
    delete[] frame->data;
    frame->data = data;
    frame->audioCapacity = bytes;
    frame->dataCapacity = bytes;
    return 0;
}

void AudSubgraph::ReleaseFrames() {
    for (MixFrame& f : m_frames) {
        delete[] f.data;
        // Nulling the pointer makes a second call harmless, as when the destructor follows
        // ReleaseFilterGraph, and makes EnsureFrameCapacity allocate afresh.
        f.data = nullptr;
        f.Reset();
    }
}

// Uses a slot of its own, so silence doesn't overwrite the block in m_frames[0]. The same frame is
// handed out at each call.
MixFrame* AudSubgraph::Silence() {
    MixFrame* f = &m_frames[2];
    const int bytes = BytesPerFrame(48000, 16, 2);
    EnsureFrameCapacity(f, 192000);
    f->isAudio = 1;
    f->audioBytes = bytes;
    f->videoBytes = 192000;
    f->audioFormat = MixPcmFormat{1, 2, 48000, 192000, 4, 16};
    std::memset(f->data, 0, static_cast<size_t>(bytes));
    return f;
}

void AudSubgraph::WaitForExportSamples(AudioBlockBuffer& buffer, double untilMs) {
    // An export keeps no clock: each block waits for the samples it covers,
    // where a live output plays on with silence (and the buffer then drops
    // what it has not yet received, so the export would stay ahead of its
    // source, silent, to the end).
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kExportSampleWaitMs);
    // Half a millisecond of slack absorbs rounding: with the buffer ending at 12039.7, a block up
    // to 12040 doesn't wait.
    while (buffer.EndMs() + 0.5 < untilMs) {
        if (m_endOfStream.load() || m_callbackRequest.load() != 0 || m_exportStalled.load()) return;
        // One deadline covers all wake-ups, so a trickle of samples can't stretch the wait. After
        // a timeout m_exportStalled lets later blocks pass at once, until OnAudioSample stores a
        // sample again.
        if (!m_samplesCame.waitUntil(deadline)) {
            m_exportStalled.store(true);
            AddTrace("AudSubgraph: no samples for the export past " + std::to_string(untilMs) +
                         " ms within " + std::to_string(kExportSampleWaitMs) + " ms\r\n",
                     1, 20);
            return;
        }
    }
}

int AudSubgraph::GetAudioBlock(MixFrame** out, int64_t start, int64_t stop) {
    // start and stop are timeline times in 100 ns units. A result of 0 comes with a frame, real or
    // silent; -1 leaves *out untouched.
    if (!out) return -1;
    auto buffer = m_buffer.load();
    // A source used just for scrubbing sounds only while a burst is in progress.
    const bool scrubIdle = m_scrubOnly.load() == 1 && (m_scrub.load() == 0 || m_scrubDone.load());
    if (scrubIdle || m_deliveryDisabled.load() || m_audioChains.load() == 0 || !buffer) {
        *out = Silence();
        return 0;
    }
    const int state = GetState();
    if (m_slowSource) hx::sleepMs(8);
    if (!m_haveFormat.load()) return -1;
    const WAVEFORMATEX& w = m_connected;
    const int bytesPerFrame =
        BytesPerFrame(static_cast<int>(w.nSamplesPerSec), w.wBitsPerSample, w.nChannels);
    const int bytesPerSecond =
        w.wBitsPerSample / 8 * static_cast<int>(w.nSamplesPerSec) * w.nChannels;
    MixFrame* f = &m_frames[0];
    EnsureFrameCapacity(f, bytesPerSecond);
    f->isAudio = 1;
    f->videoBytes = bytesPerSecond;
    // Capped at one second, which is the capacity reserved above.
    f->audioBytes = std::min(bytesPerFrame, bytesPerSecond);
    // Works because the frame's format has the same leading fields, in the same order, as
    // WAVEFORMATEX; the two must stay in step.
    std::memcpy(&f->audioFormat, &w, sizeof f->audioFormat);
    buffer->SetHeldFormat(w.nChannels, static_cast<int>(w.nSamplesPerSec), w.wBitsPerSample);
    *out = f;
    // Set before the wait, so that OnAudioSample stops pacing while an export is short of audio.
    m_exportPull.store(Flags().exportMode);
    if (Flags().exportMode && state == 2 && stop > start)
        WaitForExportSamples(*buffer, static_cast<double>(stop) / 10000);
    {
        // Locked for the copy alone; the export wait above runs without the lock.
        CLockGuard guard(f->lock, 1002);
        buffer->Extract(f->data, f->audioBytes, static_cast<double>(start) / 10000,
                        static_cast<double>(stop) / 10000, state != 2);
    }
    // Without video streams, the audio blocks themselves move the position on, one frame for each
    // block while not paused.
    if (m_pausedReady.load() == 0 && m_audioChains.load() > 0 && m_videoStreams == 0)
        m_current.fetch_add(m_frameQuantum);
    // The scrub burst moves the graph: that is the worker's to do.
    if (m_scrub.load()) PostWait(kCmdScrubStep, 0);
    return 0;
}
