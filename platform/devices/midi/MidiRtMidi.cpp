// The RtMidi back end on ALSA. A machine without the ALSA sequencer lists no
// ports (RtMidi throws; that is caught here).
#include <RtMidi.h>

#include "platform/devices/midi/MidiPorts.h"

namespace hx::midi {

namespace {

// Opens a short-lived client just to read the names; a name's position in the result is the index
// that OpenInput and OpenOutput take. If RtMidi throws halfway, the names read so far are still
// returned.
template <class Port>
std::vector<std::string> Names() {
    std::vector<std::string> out;
    try {
        Port port(RtMidi::LINUX_ALSA, "Halvex");
        const unsigned n = port.getPortCount();
        for (unsigned i = 0; i < n; ++i) out.push_back(port.getPortName(i));
    } catch (const RtMidiError&) {}
    return out;
}

class RtInput : public Input {
public:
    explicit RtInput(Receiver receiver) : receiver_(std::move(receiver)) {}
    bool Open(int index) {
        try {
            port_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "Halvex");
            // The callback is set before the port opens, so that early messages reach OnMessage
            // instead of RtMidi's own queue. It keeps the raw this pointer, so the object must
            // stay at one address.
            port_->setCallback(&RtInput::OnMessage, this);
            // Drops system exclusive, timing and active sensing messages.
            port_->ignoreTypes(true, true, true);
            port_->openPort(static_cast<unsigned>(index), "Halvex In");
            return true;
        } catch (const RtMidiError&) {
            return false;
        }
    }
    ~RtInput() override {
        // An exception leaving a destructor would end the program, so a failing close is
        // swallowed.
        try {
            if (port_) port_->closePort();
        } catch (const RtMidiError&) {}
    }

private:
    static void OnMessage(double, std::vector<unsigned char>* message, void* user) {
        // Empty messages and those longer than three bytes cannot be packed and are dropped.
        // Shorter ones are padded with zeros: C0 05 becomes C0 05 00, packed as 0x0005C0.
        if (!message || message->empty() || message->size() > 3) return;
        uint8_t b[3] = {};
        for (size_t i = 0; i < message->size(); ++i) b[i] = (*message)[i];
        static_cast<RtInput*>(user)->receiver_(Pack(b[0], b[1], b[2]));
    }
    Receiver receiver_;
    // Declared after receiver_ so that it is destroyed first, while the callback's target still
    // exists.
    std::unique_ptr<RtMidiIn> port_;
};

class RtOutput : public Output {
public:
    bool Open(int index) {
        try {
            port_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, "Halvex");
            port_->openPort(static_cast<unsigned>(index), "Halvex Out");
            return true;
        } catch (const RtMidiError&) {
            return false;
        }
    }
    bool Send(uint8_t status, uint8_t d1, uint8_t d2) override {
        std::vector<unsigned char> m{status, d1, d2};
        // port_ is set by then, because OpenOutput hands out an object only after Open succeeded.
        try {
            port_->sendMessage(&m);
            return true;
        } catch (const RtMidiError&) {
            return false;
        }
    }

private:
    std::unique_ptr<RtMidiOut> port_;
};

class RtMidiBackend : public Backend {
public:
    std::vector<std::string> InputPorts() override { return Names<RtMidiIn>(); }
    std::vector<std::string> OutputPorts() override { return Names<RtMidiOut>(); }
    std::unique_ptr<Input> OpenInput(int index, Receiver receiver) override {
        auto in = std::make_unique<RtInput>(std::move(receiver));
        if (!in->Open(index)) return nullptr;
        return in;
    }
    std::unique_ptr<Output> OpenOutput(int index) override {
        auto out = std::make_unique<RtOutput>();
        if (!out->Open(index)) return nullptr;
        return out;
    }
};

}  // namespace

std::shared_ptr<Backend> MakeRtMidiBackend() {
    return std::make_shared<RtMidiBackend>();
}

}  // namespace hx::midi
