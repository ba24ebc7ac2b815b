#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "app/devices/link/ExtSrvSync.h"
#include "common/link/ViewerSyncBlock.h"
#include "common/model/Component.h"
#include "common/model/Fixture.h"
#include "common/model/FixtureKinds.h"
#include "common/core/BroadCast.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Clock.h"
#include "platform/core/SharedMemory.h"
#include "platform/core/UdpSocket.h"

namespace {

using namespace std::chrono_literals;

uint16_t FreePort() {
    hx::UdpSocket s;
    s.bind("127.0.0.1", 0);
    return s.localPort();
}

// The viewer's side: a socket that receives the link's datagrams and sends
// heartbeats and acknowledgements to the main program's port.
class FakeViewer {
public:
    FakeViewer() { socket_.bind("127.0.0.1", 0); }
    uint16_t Port() const { return socket_.localPort(); }
    void To(uint16_t mainPort) { main_ = hx::SocketAddress::loopback(mainPort); }
    // arg1: what a heartbeat names as the port its viewer listens on.
    void SendRequest(int code, const ExtRequestData* echo = nullptr, size_t size = 2052,
                     int arg1 = 0) {
        ExtRequestData r{};
        if (echo) r = *echo;
        if (arg1 != 0) r.arg1 = arg1;
        r.group = kExtGroupCommand;
        r.code = code;
        ExtSyncPacket p;
        BuildRequestPacket(&p, r);
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), &p, std::min(size, sizeof p));
        socket_.sendTo(bytes.data(), bytes.size(), main_);
    }
    // One datagram within timeoutMs; empty on time-out.
    std::vector<uint8_t> Receive(uint32_t timeoutMs) {
        uint8_t buffer[4096];
        const auto r = socket_.receive(buffer, sizeof buffer, timeoutMs);
        if (r.status != hx::RecvStatus::Ok) return {};
        return std::vector<uint8_t>(buffer, buffer + r.size);
    }

private:
    hx::UdpSocket socket_;
    hx::SocketAddress main_;
};

struct LinkFixture : ::testing::Test {
    // The link listens on a port the system picks, so concurrent runs
    // never meet.
    void SetUp() override {
        viewer = std::make_unique<FakeViewer>();
        link.SetPorts(CBroadCast::kAnyPort, viewer->Port());
        link.Start(0, 0);
        ASSERT_TRUE(link.IsRunning());
        ASSERT_TRUE(link.IsListening());
        mainPort = link.ReceiveWirePort();
        ASSERT_NE(mainPort, 0);
        viewer->To(mainPort);
    }
    uint16_t mainPort = 0;
    std::unique_ptr<FakeViewer> viewer;
    ExtSrvSync link;
};

using hx::testing::WaitFor;

void AddDmxClip(CComponentList& list, int base, float bpm, int channels, bool fullName = false);

int CountReports(const void*, int, void* user) {
    ++*static_cast<std::atomic<int>*>(user);
    return 0;
}

