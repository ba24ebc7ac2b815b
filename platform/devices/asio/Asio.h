// hx::asio: the multichannel driver interface the audio preview plays through,
// in the shape of the calls it makes: a process-wide driver list, and per
// driver its set-up, channel and buffer queries, double-buffered output with
// callbacks on the driver's own thread, start, stop and output-ready.
// Back ends: a JACK client (one driver, present when libjack can reach a
// server) and fake drivers that tests install.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hx::asio {

using AsioError = int32_t;
inline constexpr AsioError kOk = 0;
inline constexpr AsioError kSuccess = 0x3f4847a0;  // answers of future() and outputReady()
inline constexpr AsioError kNotPresent = -1000;
inline constexpr AsioError kHwMalfunction = -999;
inline constexpr AsioError kInvalidParameter = -998;
inline constexpr AsioError kInvalidMode = -997;
inline constexpr AsioError kNoClock = -995;
inline constexpr AsioError kNoMemory = -994;

inline bool Succeeded(AsioError e) {
    return e == kOk || e == kSuccess;
}

// Sample types of a channel.
enum SampleType : int32_t {
    kInt16MSB = 0,
    kInt24MSB = 1,
    kInt32MSB = 2,
    kFloat32MSB = 3,
    kFloat64MSB = 4,
    kInt32MSB16 = 8,
    kInt32MSB18 = 9,
    kInt32MSB20 = 10,
    kInt32MSB24 = 11,
    kInt16LSB = 16,
    kInt24LSB = 17,
    kInt32LSB = 18,
    kFloat32LSB = 19,
    kFloat64LSB = 20,
    kInt32LSB16 = 24,
    kInt32LSB18 = 25,
    kInt32LSB20 = 26,
    kInt32LSB24 = 27,
};

// Bytes per sample of a type; 0 for an unknown type.
int SampleBytes(int32_t type);

struct DriverInfo {
    int32_t asioVersion = 0;  // of the host, set before init
    int32_t driverVersion = 0;
    char name[32] = {};
    char errorMessage[124] = {};
    void* sysRef = nullptr;
};

struct ChannelInfo {
    int32_t channel = 0;  // set by the caller
    int32_t isInput = 0;  // set by the caller
    int32_t isActive = 0;
    int32_t channelGroup = 0;
    int32_t type = 0;
    char name[32] = {};
};

struct BufferInfo {
    int32_t isInput = 0;
    int32_t channelNum = 0;
    void* buffers[2] = {};  // filled by createBuffers
};

inline constexpr uint32_t kSystemTimeValid = 1;
inline constexpr uint32_t kSamplePositionValid = 2;
inline constexpr uint32_t kSampleRateValid = 4;

struct TimeInfo {
    double speed = 0;
    int64_t systemTime = 0;  // ns
    int64_t samplePosition = 0;
    double sampleRate = 0;
    uint32_t flags = 0;
};

struct TimeCode {
    double speed = 0;
    int64_t timeCodeSamples = 0;
    uint32_t flags = 0;
};

struct Time {
    TimeInfo timeInfo;
    TimeCode timeCode;
};

// Message selectors the driver may send.
enum MessageSelector : int32_t {
    kSelectorSupported = 1,
    kEngineVersion = 2,
    kResetRequest = 3,
    kBufferSizeChange = 4,
    kResyncRequest = 5,
    kLatenciesChanged = 6,
    kSupportsTimeInfo = 7,
    kSupportsTimeCode = 8,
    kSupportsInputMonitor = 10,
};

// Called on the driver's thread. index: the half of every buffer to fill.
struct Callbacks {
    void (*bufferSwitch)(int32_t index, int32_t directProcess) = nullptr;
    void (*sampleRateDidChange)(double rate) = nullptr;
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt) = nullptr;
    Time* (*bufferSwitchTimeInfo)(Time* params, int32_t index, int32_t directProcess) = nullptr;
};

// One opened driver. Calls other than init answer kNotPresent before a
// successful init.
class Driver {
public:
    virtual ~Driver() = default;
    virtual bool init(DriverInfo* info) = 0;
    virtual AsioError getChannels(int32_t* inputs, int32_t* outputs) = 0;
    virtual AsioError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                                    int32_t* granularity) = 0;
    virtual AsioError getLatencies(int32_t* input, int32_t* output) = 0;
    virtual AsioError setSampleRate(double rate) = 0;
    virtual AsioError getSampleRate(double* rate) = 0;
    virtual AsioError getChannelInfo(ChannelInfo* info) = 0;
    // Buffers stay valid until disposeBuffers; each half holds bufferSize samples.
    virtual AsioError createBuffers(BufferInfo* infos, int32_t count, int32_t bufferSize,
                                    const Callbacks* callbacks) = 0;
    virtual AsioError disposeBuffers() = 0;
    virtual AsioError start() = 0;
    virtual AsioError stop() = 0;
    virtual AsioError getSamplePosition(int64_t* position, int64_t* systemTimeNs) = 0;
    virtual AsioError outputReady() = 0;
};

// Creates a driver object (not yet initialised); null when it cannot be made.
using DriverFactory = std::unique_ptr<Driver> (*)(const std::string& name);

// The system's driver list: installed fake drivers first, then the JACK
// driver. Names are cut to 31 characters.
int DriverCount();
bool DriverName(int index, char* out, int size);
std::unique_ptr<Driver> OpenDriver(int index);

}  // namespace hx::asio
