// SourceScheduler: which clips of the play kernel's timeline copy have a
// source in the main player, and what those sources do each frame. Its
// thread takes the clips around the play position a few per update, asks
// the source maker (a worker of its own, so no graph build holds an update)
// for their sources and releases the sources of clips that left the window;
// the per-frame passes start, stop and seek every source so it delivers the
// frame at the play position, or holds the still there. It also keeps the
// bound list (clips played instead of the timeline) and pushes the clips'
// edits into their sources. It reads and writes the kernel's transport
// block, timeline copy and playing bindings; the player is the kernel's.
//
// Lock order: the timeline copy's lock first; under it the bind lock and the
// track and clip lists' locks, in either order (the timeline copy's lock
// keeps those takers apart). The play lock is taken alone, or under the
// kernel's player lock. The pending lock is never held while another kernel lock
// is taken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine/CompPlayerBind.h"
#include "app/engine/EngineReport.h"
#include "app/engine/KernelPlayer.h"
#include "common/core/ModeState.h"
#include "app/engine/PlayKernel.h"
#include "platform/core/Executor.h"
#include "platform/core/Thread.h"

class SourceScheduler {
public:
    // kernel and player: the kernel's own, outliving the scheduler; the
    // player is set or cleared only while the scheduler's thread is stopped.
    // timelineEditState: see AppPlayKernel. periodic: the kernel's transport
    // work run on every tick of the scheduler's thread. report: the kernel's,
    // outliving the scheduler.
    SourceScheduler(PlayKernel& kernel, const std::unique_ptr<KernelPlayer>& player,
                    hx::ModeState* timelineEditState, std::function<void()> periodic,
                    const EngineReport& report);
    ~SourceScheduler();  // stops the thread, then the maker
    SourceScheduler(const SourceScheduler&) = delete;
    SourceScheduler& operator=(const SourceScheduler&) = delete;

    // ---- the thread ----
    void Start();
    void Stop();
    bool Running() const { return m_Thread.running(); }

    // ---- updates ----
    void RequestUpdate();
    int RequestUpdateAndWait(int ms);
    // Prepares the sources at the position (state 2). -3 while playing
    // unless forced, -1 without the scheduler, -2 on time-out, else 0.
    int UpdateAndWait(int ms, int force);
    int UpdatePlayList();
    // The timeline's clips changed: the next update takes the timeline again
    // from the project and binds what it finds.
    void Refresh();
    // A transport about to wait for an update forgets earlier confirmations.
    void ResetUpdateEvents();
    // 1: the positions jumped, the next passes seek the sources again.
    void SetRepositioned(int on) { m_nSourcesRepositioned = on; }
    // While set, the paused passes cue the bound sources again.
    void SetBoundReload(int on) { m_nBoundReload = on; }
    // Candidate clips around position p, nearest first; the number of tracks
    // whose current or next clip changed; -1 without an array.
    int BuildCandidates(double p, std::vector<std::unique_ptr<CComponent>>* out);
    int ComputeAudioGains();
    static int EnvelopeGain(int trackGain, double level);
    // Creates, attaches and cues the source of one clip (on the source
    // maker's thread); its key or null. timelineKind: the timeline's kind as
    // the scheduler read it.
    SourceKey CreateClipSource(const char* path, CComponent* clip, CompPlayerBind* binding,
                               double position, int timelineKind);
    int ReleaseMarkedSources();
    // Sources asked for that have not joined a binding yet.
    size_t PendingSourceCount();
    // Waits for the maker, then releases what it made that never joined.
    void DropPendingSources();

    // ---- the per-frame passes ----
    int RunVideoSources();
    int RunAudioSources();
    int ReadSourceMeters();
    // Re-cue tolerance: a thirtieth of a frame (both times 100 ns).
    static bool CloseTimes(int64_t a, int64_t b);

