// The AVI recode plug-in of the batch recode tool: one output device that
// names the target format, gives the ".AVI" extension and an information
// line, and opens the recode settings dialog. It builds no graph: the tool
// encodes with its external encoder from the settings the dialog stores.
#pragma once

#include <QPointer>

#include "plugins/Recode_MjpegAvi/AviRecodeSettings.h"
#include "plugins/framework/BaseDeviceLib.h"

inline constexpr const char* kAviRecodeDeviceName = "Halvex AV Recoder v1.5 (A/V) Encoder";

class AviRecodeDialog;

class AviRecodeDevice : public MixDevice {
public:
    AviRecodeDevice();

    int GetAudioOutputCount() override { return 2; }
    int GetVideoOutputCount() override { return 1; }
    void GetFileExtension(char* out) override;
    int GetInfoText(char* out) override;
    HRESULT GetVideoMediaType(AM_MEDIA_TYPE*) override { return 0; }
    HRESULT GetAudioMediaType(AM_MEDIA_TYPE*) override { return -1; }
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override { return 0; }
    int GetGraphState() override { return 0; }
    HRESULT Run() override { return E_UNEXPECTED; }
    HRESULT Pause() override { return E_UNEXPECTED; }
    HRESULT Stop() override { return 0; }
    int ShowExportSettings(DeviceWindow parent) override;
    HRESULT GetPositions(int64_t*, int64_t*) override { return E_FAIL; }
    int GetFrameDuration(int64_t* out) override { return out ? E_NOINTERFACE : E_INVALIDARG; }
    int SetFrameDuration(int64_t) override { return E_NOINTERFACE; }

    double m_frameRates[kAviFrameRateCount] = {};
};

class Recode_MjpegAvi : public BaseDeviceLib {
public:
    Recode_MjpegAvi() = default;
    ~Recode_MjpegAvi() override;

    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int GetSecondaryDevices(MixDeviceList*, int) override { return 0; }
    int Init(unsigned hostValue) override;
    int Release() override { return ReleaseDevices(); }

    AviDeviceConfiguration m_settings;
    QPointer<AviRecodeDialog> m_dialog;
};
