// DmxRender: the play kernel's DMX side. A 40 ms tick renders the four
// universes at the play position from the show's plan (DmxShowCache), lays
// the hand-set overrides over the first one, hands them to the DMX player to
// send on that same tick, to the relay modules and the viewer link, and then
// to the live subscribers. While a restart looks for the next player there
// is none: the tick goes on rendering for the viewer and the subscribers. It
// also chooses, restarts and releases the DMX player. It reads the kernel's
// transport block, timeline copy, overrides and subscriber list; it writes
// nothing of the kernel but the render count.
//
// Device calls (looking for an interface, opening it, stopping it) may never
// return: they run outside every lock, a release waits for them a bounded
// time, and a restart job co-owns what it uses, so a call that returns after
// the render is gone touches nothing of it (the player it made goes with the
// job).
//
// Lock order: the restart lock, then the restart door, then the DMX lock,
// then the timeline copy's locks (the plan's update) and the override mutex.
// The kernel's play lock is taken and released before the DMX lock, never
// inside it. Subscribers run after the DMX lock is released, under the
// kernel's dispatch mutex and then its subscriber lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine/DmxPlayer.h"
#include "app/engine/DmxShowCache.h"
#include "app/engine/KernelParts.h"
#include "app/engine/PlayKernel.h"
#include "platform/core/Executor.h"
#include "platform/core/Thread.h"

class DmxRender {
public:
    // kernel and parts outlive the render: it is the kernel's own part. The
    // parts give the DMX player factory, the output hooks and the report.
    DmxRender(PlayKernel& kernel, const KernelParts& parts);
    ~DmxRender();  // stops the tick and the restart worker, releases the player
    DmxRender(const DmxRender&) = delete;
    DmxRender& operator=(const DmxRender&) = delete;

    // ---- the tick ----
    void StartTick();
    void StopTick();
    // One tick: renders at the play position (less the configured delay
    // while playing).
    int Tick();
    int Render(int64_t frame);

    // ---- what was rendered (-1 without a player, dst then zeroed) ----
    int CopyComputedUniverse(void* dst, int length, int universe);
    // The ownership block of the universe: what the DMX monitor marks.
    int CopyOwnershipUniverse(void* dst, int length, int universe);
    // Zeroes the output, computed and ownership blocks.
    void ClearBlocks();

    // ---- the DMX player ----
    // 1 when a controller was found and opened, else 0.
    int RestartOutput();
    // RestartOutput on the restart worker, so the caller (the window's
    // "Restart DMX") never waits for an interface to be looked for; a
    // request while one is waiting to run adds nothing.
    void RestartOutputInBackground();
    // RestartOutput on the restart worker, waited for up to waitMs: a device
    // that does not answer holds the caller no longer (the restart ends on
    // its own and its player comes in then). True when it ended in time.
    bool RestartOutputWithin(uint32_t waitMs);
    // Waits up to timeoutMs until no restart is queued or running; false
    // when one still is.
    bool WaitForRestarts(uint32_t timeoutMs) { return m_Restarts.waitIdle(timeoutMs); }
    // Waits a bounded time for a restart under way and takes no more; one
    // that outlives the wait ends without touching the render (before the
    // kernel that a restart reaches goes away).
    void ShutdownRestarts();
    // Sends a blackout frame, then shuts the player down; a player whose
    // device does not answer is waited for a bounded time, then left to end
    // on its own.
    int ReleaseOutput();
    // The player in use, or null; for tests and benchmarks, which use it
    // while no restart runs.
    DmxPlayer* Player() { return m_pPlayer.get(); }

    // 0: the universes going out are zeros (the show still renders).
    int OutputSwitch() const { return m_nOutputSwitch.load(); }
    void SetOutputSwitch(int on) { m_nOutputSwitch = on; }

    // The plan points into the clips: a replaced clip is taken into it again
    // at the next render (that clip only). The caller holds the timeline
    // copy's lock.
    void ClipReplaced(CComponent* clip) { m_Show.ClipReplaced(clip); }
    // The show's plan (tests and benchmarks look into it).
    DmxShowCache& Show() { return m_Show; }

private:
    // What a restart job reaches of the render, shared with the job: the
    // render is null once it is gone (under m).
    struct Door {
        std::mutex restart;  // restarts, one at a time
        std::mutex m;
        DmxRender* render = nullptr;
    };
    // RestartOutput's work, on whichever thread runs it: the render is
    // reached only through door, each time under its lock.
    static int Restart(Door& door, const DmxPlayerFactory& factory);
    // The player of the configured interface (a plain one when none is
    // found); *found tells which. The lines for the log go to traces.
    static std::unique_ptr<DmxPlayer> SelectController(const DmxPlayerFactory& factory, bool* found,
                                                       std::vector<std::string>* traces);
    // Shuts player down and frees it (after a blackout pause) on a thread
    // that co-owns it, waiting a bounded time for it.
    static void ReleasePlayer(std::unique_ptr<DmxPlayer> player, bool blackout);
    // Takes the player out of the render's reach, handing it a blackout
    // first when it is open (*blackout says so).
    std::unique_ptr<DmxPlayer> TakePlayer(bool* blackout);
    void DispatchSubscribers();
    void TickLoop(hx::Event& stop);

    PlayKernel& m_Kernel;
    const KernelParts& m_Parts;
    CLockObj m_DmxLock;
    std::unique_ptr<DmxPlayer> m_pPlayer;
    DmxUniverseBlock m_OutputBlock{}, m_ComputedBlock{}, m_OwnershipBlock{};
    DmxUniverseBlock m_SubscriberUniverses{};
    // The channels the show owns, kept while the timeline copy stays the same.
    DmxShowCache m_Show;
    // Universe 1 as the timeline rendered it, before the overrides.
    std::array<uint8_t, kDmxChannels> m_PreOverride{};
    bool m_bOverridden = false;
    std::vector<LiveDmxData> m_SubscriberScratch;
    DmxOutputHooks m_Hooks;
    std::atomic<int> m_nOutputSwitch{1};
    // Restarts are serialised among themselves; the render is not held up by
    // them (the DMX lock is taken only to swap the player in or out).
    std::shared_ptr<Door> m_pDoor = std::make_shared<Door>();
    hx::Thread m_Tick;
    // Its jobs co-own their door and factory: one stuck in a device call is
    // left behind by the kernel's end.
    hx::Executor m_Restarts{"DmxRestart", hx::Thread::LateBody::Detach};
};
