/*
 * Fills a playback binding from the values stored in a timeline clip. FromClip builds a whole
 * entry: it blanks the record, copies identity and path, lets FillFromClip read the flags and
 * times, then sets what that leaves out. FillFromClip can also be called alone on an existing
 * binding, where it leaves identity, source and scheduler bookkeeping as they are.
 */
#include "app/engine/CompPlayerBind.h"

#include <cstring>

#include "app/engine/ClipFields.h"
#include "common/core/Timecode.h"

using namespace clipoff;

namespace {

double FrameNumber(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return static_cast<double>(tc.GetFrame());
}

}  // namespace

void CompPlayerBind::Init() {
    // Zeroing the raw bytes works only while the struct stays plain data; a member with a
    // constructor or a virtual method would be corrupted.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    candidateIndex = -1;
    speed = 1.0f;
}

// A null argument returns 0, the same value as a flags-only call or a clip ending on frame 0, so
// the result is no error signal.
double CompPlayerBind::FillFromClip(CompPlayerBind* b, const CComponent* clip, int flagsOnly) {
    if (!b || !clip) return 0;
    const CComponent& c = *clip;
    b->speed = ClipField<float>(c, kSpeed);
    b->value921 = ClipField<int8_t>(c, k921);
    b->value922 = ClipField<int8_t>(c, k922);
    b->byte940 = ClipField<uint8_t>(c, k940);
    b->byte962 = ClipField<uint8_t>(c, k962);
    b->byte941 = ClipField<uint8_t>(c, k941);
    b->soundMute = ClipField<uint8_t>(c, kSoundMute);
    b->pictureMute = ClipField<uint8_t>(c, kPictureMute);
    b->routeA = ClipField<uint8_t>(c, kRouteA);
    b->routeB = ClipField<int32_t>(c, kRouteB);
    b->int942 = ClipField<int32_t>(c, k942);
    // The stored float is cut toward zero, so 2.7 becomes 2 and -2.7 becomes -2.
    b->value923 = static_cast<int32_t>(ClipField<float>(c, k923));
    b->byte939 = ClipField<int8_t>(c, k939);
    b->value966 = ClipField<int32_t>(c, k966);
    b->channelOutput = ClipField<uint8_t>(c, kChannelOutput);
    b->fieldMode = ClipField<uint8_t>(c, kFieldMode);
    b->meterAlways = ClipField<uint8_t>(c, kMeterAlways);
    b->channelOutput2 = ClipField<uint8_t>(c, kChannelOutput2);
    b->byte977 = ClipField<uint8_t>(c, k977);
    if (flagsOnly) return 0;
    b->inPoint = ClipField<double>(c, kIn);
    b->outPoint = ClipField<double>(c, kOut);
    b->outFrame = FrameNumber(b->outPoint);
    b->start = ClipField<double>(c, kStart);
    b->startFrame = FrameNumber(b->start);
    b->end = ClipField<double>(c, kEnd);
    b->endFrame = FrameNumber(b->end);
    return b->endFrame;
}

void CompPlayerBind::FromClip(const CComponent* clip) {
    // Runs before the null check, so a null clip leaves a blank binding rather than stale values.
    Init();
    if (!clip) return;
    const CComponent& c = *clip;
    std::memcpy(path, c.header.mediaPath, sizeof path);
    path[sizeof path - 1] = 0;
    clipId = c.header.id;
    kind = c.header.kind;
    FillFromClip(this, clip, 0);
    clipMute = ClipField<uint8_t>(c, kClipMute);
    levelOffset = levelOffset2 = static_cast<int32_t>(ClipField<float>(c, kLevelOffset));
    trackMuted = 0;
    trackIndex = 0;
    audioChannel = ClipField<int32_t>(c, kAudioChannel);
    noAudio = kind == kClipVideo ? 1 : 0;
    noPicture = 0;
    ownsSource = 1;
    sourceKey = kNoSource;
}
