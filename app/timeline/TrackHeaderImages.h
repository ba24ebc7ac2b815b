// The track header's mute (power) and lock (padlock) button images: four
// states each (0 off, 1 on, 2 pointer over it, 3 disabled), drawn as vectors
// at whatever size and pixel ratio they are painted. The application loads
// them at start and frees them at exit; rows without them draw no buttons.
#pragma once

int LoadTrackHeaderImages();
void FreeTrackHeaderImages();
bool TrackHeaderImagesLoaded();
