// Installs the DMX output into the play kernel: the factory of the interface
// players and the hooks of the relay modules and the viewer link.
#pragma once

#include <memory>

#include "app/engine/DmxPlayer.h"

// The player of an interface kind (never null for the kinds of this build).
std::unique_ptr<DmxPlayer> MakeDmxPlayer(DmxPlayerKind kind);

// Sets the kernel's DMX player factory and the relay hooks; the viewer
// link's hooks are taken from viewerHooks.
void InstallDmxOutput(const DmxOutputHooks& viewerHooks = {});