    // ---- limits ----
    // Most sources the player holds; more are refused with a message.
    int SourceLimit() const { return m_nSourceLimit; }
    void SetSourceLimit(int count) { m_nSourceLimit = count; }
    // How long one update waits for the sources it asked for (ms) before it
    // goes on; a source still being made then joins a later update.
    // Negative: the scheduler's tick.
    void SetSourceWaitMs(int ms) { m_nSourceWaitMs = ms; }
    // How long an export's pass waits for a due clip's source still being made (ms).
    static constexpr uint32_t kExportSourceWaitMs = 15000;
    // Tests: a shorter bound (0: the one above).
    void SetExportSourceWaitMs(uint32_t ms) { m_nExportSourceWaitMs = ms; }
    // Time a transport waits for the scheduler to confirm an update (ms).
    int UpdateWaitMs() const { return m_nUpdateWaitMs; }
    void SetUpdateWaitMs(int ms) { m_nUpdateWaitMs = ms; }

    // ---- counts ----
    // Frames a clip was due to play while its source was still being made:
    // each one a lost frame of that clip (logged once per source).
    int LateSourceFrames() const { return m_nLateSourceFrames.load(); }
    // Of those, the frames an export wrote without their clip (its source not
    // made within the export's bound), and the media of the first such clip;
    // the export reports them. Cleared as an export starts.
    int ExportLostFrames() const { return m_nExportLostFrames.load(); }
    std::string ExportLostMedia() const;
    void ClearExportLosses();
    // Sources run, released or replaced, and bound lists changed.
    int SourceChanges() const { return m_nSourceChanges.load(); }
    // Refreshes asked for (clip changes, deferred bindings).
    int RefreshCount() const { return m_nRefreshCount.load(); }
    // Updates the thread began.
    int UpdateCycle() const { return m_nUpdateCycle.load(); }
    // Tests that drive the updates themselves make the next one bind again.
    void BumpUpdateCycle() { ++m_nUpdateCycle; }
    // Tests: the next paused video pass runs whenever it is called.
    void ForgetPausedPass() { m_nLastPausedVideoMs = -1000; }

    // ---- the bound list ----
    // Bound-list mode 1 with the value: the listed clips play instead of the
    // timeline. The Ex forms choose mode 2 (bound clips inside their own
    // time only) when flag is 0, else mode 1, with the value 1. 0, or -1
    // without a clip or without a player.
    int BindClipList(CComponentList* list, int value);
    int BindClip(CComponent* clip, int value);
    int BindClipListEx(CComponentList* list, int flag);
    int BindClipEx(CComponent* clip, int flag);
    // Back to the timeline; -1 without a player. The counted form also
    // counts a source change.
    int UnbindClips();
    int UnbindClipsCounted();
    void DeleteBoundList();
    // A copy of the bound entries, under the bind lock.
    std::vector<CompPlayerBind> BoundList();

    // ---- clip edits into the playing sources ----
    // The source of the clip's playing binding (copied into out), or null.
    SourceKey FindBinding(const CComponent* clip, CompPlayerBind* out);
    int UpdateClipFlags(const CComponent* clip);
    int UpdateClipFlagsList(CComponentList* list);
    // The clip's effect parameters to the binding's source (the clip's
    // playing binding when null).
    int UpdateClipEffects(const CComponent* clip, const CompPlayerBind* binding);
    // params: the edited clip (a CComponent) whose values the binding's
    // source takes: its window, effects and fixtures.
    int UpdateClipSourceParams(const void* params, const CompPlayerBind* binding);
    int UpdateClipSourceParam(const void* params, CComponent* clip);
    int ReloadClipSource(const CComponent* clip);
    int ResetClipSource(const CComponent* clip);
    int ResetAllSources();

private:
    struct PendingSource;

