#pragma once
// The clip-source base. MixSubGraph holds what every clip source shares
// whatever its kind: a worker thread that runs the source's commands in
// order, sixteen audio channel settings with meters, the clip window,
// transport fields and the three frame records. MixSource adds the clip's
// effect side. The concrete sources (audio, video, live, title, transition,
// effect layer) derive from MixSource and build and run their own graphs.
//
// Threads: the source's worker (commands, graph building and release), the
// graph's streaming thread (sample callbacks), and the engine's threads that
// post commands or fetch frames. A streaming callback never waits for the
// worker; the worker waits for the callback only through WaitCallbackIdle.

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "app/engine/CmdProc.h"
#include "app/frames/MixAllocator.h"
#include "common/media/MediaNotice.h"
#include "common/media/MixFrame.h"
#include "common/model/Fixture.h"
#include "image-converter/PixmillTypes.h"
#include "platform/core/Thread.h"
#include "platform/dshow/Interfaces.h"

class CComponent;
class CEffect;
struct CompPlayerBind;

// Command codes of the audio and video sources.
enum SourceCommand : int {
    kCmdRewind = 10,
    kCmdAttach = 11,
    kCmdRun = 12,
    kCmdPause = 13,
    kCmdSeek = 14,
    kCmdPosition = 15,
    kCmdGetState = 17,
    kCmdGetMode = 18,
    kCmdSetInactive = 19,
    kCmdStereoGain = 20,
    kCmdMainLevels = 21,
    kCmdChannelGain = 22,
    kCmdGetChannelGain = 23,
    kCmdGetMainFlags = 25,
    kCmdChannelMix = 26,
    kCmdGetChannelMix = 27,
    kCmdChannelRoute = 28,
    kCmdGetChannelRoute = 29,
    kCmdMainMeters = 30,
    kCmdChannelMeter = 31,
    kCmdMediaRange = 34,
    kCmdArgbPictures = 35,
};

// One of the sixteen audio channels of a source.
struct SourceChannel {
    int gain = 80;  // 80 is unity
    int route = 0;  // 0: the channel itself; n: output channel n (at most 16)
    int routeValue = -1;
    int reserved0 = 0;
    float meter = 0;
    int reserved1 = 0;
    int reserved2 = -1;
    int overloads = 0;
    int overloadsRead = 0;
    uint8_t mute = 0;
    uint8_t flag = 0;
    int pan = 0;  // percent; read back divided by 100
    int output = 0;  // the clip's output choice for the channel (SetChannelOutput)
};

class MixSubGraph : public MixAllocator {
public:
    static constexpr int kChannels = 16;
    static constexpr uint32_t kWorkerStopMs = 6000;
    static constexpr uint32_t kOpenWaitMs = 4000;

    MixSubGraph();
    // A subclass whose worker calls back into it stops the worker in its own
    // destructor; this one only catches a worker left running.
    virtual ~MixSubGraph();
    MixSubGraph(const MixSubGraph&) = delete;
    MixSubGraph& operator=(const MixSubGraph&) = delete;
    // Every delete of a source goes through here before any destructor runs: a worker stuck
    // inside a command is waited for no longer than a stop takes (kWorkerStopMs), then owns
    // the source and frees it when that command returns, so the deleter never hangs on a
    // graph build and the worker never runs on freed memory.
    static void operator delete(MixSubGraph* source, std::destroying_delete_t);
    // The plain allocation, declared beside the delete above (and out of line) so that
    // compilers pair the two; the plain delete only frees a source whose constructor threw.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;

    // ---- worker hooks (the concrete source's graph work) ----
    virtual int OnWorkerStart() { return -1; }
    virtual int OnCommand(CCmdProc&) { return -1; }
    virtual int OnWorkerWake() { return -1; }
    virtual int OnWorkerStop() { return -1; }

