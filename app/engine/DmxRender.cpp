#include "app/engine/DmxRender.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/engine/ClipFields.h"
#include "app/model/Project.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/model/Fixture.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/ThreadPriority.h"
#include "platform/core/Ticker.h"

namespace {

// The DMX lock, released early once the universes are out.
class ScopedDmxLock {
public:
    explicit ScopedDmxLock(CLockObj& lock) : m_lock(lock) { m_lock.Lock(0); }
    ~ScopedDmxLock() { Release(); }
    void Release() {
        if (m_held) m_lock.Unlock();
        m_held = false;
    }

private:
    CLockObj& m_lock;
    bool m_held = true;
};

// A restart waits this long for the old player to go (its blackout pause
// and its own stop included) before it goes on without it.
constexpr uint32_t kReleaseWaitMs = 2000;
// How long a released player's blackout may take to go out: a frame at the
// slowest line pace is tens of milliseconds, so this only bounds a device
// that has stopped taking frames.
constexpr uint32_t kBlackoutWaitMs = 1000;
// The kernel's end waits this long for a restart under way.
constexpr uint32_t kRestartStopWaitMs = 2000;

}  // namespace

DmxRender::DmxRender(PlayKernel& kernel, const KernelParts& parts)
    : m_Kernel(kernel), m_Parts(parts) {
    m_pDoor->render = this;
}

DmxRender::~DmxRender() {
    ShutdownRestarts();
    StopTick();
    ReleaseOutput();  // bounded, whatever the device does
}

void DmxRender::StartTick() {
    if (m_Tick.running()) return;
    m_Tick.start([this](hx::Event& stop) { TickLoop(stop); }, "KernelDmx");
}

void DmxRender::StopTick() {
    m_Tick.finish(4000);
}

void DmxRender::TickLoop(hx::Event& stop) {
    // The tick is the DMX outputs' frame clock: on a busy machine an
    // ordinary thread wakes late and the receivers see the frames bunch up.
    // Its work per wake-up is bounded (the show is planned elsewhere).
    const hx::ThreadPriority priority = hx::raiseThreadPriority();
    if (priority == hx::ThreadPriority::Unchanged)
        m_Parts.report.Trace(
            "DMX tick runs at normal priority: frames may come late on a busy machine\r\n", 20);
    // Ticks keep a 40 ms cadence: the time a render takes does not stretch
    // the period.
    hx::GridTicker ticker(40);
    while (ticker.wait(stop)) Tick();
}

int DmxRender::Tick() {
    double delay = g_ConfigStore.mainConfig.iDmxDelayShift * 10.0;
    double time;
    {
        CLockGuard g(m_Kernel.m_PlayLock, 4);
        if (m_Kernel.m_nPlayState != kPlayPlaying) delay = 0;
        time = m_Kernel.m_fVideoPos - delay;
    }
    return Render(PlayKernel::FrameOf(time));
}

