#include "common/link/ExtLinkEndpoints.h"

#include <cstdlib>
#include <string>

#include "platform/core/Process.h"

namespace hx::link {

namespace {

// A number of 1..limit spelled with digits only; 0 for anything else.
long Number(const char* text, long limit) {
    if (text == nullptr || *text == '\0') return 0;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
        if (value > limit) return 0;
    }
    return value;
}

}  // namespace

uint16_t PeerEndpoint::Reserve(uint16_t wirePort, std::string* error) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_socket.isOpen()) return m_socket.localPort();
    UdpSocket socket;
    // The fixed port while nobody holds it; any other program of this
    // machine (another main program's viewer, another user's) may.
    if (!socket.bind(SocketAddress::loopback(wirePort))) {
        socket.close();
        if (!socket.bind(SocketAddress::loopback(0))) {
            if (error) *error = socket.error();
            return 0;
        }
    }
    m_socket = std::move(socket);
    return m_socket.localPort();
}

uint16_t PeerEndpoint::Port() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_socket.isOpen() ? m_socket.localPort() : 0;
}

bool PeerEndpoint::HandTo(SpawnOptions* options, uint16_t ownPort) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!options || !m_socket.isOpen() || ownPort == 0) return false;
    // What the last program was sent and never read (it ended) is no
    // business of the next one. Bounded: the buffer holds what it holds.
    char drop[1];
    for (int i = 0; i < 100000; ++i)
        if (m_socket.receive(drop, sizeof drop, 0).status == RecvStatus::Timeout) break;
    options->handDown.emplace_back(m_socket.fd(), kHandedSocket);
    options->extraEnv.push_back(std::string(kSocketVariable) + "=" + std::to_string(kHandedSocket));
    options->extraEnv.push_back(std::string(kPeerPortVariable) + "=" + std::to_string(ownPort));
    return true;
}

HandedEndpoint TakeHandedEndpoint() {
    HandedEndpoint handed;
    const long socket = Number(std::getenv(kSocketVariable), 1 << 20);
    const long port = Number(std::getenv(kPeerPortVariable), 65535);
    if (socket >= kHandedSocket && port > 0) {
        handed.socket = static_cast<int>(socket);
        handed.peerPort = static_cast<uint16_t>(port);
    }
    ::unsetenv(kSocketVariable);
    ::unsetenv(kPeerPortVariable);
    return handed;
}

}  // namespace hx::link
