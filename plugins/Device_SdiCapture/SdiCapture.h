// The DeckLink input plug-in: one input device per DeckLink video capture
// filter. A device's graph is the card's capture filter, the frame grabber
// that hands every captured picture to the subscribers, and a null renderer;
// it has no reference clock, so the card paces it.
#pragma once

#include <string>
#include <vector>

#include <QPointer>

#include "plugins/Device_SdiCapture/CaptureInputSettings.h"
#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/MixDeviceAudioVideoIn.h"

inline constexpr const char* kSdiCaptureDeviceName = "DeckLink In Device v1.3.402 (A/V)";
inline constexpr int kCaptureModeCount = 31;
inline constexpr int kMaxCaptureCards = 10;

// 1 for a name holding "(2)", 2 for "(3)" ... 9 for "(10)", else 0.
int ParseCaptureFilterIndex(const std::string& name);

// One card to make a device for: the index of the filter it binds and its name.
struct CaptureCard {
    int index = 0;
    std::string name;  // "Decklink Capture Device <index + 1>"
};
// The cards behind the friendly names of the video input category: names with
// "Decklink", "Video" and "Capture"; each card is named after the "(n)" of its
// filter, a number taken twice counts once, at most ten, by index.
std::vector<CaptureCard> CaptureCardsFromFilterNames(const std::vector<std::string>& names);

// The friendly names of the system's video input filters, in enumeration order.
std::vector<std::string> VideoInputFilterNames();
// The cards the driver reports (0 without a driver).
int CountDecklinkBoards();
// The cards to make devices for; none without a driver.
std::vector<CaptureCard> EnumerateCaptureDevices();

// The card's capture filter for a device index (referenced); 0 or E_FAIL.
HRESULT FindDecklinkVideoCapture(int index, IBaseFilter** out);
HRESULT FindDecklinkAudioCapture(int index, IBaseFilter** out);

// The first capability of the stream configuration whose picture size equals
// the mode's and whose AvgTimePerFrame is within one unit of the mode's
// truncated frame duration; set: also make it the pin's format. The caller
// frees the type (DeleteMediaType); null when none matches.
AM_MEDIA_TYPE* MatchCaptureFormat(IAMStreamConfig* config, const CDeviceModeData& mode, bool set);

class SdiInputDevice : public MixDeviceAudioVideoIn {
public:
    SdiInputDevice();
    ~SdiInputDevice() override;

    int ShowDeviceSettings(DeviceWindow parent) override;
    // The card has no audio path into the graph: -1.
    HRESULT GetAudioMediaType(AM_MEDIA_TYPE*) override { return -1; }
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    // Gives the card up (stand-in renderers take its place); the graph stays.
    int CloseDevice(int how) override;
    // Takes the card back, reconnects it and runs the graph; -5 when the card
    // has gone (the graph is then released).
    int OpenDevice() override;

    // Rebuilds the mode table and keeps the modes the card can capture.
    int RefreshModes();
    // Keeps the modes the card's capture pin offers; 0 or an error result.
    int ProbeCaptureModes();
    // Makes the chosen capture format the pin's; 0, -1, -2 (no stream
    // configuration) or -3 (no match).
    int SelectCaptureFormat(const CDeviceModeData& mode, IPin* pin);

    CaptureInputSettings m_settings;

private:
    static HRESULT OnVideoSample(IMediaSample* sample, int typeChanged, void* device);
    // Asks the card's input control for the connector and black level.
    void ApplyInputSettings();
    void ApplyCaptureFormat();
};

// Fills the device's video mode list with the 31 capture modes.
void BuildCaptureModeTable(MixDevice* device);

class CaptureConfigDialog;

class Device_SdiCapture : public BaseDeviceLib {
public:
    Device_SdiCapture();
    ~Device_SdiCapture() override;

    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int Init(unsigned hostValue) override;
    int Release() override;
    int HasTapeControl() override { return 1; }
    // Init when there is no device (0); else re-probes devices without modes (1).
    int RefreshDevices(unsigned hostValue) override;

    QPointer<CaptureConfigDialog> m_panel;
    CaptureInputSettings m_settings;
};
