#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "DmxTestSupport.h"
#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devices/dmx/DmxOutput.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/core/UdpSocket.h"
#include "platform/devices/artnet/ArtnetNode.h"

namespace {

namespace an = hx::artnet;

// An Art-Net node on 127.0.0.1: answers polls with a reply naming its port
// count and records every ArtDmx it is sent.
class FakeNode {
public:
    // companion: a second node that answers every poll this one gets, just
    // after it (as two nodes on one network would).
    explicit FakeNode(int ports, FakeNode* companion = nullptr, const char* name = "FakeNode")
        : ports_(ports), companion_(companion), name_(name) {
        socket_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeNode() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return socket_.localPort(); }
    struct Packet {
        int64_t timeNs;
        std::vector<uint8_t> bytes;
    };
    std::vector<Packet> Dmx() {
        std::lock_guard<std::mutex> g(mutex_);
        return dmx_;
    }

private:
    void Run() {
        uint8_t buffer[1024];
        while (!stop_) {
            auto r = socket_.receive(buffer, sizeof buffer, 20);
            if (r.status != hx::RecvStatus::Ok) continue;
            const uint16_t op = an::OpCodeOf(buffer, r.size);
            if (op == an::kOpPoll) {
                Reply(r.from);
                if (companion_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    companion_->Reply(r.from);
                }
            } else if (op == an::kOpDmx) {
                std::lock_guard<std::mutex> g(mutex_);
                dmx_.push_back({hx::hiresNowNs(), std::vector<uint8_t>(buffer, buffer + r.size)});
            }
        }
    }
    void Reply(const hx::SocketAddress& to) {
        an::NodeEntry e{};
        e.ip[0] = 127;
        e.ip[3] = 1;
        std::strcpy(e.shortname, name_);
        std::strcpy(e.longname, "Fake Art-Net node");
        e.numbports = static_cast<int16_t>(ports_);
        e.swout[1] = 1;
        const auto reply = an::BuildPollReply(e);
        socket_.sendTo(reply.data(), reply.size(), to);
    }
    int ports_;
    FakeNode* companion_;
    const char* name_;
    hx::UdpSocket socket_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Packet> dmx_;
    std::thread thread_;
};

struct ArtnetFixture : ::testing::Test {
    void SetUp() override { DmxArtnetPlayer::SetListenSecondsForTesting(1); }
    void TearDown() override {
        an::SetNetworkConfig({});
        DmxArtnetPlayer::SetListenSecondsForTesting(2);
    }
    void UseNodeAt(uint16_t port) {
        an::NetworkConfig c;
        c.bindIp = "127.0.0.1";
        c.bindPort = 0;
        c.pollIp = "127.0.0.1";
        c.nodePort = port;
        an::SetNetworkConfig(c);
    }
};

// The universe count follows the first node's port count, at most 4, at
// least 1.
TEST_F(ArtnetFixture, UniverseCountFollowsTheFirstNode) {
    const struct { int ports, universes; } cases[] = {{2, 2}, {8, 4}, {0, 1}};
    for (const auto& c : cases) {
        FakeNode node(c.ports);
        UseNodeAt(node.Port());
        DmxArtnetPlayer p;
        EXPECT_EQ(p.Enumerate(), 1) << c.ports;
        EXPECT_EQ(p.UniverseCount(), c.universes) << c.ports;
        EXPECT_EQ(GetArtnetNodeCount(), 1);
        an::NodeEntry e;
        ASSERT_TRUE(GetArtnetNode(0, &e));
        EXPECT_STREQ(e.shortname, "FakeNode");
        EXPECT_FALSE(GetArtnetNode(1, &e));
    }
}

// Two nodes answering: both are listed in the order they answered; the
// universe count comes from the first.
TEST_F(ArtnetFixture, TwoNodesAreListedInOrder) {
    FakeNode second(8, nullptr, "Second");
    FakeNode first(2, &second, "First");
    UseNodeAt(first.Port());
    DmxArtnetPlayer p;
    EXPECT_EQ(p.Enumerate(), 1);
    ASSERT_EQ(GetArtnetNodeCount(), 2);
    an::NodeEntry a, b;
    ASSERT_TRUE(GetArtnetNode(0, &a));
    ASSERT_TRUE(GetArtnetNode(1, &b));
    EXPECT_STREQ(a.shortname, "First");
    EXPECT_STREQ(b.shortname, "Second");
    EXPECT_EQ(p.UniverseCount(), 2);
}

// A node with 2 ports gets ArtDmx for universes 0 and 1 every 40 ms, with the
// header every Art-Net 4 receiver checks.
TEST_F(ArtnetFixture, SendsBothUniversesEvery40ms) {
    FakeNode node(2);
    UseNodeAt(node.Port());
    DmxArtnetPlayer p;
    ASSERT_EQ(p.Enumerate(), 1);
    ASSERT_EQ(p.UniverseCount(), 2);
    const auto u0 = Pattern(1), u1 = Pattern(2);
    EXPECT_EQ(p.SetUniverse(u0.data(), 0), 0);
    EXPECT_EQ(p.SetUniverse(u1.data(), 1), 0);
    EXPECT_EQ(p.SetUniverse(u1.data(), 2), -1);
    EXPECT_EQ(p.SetUniverse(u1.data(), 3), -1);
    ASSERT_EQ(p.Reopen(0), 0);
    EXPECT_TRUE(p.IsOpen());
    ASSERT_TRUE(WaitUntil([&] { return node.Dmx().size() >= 80; }, 10000));
    const auto t0 = std::chrono::steady_clock::now();
    p.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1100));
    EXPECT_FALSE(p.IsOpen());

    std::map<int, std::vector<FakeNode::Packet>> byUniverse;
    for (const auto& pk : node.Dmx()) {
        const auto& b = pk.bytes;
        ASSERT_GE(b.size(), 18u);
        EXPECT_EQ(std::memcmp(b.data(), "Art-Net\0", 8), 0);
        EXPECT_EQ(b[8], 0x00);  // OpCode 0x5000, low byte first
        EXPECT_EQ(b[9], 0x50);
        EXPECT_EQ(b[10], 0);  // protocol version 14, high byte first
        EXPECT_EQ(b[11], 14);
        const int length = (b[16] << 8) | b[17];
        EXPECT_EQ(length, 512);
        EXPECT_EQ(b.size(), 18u + 512u);
        const int portAddress = (b[15] << 8) | b[14];
        EXPECT_EQ(b[13], portAddress);  // physical port
        byUniverse[portAddress].push_back(pk);
    }
    ASSERT_EQ(byUniverse.size(), 2u);
    for (auto& [universe, packets] : byUniverse) {
        ASSERT_GE(packets.size(), 30u);
        const auto& want = universe == 0 ? u0 : u1;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), packets.back().bytes.begin() + 18));
        for (size_t i = 1; i < packets.size(); ++i) {
            const int prev = packets[i - 1].bytes[12], seq = packets[i].bytes[12];
            EXPECT_EQ(seq, prev == 255 ? 1 : prev + 1);
        }
        const double periodMs =
            (packets.back().timeNs - packets.front().timeNs) / 1e6 / (packets.size() - 1);
        EXPECT_NEAR(periodMs, 40.0, 10.0) << "universe " << universe;
    }
}

