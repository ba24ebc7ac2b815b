// The USB-485 adapter's calls, behind a back end that is libusb on a real
// machine (the bridge's vendor requests and its bulk endpoint) or a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/CallHold.h"

namespace hx::usbxpress {

using Handle = intptr_t;  // 0 = none

// Flow control of the bridge: the three settings the DMX output makes.
enum class HandshakeLines { HeldInactive, HeldActive, FirmwareControlled };

class Backend {
public:
    virtual ~Backend() = default;
    // -1 when the bus cannot be read.
    virtual int GetNumDevices() = 0;
    // The serial number string of a device; false when it cannot be read.
    virtual bool GetSerialNumber(int index, std::string* out) = 0;
    virtual Handle Open(int index) = 0;
    virtual bool FlushBuffers(Handle h) = 0;
    virtual bool SetBaudRate(Handle h, int baud) = 0;
    // 0x0802: 8 data bits, no parity, 2 stop bits.
    virtual bool SetLineControl(Handle h, uint16_t control) = 0;
    virtual bool SetFlowControl(Handle h, HandshakeLines lines) = 0;
    virtual bool SetBreak(Handle h, bool on) = 0;
    virtual int Write(Handle h, const void* data, int size) = 0;
    virtual void Close(Handle h) = 0;
};

// The real back end; whoever opens devices is handed one (a fake in tests).
std::shared_ptr<Backend> MakeLibusbBackend();

class FakeBackend : public Backend {
public:
    struct Call {
        std::string name;  // "Open", "Flush", "Baud", "Line", "Flow", "Break", "Write", "Close"
        int64_t value = 0;
        int64_t timeNs = 0;
        std::vector<uint8_t> data;
    };
    // serial empty: a device whose serial number cannot be read.
    void AddDevice(std::string serial);
    void SetFailOpen(bool fail) { failOpen_ = fail; }
    void SetFailSettings(bool fail) { failSettings_ = fail; }
    std::vector<Call> Calls() const;
    // Make Open or Write wait, as a driver that does not answer.
    hx::CallHold holdOpen, holdWrite;

    int GetNumDevices() override;
    bool GetSerialNumber(int index, std::string* out) override;
    Handle Open(int index) override;
    bool FlushBuffers(Handle h) override;
    bool SetBaudRate(Handle h, int baud) override;
    bool SetLineControl(Handle h, uint16_t control) override;
    bool SetFlowControl(Handle h, HandshakeLines lines) override;
    bool SetBreak(Handle h, bool on) override;
    int Write(Handle h, const void* data, int size) override;
    void Close(Handle h) override;

private:
    bool Record(std::string name, int64_t value, const void* data = nullptr, int size = 0);
    mutable std::mutex mutex_;
    std::vector<std::string> serials_;
    std::vector<Call> calls_;
    bool failOpen_ = false, failSettings_ = false;
};

}  // namespace hx::usbxpress
