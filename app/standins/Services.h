// The services the application shell starts, stops and calls, in one place:
// each now lives with its subsystem, named below.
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
#include "app/timeline/TimelineState.h"
#include "app/timeline/TrackHeaderImages.h"
#include "common/model/DeviceMode.h"

class CBroadCast;

// ---- devices: app/devices/manager/DeviceManager.h ------------------------

// ---- play kernel: app/engine/AppPlayKernel.h -------------------------------

// ---- viewer and recode link: app/devices/link/ExtSrvSync.h --------------

// ---- MIDI control surfaces: app/devices/midi/MidiController.h -----------

// ---- preview caches: app/repository/ThumbnailServer.h, WaveFormServer.h ----

// ---- timeline windows: app/timeline/TimelineState.h, TrackRow.h -----------