// While heartbeats come the viewer gets the four universes of every frame
// the render posts, in order; three seconds after they stop (not before) the
// link drops the viewer and it gets nothing more. Datagrams of 2051 or 2053
// bytes are not heartbeats. (The render's 40 ms pace is the render's own.)
TEST_F(LinkFixture, DmxFollowsTheHeartbeat) {
    std::vector<uint8_t> block(2048);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 3);
    EXPECT_EQ(link.StoreDmxUniverse(block.data(), 0), -1);  // nobody listens yet
    EXPECT_EQ(link.PostDmxFrame(), -1);
    // The wrong sizes, then a recode report: once that is handled, the link
    // has read them too.
    std::atomic<int> reports{0};
    link.SetRequestCallback(CountReports, &reports);
    for (size_t size : {2051u, 2053u}) viewer->SendRequest(kExtCodeHeartbeat, nullptr, size);
    viewer->SendRequest(kExtCodeFileRecoded);
    ASSERT_TRUE(WaitFor([&] { return reports.load() > 0; }));
    EXPECT_FALSE(link.ViewerAlive());
    EXPECT_EQ(link.OnDatagram(reinterpret_cast<const char*>(block.data()), 2051), -1);

    // The render: every 40 ms, while the viewer is alive; the first two
    // bytes of universe 0 count the frames.
    std::atomic<bool> stop{false};
    std::thread render([&] {
        auto next = std::chrono::steady_clock::now();
        std::vector<uint8_t> frame = block;
        for (uint16_t n = 1; !stop; ++n) {
            std::memcpy(frame.data(), &n, 2);
            for (int u = 0; u < 4; ++u) link.StoreDmxUniverse(frame.data() + u * 512, u);
            link.PostDmxFrame();
            next += 40ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::atomic<bool> beating{true};
    std::atomic<int64_t> lastBeatNs{0};
    std::thread heart([&] {
        while (beating) {
            lastBeatNs = hx::hiresNowNs();
            viewer->SendRequest(kExtCodeHeartbeat);
            std::this_thread::sleep_for(500ms);
        }
    });
    int frames = 0;
    uint16_t lastCount = 0;
    const auto end = std::chrono::steady_clock::now() + hx::testing::kHangLimit;
    while (frames < 30 && std::chrono::steady_clock::now() < end) {
        auto d = viewer->Receive(100);
        if (d.empty()) continue;
        // Not an ASSERT: the render and heartbeat threads are stopped below either way.
        EXPECT_EQ(d.size(), 2052u);
        if (d.size() != 2052u) break;
        uint16_t type, length, count;
        std::memcpy(&type, d.data(), 2);
        std::memcpy(&length, d.data() + 2, 2);
        std::memcpy(&count, d.data() + 4, 2);
        EXPECT_EQ(type, 80);
        EXPECT_EQ(length, 2048);
        EXPECT_GE(count, lastCount);  // a later post may repeat a frame, never go back
        EXPECT_TRUE(std::equal(block.begin() + 2, block.end(), d.begin() + 6));
        lastCount = count;
        ++frames;
    }
    beating = false;
    heart.join();
    EXPECT_EQ(frames, 30);

    // Silence: the link drops the viewer three seconds after the last
    // heartbeat, not earlier.
    ASSERT_TRUE(WaitFor([&] { return !link.ViewerAlive(); }));
    EXPECT_GE((hx::hiresNowNs() - lastBeatNs.load()) / 1e6, 2990.0);
    while (!viewer->Receive(0).empty()) {}
    int after = 0;
    const auto quiet = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < quiet)
        if (!viewer->Receive(50).empty()) ++after;
    EXPECT_EQ(after, 0);
    stop = true;
    render.join();
}

// A frame posted while the viewer was alive but handled after its
// heartbeat ran out (the worker was busy with a sync the viewer never
// acknowledged) is not sent: the viewer is dropped first.
TEST_F(LinkFixture, AFrameHandledAfterTheHeartbeatRanOutIsNotSent) {
    viewer->SendRequest(kExtCodeHeartbeat);
    ASSERT_TRUE(WaitFor([&] { return link.ViewerAlive(); }));
    CComponentList clips;
    AddDmxClip(clips, 1, 60.0f, 1);
    ASSERT_EQ(link.SyncTimeline(&clips, 2), 0);  // waits 4 s for an acknowledgement
    ASSERT_EQ(link.PostDmxFrame(), 0);
    ASSERT_TRUE(WaitFor([&] { return !link.ViewerAlive(); }));
    EXPECT_EQ(link.SyncsEnded(), 1);
    int frames = 0;
    for (auto d = viewer->Receive(0); !d.empty(); d = viewer->Receive(0)) {
        uint16_t type;
        std::memcpy(&type, d.data(), 2);
        frames += type == 80;
    }
    EXPECT_EQ(frames, 0);
}

// The viewer's port belongs to the viewer: with the link already running, a
// viewer binding 127.0.0.1 on it (without sharing the port) gets it, and the
// link's datagrams come from another loopback port.
TEST(ViewerLink, ViewerBindsItsPortWhileTheLinkRuns) {
    const uint16_t viewerPort = FreePort();
    ExtSrvSync link;
    link.SetPorts(CBroadCast::kAnyPort, viewerPort);
    link.Start(0, 0);
    ASSERT_TRUE(link.IsRunning());
    const uint16_t mainPort = link.ReceiveWirePort();

    hx::UdpSocket viewer;
    ASSERT_TRUE(viewer.bind(hx::SocketAddress::loopback(viewerPort))) << viewer.error();
    ExtRequestData beat{};
    beat.group = kExtGroupCommand;
    beat.code = kExtCodeHeartbeat;
    ExtSyncPacket packet;
    BuildRequestPacket(&packet, beat);
    const std::vector<uint8_t> universe(512, 0x5A);
    hx::RecvResult got;
    uint8_t buffer[4096];
    // Heartbeats until a frame arrives (bounded: about ten seconds).
    for (int i = 0; i < 100 && got.status != hx::RecvStatus::Ok; ++i) {
        viewer.sendTo(&packet, sizeof packet, hx::SocketAddress::loopback(mainPort));
        if (link.ViewerAlive()) {
            link.StoreDmxUniverse(universe.data(), 0);
            link.PostDmxFrame();
        }
        got = viewer.receive(buffer, sizeof buffer, 100);
    }
    ASSERT_EQ(got.status, hx::RecvStatus::Ok);
    EXPECT_EQ(got.size, 2052u);
    EXPECT_TRUE(got.from.isLoopback());
    EXPECT_NE(got.from.port, viewerPort);
    EXPECT_NE(got.from.port, mainPort);
}

// Opening the viewer while it runs: a show request, and a second one once
// a new heartbeat proves it alive; no second program is started.
TEST_F(LinkFixture, OpenViewerWhileAliveShowsIt) {
    link.SetViewerProgram("/nonexistent/OrvaneViewer");
    std::atomic<bool> beating{true};
    std::thread heart([&] {
        while (beating) {
            viewer->SendRequest(kExtCodeHeartbeat);
            std::this_thread::sleep_for(200ms);
        }
    });
    ASSERT_TRUE(WaitFor([&] { return link.ViewerAlive(); }));
    EXPECT_EQ(link.PostOpenViewer("/shows/stage.t3pj"), 0);
    int shows = 0;
    auto count = [&](const std::vector<uint8_t>& d) {
        if (d.size() < 4 + sizeof(ExtRequestData)) return;
        ExtRequestData r;
        std::memcpy(&r, d.data() + 4, sizeof r);
        if (r.code == kExtCodeShow) ++shows;
    };
    // The two show requests, however long the second heartbeat takes; then
    // no more while the heartbeats go on.
    while (shows < 2) {
        const std::vector<uint8_t> d = viewer->Receive(hx::testing::kHangLimitMs);
        if (d.empty()) break;
        count(d);
    }
    for (auto d = viewer->Receive(300); !d.empty(); d = viewer->Receive(300)) count(d);
    beating = false;
    heart.join();
    EXPECT_EQ(shows, 2);
    EXPECT_TRUE(link.ViewerAlive());
}

// The code of a request datagram, -1 for any other; 80 for the universes.
int KindOf(const std::vector<uint8_t>& d) {
    if (d.size() != 2052u) return -1;
    uint16_t type;
    std::memcpy(&type, d.data(), 2);
    if (type == 80) return 80;
    ExtRequestData r;
    std::memcpy(&r, d.data() + 4, sizeof r);
    return type == 10 ? r.code : -1;
}

// On the fixed port a program may hear a viewer it did not start: one an
// earlier program on that port left running, or one started by hand. Nobody
// listens where the program would send by default; the viewer whose
// heartbeats name its port is shown and fed there. Once the viewer the
// program started reports, that one is fed, and the other's heartbeats no
// longer take the frames away.
TEST(ViewerLink, TheViewerThatReportsIsTheOneShownAndFed) {
    FakeViewer left;
    ExtSrvSync link;
    link.SetViewerProgram("/nonexistent/OrvaneViewer");
    link.SetPorts(CBroadCast::kAnyPort, FreePort());
    ASSERT_EQ(link.Start(0, 0), 0);
    ASSERT_TRUE(link.IsListening());
    left.To(link.ReceiveWirePort());
    // The viewers' heartbeats, as a viewer sends them: all the time, not only
    // while the test polls (opening the viewer waits for a fresh one). The
    // other viewer's, and the program's own viewer's once it has a port.
    std::atomic<bool> beating{true}, done{false};
    std::atomic<uint16_t> own{0};
    // Each beat goes once the link has heard the one before (or the test let
    // them pause), so they come as fast as the link takes them, not at a pace.
    std::thread heart([&] {
        while (!done) {
            if (!beating) {
                hx::testing::WaitFor([&] { return done || beating; });
                continue;
            }
            const int heard = link.AliveCounter();
            left.SendRequest(kExtCodeHeartbeat, nullptr, 2052, left.Port());
            if (const uint16_t port = own) left.SendRequest(kExtCodeHeartbeat, nullptr, 2052, port);
            hx::testing::WaitFor([&] { return done || !beating || link.AliveCounter() != heard; });
        }
    });
    struct Join {
        std::atomic<bool>& done;
        std::thread& t;
        ~Join() {
            done = true;
            t.join();
        }
    } join{done, heart};
    ASSERT_TRUE(WaitFor([&] { return link.ViewerAlive(); }));
    // Opening the viewer shows the one that reports; none is started.
    EXPECT_EQ(link.PostOpenViewer("/shows/stage.3dpj"), 0);
    EXPECT_EQ(link.ViewerSocketPort(), 0);
    const std::vector<uint8_t> block(2048, 9);
    const auto post = [&] {
        for (int u = 0; u < 4; ++u) link.StoreDmxUniverse(block.data() + u * 512, u);
        return link.PostDmxFrame();
    };
    int shows = 0, frames = 0;
    const bool fed = WaitFor([&] {
        post();
        for (auto d = left.Receive(40); !d.empty(); d = left.Receive(0)) {
            shows += KindOf(d) == kExtCodeShow;
            frames += KindOf(d) == 80;
        }
        return shows > 0 && frames >= 3;
    });
    EXPECT_TRUE(fed) << shows << " show requests and " << frames << " frames reached it";

    // The program's own viewer: started when none reports (the socket it is
    // handed stays the program's), then reporting beside the other one.
    beating = false;
    ASSERT_TRUE(WaitFor([&] { return !link.ViewerAlive(); }));
    link.PostOpenViewer("/shows/stage.3dpj");
    own = link.ViewerSocketPort();
    ASSERT_NE(own, 0);
    beating = true;
    // Three heartbeats heard after that: the own viewer's among them.
    const int heard = link.AliveCounter();
    ASSERT_TRUE(WaitFor([&] { return link.AliveCounter() >= heard + 3; }));
    // Frames posted from here go to the program's own viewer: the other gets
    // none of them, though it goes on reporting.
    while (!left.Receive(0).empty()) {}
    int strayFrames = 0;
    for (int i = 0; i < 10; ++i) {
        post();
        for (auto d = left.Receive(40); !d.empty(); d = left.Receive(0))
            strayFrames += KindOf(d) == 80;
    }
    EXPECT_EQ(strayFrames, 0);
    link.StopWorker();
}

void AddDmxClip(CComponentList& list, int base, float bpm, int channels, bool fullName) {
    auto* c = new CComponent();
    c->header.kind = kClipDmx;
    std::strcpy(c->header.name, "cue");
    // A name that fills its field: the block still ends it inside.
    if (fullName) std::memset(c->header.name, 'N', sizeof c->header.name);
    c->header.dmxBaseChannel = base;
    auto f = CreateFixtureOfKind(101);
    f->keyGroups.RemoveAll();
    for (int i = 0; i < channels; ++i) f->AddChannel(i ? "TILT" : "PAN", 0, 100, 0, 0, 0, 255);
    f->effectBpm = bpm;
    c->fixtures.Add(f.release());
    list.Add(c);
}

// A sync of two DMX clips: the viewer maps a 0600 block of the computed
// size under an unguessable name, reads the layout and acknowledges.
TEST_F(LinkFixture, TimelineSyncWritesTheBlockAndCountsTheAcknowledgement) {
    CComponentList clips;
    AddDmxClip(clips, 10, 0.5f, 2);
    AddDmxClip(clips, 100, 300.0f, 3, true);
    ASSERT_EQ(link.SyncTimeline(&clips, 2), 0);
    std::vector<uint8_t> d = viewer->Receive(hx::testing::kHangLimitMs);
    ASSERT_EQ(d.size(), 2052u);
    ExtRequestData r;
    std::memcpy(&r, d.data() + 4, sizeof r);
    EXPECT_EQ(r.code, kExtCodeSyncTimeline);
    EXPECT_EQ(r.arg2, 2);  // the mode
    EXPECT_EQ(r.pointer, 0u);  // no address of ours leaves the process
    const std::string name(r.text);
    EXPECT_TRUE(std::regex_match(name, std::regex("CMDREQ_SYNC_PRJ[0-9]{3}_[0-9a-f]{16}"))) << name;
    const size_t expected = 8 + (236 + 200 + 2 * 114) + (236 + 200 + 3 * 114);
    EXPECT_EQ(r.arg1, static_cast<int32_t>(expected));

    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + hx::SharedMemory::objectName(name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    hx::SharedMemory block;
    ASSERT_TRUE(block.open(name, static_cast<size_t>(r.arg1), true));
    std::vector<ViewerSyncDevice> devices;
    ASSERT_EQ(
        ReadViewerSyncBlock(static_cast<const uint8_t*>(block.data()), block.size(), &devices), 0);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].device.baseChannel, 10);
    EXPECT_EQ(devices[0].device.fixtureCount, 1);
    EXPECT_EQ(devices[0].fixtures[0].fixture.effectBpm, 1.0f);
    EXPECT_EQ(devices[1].fixtures[0].fixture.effectBpm, 250.0f);
    ASSERT_EQ(devices[1].fixtures[0].channels.size(), 3u);
    EXPECT_STREQ(devices[1].fixtures[0].channels[1].name, "TILT");
    EXPECT_EQ(std::string(devices[1].device.clipName), std::string(126, 'N'));
    block.close();
    const int before = link.AliveCounter();
    viewer->SendRequest(kExtCodeSyncAck, &r);
    ASSERT_TRUE(WaitFor([&] { return link.SyncsEnded() == 1; }));
    EXPECT_EQ(link.LastSyncResult(), 0);
    EXPECT_EQ(link.AliveCounter(), before + 1);
    // After the sync the block is gone.
    hx::SharedMemory gone;
    EXPECT_FALSE(gone.open(name));
}

