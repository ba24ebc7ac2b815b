// DmxPlayer: what the play kernel feeds its DMX universes to. The plain
// player talks to no device (it keeps the universes so the render always has
// a player to write to); the interface players of the DMX output derive from
// it and are made by the factory the DMX output installs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/core/LockObj.h"

inline constexpr int kDmxUniverses = 4;
inline constexpr int kDmxChannels = 512;

// Four universes of 512 channel bytes, universe i at byte i x 512.
struct DmxUniverseBlock {
    uint8_t data[kDmxUniverses * kDmxChannels];
    uint8_t* Universe(int u) { return data + u * kDmxChannels; }
    const uint8_t* Universe(int u) const { return data + u * kDmxChannels; }
};

class DmxPlayer {
public:
    explicit DmxPlayer(int universes = kDmxUniverses);
    virtual ~DmxPlayer();
    DmxPlayer(const DmxPlayer&) = delete;
    DmxPlayer& operator=(const DmxPlayer&) = delete;

    // Number of devices found.
    virtual int Enumerate() { return 1; }
    // 0 on success.
    virtual int Reopen(int index);
    virtual void Shutdown();
    virtual bool IsOpen() const { return m_bOpen; }
    // 512 bytes in or out of a universe; -1 beyond the player's universes.
    virtual int SetUniverse(const void* src, int universe);
    virtual int GetUniverse(void* dst, int universe);
    virtual int SetAuxUniverse(const void* src, int universe);
    // The tick has handed over all its universes: a player that the kernel's
    // tick paces puts them on the wire now, once per call, so what was
    // rendered goes out on the tick it was rendered on, neither twice nor
    // never. Players whose line has a timing of its own (USB DMX break and
    // frame pace, the network unit's 20 ms) keep sending from their own loop.
    virtual void SendFrame() {}
    // Waits, at most limitMs, until the universes as they are now have gone
    // out whole: at once for a player the tick paces (SendFrame put them on
    // the wire); a player with a send loop of its own waits for its next
    // whole frame. False when the limit passed first.
    virtual bool WaitFrameOut(uint32_t limitMs) {
        (void)limitMs;
        return true;
    }

    int UniverseCount() const { return m_nUniverses.load(); }
    std::string m_LocalAddress, m_RemoteAddress;
    int m_nLocalPort = 0, m_nRemotePort = 0;

protected:
    CLockObj m_Lock;
    bool m_bOpen = false;
    // A rescan on a worker thread may change it while the render reads it.
    std::atomic<int> m_nUniverses;
    DmxUniverseBlock m_Output{};
    DmxUniverseBlock m_Aux{};
};

// Interface kinds of the "Dmx" settings.
enum class DmxPlayerKind { Ftdi, Slab, Artnet, Xdl };

// Makes the player of an interface kind; null when this build has none.
using DmxPlayerFactory = std::function<std::unique_ptr<DmxPlayer>(DmxPlayerKind)>;

// The DMX outputs beside the player: relay modules and the viewer link.
struct DmxOutputHooks {
    std::function<void()> startRelays, resetRelays, stopRelays;
    std::function<void(const DmxUniverseBlock&)> feedRelays;
    // Null when the viewer link does not exist.
    std::function<bool()> viewerAlive;
    std::function<void(const void*, int)> storeViewerUniverse;
    std::function<void()> postViewerFrame;
};
