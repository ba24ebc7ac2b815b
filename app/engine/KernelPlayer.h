// What the application play kernel uses of its main output player, in two
// halves: output control (the queues, the two mixers and their devices) and
// the source host (the clip sources it creates, runs, stops and seeks). The
// player belongs to the output side of the engine; the kernel makes it
// through the factory that side installs, so the kernel runs (state only) in
// builds without one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/engine/SourceKey.h"

class CComponent;
class CDeviceMode;
struct CompPlayerBind;
class PlayKernel;

// The clip sources of a player: it creates them, runs, stops and seeks
// them and passes the clip's edits on. A source is known only by the key
// CreateSource handed out, and only while the host holds it; an operation
// on a key it does not hold does nothing (or answers as stated).
class SourceHost {
public:
    virtual ~SourceHost() = default;

    // The output format every new source takes.
    virtual void SetOutputMode(const CDeviceMode& main) = 0;
    // The transport state of the kernel every new source plays for (see
    // MixSource::KernelTransportState); a host whose sources never ask keeps
    // none.
    virtual void SetTransportState(std::function<int()> /*state*/) {}
    // Every source goes.
    virtual void ReleaseAll() = 0;

    virtual int SourceCount() = 0;
    virtual bool HasSource(SourceKey source) = 0;
    // Makes the source of a clip (a graph built on the source's worker, which
    // may take long); negative on failure, else *key names it.
    virtual int CreateSource(const char* path, SourceKey* key, CComponent* clip, int noAudio,
                             int noPicture, int exportMode) = 0;
    virtual void AttachVideo(SourceKey source, int layer) = 0;
    virtual void AttachAudio(SourceKey source) = 0;
    virtual void DetachSource(SourceKey source) = 0;
    // Detaches, removes and deletes the source on a thread of the host.
    virtual void ReleaseSource(SourceKey source) = 0;
    // Idle and marked for release: the scheduler drops it and makes a new one.
    virtual void ResetSource(SourceKey source) = 0;
    virtual bool IsMarkedForRelease(SourceKey source) = 0;
    virtual void MarkSourceForExport(SourceKey source) = 0;

    // ---- transport (state 0 idle, 1 cued, 2 running) ----
    // Cues the source at a media time (100 ns).
    virtual int CueSource(SourceKey source, CComponent* clip, CompPlayerBind* binding,
                          int64_t time) = 0;
    virtual int RunSource(SourceKey source, float speed) = 0;
    // Leaves the source cued.
    virtual void StopSource(SourceKey source) = 0;
    // Seeks to a media time (100 ns) with a time-out (ms), a flag and a
    // reason code (200 settle, 201 reload, 202 paused cue).
    virtual int SeekSource(SourceKey source, int64_t time, int timeoutMs, int flag, int code) = 0;
    virtual int SourceState(SourceKey source) = 0;
    // Current and stop position (100 ns); false when the source did not answer.
    virtual bool SourcePositions(SourceKey source, int64_t* current, int64_t* stop) = 0;
    virtual void SetSourceIdle(SourceKey source, int idle) = 0;
    virtual void SetSourceScrubbing(SourceKey source, int on) = 0;
    virtual void SetSourcePaused(SourceKey source, int on) = 0;
    // True once after the source's picture changed outside the transport.
    virtual bool SourceHasNewFrame(SourceKey source) = 0;
    // Whether the source holds its picture for the timeline time (100 ns);
    // true for a source that keeps no pictures by time, or one not held.
    virtual bool SourceHasPictureAt(SourceKey, int64_t) { return true; }

    // ---- what the clip says ----
    virtual void SetSourceClipTimes(SourceKey source, const CComponent* clip) = 0;
    // Media in and out (100 ns) and the timeline start (whole ms).
    virtual void SetSourceTimes(SourceKey source, int64_t in, int64_t out, int64_t startMs) = 0;
    virtual void SetSourceFieldMode(SourceKey source, int mode) = 0;
    virtual void SetSourceMutes(SourceKey source, int track, int picture, int value966,
                                int sound) = 0;
    virtual void ClearSourceHold(SourceKey source) = 0;
    virtual void MarkSourceReloaded(SourceKey source) = 0;
    virtual void UpdateSourceEffects(SourceKey source, const CComponent* clip) = 0;
    // Every value of the clip the source plays by (window, effects, fixtures).
    virtual void UpdateSourceParams(SourceKey source, const CComponent* clip) = 0;
    // Builds the source's picture again from its file.
    virtual void ReloadSource(SourceKey source) = 0;

    // ---- audio channels ----
    virtual void SetSourceChannelGain(SourceKey source, int channel, int gain) = 0;
    virtual void SetSourceChannelOutput(SourceKey source, int channel, int output) = 0;
    virtual void SetSourceChannelRoute(SourceKey source, int channel, int routeA, int routeB) = 0;
    // Levels of one channel; -1 (and zeros) when the host has no such source.
    virtual int SourceLevels(SourceKey source, int channel, int* a, int* b) = 0;
};

// A host without sources: every key is unknown.
SourceHost& NoSourceHost();

// Output control of the main player: its queues, its two mixers and their
// devices. Its clip sources are the business of its source host.
class KernelPlayer {
public:
    virtual ~KernelPlayer() = default;

    virtual void SetDeviceModes(const CDeviceMode& main, const CDeviceMode& second,
                                const CDeviceMode live[4]) = 0;
    // Builds mixers, queues and output devices; negative on failure.
    virtual int Create(int64_t ownerA, int videoQueue, int audioQueue, int64_t ownerC,
                       int64_t ownerB) = 0;
    // Sources, mixers, queues and devices go; 0.
    virtual int Release() = 0;
    // The player's clip sources (never null).
    virtual SourceHost* Sources() = 0;

    // Queues.
    virtual int IsBuffering() = 0;
    // invertWait: the operator asked for the other wait for a full buffer
    // than the setting's (Ctrl held at play start).
    virtual int StartBuffering(bool invertWait) = 0;
    virtual int StopBuffering() = 0;
    virtual void ResetFrameQueue() = 0;
    virtual int LostFrames() = 0;
    virtual int QueueState() = 0;
    // Waits up to ms until the buffering last started has composed a ring of
    // video frames, so that an output started next finds them ready; true at
    // once where nothing is buffered. False on time-out.
    virtual bool WaitFirstFrames(uint32_t ms) {
        (void)ms;
        return true;
    }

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
    virtual int RestartPreview(int ms) = 0;
    virtual void RestartPreviewAudio() = 0;
    // The composed picture of the next output pass; -1 after 1000 ms.
    virtual int GrabFrame(void** pixels, int* bytes, int* stride, int* width, int* height,
                          int value, int keepAlpha) = 0;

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
