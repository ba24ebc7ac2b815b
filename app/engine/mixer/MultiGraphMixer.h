// MultiGraphMixer: the base of an output player's audio and video mixers.
// It holds one MixerLayer per timeline track with the clip sources attached
// to it, the output device it feeds and the transport it forwards to that
// device, the output mode, the frame records it composes into, and the level
// records of its output channels.
//
// Locks, in the order they nest: buffer lock, layer lock, a layer's own lock,
// an audio block's own lock. The mixer lock guards the device binding; the
// device is called outside it except by OpenDevice and CloseDevice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/engine/SourceKey.h"
#include "common/media/MixFrame.h"
#include "common/core/LockObj.h"
#include "common/model/DeviceMode.h"
#include "platform/core/Event.h"

class MixDevice;
class MixSource;
class PlayKernel;
class MultiGraphMixer;
struct IMediaSample;

// What the mixers need of the device manager. Whoever makes a mixer hands it
// the real one (the output side's); without any the mixer refuses to touch a
// device.
class MixerDeviceHost {
public:
    virtual ~MixerDeviceHost() = default;
    // Whether the device manager still lists the device.
    virtual bool IsListed(MixDevice* device) = 0;
    // The audio preview output (the trim window's when trim is set); null
    // when there is none.
    virtual MixDevice* PreviewAudioOutput(bool trim) = 0;
    // A message box on behalf of a mixer.
    virtual void Message(const char* text, const char* caption) = 0;
    // Gives the device the mixer's output mode before its graph is built.
    virtual void ApplyMode(MixDevice* device, const CDeviceMode& mode);
};
// How a mixer finds its host, asked at each use: the host may go before the
// mixer (the lookup then answers null).
using MixerHostLookup = std::function<MixerDeviceHost*()>;

// The output queue a mixer hands its device to (the frame queue control).
class MixerQueueLink {
public:
    virtual ~MixerQueueLink() = default;
    // command: kQueueBindVideo or kQueueBindAudio.
    virtual int BindOutput(int command, MixDevice* device, MultiGraphMixer* mixer) = 0;
};
inline constexpr int kQueueBindVideo = 12;
inline constexpr int kQueueBindAudio = 13;
// Ring size of a prebuffer setting (0..4: 2, 8, 16, 32, 48): the frame queue's ring and the
// video mixer's bank of queue slots; 0 for any other setting.
int RingSizeForSetting(int setting);
// Both must come to the same depth: a setting outside 0..4 plays as the default.
inline constexpr int kDefaultPrebufferSetting = 2;
// The depth a setting plays with: its ring size, or the default setting's when out of range.
int PrebufferRingSize(int setting);
// The depth of an output's video ring (and of the video mixer's bank of queue slots): the
// setting's, but every entry holds a whole picture, so large pictures get no more entries than
// kVideoRingBytes holds. Never fewer than keep kVideoRingAheadMs composed ahead of the device
// (the entry being composed and the one being shown come on top), nor more than the setting's.
// 60 MiB: a 1080p ring comes down to its 25 fps floor (7 entries; each costs 8.3 MB of the
// play, and a loaded machine keeps its frames in time with fewer), 720p keeps the setting's 16.
inline constexpr int64_t kVideoRingBytes = int64_t(60) << 20;
inline constexpr int kVideoRingAheadMs = 200;
int VideoRingSize(int setting, int width, int height, double frameDuration);

// A level meter floor: what a channel shows for silence (the level of one
// least significant bit) instead of the logarithm of zero.
inline constexpr float kMeterFloor = -60.0f;
// 16.666666 x ln(value) - 60, never below the floor.
float MeterLevel(double value);

// One output channel's gain and meters.
struct MixerLevel {
    int gain = 0;  // master gain: 0 unity, 100 silence
    float level = kMeterFloor;
    float peakHold = kMeterFloor;
    int lastGain = -1;
    int overloads = 0;
};

// The sources of one timeline track, in attach order (not owned). Entries
// carry the handle the source manager gave each source.
struct MixerLayer {
    struct Entry {
        MixSource* source = nullptr;
        SourceKey handle = kNoSource;
    };
    int hidden = 0;
    CLockObj lock;
    std::vector<Entry> sources;
};

class MultiGraphMixer {
public:
    static constexpr int kLevels = 16;
    static constexpr uint32_t kPartnerWaitMs = 1000;

    MultiGraphMixer();
    virtual ~MultiGraphMixer();
    MultiGraphMixer(const MultiGraphMixer&) = delete;
    MultiGraphMixer& operator=(const MultiGraphMixer&) = delete;

