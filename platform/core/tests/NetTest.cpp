/*
 * Exercises UdpSocket and the local address list with real sockets on this machine. Receivers bind
 * to port 0, so the system picks a free port, and the tests read it back with localPort() before
 * they send; a fixed port could collide with another program. Datagrams go from one socket to
 * another within one thread, which works because the system queues them until receive() is called.
 * The multicast test skips itself where joining the group or sending to it fails.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/LocalAddresses.h"
#include "platform/core/UdpSocket.h"

namespace {

TEST(UdpSocket, LoopbackRoundTripWithSenderAndTruncationDetection) {
    hx::UdpSocket rx, tx;
    ASSERT_TRUE(rx.bind("127.0.0.1", 0)) << rx.error();
    const uint16_t port = rx.localPort();
    ASSERT_NE(port, 0);
    // Bound before sending, so that tx.localAddress() is the exact address that r.from is compared
    // with.
    ASSERT_TRUE(tx.bind(hx::SocketAddress::loopback(0))) << tx.error();
    const hx::SocketAddress to = hx::SocketAddress::loopback(port);

    char buf[16];
    // Nothing there: time-out after about the time asked.
    const int64_t t0 = hx::hiresNowNs();
    EXPECT_EQ(rx.receive(buf, sizeof buf, 30).status, hx::RecvStatus::Timeout);
    // 30 ms were asked for; the limit of 29,000,000 ns leaves 1 ms of slack.
    EXPECT_GE(hx::hiresNowNs() - t0, 29'000'000);

    // Sizes around the 16-byte buffer: 16 just fits and 17 is the first to be cut. An empty
    // datagram is a real one, so it gives Ok with size 0 and not Timeout.
    struct Case {
        size_t size;
        hx::RecvStatus status;
    } cases[] = {{5, hx::RecvStatus::Ok},
                 {16, hx::RecvStatus::Ok},
                 {17, hx::RecvStatus::Truncated},
                 {530, hx::RecvStatus::Truncated},
                 {0, hx::RecvStatus::Ok}};
    for (const Case& c : cases) {
        std::vector<char> payload(c.size);
        for (size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(tx.sendTo(payload.data(), payload.size(), to)) << tx.error();
        const hx::RecvResult r = rx.receive(buf, sizeof buf, 2000);
        EXPECT_EQ(r.status, c.status) << c.size;
        EXPECT_EQ(r.size, c.size);  // the real length, also when truncated
        EXPECT_EQ(r.from, tx.localAddress());
        EXPECT_TRUE(r.from.isLoopback());
        // For a truncated datagram c.size is larger than buf, and comparing that many bytes would
        // read past its end.
        if (r.status == hx::RecvStatus::Ok && c.size > 0) {
            EXPECT_EQ(std::memcmp(buf, payload.data(), c.size), 0);
        }
    }
    // A truncated datagram is gone; the next one arrives whole.
    ASSERT_TRUE(tx.sendTo("next", 4, to));
    const hx::RecvResult r = rx.receive(buf, sizeof buf, 2000);
    EXPECT_EQ(r.status, hx::RecvStatus::Ok);
    EXPECT_EQ(std::string(buf, r.size), "next");
}

TEST(UdpSocket, ErrorsAndOptions) {
    hx::UdpSocket a, b;
    ASSERT_TRUE(a.bind("127.0.0.1", 0));
    EXPECT_FALSE(b.bind("127.0.0.1", a.localPort()));  // port taken
    EXPECT_FALSE(b.error().empty());
    EXPECT_FALSE(b.bind("not-an-ip", 0));
    EXPECT_TRUE(a.setBroadcast(true));
    EXPECT_TRUE(a.setReceiveBufferSize(1 << 16));

    hx::UdpSocket unbound;
    char buf[4];
    EXPECT_EQ(unbound.receive(buf, sizeof buf, 0).status, hx::RecvStatus::Error);

    EXPECT_EQ(hx::SocketAddress::parse("10.1.2.3", 6454)->toString(), "10.1.2.3:6454");
    // All four parts are required, though inet_aton would accept "10.1.2".
    EXPECT_FALSE(hx::SocketAddress::parse("10.1.2").has_value());
    EXPECT_FALSE(hx::SocketAddress::parse("256.1.1.1").has_value());
}

// A socket handed down by the program that started this one is taken only
// when it is what it must be: a datagram socket bound to a loopback port.
// Once taken it goes no further (close on exec) and receives.
TEST(UdpSocket, AdoptsOnlyABoundLoopbackDatagramSocket) {
    hx::UdpSocket any, unbound, loopback;
    ASSERT_TRUE(any.bind("0.0.0.0", 0));
    ASSERT_TRUE(unbound.open());
    ASSERT_TRUE(loopback.bind("127.0.0.1", 0));
    const int stream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup() gives adopt() a descriptor of its own while the first object keeps its own. The copy
    // starts without close-on-exec, so the FD_CLOEXEC check below shows that adopt() sets it.
    struct {
        const char* what;
        int fd;
        bool taken;
    } const cases[] = {{"no descriptor", -1, false},
                       {"a file", file, false},
                       {"a stream socket", stream, false},
                       {"an unbound socket", ::dup(unbound.fd()), false},
                       {"a socket on every interface", ::dup(any.fd()), false},
                       {"a loopback socket", ::dup(loopback.fd()), true}};
    for (const auto& c : cases) {
        hx::UdpSocket s;
        EXPECT_EQ(s.adopt(c.fd), c.taken) << c.what;
        if (!c.taken) {
            EXPECT_FALSE(s.isOpen()) << c.what;
            continue;
        }
        EXPECT_EQ(s.localPort(), loopback.localPort());
        EXPECT_NE(::fcntl(s.fd(), F_GETFD) & FD_CLOEXEC, 0);
        hx::UdpSocket tx;
        ASSERT_TRUE(tx.sendTo("hi", 2, hx::SocketAddress::loopback(s.localPort())));
        char buf[4];
        EXPECT_EQ(s.receive(buf, sizeof buf, 2000).status, hx::RecvStatus::Ok);
    }
    // A refused descriptor stays with the caller and is closed here; the accepted one now belongs
    // to the socket that took it.
    for (const auto& c : cases)
        if (!c.taken && c.fd >= 0) ::close(c.fd);
}

TEST(UdpSocket, MulticastJoinAndLoopDelivery) {
    hx::UdpSocket rx;
    ASSERT_TRUE(rx.bind("0.0.0.0", 0, true));
    if (!rx.joinMulticast("239.255.42.99", "127.0.0.1"))
        GTEST_SKIP() << "no multicast here: " << rx.error();
    hx::UdpSocket tx;
    ASSERT_TRUE(tx.setMulticastInterface("127.0.0.1"));
    ASSERT_TRUE(tx.setMulticastLoop(true));
    // TTL 0 keeps the datagram on this host, and the loop option set above is what still delivers
    // it to a local member of the group.
    ASSERT_TRUE(tx.setMulticastTtl(0));
    if (!tx.sendTo("mc", 2, *hx::SocketAddress::parse("239.255.42.99", rx.localPort())))
        GTEST_SKIP() << "no multicast route: " << tx.error();
    char buf[8];
    const hx::RecvResult r = rx.receive(buf, sizeof buf, 2000);
    EXPECT_EQ(r.status, hx::RecvStatus::Ok);
    EXPECT_EQ(std::string(buf, r.size), "mc");
    EXPECT_TRUE(rx.leaveMulticast("239.255.42.99", "127.0.0.1"));
}

TEST(LocalAddresses, ListsLoopbackAndHonoursCapacity) {
    const auto all = hx::localIPv4Addresses(true);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const hx::LocalAddress& a) {
        return a.loopback && a.ipText() == "127.0.0.1";
    }));
    const auto external = hx::localIPv4Addresses(false);
    EXPECT_TRUE(std::none_of(external.begin(), external.end(),
                             [](const hx::LocalAddress& a) { return a.loopback; }));

    uint32_t out[2] = {0xDEADBEEF, 0xDEADBEEF};
    // The result counts the addresses written, not those found: capacity 1 gives 1 and leaves the
    // marker in out[1], and capacity 0 gives 0 although the list is not empty.
    EXPECT_EQ(hx::localIPv4Addresses(out, 1, true), 1u);
    EXPECT_EQ(out[1], 0xDEADBEEFu);  // nothing past the capacity
    EXPECT_EQ(hx::localIPv4Addresses(out, 0, true), 0u);
}

}  // namespace
