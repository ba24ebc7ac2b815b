/*
 * Plays the adapter in memory: calls that reach Record go into a timestamped list, which Calls
 * returns as a copy. Devices are serial strings added beforehand. One mutex guards both lists;
 * Open and Write pass their hold before taking it, so a stalled call leaves the lists readable.
 */
#include "platform/core/Clock.h"
#include "platform/devices/usbxpress/UsbXpress.h"

namespace hx::usbxpress {

void FakeBackend::AddDevice(std::string serial) {
    std::lock_guard<std::mutex> g(mutex_);
    serials_.push_back(std::move(serial));
}

std::vector<FakeBackend::Call> FakeBackend::Calls() const {
    std::lock_guard<std::mutex> g(mutex_);
    return calls_;
}

// The call is logged even when failSettings_ makes the result false. Open and Write ignore that
// result.
bool FakeBackend::Record(std::string name, int64_t value, const void* data, int size) {
    Call c{std::move(name), value, hx::hiresNowNs(), {}};
    if (data) {
        const auto* b = static_cast<const uint8_t*>(data);
        c.data.assign(b, b + size);
    }
    std::lock_guard<std::mutex> g(mutex_);
    calls_.push_back(std::move(c));
    return !failSettings_;
}

int FakeBackend::GetNumDevices() {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<int>(serials_.size());
}

bool FakeBackend::GetSerialNumber(int index, std::string* out) {
    std::lock_guard<std::mutex> g(mutex_);
    if (index < 0 || index >= static_cast<int>(serials_.size()) || serials_[index].empty())
        return false;
    *out = serials_[index];
    return true;
}

Handle FakeBackend::Open(int index) {
    holdOpen.Pass();
    // A refused open leaves no record. GetNumDevices takes the mutex itself, so it must not be
    // held here.
    if (failOpen_ || index < 0 || index >= GetNumDevices()) return 0;
    Record("Open", index);
    // Index 0 becomes handle 1, since 0 means no handle.
    return index + 1;
}

bool FakeBackend::FlushBuffers(Handle) {
    return Record("Flush", 0);
}
bool FakeBackend::SetBaudRate(Handle, int baud) {
    return Record("Baud", baud);
}
bool FakeBackend::SetLineControl(Handle, uint16_t control) {
    return Record("Line", control);
}
bool FakeBackend::SetFlowControl(Handle, HandshakeLines lines) {
    return Record("Flow", static_cast<int>(lines));
}
bool FakeBackend::SetBreak(Handle, bool on) {
    return Record("Break", on ? 1 : 0);
}
int FakeBackend::Write(Handle, const void* data, int size) {
    holdWrite.Pass();
    Record("Write", size, data, size);
    return size;
}
void FakeBackend::Close(Handle) {
    Record("Close", 0);
}

}  // namespace hx::usbxpress
