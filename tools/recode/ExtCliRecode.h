// ExtCliRecode: the recode tool's end of the local link to the main program.
// It receives the main program's request to bring the tool's window to the
// front and sends it one datagram for every file the tool has written.
#pragma once

#include <memory>
#include <string>

#include "common/link/ExtSyncPacket.h"
#include "common/core/LockObj.h"

class CBroadCast;

class ExtCliRecode : public ExtDevSync {
public:
    using RequestCallback = int (*)(const void* request, int code, void* user);
    static constexpr int kDatagramSize = 2052;
    static constexpr int kRecodePort = 77780;  // 12244 on the wire
    static constexpr int kMainPort = 88888;  // 23352 on the wire
    static constexpr size_t kPathField = 250;

    ExtCliRecode();
    ~ExtCliRecode() override;

    int Open() override;
    int Close() override;
    int Tick() override { return 0; }
    void Stats(float, float, double) override {}
    int Process(CExtRequest* request) override;

    int SetRequestCallback(RequestCallback callback, void* user);
    // mode 1: port is the port the tool listens on. Starts the worker and
    // waits up to 4 s for it.
    int Start(int mode, int port);
    // Where reports go (the main program's port, 88888, by default).
    void SetPeer(std::string address, int port);
    // Listens on this socket, bound and handed down by the main program
    // that started the tool, instead of binding the port (before Start;
    // -1: none).
    void SetReceiveSocket(int fd) { m_nReceiveSocket = fd; }

    // One received datagram (the receive thread): a request is queued. -1 for
    // null data.
    int OnDatagram(const char* data, int length);
    bool IsListening() const;

    // Reports one written file: a type-10 datagram with group 10000 and code
    // 15005 carrying path. -1 when the path does not fit the 250-byte field
    // (it is logged, never sent cut) or is empty; the send's own result is
    // not looked at.
    int SendFileRecoded(const std::string& path);

private:
    CLockObj m_LinkLock;  // callback and peer
    std::unique_ptr<CBroadCast> m_pReceiver;
    std::string m_strPeerAddress = "127.0.0.1";
    int m_nPeerPort = kMainPort;
    int m_nRecvPort = kRecodePort;
    int m_nReceiveSocket = -1;
    RequestCallback m_pCallback = nullptr;
    void* m_pUser = nullptr;
};
