/*
 * Connects the main program to its 3D viewer and recode tool through fixed-size datagrams. Callers
 * post requests, which Process carries out: it sends DMX frames, hands over device lists and
 * starts or raises the viewer. Datagrams coming back enter at OnDatagram, which records heartbeats
 * and acknowledgements that the waiting code in RunSync and OpenViewer looks at. Device lists
 * travel in a shared memory block whose name is sent in the packet. m_LinkLock guards the DMX
 * buffer, the last acknowledgement and the callback pair; Open has to run before anything can be
 * sent or heard.
 */
#include "app/devices/link/ExtSrvSync.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "common/link/ViewerSyncBlock.h"
#include "app/model/Project.h"
#include "common/core/BroadCast.h"
#include "common/core/ProgramFolders.h"
#include "common/core/TraceLog.h"
#include "common/model/Component.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/core/SharedMemory.h"

namespace {

// Numbers the syncs across the whole process, so two link objects do not use the same number.
std::atomic<int> g_syncCounter{0};

// A token no other user can guess, so the block's name cannot be taken
// over or opened in advance.
std::string NameToken() {
    // Two random words make 16 hex digits, which fit in text with the closing null.
    std::random_device rd;
    char text[24];
    std::snprintf(text, sizeof text, "%08x%08x", rd(), rd());
    return text;
}

uint32_t Now() {
    uint32_t t = hx::timeGetTime();
    return t == 0 ? 1 : t;  // 0 means "no heartbeat yet"
}

// user is the ExtSrvSync that Open passed along with this handler.
int ReceiveHandler(const char* data, int length, void* user) {
    return static_cast<ExtSrvSync*>(user)->OnDatagram(data, length);
}

}  // namespace

ExtSrvSync::ExtSrvSync() = default;

ExtSrvSync::~ExtSrvSync() {
    // Stopped in the body, while the members that Process uses still exist.
    StopWorker();
}

// Creates only what is missing, so a second call leaves a sender and receiver in place. It returns
// 0 even when listening fails; IsListening and the problem notice tell that.
int ExtSrvSync::Open() {
    if (!m_pSender) {
        m_pSender = std::make_unique<CBroadCast>(1, m_nSendPort.load(), m_strSendAddress.c_str());
        m_pSender->SetDatagramSize(kDatagramSize);
        m_pSender->Start();
    }
    if (!m_pReceiver) {
        // Each call replaces the receiver, and the handler is set before Start so that no datagram
        // can arrive without one.
        auto listen = [this](int port) {
            m_pReceiver = std::make_unique<CBroadCast>(2, port, m_strRecvAddress.c_str());
            m_pReceiver->SetDatagramSize(kDatagramSize);
            m_pReceiver->SetReceiveCallback(ReceiveHandler, this);
            return m_pReceiver->Start() == 0;
        };
        // The fixed port is another running main program's when it is taken:
        // this one listens on its own, which its viewer and tools are handed.
        if (!listen(m_nRecvPort) && CBroadCast::WirePort(m_nRecvPort) != 0) {
            AddTrace("The link's port " + std::to_string(CBroadCast::WirePort(m_nRecvPort)) +
                         " is taken: the link listens on another\r\n",
                     1, 30);
            listen(CBroadCast::kAnyPort);
        }
        if (IsListening()) {
            AddTrace("The viewer and recode link listens on port " +
                         std::to_string(ReceiveWirePort()) + "\r\n",
                     1, 30);
        } else {
            AddTrace("ERROR: the viewer and recode link cannot listen\r\n", 1, 10);
            Report(LinkProblem::CannotListen, "");
        }
    }
    return 0;
}

void ExtSrvSync::Report(LinkProblem problem, const std::string& detail) {
    {
        std::lock_guard<std::mutex> g(m_reportedLock);
        // One bit for each problem, so a repeat of the same one is not announced again.
        const unsigned bit = 1u << static_cast<unsigned>(problem);
        if (m_reported & bit) return;
        m_reported |= bit;
    }
    // Called with the lock released, so the notice may lead back into Report without a deadlock.
    if (m_problemNotice) m_problemNotice(problem, detail);
}

uint16_t ExtSrvSync::HandOverToRecodeTool(hx::SpawnOptions* options) {
    std::string why;
    // The receiver should be open by now: without one ReceiveWirePort gives 0, and the tool would
    // be handed that as the port to report to.
    const uint16_t port = m_recodeSocket.Reserve(CBroadCast::WirePort(kRecodePort), &why);
    if (port == 0 || !m_recodeSocket.HandTo(options, ReceiveWirePort())) {
        AddTrace("ERROR: no socket for the recode tool: " + why + "\r\n", 1, 10);
        Report(LinkProblem::NoRecodeSocket, why);
        return 0;
    }
    return port;
}