    // ---- transport and state ----
    virtual int IsInactive() { return m_inactive.load(); }
    virtual void SetInactive(int v) { m_inactive.store(v); }
    // True when a frame starting at time (100 ns, timeline) lies at or past
    // the end of the clip this source plays: the clip holds no picture
    // there, whatever its source decoded ahead. The scheduler makes a clip's
    // source idle for the first frame past its end, but the mix of that
    // frame may come before the scheduler's pass does (a one-frame clip
    // then showed the media frame after its out point).
    bool PastClipEnd(int64_t time) const {
        const double out = m_clipEnd.load(std::memory_order_relaxed);
        return out > 0 && time >= 1 && static_cast<double>(time) + 5000 >= out * 10000;
    }
    virtual void SetShuttle(int v) { m_shuttle.store(v); }
    virtual int GetShuttle() { return m_shuttle.load(); }
    virtual void SetCueMode(int v) { m_cue = v; }
    virtual void SetReverseFlag(int v) { m_reverse = v; }
    virtual int SetMediaRange(int64_t, int64_t, int64_t) { return 0; }
    virtual int GetFieldSwap() { return m_fieldSwap; }
    virtual void SetFieldSwap(int v) { m_fieldSwap = v; }
    virtual int Open(const char* path, int option, int fieldOrder) = 0;
    virtual void Close() = 0;
    virtual int GetVideoMediaType(AM_MEDIA_TYPE*) { return -1; }
    virtual int GetAudioMediaType(AM_MEDIA_TYPE*) { return -1; }
    virtual int GetState() { return 0; }
    virtual int Run(float rate) {
        m_rate = rate;
        return 0;
    }
    virtual int Pause() { return 0; }
    virtual int Rewind() { return 0; }
    virtual int Stop() { return 0; }
    virtual int AttachPlaceholder() { return 0; }
    virtual int Attach(CComponent*, CompPlayerBind*, double) { return 0; }
    virtual void SetDiscard(int v) { m_discard = v; }
    virtual int GetDiscard() { return m_discard; }
    virtual int Seek(int64_t, int, int, int) { return 0; }
    virtual int GetPosition(int64_t*, double*) { return 0; }

    // ---- audio channels ----
    virtual int SetStereoGain(int left, int right);
    virtual void GetStereoMeter(int* left, int* right);
    virtual int SetChannelMix(int ch, int mute, int flag, int pan);
    virtual int GetChannelMix(int ch, char* mute, char* flag, float* pan);
    virtual void GetStereoMix(int* flagL, int* flagR, int* muteL, int* muteR, float* panL,
                              float* panR);
    virtual int SetChannelGain(int ch, int gain);
    virtual int GetChannelGain(int ch, int* gain);
    virtual int SetChannelRoute(int ch, int route, int value);
    virtual int GetChannelRoute(int ch, int* route, int* value);
    virtual int SetLayerMode(int v) {
        if (v < 2) m_layerMode = v < 0 ? 0 : v;
        return 0;
    }
    virtual int GetLayerMode(int* out) {
        if (out) *out = m_layerMode;
        return 0;
    }
    virtual int GetStereoPeak(int* levelL, int* levelR, int* overL, int* overR);
    virtual int GetChannelPeak(int ch, int* level, int* over);

