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
    m_replyLength = 0;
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
    // The reply is read as it comes: a whole one ends the exchange at once,
    // and bytes that are still missing when the window closes leave a cut
    // reply, which no decoder takes.
    const int64_t deadline = hx::hiresNowNs() + int64_t{m_replyWindowMs} * 1000000;
    int got = 0;
    for (;;) {
        const int n = m_port.Read(m_reply + got, kBufferSize - got);
        if (n < 0 || n > kBufferSize - got) {
            ZeroBuffers();
            return;
        }
        got += n;
        if (got > 0 && got >= WholeReplyLength(m_reply[0])) break;
        if (got == kBufferSize || hx::hiresNowNs() >= deadline) break;
        hx::sleepMs(1);
    }
    m_replyLength = got;
}

namespace {
// Two decimal digits, or -1 when a nibble is not one.
int Bcd(uint8_t b) {
    const int tens = b >> 4, units = b & 0x0F;
    return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}
}  // namespace

const uint8_t* DeckProtocol::SenseData(const uint8_t* reply, int length, uint8_t command2,
                                       int minData) {
    if (!reply || length < 3 || length > kBufferSize) return nullptr;
    if ((reply[0] & 0xF0) != 0x70 || reply[1] != command2) return nullptr;
    const int count = reply[0] & 0x0F;
    if (count < minData || length < 2 + count + 1) return nullptr;
    uint8_t sum = 0;
    for (int i = 0; i < 2 + count; ++i) sum = static_cast<uint8_t>(sum + reply[i]);
    return sum == reply[2 + count] ? reply + 2 : nullptr;
}

int DeckProtocol::DecodeTransportMode(const uint8_t* reply, int length) {
    // Status sense: data bytes 0 to 4 are read.
    const uint8_t* d = SenseData(reply, length, 0x20, 5);
    if (!d) return 0;
    const uint8_t d0 = d[0], d1 = d[1], d2 = d[2], d4 = d[4];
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

std::string DeckProtocol::DecodeTimeText(const uint8_t* reply, int length) {
    const char* none = "--:--:--:--";
    // A time reply carries four data bytes; its second command byte names
    // the time source (timer, LTC, VITC...), all below 0x20.
    if (!reply || length < 2 || reply[1] >= 0x20) return none;
    const uint8_t* d = SenseData(reply, length, reply[1], 4);
    if (!d || (reply[0] & 0x0F) != 4) return none;
    const int frames = Bcd(d[0]), seconds = Bcd(d[1]), minutes = Bcd(d[2]), hours = Bcd(d[3]);
    if (frames < 0 || seconds < 0 || minutes < 0 || hours < 0) return none;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", hours, minutes, seconds, frames);
    return text;
}
