// The trim window's output plug-in: a video device that shows the trim
// player's frames in an output window inside the trim window, and a stereo
// audio device on one system renderer.
#pragma once

#include <cstdint>

#include <QPointer>

#include "plugins/PreviewOutput/AudioHandOver.h"
#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

inline constexpr const char* kTrimPreviewName = "TrimPreview Out Device v1.4.402 (OpenGl)";

// Kept under HALVEX\Device_TrimGlPreview_1; shown and stored, read by nothing else.
struct TrimPreviewSettings {
    int32_t videoSource = 0;  // index in the source list; -1 when none chosen
    int32_t serialPort = 0;  // index in the list of openable ports
    int32_t serialRate = 9600;
};

int ReadTrimPreviewSettings(TrimPreviewSettings* settings);  // 0, or -1 for null
int WriteTrimPreviewSettings(const TrimPreviewSettings* settings);

class TrimAudioPreview : public MixDeviceAudioVideoOut {
public:
    TrimAudioPreview();
    ~TrimAudioPreview() override;

    int GetAudioOutputCount() override { return 2; }
    int GetVideoOutputCount() override { return 0; }
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT StopOutput() override { return Stop(); }
    HRESULT StartOutput() override { return Run(); }
    HRESULT SetVolumeBalance(int left, int right) override;
    // Stores the block (a null block plays as silence) for the graph's next
    // sample and waits up to waitMs for it to be taken; 0.
    int ProcessFrame(MixFrame* block, unsigned value, int waitMs) override;
    int FillAudioSample(IMediaSample* sample) override;

    IGraphBuilder* Graph() const { return m_graph; }

private:
    static HRESULT GrabberCallback(IMediaSample* sample, int mediaTypeChanged, void* device);
    AudioHandOver m_handOver;
};

class TrimPreviewPanel;

class Device_TrimGlPreview : public BaseDeviceLib {
public:
    Device_TrimGlPreview() = default;
    ~Device_TrimGlPreview() override;

    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int GetDevices(MixDeviceList* out) override;
    int Init(unsigned hostValue) override;
    int Release() override;

    QPointer<TrimPreviewPanel> m_panel;
    TrimPreviewSettings m_settings;
};
