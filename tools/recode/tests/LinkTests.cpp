/*
 * Checks both directions of the recode tool's UDP link over loopback. For reports, a plain socket
 * stands in for the main program and the received bytes are compared at fixed offsets, so a change
 * of the packet layout shows up here. For requests, hand-made packets are sent to a started link,
 * and a callback counts what gets through. Each receiver is bound before anything is sent to it,
 * since UDP does not repeat a lost datagram.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/core/BroadCast.h"
#include "platform/core/Event.h"
#include "platform/core/UdpSocket.h"
#include "tools/recode/ExtCliRecode.h"
#include "common/testing/WaitFor.h"

namespace {

struct Listener {
    hx::UdpSocket socket;
    int port = 0;
    // When opening or binding fails, port stays 0.
    Listener() {
        if (socket.open() && socket.bind(hx::SocketAddress::loopback(0))) port = socket.localPort();
    }
    // One datagram, or an empty text after the limit of a hang.
    std::string Receive(uint32_t limitMs = 20000) {
        // Larger than the 2052 bytes expected, so a datagram that is too long shows in its size
        // instead of being cut to fit.
        char buffer[4096];
        const hx::RecvResult r = socket.receive(buffer, sizeof buffer, limitMs);
        return r.status == hx::RecvStatus::Ok ? std::string(buffer, r.size) : std::string();
    }
};

template <typename T>
T At(const std::string& bytes, size_t offset) {
    // Copied byte by byte because an offset into a string need not be aligned for T. The caller
    // must have checked that the bytes reach that far.
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

TEST(RecodeLink, AReportIsOneDatagramWithTheWholePath) {
    Listener main;
    ASSERT_NE(main.port, 0);
    ExtCliRecode link;  // not started: a report needs no worker
    link.SetPeer("127.0.0.1", main.port);

    const std::string longest = "/" + std::string(249, 'p');  // fills the 250-byte field
    for (const std::string& path : {std::string("/out/clip.take.AVI"), longest}) {
        ASSERT_EQ(link.SendFileRecoded(path), 0);
        const std::string d = main.Receive();
        ASSERT_EQ(d.size(), 2052u);
        EXPECT_EQ(At<uint16_t>(d, 0), 10);
        EXPECT_EQ(At<uint16_t>(d, 2), 296);
        EXPECT_EQ(At<int32_t>(d, 4), 0);
        EXPECT_EQ(At<int32_t>(d, 8), 10000);
        EXPECT_EQ(At<int32_t>(d, 12), 15005);
        EXPECT_EQ(CBroadCast::ReadDatagramText(d.data(), 2052, 20, 2032), path);
        // The rest of the text field must be zeros: for the 250-character path that is 2032 - 250
        // = 1782 bytes.
        EXPECT_EQ(d.substr(20 + path.size()), std::string(2032 - path.size(), '\0'));
    }
    // A path the field cannot hold is never sent cut.
    EXPECT_EQ(link.SendFileRecoded(longest + "x"), -1);
    EXPECT_EQ(link.SendFileRecoded(""), -1);
    // Datagrams wait in order, so reading "/next" first proves that the two refused calls sent
    // nothing.
    ASSERT_EQ(link.SendFileRecoded("/next"), 0);
    EXPECT_EQ(CBroadCast::ReadDatagramText(main.Receive().data(), 2052, 20, 2032), "/next");
}

// The count is atomic because the link's worker may call back while the test thread reads. It is
// raised before the event is set, so a woken test sees the new value.
struct ShowCounter {
    std::atomic<int> shows{0};
    hx::Event shown{false, false};
    static int OnRequest(const void* request, int code, void* user) {
        auto* self = static_cast<ShowCounter*>(user);
        EXPECT_EQ(request, nullptr);
        if (code == 10351) ++self->shows;
        self->shown.set();
        return 0;
    }
};

TEST(RecodeLink, OnlyTheShowRequestReachesTheWindow) {
    Listener free;  // a free port for the tool to listen on
    const int port = free.port;
    free.socket.close();
    ShowCounter counter;
    ExtCliRecode link;
    link.SetRequestCallback(&ShowCounter::OnRequest, &counter);
    ASSERT_EQ(link.Start(1, port), 0);
    ASSERT_TRUE(link.IsListening());

    // The length is passed separately from the packet, so that a cut datagram can be sent.
    auto send = [&](int group, int code, int length) {
        ExtRequestData r{};
        r.group = group;
        r.code = code;
        ExtSyncPacket p;
        BuildRequestPacket(&p, r);
        CBroadCast sender(1, port, nullptr);
        sender.SendTo(reinterpret_cast<const char*>(&p), length, "127.0.0.1", port);
    };
    send(10000, 10350, 2052);  // another code
    send(27500, 10351, 2052);  // another group
    send(10000, 10351, 1000);  // a short datagram
    send(10000, 10351, 2052);
    // A wrong request that got through would set the event too, and the count would then be 0 or
    // above 1.
    ASSERT_TRUE(counter.shown.wait(hx::testing::kHangLimitMs));
    // The three before it were queued first and ignored.
    EXPECT_EQ(counter.shows.load(), 1);
    EXPECT_EQ(link.QueuedCount(), 0);
    link.StopWorker();
}

}  // namespace
