#include "app/devices/dmx/DmxArtnetPlayer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/core/TraceLog.h"

namespace {

constexpr int kMaxArtnetUniverses = 4;
constexpr uint32_t kArtnetStopWaitMs = 1000;
// The discovery thread waits this long for a datagram per pass.
constexpr int kListenPassMs = 50;
// Polls come no faster than this, whatever the options say.
constexpr uint32_t kMinPollPeriodMs = 100;
const char* const kDashes = "---------------------------------------------\r\n";

// Process-wide Art-Net state, what the settings page and the log see: the
// player whose nodes are listed is its owner.
std::mutex g_replyMutex;
int g_replyCounter = 0;  // nodes of the list already logged (under g_replyMutex)
CLockObj g_nodeListLock;
std::vector<hx::artnet::NodeEntry> g_nodeList;
const void* g_nodeListOwner = nullptr;  // under g_nodeListLock
std::atomic<int> g_sendCount{0};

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
        std::string t(field, strnlen(field, size));
        for (char& c : t)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                c = '?';
        return t;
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

// Universes sent for a port count: at least the first, at most 4.
int UniversesFor(int ports) {
    return std::clamp(ports, 1, kMaxArtnetUniverses);
}

// Raises count to at least n (a rescan never narrows the output).
void RaiseTo(std::atomic<int>& count, int n) {
    int now = count.load();
    while (now < n && !count.compare_exchange_weak(now, n)) {}
}

void PublishNodes(const void* owner, const hx::artnet::Node& node) {
    std::vector<hx::artnet::NodeEntry> nodes = node.Nodes();
    CLockGuard l(g_nodeListLock, 0);
    g_nodeList = std::move(nodes);
    g_nodeListOwner = owner;
}

std::string NodeName(const hx::artnet::NodeEntry& n) {
    return Format("%d.%d.%d.%d (%.17s)", n.ip[0], n.ip[1], n.ip[2], n.ip[3], n.shortname);
}

}  // namespace

// What the discovery thread uses. Its body co-owns it (and through it the
// node), so a discovery thread that a stop gave up on still has everything
// it reads.
struct DmxArtnetPlayer::Discovery {
    std::shared_ptr<hx::artnet::Node> node;
    std::string localAddress;
    int listenSeconds = 2;
    uint32_t pollPeriodMs = 3000;
    int droppedAfterPolls = 3;
    std::atomic<int> pollRequests{0};
    // The most ports of any listed node, at most 4 (0 while none is listed):
    // every universe that some node has a port for is sent.
    std::atomic<int> mostPorts{0};
    // The owning player's universe count, raised as nodes answer, and the
    // player as owner of the published node list; null once the player let
    // go of the node (the thread may outlive the player): from then on this
    // thread publishes nothing.
    std::mutex ownerMutex;
    std::atomic<int>* ownerUniverses = nullptr;
    const void* owner = nullptr;
    hx::Event found{true, false};  // a node is listed
    hx::Event windowClosed{true, true};  // no discovery window is open
    int refusedAtOpen = 0;
    bool pollErrorLogged = false;

    // The node list, to the settings page and the owner's universe count,
    // while the player holds the node.
    void Publish(hx::artnet::Node& n) {
        mostPorts = std::clamp(n.MostPorts(), 0, kMaxArtnetUniverses);
        std::lock_guard<std::mutex> g(ownerMutex);
        if (!owner) return;
        // Whichever node answers first, a node with more ports widens the
        // output as soon as it is listed.
        RaiseTo(*ownerUniverses, UniversesFor(mostPorts));
        PublishNodes(owner, n);
    }

    // Called by the node, on the discovery thread, for each reply it lists.
    void OnReply(hx::artnet::Node& n) {
        const std::vector<hx::artnet::NodeEntry> nodes = n.Nodes();
        {
            // A node is appended when it is first listed (a dropped one that
            // answers again included), so the ones beyond the counter are new.
            std::lock_guard<std::mutex> g(g_replyMutex);
            while (g_replyCounter < static_cast<int>(nodes.size())) {
                LogNode(nodes[static_cast<size_t>(g_replyCounter)]);
                ++g_replyCounter;
            }
        }
        // New nodes are shown as they answer, not only when a window ends.
        Publish(n);
        if (!nodes.empty()) found.set();
    }

