/*
 * Wraps an IPv4 datagram socket and asks the kernel who owns a loopback sender's socket. Addresses
 * are kept in host byte order and converted where they pass to or from the socket calls. The
 * descriptor is -1 while closed; bind, the option setters and sendTo create it on first use,
 * whereas receive reports an error instead. Failing operations leave a text in error_, which a
 * later success does not clear. The ownership check at the end works apart from the class, on the
 * sender address that receive reports.
 */
#include "platform/core/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/core/Event.h"

namespace hx {
namespace {
sockaddr_in toSockaddr(const SocketAddress& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = htonl(a.ip);
    return sa;
}
// The result stays in network byte order, ready for the socket structures. Empty text stands for
// 0.0.0.0. The copy supplies the terminating zero that inet_pton needs and a string_view may lack.
std::optional<in_addr> parseIp(std::string_view text) {
    std::string s(text);
    in_addr a{};
    if (s.empty()) s = "0.0.0.0";
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return a;
}
}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view dotted, uint16_t port) {
    const auto a = parseIp(dotted);
    if (!a) return std::nullopt;
    return SocketAddress{ntohl(a->s_addr), port};
}

std::string SocketAddress::ipText() const {
    in_addr a{htonl(ip)};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string SocketAddress::toString() const {
    return ipText() + ":" + std::to_string(port);
}

UdpSocket::~UdpSocket() {
    close();
}

// Leaving -1 in the source keeps its destructor from closing the descriptor that now belongs to
// this object.
UdpSocket::UdpSocket(UdpSocket&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), error_(std::move(o.error_)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far must be closed before it is overwritten, or it would leak;
        // the self-assignment test keeps this from closing the one being moved.
        close();
        fd_ = std::exchange(o.fd_, -1);
        error_ = std::move(o.error_);
    }
    return *this;
}

// The reason comes from errno, which a later call may overwrite, so call this straight after the
// failure. Returning false lets callers write "test || fail(name)".
bool UdpSocket::fail(const char* what) {
    error_ = std::string(what) + ": " + std::strerror(errno);
    return false;
}

bool UdpSocket::open() {
    if (fd_ >= 0) return true;
    // Setting close-on-exec at creation leaves no moment in which another thread's fork and exec
    // could inherit the descriptor.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 || fail("socket");
}

void UdpSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool UdpSocket::adopt(int fd) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    // The order matters: the address is read only once the descriptor is known to be a datagram
    // socket. An IPv6 socket fails on the address length or family, and port 0 means the socket
    // was not bound.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 ||
        type != SOCK_DGRAM || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0 ||
        length != sizeof sa || sa.sin_family != AF_INET || sa.sin_port == 0 ||
        !SocketAddress{ntohl(sa.sin_addr.s_addr), 0}.isLoopback()) {
        error_ = "not a bound loopback datagram socket: descriptor " + std::to_string(fd);
        return false;
    }
    // Done before close(), so a failure here leaves both the current socket and the caller's fd
    // open. Ownership of fd passes only with the assignment below.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return fail("FD_CLOEXEC");
    close();
    fd_ = fd;
    return true;
}

bool UdpSocket::bind(const SocketAddress& address, bool reuse) {
    if (!open()) return false;
    // The option affects only a bind that follows it, so it has to be set first.
    if (reuse) {
        const int one = 1;
        if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            return fail("SO_REUSEADDR");
    }
    const sockaddr_in sa = toSockaddr(address);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return fail(("bind " + address.toString()).c_str());
    return true;
}

bool UdpSocket::bind(std::string_view dottedIp, uint16_t port, bool reuse) {
    const auto a = SocketAddress::parse(dottedIp, port);
    if (!a) {
        error_ = "bad IPv4 address: " + std::string(dottedIp);
        return false;
    }
    return bind(*a, reuse);
}

SocketAddress UdpSocket::localAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

bool UdpSocket::setBroadcast(bool on) {
    if (!open()) return false;
    const int v = on ? 1 : 0;
    return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0 || fail("SO_BROADCAST");
}

// Shared by join and leave, which differ only in opt. Both addresses come from parseIp already in
// the network order ip_mreq wants; an empty iface leaves the choice of interface to the system.
static bool membership(UdpSocket& s, int fd, int opt, std::string_view group,
                       std::string_view iface, std::string& error) {
    const auto g = parseIp(group);
    const auto i = parseIp(iface);
    if (!g || !i) {
        error = "bad multicast address";
        return false;
    }
    (void)s;
    ip_mreq m{};
    m.imr_multiaddr = *g;
    m.imr_interface = *i;
    if (::setsockopt(fd, IPPROTO_IP, opt, &m, sizeof m) != 0) {
        error = std::string("multicast membership: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool UdpSocket::joinMulticast(std::string_view group, std::string_view interfaceIp) {
    return open() && membership(*this, fd_, IP_ADD_MEMBERSHIP, group, interfaceIp, error_);
}

bool UdpSocket::leaveMulticast(std::string_view group, std::string_view interfaceIp) {
    return open() && membership(*this, fd_, IP_DROP_MEMBERSHIP, group, interfaceIp, error_);
}

bool UdpSocket::setMulticastLoop(bool on) {
    if (!open()) return false;
    const unsigned char v = on ? 1 : 0;
    return ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v) == 0 ||
        fail("IP_MULTICAST_LOOP");
}

bool UdpSocket::setMulticastTtl(int ttl) {
    if (!open()) return false;
    // Clamped before narrowing: 300 becomes 255, where a bare cast would give 44, and -5 becomes
    // 0.
    const unsigned char v = static_cast<unsigned char>(ttl < 0 ? 0 : (ttl > 255 ? 255 : ttl));
    return ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v) == 0 ||
        fail("IP_MULTICAST_TTL");
}

