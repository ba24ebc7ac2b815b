// One request and one reply at a time on the deck's serial port.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/core/SerialPort.h"

class DeckProtocol {
public:
    static constexpr int kBufferSize = 1024;

    DeckProtocol() = default;
    ~DeckProtocol() { Close(); }

    // 1 opened, 0 not (port outside 1..255, missing or busy).
    int Open(int port, int baud);
    void Close();
    bool IsOpen() const { return m_port.IsOpen(); }
    // A longer window for a deck that answers late (a simulated one on a
    // loaded machine); a whole reply ends the wait all the same.
    void SetReplyWindowMs(int ms) { m_replyWindowMs = ms > 0 ? ms : kReplyWindowMs; }

    // The deck's reply must be whole within this window after the request.
    static constexpr int kReplyWindowMs = 50;

    // Sends request + checksum and reads the reply until it is whole (its
    // first byte gives its length) or the reply window has passed. decode
    // runs on the bytes read (0: no reply) before the next exchange.
    template <class Decode>
    void Exchange(const uint8_t* request, int length, Decode&& decode) {
        std::lock_guard<std::mutex> lock(m_exchange);
        Transfer(request, length);
        decode(static_cast<const uint8_t*>(m_reply), m_replyLength);
    }
    void Exchange(const uint8_t* request, int length) {
        Exchange(request, length, [](const uint8_t*, int) {});
    }

    // A sense reply of length bytes: command byte 1 of the return group
    // (0x7n, n data bytes), command byte 2 as given, at least minData data
    // bytes, and the checksum after them. The data bytes, or null.
    static const uint8_t* SenseData(const uint8_t* reply, int length, uint8_t command2,
                                    int minData);
    // Status data of GetTransportMode; the mode code (0 without tape, in
    // local mode, or without a valid status reply).
    static int DecodeTransportMode(const uint8_t* reply, int length);
    // "hh:mm:ss:ff" of a time reply, "--:--:--:--" without a valid one
    // (a reply with other command bytes, a bad checksum or a digit above 9).
    static std::string DecodeTimeText(const uint8_t* reply, int length);
    // The length of the whole reply that starts with byte0: the two command
    // bytes, the data bytes the low nibble counts and the checksum.
    static int WholeReplyLength(uint8_t byte0) { return 2 + (byte0 & 0x0F) + 1; }

private:
    void Transfer(const uint8_t* request, int length);
    void ZeroBuffers();

    CSerialPort m_port;
    std::mutex m_exchange;
    uint8_t m_reply[kBufferSize] = {};
    int m_replyLength = 0;
    int m_replyWindowMs = kReplyWindowMs;
    uint8_t m_command[kBufferSize] = {};
};
