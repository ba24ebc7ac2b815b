// The JACK driver, double-buffered as the interface has it: each process
// cycle plays the half the host filled last and wakes the driver's own
// thread to have the other half filled. The JACK thread never waits for the
// host (its locks, its time-outs), so a slow host costs a silent period,
// never a server xrun. A period longer than the buffers plays them and then
// silence; no copy runs past a buffer's end.
#include "platform/devices/asio/JackAsioDriver.h"

#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/devices/asio/AsioInternal.h"

namespace hx::asio {

namespace {

std::atomic<int64_t> g_xruns{0};
std::atomic<int64_t> g_cycles{0};
std::atomic<int64_t> g_late{0};

void QuietJack(const char*) {}

int OutputCount() {
    if (const char* v = std::getenv("HALVEX_JACK_OUTPUTS")) {
        const int n = std::atoi(v);
        if (n >= 1 && n <= 64) return n;
    }
    return kJackDefaultOutputs;
}

class JackDriver final : public Driver {
public:
    JackDriver() { sem_init(&fillRequest_, 0, 0); }
    ~JackDriver() override {
        JackDriver::disposeBuffers();
        if (client_) jack_client_close(client_);
        sem_destroy(&fillRequest_);
    }

    bool init(DriverInfo* info) override {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            jack_set_error_function(QuietJack);
            jack_set_info_function(QuietJack);
        });
        if (client_) return true;
        jack_status_t status{};
        // The server is named at every open: the JACK library keeps the first
        // name it read from the environment for the life of the process.
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        if (server && *server)
            client_ = jack_client_open(
                "HalvexPreview", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                &status, server);
        else
            client_ = jack_client_open("HalvexPreview", JackNoStartServer, &status);
        if (!client_) {
            if (info)
                std::snprintf(info->errorMessage, sizeof info->errorMessage,
                              "no JACK server (status 0x%x)", static_cast<unsigned>(status));
            return false;
        }
        jack_set_process_callback(client_, &JackDriver::Process, this);
        jack_set_xrun_callback(client_, &JackDriver::Xrun, this);
        char name[32];
        for (int i = 0; i < OutputCount(); ++i) {
            std::snprintf(name, sizeof name, "out_%d", i + 1);
            outputs_.push_back(
                jack_port_register(client_, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
        for (int i = 0; i < kJackInputs; ++i) {
            std::snprintf(name, sizeof name, "in_%d", i + 1);
            inputs_.push_back(
                jack_port_register(client_, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        if (info) {
            info->driverVersion = 1;
            std::snprintf(info->name, sizeof info->name, "%s", kJackDriverName);
        }
        return true;
    }
    AsioError getChannels(int32_t* in, int32_t* out) override {
        if (!client_) return kNotPresent;
        if (in) *in = static_cast<int32_t>(inputs_.size());
        if (out) *out = static_cast<int32_t>(outputs_.size());
        return kOk;
    }
    AsioError getBufferSize(int32_t* mn, int32_t* mx, int32_t* pref, int32_t* gran) override {
        if (!client_) return kNotPresent;
        return detail::FixedBufferSize(static_cast<int32_t>(jack_get_buffer_size(client_)), mn, mx,
                                       pref, gran);
    }
    AsioError getLatencies(int32_t* in, int32_t* out) override {
        if (!client_) return kNotPresent;
        const auto n = static_cast<int32_t>(jack_get_buffer_size(client_));
        if (in) *in = n;
        if (out) *out = n;
        return kOk;
    }
    AsioError setSampleRate(double rate) override {
        if (!client_) return kNotPresent;
        return rate == static_cast<double>(jack_get_sample_rate(client_)) ? kOk : kInvalidMode;
    }
    AsioError getSampleRate(double* rate) override {
        if (!client_) return kNotPresent;
        if (rate) *rate = static_cast<double>(jack_get_sample_rate(client_));
        return kOk;
    }
    AsioError getChannelInfo(ChannelInfo* info) override {
        if (!client_) return kNotPresent;
        if (!info) return kInvalidParameter;
        const auto& ports = info->isInput ? inputs_ : outputs_;
        if (info->channel < 0 || static_cast<size_t>(info->channel) >= ports.size())
            return kInvalidParameter;
        info->isActive = 1;
        info->channelGroup = 0;
        info->type = kInt32LSB;
        std::snprintf(info->name, sizeof info->name, "%s",
                      jack_port_short_name(ports[static_cast<size_t>(info->channel)]));
        return kOk;
    }
    AsioError createBuffers(BufferInfo* infos, int32_t count, int32_t size,
                            const Callbacks* callbacks) override {
        if (!client_) return kNotPresent;
        if (!infos || count <= 0 || size <= 0 || !callbacks) return kInvalidParameter;
        disposeBuffers();
        slots_.clear();
        slots_.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            BufferInfo& b = infos[i];
            const size_t limit = b.isInput ? inputs_.size() : outputs_.size();
            if (b.channelNum < 0 || static_cast<size_t>(b.channelNum) >= limit) {
                slots_.clear();
                return kInvalidParameter;
            }
            Slot& s = slots_.emplace_back();
            s.input = b.isInput != 0;
            s.channel = b.channelNum;
            s.mem.assign(2 * static_cast<size_t>(size), 0);
            b.buffers[0] = s.mem.data();
            b.buffers[1] = s.mem.data() + size;
        }
        size_ = size;
        callbacks_ = *callbacks;
        return kOk;
    }
    AsioError disposeBuffers() override {
        stop();
        slots_.clear();
        callbacks_ = {};
        size_ = 0;
        return kOk;
    }
    AsioError start() override {
        if (!client_) return kNotPresent;
        if (slots_.empty()) return kInvalidMode;
        if (active_) return kOk;
        // The driver's thread runs (with its real-time priority when it can
        // have one) and half 0 is filled before the first cycle plays it.
        while (sem_trywait(&fillRequest_) == 0) {}
        workerReady_.reset();
        worker_.start([this](hx::Event& stop) { FillLoop(stop); }, "JackAsioFill");
        workerReady_.wait(1000);
        callbacks_.bufferSwitch(0, 0);
        position_.fetch_add(size_);
        ready_.store(0);
        if (jack_activate(client_) != 0) {
            worker_.stop(2000);
            return kHwMalfunction;
        }
        active_ = true;
        // Outputs go to the server's playback ports, in order, where there are any.
        if (const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsPhysical | JackPortIsInput)) {
            for (size_t i = 0; ports[i] && i < outputs_.size(); ++i)
                jack_connect(client_, jack_port_name(outputs_[i]), ports[i]);
            jack_free(ports);
        }
        return kOk;
    }
    AsioError stop() override {
        if (!client_) return kNotPresent;
        if (active_) jack_deactivate(client_);  // returns after the last cycle
        active_ = false;
        if (worker_.running()) {
            worker_.stopEvent().set();
            sem_post(&fillRequest_);
        }
        worker_.stop(2000);
        ready_.store(-1);
        return kOk;
    }
    AsioError getSamplePosition(int64_t* position, int64_t* systemTimeNs) override {
        if (!client_) return kNotPresent;
        if (position) *position = position_.load();
        if (systemTimeNs) *systemTimeNs = hx::hiresNowNs();
        return kOk;
    }
    AsioError outputReady() override { return client_ ? kOk : kNotPresent; }

private:
    struct Slot {
        bool input = false;
        int32_t channel = 0;
        std::vector<int32_t> mem;  // two halves of size_ samples
    };

    static int Xrun(void*) {
        g_xruns.fetch_add(1);
        return 0;
    }

    static int Process(jack_nframes_t frames, void* arg) {
        static_cast<JackDriver*>(arg)->Cycle(frames);
        return 0;
    }

    // The JACK thread: plays the ready half, asks for the other one.
    void Cycle(jack_nframes_t frames) {
        g_cycles.fetch_add(1);
        float* out[64] = {};
        const size_t outs = std::min<size_t>(outputs_.size(), 64);
        for (size_t i = 0; i < outs; ++i) {
            out[i] = static_cast<float*>(jack_port_get_buffer(outputs_[i], frames));
            if (out[i]) std::memset(out[i], 0, frames * sizeof(float));
        }
        if (slots_.empty() || size_ <= 0) return;
        const int half = ready_.exchange(-1);
        if (half < 0) {
            g_late.fetch_add(1);  // the host's fill is late: this period stays silent
            return;
        }
        const auto count = std::min<jack_nframes_t>(frames, static_cast<jack_nframes_t>(size_));
        for (const Slot& s : slots_) {
            if (s.input || static_cast<size_t>(s.channel) >= outs || !out[s.channel]) continue;
            const int32_t* src = s.mem.data() + static_cast<size_t>(half) * size_;
            float* dst = out[s.channel];
            for (jack_nframes_t i = 0; i < count; ++i)
                dst[i] = static_cast<float>(src[i]) * (1.0f / 2147483648.0f);
        }
        next_.store(half ^ 1);
        sem_post(&fillRequest_);  // takes no lock: the JACK thread never waits
    }

    // The driver's thread: the host fills the half the JACK thread asked for.
    void FillLoop(hx::Event& stop) {
        if (const int priority = jack_client_real_time_priority(client_); priority > 1)
            jack_acquire_real_time_scheduling(pthread_self(), priority - 1);
        workerReady_.set();
        for (;;) {
            const bool requested = sem_wait(&fillRequest_) == 0;  // else interrupted
            if (stop.isSet()) return;
            if (!requested) continue;
            const int half = next_.load();
            callbacks_.bufferSwitch(half, 0);
            position_.fetch_add(size_);
            ready_.store(half);
        }
    }

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> outputs_;
    std::vector<jack_port_t*> inputs_;
    std::vector<Slot> slots_;
    Callbacks callbacks_;
    int32_t size_ = 0;
    std::atomic<int> ready_{-1};  // the half the host filled last, or -1
    std::atomic<int> next_{1};  // the half the driver's thread fills next
    sem_t fillRequest_;  // posted by the JACK thread for every half to fill
    hx::Event workerReady_{true, false};
    hx::Thread worker_;
    bool active_ = false;
    std::atomic<int64_t> position_{0};
};

}  // namespace

int64_t JackXrunCount() {
    return g_xruns.load();
}

int64_t JackCycleCount() {
    return g_cycles.load();
}

int64_t JackLateBufferCount() {
    return g_late.load();
}

namespace detail {
std::unique_ptr<Driver> OpenJackDriver() {
    return std::make_unique<JackDriver>();
}
}  // namespace detail

}  // namespace hx::asio
