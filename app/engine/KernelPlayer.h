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

    // ---- per-frame source control (the run passes). A player that holds no
    // such source does nothing; state 0 idle, 1 cued, 2 running. ----
    virtual int SourceState(MixSource*) { return 0; }
    virtual bool SourceHasNewFrame(MixSource*) { return false; }
    virtual void SetSourceScrubbing(MixSource*, int) {}
    virtual void SetSourcePaused(MixSource*, int) {}
    virtual void SetSourceFieldMode(MixSource*, int) {}
    virtual void SetSourceChannelGain(MixSource*, int /*channel*/, int /*gain*/) {}
    virtual void SetSourceChannelOutput(MixSource*, int /*channel*/, int /*output*/) {}
    virtual void SetSourceChannelRoute(MixSource*, int /*channel*/, int /*routeA*/,
                                       int /*routeB*/) {}
    virtual int RunSource(MixSource*, float /*speed*/) { return 0; }
    // Seeks to a media time (100 ns) with a time-out (ms), a flag and a
    // reason code (200 settle, 201 reload, 202 paused cue).
    virtual int SeekSource(MixSource*, int64_t /*time*/, int /*timeoutMs*/, int /*flag*/,
                           int /*code*/) {
        return 0;
    }
    // Current and stop position (100 ns); false when the source did not answer.
    virtual bool SourcePositions(MixSource*, int64_t* /*current*/, int64_t* /*stop*/) {
        return false;
    }
    // Media in and out (100 ns) and the timeline start (whole ms).
    virtual void SetSourceTimes(MixSource*, int64_t /*in*/, int64_t /*out*/, int64_t /*startMs*/) {}
    virtual void MarkSourceReloaded(MixSource*) {}
    // Levels of one channel; -1 (and zeros) when the player has no such source.
    virtual int SourceLevels(MixSource*, int /*channel*/, int* a, int* b) {
        if (a) *a = 0;
        if (b) *b = 0;
        return -1;
    }
    virtual void UpdateSourceEffects(MixSource*, const CComponent*) {}
    // Every value of the clip the source plays by (window, effects, fixtures).
    virtual void UpdateSourceParams(MixSource*, const CComponent*) {}
    // Builds the source's picture again from its file.
    virtual void ReloadSource(MixSource*) {}

    // ---- mixer layers (a layer per video or effect track; audio: per track) ----
    virtual int VideoLayerCount() { return 0; }
    virtual void EnableVideoLayer(int /*layer*/, bool /*enable*/) {}
    virtual int AudioLayerCount() { return 0; }
    virtual void EnableAudioLayer(int /*layer*/, bool /*enable*/) {}

    // ---- audio mixer gains and levels (-1 without an audio mixer) ----
    virtual int SetStereoGains(int, int, int) { return -1; }
    virtual int GetStereoLevels(int*, int*) { return -1; }
    virtual int SetChannelGain(int /*channel*/, int /*gain*/) { return -1; }
    virtual int GetChannelLevel(int /*channel*/, int*) { return -1; }
    // Video-mixer values passed on to output-device operations no device
    // implements (which = 1..5); -1.
    virtual int PassToVideoDevice(int /*which*/, int, int, int, int) { return -1; }
    // Sizes the window of the device manager's preview (0), main (1) or
    // further (2) video device; -1 when there is none.
    virtual int SetWindowSize(int /*which*/, int /*width*/, int /*height*/) { return -1; }
};

using KernelPlayerFactory = std::function<std::unique_ptr<KernelPlayer>()>;
