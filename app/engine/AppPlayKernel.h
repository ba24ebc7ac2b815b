// AppPlayKernel: the application's one play kernel. It plays the open
// timeline on the main output: transport and the two play clocks, a control
// thread that turns clock events (loop restart, range end, export end, frame
// loss) into transport actions, the clip-source scheduler thread, and the
// 40 ms status thread that renders the four DMX universes and hands them to
// the DMX player, the subscribers, the relay modules and the viewer link.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine/CompPlayerBind.h"
#include "app/engine/DmxPlayer.h"
#include "app/engine/DmxShowCache.h"
#include "app/engine/KernelParts.h"
#include "app/engine/KernelPlayer.h"
#include "app/engine/PlayKernel.h"
#include "platform/core/Thread.h"

class AppPlayKernel : public PlayKernel {
public:
    // parts: the kernel's outside seams, kept for its life (none: no
    // outputs, no DMX interface, lines to the log only).
    // timelineEditState: the timeline windows' edit state (4 while clips are
    // dragged), outliving the kernel; the paused passes thin out while it is
    // 4, and an update resets it. Null: no timeline windows (tools, tests).
    explicit AppPlayKernel(KernelParts parts = {}, std::atomic<int>* timelineEditState = nullptr);
    ~AppPlayKernel() override;

    // ---- outside seams (handed to the constructor) ----
    const KernelParts& Parts() const { return m_Parts; }

    // ---- start and stop ----
    // Stops everything, copies the modes, restarts DMX output, builds the
    // main player and starts the threads. 0; -5 when the main player could
    // not be made (the kernel then runs without one).
    int SetDeviceModes(const PlayKernelModeSet* modes) override;
    int StopAll();
    int Shutdown() override { return StopAll(); }
    // Queue lengths of the two mixers, kept for a rebuilt player (0: the
    // player's default at the next build).
    int SetVideoQueueLength(int length);
    int SetAudioQueueLength(int length);
    void ReopenOutputs(int value = 0) override;
    void RestartPreview(int ms) override;

    // ---- transport ----
    // Play from the current position; -2 when the sources did not confirm
    // their update in time (play starts anyway).
    int Play(int mode) override;
    int PlayRange(double from, double to, int mode) override;
    int PlayNow(int mode);
    int Cue();
    int Pause() override;
    int Stop() override;
    int Seek(double ms, int reposition) override;
    int StepForward(int) override;
    int StepBackward(int) override;
    int SetPlayRange(double from, double to) override;
    int StartBuffering() override;
    int RepositionAfterPause();
    // Before the outputs start a play: waits (bounded) for the buffering's
    // first ring of frames; a time-out is traced.
    void WaitFirstFrames();
    int IsBuffering() override;
    int StopOutputs() override;
    int StartOutputs() override;
    int CloseOutputs() override;
    int OpenOutputs() override;
    int RunOutputs() override;
    int CaptureFrame(void** pixels, int* bytes, int* stride, int* width, int* height, int value,
                     int keepAlpha) override;
    int GetOutputSize(int* w, int* h) override;

    // ---- clocks (the output player's fillers, once per frame) ----
    int AdvanceVideoFrame() override;
    int AdvanceAudioFrame() override;
    int GetVideoTime(double* current, double* next) override;
    int GetAudioTime(double* current, double* next) override;
    int SetVideoOutputTime(int, int64_t start, int64_t end) override;
    int SetAudioOutputTime(int, int64_t start, int64_t end) override;
    // Audio pass, then video pass.
    int PrepareFrame() override;
    int PrepareVideoFrame() override { return RunVideoSources(); }
    int PrepareAudioFrame() override { return RunAudioSources(); }
    int GetBufferFill() override;
    // The picture time played so far on the first track (100 ns) into both
    // outputs; -1 when the timeline has no track.
    int GetPlayedVideoTime(double* out1, double* out2);
    int GetClipCoverage(double* a, double* b) override { return GetPlayedVideoTime(a, b); }

    // ---- forwarding to the main player (-1 without one) ----
    int SetStereoGain(int left, int right, int value) override;
    int GetStereoLevel(int* left, int* right) override;
    int SetChannelGain(int channel, int value) override;
    int GetChannelLevel(int channel, int* level) override;
    int PassToVideoDevice1(int a, int b, int c, int d) override;
    int PassToVideoDevice2(int a, int b, int c, int d) override;
    int PassToVideoDevice3(int a, int b, int c, int d) override;
    int PassToVideoDevice4(int a, int b, int c, int d) override;
    int PassToVideoDevice5(int a, int b, int c, int d) override;
    // Window sizes of the device manager's preview, main and further video
    // device; the first two are stored and re-applied to a rebuilt player.
    int SetPreviewWindowSize(int width, int height);
    int SetMainWindowSize(int width, int height);
    int SetAuxWindowSize(int width, int height);
    void SetOutputWindowRect(int x, int y, int w, int h) override;
    void SetPreviewWindowRect(int x, int y, int w, int h) override;
    void SetThirdWindowRect(int x, int y, int w, int h) override;
    void SetTimelineOrigin(int64_t origin) override;
    // The timeline's clips changed: the scheduler takes the timeline again
    // from the project and binds what it finds, at once.
    void NotifyClipsChanged() override;