int DmxRender::Render(int64_t frame) {
    ScopedDmxLock dmx(m_DmxLock);
    // Null while a restart looks for the next player: the show still renders
    // for the viewer and the subscribers, and the channels no clip owns keep
    // what was rendered last.
    DmxPlayer* const player = m_pPlayer.get();
    if (m_bOverridden)
        std::memcpy(m_ComputedBlock.Universe(0), m_PreOverride.data(), m_PreOverride.size());
    const int state = m_Kernel.m_nPlayState;
    const int half = state == kPlayPlaying ? static_cast<int>(PlayKernel::ProgramFrameMs()) / 2 : 0;
    CTimecode tc;
    tc.SetFrame(static_cast<double>(frame));
    int64_t t = static_cast<int64_t>(tc.GetMs() - half);
    if (t < 0) t = 0;
    if (m_Kernel.Project()) {
        // Never waits for a plan being made aside: until it is in, the tick
        // renders from the plan it has.
        m_Show.Update(m_Kernel.m_Timeline);
        const int clear = g_ConfigStore.mainConfig.iClearUnusedChannel;
        if (clear == 0) {
            m_OwnershipBlock = m_Show.Owned();
            for (int u = 0; u < kDmxUniverses; ++u) {
                if (player) {
                    player->SetAuxUniverse(m_OwnershipBlock.Universe(u), u);
                    if (player->GetUniverse(m_ComputedBlock.Universe(u), u) != 0) continue;
                }
                uint8_t* c = m_ComputedBlock.Universe(u);
                // Held channels hold what the timeline gave them, not what a
                // manual override laid over it last time: a removed override
                // leaves nothing behind.
                if (u == 0 && m_bOverridden)
                    std::memcpy(c, m_PreOverride.data(), m_PreOverride.size());
                const uint8_t* o = m_OwnershipBlock.Universe(u);
                for (int ch = 0; ch < kDmxChannels; ++ch)
                    if (o[ch]) c[ch] = 0;
            }
        } else if (clear == 1) {
            for (int u = 0; u < kDmxUniverses; ++u) {
                std::memset(m_ComputedBlock.Universe(u), 0, kDmxChannels);
                std::memset(m_OwnershipBlock.Universe(u), 1, kDmxChannels);
                if (player) player->SetAuxUniverse(m_OwnershipBlock.Universe(u), u);
            }
        } else {
            for (int u = 0; u < kDmxUniverses; ++u) {
                std::memset(m_OwnershipBlock.Universe(u), 0, kDmxChannels);
                if (!player) continue;
                player->SetAuxUniverse(m_OwnershipBlock.Universe(u), u);
                player->GetUniverse(m_ComputedBlock.Universe(u), u);
            }
        }
        m_Show.Render(t, m_ComputedBlock);
    }
    // Hand-set values (the fixture manual control) lie over the timeline's
    // in the first universe, in whatever goes out below.
    std::memcpy(m_PreOverride.data(), m_ComputedBlock.Universe(0), m_PreOverride.size());
    m_bOverridden = m_Kernel.ApplyLiveDmxOverrides(m_ComputedBlock.Universe(0)) > 0;
    const DmxOutputHooks& hooks = m_Hooks;
    const bool viewer = hooks.viewerAlive && hooks.viewerAlive();
    // The relay modules are a DMX output like the player: they keep what
    // they have while a restart has none.
    const bool relays = player && g_ConfigStore.mainConfig.iEnableExternalUsb && hooks.feedRelays;
    if (m_nOutputSwitch) {
        m_OutputBlock = m_ComputedBlock;
        if (player) {
            for (int u = 0; u < kDmxUniverses; ++u)
                player->SetUniverse(m_OutputBlock.Universe(u), u);
            player->SendFrame();
        }
        if (relays) hooks.feedRelays(m_OutputBlock);
        if (viewer) {
            for (int u = 0; u < kDmxUniverses; ++u)
                if (hooks.storeViewerUniverse)
                    hooks.storeViewerUniverse(m_OutputBlock.Universe(u), u);
            if (hooks.postViewerFrame) hooks.postViewerFrame();
        }
    } else {
        std::memset(&m_OutputBlock, 0, sizeof m_OutputBlock);
        if (player && player->IsOpen()) {
            for (int u = 0; u < kDmxUniverses; ++u)
                player->SetUniverse(m_OutputBlock.Universe(u), u);
            player->SendFrame();
        }
        if (relays) hooks.feedRelays(m_OutputBlock);
        if (viewer && hooks.storeViewerUniverse)
            for (int u = 0; u < kDmxUniverses; ++u)
                hooks.storeViewerUniverse(m_OutputBlock.Universe(u), u);
    }
    m_SubscriberUniverses = m_ComputedBlock;
    dmx.Release();
    DispatchSubscribers();
    m_Kernel.MarkDmxRender();
    return 0;
}

void DmxRender::DispatchSubscribers() {
    // Subscribers run with no kernel lock held and on their own copy of the
    // universes, so a callback may read the kernel, add or remove subscribers
    // (itself included) without waiting on this thread. Removal waits for a
    // dispatch in progress, so once it returns the context is never called.
    std::lock_guard<std::recursive_mutex> dispatch(m_Kernel.m_DispatchMutex);
    {
        CLockGuard s(m_Kernel.m_SubscriberLock, 0);
        m_SubscriberScratch.clear();
        for (const LiveDmxData* d : m_Kernel.m_Subscribers) m_SubscriberScratch.push_back(*d);
    }
    for (const LiveDmxData& d : m_SubscriberScratch) {
        bool still = false;
        {
            CLockGuard s(m_Kernel.m_SubscriberLock, 0);
            for (const LiveDmxData* e : m_Kernel.m_Subscribers)
                if (e->context == d.context && e->callback == d.callback) still = true;
        }
        if (still) d.callback(m_SubscriberUniverses.data, kDmxChannels, d.context);
    }
}

