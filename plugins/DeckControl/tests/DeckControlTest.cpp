// The deck controller against a deck simulator on a pseudo terminal: the
// controller's COM port is mapped to the terminal's slave side.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "plugins/DeckControl/DeckProtocol.h"
#include "plugins/DeckControl/TapeDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Answers every request with the acknowledgement, the time request with the
// reply it is given; keeps every request it received.
class DeckSimulator {
public:
    DeckSimulator() {
        char path[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&m_master, &m_slave, path, &raw, nullptr) != 0) return;
        m_path = path;
        m_thread = std::thread([this] { Run(); });
    }
    ~DeckSimulator() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
    }
    const std::string& path() const { return m_path; }
    void setTimeReply(Bytes reply) {
        std::lock_guard<std::mutex> lock(m_m);
        m_timeReply = std::move(reply);
    }
    // What arrived once at least count bytes have (or after 10 s): the
    // controller's bytes reach the simulator's thread through the kernel,
    // which on a loaded machine takes longer than the exchange itself.
    Bytes received(size_t count) {
        std::unique_lock<std::mutex> lock(m_m);
        m_arrived.wait_for(lock, std::chrono::seconds(10),
                           [&] { return m_received.size() >= count; });
        return m_received;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_m);
        m_received.clear();
    }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            uint8_t buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) continue;
            Bytes reply = {0x10, 0x01, 0x11};
            {
                std::lock_guard<std::mutex> lock(m_m);
                m_received.insert(m_received.end(), buffer, buffer + n);
                m_arrived.notify_all();
                if (n >= 3 && buffer[0] == 0x61 && buffer[1] == 0x0C) reply = m_timeReply;
            }
            if (!reply.empty() && ::write(m_master, reply.data(), reply.size()) < 0) return;
        }
    }

    int m_master = -1, m_slave = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_m;
    std::condition_variable m_arrived;
    Bytes m_received;
    Bytes m_timeReply;
};

// A reply window no answer of the simulator misses, however loaded the
// machine: an exchange that gets its whole reply ends at once.
constexpr int kLateDeckMs = 10000;

Bytes WithChecksum(Bytes request) {
    uint8_t sum = 0;
    for (uint8_t b : request) sum = static_cast<uint8_t>(sum + b);
    request.push_back(sum);
    return request;
}

// A status reply as the deck sends it for 61 20 0F: fifteen status bytes.
Bytes StatusReply(uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d4) {
    Bytes reply = {0x7F, 0x20, d0, d1, d2, 0, d4};
    reply.resize(2 + 15, 0);
    return reply;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class DeckControl : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultFrameRate = 25.0;
        ASSERT_FALSE(deck.path().empty());
        setenv("HALVEX_COM7", deck.path().c_str(), 1);
        CRegistryAccess reg;
        reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
        ASSERT_TRUE(reg.WriteDword("HALVEX\\BvwTapeDevice", "iSerialNum", 7));
    }
    void TearDown() override { unsetenv("HALVEX_COM7"); }
    DeckSimulator deck;
};

}  // namespace

TEST_F(DeckControl, ShuttleSendsTheScaledSpeedOnlyWhenItChanges) {
    BvwTapeDevice tape;
    ASSERT_EQ(tape.Open(), 0);
    struct Step {
        bool forward;
        int speed;
        Bytes sent;  // before the checksum; empty: nothing is sent
    };
    const Step steps[] = {
        {true, 20, {0x21, 0x13, 0x9E}},  // clamped to 15
        {true, 0, {0x21, 0x13, 0x0A}},  // clamped to 1
        {true, 3, {0x21, 0x13, 0x1E}},   {true, 3, {}},  // same speed again: no exchange
        {false, 5, {0x21, 0x23, 0x0A}},  // 5 clamps to -1
        {false, -8, {0x21, 0x23, 0x54}}, {false, -99, {0x21, 0x23, 0x9E}},
    };
    // Each step waits for its bytes before the next: the next exchange
    // starts by purging what the port has not sent yet. A step that must
    // send nothing is checked with the step after it, whose bytes arrive
    // behind anything it sent by mistake.
    Bytes expected;
    for (const Step& s : steps) {
        EXPECT_EQ(s.forward ? tape.ShuttleForward(s.speed) : tape.ShuttleReverse(s.speed), 0);
        if (!s.sent.empty()) expected = Join({expected, WithChecksum(s.sent)});
        EXPECT_EQ(deck.received(expected.size()), expected)
            << (s.forward ? "forward " : "reverse ") << s.speed;
    }
    // A transport command clears the memory: the same speed goes out again.
    EXPECT_EQ(tape.ShuttleForward(3), 0);
    ASSERT_EQ(tape.Play(), 0);
    expected = Join({expected, WithChecksum({0x21, 0x13, 0x1E}), WithChecksum({0x20, 0x01})});
    EXPECT_EQ(deck.received(expected.size()), expected);
    EXPECT_EQ(tape.ShuttleForward(3), 0);
    expected = Join({expected, WithChecksum({0x21, 0x13, 0x1E})});
    EXPECT_EQ(deck.received(expected.size()), expected);
}

