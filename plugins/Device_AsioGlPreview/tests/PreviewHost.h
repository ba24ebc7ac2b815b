// What the preview's tests and benchmark share: the host's side of the audio
// device (settings in the store, one mixed block per frame) and a run of it on
// a private dummy JACK server.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/devices/asio/JackAsioDriver.h"
#include "plugins/Device_AsioGlPreview/AudioBoards.h"
#include "plugins/Device_AsioGlPreview/AudioPreviewDevice.h"

namespace previewhost {

constexpr int kBlockFrames = 1920;  // one frame of audio at 25 fps, 48 kHz

// A 1 kHz tone: left at amplitude 10000 (starting at its peak), right at half.
inline int16_t Tone(int64_t frame, int channel) {
    const double v = 10000.0 * std::cos(2.0 * M_PI * 1000.0 * static_cast<double>(frame) / 48000.0);
    return static_cast<int16_t>(std::lround(channel == 0 ? v : v / 2));
}

// The host's audio mixer: stereo blocks of the tone, in order.
struct ToneHost {
    std::vector<int16_t> samples = std::vector<int16_t>(2 * kBlockFrames);
    MixFrame block;
    int64_t next = 0;
    ToneHost() {
        block.data = reinterpret_cast<uint8_t*>(samples.data());
        block.audioBytes = static_cast<int32_t>(samples.size() * 2);
        block.audioCapacity = block.audioBytes;
        block.audioFormat = {1, 2, 48000, 192000, 4, 16};
        block.isAudio = 1;
    }
    int Deliver(MixDevice* device, int waitMs) {
        for (int i = 0; i < kBlockFrames; ++i) {
            samples[2 * i] = Tone(next + i, 0);
            samples[2 * i + 1] = Tone(next + i, 1);
        }
        next += kBlockFrames;
        return device->ProcessFrame(&block, 0, waitMs);
    }
};

inline void SetMode(MixDevice* device, int channels) {
    device->m_mode.data.audioChannels = static_cast<int8_t>(channels);
    device->m_mode.data.frameDurationA = 400000.0;
    device->m_mode.data.frameDurationB = 400000.0;
    device->m_mode.data.frameDurationC = 400000.0;
}

inline AudioBoardEntry DisabledBoard() {
    AudioBoardEntry e = EmptyAudioBoard();
    std::strcpy(e.displayName, "DISABLED");
    std::strcpy(e.clsId, "DISABLED");
    return e;
}

inline AudioBoardEntry DriverPair(const char* label, int start, int channels) {
    AudioBoardEntry e = EmptyAudioBoard();
    std::snprintf(e.displayName, sizeof e.displayName, "%s Ch%d-%d", label, start + 1, start + 2);
    std::snprintf(e.asioLabel, sizeof e.asioLabel, "%s", label);
    e.isAsio = 1;
    e.channelCount = channels;
    e.startChannel = start;
    return e;
}

// Board 0 is the given one, the others are disabled.
inline bool StoreOneBoard(const AudioBoardEntry& board) {
    AudioPreviewSettings s;
    s.boardCount = 1;
    s.boards[0] = board;
    for (int k = 1; k < kAudioBoards; ++k) s.boards[k] = DisabledBoard();
    return WriteAudioPreviewSettings(&s) == 0;
}

// What a run on the dummy server saw, counted after the first half second (in
// which the server takes in the new client and its connections).
struct JackRun {
    std::string error;  // empty when the run went through
    int preferredSize = 0;
    int64_t periods = 0;  // process cycles of the server
    int64_t xruns = 0;  // the server's own
    int64_t lateFills = 0;  // periods the host's fill missed
    int64_t underruns = 0;  // times the ring ran dry
    int64_t stopNs = 0;  // how long the device's stop took
};

// Starts a dummy JACK server of 2048-frame periods (43 ms), plays `blocks`
// host blocks of the tone through the preview's 2-channel board on it, one per
// 40 ms as the host's mixer does, and stops everything again.
inline JackRun RunOnDummyJack(int blocks, const std::string& logPath) {
    using namespace hx::asio;
    JackRun run;
    const std::string server = "halvex-preview-" + std::to_string(::getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    hx::SpawnOptions options;
    options.stdinPath = "/dev/null";
    options.stdoutPath = logPath;
    options.stderrPath = "&1";
    hx::Process jackd;
    if (!jackd.start({"jackd", "-n", server, "-d", "dummy", "-r", "48000", "-p", "2048"},
                     options)) {
        run.error = "jackd: " + jackd.error();
        return run;
    }
    struct Stop {
        hx::Process& p;
        ~Stop() {
            p.terminate();
            p.wait(5000);
            unsetenv("JACK_DEFAULT_SERVER");
        }
    } stopServer{jackd};

    // The driver lists once the server answers.
    const std::string label = "Asio: JACK Audio [Out 1-8]";
    bool listed = false;
    for (int i = 0; i < 200 && !listed; ++i) {
        ListAsioDrivers();
        for (int d = 0; d < AsioDriverCount(); ++d)
            listed = listed || label == AsioDriverAt(d)->label;
        if (!listed) hx::sleepMs(50);
    }
    if (!listed) {
        run.error = "the JACK driver never listed";
        return run;
    }
    if (!StoreOneBoard(DriverPair(label.c_str(), 0, 8))) {
        run.error = "board settings not stored";
        return run;
    }

    MixDeviceAudioPreview device;
    SetMode(&device, 2);
    if (device.BuildGraph(nullptr, nullptr) != 0 || !CurrentAsioDriver()) {
        run.error = "BuildGraph failed";
        return run;
    }
    run.preferredSize = CurrentAsioDriver()->preferredSize;
    if (FAILED(device.Run())) {
        device.ReleaseGraph();
        run.error = "Run failed";
        return run;
    }
    ToneHost host;
    int64_t xruns = 0, cycles = 0, late = 0, underruns = 0;
    const int64_t start = hx::hiresNowNs();
    for (int i = 0; i < blocks; ++i) {
        if (i == 13) {
            xruns = JackXrunCount();
            cycles = JackCycleCount();
            late = JackLateBufferCount();
            underruns = device.Ring()->Underruns();
        }
        host.Deliver(&device, 40);
        hx::sleepUntilNs(start + (i + 1) * 40000000LL);
    }
    run.periods = JackCycleCount() - cycles;
    run.xruns = JackXrunCount() - xruns;
    run.lateFills = JackLateBufferCount() - late;
    run.underruns = device.Ring()->Underruns() - underruns;
    const int64_t stopping = hx::hiresNowNs();
    if (FAILED(device.Stop())) run.error = "Stop failed";
    run.stopNs = hx::hiresNowNs() - stopping;
    if (device.ReleaseGraph() != 0) run.error = "ReleaseGraph failed";
    if (CurrentAsioDriver()) run.error = "the driver stayed loaded";
    return run;
}

}  // namespace previewhost
