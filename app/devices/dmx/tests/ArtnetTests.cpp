#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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
#include "platform/core/Log.h"
#include "platform/core/Thread.h"
#include "platform/core/Process.h"
#include "platform/core/UdpSocket.h"
#include "platform/devices/artnet/ArtnetNode.h"

namespace {

namespace an = hx::artnet;

// An Art-Net node on a loopback address (127.0.0.1 unless told): answers
// polls with a reply naming its port count and records every ArtDmx it is
// sent.
class FakeNode {
public:
    // companion: a second node that answers every poll this one gets, just
    // after it (as two nodes on one network would).
    explicit FakeNode(int ports, FakeNode* companion = nullptr, const char* name = "FakeNode",
                      const char* ip = "127.0.0.1", uint16_t port = 0)
        : ports_(ports), companion_(companion), name_(name) {
        socket_.bind(ip, port);
        thread_ = std::thread([this] { Run(); });
    }
    void SetCompanion(FakeNode* companion) { companion_ = companion; }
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
                if (FakeNode* c = companion_.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    c->Reply(r.from);
                }
            } else if (op == an::kOpDmx) {
                std::lock_guard<std::mutex> g(mutex_);
                dmx_.push_back({hx::hiresNowNs(), std::vector<uint8_t>(buffer, buffer + r.size)});
            }
        }
    }
    void Reply(const hx::SocketAddress& to) {
        an::NodeEntry e{};
        const uint32_t ip = socket_.localAddress().ip;
        for (int i = 0; i < 4; ++i) e.ip[i] = static_cast<uint8_t>(ip >> (24 - 8 * i));
        std::strcpy(e.shortname, name_);
        std::strcpy(e.longname, "Fake Art-Net node");
        e.numbports = static_cast<int16_t>(ports_);
        e.swout[1] = 1;
        const auto reply = an::BuildPollReply(e);
        socket_.sendTo(reply.data(), reply.size(), to);
    }
    int ports_;
    std::atomic<FakeNode*> companion_;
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
    // The kernel picks the Art-Net player while it lives.
    struct ArtnetKernel {
        ArtnetKernel() : oldKind(g_ConfigStore.mainConfig.iInterfaceType) {
            g_ConfigStore.mainConfig.iInterfaceType = 1;
            AppPlayKernel::SetDmxPlayerFactory(MakeDmxPlayer);
        }
        ~ArtnetKernel() {
            AppPlayKernel::SetDmxPlayerFactory(nullptr);
            g_ConfigStore.mainConfig.iInterfaceType = oldKind;
        }
        int oldKind;
    };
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
    const struct { int ports, universes; } cases[] = {{2, 2}, {4, 4}, {0, 1}};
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
    FakeNode first(2, nullptr, "First");
    FakeNode second(4, nullptr, "Second", "127.0.0.2", first.Port());
    first.SetCompanion(&second);
    UseNodeAt(first.Port());
    DmxArtnetPlayer p;
    EXPECT_EQ(p.Enumerate(), 1);  // at the first answer; the second joins later
    ASSERT_TRUE(WaitUntil([] { return GetArtnetNodeCount() == 2; }));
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
    ASSERT_EQ(n.Read(1000), 1);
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
    EXPECT_EQ(e.status, 0xE0);  // port-addresses set by network, not by a front panel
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
    ASSERT_EQ(n.Read(300), 1);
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
    {
        ArtnetKernel use;
        KernelTraces traces;
        AppPlayKernel kernel;
        EXPECT_EQ(kernel.RestartDmxOutput(), 0);
        EXPECT_TRUE(traces.Contains("ERROR:###  No DMX Controller device found! ###"));
        ASSERT_NE(kernel.m_pDmxPlayer, nullptr);
        EXPECT_EQ(dynamic_cast<DmxArtnetPlayer*>(kernel.m_pDmxPlayer.get()), nullptr);
        kernel.ReleaseDmxOutput();
    }
}