int ExtSrvSync::Close() {
    // Afterwards SendPacket returns -1 and ReceiveWirePort 0, until Open builds both again.
    m_pReceiver.reset();
    m_pSender.reset();
    return 0;
}

bool ExtSrvSync::IsListening() const {
    return m_pReceiver && m_pReceiver->IsReceiving();
}

uint16_t ExtSrvSync::ReceiveWirePort() const {
    return m_pReceiver ? m_pReceiver->BoundWirePort() : 0;
}

unsigned ExtSrvSync::RefusedDatagrams() const {
    return m_pReceiver ? m_pReceiver->RefusedCount() : 0;
}

// Mode 1 sets the port to send to; other modes set the port to listen on, where 0 keeps the
// present one. Open reads the listening port only when it creates the receiver, so a later change
// needs Close and Open.
int ExtSrvSync::Start(int mode, int port) {
    if (mode == 1)
        SetSendPort(port);
    else if (port != 0)
        m_nRecvPort = port;
    StartWorker(4000, 1);
    return 0;
}

int ExtSrvSync::SetRequestCallback(RequestCallback callback, void* user) {
    // Function and user change together under the lock, so OnDatagram cannot pair a new function
    // with an old user.
    CLockGuard g(m_LinkLock, 0);
    m_pCallback = callback;
    m_pUser = user;
    return 0;
}

// Returns -1 only for missing data or a wrong length; a packet of another type, group or code is
// ignored with 0. The contents are copied out because a char buffer need not be aligned for the
// structs.
int ExtSrvSync::OnDatagram(const char* data, int length) {
    if (!data || length != kDatagramSize) return -1;
    ExtSyncPacket packet;
    std::memcpy(&packet, data, sizeof packet);
    if (packet.type != 10) return 0;
    ExtRequestData r;
    std::memcpy(&r, packet.payload, sizeof r);
    if (r.group != kExtGroupCommand) return 0;
    switch (r.code) {
    case kExtCodeSyncAck: {
        {
            CLockGuard g(m_LinkLock, 0);
            m_LastAck = r;
        }
        // Set after the acknowledgement is stored, so RunSync finds the new one when it wakes.
        m_AckEvent.set();
        break;
    }
    case kExtCodeHeartbeat:
        HeardViewerAt(r.arg1);
        // A count rather than a flag: OpenViewer tells a fresh heartbeat from an earlier one by
        // the change.
        ++m_nAlive;
        m_nLastHeartbeat = Now();
        break;
    case kExtCodeFileRecoded: {
        RequestCallback cb;
        void* user;
        {
            CLockGuard g(m_LinkLock, 0);
            cb = m_pCallback;
            user = m_pUser;
        }
        // Called on copies outside the lock, so the callback may use this object, even to replace
        // itself. It receives the whole datagram, not only the request.
        if (cb) cb(data, packet.type, user);
        break;
    }
    default: break;
    }
    return 0;
}

void ExtSrvSync::HeardViewerAt(int port) {
    if (port <= 0 || port > 65535) return;
    const uint32_t now = Now();
    if (port == m_viewerSocket.Port()) {
        // The viewer started from here takes the send port back with its first report, even while
        // another one is being fed.
        m_nOwnViewerHeard = now;
        SetSendPort(port);
        return;
    }
    // Another viewer of this user reports here: it is fed while the one
    // this program started does not report, so the viewer the operator sees
    // shows the show rather than the frames going to a port nobody reads.
    const uint32_t own = m_nOwnViewerHeard.load();
    // An own viewer never heard, or silent for longer than kHeartbeatTimeoutMs, gives way to the
    // other; until then the other's reports leave the port unchanged.
    if (own == 0 || hx::elapsedMs(own, now) > kHeartbeatTimeoutMs) SetSendPort(port);
}

void ExtSrvSync::CheckHeartbeat() {
    const uint32_t last = m_nLastHeartbeat.load();
    // Without a first heartbeat the count is left alone: an acknowledged sync raises it too,
    // without setting m_nLastHeartbeat.
    if (last != 0 && hx::elapsedMs(last, hx::timeGetTime()) > kHeartbeatTimeoutMs) m_nAlive = 0;
}

int ExtSrvSync::Tick() {
    CheckHeartbeat();
    return 0;
}

int ExtSrvSync::SendPacket(const ExtSyncPacket& packet) {
    if (!m_pSender) return -1;
    // The port is loaded for each packet, so a change by HeardViewerAt applies from the next one.
    return m_pSender->SendTo(reinterpret_cast<const char*>(&packet), kDatagramSize,
                             m_strSendAddress.c_str(), m_nSendPort.load());
}

