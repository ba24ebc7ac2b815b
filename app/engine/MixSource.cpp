/*
 * Runs the worker thread of a clip source and keeps the clip window and channel values the source
 * plays by. Callers post commands to m_commands, and the worker runs them between waits of at most
 * 40 ms. A source must not be freed under its running worker, so m_workerEnd settles who frees it:
 * a deleter that moves it from running to owned leaves the object to the worker, and a worker that
 * gets there first leaves it to the deleter. The remaining methods stop graphs, fetch their
 * interfaces, and read or set channel values.
 */
#include "app/engine/MixSource.h"
#include "app/engine/StartWaits.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/engine/CompPlayerBind.h"
#include "app/engine/PostDeadline.h"
#include "common/model/Component.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/media/GraphHelpers.h"
#include "common/media/MediaKind.h"
#include "common/media/MediaNotice.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"

// Both counters span the workers of all sources and are raised inside the thread body, so a thread
// that failed to start is in neither.
std::atomic<int> MixSubGraph::s_started{0};
std::atomic<int> MixSubGraph::s_stopped{0};

MixSubGraph::MixSubGraph() {
    CTimecode tc;
    tc.SetFrame(1);
    m_frameMs = tc.GetMs();
    // Milliseconds to 100 ns units: a 40 ms frame gives 400000.
    m_frameQuantum = m_frameMs * 10000;
    for (MixFrame& f : m_frames) f.Reset();
}

MixSubGraph::~MixSubGraph() {
    StopWorkerBeforeFree();
    for (MixFrame& f : m_frames) f.CloseLock();
}

int MixSubGraph::StartWorker() {
    if (m_worker.running()) return 0;
    // An earlier worker closed the list when it ended, so it is opened again, and m_workerEnd goes
    // back to running, before the new thread can look at either.
    m_commands.Open();
    m_workerEnd.store(kWorkerRunning);
    const bool started = m_worker.start(
        [this](hx::Event& stop) {
            s_started.fetch_add(1);
            const int r = OnWorkerStart();
            // Set whatever r is, so that a failed start does not hold up whoever waits for it; the
            // loop is then skipped and the body goes straight to its end.
            m_started.set();
            if (r == 0) {
                for (;;) {
                    // Stop comes first, as index 0 ends the loop. A command or the 40 ms time-out
                    // both lead to a pass, so OnWorkerWake also runs when nothing was posted. A
                    // stop set during a command is seen after that command returns.
                    hx::Event* events[] = {&stop, &m_commands.CommandEvent()};
                    if (hx::waitAny(events, 40) == 0) break;
                    m_commands.RunPending([this](CCmdProc& c) { return OnCommand(c); });
                    OnWorkerWake();
                }
            }
            OnWorkerStop();
            m_commands.CloseAndDiscard();
            s_stopped.fetch_add(1);
            // A source whose deleter gave up waiting was handed to this body: it goes with
            // it. Nothing below may touch the object unless the exchange says it is ours.
            if (m_workerEnd.exchange(kWorkerEnded) == kWorkerOwnsSource) delete this;
        },
        "clip source");
    if (!started) {
        // The body that would close the list never ran, so it is closed here.
        m_commands.CloseAndDiscard();
        return -1;
    }
    return 0;
}

bool MixSubGraph::StopWorker() {
    if (!m_worker.running()) {
        m_worker.join(0);
        return true;
    }
    // A thread cannot wait for its own end: here true means that the stop was asked for, not that
    // the body has returned.
    if (m_worker.id() == std::this_thread::get_id()) {
        m_worker.stop(0);
        return true;
    }
    m_worker.stopEvent().set();
    // On a time-out the stop event stays set, so a late worker still leaves its loop at the next
    // wait.
    if (m_worker.join(kWorkerStopMs)) return true;
    char line[400];
    std::snprintf(line, sizeof line, "StopReqControlProcess ERROR %s \r\r\n", m_name.c_str());
    AddTrace(line, 1, 10);
    return false;
}

void MixSubGraph::StopWorkerBeforeFree() {
    // The worker's body works on this object: it is never left running (nor detached) under
    // a source that is about to be freed, so a late stop is waited out here. A source freed
    // by delete never gets here with a stuck worker: operator delete hands it to the worker.
    if (!StopWorker()) m_worker.join();
}

void* MixSubGraph::operator new(std::size_t size) {
    return ::operator new(size);
}

// This plain form serves a constructor that throws; a delete expression takes the destroying form
// below.
void MixSubGraph::operator delete(void* memory) noexcept {
    ::operator delete(memory);
}

