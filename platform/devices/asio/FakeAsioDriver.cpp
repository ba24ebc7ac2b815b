/*
 * Provides drivers without hardware that record what the host writes, for tests to read back.
 * InstallFakeDriver lists a shared FakeDriverState, and each OpenFakeDriver wraps that state in a
 * new FakeDriver, so driver and test see the same records, counters and running flag through Impl.
 * The host calls init, createBuffers and start, in that order. After that Switch runs on the
 * driver's thread or from Step: it has the host fill one half and then appends that half to the
 * records. The records stay readable after the driver object is gone, until buffers are created
 * again.
 */
#include "platform/devices/asio/FakeAsioDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/devices/asio/AsioInternal.h"

namespace hx::asio {

struct FakeDriverState::Impl {
    mutable std::mutex mutex;  // records, buffers, counters
    std::vector<std::vector<uint8_t>> records;  // per output channel
    int64_t switches = 0;
    bool running = false;
    // A count and not a flag, because one entry can be opened several times at once.
    int open = 0;
    void* active = nullptr;  // the started FakeDriver, for Step
};

namespace {

std::mutex g_listMutex;
// The list is allocated once and not destroyed at exit, so late users still find it. Callers hold
// g_listMutex while they use the reference.
std::vector<std::shared_ptr<FakeDriverState>>& FakeList() {
    static auto* list = new std::vector<std::shared_ptr<FakeDriverState>>;
    return *list;
}

class FakeDriver final : public Driver {
public:
    explicit FakeDriver(std::shared_ptr<FakeDriverState> state) : state_(std::move(state)) {
        std::lock_guard<std::mutex> g(state_->impl->mutex);
        ++state_->impl->open;
    }
    ~FakeDriver() override {
        // Runs before the lock is taken, since disposeBuffers locks the same non-recursive mutex.
        FakeDriver::disposeBuffers();
        std::lock_guard<std::mutex> g(state_->impl->mutex);
        --state_->impl->open;
        // Another driver of the same entry may be the started one, so only this object's own mark
        // is cleared.
        if (state_->impl->active == this) state_->impl->active = nullptr;
    }

