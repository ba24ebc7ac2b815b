// The DMX output of the play kernel: the factory of the interface players
// and the hooks of the relay modules and the viewer link, put into the parts
// a kernel is made with.
#pragma once

#include <memory>

#include "app/engine/DmxPlayer.h"
#include "app/engine/KernelParts.h"

// The player of an interface kind (never null for the kinds of this build).
std::unique_ptr<DmxPlayer> MakeDmxPlayer(DmxPlayerKind kind);

// Sets the parts' DMX player factory and the relay hooks; the viewer link's
// hooks are taken from viewerHooks.
void AddDmxOutput(KernelParts& parts, const DmxOutputHooks& viewerHooks = {});
