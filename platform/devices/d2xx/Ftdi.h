// FTDI USB-serial interfaces: the few calls the DMX output makes, behind a
// back end that is libftdi1 on a real machine or a recording fake in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/CallHold.h"

namespace hx::ftdi {

struct DeviceInfo {
    std::string description;
    uint32_t location = 0;  // bus and port path, stable while plugged in
};

// Line settings of a DMX512 line: 250000 baud, 8N2.
struct LineSettings {
    int baud = 9600;
    int dataBits = 8;
    int stopBits = 1;  // 1 or 2
    char parity = 'N';
};

using Handle = intptr_t;
inline constexpr Handle kInvalidHandle = -1;

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::vector<DeviceInfo> List() = 0;
    virtual Handle OpenByLocation(uint32_t location) = 0;
    // False when the line settings cannot be read (they are then left alone).
    virtual bool GetLine(Handle h, LineSettings* out) = 0;
    // False when the device refuses the settings.
    virtual bool SetLine(Handle h, const LineSettings& line) = 0;
    virtual bool Purge(Handle h) = 0;
    virtual bool SetBreak(Handle h, bool on) = 0;
    // Bytes written, -1 on error.
    virtual int Write(Handle h, const void* data, int size) = 0;
    virtual void Close(Handle h) = 0;
};

// The real back end; whoever opens devices is handed one (a fake in tests).
std::shared_ptr<Backend> MakeLibftdiBackend();

// A fake bus: devices are declared by the test; every line event is recorded
// with its monotonic time so tests can check break and frame timing.
class FakeBackend : public Backend {
public:
    enum class Kind { BreakOn, BreakOff, Write, Purge, SetLine, Open, Close };
    struct Event {
        Kind kind;
        int64_t timeNs;
        std::vector<uint8_t> data;  // Write only
        LineSettings line;  // SetLine only
    };

    void AddDevice(std::string description, uint32_t location);
    void SetRefuseLine(bool refuse) { refuseLine_ = refuse; }
    void SetLineUnreadable(bool unreadable) { lineUnreadable_ = unreadable; }
    std::vector<Event> Events() const;
    void ClearEvents();
    int OpenCount() const;
    // Make OpenByLocation or Write wait, as a driver that does not answer.
    hx::CallHold holdOpen, holdWrite;

    std::vector<DeviceInfo> List() override;
    Handle OpenByLocation(uint32_t location) override;
    bool GetLine(Handle h, LineSettings* out) override;
    bool SetLine(Handle h, const LineSettings& line) override;
    bool Purge(Handle h) override;
    bool SetBreak(Handle h, bool on) override;
    int Write(Handle h, const void* data, int size) override;
    void Close(Handle h) override;

private:
    void Record(Event e);
    mutable std::mutex mutex_;
    std::vector<DeviceInfo> devices_;
    std::vector<Event> events_;
    bool refuseLine_ = false, lineUnreadable_ = false;
    int opens_ = 0;
};

}  // namespace hx::ftdi
