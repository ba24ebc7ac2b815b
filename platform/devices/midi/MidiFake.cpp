/*
 * Keeps the whole test back end in memory, with one list of names serving as both the input and
 * the output ports. Opening an input files its receiver under the port name, where Play finds it;
 * outputs append to a per-name record that SentTo reads. The opened ports point back to the
 * backend and share its mutex, so the backend must outlive them.
 */
#include "platform/devices/midi/MidiPorts.h"

namespace hx::midi {

class FakeInput : public Input {
public:
    FakeInput(FakeBackend* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    ~FakeInput() override {
        std::lock_guard<std::mutex> g(owner_->mutex_);
        owner_->receivers_.erase(name_);
    }

private:
    FakeBackend* owner_;
    std::string name_;
};

class FakeOutput : public Output {
public:
    FakeOutput(FakeBackend* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    bool Send(uint8_t status, uint8_t d1, uint8_t d2) override {
        std::lock_guard<std::mutex> g(owner_->mutex_);
        owner_->sent_[name_].push_back({status, d1, d2});
        return true;
    }

private:
    FakeBackend* owner_;
    std::string name_;
};

void FakeBackend::AddPorts(const std::string& name) {
    std::lock_guard<std::mutex> g(mutex_);
    ports_.push_back(name);
}

bool FakeBackend::Play(const std::string& input, uint8_t status, uint8_t d1, uint8_t d2) {
    Receiver r;
    {
        // The receiver is copied under the lock but called after it is released, so a receiver
        // that itself sends or opens a port does not deadlock on the non-recursive mutex.
        std::lock_guard<std::mutex> g(mutex_);
        auto it = receivers_.find(input);
        if (it == receivers_.end()) return false;
        r = it->second;
    }
    r(Pack(status, d1, d2));
    return true;
}

std::vector<FakeBackend::Sent> FakeBackend::SentTo(const std::string& output) {
    std::lock_guard<std::mutex> g(mutex_);
    // An output name that has received nothing yields an empty list, since operator[] creates the
    // entry.
    return sent_[output];
}

void FakeBackend::ClearSent() {
    std::lock_guard<std::mutex> g(mutex_);
    sent_.clear();
}

std::vector<std::string> FakeBackend::InputPorts() {
    std::lock_guard<std::mutex> g(mutex_);
    return ports_;
}

std::vector<std::string> FakeBackend::OutputPorts() {
    // Takes no lock here, because InputPorts locks the same mutex.
    return InputPorts();
}

std::unique_ptr<Input> FakeBackend::OpenInput(int index, Receiver receiver) {
    std::lock_guard<std::mutex> g(mutex_);
    if (index < 0 || index >= static_cast<int>(ports_.size())) return nullptr;
    receivers_[ports_[static_cast<size_t>(index)]] = std::move(receiver);
    return std::make_unique<FakeInput>(this, ports_[static_cast<size_t>(index)]);
}

std::unique_ptr<Output> FakeBackend::OpenOutput(int index) {
    std::lock_guard<std::mutex> g(mutex_);
    if (index < 0 || index >= static_cast<int>(ports_.size())) return nullptr;
    ++outputsOpened_;
    return std::make_unique<FakeOutput>(this, ports_[static_cast<size_t>(index)]);
}

}  // namespace hx::midi
