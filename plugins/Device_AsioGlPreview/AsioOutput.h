// The preview's side of the multichannel driver: the listing of the drivers
// for the settings dialog, and the one current driver whose outputs play the
// preview audio. One driver is current in the whole plug-in; its callbacks
// run on the driver's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/devices/asio/Asio.h"

struct AsioDriverEntry;
// Called at every buffer switch with the half to fill.
using AsioConsumer = void (*)(AsioDriverEntry* entry, hx::asio::Time* time, int half);

inline constexpr int kMaxAsioDrivers = 8;
inline constexpr int kMaxAsioBuffersPerSide = 32;
inline constexpr int kAsioRecords = 64;

struct AsioChannelRecord {
    int32_t channel = 0;
    int32_t isInput = 0;
    int32_t isActive = 0;
    int32_t group = 0;
    int32_t type = 0;
    char name[32] = {};
};

struct AsioDriverEntry {
    int driverIndex = 0;
    hx::asio::DriverInfo info;
    std::unique_ptr<hx::asio::Driver> driver;
    char label[256] = {};  // "Asio: %s [Out %d-%d]"
    int inputs = 0;
    int outputs = 0;
    int minSize = 0, maxSize = 0, preferredSize = 0, granularity = 0;
    double sampleRate = 0;
    int postOutput = 0;
    int inputLatency = 0, outputLatency = 0;
    int inputBuffers = 0, outputBuffers = 0;
    hx::asio::BufferInfo buffers[kAsioRecords];
    AsioChannelRecord channels[kAsioRecords];
    double lastSystemTimeNs = 0, lastSamplePosition = 0, lastTimeCodeSamples = 0;
    hx::asio::Time lastTime;
    uint32_t lastTick = 0;
    AsioConsumer consumer = nullptr;
    void* consumerDevice = nullptr;
};

// Lists the system's drivers (at most 8) after unloading the current one; 0.
int ListAsioDrivers();
int AsioDriverCount();
const AsioDriverEntry* AsioDriverAt(int index);

// Unloads, then opens the driver of that label, installs the callbacks and
// creates its buffers; -1 when no driver has the label, else 0. consumer
// (with device) fills the outputs at every buffer switch until the driver is
// unloaded; without one they play silence.
int LoadAsioDriver(const char* label, AsioConsumer consumer = nullptr, void* device = nullptr);
// Stops and closes the current driver; 0.
int UnloadAsioDriver();
int StartAsio();  // 0, or -1 without a driver or when it refuses
int StopAsio();
// The current driver, null while none is loaded.
AsioDriverEntry* CurrentAsioDriver();
// The answer to a driver's message (selector, value).
int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* opt);
