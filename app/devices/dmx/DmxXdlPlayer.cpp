/*
 * Sends universe 0 to a network unit: each pass of the send loop copies the output once, and each
 * half goes out as its own datagram. Open creates the sender that the loop uses; Close calls Stop
 * before dropping it. Enumerate reports its single device without probing the network.
 */
#include "app/devices/dmx/DmxXdlPlayer.h"

#include <cstdio>
#include <cstring>

#include "common/core/BroadCast.h"
#include "platform/core/Ticker.h"

namespace {
constexpr int kXdlPeriodMs = 20;
constexpr int kHalf = 256;
}  // namespace

void BuildXdlDatagram(uint8_t* out, const uint8_t* universe, int first, int end) {
    std::memset(out, 0, kXdlDatagramSize);
    const int player = 0;
    std::snprintf(reinterpret_cast<char*>(out + 20), 40, "Player %d", player + 1);
    auto put = [&](int offset, int32_t v) { std::memcpy(out + offset, &v, 4); };
    put(60, player);
    put(116, 27500);
    put(120, 27504);
    put(124, first);
    put(128, end);
    // The first half [0, 256) gets 1 and the last [256, 512) gets 0; 2 would mark a middle piece.
    put(132, first == 0 ? 1 : end == kDmxChannels ? 0 : 2);
    // Data starts at byte 172 of 432, so end - first must not exceed 260.
    std::memcpy(out + 172, universe + first, static_cast<size_t>(end - first));
}

DmxXdlPlayer::DmxXdlPlayer() = default;

DmxXdlPlayer::~DmxXdlPlayer() {
    Stop();
    Close();
    m_pSender.reset();
}

int DmxXdlPlayer::Enumerate() {
    ClearDevices();
    m_nDeviceCount = 1;
    return 1;
}

int DmxXdlPlayer::Open(int) {
    m_bOpen = true;
    m_pSender = std::make_unique<CBroadCast>(1, m_nRemotePort, nullptr);
    m_pSender->SetDatagramSize(kXdlDatagramSize);
    return 0;
}

int DmxXdlPlayer::Close() {
    if (!m_bOpen) return 0;
    Stop();
    m_bOpen = false;
    m_pSender.reset();
    return 0;
}

int DmxXdlPlayer::SendLoop() {
    uint8_t universe[kDmxChannels];
    uint8_t datagram[kXdlDatagramSize];
    // A fixed 20 ms grid: the time the sends take does not add up.
    hx::GridTicker ticker(kXdlPeriodMs);
    while (!m_bSendStop) {
        // One copy serves both halves, so they belong to the same frame.
        CopyOutput(universe, 0);
        if (m_pSender) {
            for (int first : {0, kHalf}) {
                BuildXdlDatagram(datagram, universe, first, first + kHalf);
                m_pSender->SendTo(reinterpret_cast<const char*>(datagram), kXdlDatagramSize,
                                  m_RemoteAddress.c_str(), m_nRemotePort);
            }
        }
        // Leaving here skips the count for the frame just sent.
        if (!ticker.wait(m_SendStopEvent)) break;
        CountFrameSent();
    }
    return m_nFramesSent;
}