TEST_F(DeckControl, TimeReplyAndCueUseTheTimecodeRate) {
    BvwTapeDevice tape;
    ASSERT_EQ(tape.Open(), 0);  // the default mode: 25 frames per second
    EXPECT_DOUBLE_EQ(DefaultFrameRate, 25.0);
    // The simulator's thread may answer late on a loaded machine; the whole
    // reply ends each exchange.
    tape.SetReplyWindowMs(kLateDeckMs);

    deck.setTimeReply(WithChecksum({0x74, 0x04, 0x24, 0x59, 0x59, 0x23}));
    int64_t ms = -1;
    EXPECT_EQ(tape.GetTimecode(&ms), 0);
    EXPECT_EQ(ms, 86399960);
    EXPECT_EQ(deck.received(4), WithChecksum({0x61, 0x0C, 0x03}));

    deck.setTimeReply({});  // no reply: "--:--:--:--", 0 ms
    tape.SetReplyWindowMs(DeckProtocol::kReplyWindowMs);
    ms = -1;
    EXPECT_EQ(tape.GetTimecode(&ms), 0);
    EXPECT_EQ(ms, 0);
    tape.SetReplyWindowMs(kLateDeckMs);

    deck.received(8);  // the second request in, before it is forgotten
    deck.clear();
    EXPECT_EQ(tape.CueTo(90), 0);  // 00:00:03:15
    EXPECT_EQ(
        deck.received(10),
        Join({WithChecksum({0x44, 0x31, 0x15, 0x03, 0x00, 0x00}), WithChecksum({0x20, 0x30})}));

    deck.clear();
    EXPECT_EQ(tape.StepForward(), 0);
    EXPECT_EQ(deck.received(8),
              Join({WithChecksum({0x21, 0x11, 0x29}), WithChecksum({0x21, 0x13, 0x00})}));

    deck.clear();
    EXPECT_EQ(tape.EditPreset(1, 1, 3), 0);
    deck.received(5);
    EXPECT_EQ(tape.EditPreset(255, 0, 0), 0);
    deck.received(10);
    EXPECT_EQ(tape.EditPreset(7, 0, 0), 0);
    EXPECT_EQ(deck.received(15),
              Join({WithChecksum({0x42, 0x30, 0x53, 0x07}), WithChecksum({0x42, 0x30, 0x00, 0x00}),
                    WithChecksum({0x42, 0x30, 0x37, 0x07})}));
}

TEST(DeckStatus, StatusBytesDecodeToTransportModes) {
    struct Case {
        uint8_t d0, d1, d2, d4;
        int mode;
    };
    const Case cases[] = {
        {0x00, 0x01, 0x04, 0x00, kTransportPlay},
        {0x20, 0x01, 0x00, 0x00, 0},
        {0x01, 0x01, 0x00, 0x00, 0},
        {0x00, 0x01, 0x00, 0x02, kTransportStatusBit},
        {0x00, 0x20, 0x00, 0x00, kTransportStop},
        {0x00, 0x08, 0x00, 0x00, kTransportRewind},
        {0x00, 0x04, 0x00, 0x00, kTransportFastForward},
        {0x00, 0x02, 0x00, 0x00, kTransportRecord},
        {0x00, 0x00, 0x04, 0x00, kTransportShuttle},
        {0x00, 0x00, 0x02, 0x00, kTransportFreeze},
        {0x00, 0x00, 0x00, 0x00, kTransportStop},
    };
    for (const Case& c : cases) {
        Bytes reply = WithChecksum(StatusReply(c.d0, c.d1, c.d2, c.d4));
        reply.resize(DeckProtocol::kBufferSize);
        EXPECT_EQ(DeckProtocol::DecodeTransportMode(reply.data(), 18), c.mode)
            << int(c.d0) << " " << int(c.d1) << " " << int(c.d2) << " " << int(c.d4);
    }
    const uint8_t none[DeckProtocol::kBufferSize] = {};
    EXPECT_EQ(DeckProtocol::DecodeTransportMode(none, 0), 0);
}

