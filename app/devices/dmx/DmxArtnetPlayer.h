// DmxArtnetPlayer: sends the rendered universes as Art-Net. Enumerate polls
// the network and sizes the universe count from the first node that answers
// (up to 4); a worker thread then sends every universe once per 40 ms tick
// of a timer thread.
#pragma once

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

private:
    void WorkerMain();
    void TimerMain();

    CLockObj m_NodeLock;
    hx::Event m_SendEvent{false, false}, m_RescanEvent{false, false},
        m_WorkerStopEvent{false, false};
    hx::Thread m_TimerThread;
    std::atomic<int> m_bTimerStop{0};
    int m_nRescanRequests = 0;
};

// The nodes found by the last rescan, for the DMX settings page.
int GetArtnetNodeCount();
// A copy of entry index; false beyond the count.
bool GetArtnetNode(int index, hx::artnet::NodeEntry* out);
// Frames sent by every Art-Net player of the process.
int GetArtnetSendCount();
