// The DeckLink output plug-in: a main and a secondary output device for every
// board the driver reports. Both devices of a board stand for the same board
// output; whichever builds its graph takes the board from its partner. The
// device's graph is only the clock: the host composes each frame and audio
// block in the grabbers' pulls and hands them back through ProcessFrame,
// which shows them on the board with the driver's synchronous calls.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include <QPointer>

#include "platform/devices/decklink/DeckLinkApi.h"
#include "plugins/Device_SdiGlOut/DeckLinkOutSettings.h"
#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

inline constexpr const char* kSdiOutDeviceName = "DeckLink Out Device(Opengl) v1.3.402 (A/V)";

// The model names of the driver's boards, in the driver's order (empty
// without a driver). Every board is listed, however many there are.
std::vector<std::string> EnumerateDeckLinkBoards();

class SdiOutDevice : public MixDeviceAudioVideoOut {
public:
    SdiOutDevice();
    ~SdiOutDevice() override;

    int CreateTapeDevices() override;  // appends one deck controller
    int ReleaseTapeDevices() override;  // closes and deletes every deck controller
    int GetAudioOutputCount() override { return 2; }
    int GetVideoOutputCount() override { return 1; }
    int ClosePartnerDevice() override;
    int HasDeviceSettings() override { return 1; }
    int ShowDeviceSettings(DeviceWindow parent) override;
    int TakeOverDevice() override;
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    int CloseDevice(int how) override;
    // 0 when the board output is open (or already was), -1 when it could not
    // be opened (all driver interfaces are then released).
    int OpenDevice() override;
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT StopOutput() override { return Stop(); }
    HRESULT StartOutput() override { return Run(); }
    // The last problem the board reported (e.g. a refused audio channel count).
    int GetInfoText(char* out) override;
    int ProcessFrame(MixFrame* frame, unsigned value, int waitMs) override;

    // Rebuilds the mode list from the table, applies the preview settings and
    // keeps what the board offers.
    void RebuildModes();

    int TapeDeviceCount();
    bool IsOpen() const { return m_open.load() != 0; }
    bool AudioEnabled() const { return m_audioChannels.load() != 0; }

    SdiOutDevice* m_partner = nullptr;
    DeckLinkOutSettings m_settings;

private:
    void ShowPicture(const MixFrame& frame);
    void WriteAudio(const MixFrame& frame);
    void ReleaseBoard();  // with the card and audio locks held
    void Report(const std::string& text);

    CLockObj m_audioLock;
    CLockObj m_cardLock;  // taken before the audio lock where both are held
    std::atomic<int> m_open{0};
    std::atomic<int> m_stopping{0};
    std::atomic<int> m_built{0};
    std::atomic<int> m_audioChannels{0};  // channels the board took; 0: no audio
    IDeckLinkOutput* m_output = nullptr;
    IDeckLink* m_board = nullptr;
    IDeckLinkDisplayMode* m_displayMode = nullptr;
    std::deque<IDeckLinkMutableVideoFrame*> m_frames;
    std::string m_info;
};

class DeviceConfigDialog;

class Device_SdiGlOut : public BaseDeviceLib {
public:
    Device_SdiGlOut();
    ~Device_SdiGlOut() override;

    // The modeless panel on the plug-in's own record (index 0).
    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int Init(unsigned hostValue) override;
    int Release() override;
    int HasTapeControl() override { return 1; }
    int RefreshDevices(unsigned hostValue) override;

    QPointer<DeviceConfigDialog> m_panel;
    DeckLinkOutSettings m_settings;
};
