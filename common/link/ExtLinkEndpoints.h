// How the programs of one running main program find each other. Several main
// programs may run on one machine at once (one user twice, or several users),
// so a fixed port names nobody in particular: each main program listens on a
// port of its own (its fixed one when free) and hands the viewer and the
// recode tool it starts the endpoint to use. It binds their receiving socket
// itself (their fixed port when free, else one the system picks), keeps it
// for its whole run, so the port stays theirs, and hands it down as
// descriptor 3, with its own port in the environment. A viewer or tool
// started by hand finds nothing handed and uses the fixed ports.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/core/UdpSocket.h"

namespace hx {
struct SpawnOptions;
}

namespace hx::link {

// The descriptor the started program finds its socket on, and the
// environment that names it and the starting program's port.
inline constexpr int kHandedSocket = 3;
inline constexpr const char* kSocketVariable = "HALVEX_LINK_SOCKET";
inline constexpr const char* kPeerPortVariable = "HALVEX_LINK_PEER_PORT";

// The receiving socket a program keeps for a program it starts. Thread-safe.
class PeerEndpoint {
public:
    // Binds a loopback socket on wirePort when it is free, else on a port
    // the system picks; once bound it stays. The port, or 0 when none could
    // be bound (*error says why).
    uint16_t Reserve(uint16_t wirePort, std::string* error = nullptr);
    // The port reserved; 0 before.
    uint16_t Port() const;
    // Makes options hand the socket down to the program started with them,
    // with ownPort as the port it reports to. Datagrams an earlier program
    // left unread are dropped first: the new one starts with none. False
    // when nothing is reserved or ownPort is 0 (nowhere to report to).
    bool HandTo(SpawnOptions* options, uint16_t ownPort);

private:
    mutable std::mutex m_lock;
    UdpSocket m_socket;
};

// In a started program: what the program that started it handed down.
// socket -1 and peerPort 0 when it was started by hand (or what it finds
// is no number: the variables are then ignored).
struct HandedEndpoint {
    int socket = -1;
    uint16_t peerPort = 0;
};
// Read once, early in main() while the process has one thread: the
// variables are cleared, so nothing the program starts later sees them.
HandedEndpoint TakeHandedEndpoint();

}  // namespace hx::link