    // ---- frames ----
    virtual int GetFrame(MixFrame** out, int64_t, int64_t, int64_t) {
        if (out) *out = nullptr;
        return 0;
    }
    // As GetFrame, for a caller composing on the CPU that can take a picture
    // as 4:2:0 planes (planes not null): a source that holds the frame's
    // picture only so answers with *planes pointing at them (Y, U, V, rows
    // top-down with their strides, of the frame's source width and height;
    // valid while the frame is held), its 32-bit picture not made until
    // MakeArgbPicture. Other sources answer as GetFrame.
    virtual int GetFrameOrPlanes(MixFrame** out, int64_t time, int64_t end,
                                 const tagPlanes420** planes) {
        if (planes) *planes = nullptr;
        return GetFrame(out, time, end, 0);
    }
    // Makes the 32-bit picture of a frame handed over as planes (while it is
    // held, before ReleaseFrame); 0, -1 when it could not be made.
    virtual int MakeArgbPicture(MixFrame*) { return 0; }
    // Tells a source that is not asked for frames yet (before its clip
    // starts) whether the mixer composes on the CPU and takes planes: the
    // pictures it readies meanwhile take the form the mix will ask for.
    virtual void SetPlanesWelcome(bool) {}
    virtual int RenderOnto(MixFrame*, int64_t) { return 0; }
    // A transition source draws the passage from the picture below to the
    // incoming one into out; -1 when it has none.
    virtual int RenderTransition(GpuCpuBuffer*, GpuCpuBuffer*, GpuCpuBuffer*) { return -1; }
    // What RenderTransition would draw now when it is a plain cross-fade that
    // the CPU can draw as well: 1 with the incoming picture's weight in
    // *progress; -1 when it could not draw at all; 0 when only the GPU can.
    virtual int PlainDissolve(float* /*progress*/) { return 0; }
    virtual int ReleaseFrame(MixFrame*) { return 0; }
    virtual int GetAudioBlock(MixFrame** out, int64_t, int64_t) {
        if (out) *out = nullptr;
        return 0;
    }
    virtual int GetAudioFrameBytes() { return m_audioFrameBytes; }
    virtual int SetAudioFrameBytes(int v) {
        m_audioFrameBytes = v;
        return 0;
    }
    virtual int OnVideoSample(IMediaSample*, int) { return 0; }
    virtual int OnAudioSample(IMediaSample*, int) { return 0; }
    virtual int MarkMediaMissing(int mediaKind);
    virtual int HasTransition() { return 0; }
    virtual int ApplyEffect(int64_t, CEffect*, MixFrame*) { return -1; }

    // ---- base operations ----
    // Posts a command to the worker (stamped with the post time): 1 success,
    // -1 failure, no wait or no worker, -2 time-out.
    int ExecuteInCommandList(CCmdProc* request) { return m_commands.Post(request, true); }
    // Starts the worker; 0, or an error code when the thread cannot start.
    int StartWorker();
    // Starts the worker and waits up to 4000 ms for its build, logging a
    // failure with m_path: 0, -1 when the thread cannot start, -2 on time-out.
    int StartWorkerAndWait();
    // Posts a command (code, wait) built in cmd, or in a record of its own.
    int PostWait(int code, int waitMs, CCmdProc* cmd = nullptr);
    // A waited command's answer as a call's result: 0 when it ran and succeeded, else the
    // failure (-1) or the time-out (-2).
    static int CommandResult(int posted) { return posted == 1 ? 0 : posted; }
    // Stops a graph for its release: up to ten tries of Stop, each after
    // beforeTry, until the graph reads stopped.
    static void StopGraphForRelease(IMediaControl* control, const std::function<void()>& beforeTry);
    // Takes a built graph's control, seeking and event interfaces; without
    // control or seeking: a notice to notices and E_NOINTERFACE (events are
    // optional).
    static HRESULT TakeGraphInterfaces(IGraphBuilder* graph, IMediaControl** control,
                                       IMediaSeeking** seeking, IMediaEventEx** events,
                                       const MediaNoticeSink& notices);
    // Stops the worker: stop event, then a wait of up to kWorkerStopMs; true when it ended,
    // false (logged) when it is still inside a command.
    bool StopWorker();
    // StopWorker for a destructor: a worker that did not end is waited out, never left
    // running under the freed object.
    void StopWorkerBeforeFree();
    bool WorkerRunning() const { return m_worker.running(); }
    // Waits until the worker has run OnWorkerStart (up to ms); false on time-out.
    bool WaitWorkerStarted(uint32_t ms) { return m_started.wait(ms); }
    // Asks the streaming callback to refuse (1) or drop (2) and polls its busy
    // flag every 1 ms for at most maxMs polls: 0 when it is idle, else -1.
    // Request 2 is withdrawn at the end, request 1 stays.
    int WaitCallbackIdle(int request, int maxMs);
    // A time on the frame grid of the output.
    double SnapToFrame(double time) const { return QuantizeTime(time, m_frameQuantum); }
    virtual int CopyClipWindow(const CompPlayerBind* bind);
    // Writes a dump of the graph named after the source file plus suffix.
    int DumpGraph(IGraphBuilder* graph, const char* sourcePath, const char* folder);