TEST_F(ArtnetFixture, SequenceWrapsPastZeroAndLengthIsEven) {
    FakeNode node(1);
    UseNodeAt(node.Port());
    an::Node n(nullptr, 0);
    ASSERT_EQ(n.Start(), 0);
    const auto u = Pattern(4);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(n.RawSendDmx(3, i == 0 ? 7 : 512, u.data()), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));  // no burst into the buffer
    }
    ASSERT_TRUE(WaitUntil([&] { return node.Dmx().size() == 300; }));
    const auto packets = node.Dmx();
    // An odd count is padded to an even length; the sequence runs 1..255, 1...
    EXPECT_EQ((packets[0].bytes[16] << 8) | packets[0].bytes[17], 8);
    EXPECT_EQ(packets[0].bytes[18 + 7], 0);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(packets[static_cast<size_t>(i)].bytes[12], i % 255 + 1);
}

// Our node answers an ArtPoll with an ArtPollReply carrying its names.
TEST_F(ArtnetFixture, AnswersPollWithItsNames) {
    UseNodeAt(1);
    an::Node n(nullptr, 0);
    n.SetShortName("Halvex");
    n.SetLongName("Halvex Discovery Node");
    n.SetNodeType(an::kNodeRaw);
    ASSERT_EQ(n.Start(), 0);
    hx::UdpSocket poller;
    ASSERT_TRUE(poller.bind("127.0.0.1", 0));
    const auto poll = an::BuildPoll();
    ASSERT_TRUE(
        poller.sendTo(poll.data(), poll.size(), hx::SocketAddress::loopback(n.LocalPort())));
    ASSERT_EQ(n.Read(1000), 0);
    uint8_t reply[600];
    const auto r = poller.receive(reply, sizeof reply, 2000);
    ASSERT_EQ(r.status, hx::RecvStatus::Ok);
    EXPECT_EQ(r.size, 239u);
    an::NodeEntry e;
    ASSERT_TRUE(an::ParsePollReply(reply, r.size, &e));
    EXPECT_STREQ(e.shortname, "Halvex");
    EXPECT_STREQ(e.longname, "Halvex Discovery Node");
    EXPECT_EQ(reply[14] | (reply[15] << 8), 6454);  // port, low byte first
    EXPECT_EQ(e.numbports, 0);
    // A short or foreign datagram is not a reply.
    EXPECT_FALSE(an::ParsePollReply(reply, 100, &e));
    EXPECT_EQ(an::OpCodeOf(reinterpret_cast<const uint8_t*>("Art-Nex\0\0\x21"), 10), 0);
}

