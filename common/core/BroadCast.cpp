#include "common/core/BroadCast.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/core/Event.h"
#include "platform/core/Log.h"
#include "platform/core/Thread.h"
#include "platform/core/UdpSocket.h"

namespace {
// Largest payload of one IPv4 UDP datagram.
constexpr int kMaxDatagram = 65507;

bool IsLoopbackText(const char* address) {
    const auto peer = hx::SocketAddress::parse(address != nullptr ? address : "");
    return peer && peer->isLoopback();
}

// The socket every datagram of this process to this machine leaves from. It
// lives as long as the process, so a receiver can still see whose socket
// sent a datagram when it reads it (the local links take only their own
// user's datagrams). Never freed: a late sender may use it during exit.
hx::UdpSocket* LoopbackSender() {
    static hx::UdpSocket* socket = [] {
        auto* s = new hx::UdpSocket();
        if (s->open() && !s->bind(hx::SocketAddress::loopback(0)))
            hx::platformLog(hx::kLogError, "UDP sender: bind() failed: " + s->error());
        return s;
    }();
    return socket;
}
}  // namespace

CBroadCast::CBroadCast(int mode, int port, const char* address)
    : m_nPort(port == 0 ? kDefaultPort : port), m_nMode(mode) {
    std::snprintf(m_szAddress, sizeof m_szAddress, "%s",
                  address != nullptr ? address : kDefaultAddress);
}

CBroadCast::~CBroadCast() {
    if (m_nMode == 1)
        CloseSender();
    else
        StopReceiver();
    m_Lock.Close();
}

int CBroadCast::SetReceiveCallback(ReceiveCallback callback, void* user) {
    CLockGuard g(m_Lock, 0);
    m_pCallback = callback;
    m_pUser = user;
    return 0;
}

int CBroadCast::Start() {
    return m_nMode == 1 ? OpenSender() : StartReceiver();
}

int CBroadCast::OpenSender() {
    if (m_pSender && m_pSender->isOpen()) return 0;
    auto socket = std::make_unique<hx::UdpSocket>();
    if (!socket->open()) {
        std::printf("socket() failed, Err: %d\n", errno);
        return -1;
    }
    // The endpoint's port is where the peer listens, never ours to hold, and
    // nothing here listens on other interfaces: a handle for this machine
    // takes a free loopback port, one for another host stays unbound.
    if (IsLoopbackText(m_szAddress) && !socket->bind(hx::SocketAddress::loopback(0)))
        std::printf("bind() failed: %s\n", socket->error().c_str());
    // Membership of the default group; its result does not matter.
    socket->joinMulticast(kDefaultAddress);
    m_pSender = std::move(socket);
    return 0;
}

void CBroadCast::CloseSender() {
    if (!m_pSender) return;
    if (m_pSender->isOpen()) {
        m_pSender->leaveMulticast(kDefaultAddress);
        m_pSender->close();
    }
    m_pSender.reset();
}

int CBroadCast::SendTo(const char* data, int length, const char* address, int port) {
    if (data == nullptr || length <= 0 || length > kMaxDatagram || address == nullptr) return -1;
    const auto to = hx::SocketAddress::parse(address, WirePort(port));
    if (!to) return -1;
    if (to->isLoopback()) {
        hx::UdpSocket* shared = LoopbackSender();
        if (!shared->isOpen() || !shared->sendTo(data, static_cast<size_t>(length), *to)) {
            std::printf("sendto() %s:%u failed: %s\n", address, WirePort(port),
                        shared->error().c_str());
            return -1;
        }
        return 0;
    }
    hx::UdpSocket socket;
    if (!socket.open()) {
        std::printf("socket() failed, Err: %d\n", errno);
        return -1;
    }
    // Bound before sending, so a datagram to this machine leaves from a
    // loopback port rather than one open on every interface.
    if (!socket.sendTo(data, static_cast<size_t>(length), *to)) {
        std::printf("sendto() %s:%u failed: %s\n", address, WirePort(port), socket.error().c_str());
        return -1;
    }
    return 0;
}

