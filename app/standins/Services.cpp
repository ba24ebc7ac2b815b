// STAND-IN services; see Services.h.
#include "app/standins/Services.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/core/BroadCast.h"
#include "common/core/TraceLog.h"

std::atomic<int> TimelineEditState{0};

// ---- play kernel --------------------------------------------------------------

// ---- track header images ---------------------------------------------------------------

namespace {
// Only a flag stands in for the images. Loads are not counted, so a single free undoes any number
// of them, and being atomic the flag can be queried from another thread without a lock.
std::atomic<bool> g_bTrackImages{false};
}
int LoadTrackHeaderImages() {
    g_bTrackImages = true;
    return 0;
}
void FreeTrackHeaderImages() {
    g_bTrackImages = false;
}
bool TrackHeaderImagesLoaded() {
    return g_bTrackImages;
}
