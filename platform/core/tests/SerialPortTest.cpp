#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/core/Clock.h"
#include "platform/core/SerialPort.h"

namespace {

// A pty pair: we drive the master, the port under test opens the slave by path.
struct PtyPair {
    int master = -1;
    std::string slavePath;
    PtyPair() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            slavePath = name;
            ::close(slave);  // the port opens it again by path
        }
    }
    ~PtyPair() {
        if (master >= 0) ::close(master);
    }
};

TEST(SerialPort, ConfiguresRatesIncludingNonStandardOnes) {
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    hx::SerialPort port;
    for (uint32_t baud : {9600u, 57600u, 115200u, 250000u, 500000u}) {
        hx::SerialSettings s;
        s.baud = baud;
        s.stopBits = hx::StopBits::Two;
        ASSERT_TRUE(port.isOpen() ? port.configure(s) : port.open(pty.slavePath, s))
            << port.error();
        EXPECT_EQ(port.currentBaud(), baud);
    }
    termios t{};
    ASSERT_EQ(::tcgetattr(port.fd(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & PARENB);

    // A pty keeps 8 data bits without parity whatever is asked, so other
    // frames can only be checked for being accepted here.
    for (hx::Parity parity :
         {hx::Parity::Even, hx::Parity::Odd, hx::Parity::Mark, hx::Parity::Space}) {
        hx::SerialSettings s7;
        s7.dataBits = 7;
        s7.parity = parity;
        EXPECT_TRUE(port.configure(s7)) << port.error();
    }

    hx::SerialSettings bad;
    bad.dataBits = 9;
    EXPECT_FALSE(port.configure(bad));
}

TEST(SerialPort, ReadWriteWithTimeOutAndBreak) {
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    hx::SerialPort port;
    hx::SerialSettings s;
    s.baud = 250000;
    ASSERT_TRUE(port.open(pty.slavePath, s)) << port.error();

    // Raw mode: bytes pass unchanged, including CR, LF and 0x00.
    const std::string out("DMX\r\n\x00\xff", 7);
    ASSERT_EQ(port.write(out.data(), out.size()), 7);
    char buf[32] = {};
    ssize_t got = 0;
    const int64_t until = hx::hiresNowNs() + 2'000'000'000;
    while (got < 7 && hx::hiresNowNs() < until) {
        const ssize_t n = ::read(pty.master, buf + got, sizeof buf - static_cast<size_t>(got));
        if (n > 0) got += n;
    }
    ASSERT_EQ(got, 7);
    EXPECT_EQ(std::string(buf, 7), out);

    const std::string in("\x01\x02hello\r", 8);
    ASSERT_EQ(::write(pty.master, in.data(), in.size()), 8);
    char rb[32] = {};
    EXPECT_EQ(port.readFully(rb, 8, 2000), 8);
    EXPECT_EQ(std::string(rb, 8), in);

    const int64_t t0 = hx::hiresNowNs();
    EXPECT_EQ(port.read(rb, sizeof rb, 40), 0);  // time-out
    EXPECT_GE(hx::hiresNowNs() - t0, 39'000'000);
    EXPECT_EQ(port.read(rb, sizeof rb, 0), 0);

    EXPECT_TRUE(port.sendBreak(1));
    EXPECT_TRUE(port.flushInput());
    port.close();
    EXPECT_EQ(port.read(rb, 1, 0), -1);
    EXPECT_FALSE(port.open("/nonexistent/tty"));
    EXPECT_FALSE(port.open("/dev/null"));  // not a terminal
}

}  // namespace