// Replies are taken only whole, with their own command bytes, a matching
// checksum and decimal digits; anything else reads as no reply.
TEST(DeckStatus, DamagedRepliesAreRefused) {
    const Bytes play = WithChecksum(StatusReply(0x00, 0x01, 0x00, 0x00));
    auto mode = [](Bytes reply, int length) {
        reply.resize(DeckProtocol::kBufferSize);
        return DeckProtocol::DecodeTransportMode(reply.data(), length);
    };
    EXPECT_EQ(mode(play, 18), kTransportPlay);
    Bytes badSum = play;
    badSum[17] ^= 1;
    EXPECT_EQ(mode(badSum, 18), 0);
    EXPECT_EQ(mode(play, 17), 0);  // the checksum did not arrive
    EXPECT_EQ(mode(play, 6), 0);
    EXPECT_EQ(mode(WithChecksum({0x10, 0x01}), 3), 0);  // an acknowledgement
    Bytes otherCommand = play;
    otherCommand[1] = 0x21;
    otherCommand[17] = static_cast<uint8_t>(otherCommand[17] + 1);
    EXPECT_EQ(mode(otherCommand, 18), 0);
    EXPECT_EQ(mode(WithChecksum({0x72, 0x20, 0x00, 0x01}), 5), 0);  // too few status bytes

    auto time = [](Bytes reply, int length) {
        reply.resize(DeckProtocol::kBufferSize);
        return DeckProtocol::DecodeTimeText(reply.data(), length);
    };
    const Bytes good = WithChecksum({0x74, 0x04, 0x24, 0x59, 0x59, 0x23});
    EXPECT_EQ(time(good, 7), "23:59:59:24");
    EXPECT_EQ(time(WithChecksum({0x74, 0x06, 0x01, 0x02, 0x03, 0x04}), 7), "04:03:02:01");
    const struct {
        Bytes reply;
        int length;
    } refused[] = {
        {good, 6},  // checksum missing
        {{0x74, 0x04, 0x24}, 3},  // cut short
        {{0x74, 0x04, 0x24, 0x59, 0x59, 0x23, 0x00}, 7},  // bad checksum
        {WithChecksum({0x74, 0x04, 0xFF, 0x59, 0x59, 0x23}), 7},  // 0xFF is no digit
        {WithChecksum({0x74, 0x04, 0x24, 0x5A, 0x59, 0x23}), 7},
        {WithChecksum({0x7F, 0x20, 0x24, 0x59, 0x59, 0x23}), 7},  // a status reply
        {WithChecksum({0x10, 0x01}), 3},  // an acknowledgement
        {WithChecksum({0x11, 0x12, 0x00}), 4},  // a refusal
    };
    for (const auto& r : refused) EXPECT_EQ(time(r.reply, r.length), "--:--:--:--");
}

// The decoder sees only the bytes the read returned: a reply cut short is
// no reply, not one padded with zeros.
TEST_F(DeckControl, AReplyCutShortReadsAsNoReply) {
    BvwTapeDevice tape;
    ASSERT_EQ(tape.Open(), 0);
    deck.setTimeReply({0x74, 0x04, 0x24});
    int64_t ms = -1;
    EXPECT_EQ(tape.GetTimecode(&ms), 0);
    EXPECT_EQ(ms, 0);
}

TEST_F(DeckControl, APortThatDidNotOpenIsReportedAndNothingIsSent) {
    setenv("HALVEX_COM7", "/nonexistent/tty", 1);
    BvwTapeDevice tape;
    EXPECT_EQ(tape.Open(), -1);
    EXPECT_FALSE(tape.IsOpen());
    int mode = 7;
    EXPECT_EQ(tape.Play(), -1);
    EXPECT_EQ(tape.GetTransportMode(&mode), -1);
    EXPECT_EQ(tape.ShuttleForward(3), -1);

    // Port numbers outside 1..255 never open.
    const int outside = 256;
    ASSERT_EQ(tape.SetParam(10, &outside), 0);
    ASSERT_EQ(tape.SaveSettings(), 0);
    EXPECT_EQ(tape.Open(), -1);
}

TEST_F(DeckControl, SettingsAndNameFollowTheCodes) {
    BvwTapeDevice tape;
    char name[kTapeNameSize] = {};
    EXPECT_EQ(tape.GetName(name), 0);
    EXPECT_STREQ(name, "BVW TapeDevice");
    EXPECT_EQ(tape.GetName(nullptr), -1);
    int value = 0;
    EXPECT_EQ(tape.GetParam(12, &value), -2);
    EXPECT_EQ(tape.SetParam(11, nullptr), -1);
    EXPECT_EQ(tape.GetParam(11, &value), 0);
    EXPECT_EQ(value, 38400);
    EXPECT_EQ(tape.GetParam(10, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(tape.HasCapability(62), 1);
    EXPECT_EQ(tape.HasCapability(61), 0);
    EXPECT_EQ(tape.Play(), -1);  // not open
    const int rate = 9600;
    ASSERT_EQ(tape.SetParam(11, &rate), 0);
    ASSERT_EQ(tape.SaveSettings(), 0);
    BvwTapeDevice again;
    EXPECT_EQ(again.GetParam(11, &value), 0);
    EXPECT_EQ(value, 9600);
}
