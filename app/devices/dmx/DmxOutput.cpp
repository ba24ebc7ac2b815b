#include "app/devices/dmx/DmxOutput.h"

#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devices/dmx/DmxUsbPlayers.h"
#include "app/devices/dmx/DmxXdlPlayer.h"
#include "app/devices/dmx/RelayModules.h"

std::unique_ptr<DmxPlayer> MakeDmxPlayer(DmxPlayerKind kind) {
    switch (kind) {
    case DmxPlayerKind::Ftdi: return std::make_unique<DmxFtdiPlayer>();
    case DmxPlayerKind::Slab: return std::make_unique<DmxSlabPlayer>();
    case DmxPlayerKind::Artnet: return std::make_unique<DmxArtnetPlayer>();
    case DmxPlayerKind::Xdl: return std::make_unique<DmxXdlPlayer>();
    }
    return nullptr;
}

void AddDmxOutput(KernelParts& parts, const DmxOutputHooks& viewerHooks) {
    parts.dmxFactory = MakeDmxPlayer;
    DmxOutputHooks hooks = viewerHooks;
    hooks.startRelays = [] { StartRelayModules(); };
    hooks.resetRelays = [] { ResetRelayStates(); };
    hooks.stopRelays = [] { StopRelayModules(); };
    hooks.feedRelays = [](const DmxUniverseBlock& b) { FeedRelayModules(b.data); };
    parts.dmxHooks = std::move(hooks);
}
