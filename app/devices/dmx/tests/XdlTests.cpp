#include <gtest/gtest.h>

#include <cstring>

#include "DmxTestSupport.h"
#include "app/devices/dmx/DmxXdlPlayer.h"
#include "platform/core/Clock.h"
#include "platform/core/UdpSocket.h"

namespace {

int32_t Int(const uint8_t* d, int offset) {
    int32_t v;
    std::memcpy(&v, d + offset, 4);
    return v;
}

// Two 432-byte datagrams every 20 ms: channels 0-255 (part flag 1), then
// 256-511 (part flag 0), each headed "Player 1".
TEST(DmxXdlPlayer, SendsTwoHalvesEvery20ms) {
    hx::UdpSocket unit;
    ASSERT_TRUE(unit.bind("127.0.0.1", 0));
    DmxXdlPlayer p;
    EXPECT_EQ(p.Enumerate(), 1);  // no network needed
    p.m_RemoteAddress = "127.0.0.1";
    p.m_nRemotePort = unit.localPort();
    const auto u = Pattern(5);
    p.SetUniverse(u.data(), 0);
    ASSERT_EQ(p.Reopen(0), 0);
    struct Got {
        int64_t t;
        std::vector<uint8_t> d;
    };
    std::vector<Got> got;
    uint8_t buffer[1024];
    while (got.size() < 100) {
        const auto r = unit.receive(buffer, sizeof buffer, 20000);  // a hang limit
        ASSERT_EQ(r.status, hx::RecvStatus::Ok);
        got.push_back({hx::hiresNowNs(), std::vector<uint8_t>(buffer, buffer + r.size)});
    }
    p.Shutdown();
    // Pairs start at the first datagram of a first half.
    size_t start = 0;
    while (Int(got[start].d.data(), 124) != 0) ++start;
    int pairs = 0;
    for (size_t i = start; i + 1 < got.size(); i += 2, ++pairs) {
        for (size_t k = 0; k < 2; ++k) {
            const auto& d = got[i + k].d;
            ASSERT_EQ(d.size(), 432u);
            const int first = k == 0 ? 0 : 256;
            EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 20), "Player 1");
            EXPECT_EQ(Int(d.data(), 60), 0);
            EXPECT_EQ(Int(d.data(), 116), 27500);
            EXPECT_EQ(Int(d.data(), 120), 27504);
            EXPECT_EQ(Int(d.data(), 124), first);
            EXPECT_EQ(Int(d.data(), 128), first + 256);
            EXPECT_EQ(Int(d.data(), 132), k == 0 ? 1 : 0);
            EXPECT_TRUE(std::equal(d.begin() + 172, d.begin() + 428, u.begin() + first));
            EXPECT_TRUE(std::all_of(d.begin(), d.begin() + 20, [](uint8_t b) { return b == 0; }));
        }
    }
    const size_t last = start + 2 * static_cast<size_t>(pairs - 1);
    const double periodMs = (got[last].t - got[start].t) / 1e6 / (pairs - 1);
    // Paced, not flat out; a late first pair only shortens the mean (the
    // pace itself: bench_dmx).
    EXPECT_GE(periodMs, 10.0);
}

}  // namespace
