#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
#include "common/testing/WaitFor.h"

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
    // Returns once the node has read everything sent to it before the call
    // (a marker datagram has come through behind it).
    void Flush() {
        hx::UdpSocket s;
        ASSERT_TRUE(s.bind("127.0.0.1", 0));
        const int before = flushes_;
        ASSERT_TRUE(s.sendTo(kFlush, sizeof kFlush, socket_.localAddress()));
        ASSERT_TRUE(WaitUntil([&] { return flushes_ > before; }));
    }
    // Where the polls came from: the polling node's own port.
    uint16_t PollerPort() const { return pollerPort_; }
    // Polls answered (by this node and its companion), and polls received.
    int Answered() const { return answered_; }
    int Polls() const { return polls_; }
    // A node that does not answer is not there, as far as polls tell: it
    // was never switched on, or it went away.
    void SetAnswering(bool answering) { answering_ = answering; }
    // Replies this node sent itself, and how many it had sent when its first
    // ArtDmx came (-1 before that).
    int Replies() const { return replies_; }
    int RepliesAtFirstDmx() const { return repliesAtFirstDmx_; }

private:
    void Run() {
        uint8_t buffer[1024];
        while (!stop_) {
            auto r = socket_.receive(buffer, sizeof buffer, 20);
            if (r.status != hx::RecvStatus::Ok) continue;
            if (r.size == sizeof kFlush && std::memcmp(buffer, kFlush, sizeof kFlush) == 0) {
                ++flushes_;
                continue;
            }
            const uint16_t op = an::OpCodeOf(buffer, r.size);
            if (op == an::kOpPoll) {
                ++polls_;
                pollerPort_ = r.from.port;
                Reply(r.from);
                if (FakeNode* c = companion_.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    c->Reply(r.from);
                }
                if (answering_) ++answered_;
            } else if (op == an::kOpDmx) {
                std::lock_guard<std::mutex> g(mutex_);
                if (dmx_.empty()) repliesAtFirstDmx_ = replies_.load();
                dmx_.push_back({hx::hiresNowNs(), std::vector<uint8_t>(buffer, buffer + r.size)});
            }
        }
    }
    void Reply(const hx::SocketAddress& to) {
        if (!answering_) return;
        an::NodeEntry e{};
        const uint32_t ip = socket_.localAddress().ip;
        for (int i = 0; i < 4; ++i) e.ip[i] = static_cast<uint8_t>(ip >> (24 - 8 * i));
        std::strcpy(e.shortname, name_);
        std::strcpy(e.longname, "Fake Art-Net node");
        e.numbports = static_cast<int16_t>(ports_);
        e.swout[1] = 1;
        const auto reply = an::BuildPollReply(e);
        ++replies_;
        socket_.sendTo(reply.data(), reply.size(), to);
    }
    int ports_;
    std::atomic<FakeNode*> companion_;
    const char* name_;
    hx::UdpSocket socket_;
    static constexpr uint8_t kFlush[8] = {'h', 'x', 'f', 'l', 'u', 's', 'h', 0};
    std::atomic<bool> stop_{false};
    std::atomic<int> flushes_{0};
    std::atomic<uint16_t> pollerPort_{0};
    std::atomic<int> answered_{0}, polls_{0};
    std::atomic<bool> answering_{true};
    std::atomic<int> replies_{0}, repliesAtFirstDmx_{-1};
    std::mutex mutex_;
    std::vector<Packet> dmx_;
    std::thread thread_;
};

// Stands in for the kernel's DMX tick: hands the player a frame every few
// milliseconds while it lives (declared after the player it drives).
class FramePump {
public:
    explicit FramePump(DmxArtnetPlayer& player) {
        thread_.start([&player](hx::Event& stop) {
            while (!stop.wait(5)) player.SendFrame();
        });
    }
    ~FramePump() { thread_.stop(hx::testing::kHangLimitMs); }

private:
    hx::Thread thread_;
};

