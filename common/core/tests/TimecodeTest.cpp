/*
 * Checks the conversion between time in microseconds, frame numbers and timecode text at several
 * frame rates. Most cases use 25 fps, where a frame is exactly 40,000 microseconds and results are
 * easy to follow. The 29.97 fps cases show where the exact and the nominal text differ. At() gives
 * each case a fresh timecode, so no offset or time carries over from another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/Timecode.h"

namespace {

CTimecode At(double fps) {
    CTimecode tc;
    tc.SetFps(fps);
    return tc;
}

TEST(Timecode, DefaultRateAndConstruction) {
    // The default rate is global, so it is put back at the end for the tests that run later in
    // this process.
    const double saved = DefaultFrameRate;
    EXPECT_EQ(CTimecode().GetFps(), 25.0);
    SetDefaultFrameRateFromDuration(333667);  // 29.97 in 100-ns units
    EXPECT_NEAR(CTimecode().GetFps(), 29.97, 0.001);
    SetDefaultFrameRateFromDuration(0);  // unchanged
    EXPECT_NEAR(CTimecode().GetFps(), 29.97, 0.001);
    DefaultFrameRate = saved;
}

TEST(Timecode, NominalRate) {
    const struct {
        double fps;
        int n;
    } cases[] = {{25, 25}, {29.97, 30}, {23.976, 24}, {59.94, 60}, {24.5, 24}, {24.6, 25}, {0, 1}};
    // A rate halfway between two integers goes down here (24.5 gives 24), and a rate of 0 still
    // gives 1, not 0.
    for (auto c : cases) EXPECT_EQ(At(c.fps).NominalRate(), c.n) << c.fps;
}

TEST(Timecode, FramesAndMilliseconds) {
    CTimecode tc = At(25);
    tc.SetMs(40);
    EXPECT_EQ(tc.GetFrame(), 1);
    tc.SetFrame(1);
    EXPECT_EQ(tc.GetTimeUs(), 40000);
    tc.SetMs(20);  // half a frame rounds toward zero
    EXPECT_EQ(tc.GetFrame(), 0);
    // 20.04 / 40 is 0.501 of a frame, just past the half, so it rounds up to 1.
    tc.SetMs(20.04);
    EXPECT_EQ(tc.GetFrame(), 1);
    tc.SetFrame(-1);
    EXPECT_EQ(tc.GetTimeUs(), -40000);
    tc.SetFrame(2.5);  // R(2.5) = 2
    EXPECT_EQ(tc.GetTimeUs(), 80000);
    tc.SetTimeUs(-100000);  // -2.5 frames -> -2
    EXPECT_EQ(tc.GetFrame(), -2);
    EXPECT_DOUBLE_EQ(tc.GetFrameExact(), -2.5);
}

TEST(Timecode, FormatTables) {
    // The second row is 3723.04 s: 1 h, 2 min, 3 s and 0.04 * 25 = 1 frame. In the last row an
    // hour at 29.97 fps is 107,892 frames; labelled 30 to the second that is 3596 s and 12 frames,
    // so the exact text falls short of the full hour that the nominal text shows.
    const struct {
        double fps;
        int64_t us;
        int64_t offset;
        const char* exact;
        const char* nominal;
    } cases[] = {
        {25, 0, 0, "00:00:00:00", "00:00:00:00"},
        {25, 3723040000, 0, "01:02:03:01", "01:02:03:01"},
        {25, 25LL * 3600 * 1000000, 0, "01:00:00:00", "01:00:00:00"},  // 25 hours wrap
        {25, -5000000, 1000000, "00:00:00:00", "00:00:00:00"},  // negative
        {25, 1000000, 2000000, "00:00:03:00", "00:00:03:00"},  // offset added
        {29.97, 3600000000, 0, "00:59:56:12", "01:00:00:00"},  // 107,892 frames
    };
    for (const auto& c : cases) {
        CTimecode tc = At(c.fps);
        tc.SetTimeUs(c.us);
        tc.SetOffsetUs(c.offset);
        std::string s;
        EXPECT_EQ(tc.Format(&s), 0);
        EXPECT_EQ(s, c.exact) << c.us;
        EXPECT_EQ(tc.FormatNominal(&s), 0);
        EXPECT_EQ(s, c.nominal) << c.us;
        // Eleven characters of text and the NUL fill this buffer exactly.
        char buf[12];
        EXPECT_EQ(tc.FormatText(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.exact);
        EXPECT_EQ(tc.FormatNominalText(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.nominal);
    }
    CTimecode tc = At(29.97);
    tc.SetFrame(107892);
    EXPECT_EQ(tc.ToString(), "00:59:56:12");
    EXPECT_EQ(tc.ToNominalString(), "01:00:00:00");
    EXPECT_EQ(tc.Format(nullptr), -1);
    EXPECT_EQ(tc.FormatText(nullptr, 12), -1);
    // Five characters and the NUL fit; the cut text still counts as success.
    char small[6];
    EXPECT_EQ(tc.FormatText(small, sizeof small), 0);  // bounded
    EXPECT_STREQ(small, "00:59");
}

TEST(Timecode, ParseTable) {
    // At 25 fps "01:02:03:04" is 3723 s plus 4 * 40,000 microseconds. A frame field of 30 gives -1
    // but is still used: 1 s + 30 * 0.04 s = 2.2 s.
    const struct {
        const char* text;
        int result;
        int64_t us;
    } cases[] = {
        {"00:00:01:00", 0, 1000000},
        {"01:02:03:04", 0, 3723160000},
        {"01020304", 0, 3723160000},  // no separators
        {"5:20:30:15", 0, 19230600000},  // one digit at the left end
        {"  00.00.02.05  ", 0, 2200000},  // dots, white space
        {"00:00:01:30", -1, 2200000},  // 30 > 25.1: used, reported
        {"24:00:00:00", -1, 0},
        {"00:61:00:00", -1, 0},
        {"00:00:00:0100:00:00:05", 0, 3600000000},  // first 20 characters: "...01" reads as hours
    };
    for (const auto& c : cases) {
        CTimecode tc = At(25);
        EXPECT_EQ(tc.ParseText(c.text), c.result) << c.text;
        EXPECT_EQ(tc.GetTimeUs(), c.us) << c.text;
    }
}

TEST(Timecode, ParseRelativeAndNominal) {
    CTimecode tc = At(25);
    tc.SetOffsetUs(10LL * 3600 * 1000000);
    EXPECT_EQ(tc.ParseRelative("11:00:00:00"), 0);
    EXPECT_EQ(tc.GetTimeUs(), 3600LL * 1000000);
    EXPECT_EQ(tc.ParseRelative("09:00:00:00"), 0);  // earlier: wraps by 60 h
    // 9 h less the offset of 10 h is -1 h, and adding 60 h makes it 59 h.
    EXPECT_EQ(tc.GetTimeUs(), (60LL - 1) * 3600 * 1000000);

    CTimecode ntsc = At(29.97);
    EXPECT_EQ(ntsc.ParseNominal("01:00:00:00"), 0);
    // Nominal parsing counts 30 frames to the second: 3600 * 30 = 108,000.
    EXPECT_EQ(ntsc.GetFrame(), 108000);
    // The nominal text names a frame count, which the exact format labels back.
    EXPECT_EQ(ntsc.ToString(), "01:00:00:00");
    EXPECT_EQ(ntsc.ParseNominalText("99:99:99:-3"), 0);  // all out of range
    // The hour parsed before is replaced by zero, not kept, and the call still returns 0.
    EXPECT_EQ(ntsc.GetTimeUs(), 0);
}

}  // namespace
