// The WAV export plug-in: one export device whose graph pulls video frames
// (discarded in a null renderer) and audio blocks from the host through two
// grabbers and writes the audio through the WAV formatter and the file writer.
// The graph has no clock, so an export runs as fast as the host mixes.
//
// The file is written under a temporary name in the target folder and takes
// its name "<folder><name>.WAV" only once the graph has stopped after the
// whole stretch was written (the formatter has finished its header then); a
// cancelled or failed export leaves no half file and replaces nothing. Audio
// past the stretch's end is not written, so the file holds exactly the
// stretch.
//
// Channels: the WAV carries exactly the channels the host fills, those of
// the PCM source build for the mode: 2, 4, 8 or 16; a count without a build
// of its own takes the next larger one (6 -> 8, 12 -> 16), a count above 16
// takes 16 and no count takes 2. No resampler stands between the host's
// blocks and the file (one would hold back its last block). A target folder
// that is missing or read-only, or a pin that does not connect, fails the
// graph's build.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <string>

#include "plugins/Export_PcmWave/WavExportSettings.h"
#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

inline constexpr const char* kWavExportDeviceName = "Export Wave v1.3.402 (Audio)";

class WavSettingsDialog;

class WavExportDevice : public MixDeviceAudioVideoOut {
public:
    WavExportDevice();
    ~WavExportDevice() override;

    int GetAudioOutputCount() override { return 2; }
    int GetVideoOutputCount() override { return 0; }
    void GetFileExtension(char* out) override;
    int GetInfoText(char* out) override;
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT StartOutput() override { return Run(); }
    HRESULT StopOutput() override { return Stop(); }
    int ShowExportSettings(DeviceWindow parent) override;

    int RunState() const { return m_runState; }
    // Where the finished file goes and where it is written until then.
    const std::string& OutputPath() const { return m_outputPath; }
    const std::string& TemporaryPath() const { return m_tempPath; }
    // Sample frames the graph has written and will write in all.
    int64_t WrittenFrames() const { return m_written.load(); }
    int64_t StretchFrames() const { return m_stretch.load(); }

private:
    static HRESULT AudioCallback(IMediaSample* sample, int mediaTypeChanged, void* device);
    HRESULT OnAudio(IMediaSample* sample, int mediaTypeChanged);
    HRESULT BuildAudio(const CDeviceModeData& mode);
    int Fail(HRESULT hr, const char* english, const char* italian);
    // After a stop: the complete file takes its name, an incomplete one goes.
    void FinishFile();

    int m_runState = 0;  // 0 idle, 1 armed, 2 running
    int64_t m_stretchVideoFrames = 0;
    std::string m_outputPath;
    std::string m_tempPath;
    // Read on the streaming thread; set while the graph is stopped.
    std::atomic<int64_t> m_stretch{0};
    std::atomic<int64_t> m_written{0};
    std::atomic<int> m_blockAlign{0};
};

class Export_PcmWave : public BaseDeviceLib {
public:
    Export_PcmWave() = default;
    ~Export_PcmWave() override;

    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int GetSecondaryDevices(MixDeviceList*, int) override { return 0; }
    int Init(unsigned hostValue) override;
    int Release() override { return ReleaseDevices(); }

    WavDeviceConfiguration m_settings;
    QPointer<WavSettingsDialog> m_dialog;
};
