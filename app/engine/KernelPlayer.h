// What the application play kernel uses of its main output player: the
// queues, the two mixers and their devices. The player belongs to the output
// side of the engine; the kernel makes it through the factory that side
// installs, so the kernel runs (state only) in builds without one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CComponent;
class CDeviceMode;
class MixSource;
struct CompPlayerBind;
class PlayKernel;

class KernelPlayer {
public:
    virtual ~KernelPlayer() = default;

    virtual void SetDeviceModes(const CDeviceMode& main, const CDeviceMode& second,
                                const CDeviceMode live[4]) = 0;
    // Builds mixers, queues and output devices; negative on failure.
    virtual int Create(int64_t ownerA, int videoQueue, int audioQueue, int64_t ownerC,
                       int64_t ownerB) = 0;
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
    virtual int GrabFrame(void** pixels, int* bytes, int* stride, int* width, int* height,
                          int value, int keepAlpha) = 0;
    virtual int SourceCount() = 0;

    // Clip sources the player holds (a source is known only while it has it).
    virtual bool HasSource(MixSource* source) = 0;
    virtual void StopSource(MixSource* source) = 0;
    // Idle and marked for release: the scheduler drops it and makes a new one.
    virtual void ResetSource(MixSource* source) = 0;
    virtual void SetSourceMutes(MixSource* source, int track, int picture, int value966,
                                int sound) = 0;

    // Makes the source of a clip (a graph built on the source's worker, which
    // may take long); negative on failure, else *key names it.
    virtual int CreateSource(const char* path, MixSource** key, CComponent* clip, int noAudio,
                             int noPicture, int exportMode) = 0;
    virtual void AttachVideo(MixSource* source, int layer) = 0;
    virtual void AttachAudio(MixSource* source) = 0;
    virtual void DetachSource(MixSource* source) = 0;
    // Detaches, removes and deletes the source on a thread of the player.
    virtual void ReleaseSource(MixSource* source) = 0;
    // Cues the source at a media time (100 ns).
    virtual int CueSource(MixSource* source, CComponent* clip, CompPlayerBind* binding,
                          int64_t time) = 0;
    virtual void SetSourceClipTimes(MixSource* source, const CComponent* clip) = 0;
    virtual void SetSourceIdle(MixSource* source, int idle) = 0;
    virtual void ClearSourceHold(MixSource* source) = 0;
    virtual void MarkSourceForExport(MixSource* source) = 0;
    virtual bool IsMarkedForRelease(MixSource* source) = 0;
};

using KernelPlayerFactory = std::function<std::unique_ptr<KernelPlayer>()>;