    // A poll of the period: the nodes that left the last polls unanswered
    // are dropped first (the others keep their universes), then every node
    // is asked again.
    void Poll() {
        const std::vector<hx::artnet::NodeEntry> gone = node->DropSilent(droppedAfterPolls);
        if (!gone.empty()) {
            for (const hx::artnet::NodeEntry& n : gone)
                Log("Art-Net node " + NodeName(n) + " dropped: no reply to " +
                        std::to_string(droppedAfterPolls) + " polls\r\n",
                    10);
            {
                std::lock_guard<std::mutex> g(g_replyMutex);
                g_replyCounter = std::min(g_replyCounter, node->NodeCount());
            }
            Publish(*node);
        }
        if (node->SendPoll(nullptr, 255) != 0) {
            if (!pollErrorLogged) Log("ERROR: Art-Net poll could not be sent\r\n", 10);
            pollErrorLogged = true;
        }
    }

    void OpenWindow(std::chrono::steady_clock::time_point* end) {
        windowClosed.reset();
        node->BeginWindow();
        {
            std::lock_guard<std::mutex> g(g_replyMutex);
            g_replyCounter = 0;
        }
        Log(kDashes, 10);
        Log("Rescan Artnet Started...\r\n", 10);
        if (!localAddress.empty()) Log("Local IP:" + localAddress + "\r\n", 10);
        refusedAtOpen = node->RefusedReplies();
        if (node->SendPoll(nullptr, 255) != 0) {
            Log("ERROR: send poll failed\r\n", 10);
            windowClosed.set();
            return;
        }
        // Until the clock's whole seconds have advanced by the listening time
        // (one to two seconds).
        using namespace std::chrono;
        const auto now = steady_clock::now();
        *end = now - (now.time_since_epoch() % seconds(1)) + seconds(listenSeconds);
    }

    void CloseWindow() {
        Publish(*node);
        const int total = node->NodeCount();
        Log(Format("Total Nodes Found:%d\r\n", total), 10);
        Log(Format("TotUniverse Current Node:%d\r\n", UniversesFor(mostPorts)), 10);
        if (const int refused = node->RefusedReplies() - refusedAtOpen; refused > 0)
            Log(Format("Art-Net replies refused during the rescan:%d\r\n", refused), 10);
        if (total == 0)
            Log(Format("No Art-Net node answered yet: polling every %u ms, a node is sent DMX "
                       "from its first reply\r\n",
                       pollPeriodMs),
                10);
        Log(kDashes, 10);
        windowClosed.set();
    }

    // The discovery thread: reads the node for its whole life (so polls of
    // other controllers keep being answered), each pass bounded in time and
    // datagrams; polls the nodes on its period; a requested rescan opens a
    // listening window, whose poll starts the period again.
    void Run(hx::Event& stop) {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::milliseconds(pollPeriodMs);
        bool open = false;
        clock::time_point end{}, nextPoll = clock::now() + period;
        bool errorLogged = false;
        while (!stop.isSet()) {
            if (pollRequests.exchange(0) > 0) {
                OpenWindow(&end);
                open = !windowClosed.isSet();
                nextPoll = clock::now() + period;
            } else if (clock::now() >= nextPoll) {
                Poll();
                // A late pass polls once, not once for each period it missed.
                nextPoll = std::max(nextPoll + period, clock::now());
            }
            if (node->Read(kListenPassMs) < 0) {
                if (!errorLogged) Log("ERROR: Art-Net socket read failed\r\n", 10);
                errorLogged = true;
                stop.wait(kListenPassMs);
            }
            if (open && clock::now() >= end) {
                open = false;
                CloseWindow();
            }
        }
        if (open) CloseWindow();
    }
};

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

DmxArtnetPlayer::DmxArtnetPlayer(DmxArtnetOptions options) : m_Options(std::move(options)) {}

DmxArtnetPlayer::~DmxArtnetPlayer() {
    Stop();
    ReleaseNode();
    CLockGuard g(g_nodeListLock, 0);
    if (g_nodeListOwner == this) {
        g_nodeList.clear();
        g_nodeListOwner = nullptr;
    }
}

int DmxArtnetPlayer::Start() {
    std::lock_guard<std::mutex> g(m_SendMutex);
    m_bSending = true;
    return 0;
}

int DmxArtnetPlayer::Stop() {
    std::lock_guard<std::mutex> g(m_SendMutex);
    m_bSending = false;
    return 0;
}

void DmxArtnetPlayer::SendFrame() {
    std::lock_guard<std::mutex> g(m_SendMutex);
    if (m_bSending) SendLoop();
}

int DmxArtnetPlayer::Close() {
    Stop();
    return 0;
}