bool UdpSocket::setMulticastInterface(std::string_view interfaceIp) {
    if (!open()) return false;
    const auto i = parseIp(interfaceIp);
    if (!i) {
        error_ = "bad interface address";
        return false;
    }
    return ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &*i, sizeof *i) == 0 ||
        fail("IP_MULTICAST_IF");
}

// Success does not mean exactly this size: Linux caps the request at a system limit and doubles it
// for its own bookkeeping.
bool UdpSocket::setReceiveBufferSize(int bytes) {
    if (!open()) return false;
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 || fail("SO_RCVBUF");
}

bool UdpSocket::sendTo(const void* data, size_t size, const SocketAddress& to) {
    if (!open()) return false;
    const sockaddr_in sa = toSockaddr(to);
    ssize_t n;
    // A signal that interrupts the call before anything was sent is no failure, so the same
    // datagram is tried again.
    do {
        n = ::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                     sizeof sa);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(("sendto " + to.toString()).c_str());
    if (static_cast<size_t>(n) != size) {
        error_ = "sendto " + to.toString() + ": short send";
        return false;
    }
    return true;
}

// The result starts as RecvStatus::Error, so the early returns on failure need only set the error
// text.
RecvResult UdpSocket::receive(void* buffer, size_t capacity, uint32_t timeoutMs) {
    RecvResult r;
    if (fd_ < 0) {
        error_ = "socket not open";
        return r;
    }
    // A fixed deadline keeps the total wait bounded however often the loop starts over; restarting
    // with timeoutMs each time would stretch it. The 0 for an infinite wait is not read.
    const int64_t deadline =
        timeoutMs == kInfinite ? 0 : hiresNowNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
    for (;;) {
        int waitMs = -1;
        if (timeoutMs != kInfinite) {
            const int64_t left = deadline - hiresNowNs();
            // Rounded up to whole milliseconds: 1.2 ms left waits 2, while rounding down would end
            // the wait early. With nothing left, poll still runs once with 0, so a datagram
            // already queued is returned even for a zero time-out.
            waitMs = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
        }
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, waitMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("poll");
            return r;
        }
        if (n == 0) {
            r.status = RecvStatus::Timeout;
            return r;
        }
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // MSG_TRUNC returns the datagram's real length even when the buffer is shorter.
        // MSG_DONTWAIT covers a datagram that poll announced but that is gone by now, for instance
        // taken by another reader; the loop then waits out the remaining time.
        const ssize_t got = ::recvfrom(fd_, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // A previous send to a closed port reports ECONNREFUSED here: not fatal for UDP.
            if (errno == ECONNREFUSED) continue;
            fail("recvfrom");
            return r;
        }
        r.from = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        r.size = static_cast<size_t>(got);
        // With a capacity of 1500, a 2000-byte datagram gives size 2000 and Truncated, and the
        // buffer holds only the first 1500 bytes.
        r.status = r.size > capacity ? RecvStatus::Truncated : RecvStatus::Ok;
        return r;
    }
}

}  // namespace hx

namespace hx {

// Adds one entry per matching socket, so a user id can occur twice. An unreadable table gives an
// empty list, just as no match does.
std::vector<uint32_t> loopbackSocketOwners(const SocketAddress& from) {
    std::vector<uint32_t> owners;
    std::FILE* f = std::fopen("/proc/net/udp", "re");
    if (f == nullptr) return owners;
    char line[512];
    // The header, then "sl: local rem st tx:rx tr:when retrnsmt uid ...", the
    // addresses as the kernel's 32-bit words in hex (host order here).
    bool header = true;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        unsigned slot = 0, ip = 0, port = 0, rip = 0, rport = 0, state = 0, uid = 0;
        unsigned long tx = 0, rx = 0, tr = 0, when = 0, retr = 0;
        // Lines that do not yield all 12 fields are skipped.
        if (std::sscanf(line, " %u: %8X:%4X %8X:%4X %2X %8lX:%8lX %2lX:%8lX %8lX %u", &slot, &ip,
                        &port, &rip, &rport, &state, &tx, &rx, &tr, &when, &retr, &uid) != 12)
            continue;
        const uint32_t local = ntohl(ip);
        if (port == from.port && (local == from.ip || local == 0)) owners.push_back(uid);
    }
    std::fclose(f);
    return owners;
}

// One foreign owner is enough to refuse, because the table cannot tell which of several matching
// sockets sent the datagram. An empty list is refused as well, so a sender that has already closed
// its socket is not recognised.
bool sentByThisUser(const SocketAddress& from) {
    if (!from.isLoopback()) return false;
    const std::vector<uint32_t> owners = loopbackSocketOwners(from);
    if (owners.empty()) return false;
    for (uint32_t uid : owners)
        if (uid != ::getuid()) return false;
    return true;
}

}  // namespace hx
