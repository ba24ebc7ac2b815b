// The audio route between the NDI receiver and the graph's audio thread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugins/Device_NdiReceive/AudioRoute.h"

namespace {

// Describes what goes into the route, 32-bit values at 48 kHz. What Pull takes out is 16 bits wide
// whatever is set here.
AudioRouteFormat RouteFormat(int channels) {
    AudioRouteFormat f;
    f.formatTag = 1;
    f.channels = static_cast<uint16_t>(channels);
    f.sampleRate = 48000;
    f.bitsPerSample = 32;
    return f;
}

// A planar float frame: plane c holds planes[c].
struct Frame {
    std::vector<float> data;
    AudioRouteFormat desc;
    // The planes are laid end to end, so the distance from one channel to the next is the first
    // plane's samples times four bytes. All planes must therefore be equally long, and samples is
    // a 16-bit field, which limits a plane to 65,535.
    Frame(const std::vector<std::vector<float>>& planes, uint32_t rate = 48000) {
        const size_t samples = planes.front().size();
        for (const auto& p : planes) data.insert(data.end(), p.begin(), p.end());
        desc.formatTag = 1;
        desc.channels = static_cast<uint16_t>(planes.size());
        desc.samples = static_cast<uint16_t>(samples);
        desc.sampleRate = rate;
        desc.bitsPerSample = 32;
        desc.channelStride = static_cast<int32_t>(samples * 4);
    }
};

// The buffer starts as 0x5555, so zeros in the result were written by the route and not left over.
// PullAudio takes its size in bytes, two for each value.
std::vector<int16_t> Pull(AudioRoute& route, size_t values, int tries = 10, int* result = nullptr) {
    std::vector<int16_t> out(values, 0x5555);
    const int r = route.PullAudio(out.data(), static_cast<int>(values * 2), tries);
    if (result) *result = r;
    return out;
}

}  // namespace

TEST(AudioRoute, FramesComeOutInterleavedAndScaledToSixteenBits) {
    AudioRoute route;
    const AudioRouteFormat f = RouteFormat(2);
    ASSERT_EQ(route.SetFormat(&f), 0);
    // Full scale is 32768 and the result is clamped: 0.5 gives 16384, 1.0 would give 32768 and is
    // held at 32767, and 2.0 and -3.0 end at the two limits.
    const Frame frame({{1.0f, 0.5f, 0.0f, 2.0f}, {-1.0f, -0.25f, -0.5f, -3.0f}});
    ASSERT_EQ(route.PushNdiAudio(frame.data.data(), &frame.desc), 0);
    int result = -9;
    const std::vector<int16_t> out = Pull(route, 8, 10, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 16384, -8192, 0, -16384, 32767, -32768}));
    EXPECT_EQ(route.Available(), 0u);
}

TEST(AudioRoute, MissingChannelsAreSilenceAndTheRestStayInPlace) {
    AudioRoute route;
    const AudioRouteFormat f = RouteFormat(4);
    route.SetFormat(&f);
    const Frame stereo({{0.5f, 0.5f}, {-0.5f, -0.5f}});
    ASSERT_EQ(route.PushNdiAudio(stereo.data.data(), &stereo.desc), 0);
    // A frame with more channels than the route: the extra ones are dropped.
    const Frame six({{0.5f}, {0.25f}, {-0.25f}, {-0.5f}, {1.0f}, {1.0f}});
    ASSERT_EQ(route.PushNdiAudio(six.data.data(), &six.desc), 0);
    // Twelve values are three samples of four channels: two from the stereo frame with channels
    // three and four zero, then the first four channels of the six-channel frame.
    EXPECT_EQ(Pull(route, 12),
              (std::vector<int16_t>{16384, -16384, 0, 0, 16384, -16384, 0, 0, 16384, 8192, -8192,
                                    -16384}));
}

TEST(AudioRoute, OtherRatesBecomeSilenceAndAShortPullGivesUpSilent) {
    AudioRoute route;
    const AudioRouteFormat f = RouteFormat(2);
    route.SetFormat(&f);
    const Frame cd({{0.5f, 0.5f}, {0.5f, 0.5f}}, 44100);
    ASSERT_EQ(route.PushNdiAudio(cd.data.data(), &cd.desc), 0);
    int result = -9;
    EXPECT_EQ(Pull(route, 4, 10, &result), std::vector<int16_t>(4, 0));
    // A result of 0 shows that the two 44.1 kHz samples were queued as two samples of silence,
    // since an empty route would give -1.
    EXPECT_EQ(result, 0);
    // Nothing more comes: ten empty waits, then -1 and a zeroed buffer.
    EXPECT_EQ(Pull(route, 4, 10, &result), std::vector<int16_t>(4, 0));
    EXPECT_EQ(result, -1);
}

TEST(AudioRoute, RefusesWhatItCannotTake) {
    AudioRoute route;
    const Frame frame(std::vector<std::vector<float>>{{0.5f}, {0.5f}});
    std::vector<int16_t> out(2);
    // Without a format both directions answer -3; once one is set, a null pointer or an unreadable
    // frame gives -1.
    EXPECT_EQ(route.PushNdiAudio(frame.data.data(), &frame.desc), -3);  // no format yet
    EXPECT_EQ(route.PullAudio(out.data(), 4, 1), -3);
    const AudioRouteFormat f = RouteFormat(2);
    route.SetFormat(&f);
    EXPECT_EQ(route.PushNdiAudio(nullptr, &frame.desc), -1);
    EXPECT_EQ(route.PullAudio(nullptr, 4, 1), -1);
    // Planes shorter than their samples, or an empty frame, are not read.
    Frame bad = frame;
    // 100 samples need 400 bytes a plane, but the stride is still four bytes.
    bad.desc.samples = 100;
    EXPECT_EQ(route.PushNdiAudio(bad.data.data(), &bad.desc), -1);
    bad = frame;
    bad.desc.samples = 0;
    EXPECT_EQ(route.PushNdiAudio(bad.data.data(), &bad.desc), -1);
    EXPECT_EQ(route.Available(), 0u);
}

TEST(AudioRoute, TheRingStopsAtEightMebibytesAndTakesFramesAgainOnceRead) {
    AudioRoute route;
    const AudioRouteFormat f = RouteFormat(8);
    route.SetFormat(&f);
    std::vector<std::vector<float>> planes(8, std::vector<float>(16000, 0.25f));
    const Frame big(planes);  // 512,000 bytes a push
    int refused = 0;
    // Forty pushes come to 20,480,000 bytes. Within eight mebibytes (8,388,608) only 16 of them
    // fit, 8,192,000 bytes, so some have to be refused.
    for (int i = 0; i < 40; ++i) {
        if (route.PushNdiAudio(big.data.data(), &big.desc) != 0) ++refused;
        EXPECT_LE(route.RingSize(), AudioRoute::kMaxRingBytes);
    }
    EXPECT_GT(refused, 0);
    const uint32_t before = route.Available();
    EXPECT_LT(before, route.RingSize());  // never completely full
    // One whole frame: 128,000 values, read as 256,000 bytes but freeing 512,000 in the ring,
    // where each value takes four. The next push fills exactly that space, so Available returns to
    // its earlier value.
    std::vector<int16_t> out(16000 * 8);
    ASSERT_EQ(route.PullAudio(out.data(), static_cast<int>(out.size() * 2), 1), 0);
    EXPECT_EQ(out.front(), 8192);
    EXPECT_EQ(route.PushNdiAudio(big.data.data(), &big.desc), 0);
    EXPECT_EQ(route.Available(), before);
}
