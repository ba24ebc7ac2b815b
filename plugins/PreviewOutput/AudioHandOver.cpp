/*
 * Passes one block at a time between the host's thread and the device's streaming thread, and
 * copies its frames into the sample. Deliver publishes the pointer under the lock, signals ready,
 * waits for consumed and takes the pointer back. WaitFillIdle raises the stop flag that the
 * waiting Pull checks between its short waits. CopyBlockFrames touches none of this shared state.
 */
#include "plugins/PreviewOutput/AudioHandOver.h"

#include <algorithm>
#include <cstring>

int AudioHandOver::Deliver(MixFrame* block, int waitMs) {
    const uint32_t wait = waitMs > 0 ? static_cast<uint32_t>(waitMs) : 0;
    if (waitForRequest_) {
        if (!request_->wait(wait)) return 0;  // the device did not ask in time: skipped
        request_->reset();
    }
    consumed_->reset();
    lock_.Lock(0);
    current_ = block;
    lock_.Unlock();
    ready_->set();
    consumed_->wait(wait);
    consumed_->reset();
    // Withdrawn: a fill copying right now holds the lock, so this waits for it.
    lock_.Lock(0);
    current_ = nullptr;
    lock_.Unlock();
    // When the wait timed out, ready is still set; left so, the next Pull would wake at once and
    // find a null block instead of waiting for a new one.
    ready_->reset();
    return 0;
}

int AudioHandOver::WaitFillIdle(int tries) {
    // The flag stays set after the return, so later fills end with -1 until SetStop(0) clears it.
    stop_.store(1);
    for (int i = 0; i < tries; ++i) {
        if (filling_.load() == 0) return 0;
        hx::sleepMs(1);
    }
    return filling_.load() == 0 ? 0 : -1;
}

void AudioHandOver::ClearSample(IMediaSample* sample, bool zeroLength) {
    if (!sample) return;
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data && sample->GetSize() > 0)
        std::memset(data, 0, static_cast<size_t>(sample->GetSize()));
    if (zeroLength) sample->SetActualDataLength(0);
}

int64_t CopyBlockFrames(const MixFrame* block, IMediaSample* sample, int sampleChannels) {
    BYTE* dst = nullptr;
    if (!sample || FAILED(sample->GetPointer(&dst)) || !dst) return 0;
    const int64_t size = sample->GetSize();
    // Cleared before the block is checked, so each later return of 0 leaves silence.
    if (size > 0) std::memset(dst, 0, static_cast<size_t>(size));
    if (!block || !block->data || block->audioBytes <= 0) return 0;
    const int channels = block->audioFormat.channels;
    if (channels <= 0 || block->audioFormat.bitsPerSample != 16 || sampleChannels <= 0) return 0;
    int64_t bytes = block->audioBytes;
    if (block->audioCapacity > 0) bytes = std::min<int64_t>(bytes, block->audioCapacity);
    const int64_t blockFrame = 2 * channels;
    const int64_t sampleFrame = 2 * sampleChannels;
    // A stereo block of 4800 bytes holds 1200 frames and a mono sample of 2000 bytes takes 1000,
    // so 1000 frames are copied and 2000 bytes returned.
    const int64_t frames = std::min(bytes / blockFrame, size / sampleFrame);
    if (frames <= 0) return 0;
    if (channels == sampleChannels) {
        std::memcpy(dst, block->data, static_cast<size_t>(frames * blockFrame));
        return frames * blockFrame;
    }
    const int64_t copy = 2 * std::min(channels, sampleChannels);
    for (int64_t f = 0; f < frames; ++f)
        std::memcpy(dst + f * sampleFrame, block->data + f * blockFrame, static_cast<size_t>(copy));
    return frames * sampleFrame;
}
