// The preview's audio device: plays the preview mix on up to eight stereo
// pairs of system audio renderers, or on the outputs of one multichannel
// driver when a board names one. The host's audio mixer hands each mixed
// block over (ProcessFrame); the device's graph pulls it on its streaming
// thread (FillAudioSample).
#pragma once

#include <memory>

#include "plugins/Device_AsioGlPreview/AsioOutput.h"
#include "plugins/Device_AsioGlPreview/AudioPreviewSettings.h"
#include "plugins/Device_AsioGlPreview/AudioSampleRing.h"
#include "plugins/PreviewOutput/PreviewAudioDevice.h"

inline constexpr const char* kAsioGlPreviewName = "AsioGlPreview Device (OpenGl) v1.3.402";

class MixDeviceAudioPreview : public PreviewAudioDevice {
public:
    MixDeviceAudioPreview();
    ~MixDeviceAudioPreview() override;

    int HasDeviceSettings() override { return 1; }
    int ShowDeviceSettings(DeviceWindow parent) override;
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    int FillAudioSample(IMediaSample* sample) override;

    bool AsioMode() const { return m_asioMode != 0; }
    const char* AsioLabel() const { return m_asioLabel; }
    AudioSampleRing* Ring() const { return m_ring.get(); }
    // Channels per sample frame of the graph's samples.
    int SampleChannels() const { return m_sampleChannels; }

    AudioPreviewSettings m_settings;

protected:
    // In driver mode the driver runs and stops with the graph.
    void OnRun() override;
    void OnStopped() override;

private:
    void ChooseAsioMode();
    // The shared audio chain for the mode's channels (1..16, else 2).
    int BuildSourceChain();
    int BuildBoardGraph();
    int BuildAsioGraph();
    void ReleasePairs();
    int AsioFill(IMediaSample* sample);

    int m_asioMode = 0;
    char m_asioLabel[255] = {};
    std::unique_ptr<AudioSampleRing> m_ring;
    int m_sampleChannels = 2;
    struct Pair {
        IBaseFilter* mixer = nullptr;
        IBaseFilter* renderer = nullptr;
    };
    Pair m_pairs[kAudioBoards];
};

// The consumer the device installs in the current driver: writes one buffer
// of every mapped output from the device's ring (driver thread).
void AsioOutputCallback(AsioDriverEntry* entry, hx::asio::Time* time, int half);