    KernelPlayer* Player() const { return m_Player.get(); }
    static double FrameMs();
    void Loop(hx::Event& stop);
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
    SourceKey RequestClipSource(CComponent& clip, CompPlayerBind* b, double position,
                                bool* pending);
    bool IsSourcePending(int64_t clipId);
    int SourceWaitMs() const;
    // Sources made since the last update join their bindings; failed ones are dropped.
    void JoinMadeSources();
    // The run pass's count of clips due to play whose source is still being made.
    void CountLateSources(bool video, int64_t frame);
    // Whether a source still being made is of a clip due at frame in the pass.
    bool DueSourcePending(bool video, int64_t frame);
    // An export's pass: waits (bounded) for the sources of the clips due at frame that are
    // still being made.
    void WaitForDueSources(bool video, int64_t frame);
    // Asks for an update and waits until one that began after the request has ended; false
    // when none did by the deadline.
    bool UpdateOnceBefore(std::chrono::steady_clock::time_point deadline);
    // Waits until every playing clip source of a video clip under the position holds its
    // picture for it, at most until the deadline.
    void WaitCuedPictures(std::chrono::steady_clock::time_point deadline);
    // Releases the source a binding owned before it took another (a linked clip switching
    // between its own source and its leader's); nothing when it is the same or gone.
    void ReleaseReplacedSource(SourceKey old, SourceKey now);
    int Bind(CComponent* const* clips, int count);
    int BindList(CComponentList* list, int mode, int value);
    int BindSet(CComponent* const* clips, int count, int mode, int value);

    PlayKernel& m_Kernel;
    const std::unique_ptr<KernelPlayer>& m_Player;
    hx::ModeState* const m_pTimelineEditState;
    const std::function<void()> m_Periodic;
    const EngineReport& m_Report;

    // The bound list (under the kernel's bind lock).
    std::vector<CompPlayerBind*> m_BoundList;
    std::atomic<int> m_nBoundReload{0};
    int64_t m_nLastTimelineId = -1;
    int m_nLastRefresh = -1, m_nLastClipChange = -1, m_nLastUpdateCycle = -1;
    std::atomic<int> m_nSourceTouch{0};
    int m_nLastSourceTouch = 0;
    std::atomic<int> m_nSourceChanges{0};
    std::atomic<int> m_nRefreshCount{0}, m_nClipChangeCount{0}, m_nUpdateCycle{0};
    std::atomic<int> m_nSourcesRepositioned{0};
    std::atomic<int> m_nUpdateInProgress{0};
    std::atomic<int> m_nLateSourceFrames{0};
    std::atomic<int> m_nExportLostFrames{0};
    std::string m_strExportLostMedia;  // under m_PendingLock
    uint32_t m_nExportSourceWaitMs = 0;
    // Paused-pass bookkeeping: the last paused video pass (ms clock), the
    // calls counted while clips are dragged, the gap between audio passes.
    std::atomic<int64_t> m_nLastPausedVideoMs{-1000};
    int m_nEditCount[2] = {};
    int64_t m_nLastAudioPassMs = 0;
    std::atomic<int> m_nAudioPassGapMs{0};

    int m_nSourceLimit = 1500;
    int m_nSourceWaitMs = -1;
    int m_nUpdateWaitMs = 5000;

    mutable std::mutex m_PendingLock;
    std::vector<std::shared_ptr<PendingSource>> m_Pending;
    std::chrono::steady_clock::time_point m_SourceDeadline;
    // The scheduler's updates, counted as they begin and as they end: a waiter knows an update
    // that began after it asked for one has ended, whatever other waiters did meanwhile.
    std::atomic<int64_t> m_nUpdatesBegun{0}, m_nUpdatesEnded{0};
    // While a cue waits for the scheduler, its updates wait for the sources they ask for until
    // the cue's own limit (steady clock, ns; 0: no cue): the transport is waiting for them.
    std::atomic<int64_t> m_nCueDeadlineNs{0};

    hx::Event m_Request{true, false};
    hx::Event m_UpdateDone{true, false};
    hx::Event m_PlaylistUpdated{true, false};
    hx::Thread m_Thread;
    // Makes clip sources for the scheduler, one after another.
    hx::Executor m_Maker{"SourceMaker"};
};
