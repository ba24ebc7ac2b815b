// A second process on the loopback: finds the first source whose name
// contains the given text, receives one video and one or more audio frames
// and prints what it got:
//   ndi_loopback_probe <name part> <time-out ms> [<picture file> [<audio frames>]]
//   source <name>
//   video <xres> <yres> <rate N> <rate D> <format type> <aspect> <first-row hash>
//   audio <rate> <channels> <samples per channel> <first sample x 32768> <last channel's first x 32768> <loudest x 32768>
// The audio line describes the first audio frame; its last value is the
// loudest sample of all the audio frames taken (one unless asked for more).
// With a picture file (not "-") the video frame's pixels are written there
// as they came (line stride x yres bytes, top row first). Exit code 0 when everything
// asked for arrived within the time-out (ms), 1 otherwise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/devices/ndi/NdiLib.h"

namespace {
// The picture of a video frame into a file, whole or not at all.
bool WritePicture(const char* path, const NdiVideoFrame& video) {
    const std::string part = std::string(path) + ".part";
    FILE* out = std::fopen(part.c_str(), "wb");
    if (!out) return false;
    const size_t bytes =
        static_cast<size_t>(video.lineStrideBytes) * static_cast<size_t>(video.yres);
    bool ok = std::fwrite(video.data, 1, bytes, out) == bytes;
    ok = std::fclose(out) == 0 && ok;
    if (ok && std::rename(part.c_str(), path) == 0) return true;
    std::remove(part.c_str());
    return false;
}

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
    const char* picture = argc > 3 && std::strcmp(argv[3], "-") != 0 ? argv[3] : nullptr;
    const int audioFrames = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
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
    bool gotVideo = false, gotAudio = false, pictureWritten = picture == nullptr;
    int audioTaken = 0;
    float loudest = 0;
    std::string audioLine;
    for (uint32_t waited = 0;
         receiver && !(gotVideo && audioTaken >= audioFrames) && waited <= timeout; waited += 100) {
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
            if (!gotVideo && picture) pictureWritten = WritePicture(picture, video);
            gotVideo = true;
            NDIlib_recv_free_video(receiver, &video);
            break;
        case NdiFrameType::Audio:
            if (!gotAudio) {
                char line[160];
                std::snprintf(line, sizeof line, "audio %d %d %d %d %d", audio.sampleRate,
                              audio.channels, audio.samplesPerChannel,
                              static_cast<int>(audio.data[0] * 32768.0f),
                              static_cast<int>(audio.data[static_cast<size_t>(audio.channels - 1) *
                                                          (audio.channelStrideBytes / 4)] *
                                               32768.0f));
                audioLine = line;
            }
            for (int c = 0; c < audio.channels; ++c)
                for (int i = 0; i < audio.samplesPerChannel; ++i)
                    loudest = std::max(
                        loudest,
                        std::fabs(
                            audio.data[static_cast<size_t>(c) * (audio.channelStrideBytes / 4) +
                                       static_cast<size_t>(i)]));
            gotAudio = true;
            ++audioTaken;
            NDIlib_recv_free_audio(receiver, &audio);
            break;
        default: break;
        }
    }
    if (gotAudio) std::printf("%s %d\n", audioLine.c_str(), static_cast<int>(loudest * 32768.0f));
    NDIlib_recv_destroy(receiver);
    NDIlib_find_destroy(finder);
    std::fflush(stdout);
    return gotVideo && audioTaken >= audioFrames && pictureWritten ? 0 : 1;
}
