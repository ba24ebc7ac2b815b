// The DMX output of the play kernel: the factory of the interface players
// and the hooks of the relay modules and the viewer link, put into the parts
// a kernel is made with.
#pragma once

#include <memory>

#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devices/dmx/DmxInterfacePlayer.h"
#include "app/engine/DmxPlayer.h"
#include "app/engine/KernelParts.h"
#include "platform/devices/d2xx/Ftdi.h"
#include "platform/devices/usbxpress/UsbXpress.h"

// What the players are handed as they are made.
struct DmxOutputOptions {
    DmxErrorNotifier notifyError;  // device errors for the operator
    DmxArtnetOptions artnet;
    // The buses the USB interfaces are found on (the real libraries when
    // null; tests hand fakes).
    std::shared_ptr<hx::ftdi::Backend> ftdi;
    std::shared_ptr<hx::usbxpress::Backend> usbAdapter;
};

// The player of an interface kind (never null for the kinds of this build).
std::unique_ptr<DmxPlayer> MakeDmxPlayer(DmxPlayerKind kind, const DmxOutputOptions& options = {});
// A factory for the kernel that makes its players with options.
DmxPlayerFactory DmxPlayerMaker(DmxOutputOptions options);

// Sets the parts' DMX player factory (players made with options) and the
// relay hooks; the viewer link's hooks are taken from viewerHooks.
void AddDmxOutput(KernelParts& parts, const DmxOutputHooks& viewerHooks = {},
                  DmxOutputOptions options = {});
