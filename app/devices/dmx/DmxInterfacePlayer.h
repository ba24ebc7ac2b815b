// DmxInterfacePlayer: the DMX player of a real interface. It keeps the
// universes the play kernel hands over (one universe until the interface
// says it carries more) and runs a send thread of its own that puts them on
// the wire at the interface's pace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/engine/DmxPlayer.h"
#include "common/core/LockObj.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

inline constexpr int kDmxMaxDevices = 4;
inline constexpr int kDmxDeviceNameSize = 64;

class DmxInterfacePlayer : public DmxPlayer {
public:
    DmxInterfacePlayer();
    ~DmxInterfacePlayer() override;

    // 0, or -1 when the device does not open (then no thread runs).
    virtual int Start();
    virtual int Stop();
    // Devices found (at most 4); -1 when the interface cannot look.
    int Enumerate() override { return -1; }
    virtual int ReleaseNode() { return -1; }
    virtual int RequestRescan() { return -1; }
    // The frame loop of the send thread; the frames sent when stopped.
    virtual int SendLoop() { return -1; }
    virtual int Rescan() { return -1; }
    // 0 on success, negative on failure.
    virtual int Open(int device);
    virtual int Close();

    // Stop, Close, remember the device, Start: Start's result.
    int Reopen(int device) override;
    void Shutdown() override;
    bool IsOpen() const override { return m_bOpen; }
    // A negative universe stands for universe 0.
    int SetUniverse(const void* src, int universe) override;
    int GetUniverse(void* dst, int universe) override;
    int SetAuxUniverse(const void* src, int universe) override;

    // Waits for the send loop's next frame begun after the call (at once
    // when no loop runs, or the loop is told to stop).
    bool WaitFrameOut(uint32_t limitMs) override;

    int FramesSent() const { return m_nFramesSent.load(); }
    int DeviceCount() const { return m_nDeviceCount; }
    const char* DeviceName(int i) const { return m_szDeviceNames[i]; }
    bool SendThreadRunning() const { return m_SendThread.running(); }

protected:
    // Universe 0 (or u) of the output block into dst under the write lock.
    void CopyOutput(uint8_t* dst, int universe);
    void ClearDevices();
    // A send loop's frame is on the wire: counted, and a waiter told.
    void CountFrameSent();

    std::atomic<int> m_bSendStop{0};
    char m_szDeviceNames[kDmxMaxDevices][kDmxDeviceNameSize] = {};
    int m_nLocations[kDmxMaxDevices] = {};
    int m_nDeviceCount = 0;
    int m_nFrameDelayMs = 10;
    CLockObj m_ReadLock;
    std::atomic<int> m_nFramesSent{0};
    int m_nDeviceIndex = 0;
    hx::Thread m_SendThread;
    hx::Event m_SendStopEvent{false, false};
    std::mutex m_SentMutex;
    std::condition_variable m_FrameSent;

private:
    void SendThreadMain();
};

// Busy-waits on the high-resolution clock; the DMX break and mark after
// break are far shorter than any sleep.
void SpinWaitMicroseconds(float microseconds);

// Shows a device error to the operator (handed to the players by whoever
// installs the DMX output).
using DmxErrorNotifier = std::function<void(const std::string& text, const std::string& caption)>;
// Logs the error and hands it to notify when there is one.
void NotifyDmxError(const DmxErrorNotifier& notify, const std::string& text,
                    const std::string& caption);
