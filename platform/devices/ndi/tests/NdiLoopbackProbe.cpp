// A second process on the loopback: finds the first source whose name
// contains the given text, receives one video and one audio frame and prints
// what it got:
//   source <name>
//   video <xres> <yres> <rate N> <rate D> <format type> <aspect> <first-row hash>
//   audio <rate> <channels> <samples per channel> <first sample x 32768> <last channel's first x 32768>
// Exit code 0 when both arrived within the time-out (ms), 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/devices/ndi/NdiLib.h"

namespace {
uint64_t Fnv(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string wanted = argv[1];
    const uint32_t timeout = static_cast<uint32_t>(std::atoi(argv[2]));
    NdiFinder* finder = NDIlib_find_create();
    const NdiSource* chosen = nullptr;
    for (uint32_t waited = 0; !chosen && waited <= timeout; waited += 50) {
        NDIlib_find_wait_for_sources(finder, 50);
        uint32_t count = 0;
        const NdiSource* sources = NDIlib_find_get_current_sources(finder, &count);
        for (uint32_t i = 0; i < count; ++i)
            if (std::strstr(sources[i].name, wanted.c_str())) chosen = &sources[i];
    }
    if (!chosen) return 1;
    std::printf("source %s\n", chosen->name);
    NdiReceiver* receiver = NDIlib_recv_create(chosen);
    bool gotVideo = false, gotAudio = false;
    for (uint32_t waited = 0; receiver && !(gotVideo && gotAudio) && waited <= timeout;
         waited += 100) {
        NdiVideoFrame video;
        NdiAudioFrame audio;
        switch (NDIlib_recv_capture(receiver, &video, &audio, 100)) {
        case NdiFrameType::Video:
            if (!gotVideo)
                std::printf("video %d %d %d %d %d %.4f %016llx\n", video.xres, video.yres,
                            video.frameRateN, video.frameRateD, video.frameFormatType,
                            static_cast<double>(video.pictureAspectRatio),
                            static_cast<unsigned long long>(
                                Fnv(video.data, static_cast<size_t>(video.xres) * 4)));
            gotVideo = true;
            NDIlib_recv_free_video(receiver, &video);
            break;
        case NdiFrameType::Audio:
            if (!gotAudio)
                std::printf("audio %d %d %d %d %d\n", audio.sampleRate, audio.channels,
                            audio.samplesPerChannel, static_cast<int>(audio.data[0] * 32768.0f),
                            static_cast<int>(audio.data[static_cast<size_t>(audio.channels - 1) *
                                                        (audio.channelStrideBytes / 4)] *
                                             32768.0f));
            gotAudio = true;
            NDIlib_recv_free_audio(receiver, &audio);
            break;
        default: break;
        }
    }
    NDIlib_recv_destroy(receiver);
    NDIlib_find_destroy(finder);
    std::fflush(stdout);
    return gotVideo && gotAudio ? 0 : 1;
}