    // ---- periodic (scheduler thread) ----
    int ShuttleTick();
    int CheckStopMarkers() override;
    int TraceSaturation() override;

    // ---- threads ----
    void StartControlThread();
    void StopControlThread();
    void StartScheduler();
    void StopScheduler();
    void StartStatusThread();
    void StopStatusThread();

    // ---- scheduler ----
    void RequestUpdate();
    int RequestUpdateAndWait(int ms);
    // Prepares the sources at the position (state 2). -3 while playing
    // unless forced, -1 without the scheduler, -2 on time-out, else 0.
    int UpdateAndWait(int ms, int force);
    int UpdatePlayList();
    // Candidate clips around position p, nearest first; the number of tracks
    // whose current or next clip changed; -1 without an array.
    int BuildCandidates(double p, std::vector<std::unique_ptr<CComponent>>* out);
    int ComputeAudioGains();
    // Creates, attaches and cues the source of one clip (on the source maker's thread); its
    // key or null. timelineKind: the timeline's kind as the scheduler read it.
    SourceKey CreateClipSource(const char* path, CComponent* clip, CompPlayerBind* binding,
                               double position, int timelineKind);
    int ReleaseMarkedSources();
    // The per-frame passes: start, stop and seek every source so it delivers
    // the frame at the play position (playing), or holds the still there.
    int RunVideoSources();
    int RunAudioSources();
    int ReadSourceMeters();
    // Re-cue tolerance: a thirtieth of a frame (both times 100 ns).
    static bool CloseTimes(int64_t a, int64_t b);
    // ---- the scheduler's limits ----
    // Most sources the player holds; more are refused with a message.
    int SourceLimit() const { return m_nSourceLimit; }
    void SetSourceLimit(int count) { m_nSourceLimit = count; }
    // How long one update waits for the sources it asked for (ms) before it goes on; a
    // source still being made then joins a later update. Negative: the scheduler's tick.
    void SetSourceWaitMs(int ms) { m_nSourceWaitMs = ms; }
    // Time a transport waits for the scheduler to confirm an update (ms).
    int UpdateWaitMs() const { return m_nUpdateWaitMs; }
    void SetUpdateWaitMs(int ms) { m_nUpdateWaitMs = ms; }
    // Frames a clip was due to play while its source was still being made: each one a lost
    // frame of that clip (logged once per source).
    std::atomic<int> m_nLateSourceFrames{0};
    // Sources asked for that have not joined a binding yet.
    size_t PendingSourceCount();
    static int EnvelopeGain(int trackGain, double level);

    // ---- DMX ----
    int DmxTick();
    // The render plan points into the clips: a replaced clip is taken into it
    // again at the next render (that clip only).
    void OnClipReplaced(CComponent* clip) override { m_DmxShow.ClipReplaced(clip); }
    int RenderDmx(int64_t frame);
    int CopyComputedUniverse(void* dst, int length, int universe);
    int CopyOwnershipUniverse(void* dst, int length, int universe);
    int ReadDmxUniverse(void* dst, int length, int universe) override {
        return CopyComputedUniverse(dst, length, universe);
    }
    // The ownership block of the universe: what the DMX monitor marks.
    int ReadDmxAuxUniverse(void* dst, int length, int universe) {
        return CopyOwnershipUniverse(dst, length, universe);
    }
    int ReadDmxInputUniverse(void* dst, int length, int universe) override {
        return ReadDmxAuxUniverse(dst, length, universe);
    }
    // 1 when a controller was found and opened, else 0.
    int RestartDmxOutput();
    // RestartDmxOutput on the kernel's restart worker, so the caller (the
    // window's "Restart DMX") never waits for an interface to be looked for;
    // a request while one is waiting to run adds nothing.
    void RestartDmxOutputInBackground();
    int ReleaseDmxOutput();

