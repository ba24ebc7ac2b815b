// STAND-IN: services that the application shell starts, stops and calls. Each keeps the interface the shell relies on and does the
// least that lets start-up, the project commands and shutdown run end to end;
// the subsystems that own them replace these classes (same names, same
// calls) when their code lands.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/manager/DeviceManager.h"
#include "app/devices/link/ExtSrvSync.h"
#include "app/devices/midi/MidiController.h"
#include "app/engine/AppPlayKernel.h"
#include "app/repository/ThumbnailServer.h"
#include "app/repository/WaveFormServer.h"
#include "common/model/DeviceMode.h"

class CBroadCast;

// ---- devices: app/devices/manager/DeviceManager.h ------------------------

// ---- play kernel: app/engine/AppPlayKernel.h -------------------------------

// ---- viewer and recode link: app/devices/link/ExtSrvSync.h --------------

// ---- MIDI control surfaces: app/devices/midi/MidiController.h -----------

// ---- preview caches: app/repository/ThumbnailServer.h, WaveFormServer.h ----

// ---- timeline windows (STAND-IN) -------------------------------------------

int LoadTrackHeaderImages();
void FreeTrackHeaderImages();
bool TrackHeaderImagesLoaded();
// The timeline's program-wide edit state: 0 idle, 10 zoom tool, 15 export.
extern std::atomic<int> TimelineEditState;
