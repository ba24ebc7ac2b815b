/*
 * Checks UDP senders and receivers, the serial port and the list of local addresses against the
 * real system. The network tests start a receiver on loopback, send datagrams to it and wait for
 * its callback, which runs on the receiver's thread and stores what arrived under a mutex. The
 * serial test uses a pseudo terminal in place of a device: the test holds one end and CSerialPort
 * opens the other. Failures are provoked on purpose, with taken ports, bad arguments and missing
 * devices.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/BroadCast.h"
#include "common/core/SerialPort.h"
#include "platform/core/Log.h"
#include "platform/core/UdpSocket.h"
#include "common/testing/OtherUser.h"
#include "common/testing/WaitFor.h"

namespace {

using namespace std::chrono_literals;

// Shared between the receiver's thread, which appends, and the test, which polls count(). Tests
// declare it before the receiver, so it is destroyed after it and the callback never gets a dead
// pointer.
struct Received {
    std::mutex mutex;
    std::vector<std::string> datagrams;
    size_t count() {
        std::lock_guard<std::mutex> g(mutex);
        return datagrams.size();
    }
    // Static, because the receiver takes a plain function; the object comes back through the user
    // pointer.
    static int Callback(const char* data, int length, void* user) {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> g(self->mutex);
        // The bytes behind the datagram are zero: a text without its
        // terminator ends inside the buffer.
        self->datagrams.emplace_back(data, static_cast<size_t>(length));
        EXPECT_EQ(data[length], '\0');
        return 0;
    }
};

// A free port value whose low 16 bits are free on the loopback interface.
int FreePortValue() {
    // Binding to port 0 makes the system pick a free port. The probe is gone on return, so the
    // port is free for the test, though not reserved.
    hx::UdpSocket probe;
    EXPECT_TRUE(probe.bind(hx::SocketAddress::loopback(0)));
    return 65536 + probe.localPort();  // exercises the 16-bit wire arithmetic
}

TEST(BroadCast, PortsAndDefaults) {
    // The wire port is the low 16 bits: 77777 - 65536 = 12241. Values below 65536, such as 44444,
    // stay as they are.
    EXPECT_EQ(CBroadCast::WirePort(77777), 12241);
    EXPECT_EQ(CBroadCast::WirePort(88888), 23352);
    EXPECT_EQ(CBroadCast::WirePort(77780), 12244);
    EXPECT_EQ(CBroadCast::WirePort(44444), 44444);
    EXPECT_EQ(CBroadCast::WirePort(55555), 55555);
    // Port 0 and a null address select the defaults.
    CBroadCast b(1, 0, nullptr);
    EXPECT_EQ(b.GetPort(), 44444);
    EXPECT_STREQ(b.GetAddress(), CBroadCast::kDefaultAddress);
    EXPECT_EQ(b.GetDatagramSize(), 432);
    CBroadCast longAddress(1, 5, "0123456789abcdefghij");
    // The twenty characters are cut to fifteen, the length of the longest dotted IPv4 address.
    EXPECT_EQ(std::strlen(longAddress.GetAddress()), 15u);
    // A sender that was never started has nothing to close.
}

TEST(BroadCast, ReceiverTakesOnlyTheConfiguredSize) {
    const int port = FreePortValue();
    Received got;
    CBroadCast receiver(2, port, "127.0.0.1");
    receiver.SetDatagramSize(CBroadCast::kLinkDatagramSize);
    receiver.SetReceiveCallback(&Received::Callback, &got);
    ASSERT_EQ(receiver.Start(), 0);
    EXPECT_TRUE(receiver.IsReceiving());
    EXPECT_EQ(receiver.StartReceiver(), 0);  // a second start starts no second thread

    CBroadCast sender(1, port, "127.0.0.1");
    // One byte more than the accepted size, so the same buffer serves for a datagram that is too
    // short, one too long and one that fits.
    std::vector<char> payload(2053, 'x');
    EXPECT_EQ(sender.SendTo(payload.data(), 2051, "127.0.0.1", port), 0);
    EXPECT_EQ(sender.SendTo(payload.data(), 2053, "127.0.0.1", port), 0);
    payload[0] = 'A';
    EXPECT_EQ(sender.SendTo(payload.data(), 2052, "127.0.0.1", port), 0);
    hx::testing::WaitFor([&] { return got.count() >= 1; });
    // A marker after the three shows that the odd sizes had their chance.
    payload[0] = 'B';
    EXPECT_EQ(sender.SendTo(payload.data(), 2052, "127.0.0.1", port), 0);
    hx::testing::WaitFor([&] { return got.count() >= 2; });
    // Exactly two: the sizes 2051 and 2053 were dropped, although the sender reported both as
    // sent.
    ASSERT_EQ(got.count(), 2u);
    EXPECT_EQ(got.datagrams[0].size(), 2052u);
    EXPECT_EQ(got.datagrams[0][0], 'A');
    EXPECT_EQ(got.datagrams[1][0], 'B');

    // The receive wakes for its stop event between datagrams: the stop joins
    // the thread instead of giving up on it and leaving it detached.
    std::string logged;
    // The logger writes into the local text by reference, so the previous one has to be put back
    // before that text goes out of scope.
    const auto previous =
        hx::setPlatformLogger([&](int, const std::string& text) { logged += text + "\n"; });
    EXPECT_EQ(receiver.StopReceiver(), 0);
    hx::setPlatformLogger(previous);
    EXPECT_EQ(logged.find("UdpReceive"), std::string::npos) << logged;
    EXPECT_FALSE(receiver.IsReceiving());
    EXPECT_EQ(receiver.StopReceiver(), 0);
}

// A receiver on kAnyPort listens where the system lets it (so concurrent
// programs never meet on a port) and says where; a sender sends nowhere.
TEST(BroadCast, ReceiverOnAnyPortSaysWhichPortItGot) {
    Received got;
    CBroadCast receiver(2, CBroadCast::kAnyPort, "127.0.0.1");
    receiver.SetDatagramSize(16);
    receiver.SetReceiveCallback(&Received::Callback, &got);
    EXPECT_EQ(receiver.BoundWirePort(), 0);
    ASSERT_EQ(receiver.Start(), 0);
    const uint16_t port = receiver.BoundWirePort();
    ASSERT_NE(port, 0);
    hx::UdpSocket squatter;
    // Only a port that is really bound refuses a second socket, so this proves the reported
    // number.
    EXPECT_FALSE(squatter.bind(hx::SocketAddress::loopback(port)));
    CBroadCast sender(1, 0, "127.0.0.1");
    const std::vector<char> payload(16, 'q');
    EXPECT_EQ(sender.SendTo(payload.data(), 16, "127.0.0.1", port), 0);
    ASSERT_TRUE(hx::testing::WaitFor([&] { return got.count() >= 1; }));
    // kAnyPort is a wish for receiving, not a destination, so sending to it fails.
    EXPECT_EQ(sender.SendTo(payload.data(), 16, "127.0.0.1", CBroadCast::kAnyPort), -1);
    EXPECT_EQ(receiver.StopReceiver(), 0);
    EXPECT_EQ(receiver.BoundWirePort(), 0);
}

TEST(BroadCast, ReceiverListensOnLoopbackOnly) {
    const int port = FreePortValue();
    CBroadCast receiver(2, port, "127.0.0.1");
    ASSERT_EQ(receiver.StartReceiver(), 0);
    // The port is taken on 127.0.0.1, not on every interface.
    hx::UdpSocket other;
    EXPECT_FALSE(other.bind(hx::SocketAddress::loopback(CBroadCast::WirePort(port))));
    hx::UdpSocket any;
    // Whether the wildcard address may share the port is up to the system. Both success and "in
    // use" are accepted; only another error fails the test.
    EXPECT_TRUE(any.bind(hx::SocketAddress::any(CBroadCast::WirePort(port))) ||
                any.error().find("in use") != std::string::npos);
}

TEST(BroadCast, FailuresAreReported) {
    const int port = FreePortValue();
    hx::UdpSocket squatter;
    // Occupies the wire port first, so that the receiver's start must fail.
    ASSERT_TRUE(squatter.bind(hx::SocketAddress::loopback(CBroadCast::WirePort(port))));
    CBroadCast receiver(2, port, "127.0.0.1");
    std::string logged;
    const auto previous =
        hx::setPlatformLogger([&](int, const std::string& text) { logged += text + "\n"; });
    EXPECT_EQ(receiver.Start(), -1);
    hx::setPlatformLogger(previous);
    // The log names the port as it is on the wire, never the owner's value.
    EXPECT_NE(logged.find("port: " + std::to_string(CBroadCast::WirePort(port)) + " "),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(std::to_string(port)), std::string::npos) << logged;
    EXPECT_FALSE(receiver.IsReceiving());
    // Stopping a receiver that never ran is no error.
    EXPECT_EQ(receiver.StopReceiver(), 0);

    CBroadCast sender(1, 0, nullptr);
    const char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(sender.SendTo(data, 4, "not-an-address", 5000), -1);
    EXPECT_EQ(sender.SendTo(data, 0, "127.0.0.1", 5000), -1);
    EXPECT_EQ(sender.SendTo(nullptr, 4, "127.0.0.1", 5000), -1);
    // A UDP datagram over IPv4 carries at most 65507 bytes, so 70000 can never be sent.
    std::vector<char> huge(70000);
    EXPECT_EQ(sender.SendTo(huge.data(), 70000, "127.0.0.1", 5000), -1);
}

TEST(BroadCast, DatagramTextStaysInsideTheDatagram) {
    // The text ends at whichever comes first: a zero byte, the given maximum or the end of the
    // datagram. From 0 the zero at index 2 gives "ab"; from 4 with a maximum of 16 only the four
    // bytes up to 8 are left.
    const char d[8] = {'a', 'b', 0, 'z', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(CBroadCast::ReadDatagramText(d, 8, 0, 4), "ab");
    EXPECT_EQ(CBroadCast::ReadDatagramText(d, 8, 4, 16),
              "cdef");  // no terminator: ends with the datagram
    EXPECT_EQ(CBroadCast::ReadDatagramText(d, 8, 4, 2), "cd");
    // A start at or past the end, or below zero, gives an empty text.
    EXPECT_EQ(CBroadCast::ReadDatagramText(d, 8, 8, 4), "");
    EXPECT_EQ(CBroadCast::ReadDatagramText(d, 8, -1, 4), "");
}

TEST(SerialPort, PtyRoundTripAndFailures) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end cannot be opened until it has been granted and unlocked.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied at once, since ptsname returns a buffer that a later call may overwrite.
    const std::string slave = ptsname(master);
    // An environment variable named after the port number overrides the device path. Without one,
    // port 8 becomes ttyS7, because ttyS counts from 0.
    setenv("HALVEX_COM7", slave.c_str(), 1);
    EXPECT_EQ(CSerialPort::DevicePathForPort(7), slave);
    // Numbers outside the accepted range, here 0 and 256, give an empty path.
    EXPECT_EQ(CSerialPort::DevicePathForPort(0), "");
    EXPECT_EQ(CSerialPort::DevicePathForPort(256), "");
    unsetenv("HALVEX_COM8");
    EXPECT_EQ(CSerialPort::DevicePathForPort(8), "/dev/ttyS7");

    CSerialPort port;
    port.Open(7, 500000, 2, 8, 0, 0, 0);  // 8N1, no flow control
    ASSERT_TRUE(port.IsOpen()) << port.GetError();
    CSerialLineState state;
    port.GetState(&state);
    EXPECT_EQ(state.baud, 500000);
    EXPECT_EQ(state.parity, 2);
    // Without this the read below would wait for bytes that nobody has sent yet.
    port.SetNonBlockingReads();
    char buf[16] = {};
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);  // nothing there: returns at once
    EXPECT_EQ(port.Write("ping", 4), 4);
    char in[8] = {};
    // Up to 100 tries, 5 ms apart, give the written bytes time to reach the other end.
    for (int i = 0; i < 100; ++i) {
        const ssize_t n = read(master, in, 4);
        if (n == 4) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(std::string(in, 4), "ping");
    ASSERT_EQ(write(master, "pong", 4), 4);
    port.SetBlockingReads();
    EXPECT_EQ(port.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");

    port.Open(7, 9600, 2, 8, 0, 0, 0);  // reopen closes the old port first
    EXPECT_TRUE(port.IsOpen());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // A closed port reads and writes nothing and returns 0.
    EXPECT_EQ(port.Read(buf, 4), 0);
    EXPECT_EQ(port.Write("x", 1), 0);

    setenv("HALVEX_COM9", "/dev/does-not-exist", 1);
    port.Open(9, 9600, 2, 8, 0, 0, 0);
    // A failed Open shows in IsOpen, so callers have to ask before using the port.
    EXPECT_FALSE(port.IsOpen());
    close(master);
}

TEST(LocalAddresses, BoundedByCapacityAndLoopbackFlag) {
    LocalIpTable table;
    ASSERT_EQ(GetLocalIpAddresses(&table, 1), 0);
    ASSERT_GE(table.count, 1);
    bool sawLoopback = false;
    for (int i = 0; i < table.count; ++i)
        if (table.entries[i].loopback) {
            sawLoopback = true;
            EXPECT_STREQ(table.entries[i].address, "127.0.0.1");
            // The value is kept in network byte order, hence the htonl around 127.0.0.1.
            EXPECT_EQ(table.entries[i].addressValue, htonl(0x7F000001u));
        }
    EXPECT_TRUE(sawLoopback);
    LocalIpTable noLoop;
    ASSERT_EQ(GetLocalIpAddresses(&noLoop, 0), 0);
    // Leaving out loopback must drop one entry and nothing else.
    EXPECT_EQ(noLoop.count, table.count - 1);

    LocalIpEntry one[1];
    std::memset(one, 0xAB, sizeof one);
    // Starts at -1 so that the 0 below can only come from the call. With no capacity nothing may
    // be stored.
    int count = -1;
    ASSERT_EQ(GetLocalIpAddresses(one, 0, &count, 1), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetLocalIpAddresses(static_cast<LocalIpTable*>(nullptr), 1), -1);
}

}  // namespace

namespace {

// A local link serves its own user: a datagram another user's program sends
// to the port is refused, while the own user's datagrams still arrive.
TEST(BroadCast, ReceiverRefusesAnotherUsersDatagrams) {
    Received got;
    CBroadCast receiver(2, CBroadCast::kAnyPort, "127.0.0.1");
    receiver.SetDatagramSize(16);
    receiver.SetReceiveCallback(&Received::Callback, &got);
    ASSERT_EQ(receiver.Start(), 0);
    const uint16_t port = receiver.BoundWirePort();
    const std::vector<char> payload(16, 'o');
    if (hx::testing::CanActAsOtherUser()) {
        hx::testing::OtherUserSender other(payload.data(), payload.size(), port);
        // Waits until the refusal has been counted, so the empty result below means refused, not
        // still on its way.
        ASSERT_TRUE(hx::testing::WaitFor([&] { return receiver.RefusedCount() >= 1; }));
        EXPECT_EQ(other.Finish(), 0);
        EXPECT_EQ(got.count(), 0u);
    }
    CBroadCast sender(1, 0, "127.0.0.1");
    EXPECT_EQ(sender.SendTo(payload.data(), 16, "127.0.0.1", port), 0);
    ASSERT_TRUE(hx::testing::WaitFor([&] { return got.count() >= 1; }));
    // Exactly one: the own datagram arrived, and the other user's did not come in late.
    EXPECT_EQ(got.count(), 1u);
    // Skips only at the end, so the own user's part has been checked even without root.
    if (!hx::testing::CanActAsOtherUser()) GTEST_SKIP() << "another user needs root";
}

}  // namespace
