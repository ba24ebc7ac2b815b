/*
 * Turns the host's settings and a frame into calls on the converter's output window.
 * PreviewModeFromHost works out the window mode; ShowQueuedFrame applies it and then draws either
 * the picture QueuedPicture picks or the frame's own pixels, once FramePictureSize has found a
 * size that fits them.
 */
#include "plugins/PreviewOutput/PreviewWindow.h"

#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"

PreviewWindowMode PreviewModeFromHost(const MainConfig* host, const CDeviceModeData& mode) {
    PreviewWindowMode m;
    m.aspectX = static_cast<float>(mode.aspectX);
    m.aspectY = static_cast<float>(mode.aspectY);
    if (!host) return m;
    switch (host->iPreviewAR) {
    case 1: m.aspectX = 16.0f, m.aspectY = 9.0f; break;
    case 2: m.aspectX = 4.0f, m.aspectY = 3.0f; break;
    case 3:
        // The ratio of the pixel counts: 720 x 576 gives 1.25, whatever aspect the mode itself
        // states.
        m.aspectX = static_cast<float>(mode.width);
        m.aspectY = static_cast<float>(mode.height);
        break;
    case 4: m.aspectX = 18.5f, m.aspectY = 10.0f; break;
    case 5: m.aspectX = 23.5f, m.aspectY = 10.0f; break;
    case 6: m.aspectX = 24.0f, m.aspectY = 3.0f; break;
    default: break;
    }
    m.fieldChoice = host->iPreviewMode == 0 ? 2 : host->iPreviewMode == 1 ? 1 : 0;
    // The two flags add up as bits: both shown gives 3.
    m.safeAreas = (host->iShowSafeArea ? 1 : 0) + (host->iShowSafeTitleArea ? 2 : 0);
    return m;
}

void* QueuedPicture(const MixFrame* frame) {
    if (!frame || frame->queueMode == 0) return nullptr;
    return frame->queueBank == 1 ? frame->queueFrameB : frame->queueFrameA;
}

bool FramePictureSize(const MixFrame* frame, const CDeviceModeData& mode, int* width, int* height) {
    if (!frame || !frame->data || frame->isAudio) return false;
    int w = frame->width > 0 ? frame->width : mode.width;
    int h = frame->height > 0 ? frame->height : mode.height;
    // Four bytes per pixel, so 1920 x 1080 needs 8294400 bytes. The product is taken in 64 bits
    // because large sizes would overflow an int. A frame size that does not fit gives way to the
    // mode's, which is checked again below.
    if (w <= 0 || h <= 0 || int64_t(w) * h * 4 > frame->dataCapacity) {
        w = mode.width;
        h = mode.height;
    }
    if (w <= 0 || h <= 0 || int64_t(w) * h * 4 > frame->dataCapacity) return false;
    *width = w;
    *height = h;
    return true;
}

int ShowQueuedFrame(CPixmill* converter, const MixFrame* frame, const PreviewWindowMode& mode,
                    const CDeviceModeData& outputMode, int topmost, bool withSafeAreas) {
    if (!converter || !frame) return -1;
    int w = 0, h = 0;
    const bool queued = frame->queueMode != 0;
    // A queued frame skips the size check, as its picture is drawn without w and h.
    if (!queued && !FramePictureSize(frame, outputMode, &w, &h)) return -1;
    converter->Win_SetWindowMode(mode.aspectX, mode.aspectY, outputMode.fieldOrder,
                                 mode.fieldChoice, topmost);
    // When not asked for, the converter's safe-area setting is left untouched rather than cleared.
    if (withSafeAreas) converter->Win_SetSafeArea(mode.safeAreas);
    if (queued) return converter->Win_UpdateFromBuffer(QueuedPicture(frame));
    return converter->Win_UpdateFromPixels(frame->data, w, h);
}
