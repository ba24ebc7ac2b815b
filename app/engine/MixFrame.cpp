/*
 * Clears a mix frame for another use, copies a frame's description into a queue frame, and rounds
 * times to a step. The copy takes the fields that sound and picture share first, then one kind's
 * own.
 */
#include "app/engine/MixFrame.h"

#include <cmath>
#include <cstring>

#include "gpu-effects/GpuTypes.h"

void MixFrame::Reset() {
    const int64_t keep0 = keep[0], keep1 = keep[1];
    const int32_t bank = queueBank;
    // The assignment puts every field of the base back to its default, so both keep values and the
    // queue bank are saved first and put back after it.
    static_cast<MixFrameFields&>(*this) = MixFrameFields{};
    keep[0] = keep0;
    keep[1] = keep1;
    queueBank = bank;
}

int MixFrame::CloseLock() {
    lock.Close();
    return 0;
}

void CopyFrameToQueue(const MixFrame& s, MixFrame* d) {
    if (!d) return;
    // Both kinds.
    d->audioBytes = s.audioBytes;
    d->frameDuration = s.frameDuration;
    d->audioFormat = s.audioFormat;
    d->startTime = s.startTime;
    d->stopTime = s.stopTime;
    // An audio frame ends here, so the picture fields and queue place in d stay as they were.
    if (s.isAudio) {
        d->audioCapacity = s.audioCapacity;
        d->audioFill = s.audioFill;
        d->spare8 = s.spare8;
        return;
    }
    d->targetTag = s.targetTag;
    d->capacityBytes = s.capacityBytes;
    d->pixelTag = s.pixelTag;
    d->width = s.width;
    d->height = s.height;
    d->pitch = s.pitch;
    d->fieldMode = s.fieldMode;
    d->sourceTag = s.sourceTag;
    d->sourceWidth = s.sourceWidth;
    d->sourceHeight = s.sourceHeight;
    d->flag0 = s.flag0;
    d->additive = s.additive;
    d->flag3 = s.flag3;
    d->gpuTag = s.gpuTag;
    std::memcpy(d->spare1, s.spare1, sizeof d->spare1);
    d->spare2 = s.spare2;
    d->spare4 = s.spare4;
    d->spare5 = s.spare5;
    std::memcpy(d->spare6, s.spare6, sizeof d->spare6);
    // Where the composed picture lies is the layer picture's to tell.
    if (const GpuCpuBuffer* g = s.gpuBuffer) {
        d->queueMode = g->iQueueMode;
        d->queueBank = g->iQueueBank;
        d->queueSlot = g->iQueueSlot;
        d->queueReadBack = g->iQueueReadBack;
        d->queueFrameA = g->pQueueFrameA;
        d->queueFrameB = g->pQueueFrameB;
    }
    d->formatChanged = s.formatChanged;
}

double QuantizeTime(double time, double q) {
    if (q == 0) return time;
    // Adding 0.4999 instead of 0.5 sends an exact half down: with q = 40, a time of 60 gives
    // trunc(1.9999) and so 40, while 61 gives 80.
    return std::trunc(time / q + 0.4999) * q;
}
