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
#include "plugins/PreviewOutput/AudioHandOver.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

inline constexpr const char* kAsioGlPreviewName = "AsioGlPreview Device (OpenGl) v1.3.402";

class MixDeviceAudioPreview : public MixDeviceAudioVideoOut {
public:
    MixDeviceAudioPreview();
    ~MixDeviceAudioPreview() override;

    int GetAudioOutputCount() override { return 2; }
    int GetVideoOutputCount() override { return 0; }
    int HasDeviceSettings() override { return 1; }
    int ShowDeviceSettings(DeviceWindow parent) override;
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT StopOutput() override { return Stop(); }
    HRESULT StartOutput() override { return Run(); }
    HRESULT SetVolumeBalance(int left, int right) override;
    int ProcessFrame(MixFrame* block, unsigned value, int waitMs) override;
    int FillAudioSample(IMediaSample* sample) override;

    // Sets the stop flag and waits up to tries ms for a running fill to end.
    int WaitFillIdle(int tries) { return m_handOver.WaitFillIdle(tries); }
    bool AsioMode() const { return m_asioMode != 0; }
    const char* AsioLabel() const { return m_asioLabel; }
    AudioSampleRing* Ring() const { return m_ring.get(); }
    IGraphBuilder* Graph() const { return m_graph; }
    // Channels per sample frame of the graph's samples.
    int SampleChannels() const { return m_sampleChannels; }

    AudioPreviewSettings m_settings;

private:
    void ChooseAsioMode();
    int BuildBoardGraph();
    int BuildAsioGraph();
    int CreateGraph();
    int FinishGraph();
    void ReleasePairs();
    int AsioFill(IMediaSample* sample);
    static HRESULT GrabberCallback(IMediaSample* sample, int mediaTypeChanged, void* device);

    int m_asioMode = 0;
    char m_asioLabel[255] = {};
    std::unique_ptr<AudioSampleRing> m_ring;
    AudioHandOver m_handOver;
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