// A destroying delete is entered before the destructor has run. The object is therefore still
// whole while its worker is waited for, and its destruction can be left to the worker altogether.
void MixSubGraph::operator delete(MixSubGraph* source, std::destroying_delete_t) {
    // On the worker itself (a source handed to it) the worker is ending: it is destroyed now.
    if (source->m_worker.running() && source->m_worker.id() != std::this_thread::get_id()) {
        source->m_worker.stopEvent().set();
        if (!source->m_worker.join(kWorkerStopMs)) {
            int running = kWorkerRunning;
            if (source->m_workerEnd.compare_exchange_strong(running, kWorkerOwnsSource)) {
                char line[400];
                std::snprintf(line, sizeof line,
                              "StopReqControlProcess ERROR %s: freed when its worker returns\r\r\n",
                              source->m_name.c_str());
                AddTrace(line, 1, 10);
                return;
            }
        }
    }
    // The whole object, whatever base this pointer names.
    void* whole = dynamic_cast<void*>(source);
    // The start of the whole object had to be found before this call, because dynamic_cast needs a
    // live object.
    source->~MixSubGraph();
    ::operator delete(whole);
}

void MixSubGraph::CloseAndDelete(MixSubGraph* source) {
    if (!source) return;
    source->Close();
    int running = kWorkerRunning;
    // The exchange fails once the worker has made its own, which is the body's last use of the
    // object unless it owns it; the delete below then frees the source.
    if (source->m_worker.running() &&
        source->m_workerEnd.compare_exchange_strong(running, kWorkerOwnsSource))
        return;  // the worker deletes it when its stuck command finally returns
    delete source;
}

// For a source whose opening failed, perhaps with its worker still busy: it asks for the stop and
// hands the source over without waiting. The caller must not use the pointer afterwards, whichever
// side frees it.
void MixSubGraph::AbandonFailedOpen(MixSubGraph* source) {
    if (!source) return;
    if (source->m_worker.running()) {
        source->m_worker.stopEvent().set();
        int running = kWorkerRunning;
        if (source->m_workerEnd.compare_exchange_strong(running, kWorkerOwnsSource)) return;
    }
    // No worker, or it has ended: closing waits for nothing.
    CloseAndDelete(source);
}

// Returns 0 once the worker reports its start, -1 when no thread could be made and -2 on a
// time-out. After -2 the thread is still there and may yet finish starting, so the source has to
// be given up with that in mind.
int MixSubGraph::StartWorkerAndWait() {
    if (StartWorker() != 0) {
        char line[700];
        const int started = StartedWorkers(), stopped = StoppedWorkers();
        std::snprintf(line, sizeof line,
                      "####ERROR: CANNOT START NEW THREAD Code=%d  TotStart=%d  TotStop=%d  "
                      "TotActive=%d File%s\r\n",
                      -1, started, stopped, started - stopped, m_path.c_str());
        AddTrace(line, 1, 10);
        return -1;
    }
    const uint32_t waitMs = hx::engineStartWaitMs(kOpenWaitMs);
    if (!WaitWorkerStarted(waitMs)) {
        char line[700];
        std::snprintf(line, sizeof line, "CreateFilterGraph TIMEOUT ERROR %dms  File%s\r\n",
                      static_cast<int>(waitMs), m_path.c_str());
        AddTrace(line, 1, 10);
        return -2;
    }
    return 0;
}

int MixSubGraph::PostWait(int code, int waitMs, CCmdProc* cmd) {
    CCmdProc local;
    CCmdProc* c = cmd ? cmd : &local;
    c->code = code;
    c->waitMs = waitMs;
    bool cut = false;
    PostDeadline::WaitFor(waitMs, &cut);
    const int r = ExecuteInCommandList(c);
    // A result of -2 is traced here only when the frame's deadline cut the wait; any other result
    // goes back to the caller without a line.
    if (r == -2 && cut) {
        // The output's frame could not wait for this source: it shows its last picture.
        char line[700];
        std::snprintf(line, sizeof line,
                      "####LATE SOURCE Code=%d not answered within the frame, last picture "
                      "shown File%s\r\n",
                      code, m_path.c_str());
        AddTrace(line, 1, 20);
    }
    return r;
}

void MixSubGraph::StopGraphForRelease(IMediaControl* control,
                                      const std::function<void()>& beforeTry) {
    if (!control) return;
    // Ten tries at most, each with a 1 ms sleep and up to 50 ms for the state, so about half a
    // second besides the time spent in Stop and beforeTry. The method returns after the last try
    // even if the graph has not stopped.
    for (int i = 0; i < 10; ++i) {
        if (beforeTry) beforeTry();
        hx::sleepMs(1);
        control->Stop();
        OAFilterState st = State_Running;
        // GetState can succeed while the change is still under way, so the state is checked as
        // well as the result code.
        if (SUCCEEDED(control->GetState(50, &st)) && st == State_Stopped) break;
    }
}

