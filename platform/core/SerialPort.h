// hx::SerialPort: termios serial device opened by path, with standard and
// non-standard rates (250000, 500000, any rate through termios2/BOTHER).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hx {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, Two };

struct SerialSettings {
    uint32_t baud = 9600;
    int dataBits = 8;  // 5..8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    bool rtsCts = false;  // hardware flow control
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();  // close()
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device (raw mode, no controlling terminal) and applies
    // settings. False on failure (see error()).
    bool open(const std::string& devicePath, const SerialSettings& settings = {});
    bool configure(const SerialSettings& settings);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Reads up to size bytes, waiting up to timeoutMs for the first byte and
    // then taking what is there. Returns bytes read, 0 on time-out, -1 on error.
    long read(void* buffer, size_t size, uint32_t timeoutMs);
    // Reads exactly size bytes unless timeoutMs passes overall; returns the count read.
    long readFully(void* buffer, size_t size, uint32_t timeoutMs);
    // Writes all bytes (waits while the driver is full). Returns bytes
    // written, -1 on error.
    long write(const void* data, size_t size);
    // Holds the line in break for about durationMs (DMX break / reset).
    bool sendBreak(uint32_t durationMs);
    bool setBreak(bool on);
    bool drain();  // waits until written bytes are sent
    bool flushInput();  // discards unread input
    bool setDtr(bool on);
    bool setRts(bool on);

    // The rate the device reports (termios2 output speed), 0 when unknown.
    uint32_t currentBaud() const;
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what);
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

}  // namespace hx
