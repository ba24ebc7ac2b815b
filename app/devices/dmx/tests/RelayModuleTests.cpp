#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DmxTestSupport.h"
#include "app/devices/dmx/RelayModules.h"
#include "common/testing/WaitFor.h"

namespace {

// A relay module on the master side of a pty: answers the handshake with
// the given relay count and start address and every relay command with
// "CMD=1" (or something else when told to fail).
class FakeModule {
public:
    FakeModule(int relays, int start) : relays_(relays), start_(start) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        slave_ = ptsname(master_);
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeModule() {
        stop_ = true;
        thread_.join();
        close(master_);
    }
    const std::string& Slave() const { return slave_; }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> g(mutex_);
        return commands_;
    }
    std::vector<std::string> RelayCommands() {
        std::vector<std::string> out;
        for (auto& c : Commands())
            if (c.rfind("CMD=234,", 0) == 0) out.push_back(c);
        return out;
    }

private:
    void Answer(const std::string& cmd) {
        std::string reply;
        if (cmd == "CMD=100")
            reply = "CMD=102,devrel-4\r\n";
        else if (cmd == "CMD=145")
            reply = "CMD=146,4321\r\n";
        else if (cmd == "CMD=107")
            reply = "CMD=108," + std::to_string(relays_) + "\r\n";
        else if (cmd == "CMD=104")
            reply = "CMD=105," + std::to_string(start_) + "\r\n";
        else if (cmd.rfind("CMD=234,", 0) == 0)
            reply = "CMD=1\r\n";
        if (!reply.empty()) (void)!write(master_, reply.data(), reply.size());
    }
    void Run() {
        std::string line;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            char c;
            if (read(master_, &c, 1) != 1) continue;
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                {
                    std::lock_guard<std::mutex> g(mutex_);
                    commands_.push_back(line);
                }
                Answer(line);
                line.clear();
            } else {
                line += c;
            }
        }
    }
    int relays_, start_;
    int master_ = -1;
    std::string slave_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

struct RelayFixture : ::testing::Test {
    // The fake module answers from a thread of its own, which a loaded
    // machine may not run within a real module's 50 ms.
    static constexpr RelayTiming kQuick{0, 200, 30000};
    void TearDown() override {
        StopRelayModules();
        for (int port : {3, 4}) unsetenv(("HALVEX_COM" + std::to_string(port)).c_str());
    }
};

size_t CountOf(const std::vector<std::string>& v, const std::string& text) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), text));
}

// Handshake, then relays follow channels start..start+3 of universe 0: on
// at 127 and above, off below and beyond channel 511. An "on" relay is sent
// its command again on every refresh; an "off" relay once per change.
TEST_F(RelayFixture, HandshakeAndRefresh) {
    FakeModule module(4, 509);
    setenv("HALVEX_COM3", module.Slave().c_str(), 1);
    ASSERT_EQ(StartRelayModules(kQuick), 0);
    ASSERT_TRUE(WaitUntil([] { return GetRelayPortInfo(3).state == kRelayRunning; }));
    ASSERT_TRUE(WaitUntil([] { return GetRelayPortInfo(3).modulesFound == 1; }));
    const RelayPortInfo info = GetRelayPortInfo(3);
    EXPECT_EQ(info.relayCount, 4);
    EXPECT_EQ(info.startAddress, 509);
    EXPECT_EQ(info.name, "SN: 4321\r\n");
    // Only the configured port was touched.
    for (int port = 1; port <= kRelayPorts; ++port)
        if (port != 3) {
            EXPECT_EQ(GetRelayPortInfo(port).state, kRelayFree) << port;
        }

    std::vector<uint8_t> u(512, 0);
    u[509] = 127;  // relay 0 on
    u[510] = 126;  // relay 1 off
    u[511] = 255;  // relay 2 on; relay 3 is beyond channel 511: off
    FeedRelayModules(u.data());
    ASSERT_TRUE(WaitUntil([&] {
        const auto c = module.RelayCommands();
        return CountOf(c, "CMD=234,0,255") >= 3 && CountOf(c, "CMD=234,2,255") >= 3;
    }));
    auto commands = module.RelayCommands();
    EXPECT_EQ(CountOf(commands, "CMD=234,1,0"), 1u);
    EXPECT_EQ(CountOf(commands, "CMD=234,3,0"), 1u);

    u[509] = 0;
    FeedRelayModules(u.data());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(module.RelayCommands(), "CMD=234,0,0") == 1; }));
    const size_t onBefore = CountOf(module.RelayCommands(), "CMD=234,2,255");
    ASSERT_TRUE(WaitUntil(
        [&] { return CountOf(module.RelayCommands(), "CMD=234,2,255") >= onBefore + 3; }));
    commands = module.RelayCommands();
    const auto off = std::find(commands.begin(), commands.end(), "CMD=234,0,0");
    EXPECT_EQ(std::count(off, commands.end(), "CMD=234,0,255"), 0);  // stays off
    EXPECT_EQ(CountOf(commands, "CMD=234,0,0"), 1u);
    EXPECT_EQ(CountOf(commands, "CMD=234,1,0"), 1u);
    EXPECT_EQ(GetRelayPortInfo(3).state, kRelayRunning);
}