int DmxArtnetPlayer::Enumerate() {
    ReleaseNode();
    if (CreateNode() != 0) return 0;
    std::shared_ptr<Discovery> d;
    {
        CLockGuard g(m_NodeLock, 0);
        d = m_pDiscovery;
    }
    if (!d || Rescan() != 0) return 0;
    // Returns as soon as a node is listed: the rest of the window goes on in
    // the background and adds whoever answers later. The limit only guards
    // against a discovery thread that never closes its window.
    const uint32_t limitMs =
        static_cast<uint32_t>(std::max(m_Options.listenSeconds, 0)) * 1000 + 5000;
    hx::waitAny({&d->found, &d->windowClosed}, limitMs);
    // The node is the device: with no peer yet it keeps polling, and a node
    // that boots after the program is fed from its first reply.
    m_nDeviceCount = 1;
    SyncUniverseCount();
    return m_nDeviceCount;
}

int DmxArtnetPlayer::ReleaseNode() {
    CLockGuard g(m_NodeLock, 0);
    if (!m_pNode) return -1;
    // The discovery thread co-owns the node; the socket closes when the last
    // of the two lets go.
    m_Discovery.stop(kArtnetStopWaitMs);
    if (m_pDiscovery) {
        std::lock_guard<std::mutex> o(m_pDiscovery->ownerMutex);
        m_pDiscovery->ownerUniverses = nullptr;
        m_pDiscovery->owner = nullptr;
    }
    m_pDiscovery.reset();
    m_pNode.reset();
    return 0;
}

int DmxArtnetPlayer::CreateNode() {
    CLockGuard g(m_NodeLock, 0);
    if (m_pNode) return -1;
    auto node = std::make_shared<hx::artnet::Node>(nullptr, 0, m_Options.network);
    auto d = std::make_shared<Discovery>();
    d->node = node;
    d->localAddress = m_LocalAddress;
    d->listenSeconds = std::max(m_Options.listenSeconds, 0);
    d->pollPeriodMs = std::max<uint32_t>(m_Options.pollPeriodMs, kMinPollPeriodMs);
    d->droppedAfterPolls = std::max(m_Options.droppedAfterPolls, 1);
    d->ownerUniverses = &m_nUniverses;
    d->owner = this;
    node->SetShortName("Halvex");
    node->SetLongName("Halvex Discovery Node");
    node->SetNodeType(hx::artnet::kNodeRaw);
    // Only the discovery thread reads the node, and it co-owns d.
    Discovery* raw = d.get();
    node->SetHandler(hx::artnet::kReplyHandler, [raw](hx::artnet::Node& n) {
        raw->OnReply(n);
        return 0;
    });
    if (node->Start() != 0) {
        Log(std::string("ERROR: Failed to start: ") + node->StrError() + "\r\n", 10);
        return -1;
    }
    if (!m_Discovery.start([d](hx::Event& stop) { d->Run(stop); }, "ArtnetDiscover",
                           hx::Thread::LateBody::Detach)) {
        Log("ERROR: Art-Net discovery thread did not start\r\n", 10);
        return -1;
    }
    m_pNode = std::move(node);
    m_pDiscovery = std::move(d);
    m_nDeviceCount = 0;
    return 0;
}

int DmxArtnetPlayer::Rescan() {
    CLockGuard g(m_NodeLock, 0);
    if (!m_pNode || !m_pDiscovery) return -1;
    // Known nodes keep their universes and keep receiving meanwhile.
    m_pDiscovery->found.reset();
    m_pDiscovery->windowClosed.reset();
    m_pDiscovery->pollRequests.fetch_add(1);
    return 0;
}

int DmxArtnetPlayer::RequestRescan() {
    {
        CLockGuard g(m_Lock, 0);
        ++m_nRescanRequests;
    }
    return Rescan() == 0 ? 1 : -1;
}

int DmxArtnetPlayer::SyncUniverseCount() {
    std::shared_ptr<Discovery> d;
    {
        CLockGuard g(m_NodeLock, 0);
        d = m_pDiscovery;
    }
    RaiseTo(m_nUniverses, UniversesFor(d ? d->mostPorts.load() : 0));
    return m_nUniverses;
}

int DmxArtnetPlayer::SendLoop() {
    std::shared_ptr<hx::artnet::Node> node;
    int ports = 0;
    {
        CLockGuard g(m_NodeLock, 0);
        node = m_pNode;
        if (m_pDiscovery) ports = m_pDiscovery->mostPorts.load();
    }
    if (!node) return -1;
    // Nobody to send to: no broadcast, the nodes are fed once they answer.
    if (node->NodeCount() == 0) return m_nFramesSent;
    // A node found after the player started widens the output; a rescan
    // never narrows it.
    RaiseTo(m_nUniverses, UniversesFor(ports));
    uint8_t buffer[kDmxChannels];
    for (int i = 0; i < m_nUniverses.load(); ++i) {
        CopyOutput(buffer, i);
        node->RawSendDmx(i, kDmxChannels, buffer);
    }
    ++g_sendCount;
    return ++m_nFramesSent;
}
