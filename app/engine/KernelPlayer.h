// What the application play kernel uses of its main output player: the
// queues, the two mixers and their devices. The player belongs to the output
// side of the engine; the kernel makes it through the factory that side
// installs, so the kernel runs (state only) in builds without one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CDeviceMode;
class MixSource;
class PlayKernel;

class KernelPlayer {
public:
    virtual ~KernelPlayer() = default;

    virtual void SetDeviceModes(const CDeviceMode& main, const CDeviceMode& second, const CDeviceMode live[4]) = 0;
    // Builds mixers, queues and output devices; negative on failure.
    virtual int Create(int64_t ownerA, int videoQueue, int audioQueue, int64_t ownerC, int64_t ownerB) = 0;
    virtual void Release() = 0;

    // Queues.
    virtual int IsBuffering() = 0;
    virtual int StartBuffering() = 0;
    virtual int StopBuffering() = 0;
    virtual void ResetFrameQueue() = 0;
    virtual int LostFrames() = 0;
    virtual int QueueState() = 0;

    // Mixers and their devices.
    virtual void AttachKernel(PlayKernel* kernel) = 0;  // both mixers; null detaches
    virtual void SetVideoQueueLength(int length) = 0;
    virtual void SetAudioQueueLength(int length) = 0;
    virtual void SetTimelineValue(int64_t value) = 0;
    virtual void SetPauseScrubMode(int mode) = 0;
    virtual void SetVideoPaused(int paused) = 0;
    virtual void SetAudioPaused(int paused) = 0;
    virtual int StopOutputs() = 0;
    virtual int StartOutputs() = 0;
    virtual int CloseOutputs() = 0;
    virtual int OpenOutputs() = 0;
    virtual int RunOutputs() = 0;
    virtual void ReopenOutputs(int value) = 0;
    virtual void RestartPreview(int ms) = 0;
    virtual void RestartPreviewAudio() = 0;
    // The composed picture of the next output pass; -1 after 1000 ms.
    virtual int GrabFrame(void** pixels, int* bytes, int* stride, int* width, int* height, int value,
                          int keepAlpha) = 0;
    virtual int SourceCount() = 0;

    // Clip sources the player holds (a source is known only while it has it).
    virtual bool HasSource(MixSource* source) = 0;
    virtual void StopSource(MixSource* source) = 0;
    // Idle and marked for release: the scheduler drops it and makes a new one.
    virtual void ResetSource(MixSource* source) = 0;
    virtual void SetSourceMutes(MixSource* source, int track, int picture, int value966, int sound) = 0;
};

using KernelPlayerFactory = std::function<std::unique_ptr<KernelPlayer>()>;