struct ArtnetFixture : ::testing::Test {
    // What the players of a test are made with: loopback addresses (see
    // UseNodeAt) and a short listening window.
    DmxArtnetOptions options{1, {}};
    // The kernel picks the Art-Net player, made with the fixture's options
    // as they are then, while it lives.
    struct ArtnetKernel {
        explicit ArtnetKernel(const DmxArtnetOptions& with)
            : artnet(with), oldKind(g_ConfigStore.mainConfig.iInterfaceType) {
            g_ConfigStore.mainConfig.iInterfaceType = 1;
        }
        ~ArtnetKernel() { g_ConfigStore.mainConfig.iInterfaceType = oldKind; }
        // Parts with this build's DMX players, made with the options.
        KernelParts Parts() const {
            KernelParts parts;
            parts.dmxFactory = DmxPlayerMaker({{}, artnet});
            return parts;
        }
        DmxArtnetOptions artnet;
        int oldKind;
    };
    void UseNodeAt(uint16_t port) {
        an::NetworkConfig& c = options.network;
        c.bindIp = "127.0.0.1";
        c.bindPort = 0;
        c.pollIp = "127.0.0.1";
        c.nodePort = port;
    }
};

// The universe count follows the node's port count, at most 4, at least 1.
TEST_F(ArtnetFixture, UniverseCountFollowsTheNodesPorts) {
    const struct { int ports, universes; } cases[] = {{2, 2}, {4, 4}, {0, 1}};
    for (const auto& c : cases) {
        FakeNode node(c.ports);
        UseNodeAt(node.Port());
        DmxArtnetPlayer p(options);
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
// second, with more ports, widens the output.
TEST_F(ArtnetFixture, TwoNodesAreListedInOrder) {
    FakeNode first(2, nullptr, "First");
    FakeNode second(4, nullptr, "Second", "127.0.0.2", first.Port());
    first.SetCompanion(&second);
    UseNodeAt(first.Port());
    DmxArtnetPlayer p(options);
    EXPECT_EQ(p.Enumerate(), 1);  // at the first answer; the second joins later
    ASSERT_TRUE(WaitUntil([] { return GetArtnetNodeCount() == 2; }));
    an::NodeEntry a, b;
    ASSERT_TRUE(GetArtnetNode(0, &a));
    ASSERT_TRUE(GetArtnetNode(1, &b));
    EXPECT_STREQ(a.shortname, "First");
    EXPECT_STREQ(b.shortname, "Second");
    EXPECT_TRUE(WaitUntil([&] { return p.UniverseCount() == 4; }));
}

// The universes each node was sent from packet index `from` on.
std::set<int> UniversesSent(FakeNode& node, size_t from = 0) {
    std::set<int> seen;
    const auto all = node.Dmx();
    for (size_t i = from; i < all.size(); ++i) seen.insert(all[i].bytes[14]);
    return seen;
}

// A 2-port and a 4-port node, whichever answers first: four universes go
// out, universes 0 and 1 to both nodes and 2 and 3 to the 4-port node only,
// from the start, after a rescan and after a restart (a new player).
TEST_F(ArtnetFixture, EveryNodeGetsItsUniversesWhateverOrderTheyAnswerIn) {
    const std::set<int> two{0, 1}, four{0, 1, 2, 3};
    for (const auto& order : {std::pair{2, 4}, std::pair{4, 2}}) {
        SCOPED_TRACE(std::to_string(order.first) + " ports first");
        FakeNode first(order.first, nullptr, "First");
        FakeNode second(order.second, nullptr, "Second", "127.0.0.2", first.Port());
        first.SetCompanion(&second);
        FakeNode& small = order.first == 2 ? first : second;
        FakeNode& large = order.first == 2 ? second : first;
        UseNodeAt(first.Port());
        // Both nodes' frames from this point on.
        auto sentSince = [&](size_t smallFrom, size_t largeFrom) {
            return UniversesSent(large, largeFrom) == four &&
                UniversesSent(small, smallFrom) == two;
        };
        auto marks = [&] {
            small.Flush();
            large.Flush();
            return std::pair{small.Dmx().size(), large.Dmx().size()};
        };
        for (const char* run : {"start", "restart"}) {
            SCOPED_TRACE(run);
            const auto [smallFrom, largeFrom] = marks();
            DmxArtnetPlayer p(options);
            ASSERT_EQ(p.Enumerate(), 1);
            ASSERT_TRUE(WaitUntil([&] { return p.UniverseCount() == 4; }));
            ASSERT_EQ(p.Reopen(0), 0);
            FramePump pump(p);
            ASSERT_TRUE(WaitUntil([&] { return sentSince(smallFrom, largeFrom); }));
            // A rescan: both nodes answer again, and nothing narrows.
            const int answered = first.Answered();
            ASSERT_EQ(p.RequestRescan(), 1);
            ASSERT_TRUE(WaitUntil([&] { return first.Answered() > answered; }));
            const auto [smallAfter, largeAfter] = marks();
            ASSERT_TRUE(WaitUntil([&] { return sentSince(smallAfter, largeAfter); }));
            EXPECT_EQ(p.UniverseCount(), 4);
            EXPECT_EQ(GetArtnetNodeCount(), 2);
        }
        small.Flush();
        EXPECT_EQ(UniversesSent(small), two);  // never a universe it has no port for
    }
}

// A node with 2 ports gets ArtDmx for universes 0 and 1 of every frame the
// tick hands over, exactly once and in order, with the header every Art-Net 4
// receiver checks; after the shutdown nothing more is sent. (The pace is the
// kernel's tick, measured by bench_dmx.)
TEST_F(ArtnetFixture, SendsEachFrameOnceInOrder) {
    FakeNode node(2);
    UseNodeAt(node.Port());
    DmxArtnetPlayer p(options);
    ASSERT_EQ(p.Enumerate(), 1);
    ASSERT_EQ(p.UniverseCount(), 2);
    auto u0 = Pattern(1), u1 = Pattern(2);
    EXPECT_EQ(p.SetUniverse(u1.data(), 2), -1);
    EXPECT_EQ(p.SetUniverse(u1.data(), 3), -1);
    p.SendFrame();  // not started: nothing goes out
    ASSERT_EQ(p.Reopen(0), 0);
    EXPECT_TRUE(p.IsOpen());
    constexpr int kFrames = 300;  // past one turn of the sequence numbers
    for (int k = 0; k < kFrames; ++k) {
        u0[0] = u1[0] = static_cast<uint8_t>(k);
        ASSERT_EQ(p.SetUniverse(u0.data(), 0), 0);
        ASSERT_EQ(p.SetUniverse(u1.data(), 1), 0);
        p.SendFrame();
        // Paced a little, so the loopback buffer takes every datagram.
        if (k % 16 == 15) node.Flush();
    }
    p.Shutdown();
    EXPECT_FALSE(p.IsOpen());
    p.SendFrame();
    node.Flush();

    const auto all = node.Dmx();
    ASSERT_EQ(all.size(), 2u * kFrames);
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& b = all[i].bytes;
        ASSERT_EQ(b.size(), 18u + 512u);
        EXPECT_EQ(std::memcmp(b.data(), "Art-Net\0", 8), 0);
        EXPECT_EQ(b[8], 0x00);  // OpCode 0x5000, low byte first
        EXPECT_EQ(b[9], 0x50);
        EXPECT_EQ(b[10], 0);  // protocol version 14, high byte first
        EXPECT_EQ(b[11], 14);
        EXPECT_EQ((b[16] << 8) | b[17], 512);
        const int portAddress = (b[15] << 8) | b[14];
        EXPECT_EQ(b[13], portAddress);  // physical port
        const int frame = static_cast<int>(i / 2);
        ASSERT_EQ(portAddress, static_cast<int>(i % 2)) << "frame " << frame;
        EXPECT_EQ(b[18], frame & 0xFF) << "frame " << frame;
        EXPECT_EQ(b[12], frame % 255 + 1);  // sequence 1..255, 1...
        const auto& want = portAddress == 0 ? u0 : u1;
        EXPECT_TRUE(std::equal(want.begin() + 1, want.end(), b.begin() + 18 + 1));
    }
}

TEST_F(ArtnetFixture, SequenceWrapsPastZeroAndLengthIsEven) {
    FakeNode node(1);
    UseNodeAt(node.Port());
    an::Node n(nullptr, 0, options.network);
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
    an::Node n(nullptr, 0, options.network);
    n.SetShortName("Halvex");
    n.SetLongName("Halvex Discovery Node");
    n.SetNodeType(an::kNodeRaw);
    ASSERT_EQ(n.Start(), 0);
    hx::UdpSocket poller;
    ASSERT_TRUE(poller.bind("127.0.0.1", 0));
    const auto poll = an::BuildPoll();
    ASSERT_TRUE(
        poller.sendTo(poll.data(), poll.size(), hx::SocketAddress::loopback(n.LocalPort())));
    ASSERT_EQ(n.Read(30000), 1);
    uint8_t reply[600];
    const auto r = poller.receive(reply, sizeof reply, 30000);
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
    an::Node n(nullptr, 0, c);
    ASSERT_EQ(n.Start(), 0);
    ASSERT_EQ(n.SendPoll(nullptr, 255), 0);
    ASSERT_EQ(n.Read(30000), 1);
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
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(portFile); }));
    std::string port;
    std::ifstream(portFile) >> port;
    UseNodeAt(static_cast<uint16_t>(std::stoi(port)));
    DmxArtnetPlayer p(options);
    ASSERT_EQ(p.Enumerate(), 1);
    EXPECT_EQ(p.UniverseCount(), 2);
    ASSERT_EQ(p.Reopen(0), 0);
    FramePump pump(p);
    const auto result = py.wait(hx::testing::kHangLimitMs);
    p.Shutdown();
    std::stringstream text;
    text << std::ifstream(dir + "/artnet_receiver.out").rdbuf();
    ASSERT_EQ(result, hx::WaitResult::Exited) << text.str();
    EXPECT_EQ(py.exitCode(), 0) << text.str();
}

