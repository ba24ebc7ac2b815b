// MIDI ports of the control surfaces: listing by name, an input that hands
// each short message (status, data 1, data 2 packed in the low three bytes)
// to a callback on the library's thread, and an output for short messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hx::midi {

// byte 0 status, byte 1 data 1, byte 2 data 2.
using ShortMessage = uint32_t;
using Receiver = std::function<void(ShortMessage)>;

inline ShortMessage Pack(uint8_t status, uint8_t d1, uint8_t d2) {
    return status | (static_cast<uint32_t>(d1) << 8) | (static_cast<uint32_t>(d2) << 16);
}

class Input {
public:
    virtual ~Input() = default;
};

class Output {
public:
    virtual ~Output() = default;
    virtual bool Send(uint8_t status, uint8_t d1, uint8_t d2) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::vector<std::string> InputPorts() = 0;
    virtual std::vector<std::string> OutputPorts() = 0;
    // Null when the port does not open.
    virtual std::unique_ptr<Input> OpenInput(int index, Receiver receiver) = 0;
    virtual std::unique_ptr<Output> OpenOutput(int index) = 0;
};

// The real back end; whoever opens ports is handed one (a fake in tests).
std::shared_ptr<Backend> MakeRtMidiBackend();

// Ports declared by a test: Play() delivers a message to whoever opened the
// input of that name; what is sent to an output is recorded.
class FakeBackend : public Backend {
public:
    struct Sent {
        uint8_t status, d1, d2;
    };
    void AddPorts(const std::string& name);  // an input and an output
    bool Play(const std::string& input, uint8_t status, uint8_t d1, uint8_t d2);
    std::vector<Sent> SentTo(const std::string& output);
    void ClearSent();
    // Outputs opened so far: a test sees a detection finish by it.
    int OutputsOpened() const { return outputsOpened_.load(); }

    std::vector<std::string> InputPorts() override;
    std::vector<std::string> OutputPorts() override;
    std::unique_ptr<Input> OpenInput(int index, Receiver receiver) override;
    std::unique_ptr<Output> OpenOutput(int index) override;

private:
    friend class FakeInput;
    friend class FakeOutput;
    std::mutex mutex_;
    std::vector<std::string> ports_;
    std::map<std::string, Receiver> receivers_;
    std::map<std::string, std::vector<Sent>> sent_;
    std::atomic<int> outputsOpened_{0};
};

}  // namespace hx::midi