    // The callback side of WaitCallbackIdle.
    std::atomic<int>& CallbackRequest() { return m_callbackRequest; }
    std::atomic<int>& CallbackBusy() { return m_callbackBusy; }

    void SetFrameQuantum(double frameDuration100ns) { m_frameQuantum = frameDuration100ns; }
    double FrameQuantum() const { return m_frameQuantum; }
    SourceChannel& Channel(int ch) { return m_channels[ch]; }
    int MediaMissing() const { return m_mediaMissing; }

    // What the source manager sets before Open and the mixers read.
    struct OutputFlags {
        int videoOff = 0;  // the player's: no picture from this source
        int clipVideoOff = 0;  // the clip's own picture mute
        int audioOff = 0;  // the player's: no sound
        int audioOff2 = 0;
        int routing = 0;  // the clip's channel pair choice (0: all pairs)
        int exportMode = 0;  // 1 while it feeds an export output
    };
    OutputFlags& Flags() { return m_flags; }
    // Streams the mixers check on attach; audio -1 while not known.
    virtual int VideoStreamCount() { return m_videoStreams; }
    virtual int AudioStreamCount() { return -1; }
    float PlayRate() const { return m_rate.load(); }

    static int StartedWorkers() { return s_started.load(); }
    static int StoppedWorkers() { return s_stopped.load(); }

    // Closes a source and frees it without waiting on a stuck worker for longer than a stop
    // takes (kWorkerStopMs): a worker still inside a command then owns the source and frees
    // it when that command returns.
    static void CloseAndDelete(MixSubGraph* source);
    // Frees a source whose Open failed without waiting for its worker: an open that timed out
    // leaves the worker inside the graph build, which may hang far longer than the open's
    // limit. The worker is told to stop and, while it still runs, owns the source and frees
    // it when the build returns; the caller goes on at once.
    static void AbandonFailedOpen(MixSubGraph* source);

protected:
    bool ValidChannel(int ch) const { return ch >= 0 && ch < kChannels; }

    CmdQueue m_commands;
    hx::Thread m_worker;
    // Who frees the source when its worker ends late: see CloseAndDelete.
    static constexpr int kWorkerRunning = 0, kWorkerOwnsSource = 1, kWorkerEnded = 2;
    std::atomic<int> m_workerEnd{kWorkerRunning};
    hx::Event m_started{false};
    std::atomic<int> m_callbackBusy{0};
    std::atomic<int> m_callbackRequest{0};
    SourceChannel m_channels[kChannels];
    // Written by a source's worker, read by the mixer and by whoever sets it.
    std::atomic<int> m_layerMode{0};

    // Clip window (ms): timeline in, timeline out, media in, media out/length.
    double m_timelineIn = 0, m_timelineOut = 0, m_mediaIn = 0, m_mediaOut = 0;
    // The timeline out as the mixer's thread reads it.
    std::atomic<double> m_clipEnd{0};
    int64_t m_rangeStart = 0, m_rangeEnd = 0;  // 100 ns
    int m_playState = 0;  // 0 stopped, 1 paused, 2 running
    int m_mediaMissing = 0;
    int m_missingVideo = 0;
    int m_videoStreams = 0;
    int m_durationUnknown = 0;
    std::string m_path;
    std::string m_name;
    double m_frameMs = 40;  // frame duration of the program's rate, ms
    int64_t m_position = 0;
    std::atomic<float> m_rate{1.0f};
    int m_reverse = 0;
    float m_lastMeter[2] = {-1, -1};
    int m_meterRepeats = 0;
    int m_meterHold = 0;
    std::atomic<int> m_inactive{1};
    std::atomic<int> m_shuttle{0};
    int m_cue = 0;
    int m_discard = 0;
    int m_audioFrameBytes = 7680;  // one 25 fps frame of 48 kHz 16-bit stereo
    int m_fieldSwap = 0;
    OutputFlags m_flags;
    // The source's frames: picture or audio block, and two spares.
    MixFrame m_frames[3];

