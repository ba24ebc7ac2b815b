// The small dialogs of the repository commands: the tone export, a new
// title, the DMX base channels and the folder import settings.
#pragma once

#include <functional>
#include <string>

#include "common/kit/KitWindows.h"

class QComboBox;
class QLineEdit;
class QCheckBox;
class QBoxLayout;

namespace hx::repo {

void RegisterRepositoryToolTexts();

// The closing row of these dialogs: the default button (its text and id,
// running onAccept) and "Cancel" (2), at the right of a row added to layout.
void AddAcceptCancelRow(CCustomDialog* dialog, QBoxLayout* layout, const char* acceptText,
                        int acceptId, std::function<void()> onAccept);

// "Tone File Export": name, folder, duration (s), frequency (Hz), level.
class ExportToneDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20190;
    explicit ExportToneDialog(QWidget* parent);
    // Set by the caller before the run.
    std::string m_strFolder;
    // Read after "Export" (the stored settings are written then too).
    std::string m_strFileName, m_strDuration, m_strFrequency;
    int m_nLevel = 1;  // 0 "-18DB", 1 "-20DB"
    QLineEdit* FileNameEdit() const { return m_pName; }
    QLineEdit* DurationEdit() const { return m_pDuration; }
    QLineEdit* FrequencyEdit() const { return m_pFrequency; }
    QComboBox* LevelCombo() const { return m_pLevel; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void Browse();
    QLineEdit *m_pName = nullptr, *m_pFolder = nullptr, *m_pDuration = nullptr,
              *m_pFrequency = nullptr;
    QComboBox* m_pLevel = nullptr;
};

// "New Title": name, folder, and the kind chosen by the button that closes it.
class NewTitleDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11132;
    explicit NewTitleDialog(QWidget* parent);
    std::string m_strFolder, m_strFileName;
    int m_nKind = 0;  // 0 still, 1 roll, 2 crawl
    QLineEdit* FileNameEdit() const { return m_pName; }
    void Choose(int kind);

protected:
    void OnInitDialog() override;

private:
    void Browse();
    QLineEdit *m_pName = nullptr, *m_pFolder = nullptr;
};

// "Set Device/s DMX Base Channel/s": the channel list text.
class DmxSetChDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20222;
    explicit DmxSetChDialog(QWidget* parent);
    std::string m_strChannels = "1";
    QLineEdit* Edit() const { return m_pEdit; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pEdit = nullptr;
};

// "Import Folder Settings".
class ImportFolderSettingsDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20198;
    explicit ImportFolderSettingsDialog(QWidget* parent);
    std::string m_strFolder, m_strSeconds = "10", m_strPatterns;
    bool m_bAutoImport = false, m_bRemoveOld = true;
    int m_nType = 0;
    QLineEdit* FolderEdit() const { return m_pFolder; }
    QLineEdit* SecondsEdit() const { return m_pSeconds; }
    QCheckBox* AutoCheck() const { return m_pAuto; }
    QComboBox* TypeCombo() const { return m_pType; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void Browse();
    void TypeChanged(int index);
    QLineEdit *m_pFolder = nullptr, *m_pSeconds = nullptr;
    QCheckBox *m_pAuto = nullptr, *m_pRemove = nullptr;
    QComboBox* m_pType = nullptr;
};

}  // namespace hx::repo
