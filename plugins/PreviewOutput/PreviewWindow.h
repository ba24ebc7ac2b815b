// What the monitor, preview and trim outputs share when they show a composed
// frame in a converter's output window: the window mode taken from the
// host's settings, and which of the frame's queued pictures to draw.
#pragma once

#include "common/media/MixFrame.h"
#include "common/model/DeviceMode.h"

struct MainConfig;
class CPixmill;

struct PreviewWindowMode {
    float aspectX = 16.0f;
    float aspectY = 9.0f;
    int fieldChoice = 0;
    int safeAreas = 0;
};

// The aspect by "iPreviewAR" (1 16:9, 2 4:3, 3 the mode's width:height, 4
// 18.5:10, 5 23.5:10, 6 24:3, else the mode's aspect), the field choice by
// "iPreviewMode" (0 -> 2, 1 -> 1, else 0) and the safe areas (1 safe area,
// +2 safe title area). Without host settings: the mode's aspect, 0, 0.
PreviewWindowMode PreviewModeFromHost(const MainConfig* host, const CDeviceModeData& mode);

// An audio block the audio mixer hands to a device; video devices ignore it.
inline bool IsAudioBlock(const MixFrame* frame) {
    return frame->isAudio != 0;
}
// The composed picture of a queued frame: the second bank's slot when the
// frame selects it, else the first; null when the frame carries no picture.
void* QueuedPicture(const MixFrame* frame);

// The size of the CPU picture a frame carries in its data (a frame composed
// on the CPU has no queued picture): the frame's own size, else the mode's;
// false when the data cannot hold such a picture.
bool FramePictureSize(const MixFrame* frame, const CDeviceModeData& mode, int* width, int* height);

// Sets the window mode and draws the frame's picture when it carries one:
// the queued GPU picture, else the CPU picture of the frame's data at the
// mode's size (the converter's worker draws; the call waits for it). The
// converter's answer (-2: its engine is not ready, the picture was not drawn).
int ShowQueuedFrame(CPixmill* converter, const MixFrame* frame, const PreviewWindowMode& mode,
                    const CDeviceModeData& outputMode, int topmost, bool withSafeAreas);
