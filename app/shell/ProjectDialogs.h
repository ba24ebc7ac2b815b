// The project dialogs: NewProjectDialog (folder, name, output device and
// format of a new project, also for save-as), CrashRecoverDialog (offered at
// start after a run that did not end normally) and ProjectRestoreDialog (the
// numbered backups of the open project). They only collect the choice.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "common/core/FileEntryList.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class CEditTreeCtrl;
class DeviceManager;
class MixDevice;

class NewProjectDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 141;
    static constexpr int kIdName = 1079, kIdDir = 1081, kIdBrowse = 1020, kIdDevice = 1355,
                         kIdFormat = 1004, kIdChannels = 1005, kIdWarning = 1439;

    // devices: whose output devices it offers (none: an empty list); it must
    // outlive the dialog.
    NewProjectDialog(QWidget* parent, DeviceManager* devices);
    ~NewProjectDialog() override;

    CDeviceMode m_DeviceMode;
    std::list<MixDevice*> m_Devices;
    CDeviceModeList m_Formats;
    std::string m_strProjectName, m_strProjectDir, m_strBaseFolder;  // base folder ends with '/'
    int m_nDeviceIndex = 0, m_nFormatIndex = 0, m_nChannelIndex = 0;
    int m_nChannels = 2;
    char m_szDeviceName[200] = {};
    int m_nDeviceNumber = 0;

    void OnBrowse();
    void OnNameKillFocus();
    void OnStoreBasePath();
    void OnDeviceChanged();
    void OnFormatChanged();
    void OnSave();
    void SelectDevice(int index);
    void SelectFormat(int index);

    // A project name that can become a folder and file name: not empty, no
    // separator, not "." or "..", no ".." anywhere, no control characters.
    static bool IsValidProjectName(const std::string& name);

    QLineEdit* NameEdit() const { return m_pName; }
    QComboBox* ChannelCombo() const { return m_pChannels; }

protected:
    void OnInitDialog() override;
    void OnOK() override { OnSave(); }

private:
    void takeValues();  // controls -> members
    void showValues();  // members -> controls

    DeviceManager* const m_pDevices;
    QLineEdit* m_pName = nullptr;
    QLineEdit* m_pDir = nullptr;
    QComboBox* m_pDevice = nullptr;
    QComboBox* m_pFormat = nullptr;
    QComboBox* m_pChannels = nullptr;
    QLabel* m_pWarning = nullptr;
};

class CrashRecoverDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11145;
    explicit CrashRecoverDialog(QWidget* parent);

    std::string m_strSavedTime, m_strBackupTime;
    int m_nChoice = 1;  // 0 "Restore last Saved Project", 1 "Restore last Backup "

    QRadioButton* Radio(int i) const { return m_pRadio[i]; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QRadioButton* m_pRadio[2] = {};
    QLineEdit* m_pSaved = nullptr;
    QLineEdit* m_pBackup = nullptr;
};

class ProjectRestoreDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11140;
    explicit ProjectRestoreDialog(QWidget* parent);
    ~ProjectRestoreDialog() override;

    std::string m_strPath;  // in: the project file; out: the chosen backup
    FileEntryObjList m_Backups;
    CEditTreeCtrl* Tree() const { return m_pTree; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    CEditTreeCtrl* m_pTree = nullptr;
};
