#include "app/devices/dmx/DmxInterfacePlayer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/core/TraceLog.h"
#include "platform/core/Clock.h"

namespace {
constexpr uint32_t kInterfaceStopWaitMs = 1000;
constexpr uint32_t kLoopPauseMs = 100;
}  // namespace

void NotifyDmxError(const DmxErrorNotifier& notify, const std::string& text,
                    const std::string& caption) {
    AddTrace("ERROR: " + text + "\r\n", 1, 10);
    if (notify) notify(text, caption);
}

void SpinWaitMicroseconds(float microseconds) {
    const int64_t ticks = static_cast<int64_t>(microseconds * 1000.0f);
    if (ticks <= 0) return;
    const int64_t start = hx::hiresNowNs();
    while (hx::hiresNowNs() - start < ticks) {}
}

DmxInterfacePlayer::DmxInterfacePlayer() : DmxPlayer(1) {
    m_nRemotePort = 55555;
    m_LocalAddress = "127.0.0.1";
    m_nLocalPort = 44444;
    m_RemoteAddress = "192.168.0.100";  // the settings replace it before use
}

DmxInterfacePlayer::~DmxInterfacePlayer() {
    DmxInterfacePlayer::Stop();
}

int DmxInterfacePlayer::Open(int) {
    return -1;
}

int DmxInterfacePlayer::Close() {
    return -1;
}

int DmxInterfacePlayer::Start() {
    if (Open(m_nDeviceIndex) != 0) return -1;
    if (m_SendThread.running()) return 0;
    m_bSendStop = 0;
    m_SendStopEvent.reset();
    if (!m_SendThread.start([this](hx::Event&) { SendThreadMain(); }, "DmxSend")) return -1;
    return 0;
}

int DmxInterfacePlayer::Stop() {
    if (!m_SendThread.running()) {
        m_SendThread.join(0);
        return 0;
    }
    m_bSendStop = 1;
    m_SendStopEvent.set();
    std::this_thread::yield();
    // Every Stop is followed by closing the device or deleting the player,
    // both of which the send loop uses: a loop that misses its stop time (a
    // write stuck on a slow port) is logged and waited for, never left
    // running on a closed device or a deleted player.
    m_SendThread.finish(kInterfaceStopWaitMs);
    return 0;
}

void DmxInterfacePlayer::SendThreadMain() {
    SendLoop();
    while (!m_bSendStop) {
        if (m_SendStopEvent.wait(kLoopPauseMs) || m_bSendStop) break;
        SendLoop();
    }
}

int DmxInterfacePlayer::Reopen(int device) {
    Stop();
    Close();
    m_nDeviceIndex = device;
    return Start();
}

void DmxInterfacePlayer::Shutdown() {
    Stop();
    Close();
}

int DmxInterfacePlayer::SetUniverse(const void* src, int universe) {
    if (!src || universe >= std::min(UniverseCount(), kDmxUniverses)) return -1;
    if (universe < 0) universe = 0;
    CLockGuard g(m_Lock, 0);
    std::memcpy(m_Output.Universe(universe), src, kDmxChannels);
    return 0;
}

int DmxInterfacePlayer::GetUniverse(void* dst, int universe) {
    if (!dst || universe >= std::min(UniverseCount(), kDmxUniverses)) return -1;
    if (universe < 0) universe = 0;
    CLockGuard g(m_ReadLock, 0);
    std::memcpy(dst, m_Output.Universe(universe), kDmxChannels);
    return 0;
}

int DmxInterfacePlayer::SetAuxUniverse(const void* src, int universe) {
    if (!src || universe >= std::min(UniverseCount(), kDmxUniverses)) return -1;
    if (universe < 0) universe = 0;
    CLockGuard g(m_Lock, 0);
    std::memcpy(m_Aux.Universe(universe), src, kDmxChannels);
    return 0;
}

void DmxInterfacePlayer::CopyOutput(uint8_t* dst, int universe) {
    CLockGuard g(m_Lock, 0);
    std::memcpy(dst, m_Output.Universe(universe), kDmxChannels);
}

bool DmxInterfacePlayer::WaitFrameOut(uint32_t limitMs) {
    if (!m_SendThread.running()) return true;
    std::unique_lock<std::mutex> lock(m_SentMutex);
    // The frame under way may have copied the universes before they were
    // set: the one counted after it was copied after this call.
    const int target = m_nFramesSent.load() + 2;
    return m_FrameSent.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
        return m_nFramesSent.load() >= target || m_bSendStop.load() != 0;
    });
}

void DmxInterfacePlayer::CountFrameSent() {
    {
        std::lock_guard<std::mutex> g(m_SentMutex);
        ++m_nFramesSent;
    }
    m_FrameSent.notify_all();
}

void DmxInterfacePlayer::ClearDevices() {
    std::memset(m_szDeviceNames, 0, sizeof m_szDeviceNames);
    std::memset(m_nLocations, 0, sizeof m_nLocations);
    m_nDeviceCount = 0;
}