int CBroadCast::OpenReceiver() {
    auto socket = std::make_unique<hx::UdpSocket>();
    if (m_nHandedSocket >= 0) {
        if (!socket->adopt(m_nHandedSocket)) {
            hx::platformLog(hx::kLogError, "UDP receiver: " + socket->error());
            return 0;
        }
        m_nHandedSocket = -1;  // ours now: a later start binds as usual
        m_nBoundPort = socket->localPort();
        m_pReceiver = std::move(socket);
        return 1;
    }
    if (!socket->open()) return -1;
    const hx::SocketAddress local = m_bLocalOnly ? hx::SocketAddress::loopback(WirePort(m_nPort))
                                                 : hx::SocketAddress::any(WirePort(m_nPort));
    if (!socket->bind(local)) {
        hx::platformLog(hx::kLogError,
                        "UDP receiver: bind() port: " + std::to_string(WirePort(m_nPort)) +
                            " failed: " + socket->error());
        return 0;
    }
    m_nBoundPort = socket->localPort();
    m_pReceiver = std::move(socket);
    return 1;
}

int CBroadCast::ReceiveOne(char* buffer, size_t capacity) {
    if (!m_pReceiver) return -1;
    const size_t size = static_cast<size_t>(m_nDatagramSize);
    // Read into room for one byte more than the datagram size, and clear the
    // bytes behind what arrives so any text in it is terminated.
    const hx::RecvResult r = m_pReceiver->receive(buffer, size + 1, kReceiveTimeoutMs);
    if (r.status == hx::RecvStatus::Timeout) return -1;
    if (r.status == hx::RecvStatus::Error) return -2;
    if (m_bLocalOnly && !r.from.isLoopback()) return -3;
    // A local link serves its own user only: another user's program on this
    // machine may send to the same port.
    if (m_bLocalOnly && !hx::sentByThisUser(r.from)) {
        const unsigned refused = ++m_nRefused;
        if ((refused & (refused - 1)) == 0)  // the 1st, 2nd, 4th ...: a flood stays short
            hx::platformLog(hx::kLogWarning,
                            "UDP receiver on port " + std::to_string(m_nBoundPort.load()) +
                                ": refused a datagram from " + r.from.toString() +
                                ", not sent by this user (" + std::to_string(refused) +
                                " refused)");
        return -3;
    }
    // Shorter, longer (truncated) and empty datagrams are all dropped.
    if (r.status != hx::RecvStatus::Ok || r.size != size) return static_cast<int>(r.size);
    std::memset(buffer + size, 0, capacity - size);
    ReceiveCallback callback = m_pCallback;
    void* user = m_pUser;
    if (callback != nullptr) callback(buffer, static_cast<int>(size), user);
    return static_cast<int>(size);
}

int CBroadCast::StartReceiver() {
    if (m_pThread && m_pThread->running()) return 0;
    if (m_nDatagramSize <= 0 || m_nDatagramSize > kMaxDatagram) {
        hx::platformLog(hx::kLogError,
                        "UDP receiver: bad datagram size " + std::to_string(m_nDatagramSize));
        return -1;
    }
    // The socket is bound before the thread starts, so the owner learns at
    // once whether the receiver listens.
    m_pReceiver.reset();
    const int opened = OpenReceiver();
    m_bBound = opened == 1;
    if (opened != 1) return -1;
    if (!m_pThread) m_pThread = std::make_unique<hx::Thread>();
    const bool started = m_pThread->start(
        [this](hx::Event& stop) {
            std::vector<char> buffer(static_cast<size_t>(m_nDatagramSize) + 10);
            for (;;) {
                if (stop.wait(0)) break;
                const int got = ReceiveOne(buffer.data(), buffer.size());
                if (got == -2 && stop.wait(10)) break;  // socket error: do not spin
            }
        },
        "UdpReceive");
    if (!started) {
        m_pReceiver.reset();
        m_bBound = false;
        return -1;
    }
    return 0;
}

int CBroadCast::StopReceiver() {
    if (!m_pThread) return 0;
    if (m_pThread->stop(kStopTimeoutMs)) {
        m_pReceiver.reset();
    } else {
        // The detached thread may still be inside a receive: its socket must
        // outlive it, so it is left open rather than pulled away.
        (void)m_pReceiver.release();
    }
    m_pThread.reset();
    m_bBound = false;
    return 0;
}

std::string CBroadCast::ReadDatagramText(const char* data, int length, int offset, int fieldSize) {
    if (data == nullptr || length <= 0 || offset < 0 || fieldSize <= 0 || offset >= length)
        return {};
    const int end = (static_cast<long>(offset) + fieldSize) < length ? offset + fieldSize : length;
    const char* p = data + offset;
    const size_t max = static_cast<size_t>(end - offset);
    const void* nul = std::memchr(p, '\0', max);
    return std::string(
        p, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - p) : max);
}
