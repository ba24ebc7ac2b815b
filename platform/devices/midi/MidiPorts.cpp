#include "platform/devices/midi/MidiPorts.h"

namespace hx::midi {

namespace {
std::mutex g_mutex;
std::shared_ptr<Backend> g_backend;
}  // namespace

std::shared_ptr<Backend> CurrentBackend() {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_backend) g_backend = MakeRtMidiBackend();
    return g_backend;
}

void SetBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_backend = std::move(backend);
}

}  // namespace hx::midi
