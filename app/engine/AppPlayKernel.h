// AppPlayKernel: the application's one play kernel. It plays the open
// timeline on the main output, composed of three parts of its own, each
// owning its state: the transport with the play clocks and the control
// thread (PlayTransport), the clip-source scheduler with its thread and the
// per-frame passes (SourceScheduler) and the 40 ms DMX render (DmxRender).
// The kernel owns the main player, builds and releases it, starts and stops
// the parts around it and answers the PlayKernel calls by forwarding them.
//
// Lock order: the timeline copy's lock first; under it the bind lock and the
// track and clip lists' locks, in either order (the timeline copy's lock
// keeps those takers apart). The player lock before the play lock. The DMX
// render's locks (see DmxRender) are never taken under any of these.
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
#include "app/engine/DmxRender.h"
#include "app/engine/KernelParts.h"
#include "app/engine/KernelPlayer.h"
#include "app/engine/PlayKernel.h"
#include "app/engine/PlayTransport.h"
#include "app/engine/SourceScheduler.h"
#include "platform/core/Thread.h"

class AppPlayKernel : public PlayKernel {
public:
    // parts: the kernel's outside seams and the project it plays, kept for
    // its life (none: no project, no outputs, no DMX interface, lines to the
    // log only).
    // timelineEditState: the timeline windows' edit state (4 while clips are
    // dragged), outliving the kernel; the paused passes thin out while it is
    // 4, and an update resets it (which ends a mode and what it bound here).
    // Null: no timeline windows (tools, tests).
    explicit AppPlayKernel(KernelParts parts = {}, hx::ModeState* timelineEditState = nullptr);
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

    // ---- transport (its own part; see PlayTransport) ----
    PlayTransport& Transport() { return m_Transport; }
    // Play from the current position; -2 when the sources did not confirm
    // their update in time (play starts anyway).
    int Play(int mode) override { return m_Transport.Play(mode); }
    int PlayRange(double from, double to, int mode) override {
        return m_Transport.PlayRange(from, to, mode);
    }
    // Prepares the sources at the position and starts buffering; -2 as Play.
    int Cue() { return m_Transport.Cue(); }
    int Pause() override { return m_Transport.Pause(); }
    int Stop() override { return m_Transport.Stop(); }
    int Seek(double ms, int reposition) override { return m_Transport.Seek(ms, reposition); }
    int StepForward(int) override { return m_Transport.Step(1); }
    int StepBackward(int) override { return m_Transport.Step(-1); }
    int StartBuffering() override { return m_Transport.StartBuffering(); }
    int IsBuffering() override { return m_Transport.IsBuffering(); }
    int StopOutputs() override { return m_Transport.StopOutputs(); }
    int StartOutputs() override { return m_Transport.StartOutputs(); }
    int CloseOutputs() override { return m_Transport.CloseOutputs(); }
    int OpenOutputs() override { return m_Transport.OpenOutputs(); }
    int RunOutputs() override { return m_Transport.RunOutputs(); }
    int CaptureFrame(void** pixels, int* bytes, int* stride, int* width, int* height, int value,
                     int keepAlpha) override;
    int GetOutputSize(int* w, int* h) override;
    // The shuttle's step (the timeline windows' shuttle keys and display).
    int ShuttleStep() const { return m_Transport.ShuttleStep(); }
    void SetShuttleStep(int step) { m_Transport.SetShuttleStep(step); }
    // Audio saturations counted during the current play (the VU display).
    int SaturationCount() const { return m_Transport.SaturationCount(); }

    // ---- clocks (the output player's fillers, once per frame) ----
    int AdvanceVideoFrame() override { return m_Transport.AdvanceClock(true); }
    int AdvanceAudioFrame() override { return m_Transport.AdvanceClock(false); }
    int GetVideoTime(double* current, double* next) override {
        return m_Transport.GetVideoTime(current, next);
    }
    int GetAudioTime(double* current, double* next) override {
        return m_Transport.GetAudioTime(current, next);
    }
    int SetVideoOutputTime(int, int64_t start, int64_t) override {
        return m_Transport.SetVideoOutputTime(start);
    }
    int SetAudioOutputTime(int, int64_t start, int64_t) override {
        return m_Transport.SetAudioOutputTime(start);
    }
    // Audio pass, then video pass.
    int PrepareFrame() override;
    int PrepareVideoFrame() override { return m_Sched.RunVideoSources(); }
    int PrepareAudioFrame() override { return m_Sched.RunAudioSources(); }
    int GetBufferFill() override { return m_Transport.GetBufferFill(); }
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
    int CheckStopMarkers() override { return m_Transport.CheckStopMarkers(); }
    int TraceSaturation() override { return m_Transport.TraceSaturation(); }

