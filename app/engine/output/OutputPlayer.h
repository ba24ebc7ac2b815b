// The output players. A player turns the engine's sources and mixers into a
// complete output path: it picks the output devices for its mode among the
// devices the plug-ins offer, makes a video mixer and an audio mixer bound to
// them, puts a FrameQueueControl between the mixers and the devices, and
// takes all of it down again.
//
//   CSingleOutPlayer  the main output player the application kernel plays to
//                     (also sets up the preview outputs and the live inputs)
//   CTrimOutPlayer    the trim window's player (one clip, trim preview devices)
//
// The device manager is reached through PlayerDeviceHost, and the mixers are
// made by the maker handed with it to the player's constructor. The
// player drives its mixers itself; once open, the mixers meet the queues
// without the player: the fillers have them compose, the pulls deliver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/engine/EngineReport.h"
#include "app/engine/KernelPlayer.h"
#include "app/engine/mixer/MultiGraphMixer.h"
#include "app/engine/output/FrameQueue.h"
#include "common/model/DeviceMode.h"
#include "platform/core/Event.h"

class MixDevice;

// What a player needs of the device manager.
class PlayerDeviceHost {
public:
    virtual ~PlayerDeviceHost() = default;
    virtual int SetMainOutput(int64_t owner, int64_t second, int64_t aux,
                              const CDeviceMode& mode) = 0;
    virtual int SetTrimOutput(int64_t owner, const CDeviceMode& mode) = 0;
    virtual int SetupLiveInput(int index, const CDeviceMode& mode) = 0;
    virtual int ReleaseLiveInput(int index) = 0;
    virtual int ReleaseTrimOutputs() = 0;
    virtual std::vector<MixDevice*> OutputDevices() = 0;
    virtual std::vector<MixDevice*> ExportDevices() = 0;
    virtual std::vector<MixDevice*> SecondaryOutputDevices() = 0;
    // Copies the mode into the device and sets the program's frame rate from it.
    virtual int ApplyDeviceMode(MixDevice* device, const CDeviceMode& mode) = 0;
    virtual int StopDevice(MixDevice* device) = 0;
    virtual int RestartPreviewOutputs(int ms) = 0;
    virtual void SetAudioMixer(MultiGraphMixer* mixer) = 0;
    virtual MixDevice* TrimPreviewVideoOutput() { return nullptr; }
    // Sizes the window of the preview (0), main (1) or further (2) video device.
    virtual int SetWindowSize(int which, int width, int height) {
        (void)which, (void)width, (void)height;
        return -1;
    }
    // Stops and runs the preview audio device again.
    virtual void RestartPreviewAudio() {}
};

// What a player is made with; the program's output side hands them out.
struct OutputPlayerSeams {
    // The program's device manager (null, or answering null: none).
    std::function<PlayerDeviceHost*()> deviceHost;
    // A new mixer: the main player's video mixer, a plain (trim) video mixer,
    // or an audio mixer. The mixer is also what its queue composes through
    // and delivers with (a QueueMixer), or the queue never calls it.
    enum class MixerKind { MainVideo, TrimVideo, Audio };
    std::function<std::unique_ptr<MultiGraphMixer>(MixerKind)> makeMixer;
    // The source half of the main player (the engine's source manager: it
    // makes, attaches, runs and releases the clip sources). Without it the
    // main player holds no sources.
    std::function<std::unique_ptr<SourceHost>()> makeSources;
    // Where the player's queues trace and show their messages.
    EngineReport report;
    // Who sees the player's video queue run (none: nobody).
    std::shared_ptr<const VideoQueueWatch> queueWatch;
};

// A player is the queue link of its mixers: a mixer that opens on its device
// binds itself to the player's queues.
class OutputPlayerBase : public MixerQueueLink {
public:
    explicit OutputPlayerBase(OutputPlayerSeams seams = {});
    ~OutputPlayerBase() override;
    OutputPlayerBase(const OutputPlayerBase&) = delete;
    OutputPlayerBase& operator=(const OutputPlayerBase&) = delete;

    // -1 for a null mode, else copied; 0.
    int SetDeviceMode(const CDeviceMode* mode);
    int SetSecondMode(const CDeviceMode* mode);
    // Copies live-input mode index (0..3) and merges all four with the main mode.
    int SetLiveMode(int index, const CDeviceMode* mode);

    virtual int Release() = 0;
    virtual int RestartPreview(int) { return 0; }
    virtual int RestartLiveInputs(int) { return 0; }
    // Has the chosen devices take their hardware over again.
    void TakeOverOutputs();

    MixDevice* VideoDevice() const { return m_pVideoDevice; }
    MixDevice* AudioDevice() const { return m_pAudioDevice; }
    MultiGraphMixer* VideoMixer() const { return m_pVideoMixer.get(); }
    MultiGraphMixer* AudioMixer() const { return m_pAudioMixer.get(); }

