#pragma once
// The media probe: what a file holds (duration, picture, rate, field order,
// audio format, container flags) and, on request, one picture grabbed at a
// position; and the image-sequence probe that counts the numbered images of a
// sequence. Each probe runs on a thread of its own and is abandoned after its
// time-out, so a file that hangs a decoder cannot hang the caller.

#include <cstdint>
#include <memory>
#include <vector>

// A grabbed picture: 32-bit BGRA rows, top row first.
struct GrabbedImage {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row (width x 4)
    std::vector<uint8_t> pixels;
};

// The values a probe fills; a field keeps its initial value when the probe
// learns nothing about it.
struct MediaFileValues {
    double dDurationMs = 0;
    int iHasAudio = 0;
    int iHasVideo = 0;
    int iIsDmx = 0;
    int iIsFirework = 0;
    int iIsStageProject = 0;
    int iIsEffect = 0;
    int iIsTitlePage = 0;
    int iWidth = -1;
    int iHeight = -1;
    int iAspectX = 4;
    int iAspectY = 3;
    int iBitRate = -1;
    int64_t llFrameDuration = -1;  // 100 ns
    int iBitsPerPixel = 0;
    int iSampleRate = 0;
    int iChannels = 0;
    int iBitsPerSample = 0;
    int iIsStill = -1;
    int iDvSplitter = 0;
    int iIsMxf = 0;
    int iIsMjpeg = 0;
    int iIsMpeg = 0;
    int iIsMts = 0;
    int iIsMov = 0;
    int iFieldOrder = 1;  // 0 progressive, 1 field 1 first, 2 field 2 first
    int iIsCameraBmp = 0;
    float fFrameRate = 25.0f;
    // In: position (ms) of the picture to grab. Out: 1 for a still measured
    // through a graph; the image count of a sequence.
    double dFrameValue = 0;
    // Out: 1 when a grab was asked for and the decoder delivered no picture
    // within its wait: a busy machine or a stalled decoder, not a file that
    // has no picture there, so asking again later may bring it.
    int iGrabTimedOut = 0;
};

struct MediaFileInfo : MediaFileValues {
    std::unique_ptr<GrabbedImage> pGrabbedImage;  // the grabbed picture, when asked for
};

// Probe time-outs (ms): normal and long wait.
inline constexpr uint32_t kProbeTimeoutMs = 300000;
inline constexpr uint32_t kProbeLongTimeoutMs = 3600000;
inline constexpr uint32_t kSequenceProbeTimeoutMs = 400000;

// 0 success, -1 failure. grab non-zero asks for pGrabbedImage at
// info->dFrameValue ms. The record keeps what was filled before a failure.
int ProbeMediaFile(const char* path, MediaFileInfo* info, int grab, bool longWait);

// Counts the images of the sequence the picked image belongs to (same stem up
// to the last underscore, same extension, number not below the picked one)
// into info->dFrameValue. 0 when at least one was counted, else -1.
int ProbeImageSequence(const char* path, MediaFileInfo* info);

// The running number of a sequence image name: digits between the last
// underscore and the extension. False when the name has no such number.
// *stemLength: characters up to and including that underscore.
bool SplitSequenceName(const char* name, long long* number, size_t* stemLength);