int ExtSrvSync::StoreDmxUniverse(const void* src, int universe) {
    if (!ViewerAlive() || !src) return -1;
    // An index out of range is stored as universe 0 and not refused. src must hold kDmxChannels
    // bytes.
    if (universe < 0 || universe >= kDmxUniverses) universe = 0;
    CLockGuard g(m_LinkLock, 0);
    std::memcpy(m_Dmx.Universe(universe), src, kDmxChannels);
    return 0;
}

// The request carries no channel values. Process copies m_Dmx when it handles the request, so a
// delayed frame goes out with the latest stored universes.
int ExtSrvSync::PostDmxFrame() {
    if (!ViewerAlive()) return -1;
    CExtRequest r;
    r.data.group = kExtGroupDmx;
    r.data.code = kExtCodeDmxFrame;
    return PostRequest(&r, 0);
}

int ExtSrvSync::PostShutdownRequest() {
    CExtRequest r;
    r.data.group = kExtGroupCommand;
    r.data.code = kExtCodeShutdown;
    return PostRequest(&r, 0);
}

int ExtSrvSync::PostOpenViewer(const char* path) {
    CExtRequest r;
    r.data.group = kExtGroupCommand;
    r.data.code = kExtCodeOpenViewer;
    if (path) std::snprintf(r.data.text, sizeof r.data.text, "%s", path);
    PostRequest(&r, 10000);
    // The result of PostRequest is dropped: 0 does not mean that the viewer opened.
    return 0;
}

int ExtSrvSync::PostSync(std::shared_ptr<DmxDevViewerList> list, int code, int mode) {
    CExtRequest r;
    r.data.group = kExtGroupCommand;
    r.data.code = code;
    r.data.arg1 = mode;
    // Taken before the move below empties list. The request then owns the list, which keeps the
    // pointer valid until the request has been handled.
    r.data.pointer = reinterpret_cast<uint64_t>(list.get());
    r.owned = std::move(list);
    return PostRequest(&r, 0);
}

int ExtSrvSync::SyncProject(CProject* project, int mode) {
    if (!project) return -1;
    auto list = std::make_shared<DmxDevViewerList>();
    // The devices are collected here on the caller's thread, so handling the request later does
    // not touch the project.
    project->CollectDmxDevices(list.get());
    return PostSync(std::move(list), kExtCodeSyncProject, mode);
}

int ExtSrvSync::SyncTimeline(CComponentList* clips, int mode) {
    if (!clips) return -1;
    auto list = std::make_shared<DmxDevViewerList>();
    {
        // The clips are locked only while they are read, not while the request is posted.
        CLockGuard g(clips->m_LockA, 0);
        clips->CollectDmxDevices(list.get());
    }
    return PostSync(std::move(list), kExtCodeSyncTimeline, mode);
}

int ExtSrvSync::Process(CExtRequest* request) {
    if (!request) return -1;
    const ExtRequestData& r = request->data;
    if (r.group == kExtGroupDmx) {
        // A frame queued while the viewer was alive but handled after its
        // heartbeat ran out is not sent: the drop comes first.
        CheckHeartbeat();
        if (r.code == kExtCodeDmxFrame && ViewerAlive()) {
            // Zeroed, so the part of the payload behind the DMX data carries no leftover memory.
            ExtSyncPacket packet{};
            packet.type = 80;
            packet.length = sizeof m_Dmx;
            {
                CLockGuard g(m_LinkLock, 0);
                std::memcpy(packet.payload, &m_Dmx, sizeof m_Dmx);
            }
            // Sent from the copy after the lock is released, so StoreDmxUniverse does not wait for
            // the network.
            SendPacket(packet);
        }
        return 0;
    }
    if (r.group != kExtGroupCommand) return -1;
    switch (r.code) {
    case kExtCodeShutdown: return 0;
    case kExtCodeOpenViewer: OpenViewer(r.text); return 0;
    case kExtCodeSyncProject:
    case kExtCodeSyncTimeline:
        RunSync(*request);
        // Counts failed syncs as well, and only after RunSync is done, so m_nLastSync is settled
        // once the count moves.
        ++m_nSyncsEnded;
        return 0;
    default: return -1;
    }
}

