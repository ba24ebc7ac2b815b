// ExtSrvSync: the main program's end of the local links to the 3D viewer and
// the recode tool. 2052-byte datagrams on 127.0.0.1: the four DMX universes
// every 40 ms while the viewer is alive, requests, heartbeats; a project or
// timeline sync goes through a shared-memory block the viewer maps.
//
// Each running main program has links of its own (common/link/
// ExtLinkEndpoints.h): it listens on 23352 when that is free, else on a port
// the system picks, and the viewer and recode tool it starts get their
// receiving sockets from it (12241 and 12244 when free) with its port.
// On 23352 it may also hear a viewer it did not start (one an earlier
// program on that port left running, or one started by hand): the viewer
// whose heartbeats it hears is the one it feeds, at the port the heartbeat
// names, its own viewer first while that one reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/link/ExtBaseProcess.h"
#include "common/link/ExtLinkEndpoints.h"
#include "common/link/ExtSyncPacket.h"
#include "app/engine/DmxPlayer.h"

class CBroadCast;
class CComponentList;
class CProject;
class DmxDevViewerList;

// A link that cannot be made, for the operator to be told once.
enum class LinkProblem {
    CannotListen,  // no port to hear the viewer and the recode tool on
    NoViewerSocket,  // none to hand the viewer: it is started without
    NoRecodeSocket,  // none to hand the recode tool: it is started without
};

class ExtSrvSync : public ExtDevSync {
public:
    using RequestCallback = int (*)(const void* packet, int kind, void* user);
    // Called at most once for each problem, on the thread that met it;
    // detail is the system's reason.
    using ProblemNotice = std::function<void(LinkProblem problem, const std::string& detail)>;
    static constexpr int kDatagramSize = 2052;
    static constexpr int kViewerPort = 77777;  // 12241 on the wire
    static constexpr int kMainPort = 88888;  // 23352 on the wire
    static constexpr int kRecodePort = 77780;  // 12244 on the wire
    static constexpr uint32_t kHeartbeatTimeoutMs = 3000;
    static constexpr uint32_t kSyncAckWaitMs = 4000;

    ExtSrvSync();
    ~ExtSrvSync() override;

    int Open() override;
    int Close() override;
    int Tick() override;
    int Process(CExtRequest* request) override;

    // mode 1: port replaces the send port, otherwise the receive port.
    int Start(int mode, int port);
    // Both ports at once (before Start, which restarts a running link;
    // 0 keeps a port).
    void SetPorts(int receivePort, int sendPort) {
        if (receivePort != 0) m_nRecvPort = receivePort;
        SetSendPort(sendPort);
    }
    // The viewer's port, also while the link runs (0 keeps it).
    void SetSendPort(int port) {
        if (port != 0) m_nSendPort = port;
    }
    int SetRequestCallback(RequestCallback callback, void* user);
    // Before Start.
    void SetProblemNotice(ProblemNotice notice) { m_problemNotice = std::move(notice); }
    // Makes options start the recode tool with its receiving socket and this
    // link's port. The port the tool then listens on (the show request goes
    // there); 0 when none could be handed (the tool listens on its fixed
    // port).
    uint16_t HandOverToRecodeTool(hx::SpawnOptions* options);
    int PostOpenViewer(const char* path);
    int PostShutdownRequest();
    int PostDmxFrame();
    int StoreDmxUniverse(const void* src, int universe);
    int SyncProject(CProject* project, int mode);
    int SyncTimeline(CComponentList* clips, int mode);

    // One received datagram (the receive thread calls it): -1 when its size
    // is not that of a datagram.
    int OnDatagram(const char* data, int length);
    bool IsListening() const;
    int GetPort() const { return m_nRecvPort; }
    // The port the link listens on, as on the wire (the one the system
    // picked for CBroadCast::kAnyPort); 0 while it does not listen.
    uint16_t ReceiveWirePort() const;
    // Datagrams refused as another user's (the link serves its own user).
    unsigned RefusedDatagrams() const;
    bool ViewerAlive() const { return m_nAlive.load() != 0; }
    int AliveCounter() const { return m_nAlive.load(); }
    // 0 after an acknowledged sync, -1 after one that failed or was not
    // acknowledged, 1 before any.
    int LastSyncResult() const { return m_nLastSync.load(); }
    // Syncs the worker has finished, acknowledged or not.
    int SyncsEnded() const { return m_nSyncsEnded.load(); }
    // The port of the receiving socket this program hands the viewer it
    // starts; 0 before it started one.
    uint16_t ViewerSocketPort() const { return m_viewerSocket.Port(); }
    // The viewer program (the program folder's when empty).
    void SetViewerProgram(std::string path) { m_strViewerProgram = std::move(path); }
    // The viewer program that opening the viewer starts (the one set, else
    // the one in the program folder).
    std::string ViewerProgram() const;

private:
    void CheckHeartbeat();
    // A heartbeat named the port its viewer listens on (0: an older viewer,
    // which names none).
    void HeardViewerAt(int port);
    void Report(LinkProblem problem, const std::string& detail);
    int SendPacket(const ExtSyncPacket& packet);
    int RunSync(const CExtRequest& request);
    void OpenViewer(const char* path);
    int PostSync(std::shared_ptr<DmxDevViewerList> list, int code, int mode);

    CLockObj m_LinkLock;  // the DMX block, the callback, the last acknowledgement
    std::unique_ptr<CBroadCast> m_pSender, m_pReceiver;
    std::string m_strSendAddress = "127.0.0.1";
    std::atomic<int> m_nSendPort{kViewerPort};  // SetSendPort may change it while running
    std::string m_strRecvAddress = "127.0.0.1";
    int m_nRecvPort = kMainPort;
    DmxUniverseBlock m_Dmx{};
    std::atomic<int> m_nAlive{0};
    std::atomic<int> m_nSyncsEnded{0};
    std::atomic<uint32_t> m_nLastHeartbeat{0};
    // When the viewer this program started last reported (0: never).
    std::atomic<uint32_t> m_nOwnViewerHeard{0};
    RequestCallback m_pCallback = nullptr;
    void* m_pUser = nullptr;
    hx::Event m_AckEvent{false, false};
    ExtRequestData m_LastAck{};
    std::atomic<int> m_nLastSync{1};
    std::string m_strViewerProgram;
    // The receiving sockets of the viewer and the recode tool this program
    // starts, bound on first use and kept for the program's life.
    hx::link::PeerEndpoint m_viewerSocket, m_recodeSocket;
    ProblemNotice m_problemNotice;
    std::mutex m_reportedLock;
    unsigned m_reported = 0;  // a bit per LinkProblem told
};