// Nodes come and go while the kernel's tick plays to them, and each is found
// by the output's own polls, never by a Rescan. With no node answering at
// first the Art-Net output stays in place and sends nothing; a node that
// starts answering later is sent DMX from its first reply, and so is one
// that comes up five seconds after the output (before the next poll); a
// node that stops answering is dropped after a few polls and sent nothing
// more, while the other keeps every frame.
TEST_F(ArtnetFixture, NodesThatComeLateAreFedAndNodesThatLeaveAreDropped) {
    options.pollPeriodMs = 1000;
    FakeNode first(2, nullptr, "First");
    FakeNode late(4, nullptr, "Late", "127.0.0.2", first.Port());
    first.SetAnswering(false);
    UseNodeAt(first.Port());
    ArtnetKernel use(options);
    AppPlayKernel kernel(use.Parts());
    kernel.Dmx().StartTick();
    ASSERT_EQ(kernel.Dmx().RestartOutput(), 1);
    ASSERT_NE(dynamic_cast<DmxArtnetPlayer*>(kernel.Dmx().Player()), nullptr);
    EXPECT_EQ(GetArtnetNodeCount(), 0);
    const int64_t renders = kernel.DmxRenderCount();
    ASSERT_TRUE(WaitUntil([&] { return kernel.DmxRenderCount() >= renders + 5; }));
    first.Flush();
    EXPECT_TRUE(first.Dmx().empty());  // nobody to send to: no broadcast

    first.SetAnswering(true);
    ASSERT_TRUE(WaitUntil([&] { return !first.Dmx().empty(); }));
    EXPECT_EQ(first.RepliesAtFirstDmx(), 1);

    // Five seconds after the output started, as its polls count them.
    ASSERT_TRUE(WaitUntil([&] { return first.Polls() >= 6; }));
    first.SetCompanion(&late);
    ASSERT_TRUE(WaitUntil([&] { return !late.Dmx().empty(); }));
    EXPECT_EQ(late.RepliesAtFirstDmx(), 1);
    ASSERT_TRUE(WaitUntil([&] { return UniversesSent(late) == std::set<int>{0, 1, 2, 3}; }));
    EXPECT_EQ(GetArtnetNodeCount(), 2);

    late.SetAnswering(false);
    ASSERT_TRUE(WaitUntil([] { return GetArtnetNodeCount() == 1; }));
    // A frame under way as it was dropped has arrived by the time the first
    // node has two more.
    const size_t firstAtDrop = first.Dmx().size();
    ASSERT_TRUE(WaitUntil([&] { return first.Dmx().size() >= firstAtDrop + 4; }));
    late.Flush();
    const size_t lateSent = late.Dmx().size();
    ASSERT_TRUE(WaitUntil([&] { return first.Dmx().size() >= firstAtDrop + 40; }));
    late.Flush();
    EXPECT_EQ(late.Dmx().size(), lateSent);
    // Universe 0 numbers its frames 1..255: the first node got every one
    // since its first, through the other's coming and going.
    first.Flush();
    int previous = 0, frames = 0;
    for (const auto& pk : first.Dmx()) {
        if (pk.bytes[14] != 0) continue;
        if (previous != 0) {
            ASSERT_EQ(pk.bytes[12], previous % 255 + 1) << "frame " << frames;
        }
        previous = pk.bytes[12];
        ++frames;
    }
    EXPECT_GE(frames, 40);
    EXPECT_EQ(UniversesSent(first), (std::set<int>{0, 1}));
    kernel.Dmx().ReleaseOutput();
}

