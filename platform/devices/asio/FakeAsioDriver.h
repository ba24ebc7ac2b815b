// Fake drivers for tests: installed into the process's driver list, each
// records what the host writes to its outputs at every buffer switch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/asio/Asio.h"

namespace hx::asio {

struct FakeDriverSpec {
    std::string name = "Fake Asio";
    int32_t inputs = 2;
    int32_t outputs = 8;
    int32_t bufferSize = 480;
    double sampleRate = 48000.0;
    int32_t outputType = kInt32LSB;  // every output, unless outputTypes names it
    std::vector<int32_t> outputTypes;
    bool failInit = false;
    // true: start() runs a thread that switches buffers at the sample rate;
    // false: the test calls Step().
    bool realtime = true;
};

class FakeDriverState {
public:
    explicit FakeDriverState(FakeDriverSpec spec) : spec_(std::move(spec)) {}
    const FakeDriverSpec& spec() const { return spec_; }
    int32_t OutputType(int channel) const;

    // Everything written to an output since the buffers were created, in order.
    std::vector<uint8_t> OutputBytes(int channel) const;
    int64_t Switches() const;
    bool Running() const;
    bool Open() const;  // a driver object of this entry exists
    // Non-realtime drivers: performs count buffer switches on the calling
    // thread; false when the driver is not started.
    bool Step(int count = 1);

    struct Impl;
    std::shared_ptr<Impl> impl;

private:
    FakeDriverSpec spec_;
};

// Appends a fake driver to the list, before the JACK driver.
std::shared_ptr<FakeDriverState> InstallFakeDriver(const FakeDriverSpec& spec);
void RemoveFakeDrivers();

}  // namespace hx::asio