namespace {

int CopyUniverse(CLockObj& lock, const DmxPlayer* player, const DmxUniverseBlock& block, void* dst,
                 int length, int universe) {
    if (!dst) return -1;
    CLockGuard g(lock, 0);
    if (!player) {
        if (length > 0) std::memset(dst, 0, static_cast<size_t>(length));
        return -1;
    }
    if (universe < 0 || universe >= kDmxUniverses) universe = 0;
    const int n = std::clamp(length, 0, kDmxChannels);
    std::memcpy(dst, block.Universe(universe), static_cast<size_t>(n));
    return 0;
}

}  // namespace

int DmxRender::CopyComputedUniverse(void* dst, int length, int universe) {
    return CopyUniverse(m_DmxLock, m_pPlayer.get(), m_ComputedBlock, dst, length, universe);
}

int DmxRender::CopyOwnershipUniverse(void* dst, int length, int universe) {
    return CopyUniverse(m_DmxLock, m_pPlayer.get(), m_OwnershipBlock, dst, length, universe);
}

void DmxRender::ClearBlocks() {
    CLockGuard g(m_DmxLock, 0);
    std::memset(&m_OutputBlock, 0, sizeof m_OutputBlock);
    std::memset(&m_ComputedBlock, 0, sizeof m_ComputedBlock);
    std::memset(&m_OwnershipBlock, 0, sizeof m_OwnershipBlock);
}

int DmxRender::RestartOutput() {
    return Restart(*m_pDoor, m_Parts.dmxFactory);
}

void DmxRender::RestartOutputInBackground() {
    if (m_Restarts.pending() > 1) return;  // one runs and one waits already
    m_Restarts.post([door = m_pDoor, factory = m_Parts.dmxFactory] { Restart(*door, factory); });
}

bool DmxRender::RestartOutputWithin(uint32_t waitMs) {
    const hx::Executor::TaskPtr task = m_Restarts.post(
        [door = m_pDoor, factory = m_Parts.dmxFactory] { Restart(*door, factory); });
    if (!task) return false;  // shutting down
    if (m_Restarts.wait(task, waitMs) == hx::Executor::Outcome::Done) return true;
    m_Parts.report.Trace("DMX output not ready after " + std::to_string(waitMs / 1000) +
                             " s: its device does not answer; the show goes on and the "
                             "output joins once the device does\r\n",
                         10);
    return false;
}

void DmxRender::ShutdownRestarts() {
    m_Restarts.shutdown(kRestartStopWaitMs);
    std::lock_guard<std::mutex> g(m_pDoor->m);
    m_pDoor->render = nullptr;
}

int DmxRender::Restart(Door& door, const DmxPlayerFactory& factory) {
    std::lock_guard<std::mutex> restart(door.restart);
    std::unique_ptr<DmxPlayer> old;
    bool blackout = false;
    {
        std::lock_guard<std::mutex> g(door.m);
        if (!door.render) return 0;
        old = door.render->TakePlayer(&blackout);
    }
    ReleasePlayer(std::move(old), blackout);
    // Looking for an interface (an Art-Net discovery, a USB enumeration) runs
    // outside every lock of the render: the tick goes on meanwhile, and a
    // device call that never returns holds only this job.
    bool found = false;
    std::vector<std::string> traces;
    std::unique_ptr<DmxPlayer> player = SelectController(factory, &found, &traces);
    {
        std::lock_guard<std::mutex> g(door.m);
        if (DmxRender* r = door.render) {
            {
                CLockGuard dmx(r->m_DmxLock, 103);
                std::swap(r->m_pPlayer, player);  // none there: the restart took it
                r->m_Hooks = r->m_Parts.dmxHooks;
            }
            const DmxOutputHooks& hooks = r->m_Parts.dmxHooks;
            if (g_ConfigStore.mainConfig.iEnableExternalUsb) {
                if (hooks.startRelays) hooks.startRelays();
                if (hooks.resetRelays) hooks.resetRelays();
            } else if (hooks.stopRelays) {
                hooks.stopRelays();
            }
            for (const std::string& line : traces) r->m_Parts.report.Trace(line, 10);
            if (!found)
                r->m_Parts.report.Trace("ERROR:###  No DMX Controller device found! ###\r\n", 10);
        } else {
            found = false;  // the render went while the device was looked for
        }
    }
    // The player the render had meanwhile (none), or the one made for a
    // render that is gone.
    ReleasePlayer(std::move(player), false);
    return found ? 1 : 0;
}