// An acknowledgement that is not this sync's (a late one of an earlier
// sync) does not make it done.
TEST_F(LinkFixture, ForeignAcknowledgementDoesNotCount) {
    CComponentList clips;
    AddDmxClip(clips, 1, 60.0f, 1);
    ASSERT_EQ(link.SyncTimeline(&clips, 4), 0);
    std::vector<uint8_t> d = viewer->Receive(hx::testing::kHangLimitMs);
    ASSERT_EQ(d.size(), 2052u);
    ExtRequestData r;
    std::memcpy(&r, d.data() + 4, sizeof r);
    r.serial += 1000;
    viewer->SendRequest(kExtCodeSyncAck, &r);
    ASSERT_TRUE(WaitFor([&] { return link.SyncsEnded() == 1; }));
    EXPECT_EQ(link.LastSyncResult(), -1);
    EXPECT_EQ(link.AliveCounter(), 0);
}

// The reader refuses blocks whose counts run past the bytes.
TEST(ViewerSyncBlock, ReaderChecksEveryCount) {
    std::vector<uint8_t> block(8 + 236 + 200, 0);
    int32_t devices = 1;
    std::memcpy(block.data() + 4, &devices, 4);
    int16_t fixtures = 1;
    std::memcpy(block.data() + 8 + 2, &fixtures, 2);
    std::vector<ViewerSyncDevice> out;
    EXPECT_EQ(ReadViewerSyncBlock(block.data(), block.size(), &out), 0);
    const struct {
        size_t offset;
        int32_t value;
        int width;
    } bad[] = {
        {4, 2, 4},  // a second device that is not there
        {4, -1, 4},
        {4, 0x7FFFFFFF, 4},
        {10, 2, 2},  // a second fixture
        {10, -1, 2},
        {8 + 236 + 52, 1, 4},  // a channel record that is not there
        {8 + 236 + 52, -5, 4},
    };
    for (const auto& b : bad) {
        std::vector<uint8_t> copy = block;
        std::memcpy(copy.data() + b.offset, &b.value, static_cast<size_t>(b.width));
        EXPECT_EQ(ReadViewerSyncBlock(copy.data(), copy.size(), &out), -1) << b.offset;
    }
    EXPECT_EQ(ReadViewerSyncBlock(block.data(), 7, &out), -1);

    // The first header word is 0, and every text field ends inside itself.
    const struct {
        size_t offset, size;
    } fields[] = {
        {0, 4},  // the first header word
        {8 + 4, 50},  // device name
        {8 + 54, 127},  // clip name
        {8 + 236 + 4, 40},  // fixture name
        {8 + 236 + offsetof(CFixtureData, profileName), 40},
    };
    for (const auto& f : fields) {
        std::vector<uint8_t> copy = block;
        std::memset(copy.data() + f.offset, 'A', f.size);
        EXPECT_EQ(ReadViewerSyncBlock(copy.data(), copy.size(), &out), -1) << f.offset;
        copy[f.offset + f.size - 1] = 0;  // the same text, ended
        EXPECT_EQ(ReadViewerSyncBlock(copy.data(), copy.size(), &out), f.offset == 0 ? -1 : 0)
            << f.offset;
    }
    {
        // A channel record with an unended name.
        std::vector<uint8_t> withChannel = block;
        int32_t one = 1;
        std::memcpy(withChannel.data() + 8 + 236 + 52, &one, 4);
        withChannel.resize(block.size() + 114, 0);
        EXPECT_EQ(ReadViewerSyncBlock(withChannel.data(), withChannel.size(), &out), 0);
        std::memset(withChannel.data() + block.size(), 'C', 30);
        EXPECT_EQ(ReadViewerSyncBlock(withChannel.data(), withChannel.size(), &out), -1);
    }
    block.push_back(0);  // bytes left over
    EXPECT_EQ(ReadViewerSyncBlock(block.data(), block.size(), &out), -1);
}

}  // namespace