// A restart listens for nodes for its whole window when none answers (one
// to two seconds here); the DMX subscribers (the monitor, the surfaces) get
// the tick's frames throughout.
TEST_F(ArtnetFixture, SubscribersKeepTheTicksFramesWhileARestartListens) {
    options.listenSeconds = 2;
    hx::UdpSocket silent;
    ASSERT_TRUE(silent.bind("127.0.0.1", 0));
    UseNodeAt(silent.localPort());
    ArtnetKernel use(options);
    AppPlayKernel kernel(use.Parts());
    SubscriberFrames frames(kernel);
    kernel.Dmx().StartTick();
    kernel.Dmx().RestartOutput();
    ASSERT_TRUE(frames.WaitForMore(3));
    const int before = frames.count;
    const int64_t t0 = hx::hiresNowNs();
    kernel.Dmx().RestartOutput();
    const double ms = (hx::hiresNowNs() - t0) / 1e6;
    const int during = frames.count - before;
    std::printf("restart of %.0f ms: %d subscriber frames (%.1f a second)\n", ms, during,
                during * 1000.0 / ms);
    // The window is a second at least: 25 ticks of 40 ms.
    EXPECT_GE(during, 10);
    kernel.Dmx().ReleaseOutput();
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

// Another address of this machine may use the node's port number: a reply
// from there is another node's, not the node's own poll come back.
TEST_F(ArtnetFixture, AReplyFromAnotherAddressOnTheNodesPortIsAnotherNode) {
    const uint16_t port = FreePort("127.0.0.1");
    an::NetworkConfig c;
    c.bindIp = c.pollIp = "127.0.0.1";
    c.bindPort = c.nodePort = port;
    an::Node n(nullptr, 0, c);
    ASSERT_EQ(n.Start(), 0);
    const uint32_t other = Ip(127, 0, 1, 5);
    hx::UdpSocket neighbour;
    ASSERT_TRUE(neighbour.bind(hx::SocketAddress{other, 0}.ipText(), port));
    const auto reply = an::BuildPollReply(EntryAt(other, 4));
    ASSERT_TRUE(neighbour.sendTo(reply.data(), reply.size(), hx::SocketAddress::loopback(port)));
    ASSERT_EQ(n.Read(30000), 1);
    EXPECT_EQ(n.NodeCount(), 1);
}

// A reply counts only when every field holds up: what fails is refused with
// a log line and lists nothing. One node answering from many source ports is
// one entry, and DMX goes to the node port of its IP only.
TEST_F(ArtnetFixture, RepliesAreCheckedBeforeTheyCount) {
    PlatformLines log;
    UseNodeAt(6454);
    an::Node n(nullptr, 0, options.network);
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
        {"206 bytes",
         [&] {
             auto b = withEntry([](an::NodeEntry&) {});
             b.resize(206);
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
        ASSERT_EQ(n.Read(30000, 1), 1) << c.what;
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
        ASSERT_EQ(n.Read(30000, 1), 1);
    }
    EXPECT_EQ(n.NodeCount(), 1);
    // A second port group of the same node (bind index 2) is its own entry,
    // still one target.
    const auto second = an::BuildPollReply(EntryAt(self, 4), 2);
    ASSERT_TRUE(sender.sendTo(second.data(), second.size(), to));
    ASSERT_EQ(n.Read(30000, 1), 1);
    EXPECT_EQ(n.NodeCount(), 2);
    EXPECT_EQ(n.Targets(), (std::vector<hx::SocketAddress>{{self, 6454}}));
}

// Older nodes end their replies after the MAC address (207 bytes) or
// anywhere up to the bind index: they are listed, and what they leave out
// reads as zero (bind index 0, so a full reply with bind index 0 is the same
// node). One byte shorter is refused.
TEST_F(ArtnetFixture, ShortRepliesFrom207BytesAreListed) {
    UseNodeAt(6454);
    const uint32_t self = Ip(127, 0, 0, 1);
    an::NodeEntry sent = EntryAt(self, 3);
    for (int i = 0; i < 6; ++i) sent.mac[i] = static_cast<uint8_t>(0xA0 + i);
    sent.style = 1;
    const std::vector<uint8_t> full = an::BuildPollReply(sent, 7);
    const struct {
        size_t size;
        bool listed;
    } cases[] = {{206, false}, {207, true}, {208, true}, {211, true}, {212, true}, {239, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        an::Node n(nullptr, 0, options.network);
        ASSERT_EQ(n.Start(), 0);
        hx::UdpSocket sender;
        ASSERT_TRUE(sender.bind("127.0.0.1", 0));
        const auto to = hx::SocketAddress::loopback(n.LocalPort());
        ASSERT_TRUE(sender.sendTo(full.data(), c.size, to));
        ASSERT_EQ(n.Read(30000, 1), 1);
        ASSERT_EQ(n.NodeCount(), c.listed ? 1 : 0);
        if (!c.listed) continue;
        const an::NodeEntry got = n.Nodes()[0];
        EXPECT_EQ(got.numbports, 3);
        EXPECT_STREQ(got.shortname, "Node");
        EXPECT_EQ(got.style, 1);
        EXPECT_EQ(std::memcmp(got.mac, sent.mac, 6), 0);
        // The same node answering in full with the bind index it left out.
        const auto again = an::BuildPollReply(sent, c.size > 211 ? 7 : 0);  // the bind index
        ASSERT_TRUE(sender.sendTo(again.data(), again.size(), to));
        ASSERT_EQ(n.Read(30000, 1), 1);
        EXPECT_EQ(n.NodeCount(), 1);
    }
}

// 300 nodes answer, each from a port of its own choosing: DMX goes to the
// node port of each listed address and nowhere else; the list holds 256
// and refuses the rest with a log line.
TEST_F(ArtnetFixture, SpoofedRepliesSendDmxOnlyToTheNodePortOfTheirAddresses) {
    PlatformLines log;
    constexpr int kReplies = 300;
    auto ipOf = [](int k) { return Ip(127, 0, 1 + k / 250, 1 + k % 250); };
    // One node port on all 300 addresses; another program (another run of
    // this test) may hold a candidate on one of them: then try the next.
    std::vector<hx::UdpSocket> receivers;
    uint16_t nodePort = 0;
    for (int attempt = 0; attempt < 50 && !nodePort; ++attempt) {
        receivers = std::vector<hx::UdpSocket>(kReplies);
        const uint16_t candidate = FreePort("127.0.1.1");
        int k = 0;
        while (k < kReplies && receivers[k].bind(hx::SocketAddress{ipOf(k), 0}.ipText(), candidate))
            ++k;
        if (k == kReplies) nodePort = candidate;
    }
    ASSERT_NE(nodePort, 0);
    an::NetworkConfig c;
    c.bindIp = c.pollIp = "127.0.0.1";
    c.bindPort = 0;
    c.nodePort = nodePort;
    an::Node n(nullptr, 0, c);
    ASSERT_EQ(n.Start(), 0);
    const hx::SocketAddress to = hx::SocketAddress::loopback(n.LocalPort());
    std::vector<hx::UdpSocket> spoofers(kReplies);
    for (int k = 0; k < kReplies; ++k) {
        const uint32_t ip = ipOf(k);
        const std::string text = hx::SocketAddress{ip, 0}.ipText();
        ASSERT_TRUE(spoofers[k].bind(text, 0)) << text;
        const auto reply = an::BuildPollReply(EntryAt(ip, 4));
        ASSERT_TRUE(spoofers[k].sendTo(reply.data(), reply.size(), to));
        ASSERT_EQ(n.Read(30000, 1), 1);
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
        auto r = receivers[k].receive(buffer, sizeof buffer, listed ? 30000 : 0);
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
// leaves the calling (window) thread before discovery ends, discovery still
// ends (the flood goes on until it has), and the DMX lock that the 40 ms
// render takes stays free meanwhile.
TEST_F(ArtnetFixture, ReplyFloodLeavesDiscoveryInsideItsBound) {
    options.listenSeconds = 2;
    // The node port: it hears the poll (and so learns the player node's own
    // port) and never answers.
    hx::UdpSocket silent;
    ASSERT_TRUE(silent.bind("127.0.0.1", 0));
    UseNodeAt(silent.localPort());

    std::atomic<int> sent{0};
    hx::Thread flood;
    ASSERT_TRUE(flood.start([&](hx::Event& stop) {
        uint8_t buffer[600];
        uint16_t port = 0;
        while (!stop.isSet() && port == 0) {
            const auto r = silent.receive(buffer, sizeof buffer, 50);
            if (r.status == hx::RecvStatus::Ok && an::OpCodeOf(buffer, r.size) == an::kOpPoll)
                port = r.from.port;
        }
        hx::UdpSocket s;
        s.bind("127.0.0.1", 0);
        // Claims another host's IP: every one of them is refused.
        const auto reply = an::BuildPollReply(EntryAt(Ip(127, 0, 0, 77), 4));
        const auto to = hx::SocketAddress::loopback(port);
        while (port != 0 && !stop.isSet()) {
            s.sendTo(reply.data(), reply.size(), to);
            if (++sent % 64 == 0) std::this_thread::yield();
        }
    }));

    {
        ArtnetKernel use(options);
        AppPlayKernel kernel(use.Parts());
        std::atomic<bool> probing{true};
        std::atomic<int> probes{0};
        std::atomic<int64_t> longestLockNs{0};
        hx::Thread prober;
        ASSERT_TRUE(prober.start([&](hx::Event& stop) {
            uint8_t u[512];
            while (probing) {
                const int64_t t0 = hx::hiresNowNs();
                kernel.Dmx().CopyComputedUniverse(u, 512, 0);
                const int64_t took = hx::hiresNowNs() - t0;
                if (took > longestLockNs) longestLockNs = took;
                ++probes;
                stop.wait(5);  // one probe every 5 ms
            }
        }));
        const int64_t t0 = hx::hiresNowNs();
        kernel.RestartDmxOutputInBackground();
        const double callerMs = (hx::hiresNowNs() - t0) / 1e6;
        // Discovery listens for a second at least: the caller is back before.
        EXPECT_FALSE(kernel.Dmx().WaitForRestarts(0));
        const int probesBefore = probes;
        ASSERT_TRUE(kernel.Dmx().WaitForRestarts(hx::testing::kHangLimitMs));
        const double restartMs = (hx::hiresNowNs() - t0) / 1e6;
        const int floodDuring = sent;
        const int probesDuring = probes - probesBefore;
        probing = false;
        prober.stop(5000);
        std::printf("flood: %d replies during the restart; caller %.1f ms, restart %.0f ms "
                    "(listening bound 2000 ms), %d lock probes, longest DMX lock wait %.1f ms\n",
                    floodDuring, callerMs, restartMs, probesDuring, longestLockNs.load() / 1e6);
        // The flood ran through the window (how dense it got is the
        // machine's business).
        EXPECT_GE(floodDuring, 1000);
        // Probes went through while discovery ran: it never held the lock
        // for its whole length.
        EXPECT_GE(probesDuring, 3);
        // Every reply was refused: the output waits for a real node.
        EXPECT_NE(dynamic_cast<DmxArtnetPlayer*>(kernel.Dmx().Player()), nullptr);
        EXPECT_EQ(GetArtnetNodeCount(), 0);
        kernel.Dmx().ReleaseOutput();
    }
    flood.stop(10000);
}

// A rescan while sending: every universe keeps going out to the known node
// while the listening window is open (no pause, no narrowing to one
// universe), and the node keeps answering other controllers' polls, a few
// per asker a second.
TEST_F(ArtnetFixture, RescanKeepsEveryUniverseGoingAndPollsAnswered) {
    // A window far longer than any wait below: what comes in them came while
    // it was open.
    options.listenSeconds = 120;
    FakeNode node(4);
    UseNodeAt(node.Port());
    DmxArtnetPlayer p(options);
    ASSERT_EQ(p.Enumerate(), 1);
    ASSERT_EQ(p.UniverseCount(), 4);
    ASSERT_EQ(p.Reopen(0), 0);
    FramePump pump(p);
    ASSERT_TRUE(WaitUntil([&] { return node.Dmx().size() >= 40; }));
    const size_t before = node.Dmx().size();
    EXPECT_EQ(p.RequestRescan(), 1);
    EXPECT_EQ(p.UniverseCount(), 4);
    auto framesOf = [&](int universe) {
        const auto d = node.Dmx();
        return std::count_if(d.begin() + static_cast<std::ptrdiff_t>(before), d.end(),
                             [&](const FakeNode::Packet& pk) { return pk.bytes[14] == universe; });
    };
    ASSERT_TRUE(WaitUntil([&] {
        for (int u = 0; u < 4; ++u)
            if (framesOf(u) < 10) return false;
        return true;
    }));
    EXPECT_EQ(p.UniverseCount(), 4);

    // Other controllers' polls, at the port our polls come from.
    ASSERT_NE(node.PollerPort(), 0);
    hx::UdpSocket poller;
    ASSERT_TRUE(poller.bind("127.0.0.1", 0));
    const auto poll = an::BuildPoll();
    for (int i = 0; i < 20; ++i)
        poller.sendTo(poll.data(), poll.size(), hx::SocketAddress::loopback(node.PollerPort()));
    uint8_t buffer[600];
    int answers = 0;
    uint32_t waitMs = 30000;  // the first answer may be slow on a loaded machine
    while (poller.receive(buffer, sizeof buffer, waitMs).status == hx::RecvStatus::Ok) {
        ++answers;
        waitMs = 1000;
    }
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, 2 * an::kPollAnswersPerSecond);  // a second boundary may fall inside
    p.Shutdown();
}

// The settings page's Rescan restarts the output: a blackout frame, then
// the new player. The rig is dark from the blackout to the new player's
// first frame: the blackout pause and the first answer to the poll, not
// the whole listening window (two minutes here, so that only a restart that
// waits for the window end comes near it).
TEST_F(ArtnetFixture, RestartIsDarkOnlyUntilTheFirstAnswer) {
    options.listenSeconds = 120;
    FakeNode node(2);
    UseNodeAt(node.Port());
    ArtnetKernel use(options);
    AppPlayKernel kernel(use.Parts());
    kernel.Dmx().StartTick();
    ASSERT_EQ(kernel.Dmx().RestartOutput(), 1);
    ASSERT_TRUE(WaitUntil([&] { return node.Dmx().size() >= 10; }));
    const int64_t t0 = hx::hiresNowNs();
    ASSERT_EQ(kernel.Dmx().RestartOutput(), 1);
    // The new player's node numbers its frames from 1 again; the old one
    // sent the blackout before it went.
    int64_t before = 0, after = 0;
    ASSERT_TRUE(WaitUntil([&] {
        before = after = 0;
        for (const auto& pk : node.Dmx()) {
            if (pk.timeNs >= t0 && pk.bytes[12] == 1 && pk.bytes[14] == 0) {
                after = pk.timeNs;
                break;
            }
            before = pk.timeNs;
        }
        return after > 0;
    }));
    const double darkMs = (after - before) / 1e6;
    std::printf("restart: no DMX for %.0f ms\n", darkMs);
    EXPECT_LT(darkMs, 60000.0);  // half the listening window
    kernel.Dmx().ReleaseOutput();
}

// Each frame the kernel's tick renders goes out on that tick, exactly once
// and in render order: a live override numbers the renders in channel 1.
TEST_F(ArtnetFixture, TheKernelTickSendsEachRenderedFrameOnce) {
    FakeNode node(1);
    UseNodeAt(node.Port());
    ArtnetKernel use(options);
    AppPlayKernel kernel(use.Parts());
    ASSERT_EQ(kernel.Dmx().RestartOutput(), 1);
    static std::atomic<int> renders{0};
    renders = 0;
    auto number = [](unsigned char* u, int, void*) { u[0] = static_cast<uint8_t>(++renders); };
    ASSERT_EQ(kernel.AddLiveDmxOverride(number, &node), 0);
    constexpr int kRenders = 120;
    for (int i = 0; i < kRenders; ++i) {
        kernel.Dmx().Render(0);
        if (i % 16 == 15) node.Flush();
    }
    node.Flush();
    kernel.RemoveLiveDmxOverride(&node);
    std::vector<int> sent;
    for (const auto& pk : node.Dmx())
        if (pk.bytes[14] == 0) sent.push_back(pk.bytes[18]);
    ASSERT_EQ(static_cast<int>(sent.size()), kRenders);
    for (int i = 0; i < kRenders; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], (i + 1) & 0xFF);
    kernel.Dmx().ReleaseOutput();
}

// A player whose output lock the test can hold, so a frame's send stalls
// half-way.
struct HeldArtnetPlayer : DmxArtnetPlayer {
    using DmxArtnetPlayer::DmxArtnetPlayer;
    CLockObj& OutputLock() { return m_Lock; }
};

// Stopping the player while a frame is being sent waits for that send;
// nothing goes out once the stop returned.
TEST_F(ArtnetFixture, StopWaitsForAFrameUnderWay) {
    FakeNode node(1);
    UseNodeAt(node.Port());
    HeldArtnetPlayer p(options);
    ASSERT_EQ(p.Enumerate(), 1);
    ASSERT_EQ(p.Reopen(0), 0);
    p.OutputLock().Lock(0);
    std::thread tick([&] { p.SendFrame(); });
    ASSERT_TRUE(WaitUntil([&] { return p.OutputLock().Waiters() > 0; }));  // stuck mid-frame
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        p.Shutdown();
        stopped = true;
    });
    EXPECT_FALSE(stopped.load());
    p.OutputLock().Unlock();
    tick.join();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    node.Flush();
    const size_t sent = node.Dmx().size();
    EXPECT_EQ(sent, 1u);  // the frame under way
    p.SendFrame();
    node.Flush();
    EXPECT_EQ(node.Dmx().size(), sent);
}

}  // namespace