// Stopping the service while a port thread still settles its DTR line gives
// up on that thread after its stop time; the late thread must neither read
// freed memory (AddressSanitizer) nor talk to the module nor write the
// record afterwards.
TEST_F(RelayFixture, StopDuringTheSettleLeavesTheModuleAlone) {
    // Far longer than the 1000 ms stop time, so the body is still settling
    // when the stop gives up on it even if this thread is slow to get there.
    FakeModule module(4, 0);
    setenv("HALVEX_COM3", module.Slave().c_str(), 1);
    ASSERT_EQ(StartRelayModules(RelayTiming{6000, 200, 30000}), 0);
    ASSERT_TRUE(WaitUntil([] { return GetRelayPortInfo(3).state == kRelayProbing; }));
    ASSERT_TRUE(WaitUntil([] { return RelayPortBodiesForTesting() == 1; }));
    EXPECT_EQ(StopRelayModules(), 0);
    EXPECT_EQ(RelayPortBodiesForTesting(), 1);  // still settling: given up on
    ASSERT_TRUE(WaitUntil([] { return RelayPortBodiesForTesting() == 0; }));
    EXPECT_TRUE(module.Commands().empty());
    EXPECT_EQ(GetRelayPortInfo(3).state, kRelayFree);
}

// A module that reports an impossible relay count fails every refresh; the
// eleventh failure marks it as an error. A port that does not open is
// marked so and not retried by itself.
TEST_F(RelayFixture, FailedRefreshesAndUnopenablePort) {
    FakeModule module(40, 0);
    setenv("HALVEX_COM3", module.Slave().c_str(), 1);
    setenv("HALVEX_COM4", "/nonexistent/tty", 1);
    ASSERT_EQ(StartRelayModules(kQuick), 0);
    ASSERT_TRUE(WaitUntil([] { return GetRelayPortInfo(3).modulesFound == 1; }));
    ASSERT_TRUE(WaitUntil([] { return GetRelayPortInfo(3).state == kRelayError; }));
    EXPECT_EQ(GetRelayPortInfo(3).failedRefreshes, 11);
    EXPECT_EQ(GetRelayPortInfo(4).state, kRelayCannotOpen);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // scan passes run on request only
    EXPECT_EQ(GetRelayPortInfo(4).state, kRelayCannotOpen);
    // Stopping ends everything (the limit is on a hang).
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(StopRelayModules(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, hx::testing::kHangLimit);
    EXPECT_EQ(GetRelayPortInfo(3).state, kRelayFree);
}

}  // namespace