uint32_t Ip(int a, int b, int c, int d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

an::NodeEntry EntryAt(uint32_t ip, int ports) {
    an::NodeEntry e{};
    for (int i = 0; i < 4; ++i) e.ip[i] = static_cast<uint8_t>(ip >> (24 - 8 * i));
    std::strcpy(e.shortname, "Node");
    std::strcpy(e.longname, "A node on the LAN");
    e.numbports = static_cast<int16_t>(ports);
    return e;
}

uint16_t FreePort(const char* ip) {
    hx::UdpSocket probe;
    EXPECT_TRUE(probe.bind(ip, 0));
    return probe.localPort();
}

// A reply counts only when every field holds up: what fails is refused with
// a log line and lists nothing. One node answering from many source ports is
// one entry, and DMX goes to the node port of its IP only.
TEST_F(ArtnetFixture, RepliesAreCheckedBeforeTheyCount) {
    PlatformLines log;
    UseNodeAt(6454);
    an::Node n(nullptr, 0);
    ASSERT_EQ(n.Start(), 0);
    const hx::SocketAddress to = hx::SocketAddress::loopback(n.LocalPort());
    hx::UdpSocket sender;
    ASSERT_TRUE(sender.bind("127.0.0.1", 0));
    const uint32_t self = Ip(127, 0, 0, 1);
    auto withEntry = [&](auto change) {
        an::NodeEntry e = EntryAt(self, 2);
        change(e);
        return an::BuildPollReply(e);
    };
    std::vector<uint8_t> allFF(239, 0xFF);
    std::memcpy(allFF.data(), "Art-Net\0\x00\x21", 10);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"207 bytes",
         [&] {
             auto b = withEntry([](an::NodeEntry&) {});
             b.resize(207);
             return b;
         }()},
        {"255 ports", withEntry([](an::NodeEntry& e) { e.numbports = 255; })},
        {"65535 ports", withEntry([](an::NodeEntry& e) { e.numbports = -1; })},
        {"5 ports", withEntry([](an::NodeEntry& e) { e.numbports = 5; })},
        {"all 0xFF", allFF},
        {"IP field of another host", withEntry([](an::NodeEntry& e) { e.ip[3] = 9; })},
        {"IP 0.0.0.0", withEntry([](an::NodeEntry& e) { std::memset(e.ip, 0, 4); })},
        {"multicast IP", withEntry([](an::NodeEntry& e) { e.ip[0] = 224; })},
        {"control byte in the short name", withEntry([](an::NodeEntry& e) { e.shortname[1] = 1; })},
        {"0xFF in the long name",
         withEntry([](an::NodeEntry& e) { e.longname[3] = static_cast<char>(0xFF); })},
    };
    int refusedBefore = 0;
    for (const auto& c : refused) {
        ASSERT_TRUE(sender.sendTo(c.bytes.data(), c.bytes.size(), to));
        ASSERT_EQ(n.Read(5000, 1), 1) << c.what;
        EXPECT_EQ(n.NodeCount(), 0) << c.what;
        EXPECT_EQ(n.RefusedReplies(), refusedBefore + 1) << c.what;
        refusedBefore = n.RefusedReplies();
    }
    EXPECT_TRUE(log.Contains("refused"));

    // One peer answering from nine source ports: one node, one target.
    std::vector<hx::UdpSocket> ports(9);
    for (auto& p : ports) {
        ASSERT_TRUE(p.bind("127.0.0.1", 0));
        const auto b = withEntry([](an::NodeEntry&) {});
        ASSERT_TRUE(p.sendTo(b.data(), b.size(), to));
        ASSERT_EQ(n.Read(5000, 1), 1);
    }
    EXPECT_EQ(n.NodeCount(), 1);
    // A second port group of the same node (bind index 2) is its own entry,
    // still one target.
    const auto second = an::BuildPollReply(EntryAt(self, 4), 2);
    ASSERT_TRUE(sender.sendTo(second.data(), second.size(), to));
    ASSERT_EQ(n.Read(5000, 1), 1);
    EXPECT_EQ(n.NodeCount(), 2);
    EXPECT_EQ(n.Targets(), (std::vector<hx::SocketAddress>{{self, 6454}}));
}

