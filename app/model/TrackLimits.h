// TrackLimits: how many tracks of each kind a timeline may hold (a loaded
// one is cut to them) and how many a new timeline gets.
#pragma once

struct TrackLimits {
    int maxVideo = 1;
    int maxEffect = 0;
    int maxAudio = 2;
    int maxDmx = 10;
    int newVideo = 1;
    int newEffect = 0;
    int newAudio = 2;
    int newDmx = 10;
};
