#include "plugins/DeckControl/DeckProtocol.h"

#include <cstdio>
#include <cstring>

#include "platform/core/Clock.h"

namespace {
constexpr int kParityOdd = 3;
constexpr int kOneStopBit = 0;
constexpr int kNoHandshake = 0;
}  // namespace

int DeckProtocol::Open(int port, int baud) {
    Close();
    if (port < CSerialPort::kMinPort || port > CSerialPort::kMaxPort) return 0;
    m_port.Open(port, baud, kParityOdd, 8, kOneStopBit, kNoHandshake, 0);
    if (!m_port.IsOpen()) return 0;
    CSerialLineState state;
    m_port.GetState(&state);
    m_port.SetState(&state);
    m_port.SetDtr(true);
    m_port.SetRts(true);
    m_port.PurgeTxAbort();
    m_port.PurgeRxAbort();
    m_port.PurgeTxClear();
    m_port.PurgeRxClear();
    m_port.SetNonBlockingReads();
    ZeroBuffers();
    return 1;
}

void DeckProtocol::Close() {
    m_port.Close();
}

void DeckProtocol::ZeroBuffers() {
    std::memset(m_reply, 0, sizeof m_reply);
    std::memset(m_command, 0, sizeof m_command);
}

void DeckProtocol::Transfer(const uint8_t* request, int length) {
    ZeroBuffers();
    if (!m_port.IsOpen() || !request || length <= 0 || length >= kBufferSize) return;
    m_port.PurgeRxClear();
    m_port.PurgeTxClear();
    uint8_t sum = 0;
    for (int i = 0; i < length; ++i) {
        m_command[i] = request[i];
        sum = static_cast<uint8_t>(sum + request[i]);
    }
    m_command[length] = sum;
    if (m_port.Write(m_command, length + 1) != length + 1) {
        ZeroBuffers();
        return;
    }
    hx::sleepMs(50);
    if (m_port.Read(m_reply, kBufferSize) < 0) ZeroBuffers();
}

namespace {
bool AllZero(const uint8_t* reply) {
    for (int i = 0; i < DeckProtocol::kBufferSize; ++i)
        if (reply[i]) return false;
    return true;
}
int Bcd(uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}
}  // namespace

int DeckProtocol::DecodeTransportMode(const uint8_t* reply) {
    if (!reply || AllZero(reply)) return 0;
    const uint8_t d0 = reply[2], d1 = reply[3], d2 = reply[4], d4 = reply[6];
    if ((d0 & 0x20) || (d0 & 0x01)) return 0;  // no tape, or the deck is in local mode
    if (d4 & 0x02) return 4779;
    if (d1 & 0x30) return 4297;
    if (d1 & 0x08) return 4301;
    if (d1 & 0x04) return 4300;
    if (d1 & 0x02) return 4302;
    if (d1 & 0x01) return 4296;
    if (d2 & 0x18) return 4296;
    if (d2 & 0x04) return 4305;
    if (d2 & 0x02) return 4298;
    return 4297;
}

std::string DeckProtocol::DecodeTimeText(const uint8_t* reply) {
    if (!reply || AllZero(reply)) return "--:--:--:--";
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", Bcd(reply[5]), Bcd(reply[4]),
                  Bcd(reply[3]), Bcd(reply[2]));
    return text;
}
