// How the output side meets the engine's mixers, source manager and the
// device manager: the players' mixers are the engine's mixers (the video
// mixers hand their frames over through a VideoHandOver; each mixer is also
// its queue's QueueMixer), the players' device
// host is the program's DeviceManager, and the main player's sources come
// from a MultiGraphManager. InstallOutputSide puts all of it in place and
// makes the main player the application kernel's player.
#pragma once

#include <memory>

#include "app/engine/KernelPlayer.h"
#include "app/engine/output/OutputPlayer.h"

class MultiGraphMixer;

// One of the engine's mixers for a player: the video mixers with their
// hand-over, each also the QueueMixer its queue composes through and
// delivers with.
std::unique_ptr<MultiGraphMixer> MakeEngineMixer(OutputPlayerSeams::MixerKind kind);

// The source half of the main player: clip sources made, attached, run and
// released by a MultiGraphManager. Keys handed to the kernel are the
// manager's handles, which are never reused.
std::unique_ptr<SourceHost> MakeManagerSources();
// Gives the source half the mixers it attaches sources to.
void SetSourceMixers(SourceHost* sources, MultiGraphMixer* video, MultiGraphMixer* audio);

// The device manager as the players and mixers use it (TheDeviceManager: made
// and initialised on first use).
PlayerDeviceHost* ProgramDeviceHost();

// Installs the player seams, the mixers' device host and the kernel's
// player factory (and KeepFrameMemoryReturnable); RemoveOutputSide takes them
// away again. The source class of each clip kind is the source manager's own
// (MultiGraphManager).
void InstallOutputSide();
// Fixes malloc's mapping and trim thresholds for the process, so that freed
// pictures go back to the system instead of staying in thread arenas.
void KeepFrameMemoryReturnable();
void RemoveOutputSide();
