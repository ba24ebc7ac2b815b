// hx::UdpSocket: IPv4 UDP over BSD sockets. Receive reports the sender and
// detects datagrams longer than the buffer (MSG_TRUNC) so callers drop them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

// IPv4 address and port, both in host byte order.
struct SocketAddress {
    uint32_t ip = 0;
    uint16_t port = 0;

    static SocketAddress loopback(uint16_t port) { return {0x7F000001u, port}; }
    static SocketAddress any(uint16_t port) { return {0, port}; }
    // "a.b.c.d" (dotted quad only; no name lookup).
    static std::optional<SocketAddress> parse(std::string_view dotted, uint16_t port = 0);
    std::string ipText() const;  // "a.b.c.d"
    std::string toString() const;  // "a.b.c.d:port"
    bool isLoopback() const { return (ip >> 24) == 127; }
    bool operator==(const SocketAddress&) const = default;
};

enum class RecvStatus {
    Ok,  // a whole datagram of RecvResult::size bytes
    Truncated,  // datagram longer than the buffer; size holds its real length; drop it
    Timeout,  // nothing within the time-out
    Error,  // socket error (see error())
};

struct RecvResult {
    RecvStatus status = RecvStatus::Error;
    size_t size = 0;
    SocketAddress from;
};

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();  // close()
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // Creates the socket (done by bind() / sendTo() when needed).
    bool open();
    // Binds to address (loopback or any; port 0 = any free port).
    // reuse sets SO_REUSEADDR (needed to share a multicast/broadcast port).
    bool bind(const SocketAddress& address, bool reuse = false);
    bool bind(std::string_view dottedIp, uint16_t port, bool reuse = false);
    void close();
    // Takes over fd, a socket another process bound and handed down (the
    // program that started this one keeps the port for it): it must be an
    // IPv4 datagram socket bound to a loopback port. It is marked close on
    // exec, so it goes no further. False (fd left alone) for anything else.
    bool adopt(int fd);
    bool isOpen() const { return fd_ >= 0; }
    // Bound address (port assigned by the system when bound to 0).
    SocketAddress localAddress() const;
    uint16_t localPort() const { return localAddress().port; }

    bool setBroadcast(bool on);
    bool joinMulticast(std::string_view group, std::string_view interfaceIp = "0.0.0.0");
    bool leaveMulticast(std::string_view group, std::string_view interfaceIp = "0.0.0.0");
    bool setMulticastLoop(bool on);
    bool setMulticastTtl(int ttl);
    bool setMulticastInterface(std::string_view interfaceIp);
    bool setReceiveBufferSize(int bytes);

    // Sends one datagram; false when it was not sent whole (see error()).
    bool sendTo(const void* data, size_t size, const SocketAddress& to);

    // Receives one datagram into buffer, waiting up to timeoutMs
    // (0 = poll, kInfinite from Event.h = forever).
    RecvResult receive(void* buffer, size_t capacity, uint32_t timeoutMs);

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const char* what);
    int fd_ = -1;
    std::string error_;
};

// The user ids owning the UDP sockets of this machine bound to from's port
// on from's address (or on every address), read from /proc/net/udp. A
// datagram that arrived over loopback came from one of them; none when the
// sending socket is closed already.
std::vector<uint32_t> loopbackSocketOwners(const SocketAddress& from);
// True when a loopback datagram from that address was sent by a socket of
// this process's user, and no other user's socket shares the address.
bool sentByThisUser(const SocketAddress& from);

}  // namespace hx
