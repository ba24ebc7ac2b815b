#include "app/devices/dmx/DmxArtnetPlayer.h"

#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "common/core/TraceLog.h"

namespace {

constexpr int kMaxArtnetUniverses = 4;
constexpr uint32_t kTickMs = 40;
constexpr uint32_t kWorkerWaitMs = 1000;
constexpr uint32_t kStopWaitMs = 1000;
const char* const kDashes = "---------------------------------------------\r\n";

// Process-wide Art-Net state: one player at a time uses it.
std::unique_ptr<hx::artnet::Node> g_node;
int g_verbose = 0;
int g_replyCounter = 0;
int g_firstNodePorts = 0;
CLockObj g_nodeListLock;
std::vector<hx::artnet::NodeEntry> g_nodeList;
std::atomic<int> g_sendCount{0};
std::atomic<int> g_listenSeconds{2};

void Log(const std::string& text, int level) {
    AddTrace(text, 1, level);
}

std::string Format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

void LogNode(const hx::artnet::NodeEntry& n) {
    auto text = [](const char* field, size_t size) {
        return std::string(field, strnlen(field, size));
    };
    Log(Format("Remote IP: %d.%d.%d.%d\r\n", n.ip[0], n.ip[1], n.ip[2], n.ip[3]), 30);
    Log(Format("Mac: %02x:%02x:%02x:%02x:%02x:%02x\r\n", n.mac[0], n.mac[1], n.mac[2], n.mac[3],
               n.mac[4], n.mac[5]),
        30);
    Log("Short Name: " + text(n.shortname, sizeof n.shortname) + "\r\n", 30);
    Log("Long Name: " + text(n.longname, sizeof n.longname) + "\r\n", 30);
    Log("Node Report: " + text(n.nodereport, sizeof n.nodereport) + "\r\n", 30);
    Log(Format("Subnet: 0x%02x\r\n", n.sub), 30);
    Log(Format("Numb Ports: %d\r\n", n.numbports), 30);
    Log(Format("Input Addrs:  0x%02x, 0x%02x, 0x%02x, 0x%02x\r\n", n.swin[0], n.swin[1], n.swin[2],
               n.swin[3]),
        30);
    Log(Format("Output Addrs: 0x%02x, 0x%02x, 0x%02x, 0x%02x\r\n", n.swout[0], n.swout[1],
               n.swout[2], n.swout[3]),
        30);
}

int OnReply(hx::artnet::Node& node) {
    const std::vector<hx::artnet::NodeEntry> nodes = node.Nodes();
    const int count = static_cast<int>(nodes.size());
    if (count == g_replyCounter) return 0;
    if (g_replyCounter == 0) {
        g_replyCounter = 1;
        LogNode(nodes[0]);
        g_firstNodePorts = std::clamp<int>(nodes[0].numbports, 0, kMaxArtnetUniverses);
    } else if (g_replyCounter < count) {
        LogNode(nodes[static_cast<size_t>(g_replyCounter)]);
        ++g_replyCounter;
    }
    return 0;
}

}  // namespace

int GetArtnetNodeCount() {
    CLockGuard g(g_nodeListLock, 0);
    return static_cast<int>(g_nodeList.size());
}

bool GetArtnetNode(int index, hx::artnet::NodeEntry* out) {
    CLockGuard g(g_nodeListLock, 0);
    if (!out || index < 0 || index >= static_cast<int>(g_nodeList.size())) return false;
    *out = g_nodeList[static_cast<size_t>(index)];
    return true;
}

int GetArtnetSendCount() {
    return g_sendCount.load();
}

void DmxArtnetPlayer::SetListenSecondsForTesting(int seconds) {
    g_listenSeconds = seconds;
}

DmxArtnetPlayer::DmxArtnetPlayer() = default;

DmxArtnetPlayer::~DmxArtnetPlayer() {
    Stop();
    ReleaseNode();
    CLockGuard g(g_nodeListLock, 0);
    g_nodeList.clear();
}

int DmxArtnetPlayer::Start() {
    if (m_SendThread.running()) return 0;
    m_bSendStop = 0;
    m_bTimerStop = 0;
    m_SendEvent.reset();
    m_RescanEvent.reset();
    m_WorkerStopEvent.reset();
    m_SendStopEvent.reset();
    if (!m_SendThread.start([this](hx::Event&) { WorkerMain(); }, "ArtnetWorker")) return -1;
    if (!m_TimerThread.start([this](hx::Event&) { TimerMain(); }, "ArtnetTimer")) {
        Stop();
        return -1;
    }
    return 0;
}

int DmxArtnetPlayer::Stop() {
    if (!m_SendThread.running() && !m_TimerThread.running()) return 0;
    m_bSendStop = 1;
    m_bTimerStop = 1;
    m_SendStopEvent.set();
    m_WorkerStopEvent.set();
    m_TimerThread.stop(kStopWaitMs);
    m_SendThread.stop(kStopWaitMs);
    return 0;
}