int DmxRender::ReleaseOutput() {
    bool blackout = false;
    std::unique_ptr<DmxPlayer> old = TakePlayer(&blackout);
    ReleasePlayer(std::move(old), blackout);
    return 0;
}

std::unique_ptr<DmxPlayer> DmxRender::TakePlayer(bool* blackout) {
    CLockGuard g(m_DmxLock, 0);
    *blackout = false;
    if (!m_pPlayer) return nullptr;
    std::memset(&m_OutputBlock, 0, sizeof m_OutputBlock);
    std::memset(&m_ComputedBlock, 0, sizeof m_ComputedBlock);
    std::memset(&m_OwnershipBlock, 0, sizeof m_OwnershipBlock);
    if (m_pPlayer->IsOpen()) {
        for (int u = 0; u < kDmxUniverses; ++u)
            m_pPlayer->SetUniverse(m_OutputBlock.Universe(u), u);
        m_pPlayer->SendFrame();
        *blackout = true;
    }
    // Out of the render's reach: the zeros it was handed stay, and its pause
    // and stop do not hold the DMX lock.
    return std::move(m_pPlayer);
}

void DmxRender::ReleasePlayer(std::unique_ptr<DmxPlayer> player, bool blackout) {
    if (!player) return;
    // The thread owns the player: when its device does not answer, the wait
    // below gives up and the player goes once the device call returns.
    auto owned = std::make_shared<std::unique_ptr<DmxPlayer>>(std::move(player));
    auto release = [owned, blackout] {
        // The zeros reach the device before it closes: a player with a line
        // pace of its own sends them with its next whole frame.
        if (blackout && !(*owned)->WaitFrameOut(kBlackoutWaitMs))
            AddTrace("ERROR: the DMX output's device took no frame within " +
                         std::to_string(kBlackoutWaitMs) +
                         " ms; it closes without its blackout\r\n",
                     1, 10);
        (*owned)->Shutdown();
        owned->reset();
    };
    hx::Thread thread;
    if (!thread.start([release](hx::Event&) { release(); }, "DmxRelease",
                      hx::Thread::LateBody::Detach)) {
        release();
        return;
    }
    if (!thread.stop(kReleaseWaitMs))
        AddTrace("ERROR: the DMX output's device did not stop within " +
                     std::to_string(kReleaseWaitMs) +
                     " ms; it is let go and closes once the device answers\r\n",
                 1, 10);
}

std::unique_ptr<DmxPlayer> DmxRender::SelectController(const DmxPlayerFactory& factory, bool* found,
                                                       std::vector<std::string>* traces) {
    auto open = [&](DmxPlayerKind kind, bool addresses) -> std::unique_ptr<DmxPlayer> {
        std::unique_ptr<DmxPlayer> p = factory ? factory(kind) : nullptr;
        if (!p) return nullptr;
        if (addresses) {
            p->m_LocalAddress = g_ConfigStore.mainConfig.sLocalAddress;
            p->m_nLocalPort = 44444;
            p->m_RemoteAddress = g_ConfigStore.mainConfig.sRemoteAddress;
            p->m_nRemotePort = 55555;
        }
        if (p->Enumerate() >= 1 && p->Reopen(0) == 0) return p;
        return nullptr;
    };
    const int kind = g_ConfigStore.mainConfig.iInterfaceType;
    std::unique_ptr<DmxPlayer> chosen;
    if (kind == 0) {
        if ((chosen = open(DmxPlayerKind::Ftdi, false))) {
            traces->push_back("DMX Controller device found: FTDI\r\n");
        } else if ((chosen = open(DmxPlayerKind::Slab, false))) {
            traces->push_back("DMX Controller device found: Serial USB-485 Adapter\r\n");
        }
    } else if (kind == 1) {
        chosen = open(DmxPlayerKind::Artnet, true);
    } else if (kind == 2) {
        if ((chosen = open(DmxPlayerKind::Xdl, true)))
            traces->push_back(std::string("DMX Controller device: Use XDL Remote IP ") +
                              g_ConfigStore.mainConfig.sRemoteAddress + "\r\n");
    }
    *found = chosen != nullptr;
    if (!chosen) {
        chosen = std::make_unique<DmxPlayer>();
        chosen->Reopen(0);
    }
    return chosen;
}
