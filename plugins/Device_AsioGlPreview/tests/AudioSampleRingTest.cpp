// The ring between the preview's graph and the driver: bounded growth,
// the output layouts, and the latency bounds of playing from it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugins/Device_AsioGlPreview/AudioSampleRing.h"

namespace {
// Stereo 16-bit frames: left i, right -i, from first.
std::vector<int16_t> Frames(int count, int first = 1) {
    std::vector<int16_t> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(static_cast<int16_t>(first + i));
        v.push_back(static_cast<int16_t>(-(first + i)));
    }
    return v;
}
int Append(AudioSampleRing& ring, const std::vector<int16_t>& v) {
    return ring.Append(reinterpret_cast<const uint8_t*>(v.data()), static_cast<int>(v.size() * 2),
                       2, 48000, 16);
}
}  // namespace

TEST(AudioSampleRing, GrowsByWholeStepsAndRefusesPastItsLimit) {
    AudioSampleRing ring;
    EXPECT_EQ(ring.Capacity(), 100000);
    // One block of 250,000 bytes: more than one growth step at once.
    ASSERT_EQ(Append(ring, Frames(62500)), 0);
    EXPECT_EQ(ring.Capacity(), 300000);
    EXPECT_EQ(ring.AvailableFrames(), 62500);
    // Up to the 10,000,000-byte limit, then refused with the content kept.
    const std::vector<int16_t> big = Frames(600000);  // 2,400,000 bytes
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Append(ring, big), 0);
    const int held = ring.AvailableFrames();
    EXPECT_EQ(Append(ring, big), -1);
    EXPECT_EQ(ring.AvailableFrames(), held);
    EXPECT_LE(ring.Capacity(), AudioSampleRing::kMaxBytes);
    // Bad blocks are refused.
    EXPECT_EQ(ring.Append(nullptr, 4, 2, 48000, 16), -1);
    EXPECT_EQ(ring.Append(reinterpret_cast<const uint8_t*>(big.data()), 4, 0, 48000, 16), -1);
}

TEST(AudioSampleRing, ReadsOneChannelInEachOutputLayout) {
    AudioSampleRing ring;
    ASSERT_EQ(Append(ring, Frames(4, 0x1234)), 0);
    uint8_t out[6 * 4];
    // 16 bits: the sample; 24: zero, low, high; 32: zero, zero, low, high.
    ASSERT_EQ(ring.Read(out, 1, 0, 16), 0);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    ASSERT_EQ(ring.Read(out, 2, 0, 24), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6),
              (std::vector<uint8_t>{0, 0x34, 0x12, 0, 0x35, 0x12}));
    ASSERT_EQ(ring.Read(out, 1, 1, 32), 0);
    const auto right = static_cast<uint16_t>(-0x1234);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4),
              (std::vector<uint8_t>{0, 0, static_cast<uint8_t>(right & 0xFF),
                                    static_cast<uint8_t>(right >> 8)}));
    // More frames than held: the rest is silence, nothing beyond the ring is read.
    std::memset(out, 0xFF, sizeof out);
    ASSERT_EQ(ring.Read(out, 6, 0, 32), 0);
    EXPECT_EQ(out[4 * 3 + 3], 0x12);
    EXPECT_EQ(out[4 * 4 + 3], 0);
    EXPECT_EQ(out[4 * 5 + 2], 0);
    // A channel the blocks do not have, or another width: nothing written.
    EXPECT_EQ(ring.Read(out, 1, 2, 16), -1);
    EXPECT_EQ(ring.Read(out, 1, 0, 8), -1);
    EXPECT_EQ(ring.Read(nullptr, 1, 0, 16), -1);
    // Reading removes nothing; consuming does.
    EXPECT_EQ(ring.AvailableFrames(), 4);
    ring.Consume(3);
    ASSERT_EQ(ring.Read(out, 1, 0, 16), 0);
    EXPECT_EQ(out[0], 0x37);
    ring.Consume(10);
    EXPECT_EQ(ring.AvailableFrames(), 0);
}

TEST(AudioSampleRing, PlayingStartsAfterAPrerollAndItsLatencyStaysBounded) {
    const int n = 480;  // driver buffer
    const int block = 1920;  // one 25 fps block at 48 kHz
    AudioSampleRing ring;
    EXPECT_FALSE(ring.ReadyToPlay(n));
    ASSERT_EQ(Append(ring, Frames(block)), 0);
    EXPECT_FALSE(ring.ReadyToPlay(n));  // less than a block and two buffers
    ASSERT_EQ(Append(ring, Frames(block)), 0);
    EXPECT_EQ(ring.PrerollFrames(n), block + 2 * n);
    ASSERT_TRUE(ring.ReadyToPlay(n));
    // Played down to exactly one buffer: not enough, the frames stay.
    ring.Played(2 * block - n);
    EXPECT_EQ(ring.AvailableFrames(), n);
    EXPECT_FALSE(ring.ReadyToPlay(n));
    ring.Starved();
    EXPECT_EQ(ring.Underruns(), 1);
    EXPECT_EQ(ring.AvailableFrames(), n);
    // Running dry means a new preroll before playing again.
    ASSERT_EQ(Append(ring, Frames(block)), 0);
    EXPECT_FALSE(ring.ReadyToPlay(n));
    ASSERT_EQ(Append(ring, Frames(block)), 0);
    EXPECT_TRUE(ring.ReadyToPlay(n));

    // The host runs ahead of the driver: what piles up beyond three prerolls
    // is dropped, oldest first, back to one preroll.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Append(ring, Frames(block, 1000 + i * block)), 0);
    ring.Played(n);
    EXPECT_EQ(ring.AvailableFrames(), ring.PrerollFrames(n));
    EXPECT_GT(ring.DroppedFrames(), 0);
    uint8_t last[2];
    ring.Consume(ring.AvailableFrames() - 1);
    ASSERT_EQ(ring.Read(last, 1, 0, 16), 0);
    EXPECT_EQ(last[0] | (last[1] << 8), 1000 + 20 * block - 1);  // the newest frame survived
}

TEST(AudioSampleRing, ANewFormatDropsWhatTheOldOneHeld) {
    AudioSampleRing ring;
    ASSERT_EQ(Append(ring, Frames(100)), 0);
    std::vector<int16_t> four(4 * 10, 7);
    ASSERT_EQ(ring.Append(reinterpret_cast<const uint8_t*>(four.data()), 80, 4, 48000, 16), 0);
    EXPECT_EQ(ring.Channels(), 4);
    EXPECT_EQ(ring.AvailableFrames(), 10);
    ring.Reset();
    EXPECT_EQ(ring.AvailableFrames(), 0);
}
