// The viewer's end of the link to the main program, driven by a test
// sender on 127.0.0.1: DMX datagrams, heartbeats, device hand-overs through
// shared memory and what is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/link/ViewerSyncBlock.h"
#include "common/model/Fixture.h"
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/core/LocalAddresses.h"
#include "platform/core/SharedMemory.h"
#include "platform/core/UdpSocket.h"
#include "common/core/BroadCast.h"
#include "viewer/app/ViewerLink.h"
#include "common/testing/WaitFor.h"
#include "platform/ui/Dialogs.h"
#include "ViewerTestSupport.h"

namespace {

constexpr uint32_t kHangMs = hx::testing::kHangLimitMs;

// What the link handed to its callback.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ViewerDmxUpdate> dmx;
    std::vector<int> syncs;  // codes
    std::vector<size_t> syncDevices;
    std::vector<std::vector<int>> syncFixtures;  // channels per fixture
    int shows = 0;

    void On(void* data, int code) {
        std::lock_guard g(lock);
        if (code == kExtCodeDmxFrame) dmx.push_back(*static_cast<ViewerDmxUpdate*>(data));
        if (code == kExtCodeShow) ++shows;
        if (code == kExtCodeSyncProject || code == kExtCodeSyncTimeline) {
            auto* list = static_cast<ViewerSyncList*>(data);
            syncs.push_back(code);
            syncDevices.push_back(list->devices.entries.size());
            std::vector<int> channels;
            for (DMX_DevViewer* d : list->devices.entries)
                for (CFixture* f : d->fixtures)
                    channels.push_back(static_cast<int>(f->keyGroups.RawArray().size()));
            syncFixtures.push_back(channels);
        }
        changed.notify_all();
    }
    template <class F>
    bool WaitUntil(F&& done) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(kHangMs), done);
    }
};

// The main program's side as far as these tests need it: a socket on the
// main program's port that sends to the viewer and receives its answers.
class TestSender {
public:
    explicit TestSender(const char* bindIp = "127.0.0.1") { socket_.bind(bindIp, 0); }
    uint16_t Port() const { return socket_.localPort(); }
    void To(uint16_t viewerPort) { viewer_ = hx::SocketAddress::loopback(viewerPort); }
    void Raw(const std::vector<uint8_t>& bytes) {
        socket_.sendTo(bytes.data(), bytes.size(), viewer_);
    }
    void Datagram(uint16_t type, int16_t length, uint8_t fill, size_t size = 2052) {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), &type, 2);
        std::memcpy(bytes.data() + 2, &length, 2);
        for (size_t i = 4; i < size; ++i) bytes[i] = fill;
        Raw(bytes);
    }
    void Request(const ExtRequestData& r) {
        ExtSyncPacket p;
        BuildRequestPacket(&p, r);
        std::vector<uint8_t> bytes(sizeof p);
        std::memcpy(bytes.data(), &p, sizeof p);
        Raw(bytes);
    }
    // The next request the viewer sent, with one of the codes; false on a
    // time-out (a hang guard).
    bool Next(std::initializer_list<int> codes, ExtRequestData* out) {
        for (;;) {
            uint8_t buffer[4096];
            const auto r = socket_.receive(buffer, sizeof buffer, kHangMs);
            if (r.status != hx::RecvStatus::Ok) return false;
            if (r.size != 2052) continue;
            uint16_t type;
            std::memcpy(&type, buffer, 2);
            if (type != 10) continue;
            ExtRequestData d;
            std::memcpy(&d, buffer + 4, sizeof d);
            for (int c : codes)
                if (d.code == c) {
                    *out = d;
                    return true;
                }
        }
    }

private:
    hx::UdpSocket socket_;
    hx::SocketAddress viewer_;
};

struct LinkRig : ::testing::Test {
    void SetUp() override {
        link.SetRequestCallback([this](void* d, int c) { rec.On(d, c); });
        // On a port the system picks: concurrent runs never meet.
        link.SetPorts(CBroadCast::kAnyPort, sender.Port());
        ASSERT_EQ(link.Start(1, 0), 0);
        ASSERT_TRUE(link.IsListening());
        viewerPort = link.ReceiveWirePort();
        sender.To(viewerPort);
    }
    // A universe-1 datagram of value v that must arrive: what was sent
    // before it from the same sender has been taken or dropped by then.
    void Sentinel(uint8_t v) {
        sender.Datagram(2, 512, v);
        ASSERT_TRUE(
            rec.WaitUntil([&] { return !rec.dmx.empty() && rec.dmx.back().bytes[0] == v; }));
    }
    uint16_t viewerPort = 0;
    Recorder rec;
    TestSender sender;
    ExtCliSync link;
};