HRESULT MixSubGraph::TakeGraphInterfaces(IGraphBuilder* graph, IMediaControl** control,
                                         IMediaSeeking** seeking, IMediaEventEx** events,
                                         const MediaNoticeSink& notices) {
    if (!graph ||
        FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control)))) {
        MediaNotice(notices, "Cannot find IMediaControl interface", "Error");
        return E_NOINTERFACE;
    }
    // On this failure *control is already filled, and its reference remains the caller's to
    // release.
    if (FAILED(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking)))) {
        MediaNotice(notices, "Cannot find IMediaSeeking interface", "Error");
        return E_NOINTERFACE;
    }
    // The event interface is optional: its result is not checked, so the caller must be ready for
    // a null *events.
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events));
    return S_OK;
}

int MixSubGraph::WaitCallbackIdle(int request, int maxMs) {
    // The request is posted before the first look at the busy flag, so the callback can see it
    // while this loop waits. The flag is read maxMs + 1 times with 1 ms sleeps between; a maxMs of
    // 0 still looks once.
    m_callbackRequest.store(request);
    int result = -1;
    for (int i = 0; i <= maxMs; ++i) {
        if (m_callbackBusy.load() == 0) {
            result = 0;
            break;
        }
        hx::sleepMs(1);
    }
    // Request 2 lasts only as long as this wait and is withdrawn even after a time-out; other
    // requests stay set.
    if (request == 2) m_callbackRequest.store(0);
    return result;
}

int MixSubGraph::CopyClipWindow(const CompPlayerBind* bind) {
    if (!bind) return -1;
    m_timelineIn = bind->start;
    m_timelineOut = bind->end;
    // An atomic copy of the end for other threads. Relaxed order gives them a whole value but says
    // nothing about the neighbouring fields.
    m_clipEnd.store(bind->end, std::memory_order_relaxed);
    m_mediaIn = bind->inPoint;
    m_mediaOut = bind->outPoint;
    return 0;
}

int MixSubGraph::DumpGraph(IGraphBuilder* graph, const char* sourcePath, const char* folder) {
    if (!graph || !sourcePath || !*sourcePath) return -1;
    std::string dir = folder && *folder ? folder : hx::joinPath(hx::homeDir(), "exp");
    std::error_code ec;
    // An error here is not reported by itself; if the folder is missing, saving the file fails and
    // gives -1.
    std::filesystem::create_directories(dir, ec);
    const std::string file =
        hx::joinPath(dir, hx::fileNamePart(hx::normalizeSeparators(sourcePath)) + ".grf");
    return SUCCEEDED(SaveGraphFile(graph, hx::toWide(file).c_str())) ? 0 : -1;
}

int MixSubGraph::MarkMediaMissing(int mediaKind) {
    using namespace hx::media;
    // Kinds with a picture still count one video stream, marked missing and of unknown duration;
    // any other kind gets just the general mark below.
    if (mediaKind == kKindStill || mediaKind == kKindVideo || mediaKind == kKindTitle) {
        m_videoStreams = 1;
        m_missingVideo = 1;
        m_durationUnknown = 1;
    }
    m_mediaMissing = 1;
    return 0;
}

// ---- channels ----

int MixSubGraph::SetStereoGain(int left, int right) {
    m_channels[0].gain = left < 0 ? 0 : left;
    m_channels[1].gain = right < 0 ? 0 : right;
    return 0;
}

void MixSubGraph::GetStereoMeter(int* left, int* right) {
    float l = static_cast<float>(m_channels[0].gain), r = static_cast<float>(m_channels[1].gain);
    // Near the start of the range, zeros are passed on as they are for the next ten calls, instead
    // of being bridged by older values. The hold counts calls, not time.
    if (m_position < m_rangeStart + 1000000) m_meterHold = 10;
    if (m_shuttle.load() == 0 && m_meterHold <= 0) {
        // Bridges short gaps: when both sides read zero after two non-zero values, the last pair
        // is given again, at most twice. Readings of 50, 0, 0, 0 come out as 50, 50, 50, 0.
        if (m_meterRepeats < 2 && l == 0 && r == 0 && m_lastMeter[0] != 0 && m_lastMeter[1] != 0) {
            l = m_lastMeter[0];
            r = m_lastMeter[1];
            ++m_meterRepeats;
        } else {
            m_meterRepeats = 0;
        }
    }
    if (m_meterHold > 0) --m_meterHold;
    // The bridged values are stored too, so a second zero in a row repeats the same pair.
    m_lastMeter[0] = l;
    m_lastMeter[1] = r;
    if (left) *left = static_cast<int>(l);
    if (right) *right = static_cast<int>(r);
}

int MixSubGraph::SetChannelMix(int ch, int mute, int flag, int pan) {
    if (!ValidChannel(ch)) return -1;
    m_channels[ch].mute = static_cast<uint8_t>(mute);
    m_channels[ch].flag = static_cast<uint8_t>(flag);
    m_channels[ch].pan = pan;
    return 0;
}

