// The device dialogs: ChangeDeviceDialog (device, format and audio channels
// of the main output) and ChangeLiveDeviceDialog (device and format of each
// of the four live inputs). They read the device manager's lists, edit mode
// records and remember the list choices in the settings store.
#pragma once

#include "app/devicemanager/DeviceManager.h"
#include "common/core/RegistryAccess.h"
#include "common/kit/KitWindows.h"

class QComboBox;
class QLabel;
class CCustomCheckButton;

// The device-and-format choice of one combo pair: the devices shown, the
// modes of the one selected, and its name and index.
struct DevicePick {
    MixDeviceList devices;
    CDeviceModeList modes;
    char deviceName[200] = {};
    int deviceIndex = 0;
    int currentDevice = -1;

    MixDevice* At(int position) const;
    int Count() const { return static_cast<int>(devices.size()); }
    // Fills devices (of media 2 or 3) from the manager's list; false (and
    // empty) without a manager.
    bool Fill(DeviceManager* manager, int (DeviceManager::*getter)(MixDeviceList*));
    // Takes the device at position: its modes, name and index; the format
    // combo is refilled with the modes' names. False when position is not in the list.
    bool Take(int position, QComboBox* formats);
    // Copies mode position into mode, with the device's name and index.
    bool CopyMode(int position, CDeviceMode* mode);
};

class ChangeDeviceDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11129;
    static constexpr int kIdDevice = 1355, kIdFormat = 1004, kIdChannels = 1005, kIdSettings = 1365,
                         kIdRescan = 1366;

    // devices: whose output devices it offers (none: an empty list); it must
    // outlive the dialog.
    ChangeDeviceDialog(QWidget* parent, DeviceManager* devices);

    CDeviceMode m_Mode;  // the caller fills it before DoModal and reads it after Apply
    char m_szDeviceName[200] = {};
    int m_nDeviceChoice = 0, m_nFormatChoice = 0, m_nChannelChoice = 0;
    int m_nAudioChannels = 2;

    void OnDeviceChanged();
    void OnFormatChanged();
    void OnSettings();
    void OnRescan();
    void SelectDevice(int choice);
    void SelectFormat(int choice);
    const DevicePick& Pick() const { return m_Pick; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void takeValues();
    void showValues();
    void fillDevices();

    DeviceManager* const m_pDevices;
    DevicePick m_Pick;
    QComboBox* m_pDevice = nullptr;
    QComboBox* m_pFormat = nullptr;
    QComboBox* m_pChannels = nullptr;
    QWidget* m_pSettings = nullptr;
};

class ChangeLiveDeviceDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20187;
    static constexpr int kSlots = 4;
    static constexpr int kIdDevice[kSlots] = {1355, 1356, 1357, 1358};
    static constexpr int kIdFormat[kSlots] = {1004, 1005, 1006, 1007};
    static constexpr int kIdSettings[kSlots] = {1365, 1482, 1368, 1369};
    static constexpr int kIdEnable[kSlots] = {1431, 1432, 1436, 1437};
    static constexpr int kIdRescan = 1366;

    // devices: whose input devices it offers (none: empty lists); it must
    // outlive the dialog.
    ChangeLiveDeviceDialog(QWidget* parent, DeviceManager* devices);

    CDeviceMode m_SlotMode[kSlots];
    int m_nDeviceChoice[kSlots] = {};
    int m_nFormatChoice[kSlots] = {};
    int m_bSlotEnabled[kSlots] = {};

    void OnEnable(int slot);
    void OnDeviceChanged(int slot);
    void OnFormatChanged(int slot);
    void OnSettings(int slot);
    void OnRescan();
    void UpdateSlot(int slot);
    void UpdateEnableBox(int slot);
    void SelectDevice(int slot, int choice);
    void SelectFormat(int slot, int choice);

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void takeValues();
    void showValues();
    void readChoices(int slot);

    DeviceManager* const m_pDevices;
    DevicePick m_Pick[kSlots];  // each slot keeps the modes of its own device
    QComboBox* m_pDevice[kSlots] = {};
    QComboBox* m_pFormat[kSlots] = {};
    QWidget* m_pSettings[kSlots] = {};
    CCustomCheckButton* m_pEnable[kSlots] = {};
};

// Where the device and export dialogs keep their choices:
// HKEY_CURRENT_USER\Software, sub-key kDeviceChoiceKey.
inline constexpr const char* kDeviceChoiceKey = "DmxHalvex";
CRegistryAccess DeviceChoiceRegistry();

// The texts of the device dialogs in both languages (registered once).
void RegisterDeviceDialogTexts();
