/*
 * Simulates FTDI devices in memory and logs the line calls made on them. Tests declare devices,
 * the code under test opens and drives them, and the tests read back the timed events. One mutex
 * guards the device list, the event list and the open count.
 */
#include <algorithm>

#include "platform/core/Clock.h"
#include "platform/devices/d2xx/Ftdi.h"

namespace hx::ftdi {

void FakeBackend::AddDevice(std::string description, uint32_t location) {
    std::lock_guard<std::mutex> g(mutex_);
    devices_.push_back({std::move(description), location});
}

std::vector<FakeBackend::Event> FakeBackend::Events() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
}

void FakeBackend::ClearEvents() {
    std::lock_guard<std::mutex> g(mutex_);
    events_.clear();
}

int FakeBackend::OpenCount() const {
    std::lock_guard<std::mutex> g(mutex_);
    return opens_;
}

void FakeBackend::Record(Event e) {
    // Stamped before locking, so a wait for the mutex does not shift the time.
    e.timeNs = hx::hiresNowNs();
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(std::move(e));
}

std::vector<DeviceInfo> FakeBackend::List() {
    std::lock_guard<std::mutex> g(mutex_);
    return devices_;
}

Handle FakeBackend::OpenByLocation(uint32_t location) {
    // Waits before taking the mutex, so Events() still answers while an open is held.
    holdOpen.Pass();
    std::lock_guard<std::mutex> g(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const DeviceInfo& d) { return d.location == location; });
    if (it == devices_.end()) return kInvalidHandle;
    ++opens_;
    // Pushed directly because Record would lock the mutex already held here.
    events_.push_back({Kind::Open, hx::hiresNowNs(), {}, {}});
    // Adding one keeps location 0 from giving handle 0.
    return static_cast<Handle>(location) + 1;
}

bool FakeBackend::GetLine(Handle, LineSettings* out) {
    if (lineUnreadable_) return false;
    *out = LineSettings{};
    return true;
}

bool FakeBackend::SetLine(Handle, const LineSettings& line) {
    if (refuseLine_) return false;
    Record({Kind::SetLine, 0, {}, line});
    return true;
}

bool FakeBackend::Purge(Handle) {
    Record({Kind::Purge, 0, {}, {}});
    return true;
}

bool FakeBackend::SetBreak(Handle, bool on) {
    Record({on ? Kind::BreakOn : Kind::BreakOff, 0, {}, {}});
    return true;
}

int FakeBackend::Write(Handle, const void* data, int size) {
    holdWrite.Pass();
    const auto* b = static_cast<const uint8_t*>(data);
    Record({Kind::Write, 0, std::vector<uint8_t>(b, b + size), {}});
    return size;
}

void FakeBackend::Close(Handle) {
    Record({Kind::Close, 0, {}, {}});
}

}  // namespace hx::ftdi