    bool init(DriverInfo* info) override {
        // A refused init leaves ready_ false, so later calls keep answering kNotPresent.
        if (state_->spec().failInit) {
            if (info) std::snprintf(info->errorMessage, sizeof info->errorMessage, "init refused");
            return false;
        }
        if (info) {
            info->driverVersion = 1;
            std::snprintf(info->name, sizeof info->name, "%s", state_->spec().name.c_str());
        }
        ready_ = true;
        return true;
    }
    AsioError getChannels(int32_t* in, int32_t* out) override {
        if (!ready_) return kNotPresent;
        if (in) *in = state_->spec().inputs;
        if (out) *out = state_->spec().outputs;
        return kOk;
    }
    AsioError getBufferSize(int32_t* mn, int32_t* mx, int32_t* pref, int32_t* gran) override {
        if (!ready_) return kNotPresent;
        return detail::FixedBufferSize(state_->spec().bufferSize, mn, mx, pref, gran);
    }
    AsioError getLatencies(int32_t* in, int32_t* out) override {
        if (!ready_) return kNotPresent;
        if (in) *in = state_->spec().bufferSize;
        if (out) *out = 2 * state_->spec().bufferSize;
        return kOk;
    }
    AsioError setSampleRate(double rate) override {
        if (!ready_) return kNotPresent;
        // The rate is fixed and compared exactly: at 48000, a request for 44100 gives
        // kInvalidMode.
        return rate == state_->spec().sampleRate ? kOk : kInvalidMode;
    }
    AsioError getSampleRate(double* rate) override {
        if (!ready_) return kNotPresent;
        if (rate) *rate = state_->spec().sampleRate;
        return kOk;
    }
    AsioError getChannelInfo(ChannelInfo* info) override {
        if (!ready_) return kNotPresent;
        if (!info) return kInvalidParameter;
        const FakeDriverSpec& s = state_->spec();
        const int32_t count = info->isInput ? s.inputs : s.outputs;
        if (info->channel < 0 || info->channel >= count) return kInvalidParameter;
        info->isActive = 1;
        info->channelGroup = 0;
        info->type = info->isInput ? kInt32LSB : state_->OutputType(info->channel);
        std::snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "In" : "Out",
                      info->channel + 1);
        return kOk;
    }
    AsioError createBuffers(BufferInfo* infos, int32_t count, int32_t size,
                            const Callbacks* callbacks) override {
        if (!ready_) return kNotPresent;
        if (!infos || count <= 0 || !callbacks || size != state_->spec().bufferSize)
            return kInvalidParameter;
        // Must come before the lock, because disposeBuffers takes the mutex itself.
        disposeBuffers();
        std::lock_guard<std::mutex> g(state_->impl->mutex);
        const FakeDriverSpec& s = state_->spec();
        for (int32_t i = 0; i < count; ++i) {
            BufferInfo& b = infos[i];
            const int32_t limit = b.isInput ? s.inputs : s.outputs;
            if (b.channelNum < 0 || b.channelNum >= limit) return kInvalidParameter;
            const int32_t type = b.isInput ? kInt32LSB : state_->OutputType(b.channelNum);
            const size_t half = static_cast<size_t>(size) * SampleBytes(type);
            // Both halves share one zeroed block: 480 samples of 4 bytes make halves of 1920 bytes
            // in a block of 3840. When buffers_ grows, the inner vectors are moved and keep their
            // storage, so pointers already handed out stay valid.
            auto& mem = buffers_.emplace_back(2 * half, 0);
            b.buffers[0] = mem.data();
            b.buffers[1] = mem.data() + half;
            slots_.push_back({b.isInput != 0, b.channelNum, half});
        }
        callbacks_ = *callbacks;
        // Starts a fresh recording with an entry for every output, including those the host asked
        // no buffer for, whose records stay empty.
        state_->impl->records.assign(static_cast<size_t>(s.outputs), {});
        return kOk;
    }
    AsioError disposeBuffers() override {
        // The switching thread is stopped first, since it reads the buffers and slots cleared
        // below.
        stop();
        std::lock_guard<std::mutex> g(state_->impl->mutex);
        buffers_.clear();
        slots_.clear();
        callbacks_ = {};
        return kOk;
    }
    AsioError start() override {
        if (!ready_) return kNotPresent;
        {
            std::lock_guard<std::mutex> g(state_->impl->mutex);
            if (buffers_.empty()) return kInvalidMode;
            if (state_->impl->running) return kOk;
            state_->impl->running = true;
            state_->impl->active = this;
        }
        // Without a thread, switches happen only when the test calls Step.
        if (!state_->spec().realtime) return kOk;
        // For 480 samples at 48000 Hz this is 10,000,000 ns, or 10 ms.
        const int64_t periodNs =
            static_cast<int64_t>(1e9 * state_->spec().bufferSize / state_->spec().sampleRate);
        thread_.start(
            [this, periodNs](hx::Event& stop) {
                int64_t next = hx::hiresNowNs();
                while (!stop.isSet()) {
                    Switch();
                    // The deadline advances by whole periods from the start time, not from the
                    // last wake-up, so delays and the rounding to milliseconds below do not add
                    // up. A late loop switches again without waiting until it has caught up.
                    next += periodNs;
                    const int64_t now = hx::hiresNowNs();
                    if (next > now) stop.wait(static_cast<uint32_t>((next - now) / 1000000));
                }
            },
            "FakeAsio");
        return kOk;
    }
    AsioError stop() override {
        // Done without the mutex, because a switch in progress needs it to finish.
        thread_.stop(2000);
        std::lock_guard<std::mutex> g(state_->impl->mutex);
        state_->impl->running = false;
        return kOk;
    }
    AsioError getSamplePosition(int64_t* position, int64_t* systemTimeNs) override {
        if (!ready_) return kNotPresent;
        if (position) *position = position_;
        if (systemTimeNs) *systemTimeNs = hx::hiresNowNs();
        return kOk;
    }
    AsioError outputReady() override { return ready_ ? kOk : kNotPresent; }

