/*
 * Runs the recode tool's end of a local datagram link to the main program. Incoming data goes from
 * the receiver through ReceiveHandler to OnDatagram, which checks it and queues a request, and
 * Process later turns a show request into the registered callback. Reports go the other way:
 * SendFileRecoded packs one path into a packet and sends it from the calling thread. m_LinkLock
 * covers the callback and the peer, which different threads set and read. Port, socket and
 * callback belong before Start.
 */
#include "tools/recode/ExtCliRecode.h"

#include <cstring>

#include "common/core/BroadCast.h"
#include "common/core/TraceLog.h"

namespace {

int ReceiveHandler(const char* data, int length, void* user) {
    if (user == nullptr) return -1;
    return static_cast<ExtCliRecode*>(user)->OnDatagram(data, length);
}

}  // namespace

ExtCliRecode::ExtCliRecode() = default;

// Stopped here and not left to the base class, because virtual calls no longer reach these
// overrides once the base destructor runs.
ExtCliRecode::~ExtCliRecode() {
    StopWorker();
}

int ExtCliRecode::Open() {
    if (!m_pReceiver) {
        m_pReceiver = std::make_unique<CBroadCast>(2, m_nRecvPort, "127.0.0.1");
        m_pReceiver->SetReceiveCallback(ReceiveHandler, this);
        m_pReceiver->SetDatagramSize(kDatagramSize);
        m_pReceiver->SetReceiveSocket(m_nReceiveSocket);
        m_nReceiveSocket = -1;  // the receiver's from here on
        // A port that cannot be bound is logged but does not fail Open, so reports can still be
        // sent. The receiver object stays, so a second Open does not try again.
        if (m_pReceiver->Start() != 0)
            AddTrace("The link to the main program cannot listen on port " +
                         std::to_string(CBroadCast::WirePort(m_nRecvPort)) + "\r\n",
                     1, 10);
    }
    return 0;
}

int ExtCliRecode::Close() {
    m_pReceiver.reset();
    return 0;
}

bool ExtCliRecode::IsListening() const {
    return m_pReceiver && m_pReceiver->IsReceiving();
}

int ExtCliRecode::SetRequestCallback(RequestCallback callback, void* user) {
    CLockGuard g(m_LinkLock, 0);
    m_pCallback = callback;
    m_pUser = user;
    return 0;
}

int ExtCliRecode::Start(int mode, int port) {
    if (mode == 1 && port != 0) m_nRecvPort = port;
    return StartWorker(4000, 1);
}

void ExtCliRecode::SetPeer(std::string address, int port) {
    CLockGuard g(m_LinkLock, 0);
    m_strPeerAddress = std::move(address);
    m_nPeerPort = port;
}

int ExtCliRecode::OnDatagram(const char* data, int length) {
    if (data == nullptr) return -1;
    if (length != kDatagramSize) return 0;
    ExtSyncPacket packet;
    std::memcpy(&packet, data, sizeof packet);
    if (packet.type != 10 || packet.length != sizeof(ExtRequestData)) return 0;
    CExtRequest request;
    std::memcpy(&request.data, packet.payload, sizeof request.data);
    // The sender's bytes need not hold a zero, so the last one is forced before the text is used
    // as a string.
    request.data.text[sizeof request.data.text - 1] = 0;
    request.data.pointer = 0;  // an address of another process means nothing here
    PostRequest(&request, 0);
    return 0;
}

int ExtCliRecode::Process(CExtRequest* request) {
    if (request == nullptr || request->data.group != kExtGroupCommand) return -1;
    if (request->data.code != kExtCodeShow) return 0;
    RequestCallback cb;
    void* user;
    {
        // Copied under the lock and called after it is released, so a slow callback does not hold
        // up SetPeer or a report.
        CLockGuard g(m_LinkLock, 0);
        cb = m_pCallback;
        user = m_pUser;
    }
    if (cb) cb(nullptr, kExtCodeShow, user);
    return 0;
}

int ExtCliRecode::SendFileRecoded(const std::string& path) {
    if (path.empty()) return -1;
    // A path of 250 bytes still goes out; one of 251 is logged and refused.
    if (path.size() > kPathField) {
        AddTrace("Not reported to the main program, the path is too long for the link (" +
                     std::to_string(path.size()) + " bytes): " + path + "\r\n",
                 1, 10);
        return -1;
    }
    ExtRequestData request{};
    request.group = kExtGroupCommand;
    request.code = kExtCodeFileRecoded;
    std::memcpy(request.text, path.data(), path.size());
    ExtSyncPacket packet;
    BuildRequestPacket(&packet, request);
    std::string address;
    int port;
    {
        CLockGuard g(m_LinkLock, 0);
        address = m_strPeerAddress;
        port = m_nPeerPort;
    }
    // A socket of its own: this runs on whatever thread reports.
    CBroadCast sender(1, port, nullptr);
    sender.SendTo(reinterpret_cast<const char*>(&packet), sizeof packet, address.c_str(), port);
    return 0;
}
