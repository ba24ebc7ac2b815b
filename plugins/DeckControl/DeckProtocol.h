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

    // Sends request + checksum and reads the reply that arrived within 50 ms.
    // decode runs on the reply (all zero: no reply) before the next exchange.
    template <class Decode>
    void Exchange(const uint8_t* request, int length, Decode&& decode) {
        std::lock_guard<std::mutex> lock(m_exchange);
        Transfer(request, length);
        decode(static_cast<const uint8_t*>(m_reply));
    }
    void Exchange(const uint8_t* request, int length) {
        Exchange(request, length, [](const uint8_t*) {});
    }

    // Status data of GetTransportMode; the mode code (0 without tape, in
    // local mode or without a reply).
    static int DecodeTransportMode(const uint8_t* reply);
    // "hh:mm:ss:ff" of a time reply, "--:--:--:--" without one.
    static std::string DecodeTimeText(const uint8_t* reply);

private:
    void Transfer(const uint8_t* request, int length);
    void ZeroBuffers();

    CSerialPort m_port;
    std::mutex m_exchange;
    uint8_t m_reply[kBufferSize] = {};
    uint8_t m_command[kBufferSize] = {};
};