    static std::atomic<int> s_started, s_stopped;
};

class MixSource : public MixSubGraph {
public:
    MixSource() = default;
    ~MixSource() override = default;

    // ---- what the kernel's passes give a source (any thread) ----
    // The clip's window: timeline in and out, media in and out (ms); -1 for
    // a null clip.
    int SetClipTimes(const CComponent* clip);
    // Media in and out (100 ns) and the timeline start (whole ms): the media
    // range (command 34 where the source has a worker).
    int SetTimes(int64_t in, int64_t out, int64_t startMs) {
        return SetMediaRange(in, out, startMs);
    }
    // The clip's field mode, which picture sources keep as their layer mode
    // (command 28): 1 keeps the source off the main output.
    int SetFieldMode(int mode) { return SetLayerMode(mode); }
    // The kernel's scrub flag while it is paused (the shuttle flag).
    void SetScrubbing(int on) { SetShuttle(on); }
    // 1 while the kernel positions the source without running it (the cue
    // flag), 0 while it runs it.
    void SetPaused(int on) { SetCueMode(on); }
    int IsPaused() const { return m_cue; }
    // The output choice of one channel (0..15); -1 for another channel.
    int SetChannelOutput(int ch, int output);
    int GetChannelOutput(int ch) const { return ValidChannel(ch) ? m_channels[ch].output : -1; }
    // Starts the meter's level hold afresh.
    void ClearHold() { m_meterHold = 0; }
    void MarkReloaded() { m_reloaded.store(1); }
    int IsReloaded() const { return m_reloaded.load(); }
    // The clip's effects and fixtures: the source works on copies of its own,
    // taken again whenever the clip is edited. -1 for a null clip.
    virtual int CopyEffects(const CComponent* clip) { return clip ? 0 : -1; }
    int CopyFixtures(const CComponent* clip);
    CFixtureList& Fixtures() { return m_fixtures; }
    // Builds the source's picture again: the next paused pass of the kernel
    // sees a new frame and positions the source afresh.
    virtual int Reload() {
        m_newFrame.store(1);
        return 0;
    }
    // 1 once after the source's picture changed outside the transport
    // (reload); reading it clears it.
    int HasNewFrame() { return m_newFrame.exchange(0); }
    // Whether the picture for the timeline time (100 ns) is decoded and
    // ready; true for a source that keeps no pictures by time.
    virtual bool HasPictureAt(int64_t) { return true; }
    // Slow motion: 1 when the picture decoded last covers the next output
    // frame, so the presentation may move on a frame.
    int IsDueForNextFrame();
    // The transport state of the play kernel the source plays for (4
    // playing), 1 without one.
    int KernelTransportState() const { return m_transportState ? m_transportState() : 1; }
    // Handed by whoever makes the source, before it is opened.
    void SetTransportState(std::function<int()> state) { m_transportState = std::move(state); }

    // The grabber callback the sources register (context: the source). A
    // throwing handler answers -1.
    static HRESULT OnGrabbedSample(IMediaSample* sample, int mediaTypeChanged, void* context);

    // 0 audio, video and title; 1 transition; 2 live; 3 effect layer.
    int SourceKind() const { return m_sourceKind; }

protected:
    // What IsDueForNextFrame compares (100 ns): the position of the picture
    // decoded last, and the presentation time on the timeline's scale.
    virtual int64_t PlayedPosition() { return m_position; }
    virtual double CurrentMediaTime() { return 0; }

    CFixtureList m_fixtures;
    std::atomic<int> m_newFrame{0};
    std::atomic<int> m_reloaded{0};
    int m_frameCounter[2] = {};
    int m_sourceKind = 0;  // 0 audio, video and title; 1 transition; 2 live; 3 effect layer
    int m_used = 0;

private:
    std::function<int()> m_transportState;
};