    // ---- the source scheduler (its own part; see SourceScheduler) ----
    SourceScheduler& Scheduler() { return m_Sched; }
    // Tests: a player of their own, installed with nothing started.
    void InstallPlayer(std::unique_ptr<KernelPlayer> player) { m_pPlayer = std::move(player); }
    KernelPlayer* Player() { return m_pPlayer.get(); }
    // The video queue length the player was built with (0: none built).
    int VideoQueueLength() const { return m_nVideoQueue; }

    // ---- DMX (the render is the kernel's part; see DmxRender) ----
    DmxRender& Dmx() { return m_Dmx; }
    void OnClipReplaced(CComponent* clip) override { m_Dmx.ClipReplaced(clip); }
    int ReadDmxUniverse(void* dst, int length, int universe) override {
        return m_Dmx.CopyComputedUniverse(dst, length, universe);
    }
    int ReadDmxInputUniverse(void* dst, int length, int universe) override {
        return m_Dmx.CopyOwnershipUniverse(dst, length, universe);
    }
    void RestartDmxOutputInBackground() { m_Dmx.RestartOutputInBackground(); }

    // ---- bound clips and clip edits (the scheduler's) ----
    int BindClips(CComponentList* list, int value) override {
        return m_Sched.BindClipList(list, value);
    }
    int BindClip(CComponent* clip, int value) override { return m_Sched.BindClip(clip, value); }
    int BindClipsForPreview(CComponentList* list, int flag) override {
        return m_Sched.BindClipListEx(list, flag);
    }
    int BindClipForPreview(CComponent* clip, int flag) override {
        return m_Sched.BindClipEx(clip, flag);
    }
    int UnbindAll() override { return m_Sched.UnbindClips(); }
    int UnbindAllCounted() override { return m_Sched.UnbindClipsCounted(); }
    int UpdateClipSource(const void*, CComponent* clip) override {
        return m_Sched.UpdateClipEffects(clip, nullptr);
    }
    int UpdateBoundClip(CComponent* clip) override {
        return m_Sched.UpdateClipEffects(clip, nullptr);
    }
    int UpdateClipSourceParam(const void* params, CComponent* clip) override {
        return m_Sched.UpdateClipSourceParam(params, clip);
    }
    int ApplyClipList(CComponentList* list) override { return m_Sched.UpdateClipFlagsList(list); }
    int ApplyClip(CComponent* clip) override { return m_Sched.UpdateClipFlags(clip); }
    int ReleaseBoundClip(CComponent* clip) override { return m_Sched.ReloadClipSource(clip); }
    int FindBoundSource(CComponent* clip) override { return m_Sched.ResetClipSource(clip); }
    int FindBoundSource2(CComponent* clip) override { return m_Sched.ResetClipSource(clip); }
    int RestartBoundSources() override { return m_Sched.ResetAllSources(); }
    // The clip's edit into the kernel's timeline copy (the DMX plan takes it
    // again); RebindClip only while a player plays.
    int ReloadClip(CComponent* clip) override { return UpdateTimelineClip(clip); }
    int RebindClip(CComponent* clip) override;

private:
    // Declared first: the parts below read it for their whole life.
    const KernelParts m_Parts;

    int CreateMainPlayer();
    void ReleaseMainPlayer();
    int UpdateTimelineClip(const CComponent* clip);
    void Trace(const std::string& text, int level);

    // Window sizes and queue lengths kept for a rebuilt player.
    int m_nPreviewW = 0, m_nPreviewH = 0, m_nMainW = 0, m_nMainH = 0;
    int m_nVideoQueue = 0, m_nAudioQueue = 0;
    int64_t m_nTimelineValue = 0;
    int m_nPreviewAR = 0;
    hx::ModeState* const m_pTimelineEditState;
    // Held while the player is set, cleared or used to buffer; before the
    // play lock.
    CLockObj m_PlayerLock;
    std::unique_ptr<KernelPlayer> m_pPlayer;

    // The parts; each is handed what it uses of the kernel. Declared after
    // what they use, so they stop before it goes.
    DmxRender m_Dmx{*this, m_Parts};
    SourceScheduler m_Sched{*this, m_pPlayer, m_pTimelineEditState, [this] { m_Transport.Tick(); },
                            m_Parts.report};
    PlayTransport m_Transport{*this,   m_pPlayer,      m_PlayerLock,
                              m_Sched, m_Parts.report, m_Parts.controlHeld};
};