int DmxArtnetPlayer::Close() {
    Stop();
    return 0;
}

int DmxArtnetPlayer::Enumerate() {
    ReleaseNode();
    if (CreateNode() != 0) return 0;
    Rescan();
    return m_nDeviceCount;
}

int DmxArtnetPlayer::ReleaseNode() {
    CLockGuard g(m_NodeLock, 0);
    if (!g_node) return -1;
    g_node->Stop();
    g_node.reset();
    return 0;
}

int DmxArtnetPlayer::CreateNode() {
    CLockGuard g(m_NodeLock, 0);
    if (g_node) return -1;
    auto node = std::make_unique<hx::artnet::Node>(nullptr, g_verbose);
    node->SetShortName("Halvex");
    node->SetLongName("Halvex Discovery Node");
    node->SetNodeType(hx::artnet::kNodeRaw);
    node->SetHandler(hx::artnet::kRecvHandler, OnReply);
    if (node->Start() != 0) {
        std::printf("Failed to start: %s\n", node->StrError());
        AddTrace(std::string("ERROR: Art-Net node did not start: ") + node->StrError() + "\r\n", 1,
                 10);
        return -1;
    }
    g_node = std::move(node);
    m_nDeviceCount = 0;
    g_firstNodePorts = 0;
    return 0;
}

int DmxArtnetPlayer::Rescan() {
    CLockGuard g(m_NodeLock, 0);
    if (!g_node) return -1;
    g_verbose = 1;
    g_replyCounter = 0;
    m_nUniverses = 1;
    g_firstNodePorts = 0;
    Log(kDashes, 10);
    Log("Rescan Artnet Started...\r\n", 10);
    if (!m_LocalAddress.empty()) Log("Local IP:" + m_LocalAddress + "\r\n", 10);
    g_node->SetHandler(hx::artnet::kReplyHandler, OnReply);
    const int sd = g_node->Socket();
    if (g_node->SendPoll(nullptr, 255) != 0) {
        std::printf("send poll failed\n");
        return -1;
    }
    // Listen until the clock's whole seconds have advanced by the listening
    // time (one to two seconds).
    using namespace std::chrono;
    const auto startSecond = duration_cast<seconds>(steady_clock::now().time_since_epoch());
    while (duration_cast<seconds>(steady_clock::now().time_since_epoch()) - startSecond <
           seconds(g_listenSeconds.load())) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(sd, &set);
        timeval tv{1, 0};
        const int r = select(sd + 1, &set, nullptr, nullptr, &tv);
        if (r < 0) {
            std::printf("select error\n");
            break;
        }
        if (r > 0) g_node->Read(0);
    }
    {
        CLockGuard l(g_nodeListLock, 0);
        g_nodeList = g_node->Nodes();
    }
    m_nUniverses = std::max(g_firstNodePorts, 1);
    const int total = GetArtnetNodeCount();
    Log(Format("Total Nodes Found:%d\r\n", total), 10);
    Log(Format("TotUniverse Current Node:%d\r\n", m_nUniverses.load()), 10);
    Log(kDashes, 10);
    if (total > 0) m_nDeviceCount = 1;
    return 0;
}

int DmxArtnetPlayer::RequestRescan() {
    {
        CLockGuard g(m_Lock, 0);
        ++m_nRescanRequests;
    }
    m_RescanEvent.set();
    std::this_thread::yield();
    return 1;
}

int DmxArtnetPlayer::SendLoop() {
    CLockGuard g(m_NodeLock, 0);
    if (!g_node) return -1;
    uint8_t buffer[kDmxChannels];
    const int universes = std::min(m_nUniverses.load(), kMaxArtnetUniverses);
    for (int i = 0; i < universes; ++i) {
        CopyOutput(buffer, i);
        g_node->RawSendDmx(i, kDmxChannels, buffer);
    }
    ++g_sendCount;
    return ++m_nFramesSent;
}

void DmxArtnetPlayer::WorkerMain() {
    if (m_bSendStop) return;
    for (;;) {
        const int r =
            hx::waitAny({&m_WorkerStopEvent, &m_SendEvent, &m_RescanEvent}, kWorkerWaitMs);
        if (r == 0) break;
        if (r == 1) SendLoop();
        if (r == 2) Rescan();
        if (m_bSendStop) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void DmxArtnetPlayer::TimerMain() {
    // Ticks fall on a fixed 40 ms grid, so a late wake-up does not stretch
    // the period; a tick missed by more than one period is not made up.
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + std::chrono::milliseconds(kTickMs);
    while (!m_bTimerStop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count();
        if (m_SendStopEvent.wait(static_cast<uint32_t>(std::max<int64_t>(left, 0)))) break;
        m_SendEvent.set();
        std::this_thread::yield();
        next += std::chrono::milliseconds(kTickMs);
        if (next < clock::now()) next = clock::now() + std::chrono::milliseconds(kTickMs);
    }
}