int MixSubGraph::GetChannelMix(int ch, char* mute, char* flag, float* pan) {
    if (!ValidChannel(ch)) return -1;
    if (mute) *mute = static_cast<char>(m_channels[ch].mute);
    if (flag) *flag = static_cast<char>(m_channels[ch].flag);
    // Pan is stored in hundredths: 50 is returned as 0.5.
    if (pan) *pan = static_cast<float>(m_channels[ch].pan) / 100.0f;
    return 0;
}

void MixSubGraph::GetStereoMix(int* flagL, int* flagR, int* muteL, int* muteR, float* panL,
                               float* panR) {
    char m = 0, f = 0;
    GetChannelMix(0, &m, &f, panL);
    if (muteL) *muteL = m;
    if (flagL) *flagL = f;
    GetChannelMix(1, &m, &f, panR);
    if (muteR) *muteR = m;
    if (flagR) *flagR = f;
}

int MixSubGraph::SetChannelGain(int ch, int gain) {
    if (!ValidChannel(ch)) return -1;
    m_channels[ch].gain = gain < 0 ? 0 : gain;
    return 0;
}

int MixSubGraph::GetChannelGain(int ch, int* gain) {
    if (!ValidChannel(ch) || !gain) return -1;
    *gain = m_channels[ch].gain;
    return 0;
}

int MixSubGraph::SetChannelRoute(int ch, int route, int value) {
    if (!ValidChannel(ch)) return -1;
    // A route above 16 leaves the old route and value in place yet returns 0, so 0 does not prove
    // that the route was taken. A negative route becomes 0.
    if (route > 16) return 0;
    m_channels[ch].route = route < 0 ? 0 : route;
    m_channels[ch].routeValue = value;
    return 0;
}

int MixSubGraph::GetChannelRoute(int ch, int* route, int* value) {
    if (!ValidChannel(ch)) return -1;
    if (route) *route = m_channels[ch].route;
    if (value) *value = m_channels[ch].routeValue;
    return 0;
}

int MixSubGraph::GetChannelPeak(int ch, int* level, int* over) {
    if (!ValidChannel(ch)) return -1;
    SourceChannel& c = m_channels[ch];
    if (level) *level = static_cast<int>(c.meter);
    // Overloads since the last read: with 7 counted and 5 read this gives 2, and the next call
    // gives 0 if none were added.
    if (over) *over = c.overloads - c.overloadsRead;
    // Marked as read even when over is null, so a caller asking just for the level also uses up
    // the count. GetStereoPeak shares these counters.
    c.overloadsRead = c.overloads;
    return 0;
}

int MixSubGraph::GetStereoPeak(int* levelL, int* levelR, int* overL, int* overR) {
    GetChannelPeak(0, levelL, overL);
    GetChannelPeak(1, levelR, overR);
    return 0;
}

// ---- MixSource ----

HRESULT MixSource::OnGrabbedSample(IMediaSample* sample, int mediaTypeChanged, void* context) {
    if (!context) return S_OK;
    try {
        static_cast<MixSource*>(context)->OnAudioSample(sample, mediaTypeChanged);
        return S_OK;
    } catch (...) {
        // An exception must not pass into the media code that calls back; -1 is a failing HRESULT.
        return -1;
    }
}

// ---- what the kernel gives a source ----

int MixSource::SetClipTimes(const CComponent* clip) {
    if (!clip) return -1;
    CompPlayerBind b;
    // The binding is scratch: it is filled from the clip, and only its window is copied into the
    // source.
    b.Init();
    CompPlayerBind::FillFromClip(&b, clip, 0);
    return CopyClipWindow(&b);
}

int MixSource::SetChannelOutput(int ch, int output) {
    if (!ValidChannel(ch)) return -1;
    m_channels[ch].output = output;
    return 0;
}

int MixSource::CopyFixtures(const CComponent* clip) {
    if (!clip) return -1;
    m_fixtures.CopyFrom(clip->fixtures);
    return 0;
}

int MixSource::IsDueForNextFrame() {
    double r = PlayRate();
    // A zero or negative rate is treated as normal speed, so the comparison below always has a
    // positive factor.
    if (r <= 0) r = 1;
    const int64_t f = static_cast<int64_t>(m_frameMs * 10000);
    // Shifts the played position by one frame times (1 - r): nothing at rate 1, half a frame
    // forward at 0.5, a whole frame back at 2. With a 40 ms frame, rate 2 and position 1000000
    // this gives 600000, so the frame is due while twice the current media time, truncated, is at
    // most 600000.
    const double played =
        static_cast<double>(PlayedPosition()) + static_cast<double>(f) - static_cast<double>(f) * r;
    return played >= std::trunc(r * CurrentMediaTime()) ? 1 : 0;
}