    // ---- bound clips ----
    // Bound-list mode 1 with the value: the listed clips play instead of the
    // timeline. The Ex forms choose mode 2 (bound clips inside their own
    // time only) when flag is 0, else mode 1, with the value 1. 0, or -1
    // without a clip or without a player.
    int BindClipList(CComponentList* list, int value);
    int BindClip(CComponent* clip, int value) override;
    int BindClipListEx(CComponentList* list, int flag);
    int BindClipEx(CComponent* clip, int flag);
    // Back to the timeline; -1 without a player. The counted form also
    // counts a source change.
    int UnbindClips();
    int UnbindClipsCounted();
    int BindClips(CComponentList* list, int value) override { return BindClipList(list, value); }
    int BindClipsForPreview(CComponentList* list, int flag) override {
        return BindClipListEx(list, flag);
    }
    int BindClipForPreview(CComponent* clip, int flag) override { return BindClipEx(clip, flag); }
    int UnbindAll() override { return UnbindClips(); }
    int UnbindAllCounted() override { return UnbindClipsCounted(); }
    // The source of the clip's playing binding (copied into out), or null.
    SourceKey FindBinding(const CComponent* clip, CompPlayerBind* out);
    int UpdateClipFlags(const CComponent* clip);
    // The clip's effect parameters to the binding's source.
    int UpdateClipEffects(const CComponent* clip, const CompPlayerBind* binding);
    int UpdateBoundClipEffects(const CComponent* clip);
    // params: the edited clip (a CComponent) whose values the binding's
    // source takes: its window, effects and fixtures.
    int UpdateClipSourceParams(const void* params, const CompPlayerBind* binding);
    int ForwardClipUpdate(const CComponent* clip);
    int UpdateClipFlagsList(CComponentList* list);
    int ReloadClipSource(const CComponent* clip);
    // The same under the slot names the windows call.
    int UpdateClipSource(const void*, CComponent* clip) override {
        return UpdateClipEffects(clip, nullptr);
    }
    int UpdateBoundClip(CComponent* clip) override { return UpdateBoundClipEffects(clip); }
    int UpdateClipSourceParam(const void* params, CComponent* clip) override;
    int RebindClip(CComponent* clip) override { return ForwardClipUpdate(clip); }
    int ApplyClipList(CComponentList* list) override { return UpdateClipFlagsList(list); }
    int ApplyClip(CComponent* clip) override { return UpdateClipFlags(clip); }
    int ReleaseBoundClip(CComponent* clip) override { return ReloadClipSource(clip); }
    int ReloadClip(CComponent* clip) override { return UpdateTimelineClip(clip); }
    int FindBoundSource(CComponent* clip) override { return ResetClipSource(clip); }
    int FindBoundSource2(CComponent* clip) override { return ResetClipSource(clip); }
    int RestartBoundSources() override { return ResetAllSources(); }
    int UpdateTimelineClip(const CComponent* clip);
    int ResetClipSource(const CComponent* clip);
    int ResetAllSources();

    // ---- state of this kernel ----
    std::vector<CompPlayerBind*> m_BoundList;
    std::atomic<int> m_nBoundReload{0};
    DmxUniverseBlock m_OutputBlock{}, m_ComputedBlock{}, m_OwnershipBlock{};
    DmxUniverseBlock m_SubscriberUniverses{};
    // The channels the show owns, kept while the timeline copy stays the same.
    DmxShowCache m_DmxShow;
    // Universe 1 as the timeline rendered it, before the overrides.
    std::array<uint8_t, kDmxChannels> m_PreOverride{};
    bool m_bOverridden = false;
    std::vector<LiveDmxData> m_SubscriberScratch;
    DmxOutputHooks m_DmxHooks;
    int64_t m_nLastTimelineId = -1;
    int m_nLastRefresh = -1, m_nLastClipChange = -1, m_nLastUpdateCycle = -1;
    std::atomic<int> m_nSourceTouch{0};
    int m_nLastSourceTouch = 0;
    int m_nPreviewW = 0, m_nPreviewH = 0, m_nMainW = 0, m_nMainH = 0;
    CLockObj m_DmxLock, m_PositionLock, m_PlayerLock;
    std::unique_ptr<DmxPlayer> m_pDmxPlayer;
    std::unique_ptr<KernelPlayer> m_pPlayer;
    // Counted on the output queue's thread, read by the VU display thread.
    std::atomic<int> m_nSaturationCount{0};
    int m_nLastSaturation = 0;
    std::atomic<int> m_nLoopCounter{0};
    std::atomic<int> m_nSourceChanges{0};
    int m_nPreviewAR = 0;
    std::atomic<int> m_nDmxOutputSwitch{1};
    std::atomic<int> m_nRestartRequest{0};
    std::atomic<int> m_nShuttleStep{0};
    std::atomic<int> m_nRefreshCount{0}, m_nClipChangeCount{0}, m_nUpdateCycle{0};
    std::atomic<int> m_nSourcesRepositioned{0};
    std::atomic<int> m_nUpdateInProgress{0};
    int m_nVideoQueue = 0, m_nAudioQueue = 0;
    int64_t m_nTimelineValue = 0;
    double m_fLastSeek = 0;
    int64_t m_nLastVideoH = 0, m_nLastAudioH = 0;
    std::atomic<int> m_nHeartbeat{0};
    // Paused-pass bookkeeping: the last paused video pass (ms clock), the
    // calls counted while clips are dragged, the gap between audio passes.
    int64_t m_nLastPausedVideoMs = -1000;
    int m_nEditCount[2] = {};
    std::atomic<int>* const m_pTimelineEditState;
    int64_t m_nLastAudioPassMs = 0;
    std::atomic<int> m_nAudioPassGapMs{0};
    // The picture clock has moved a playing show on since the player was
    // made (under the play lock): the picture then ends the play.
    bool m_bVideoClockRuns = false;

private:
    const KernelParts m_Parts;
    struct Threads;
    std::unique_ptr<Threads> m_pThreads;