// A poll that comes back to the node that sent it (a broadcast does) is
// neither answered nor taken for another node.
TEST_F(ArtnetFixture, IgnoresItsOwnPoll) {
    uint16_t port;
    {
        hx::UdpSocket probe;
        ASSERT_TRUE(probe.bind("127.0.0.1", 0));
        port = probe.localPort();
    }
    an::NetworkConfig c;
    c.bindIp = c.pollIp = "127.0.0.1";
    c.bindPort = c.nodePort = port;
    an::SetNetworkConfig(c);
    an::Node n(nullptr, 0);
    ASSERT_EQ(n.Start(), 0);
    ASSERT_EQ(n.SendPoll(nullptr, 255), 0);
    ASSERT_EQ(n.Read(300), 0);
    EXPECT_EQ(n.NodeCount(), 0);
}

// An independent receiver, written from the public protocol layout in
// Python, answers the poll with two ports and checks every ArtDmx it gets.
constexpr const char* kPythonReceiver = R"PY(
import socket, struct, sys
out_port_file, want = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(out_port_file + ".tmp", "w").write(str(s.getsockname()[1]))
import os; os.rename(out_port_file + ".tmp", out_port_file)
s.settimeout(20)
seen, last_seq, errors = {}, {}, []
while sum(seen.values()) < want:
    data, peer = s.recvfrom(2048)
    if data[:8] != b"Art-Net\x00":
        errors.append("id"); continue
    op = struct.unpack_from("<H", data, 8)[0]
    if op == 0x2000:
        reply = bytearray(239)
        reply[0:8] = b"Art-Net\x00"
        struct.pack_into("<H", reply, 8, 0x2100)
        reply[10:14] = bytes([127, 0, 0, 1])
        struct.pack_into("<H", reply, 14, 6454)
        reply[26:26 + 6] = b"PyNode"
        struct.pack_into(">H", reply, 172, 2)
        s.sendto(bytes(reply), peer)
    elif op == 0x5000:
        ver = struct.unpack_from(">H", data, 10)[0]
        seq, phys, subuni, net = data[12], data[13], data[14], data[15]
        length = struct.unpack_from(">H", data, 16)[0]
        if ver < 14: errors.append("version %d" % ver)
        if length < 2 or length > 512 or length % 2: errors.append("length %d" % length)
        if len(data) != 18 + length: errors.append("size")
        if net & 0x80: errors.append("net")
        uni = (net << 8) | subuni
        if uni in last_seq and seq != 0:
            expect = 1 if last_seq[uni] == 255 else last_seq[uni] + 1
            if seq != expect: errors.append("seq %d after %d" % (seq, last_seq[uni]))
        last_seq[uni] = seq
        seen[uni] = seen.get(uni, 0) + 1
print("universes", sorted(seen), "errors", errors[:5])
sys.exit(0 if not errors and sorted(seen) == [0, 1] else 1)
)PY";

TEST_F(ArtnetFixture, IndependentReceiverAcceptsTheOutput) {
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    const std::string dir = tmp ? tmp : "/tmp";
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/artnet_receiver.py", portFile = dir + "/artnet_port";
    std::filesystem::remove(portFile);
    { std::ofstream(script) << kPythonReceiver; }
    hx::Process py;
    hx::SpawnOptions opt;
    opt.stdoutPath = dir + "/artnet_receiver.out";
    opt.stderrPath = "&1";
    ASSERT_TRUE(py.start({"python3", script, portFile, "60"}, opt)) << py.error();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(portFile); }, 10000));
    std::string port;
    std::ifstream(portFile) >> port;
    UseNodeAt(static_cast<uint16_t>(std::stoi(port)));
    DmxArtnetPlayer p;
    ASSERT_EQ(p.Enumerate(), 1);
    EXPECT_EQ(p.UniverseCount(), 2);
    ASSERT_EQ(p.Reopen(0), 0);
    const auto result = py.wait(20000);
    p.Shutdown();
    std::stringstream text;
    text << std::ifstream(dir + "/artnet_receiver.out").rdbuf();
    ASSERT_EQ(result, hx::WaitResult::Exited) << text.str();
    EXPECT_EQ(py.exitCode(), 0) << text.str();
}

// No node answers: the kernel logs the error line and keeps the plain player.
TEST_F(ArtnetFixture, NoNodeGivesThePlainPlayer) {
    hx::UdpSocket silent;
    ASSERT_TRUE(silent.bind("127.0.0.1", 0));
    UseNodeAt(silent.localPort());
    MainConfig& cfg = g_ConfigStore.mainConfig;
    const int oldKind = cfg.iInterfaceType;
    cfg.iInterfaceType = 1;
    AppPlayKernel::SetDmxPlayerFactory(MakeDmxPlayer);
    {
        KernelTraces traces;
        AppPlayKernel kernel;
        EXPECT_EQ(kernel.RestartDmxOutput(), 0);
        EXPECT_TRUE(traces.Contains("ERROR:###  No DMX Controller device found! ###"));
        ASSERT_NE(kernel.m_pDmxPlayer, nullptr);
        EXPECT_EQ(dynamic_cast<DmxArtnetPlayer*>(kernel.m_pDmxPlayer.get()), nullptr);
        kernel.ReleaseDmxOutput();
    }
    AppPlayKernel::SetDmxPlayerFactory(nullptr);
    cfg.iInterfaceType = oldKind;
}

}  // namespace