int ExtSrvSync::RunSync(const CExtRequest& request) {
    ExtRequestData out = request.data;
    const int number = ++g_syncCounter;
    // The seventh sync is named CMDREQ_SYNC_PRJ007_ followed by 16 hex digits. The name reaches
    // the viewer in the packet's text.
    std::snprintf(out.text, sizeof out.text, "CMDREQ_SYNC_PRJ%03d_%s", number, NameToken().c_str());
    // An address of this process means nothing to the viewer.
    out.pointer = 0;
    const auto* list = reinterpret_cast<const DmxDevViewerList*>(request.data.pointer);
    // The raw pointer is followed only if it is the list the request owns; any other might already
    // be gone.
    if (!list || list != request.owned.get()) return -1;
    // Stays -1 on every failure below; only the matching acknowledgement sets it to 0.
    m_nLastSync = -1;
    const size_t size = ViewerSyncBlockSize(*list);
    if (size == 0) {
        AddTrace("ERROR: viewer sync: the device list is too large\r\n", 1, 10);
        return -1;
    }
    out.arg1 = static_cast<int32_t>(size);
    // The mode arrives in arg1, which now carries the block's size, so it moves to arg2.
    out.arg2 = request.data.arg1;
    // Stays in scope through the wait below, so the viewer can open the block before it
    // acknowledges.
    hx::SharedMemory block;
    // A block that already exists under the name was not made by us: refuse.
    if (!block.create(out.text, size) || block.alreadyExisted()) {
        AddTrace("ERROR: viewer sync: the shared block cannot be created\r\n", 1, 10);
        return -1;
    }
    if (WriteViewerSyncBlock(static_cast<uint8_t*>(block.data()), size, *list) != 0) return -1;
    // Reset before sending: an old signal would end the wait at once, and a reset after sending
    // could wipe out this sync's own acknowledgement.
    m_AckEvent.reset();
    ExtSyncPacket packet;
    BuildRequestPacket(&packet, out);
    if (SendPacket(packet) != 0) return -1;
    // Only the acknowledgement of this sync counts: a late one of an earlier
    // sync that timed out does not.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncAckWaitMs);
    // The deadline is fixed once, so stray acknowledgements do not prolong the wait: one arriving
    // after 300 ms leaves kSyncAckWaitMs less 300.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !m_AckEvent.wait(static_cast<uint32_t>(left))) break;
        bool mine;
        {
            CLockGuard g(m_LinkLock, 0);
            mine = m_LastAck.serial == out.serial &&
                std::strncmp(m_LastAck.text, out.text, sizeof out.text) == 0;
        }
        if (mine) {
            ++m_nAlive;
            m_nLastSync = 0;
            return 0;
        }
    }
    AddTrace("Viewer sync not acknowledged.\r\n", 1, 30);
    return -1;
}

void ExtSrvSync::OpenViewer(const char* path) {
    std::string param = path ? path : "";
    if (param.size() > 259) param.resize(259);
    auto show = [this] {
        CExtRequest r;
        r.data.group = kExtGroupCommand;
        r.data.code = kExtCodeShow;
        ExtSyncPacket packet;
        BuildRequestPacket(&packet, r.data);
        SendPacket(packet);
    };
    // A viewer counted as alive may have just gone, so a new heartbeat is awaited for about 2.5
    // seconds (250 times 10 ms). If it comes, the show request is repeated; if not, a new viewer
    // is started.
    if (ViewerAlive()) {
        show();
        const int before = m_nAlive.load();
        for (int i = 0; i < 250; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int now = m_nAlive.load();
            // The count also changes when it is dropped to 0, which is no sign of life.
            if (now != 0 && now != before) {
                show();
                return;
            }
        }
    }
    // Cleared so that the last loop waits for the new viewer's first sign of life.
    m_nAlive = 0;
    const std::string program = ViewerProgram();
    // The viewer listens where this program binds for it and reports here,
    // so it is this program's whatever else runs on the machine.
    hx::SpawnOptions options;
    std::string why;
    const uint16_t port = m_viewerSocket.Reserve(CBroadCast::WirePort(kViewerPort), &why);
    // Without a socket the problem is reported, but the viewer is still started and the send port
    // stays as it was.
    if (port != 0 && m_viewerSocket.HandTo(&options, ReceiveWirePort())) {
        SetSendPort(port);
    } else {
        AddTrace("ERROR: no socket for the 3D viewer: " + why + "\r\n", 1, 10);
        Report(LinkProblem::NoViewerSocket, why);
    }
    hx::Process viewer;  // lives on after this object goes
    if (!viewer.start({program, param}, options)) {
        AddTrace("ERROR: the 3D viewer does not start: " + viewer.error() + "\r\n", 1, 10);
        return;
    }
    // Waits about 5 seconds at most and ends at the first heartbeat; a timeout is not reported.
    // Whoever runs Process is held up meanwhile.
    for (int i = 0; i < 500 && m_nAlive.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string ExtSrvSync::ViewerProgram() const {
    // A program set explicitly takes precedence over the one in this program's own folder.
    if (!m_strViewerProgram.empty()) return m_strViewerProgram;
    char folder[1024] = {};
    GetProgramFolder(folder, sizeof folder);
    return std::string(folder) + "/OrvaneViewer";
}