    // One buffer switch: the host fills half `half_`, then it is recorded.
    void Switch() {
        // The host is called without the mutex held, so its callback may query the state, which
        // locks it.
        if (callbacks_.bufferSwitch) callbacks_.bufferSwitch(half_, 0);
        std::lock_guard<std::mutex> g(state_->impl->mutex);
        for (size_t i = 0; i < slots_.size(); ++i) {
            const Slot& s = slots_[i];
            // Inputs keep a slot so that slots_ and buffers_ share the same indexes, but they are
            // not recorded.
            if (s.input) continue;
            const uint8_t* p = buffers_[i].data() + (half_ ? s.half : 0);
            auto& rec = state_->impl->records[static_cast<size_t>(s.channel)];
            rec.insert(rec.end(), p, p + s.half);
        }
        ++state_->impl->switches;
        position_ += state_->spec().bufferSize;
        // Flips between 0 and 1, so the host gets the other half at the next switch.
        half_ ^= 1;
    }

private:
    struct Slot {
        bool input;
        int32_t channel;
        size_t half;
    };
    std::shared_ptr<FakeDriverState> state_;
    bool ready_ = false;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<Slot> slots_;
    Callbacks callbacks_;
    int32_t half_ = 0;
    int64_t position_ = 0;
    hx::Thread thread_;
};

}  // namespace

// With two entries in outputTypes, channel 1 takes the second entry and channel 2 falls back to
// outputType.
int32_t FakeDriverState::OutputType(int channel) const {
    if (channel >= 0 && static_cast<size_t>(channel) < spec_.outputTypes.size())
        return spec_.outputTypes[static_cast<size_t>(channel)];
    return spec_.outputType;
}

// Returns a copy made under the lock, so a test can read it while the driver thread goes on
// appending. It is empty for a channel out of range or before buffers are created.
std::vector<uint8_t> FakeDriverState::OutputBytes(int channel) const {
    std::lock_guard<std::mutex> g(impl->mutex);
    if (channel < 0 || static_cast<size_t>(channel) >= impl->records.size()) return {};
    return impl->records[static_cast<size_t>(channel)];
}

int64_t FakeDriverState::Switches() const {
    std::lock_guard<std::mutex> g(impl->mutex);
    return impl->switches;
}

bool FakeDriverState::Running() const {
    std::lock_guard<std::mutex> g(impl->mutex);
    return impl->running;
}

bool FakeDriverState::Open() const {
    std::lock_guard<std::mutex> g(impl->mutex);
    return impl->open > 0;
}

bool FakeDriverState::Step(int count) {
    FakeDriver* d = nullptr;
    {
        std::lock_guard<std::mutex> g(impl->mutex);
        if (impl->running) d = static_cast<FakeDriver*>(impl->active);
    }
    // The lock is released by now, because Switch takes the same mutex. A count of zero or less
    // switches nothing and still returns true for a started driver.
    if (!d) return false;
    for (int i = 0; i < count; ++i) d->Switch();
    return true;
}

std::shared_ptr<FakeDriverState> InstallFakeDriver(const FakeDriverSpec& spec) {
    auto state = std::make_shared<FakeDriverState>(spec);
    // Set before the state enters the list, since opening a driver uses impl at once.
    state->impl = std::make_shared<FakeDriverState::Impl>();
    std::lock_guard<std::mutex> g(g_listMutex);
    FakeList().push_back(state);
    return state;
}

void RemoveFakeDrivers() {
    std::lock_guard<std::mutex> g(g_listMutex);
    // Drops just the list's references; open drivers and handles held by tests keep their state
    // alive.
    FakeList().clear();
}

namespace detail {
int FakeDriverCount() {
    std::lock_guard<std::mutex> g(g_listMutex);
    return static_cast<int>(FakeList().size());
}
std::string FakeDriverName(int index) {
    std::lock_guard<std::mutex> g(g_listMutex);
    // Checked again under the lock, because the list may have changed since the caller read the
    // count.
    if (index < 0 || static_cast<size_t>(index) >= FakeList().size()) return {};
    return FakeList()[static_cast<size_t>(index)]->spec().name;
}
std::unique_ptr<Driver> OpenFakeDriver(int index) {
    std::shared_ptr<FakeDriverState> state;
    {
        std::lock_guard<std::mutex> g(g_listMutex);
        if (index < 0 || static_cast<size_t>(index) >= FakeList().size()) return nullptr;
        state = FakeList()[static_cast<size_t>(index)];
    }
    // Built after the list lock is released, so the state mutex taken in the constructor is not
    // nested inside it.
    return std::make_unique<FakeDriver>(std::move(state));
}
}  // namespace detail

}  // namespace hx::asio