    virtual int Init() { return 0; }
    virtual int Release();
    virtual int CloseDevice() { return 0; }
    virtual int OpenDevice() { return 0; }
    virtual int Run() { return 0; }
    virtual int Stop() { return 0; }
    virtual int StopOutput() { return 0; }
    virtual int StartOutput() { return 0; }
    virtual int GrabFrame(int**, int*, int*, unsigned*, unsigned*, int, int) { return -1; }
    virtual int ShowLayer(int index);
    virtual int HideLayer(int index);
    virtual int Open(MixDevice*, MixerQueueLink*) { return -1; }
    virtual int Close() { return -1; }
    virtual int SetStereoGains(int, int) { return 0; }
    virtual int SetChannelGain(unsigned, int) { return 0; }
    virtual int GetMasterLevels(int*, int*, int*) { return 0; }
    virtual int GetChannelLevels(unsigned, int*, int*) { return 0; }
    // Composes one output frame into the queue entry (times in 100 ns).
    virtual int RenderFrame(MixFrame*, int, int64_t, int64_t) { return 0; }
    // Hands a queued frame to the device's sample (device streaming thread).
    virtual int DeliverFrame(MixFrame*, IMediaSample*, unsigned) { return 0; }
    virtual int DeliverAuxFrame(MixFrame*, IMediaSample*, unsigned) { return 0; }
    virtual int PushPreview(MixFrame*, IMediaSample*, unsigned) { return 0; }
    virtual int ReleaseBuffers() { return 0; }

    // ---- non-virtual ----
    void SetPlayKernel(PlayKernel* kernel);
    PlayKernel* GetPlayKernel() const { return m_kernel.load(); }
    void AddLayer();
    void ClearLayers();
    int LayerCount();
    bool LayerHidden(int index);
    // Attaches a source to a layer; -1 for a null source, else 0 (a refused
    // source or a layer outside the array attaches nothing).
    int AttachToLayer(MixSource* source, SourceKey handle, int layer);
    // Removes from every layer the first entry with that handle; 0.
    int DetachFromLayers(SourceKey handle);
    // Removes every source from every layer, once no frame is being composed.
    void DetachAllFromLayers();
    // Whether any layer holds the handle (tests and the manager's checks).
    bool HoldsHandle(SourceKey handle);

    // ---- what the player and the kernel set ----
    // The device host, set by whoever makes the mixer before it opens a
    // device.
    void SetDeviceHost(MixerHostLookup host) { m_host = std::move(host); }
    // The host now (null without one).
    MixerDeviceHost* DeviceHost() const { return m_host ? m_host() : nullptr; }
    CDeviceMode& Mode() { return m_mode; }
    void SetActiveLayers(int n) { m_activeLayers.store(n); }
    int ActiveLayers() const { return m_activeLayers.load(); }
    void SetPreviewEnabled(int v) { m_previewEnabled.store(v); }
    void SetStepFlag(int v) { m_step.store(v); }
    int StepFlag() const { return m_step.load(); }
    void SetFieldStepMode(int v) { m_fieldStep.store(v); }
    void SetTimelineOrigin(int64_t ms) { m_timelineOrigin.store(ms); }
    void SetTrim(int v) { m_trim = v; }
    void SetNoAux(int v) { m_noAux = v; }
    // The colour a video mixer fills where no layer draws (ARGB).
    void SetBackColor(uint32_t argb) { m_backColor = argb; }
    void SetOverlayOff(int v) { m_overlayOff = v; }
    // The two events of an export output (not owned).
    void SetHandOverEvents(hx::Event* partner, hx::Event* mixDone) {
        m_partner = partner;
        m_mixDone = mixDone;
    }
    int ExportFlag() const { return m_export.load(); }
    int MediaKind() const { return m_mediaKind; }
    MixDevice* Device() const { return m_device.load(); }

protected:
    // The output device when the device manager still lists it, else null.
    MixDevice* ListedDevice();
    // On an export output: sets this mixer's event and waits (bounded) for
    // the partner's.
    void HandOverToPartner();

    std::atomic<int64_t> m_timelineOrigin{0};
    hx::Event m_grabDone{true};
    std::atomic<int> m_export{0};
    std::atomic<int> m_fieldStep{0};
    int m_noAux = 0;
    hx::Event* m_partner = nullptr;
    hx::Event* m_mixDone = nullptr;
    int m_grabRequest = 0;
    int m_grabValue = 0;
    int m_trim = 0;
    std::atomic<int> m_step{0};
    uint32_t m_backColor = 0;
    std::atomic<PlayKernel*> m_kernel{nullptr};
    CLockObj m_lock;
    int m_overlayOff = 0;
    CDeviceMode m_mode;
    CDeviceMode m_secondMode;
    std::atomic<MixDevice*> m_device{nullptr};
    MixerHostLookup m_host;
    CLockObj m_layerLock;
    std::vector<MixerLayer*> m_layers;
    std::atomic<int> m_activeLayers{0};
    std::atomic<int> m_previewEnabled{0};
    int m_mediaKind = 0;
    CLockObj m_levelLock;
    MixerLevel m_levels[kLevels];
    CLockObj m_bufferLock;
};