// 300 nodes answer, each from a port of its own choosing: DMX goes to the
// node port of each listed address and nowhere else; the list holds 256
// and refuses the rest with a log line.
TEST_F(ArtnetFixture, SpoofedRepliesSendDmxOnlyToTheNodePortOfTheirAddresses) {
    PlatformLines log;
    const uint16_t nodePort = FreePort("127.0.1.1");
    an::NetworkConfig c;
    c.bindIp = c.pollIp = "127.0.0.1";
    c.bindPort = 0;
    c.nodePort = nodePort;
    an::SetNetworkConfig(c);
    an::Node n(nullptr, 0);
    ASSERT_EQ(n.Start(), 0);
    const hx::SocketAddress to = hx::SocketAddress::loopback(n.LocalPort());
    constexpr int kReplies = 300;
    std::vector<hx::UdpSocket> receivers(kReplies), spoofers(kReplies);
    for (int k = 0; k < kReplies; ++k) {
        const uint32_t ip = Ip(127, 0, 1 + k / 250, 1 + k % 250);
        const std::string text = hx::SocketAddress{ip, 0}.ipText();
        ASSERT_TRUE(receivers[k].bind(text, nodePort)) << text;
        ASSERT_TRUE(spoofers[k].bind(text, 0)) << text;
        const auto reply = an::BuildPollReply(EntryAt(ip, 4));
        ASSERT_TRUE(spoofers[k].sendTo(reply.data(), reply.size(), to));
        ASSERT_EQ(n.Read(5000, 1), 1);
    }
    EXPECT_EQ(n.NodeCount(), an::kMaxNodes);
    EXPECT_EQ(n.RefusedReplies(), kReplies - an::kMaxNodes);
    EXPECT_TRUE(log.Contains("node list full"));

    const auto u = Pattern(3);
    ASSERT_EQ(n.RawSendDmx(0, 512, u.data()), 0);
    uint8_t buffer[1024];
    int delivered = 0;
    for (int k = 0; k < kReplies; ++k) {
        const bool listed = k < an::kMaxNodes;
        auto r = receivers[k].receive(buffer, sizeof buffer, listed ? 5000 : 0);
        if (listed) {
            ASSERT_EQ(r.status, hx::RecvStatus::Ok) << k;
            EXPECT_EQ(an::OpCodeOf(buffer, r.size), an::kOpDmx);
            ++delivered;
            r = receivers[k].receive(buffer, sizeof buffer, 0);
        }
        EXPECT_EQ(r.status, hx::RecvStatus::Timeout) << k;  // once, and only when listed
        EXPECT_EQ(spoofers[k].receive(buffer, sizeof buffer, 0).status, hx::RecvStatus::Timeout)
            << k;
    }
    EXPECT_EQ(delivered, an::kMaxNodes);
}