TEST_F(LinkRig, DmxDatagramsFillTheirUniversesAndOddOnesAreDropped) {
    // Universe 3 of the four (type 3) with more bytes than a universe holds.
    sender.Datagram(3, 600, 0x33);
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.dmx.size() == 1; }));
    EXPECT_EQ(rec.dmx[0].offset, 1024);
    EXPECT_EQ(rec.dmx[0].count, 512);
    EXPECT_EQ(rec.dmx[0].universe, 2);
    std::vector<uint8_t> block = link.DmxBlock();
    EXPECT_EQ(block[1023], 0);
    EXPECT_EQ(block[1024], 0x33);
    EXPECT_EQ(block[1535], 0x33);
    EXPECT_EQ(block[1536], 0);

    // All four universes, only 100 bytes of them.
    sender.Datagram(80, 100, 0x50);
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.dmx.size() == 2; }));
    EXPECT_EQ(rec.dmx[1].offset, 0);
    EXPECT_EQ(rec.dmx[1].count, 100);
    block = link.DmxBlock();
    EXPECT_EQ(block[99], 0x50);
    EXPECT_EQ(block[100], 0);
    EXPECT_EQ(block[1024], 0x33);

    // Each of these is dropped whole: the sentinel after it is the next
    // update seen, and the block holds none of its bytes.
    struct Odd {
        const char* what;
        uint16_t type;
        int16_t length;
        size_t size;
    };
    const Odd odd[] = {
        {"2051 bytes", 80, 2048, 2051},    {"2053 bytes", 80, 2048, 2053},
        {"negative length", 80, -1, 2052}, {"negative universe length", 4, -300, 2052},
        {"zero length", 1, 0, 2052},       {"unknown type", 81, 2048, 2052}};
    uint8_t sentinel = 1;
    for (const Odd& o : odd) {
        const size_t before = rec.dmx.size();
        sender.Datagram(o.type, o.length, 0xEE, o.size);
        Sentinel(sentinel);
        std::lock_guard g(rec.lock);
        EXPECT_EQ(rec.dmx.size(), before + 1) << o.what;
        const std::vector<uint8_t> now = link.DmxBlock();
        EXPECT_EQ(std::count(now.begin(), now.end(), 0xEE), 0) << o.what;
        ++sentinel;
    }
}

TEST_F(LinkRig, OnlyThisMachinesLoopbackSendersAreHeard) {
    std::string outside;
    for (const hx::LocalAddress& a : hx::localIPv4Addresses(false))
        if (!a.loopback) outside = a.ipText();
    if (outside.empty()) GTEST_SKIP() << "no interface but loopback";
    TestSender stranger(outside.c_str());
    stranger.To(viewerPort);
    stranger.Datagram(80, 2048, 0xEE);
    Sentinel(7);
    const std::vector<uint8_t> block = link.DmxBlock();
    EXPECT_EQ(std::count(block.begin(), block.end(), 0xEE), 0);
}

TEST(ViewerLinkHeartbeat, OneASecondWhateverTheDmxRate) {
    std::atomic<uint32_t> now{5000};
    TestSender main;
    ExtCliSync link;
    link.SetClock([&] { return now.load(); });
    link.SetRequestCallback([](void*, int) {});
    link.SetPorts(CBroadCast::kAnyPort, main.Port());
    ASSERT_EQ(link.Start(1, 0), 0);
    main.To(link.ReceiveWirePort());
    ExtRequestData beat;
    ASSERT_TRUE(main.Next({kExtCodeHeartbeat}, &beat));
    EXPECT_EQ(beat.group, kExtGroupCommand);
    EXPECT_EQ(beat.serial, 0);
    // It names where it listens: the program that hears it feeds it there.
    EXPECT_EQ(beat.arg1, link.ReceiveWirePort());
    EXPECT_EQ(link.HeartbeatsSent(), 1);

    // DMX within the second (its last millisecond included): no heartbeat.
    auto dmx = [&](int n) {
        const int target = link.DmxRequests() + n;
        for (int i = 0; i < n; ++i) main.Datagram(80, 2048, 1);
        hx::Event never;
        for (uint32_t waited = 0; link.DmxRequests() < target && waited < kHangMs; ++waited)
            never.wait(1);
        ASSERT_GE(link.DmxRequests(), target);
    };
    dmx(5);
    now = 6000;
    dmx(3);
    EXPECT_EQ(link.HeartbeatsSent(), 1);
    // The first one after the second sends one.
    now = 6001;
    dmx(1);
    ASSERT_TRUE(main.Next({kExtCodeHeartbeat}, &beat));
    EXPECT_EQ(link.HeartbeatsSent(), 2);
}

