// DmxArtnetPlayer: sends the rendered universes as Art-Net. A discovery
// thread owns the reading side of the node for the node's whole life: it
// answers other controllers' polls, polls on a period of its own, lists the
// nodes that answer and drops those that leave a few polls unanswered, each
// pass bounded in time and datagrams. A rescan opens a discovery window
// (poll, then one to two seconds of listening, logged); Enumerate asks for
// one and returns once a node is listed (or the window ends). A node that
// answers later, on any poll, is sent DMX from the next frame on; one that
// is dropped is sent nothing more, while the others go on. The universe
// count is the most ports any node has (up to 4), raised as nodes answer in
// whatever order, and each universe goes to every node with a port for it.
// The player has no clock of its own: the kernel's DMX tick hands it each
// rendered frame and SendFrame puts it on the wire on that tick, once. A
// rescan never stops or narrows the output.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "app/devices/dmx/DmxInterfacePlayer.h"
#include "platform/devices/artnet/ArtnetNode.h"

// Where the player's node listens and polls, how long a discovery window
// listens for replies after its poll (one to two seconds: until the clock's
// whole seconds have advanced by listenSeconds), how often the nodes are
// polled, and after how many unanswered polls a node is dropped.
struct DmxArtnetOptions {
    int listenSeconds = 2;
    hx::artnet::NetworkConfig network;
    uint32_t pollPeriodMs = 3000;
    int droppedAfterPolls = 3;
};

class DmxArtnetPlayer : public DmxInterfacePlayer {
public:
    explicit DmxArtnetPlayer(DmxArtnetOptions options = {});
    ~DmxArtnetPlayer() override;

    int Start() override;
    int Stop() override;
    // 1 once the node is up, whether or not a node answered the first window
    // (those that answer later are fed from their first reply); 0 when the
    // node cannot start.
    int Enumerate() override;
    int ReleaseNode() override;
    int RequestRescan() override;
    // One pass: every universe to the nodes with a port for it (none while no
    // node is listed).
    int SendLoop() override;
    int Rescan() override;
    int Open(int) override { return 0; }
    int Close() override;
    bool IsOpen() const override { return m_bSending.load(); }
    // Sends the universes handed over on this tick while started.
    void SendFrame() override;

    int CreateNode();

    struct Discovery;

private:
    // Universe count from the most ports of any node (at least 1); never
    // lowered.
    int SyncUniverseCount();

    const DmxArtnetOptions m_Options;
    CLockObj m_NodeLock;
    std::shared_ptr<hx::artnet::Node> m_pNode;
    // Held for a frame's send: Stop waits for a send under way, so nothing
    // is sent once Stop returned.
    std::mutex m_SendMutex;
    std::atomic<bool> m_bSending{false};
    int m_nRescanRequests = 0;
    // Shared with the discovery thread, which co-owns it and the node.
    std::shared_ptr<Discovery> m_pDiscovery;
    hx::Thread m_Discovery;
};

// The nodes the Art-Net player lists now, for the DMX settings page.
int GetArtnetNodeCount();
// A copy of entry index; false beyond the count.
bool GetArtnetNode(int index, hx::artnet::NodeEntry* out);
// Frames sent by every Art-Net player of the process.
int GetArtnetSendCount();