// A flood of bogus replies during discovery: the restart that runs it
// leaves the calling (window) thread at once, discovery ends inside its
// listening bound, and the DMX lock that the 40 ms render takes stays free.
TEST_F(ArtnetFixture, ReplyFloodLeavesDiscoveryInsideItsBound) {
    DmxArtnetPlayer::SetListenSecondsForTesting(2);
    hx::UdpSocket silent;
    ASSERT_TRUE(silent.bind("127.0.0.1", 0));
    an::NetworkConfig c;
    c.bindIp = c.pollIp = "127.0.0.1";
    c.bindPort = FreePort("127.0.0.1");
    c.nodePort = silent.localPort();
    an::SetNetworkConfig(c);

    std::atomic<int> sent{0};
    hx::Thread flood;
    ASSERT_TRUE(flood.start([&, port = c.bindPort](hx::Event& stop) {
        hx::UdpSocket s;
        s.bind("127.0.0.1", 0);
        // Claims another host's IP: every one of them is refused.
        const auto reply = an::BuildPollReply(EntryAt(Ip(127, 0, 0, 77), 4));
        const auto to = hx::SocketAddress::loopback(port);
        while (!stop.isSet() || sent < 10000) {
            s.sendTo(reply.data(), reply.size(), to);
            if (++sent % 64 == 0) std::this_thread::yield();
        }
    }));
    ASSERT_TRUE(WaitUntil([&] { return sent >= 1000; }));

    {
        ArtnetKernel use;
        KernelTraces traces;
        AppPlayKernel kernel;
        std::atomic<bool> probing{true};
        std::atomic<int64_t> longestLockNs{0};
        hx::Thread prober;
        ASSERT_TRUE(prober.start([&](hx::Event& stop) {
            uint8_t u[512];
            while (probing) {
                const int64_t t0 = hx::hiresNowNs();
                kernel.CopyComputedUniverse(u, 512, 0);
                const int64_t took = hx::hiresNowNs() - t0;
                if (took > longestLockNs) longestLockNs = took;
                stop.wait(5);  // one probe every 5 ms
            }
        }));
        const int sentBefore = sent;
        const int64_t t0 = hx::hiresNowNs();
        kernel.RestartDmxOutputInBackground();
        const double callerMs = (hx::hiresNowNs() - t0) / 1e6;
        ASSERT_TRUE(
            WaitUntil([&] { return traces.Contains("No DMX Controller device found"); }, 30000));
        const double restartMs = (hx::hiresNowNs() - t0) / 1e6;
        const int floodDuring = sent - sentBefore;
        probing = false;
        prober.stop(5000);
        std::printf("flood: %d replies during the restart; caller %.1f ms, restart %.0f ms "
                    "(listening bound 2000 ms), longest DMX lock wait %.1f ms\n",
                    floodDuring, callerMs, restartMs, longestLockNs.load() / 1e6);
        EXPECT_GE(floodDuring, 10000);
        EXPECT_LT(callerMs, 500.0);
        // Listening ends by the second mark at most 2 s on; the rest is the
        // blackout pause and start-up (a hang limit, not a speed goal).
        EXPECT_LT(restartMs, 2000.0 + 3000.0);
        EXPECT_LT(longestLockNs.load() / 1e6, 1000.0);
        ASSERT_NE(kernel.m_pDmxPlayer, nullptr);
        EXPECT_EQ(dynamic_cast<DmxArtnetPlayer*>(kernel.m_pDmxPlayer.get()), nullptr);
        kernel.ReleaseDmxOutput();
    }
    flood.stop(10000);
}

