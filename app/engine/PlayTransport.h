// PlayTransport: the play kernel's transport. Play, pause, stop, seek, steps,
// the play range and the loop move the kernel's transport block and drive
// the main player's outputs around them; the two play clocks (the output
// queues' fillers move them once per frame) end a range, restart a loop or
// stop at the timeline's end; the control thread turns those clock events
// (and a lost frame) into transport actions. Before a play starts it has the
// scheduler prepare the sources at the position.
//
// Lock order: the kernel's player lock before its play lock; the position
// lock is taken alone. Neither is held while the scheduler is waited for.
#pragma once

#include <functional>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/engine/EngineReport.h"
#include "app/engine/KernelPlayer.h"
#include "app/engine/PlayKernel.h"
#include "app/engine/SourceScheduler.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

class PlayTransport {
public:
    // kernel, player, playerLock and scheduler: the kernel's own, outliving
    // the transport; the player is set or cleared only while the control
    // thread is stopped. report: the kernel's, outliving the transport.
    // controlHeld: whether the operator holds Ctrl as a play starts (null:
    // never).
    PlayTransport(PlayKernel& kernel, const std::unique_ptr<KernelPlayer>& player,
                  CLockObj& playerLock, SourceScheduler& scheduler, const EngineReport& report,
                  std::function<bool()> controlHeld = {});
    ~PlayTransport();  // stops the control thread
    PlayTransport(const PlayTransport&) = delete;
    PlayTransport& operator=(const PlayTransport&) = delete;

    // ---- transport ----
    // Play from the current position; -2 when the sources did not confirm
    // their update in time (play starts anyway).
    int Play(int mode);
    int PlayRange(double from, double to, int mode);
    int PlayNow(int mode);
    int Cue();
    int Pause();
    int Stop();
    int Seek(double ms, int reposition);
    int Step(int sign);
    int StartBuffering();
    int RepositionAfterPause();
    // Before the outputs start a play: waits (bounded) for the buffering's
    // first ring of frames; a time-out is traced.
    void WaitFirstFrames();
    int IsBuffering();
    int StopOutputs();
    int StartOutputs();
    int CloseOutputs();
    int OpenOutputs();
    int RunOutputs();

    // ---- clocks (the output player's fillers, once per frame) ----
    int AdvanceClock(bool video);
    int GetVideoTime(double* current, double* next);
    int GetAudioTime(double* current, double* next);
    int SetVideoOutputTime(int64_t start);
    int SetAudioOutputTime(int64_t start);
    int GetBufferFill();
    // A new player: whether it has a picture clock shows when it runs.
    void ForgetVideoClock();

    // ---- periodic (the scheduler's tick) ----
    // Shuttle, stop markers, the end of a scrub.
    void Tick();
    int ShuttleTick();
    int CheckStopMarkers();
    int TraceSaturation();

    // ---- the control thread ----
    void StartControlThread();
    void StopControlThread();

    // ---- state others read or set ----
    // The shuttle's step: its sign the direction, its size the speed (0 off).
    int ShuttleStep() const { return m_nShuttleStep.load(); }
    void SetShuttleStep(int step) { m_nShuttleStep = step; }
    // Audio saturations counted during the current play.
    int SaturationCount() const { return m_nSaturationCount.load(); }
    // What the control thread does at its next wake: 1 play again, 2 pause.
    int RestartRequest() const { return m_nRestartRequest.load(); }

private:
    void ControlLoop(hx::Event& stop);
    void PauseMixers();
    void ForgetRestartRequest();
    KernelPlayer* Player() const { return m_Player.get(); }
    static double FrameMs();

    PlayKernel& m_Kernel;
    const std::unique_ptr<KernelPlayer>& m_Player;
    CLockObj& m_PlayerLock;
    SourceScheduler& m_Sched;
    const EngineReport& m_Report;
    const std::function<bool()> m_ControlHeld;

    CLockObj m_PositionLock;
    // Counted on the output queue's thread, read by the VU display thread.
    std::atomic<int> m_nSaturationCount{0};
    int m_nLastSaturation = 0;
    std::atomic<int> m_nLoopCounter{0};
    std::atomic<int> m_nRestartRequest{0};
    std::atomic<int> m_nShuttleStep{0};
    double m_fLastSeek = 0;
    int64_t m_nLastVideoH = 0, m_nLastAudioH = 0;
    // The picture clock has moved a playing show on since the player was
    // made (under the play lock): the picture then ends the play.
    bool m_bVideoClockRuns = false;

    hx::Event m_EndEvent{true, false};
    hx::Event m_RangeEndEvent{true, false};
    hx::Thread m_Control;
};
