// ExtCliSync: the viewer's end of the local link to the main program. It
// receives the four DMX universes of the playing show, the main program's
// requests (hand over the project's or the selected clips' DMX devices
// through a shared-memory block, come to the front) and answers with a
// heartbeat about once a second (naming the port it listens on) and an
// acknowledgement per hand-over read.
//
// Threads: the receiver's thread takes the datagrams and queues requests;
// the link's worker thread executes them, sends and calls the callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/link/ExtSyncPacket.h"
#include "common/model/DmxDevViewer.h"

class CBroadCast;

// What one DMX datagram changed: count bytes at byte offset of the
// four-universe block, copied out under the link's lock.
struct ViewerDmxUpdate {
    int offset = 0;  // 0 for all four universes, u x 512 for universe u
    int count = 0;
    int universe = -1;  // -1 for all four
    uint8_t bytes[2048] = {};
};

// A device hand-over read from the main program's shared block; the
// callback may take entries out of it.
struct ViewerSyncList {
    int code = 0;  // 10301 project, 10302 selected clips
    int mode = 0;  // 1 update existing, 2 add or update all, 4 add missing
    DmxDevViewerList devices;
};

class ExtCliSync : public ExtDevSync {
public:
    // data: a ViewerDmxUpdate for 27504, a ViewerSyncList for 10301 and
    // 10302, null for 10351. Called on the link's worker thread.
    using RequestCallback = std::function<void(void* data, int code)>;
    using Clock = std::function<uint32_t()>;

    static constexpr int kDatagramSize = 2052;
    static constexpr int kReceivePort = 77777;  // 12241 on the wire
    static constexpr int kSendPort = 88888;  // 23352 on the wire
    static constexpr uint32_t kHeartbeatMs = 1000;
    static constexpr int kUniverses = 4;
    static constexpr int kUniverseSize = 512;

    ExtCliSync();
    ~ExtCliSync() override;

    int Open() override;
    int Close() override;
    int Tick() override;
    int Process(CExtRequest* request) override;

    // Set before Start: the callback is never changed while the link runs.
    void SetRequestCallback(RequestCallback callback);
    // mode 1: a non-zero port replaces the receive port, otherwise the send
    // port. Starts the worker (waits up to 4000 ms). 0, or -1.
    int Start(int mode, int port);
    // Both ports at once (before Start; 0 keeps a port).
    void SetPorts(int receivePort, int sendPort) {
        if (receivePort != 0) m_nRecvPort = receivePort;
        if (sendPort != 0) m_nSendPort = sendPort;
    }
    // Listens on this socket, bound and handed down by the main program
    // that started the viewer, instead of binding the receive port (before
    // Start; -1: none).
    void SetReceiveSocket(int fd) { m_nReceiveSocket = fd; }
    void Stop();
    // 512 bytes into universe u (any u outside 0..3 selects 0).
    int StoreUniverse(const void* data, int universe);

    // One received datagram (the receiver's thread): -1 when it is refused.
    int OnDatagram(const char* data, int length);
    // Reads a hand-over block into list: its name must be the main
    // program's ("CMDREQ_SYNC_PRJ" and at least three digits, optionally
    // "_" and a hex token) and every count must fit the mapped bytes.
    // 0, or -1 (nothing is left in list).
    static int ReadSyncBlock(const char* name, size_t nameField, DmxDevViewerList* list);
    static bool IsSyncBlockName(const char* name, size_t field);

    bool IsListening() const;
    int ReceivePort() const { return m_nRecvPort; }
    // The port the link listens on, as on the wire (the one the system
    // picked for CBroadCast::kAnyPort); 0 while it does not listen.
    uint16_t ReceiveWirePort() const;
    // Millisecond clock of the heartbeat (tests replace it before Start).
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    int HeartbeatsSent() const { return m_nHeartbeats.load(); }
    int SyncsAcknowledged() const { return m_nAcks.load(); }
    int SyncsRefused() const { return m_nRefused.load(); }
    // Hand-overs finished (read or refused, the callback returned).
    int SyncsDone() const { return m_nSyncsDone.load(); }
    int DmxRequests() const { return m_nDmxRequests.load(); }
    // A copy of the four-universe block.
    std::vector<uint8_t> DmxBlock() const;

private:
    void Heartbeat();
    int Send(const ExtSyncPacket& packet);
    void RunSync(const CExtRequest& request);
    void QueueDmx(int offset, int count, int universe);

    mutable CLockObj m_lock;  // the DMX block
    std::unique_ptr<CBroadCast> m_pSender, m_pReceiver;
    int m_nRecvPort = kReceivePort;
    int m_nSendPort = kSendPort;
    int m_nReceiveSocket = -1;
    uint8_t m_dmx[kUniverses * kUniverseSize] = {};
    RequestCallback m_callback;
    Clock m_clock;
    uint32_t m_lastHeartbeat = 0;  // worker thread only
    bool m_heartbeatSent = false;
    std::atomic<int> m_nHeartbeats{0}, m_nAcks{0}, m_nRefused{0}, m_nDmxRequests{0},
        m_nSyncsDone{0};
};