    // Hands the device and its mixer (as the queue's QueueMixer) to the
    // queues: waited for, so the device's first pull already finds them.
    int BindOutput(int command, MixDevice* device, MultiGraphMixer* mixer) override;
    FrameQueueControl* Queues() const { return m_pQueues.get(); }
    // Hands both mixers the kernel they play for (null: none) and has them
    // preview what it plays; wakes the device pulls waiting for a kernel.
    void HandMixersKernel(PlayKernel* kernel);
    const CDeviceMode& MainMode() const { return m_Modes[0]; }
    const CDeviceMode& LiveMode(int i) const { return m_Modes[2 + i]; }

protected:
    // The seams' device host (null: none).
    PlayerDeviceHost* Host() const;
    // Picks the video device among the candidates by three passes (the mode's
    // device by name and index, a device offering the mode, any main video
    // output), makes the mixers and opens them. 0 when nothing matched.
    int ChooseOutputs(const std::vector<MixDevice*>& videoCandidates,
                      const std::vector<MixDevice*>& audioCandidates, int videoLayers,
                      int audioLayers, bool trim);
    void ApplyChosen(PlayerDeviceHost* host);
    void ReleaseMixers();
    void ReleaseQueues();

    const OutputPlayerSeams m_Seams;
    CDeviceMode m_Modes[6];  // main, second, live 0..3
    int m_nVideoLayers = 0, m_nAudioLayers = 0;
    MixDevice* m_pVideoDevice = nullptr;
    MixDevice* m_pAudioDevice = nullptr;
    MixDevice* m_pChosenVideo = nullptr;
    MixDevice* m_pChosenAudio = nullptr;
    int m_nWindowW = 0, m_nWindowH = 0;
    std::unique_ptr<FrameQueueControl> m_pQueues;
    std::unique_ptr<MultiGraphMixer> m_pVideoMixer, m_pAudioMixer;
    hx::Event m_EventA{true, false}, m_EventB{true, false};
};

// The main player is also what the kernel plays to: its output control
// (queues, mixers, devices) is the player's own, and its clip sources are the
// source host it is handed (none: it holds no sources).
class CSingleOutPlayer : public OutputPlayerBase, public KernelPlayer {
public:
    // The sources are the seams' (none: the player holds no sources).
    explicit CSingleOutPlayer(OutputPlayerSeams seams = {});
    ~CSingleOutPlayer() override;
    // Builds the devices, mixers and queues and hands the mixers to the
    // sources; the result of the chosen mixers' Open (0 when no device
    // matched: the player plays to nothing).
    int Create(int64_t owner, int videoLayers, int audioLayers, int64_t aux,
               int64_t second) override;
    // The sources go first, then mixers, queues and devices.
    int Release() override;
    int RestartPreview(int ms) override;
    int RestartLiveInputs(int index) override;
    // Starts pre-buffering when the prebuffer setting asks for it (invertWait
    // turns the setting's wait for a full buffer round), else stops it; 0.
    int StartBuffering(bool invertWait) override;
    int StopBuffering() override;
    int GetBufferFill();

    // ---- what the kernel asks of its player ----
    void SetDeviceModes(const CDeviceMode& main, const CDeviceMode& second,
                        const CDeviceMode live[4]) override;
    SourceHost* Sources() override;
    int IsBuffering() override;
    void ResetFrameQueue() override;
    int LostFrames() override;
    bool WaitFirstFrames(uint32_t ms) override;
    int QueueState() override { return GetBufferFill(); }
    void AttachKernel(PlayKernel* kernel) override;
    void SetVideoQueueLength(int length) override;
    void SetAudioQueueLength(int length) override;
    void SetTimelineValue(int64_t value) override;
    void SetPauseScrubMode(int mode) override;
    void SetVideoPaused(int paused) override;
    void SetAudioPaused(int paused) override;
    int StopOutputs() override;
    int StartOutputs() override;
    int CloseOutputs() override;
    int OpenOutputs() override;
    int RunOutputs() override;
    void ReopenOutputs(int) override { TakeOverOutputs(); }
    void RestartPreviewAudio() override;
    int GrabFrame(void** pixels, int* bytes, int* stride, int* width, int* height, int value,
                  int keepAlpha) override;
    int VideoLayerCount() override;
    void EnableVideoLayer(int layer, bool on) override;
    int AudioLayerCount() override;
    void EnableAudioLayer(int layer, bool on) override;
    int SetStereoGains(int left, int right, int value) override;
    int GetStereoLevels(int* left, int* right) override;
    int SetChannelGain(int channel, int gain) override;
    int GetChannelLevel(int channel, int* level) override;
    int PassToVideoDevice(int which, int a, int b, int c, int d) override;
    int SetWindowSize(int which, int width, int height) override;

private:
    // Runs op on both mixers; the last one's answer, -1 without mixers.
    int BothMixers(int (MultiGraphMixer::*op)());

    std::unique_ptr<SourceHost> m_sources;
};

class CTrimOutPlayer : public OutputPlayerBase {
public:
    using OutputPlayerBase::OutputPlayerBase;
    ~CTrimOutPlayer() override;
    int Create(int64_t owner, int videoLayers, int audioLayers);
    int Release() override;
    // Sizes the trim preview window (the first two values are ignored).
    int SetOutputWindowSize(int x, int y, int width, int height);
};

// Makes main players with the seams (the application kernel's player factory).
KernelPlayerFactory MainPlayerFactory(OutputPlayerSeams seams);