    // The scheduler's limits (see the accessors).
    int m_nSourceLimit = 1500;
    int m_nSourceWaitMs = -1;
    int m_nUpdateWaitMs = 5000;

    int CreateMainPlayer();
    void ReleaseMainPlayer();
    int SelectDmxController();
    int AdvanceClock(bool video);
    void ControlLoop(hx::Event& stop);
    void SchedulerLoop(hx::Event& stop);
    void StatusLoop(hx::Event& stop);
    void UpdateBindings();
    void UpdateLinkedBindings(const std::vector<std::unique_ptr<CComponent>>& candidates,
                              std::vector<CompPlayerBind*>& live,
                              std::vector<CompPlayerBind*>& added, int& budget, bool& deferred,
                              const std::vector<uint8_t>& trackMuted, int timelineKind);
    void EnableLayers();
    void RefreshKept(CompPlayerBind* b, CComponent& clip, int index, uint8_t muted, bool noAudio,
                     bool noPicture, bool attachVideo, bool attachAudio);
    void Recue(CompPlayerBind* b, CComponent* clip);
    int RunSources(bool video);
    int RunSourcesPaused(bool video);
    CompPlayerBind* MakeBinding(const CComponent& clip, uint8_t muted);
    // A source made on the maker's thread so that no graph build holds the scheduler: the
    // clip's key when it was made within this update's wait, else null with *pending set
    // when it is still being made (the binding is then the request's until it joins) or
    // clear when it failed or could not begin (the caller keeps the binding).
    struct PendingSource;
    SourceKey RequestClipSource(CComponent& clip, CompPlayerBind* b, double position,
                                bool* pending);
    bool IsSourcePending(int64_t clipId);
    int SourceWaitMs() const;
    // Sources made since the last update join their bindings; failed ones are dropped.
    void JoinMadeSources();
    // Waits for the maker, then releases what it made that never joined.
    void DropPendingSources();
    // The run pass's count of clips due to play whose source is still being made.
    void CountLateSources(bool video, int64_t frame);
    std::mutex m_PendingLock;
    std::vector<std::shared_ptr<PendingSource>> m_Pending;
    std::chrono::steady_clock::time_point m_SourceDeadline;
    // The scheduler's updates, counted as they begin and as they end: a waiter knows an update
    // that began after it asked for one has ended, whatever other waiters did meanwhile.
    std::atomic<int64_t> m_nUpdatesBegun{0}, m_nUpdatesEnded{0};
    // While a cue waits for the scheduler, its updates wait for the sources they ask for until
    // the cue's own limit (steady clock, ns; 0: no cue): the transport is waiting for them.
    std::atomic<int64_t> m_nCueDeadlineNs{0};
    // Asks for an update and waits until one that began after the request has ended; false
    // when none did by the deadline.
    bool UpdateOnceBefore(std::chrono::steady_clock::time_point deadline);
    // Releases the source a binding owned before it took another (a linked clip switching
    // between its own source and its leader's); nothing when it is the same or gone.
    void ReleaseReplacedSource(SourceKey old, SourceKey now);
    void DispatchSubscribers();
    void DeleteBoundList();
    int Bind(CComponent* const* clips, int count);
    int BindList(CComponentList* list, int mode, int value);
    int BindSet(CComponent* const* clips, int count, int mode, int value);
    int Step(int sign);
    void PauseMixers();
    double FrameMs() const;
    void Trace(const std::string& text, int level);
    std::string TimecodeText(double ms) const;
};

extern AppPlayKernel* g_pPlayKernel;
