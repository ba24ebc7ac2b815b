// DMX clips as a show has them, shared by the DMX render benchmarks: a
// dimmer, an RGBW fixture and a pan/tilt fixture, a few key frames per
// channel, group copies on some clips.
#pragma once

#include <memory>

#include "common/model/Component.h"
#include "common/model/FixtureKinds.h"

inline constexpr int64_t kDmxBenchClipLength = 600000;  // 10 minutes

// A DMX cue with a dimmer, an RGBW fixture and a pan/tilt fixture, a few key
// frames per channel, and group copies on some clips.
inline std::unique_ptr<CComponent> MakeDmxBenchClip(int i) {
    auto clip = std::make_unique<CComponent>();
    CComponentData& h = clip->header;
    h.kind = kClipDmx;
    h.timelineStart = 0;
    h.timelineEnd = kDmxBenchClipLength;
    h.mediaLength = kDmxBenchClipLength;
    h.fileDuration = kDmxBenchClipLength;
    h.dmxUniverse = static_cast<int8_t>(i % 4);
    h.dmxBaseChannel = (i * 7) % 480;
    if (i % 4 == 0) {
        clip->dmx.groupCount = 3;
        for (int g = 0; g < 3; ++g)
            clip->dmx.groupChannels[g] =
                static_cast<int16_t>((h.dmxBaseChannel + 9 * (g + 1)) % 500);
    }
    int offset = 1;
    for (int kind : {11, 103, 110}) {
        auto f = CreateFixtureOfKind(kind);
        f->CreateChannels(kDmxBenchClipLength);
        for (CKeyGroup* k : f->keyGroups.RawArray()) {
            k->channelOffset = offset++;
            for (int p = 1; p <= 6; ++p)
                k->levels.SetLevelNear(p * kDmxBenchClipLength / 8,
                                       static_cast<float>((p * 13 + i) % 100));
        }
        if (kind == 110 && i % 2 == 0) {
            f->effectOn = 1;
            f->effectShape = static_cast<uint8_t>(i % 10);
            f->effectMoveKind = 20;
            f->effectBpm = 90.0f;
            f->effectSpread = 1;
        }
        clip->fixtures.Add(f.release());
    }
    return clip;
}