// A rescan while sending: every universe keeps going out to the known node
// (no gap near the listening time, no narrowing to one universe), and the
// node keeps answering other controllers' polls, a few per asker a second.
TEST_F(ArtnetFixture, RescanKeepsEveryUniverseGoingAndPollsAnswered) {
    DmxArtnetPlayer::SetListenSecondsForTesting(2);
    FakeNode node(4);
    an::NetworkConfig c;
    c.bindIp = c.pollIp = "127.0.0.1";
    c.bindPort = FreePort("127.0.0.1");
    c.nodePort = node.Port();
    an::SetNetworkConfig(c);
    DmxArtnetPlayer p;
    ASSERT_EQ(p.Enumerate(), 1);
    ASSERT_EQ(p.UniverseCount(), 4);
    ASSERT_EQ(p.Reopen(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return node.Dmx().size() >= 40; }, 10000));
    const int64_t t0 = hx::hiresNowNs();
    EXPECT_EQ(p.RequestRescan(), 1);
    EXPECT_EQ(p.UniverseCount(), 4);
    // Long enough to span the whole listening window.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto d = node.Dmx();
            return !d.empty() && d.back().timeNs - t0 > 2500 * 1000000LL;
        },
        20000));
    EXPECT_EQ(p.UniverseCount(), 4);
    std::map<int, int64_t> last;
    int64_t longestGapNs = 0;
    for (const auto& pk : node.Dmx()) {
        if (pk.timeNs < t0) continue;
        const int u = pk.bytes[14];
        if (last.count(u)) longestGapNs = std::max(longestGapNs, pk.timeNs - last[u]);
        last[u] = pk.timeNs;
    }
    EXPECT_EQ(last.size(), 4u);
    EXPECT_LT(longestGapNs / 1e6, 1000.0);

    hx::UdpSocket poller;
    ASSERT_TRUE(poller.bind("127.0.0.1", 0));
    const auto poll = an::BuildPoll();
    for (int i = 0; i < 20; ++i)
        poller.sendTo(poll.data(), poll.size(), hx::SocketAddress::loopback(c.bindPort));
    uint8_t buffer[600];
    int answers = 0;
    while (poller.receive(buffer, sizeof buffer, 1000).status == hx::RecvStatus::Ok) ++answers;
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, 2 * an::kPollAnswersPerSecond);  // a second boundary may fall inside
    p.Shutdown();
}

// The settings page's Rescan restarts the output: a blackout frame, then
// the new player. The rig is dark from the blackout to the new player's
// first frame: the blackout pause and the first answer to the poll, not
// the whole listening window.
TEST_F(ArtnetFixture, RestartIsDarkOnlyUntilTheFirstAnswer) {
    DmxArtnetPlayer::SetListenSecondsForTesting(2);
    FakeNode node(2);
    UseNodeAt(node.Port());
    ArtnetKernel use;
    AppPlayKernel kernel;
    ASSERT_EQ(kernel.RestartDmxOutput(), 1);
    ASSERT_TRUE(WaitUntil([&] { return node.Dmx().size() >= 10; }));
    const int64_t t0 = hx::hiresNowNs();
    ASSERT_EQ(kernel.RestartDmxOutput(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        const auto d = node.Dmx();
        return !d.empty() && d.back().timeNs - t0 > 500 * 1000000LL;
    }));
    // The new player's node numbers its frames from 1 again; the old one
    // sent the blackout before it went.
    int64_t before = 0, after = 0;
    for (const auto& pk : node.Dmx()) {
        if (pk.timeNs >= t0 && pk.bytes[12] == 1 && pk.bytes[14] == 0) {
            after = pk.timeNs;
            break;
        }
        before = pk.timeNs;
    }
    ASSERT_GT(after, 0);
    const double darkMs = (after - before) / 1e6;
    std::printf("restart: no DMX for %.0f ms\n", darkMs);
    EXPECT_LT(darkMs, 1000.0);  // the listening window is 1 to 2 s
    kernel.ReleaseDmxOutput();
}

// A player whose output lock the test can hold, so its worker stalls in the
// middle of a send past the stop time.
struct HeldArtnetPlayer : DmxArtnetPlayer {
    CLockObj& OutputLock() { return m_Lock; }
};

// Deleting the player while its worker is stuck past its stop time, with a
// rescan under way: the deletion waits for the worker.
TEST_F(ArtnetFixture, DeletingThePlayerWaitsForAStalledWorker) {
    FakeNode node(1);
    UseNodeAt(node.Port());
    auto p = std::make_unique<HeldArtnetPlayer>();
    ASSERT_EQ(p->Enumerate(), 1);
    ASSERT_EQ(p->Reopen(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return node.Dmx().size() >= 3; }));
    EXPECT_EQ(p->RequestRescan(), 1);
    DeleteWhileTheSendThreadIsStuck(p, p->OutputLock());
}

}  // namespace
