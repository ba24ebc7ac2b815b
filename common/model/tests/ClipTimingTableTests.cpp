// The media frame under the play head and the variable in point, as tables
// at the default 25 fps (one frame = 40 ms). Frame numbers round with 0.499,
// so an exact half rounds toward zero.
#include <gtest/gtest.h>

#include "common/core/Timecode.h"
#include "common/model/Component.h"

namespace {

struct RateGuard {
    RateGuard() : saved(DefaultFrameRate) { DefaultFrameRate = 25.0; }
    ~RateGuard() { DefaultFrameRate = saved; }
    double saved;
};

}  // namespace

TEST(ClipTiming, FrameUnderThePlayHead) {
    RateGuard rate;
    struct Case {
        const char* name;
        double start, mediaIn, mediaLength, timecode;
        float speed;
        uint8_t reverse;
        double x;
        int64_t mediaFrame, fileFrame;
    };
    const Case cases[] = {
        {"at the clip's start: the in point", 1000, 2000, 4000, 0, 1.0f, 0, 1000, 50, 50},
        {"half a frame rounds toward zero", 1000, 2000, 4000, 0, 1.0f, 0, 1500, 62, 62},
        {"just past the half rounds up", 1000, 2000, 4000, 0, 1.0f, 0, 1521, 63, 63},
        {"media time code counts for the media frame only", 1000, 2000, 4000, 3600000, 1.0f, 0,
         1500, 90062, 62},
        {"double speed", 1000, 0, 4000, 0, 2.0f, 0, 1100, 5, 5},
        {"half speed", 1000, 0, 4000, 0, 0.5f, 0, 1100, 1, 1},
        {"speed 0 counts as 1", 1000, 0, 4000, 0, 0.0f, 0, 1100, 2, 2},
        {"before the clip: negative frames", 1000, 0, 4000, 0, 1.0f, 0, 0, -25, -25},
        {"reversed, at its start: the last frame of the trim", 0, 1000, 4000, 0, 1.0f, 1, 0, 124,
         124},
        {"reversed, one second in", 0, 1000, 4000, 0, 1.0f, 1, 1000, 99, 99},
        {"reversed with a time code", 0, 1000, 4000, 1000, 1.0f, 1, 0, 149, 124},
        {"reversed at double speed", 0, 1000, 4000, 0, 2.0f, 1, 1000, 74, 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComponent clip;
        clip.header.kind = kClipVideo;
        clip.header.timelineStart = c.start;
        clip.header.timelineEnd = c.start + 4000;
        clip.header.mediaIn = c.mediaIn;
        clip.header.mediaLength = c.mediaLength;
        clip.header.mediaTimecode = c.timecode;
        clip.header.speed = c.speed;
        clip.header.reverse = c.reverse;
        EXPECT_EQ(clip.TimelineToMediaFrame(c.x), c.mediaFrame);
        EXPECT_EQ(clip.TimelineToFileFrame(c.x), c.fileFrame);
    }
}

// Dragging the variable in point: the start snaps to a frame and stays at
// least one frame before the end; media clips stretch (speed), the others
// get media of the new length from their first frame.
TEST(ClipTiming, VariableInPoint) {
    RateGuard rate;
    struct Case {
        const char* name;
        int kind;
        int64_t t;
        double start, mediaLength, mediaIn;
        float speed;
    };
    // Every clip starts as [1000, 5000] with 4000 ms of media from 500.
    const Case cases[] = {
        {"video dragged later stretches", kClipVideo, 2000, 2000, 4000, 500, 4000.0f / 3000.0f},
        {"video dragged earlier slows down", kClipVideo, -500, 0, 4000, 500, 0.8f},
        {"audio past its end keeps one frame", kClipAudio, 6000, 4960, 4000, 500, 100.0f},
        {"between frames snaps to the nearer", kClipVideo, 1013, 1000, 4000, 500, 1.0f},
        {"title gets media of the new length", kClipTitle, 2000, 2000, 3000, 0, 1.0f},
        {"DMX cue dragged earlier", kClipDmx, 0, 0, 5000, 0, 1.0f},
        {"image past its end keeps one frame", kClipImage, 9000, 4960, 40, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComponent clip;
        clip.header.kind = c.kind;
        clip.header.timelineStart = 1000;
        clip.header.timelineEnd = 5000;
        clip.header.mediaLength = 4000;
        clip.header.mediaIn = 500;
        EXPECT_EQ(clip.LimitVarIn(c.t), c.start);
        EXPECT_EQ(clip.header.timelineStart, c.start);
        EXPECT_EQ(clip.header.timelineEnd, 5000.0);
        EXPECT_EQ(clip.header.mediaLength, c.mediaLength);
        EXPECT_EQ(clip.header.mediaIn, c.mediaIn);
        EXPECT_FLOAT_EQ(clip.header.speed, c.speed);
    }
}
