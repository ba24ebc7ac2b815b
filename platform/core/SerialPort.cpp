/*
 * Drives a serial line through a non-blocking descriptor: read and write try the system call first
 * and poll only when the driver has nothing to give or no room. open hands the new descriptor to
 * configure, which sets raw mode and framing through termios and then the rate through the
 * termios2 helpers. readFully is built on read, with one deadline over all its rounds. fail turns
 * errno into the text kept in error_, so it has to run straight after the failing call.
 */
#include "platform/core/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Clock.h"
#include "platform/core/Event.h"

namespace hx {
namespace detail {
bool setSerialBaud(int fd, uint32_t baud);
uint32_t getSerialBaud(int fd);
}  // namespace detail

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::fail(const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
}

bool SerialPort::open(const std::string& devicePath, const SerialSettings& settings) {
    close();
    error_.clear();
    path_ = devicePath;
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a carrier signal and later makes read and
        // write report EAGAIN instead of blocking past their poll loops.
        fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail("open " + devicePath);
    fd_ = fd;
    if (!::isatty(fd_)) {
        error_ = devicePath + " is not a terminal device";
        close();
        return false;
    }
    if (!configure(settings)) {
        const std::string e = error_;
        close();
        error_ = e;
        return false;
    }
    return true;
}

bool SerialPort::configure(const SerialSettings& s) {
    if (fd_ < 0) {
        error_ = "port not open";
        return false;
    }
    if (s.dataBits < 5 || s.dataBits > 8 || s.baud == 0) {
        error_ = "unsupported serial settings";
        return false;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return fail("tcgetattr " + path_);
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem status lines, so a device without carrier still works; CREAD
    // switches the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The range check above keeps the index within 0..3: 8 data bits pick sizes[3], which is CS8.
    t.c_cflag |= sizes[s.dataBits - 5];
    switch (s.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.parity != Parity::None) t.c_iflag |= INPCK;
    if (s.stopBits == StopBits::Two) t.c_cflag |= CSTOPB;
    if (s.rtsCts) t.c_cflag |= CRTSCTS;
    // With both at 0 a read returns at once, possibly with 0 bytes. That is why read() takes 0 as
    // "nothing yet" and not as end of file.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return fail("tcsetattr " + path_);
    // The rate goes last: the helper reads the settings just stored and changes only the rate
    // fields, so the framing set above survives.
    if (!detail::setSerialBaud(fd_, s.baud))
        return fail("set rate " + std::to_string(s.baud) + " on " + path_);
    return true;
}

void SerialPort::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

long SerialPort::read(void* buffer, size_t size, uint32_t timeoutMs) {
    if (fd_ < 0) {
        error_ = "port not open";
        return -1;
    }
    if (size == 0) return 0;
    const int64_t deadline =
        timeoutMs == kInfinite ? 0 : hiresNowNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail("read " + path_);
            return -1;
        }
        int waitMs = -1;
        if (timeoutMs != kInfinite) {
            const int64_t left = deadline - hiresNowNs();
            // Checked after the first ::read, so a time-out of 0 still collects bytes that are
            // already waiting.
            if (left <= 0) return 0;
            // Rounded up to whole milliseconds: 1,200,000 ns left gives 2. Rounding down would
            // turn the last fraction into 0 and make the loop spin.
            waitMs = static_cast<int>((left + 999999) / 1000000);
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno != EINTR) {
            fail("poll " + path_);
            return -1;
        }
        if (r == 0) return 0;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            // Hang-up without data: wait out the time-out in small steps.
            if (timeoutMs == 0) return 0;
            sleepMs(1);
        }
    }
}

long SerialPort::readFully(void* buffer, size_t size, uint32_t timeoutMs) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    const int64_t deadline =
        timeoutMs == kInfinite ? 0 : hiresNowNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
    while (done < size) {
        uint32_t wait = kInfinite;
        if (timeoutMs != kInfinite) {
            const int64_t left = deadline - hiresNowNs();
            if (left <= 0) break;
            wait = static_cast<uint32_t>((left + 999999) / 1000000);
        }
        // Each round gets only the time still left, so bytes that trickle in cannot stretch the
        // overall limit.
        const long n = read(out + done, size - done, wait);
        // Bytes already read win over the error: the caller gets the short count, and the reason
        // stays in error_.
        if (n < 0) return done > 0 ? static_cast<long>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

long SerialPort::write(const void* data, size_t size) {
    if (fd_ < 0) {
        error_ = "port not open";
        return -1;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, p + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf{fd_, POLLOUT, 0};
            // The one-second limit only paces the retries. There is no overall time-out, so the
            // call lasts as long as the driver stays full.
            if (::poll(&pf, 1, 1000) < 0 && errno != EINTR) {
                fail("poll " + path_);
                return -1;
            }
            continue;
        }
        fail("write " + path_);
        return done > 0 ? static_cast<long>(done) : -1;
    }
    return static_cast<long>(done);
}

bool SerialPort::setBreak(bool on) {
    if (fd_ < 0) return false;
    // fail() returns false, so the right-hand side records the reason and supplies the result in
    // one go.
    return ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 || fail("break " + path_);
}

bool SerialPort::sendBreak(uint32_t durationMs) {
    if (!setBreak(true)) return false;
    sleepMs(durationMs);
    return setBreak(false);
}

bool SerialPort::drain() {
    return fd_ >= 0 && (::tcdrain(fd_) == 0 || fail("tcdrain " + path_));
}

bool SerialPort::flushInput() {
    return fd_ >= 0 && (::tcflush(fd_, TCIFLUSH) == 0 || fail("tcflush " + path_));
}

// TIOCMBIS and TIOCMBIC touch only the lines in the mask, so changing DTR leaves RTS as it was,
// and the reverse.
static bool modemBit(int fd, int bit, bool on) {
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialPort::setDtr(bool on) {
    return fd_ >= 0 && (modemBit(fd_, TIOCM_DTR, on) || fail("DTR " + path_));
}

bool SerialPort::setRts(bool on) {
    return fd_ >= 0 && (modemBit(fd_, TIOCM_RTS, on) || fail("RTS " + path_));
}

uint32_t SerialPort::currentBaud() const {
    return fd_ >= 0 ? detail::getSerialBaud(fd_) : 0;
}

}  // namespace hx