// A hand-over block as the main program writes it.
struct Block {
    hx::SharedMemory memory;
    std::string name;
    size_t size = 0;
    Block(const std::string& n, const DmxDevViewerList& devices) : name(n) {
        size = ViewerSyncBlockSize(devices);
        EXPECT_TRUE(memory.create(name, size));
        EXPECT_EQ(WriteViewerSyncBlock(static_cast<uint8_t*>(memory.data()), size, devices), 0);
    }
    Block(const std::string& n, const std::vector<uint8_t>& bytes) : name(n), size(bytes.size()) {
        EXPECT_TRUE(memory.create(name, size));
        std::memcpy(memory.data(), bytes.data(), size);
    }
};

void AddDevice(DmxDevViewerList& list, const char* label, int channels) {
    auto* d = new DMX_DevViewer();
    std::snprintf(d->data.deviceName, sizeof d->data.deviceName, "%s", label);
    auto* f = new CFixture();
    for (int c = 0; c < channels; ++c) f->AddChannel("MAIN", 0, 100, 0, 0, 0, 255);
    d->fixtures.push_back(f);
    list.entries.push_back(d);
}

ExtRequestData SyncRequest(const std::string& name, int code, int size, int mode) {
    ExtRequestData r{};
    r.serial = 4711;
    r.group = kExtGroupCommand;
    r.code = code;
    std::snprintf(r.text, sizeof r.text, "%s", name.c_str());
    r.arg1 = size;
    r.arg2 = mode;
    return r;
}

std::string Unique(const char* base) {
    char token[32];
    std::snprintf(token, sizeof token, "_%x%x", static_cast<unsigned>(getpid()),
                  static_cast<unsigned>(hx::timeGetTime()));
    return base + std::string(token);
}

TEST_F(LinkRig, AHandOverIsReadAcknowledgedAndHandedOn) {
    DmxDevViewerList devices;
    AddDevice(devices, "Spot", 3);
    AddDevice(devices, "Wash", 1);
    Block block(Unique("CMDREQ_SYNC_PRJ001"), devices);
    // The request's size is not trusted: the mapping says how large it is.
    sender.Request(SyncRequest(block.name, kExtCodeSyncTimeline, 1 << 20, 2));
    ExtRequestData ack;
    ASSERT_TRUE(sender.Next({kExtCodeSyncAck}, &ack));
    EXPECT_EQ(ack.serial, 4711);
    EXPECT_STREQ(ack.text, block.name.c_str());
    EXPECT_EQ(ack.arg2, 2);
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.syncs.size() == 1; }));
    EXPECT_EQ(rec.syncs[0], kExtCodeSyncTimeline);
    EXPECT_EQ(rec.syncDevices[0], 2u);
    EXPECT_EQ(rec.syncFixtures[0], (std::vector<int>{3, 1}));

    sender.Request([] {
        ExtRequestData show{};
        show.group = kExtGroupCommand;
        show.code = kExtCodeShow;
        return show;
    }());
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.shows == 1; }));
}

