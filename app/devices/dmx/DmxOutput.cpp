/*
 * Makes the player for a chosen DMX interface and puts that factory, with the relay hooks, into
 * the kernel's parts. AddDmxOutput wraps the options in a factory, and the kernel calls it with a
 * kind to get a new player. A kind without a case yields null.
 */
#include "app/devices/dmx/DmxOutput.h"

#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devices/dmx/DmxUsbPlayers.h"
#include "app/devices/dmx/DmxXdlPlayer.h"
#include "app/devices/dmx/RelayModules.h"

std::unique_ptr<DmxPlayer> MakeDmxPlayer(DmxPlayerKind kind, const DmxOutputOptions& options) {
    switch (kind) {
    case DmxPlayerKind::Ftdi:
        return std::make_unique<DmxFtdiPlayer>("", options.notifyError, options.ftdi);
    case DmxPlayerKind::Slab: return std::make_unique<DmxSlabPlayer>(options.usbAdapter);
    case DmxPlayerKind::Artnet: return std::make_unique<DmxArtnetPlayer>(options.artnet);
    case DmxPlayerKind::Xdl: return std::make_unique<DmxXdlPlayer>();
    }
    return nullptr;
}

DmxPlayerFactory DmxPlayerMaker(DmxOutputOptions options) {
    // The factory holds its own copy of the options, so it stays usable after the caller's are
    // gone.
    return
        [options = std::move(options)](DmxPlayerKind kind) { return MakeDmxPlayer(kind, options); };
}

void AddDmxOutput(KernelParts& parts, const DmxOutputHooks& viewerHooks, DmxOutputOptions options) {
    parts.dmxFactory = DmxPlayerMaker(std::move(options));
    // Only the four relay hooks are replaced; everything else in viewerHooks passes through.
    DmxOutputHooks hooks = viewerHooks;
    hooks.startRelays = [] { StartRelayModules(); };
    hooks.resetRelays = [] { ResetRelayStates(); };
    hooks.stopRelays = [] { StopRelayModules(); };
    hooks.feedRelays = [](const DmxUniverseBlock& b) { FeedRelayModules(b.data); };
    parts.dmxHooks = std::move(hooks);
}
