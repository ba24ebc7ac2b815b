// DmxArtnetPlayer: sends the rendered universes as Art-Net. A discovery
// thread owns the reading side of the node for the node's whole life: it
// answers other controllers' polls, lists the nodes that answer ours, and
// runs a discovery window (poll, then one to two seconds of listening) on
// each rescan, bounded per pass in time and datagrams. Enumerate asks for a
// window and returns once a node is listed (or the window ends); the universe
// count follows the first node's port count (up to 4). A worker thread sends
// every universe to the known nodes once per 40 ms tick of a timer thread; a
// rescan never stops or narrows that, new nodes join as they answer.
#pragma once

#include <memory>
#include <vector>

#include "app/devices/dmx/DmxInterfacePlayer.h"
#include "platform/devices/artnet/ArtnetNode.h"

class DmxArtnetPlayer : public DmxInterfacePlayer {
public:
    DmxArtnetPlayer();
    ~DmxArtnetPlayer() override;

    int Start() override;
    int Stop() override;
    int Enumerate() override;
    int ReleaseNode() override;
    int RequestRescan() override;
    int SendLoop() override;
    int Rescan() override;
    int Open(int) override { return 0; }
    int Close() override;
    bool IsOpen() const override { return m_SendThread.running(); }

    int CreateNode();
    // Time of listening for replies after a poll (1 to 2 s in use).
    static void SetListenSecondsForTesting(int seconds);

    struct Discovery;

private:
    void WorkerMain();
    void TimerMain();
    // Universe count from the most ports of any node (at least 1); never
    // lowered.
    int SyncUniverseCount();

    CLockObj m_NodeLock;
    hx::Event m_SendEvent{false, false}, m_WorkerStopEvent{false, false};
    hx::Thread m_TimerThread;
    std::atomic<int> m_bTimerStop{0};
    int m_nRescanRequests = 0;
    // Shared with the discovery thread, which co-owns it and the node.
    std::shared_ptr<Discovery> m_pDiscovery;
    hx::Thread m_Discovery;
};

// The nodes found by the last rescan, for the DMX settings page.
int GetArtnetNodeCount();
// A copy of entry index; false beyond the count.
bool GetArtnetNode(int index, hx::artnet::NodeEntry* out);
// Frames sent by every Art-Net player of the process.
int GetArtnetSendCount();