TEST_F(LinkRig, AHandOverThatCannotBeReadIsNeitherAcknowledgedNorHandedOn) {
    DmxDevViewerList devices;
    AddDevice(devices, "Spot", 2);
    // 30000 fixtures claimed by one device in a 4 KB block.
    std::vector<uint8_t> liar(4096, 0);
    const int32_t header[2] = {0, 1};
    std::memcpy(liar.data(), header, sizeof header);
    const int16_t fixtures = 30000;
    std::memcpy(liar.data() + kViewerSyncHeaderSize + 2, &fixtures, 2);
    // One device, one fixture whose channel count runs past the end.
    DmxDevViewerList one;
    AddDevice(one, "Bar", 1);
    std::vector<uint8_t> channels(ViewerSyncBlockSize(one));
    ASSERT_EQ(WriteViewerSyncBlock(channels.data(), channels.size(), one), 0);
    const int32_t tooMany = 1000;
    std::memcpy(channels.data() + kViewerSyncHeaderSize + kViewerDeviceSize + 52, &tooMany, 4);
    // More devices than the bytes could hold.
    std::vector<uint8_t> devicesPast(kViewerSyncHeaderSize + kViewerDeviceSize, 0);
    const int32_t many[2] = {0, 9};
    std::memcpy(devicesPast.data(), many, sizeof many);

    Block good(Unique("CMDREQ_SYNC_PRJ002"), devices);
    Block stranger(Unique("OTHER_SYNC_PRJ002"), devices);
    Block a(Unique("CMDREQ_SYNC_PRJ003"), liar);
    Block b(Unique("CMDREQ_SYNC_PRJ004"), channels);
    Block c(Unique("CMDREQ_SYNC_PRJ005"), devicesPast);
    struct Bad {
        const char* what;
        std::string name;
        int size;
    };
    const Bad bad[] = {
        {"a name that is not the main program's", stranger.name, int(stranger.size)},
        {"a path as its name", "../" + good.name, int(good.size)},
        {"a block that does not exist", "CMDREQ_SYNC_PRJ999_abc", 64},
        {"a negative size", good.name, -1},
        {"30000 fixtures in 4 KB", a.name, 4096},
        {"channels past the end", b.name, int(b.size)},
        {"devices past the end", c.name, int(c.size)},
    };
    int refused = 0;
    for (const Bad& x : bad) {
        sender.Request(SyncRequest(x.name, kExtCodeSyncProject, x.size, 2));
        // The good one after it is the first to be acknowledged.
        ExtRequestData r = SyncRequest(good.name, kExtCodeSyncProject, int(good.size), 2);
        r.serial = ++refused;
        sender.Request(r);
        ExtRequestData ack;
        ASSERT_TRUE(sender.Next({kExtCodeSyncAck}, &ack)) << x.what;
        EXPECT_EQ(ack.serial, refused) << x.what;
        EXPECT_EQ(link.SyncsRefused(), refused) << x.what;
    }
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.syncs.size() == std::size(bad); }));
    std::lock_guard g(rec.lock);
    for (size_t n : rec.syncDevices) EXPECT_EQ(n, 1u);
}

TEST(ViewerLinkNames, OnlyTheMainProgramsBlockNamesAreOpened) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"CMDREQ_SYNC_PRJ001", true},
        {"CMDREQ_SYNC_PRJ1234", true},
        {"CMDREQ_SYNC_PRJ001_0123abcdef456789", true},
        {"CMDREQ_SYNC_PRJ01", false},
        {"CMDREQ_SYNC_PRJ", false},
        {"CMDREQ_SYNC_PRJ001_", false},
        {"CMDREQ_SYNC_PRJ001_xyz", false},
        {"CMDREQ_SYNC_PRJ001/../x", false},
        {"/CMDREQ_SYNC_PRJ001", false},
        {"cmdreq_sync_prj001", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtCliSync::IsSyncBlockName(c.name, std::strlen(c.name) + 1), c.ok) << c.name;
    // A name without its end inside the field is none.
    const char full[18] = {'C', 'M', 'D', 'R', 'E', 'Q', '_', 'S', 'Y',
                           'N', 'C', '_', 'P', 'R', 'J', '0', '0', '1'};
    EXPECT_FALSE(ExtCliSync::IsSyncBlockName(full, sizeof full));
}

}  // namespace

namespace {

// The viewer's window with its link: given the socket the main program
// bound for it, it listens there and says nothing; started by hand while
// another program holds its link's port, it works on without the link and
// tells the operator once.
TEST(ViewerLinkPort, AHandedSocketIsHeardATakenPortIsToldOnce) {
    viewertest::App();
    hx::UdpSocket held;
    ASSERT_TRUE(held.bind(hx::SocketAddress::loopback(0)));
    const uint16_t port = held.localPort();
    for (const bool handed : {true, false}) {
        SCOPED_TRACE(handed ? "handed" : "taken");
        hx::ScriptedDialogs dialogs;
        dialogs.answerMessage(hx::IDOK);
        ViewerMainWindow::Options o = viewertest::Options(viewertest::Tmp("port.t3pj"), false);
        o.startLink = true;
        o.linkSendPort = CBroadCast::kAnyPort;
        if (handed)
            o.linkSocket = ::dup(held.fd());  // as the main program hands it down
        else
            o.linkReceivePort = port;
        ViewerMainWindow window(o);
        window.show();
        EXPECT_EQ(window.Link()->IsListening(), handed);
        EXPECT_EQ(window.Link()->ReceiveWirePort(), handed ? port : 0);
        // Told on the window's first turn of events, and only then.
        if (!handed) viewertest::WaitFor([&] { return !dialogs.messages().empty(); });
        hx::testing::WaitForEvents([] { return false; }, std::chrono::milliseconds(300));
        ASSERT_EQ(dialogs.messages().size(), handed ? 0u : 1u);
        if (!handed) {
            EXPECT_NE(dialogs.messages()[0].text.find(std::to_string(port)), std::string::npos)
                << dialogs.messages()[0].text;
        }
    }
}

}  // namespace
