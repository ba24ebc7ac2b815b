// CompPlayerBind: ties one timeline clip to the clip source that plays it,
// with the clip values playback needs every frame and the scheduler's
// bookkeeping for it. Plain data: bindings are copied whole.
#pragma once

#include "app/engine/SourceKey.h"

#include <cstdint>

class CComponent;

struct CompPlayerBind {
    int64_t clipId;
    int32_t kind;
    char path[260];
    int32_t candidateIndex;  // -1: not a candidate of the current update
    int32_t trackIndex;
    int32_t cleared0;
    int32_t cleared1;
    int32_t trackMuted;
    int32_t lastState;  // 0 idle, 1 cued, 2 running
    int32_t active;
    int32_t audioChannel2;
    int32_t gain;
    int32_t audioChannel;
    int32_t meterLevel;
    int32_t levelOffset, levelOffset2;
    int32_t cleared2[2];
    int32_t seekCount;
    int32_t settleCount;
    int32_t repeatCount;
    double lastCueTarget;  // 100 ns
    int64_t leaderId;
    int64_t linkId;
    SourceKey sourceKey;  // the source playing the clip, none when 0
    int64_t cleared3;
    double inPoint;  // ms
    int64_t cleared4;
    double outPoint;  // ms
    double outFrame;
    int64_t cleared5[2];
    float speed;
    double start;  // timeline ms
    double startFrame;
    double end;
    double endFrame;
    int32_t value923;
    int32_t value922, value921;
    uint8_t noAudio;
    uint8_t noPicture;
    int32_t cleared6;
    uint8_t ownsSource;  // created the source: runs, stops and releases it
    uint8_t byte940, byte962;
    int32_t createFailed;
    int32_t missCount;  // updates since the clip stopped being a candidate
    uint8_t byte941;
    int32_t int942;
    int32_t byte939;
    int32_t cleared7;
    uint8_t soundMute;
    uint8_t pictureMute;
    uint8_t routeA;
    int32_t routeB;
    int32_t value966;
    int32_t cleared8;
    uint8_t channelOutput;
    uint8_t channelOutput2;
    uint8_t meterAlways;
    uint8_t clipMute;
    uint8_t byte977;
    uint8_t fieldMode;
    // Times the play moved the clip's source off the clip's first picture (it
    // played, or was stopped), and the count as of the last cue back there:
    // equal, the source still stands on the first picture and may start early.
    uint32_t leftCue;
    uint32_t cuedAt;

    // Every field 0 or empty, candidateIndex -1, speed 1.
    void Init();
    // Copies the clip's flags and, unless flagsOnly, its times with their
    // frame numbers; endFrame (0 when flagsOnly).
    static double FillFromClip(CompPlayerBind* binding, const CComponent* clip, int flagsOnly);
    // A bound-list entry built from a clip that has no playing binding.
    void FromClip(const CComponent* clip);
};
