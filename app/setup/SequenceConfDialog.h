// "Sequence Settings": the modal dialog the media repository shows when it
// imports a numbered image sequence as a clip. It shows what the import
// found and lets the operator choose the video format and aspect ratio; with
// "Save as Default" they are kept under the settings key
// "DmxHalvex\Configuration\SequenceConfDialog".
#pragma once

#include <QString>

#include "common/kit/KitWindows.h"

class CCustomCheckButton;
class CCustomEdit;
class CVisualComboBox;

class SequenceConfDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kFormatCount = 11;
    // Sub-key below "Software" of the saved defaults.
    static constexpr const char* kRegistryKey = "DmxHalvex\\Configuration\\SequenceConfDialog";

    explicit SequenceConfDialog(QWidget* parent = nullptr);

    // Filled by the caller before the run.
    QString m_strTitle;
    QString m_strStartImageFile;
    QString m_strFrames;
    QString m_strTape;
    QString m_strTapeTcIn;
    QString m_strFrameRate;  // exchanged with a hidden field
    // Chosen by the operator; read by the caller after IDOK.
    int m_nFormat = 0;
    QString m_strAspectX = "4";
    QString m_strAspectY = "3";
    int m_bSaveAsDefault = 0;
    // Set by the caller: the saved defaults replace format and aspect.
    int m_bUseSavedDefaults = 0;

    static QStringList FormatNames();

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void Exchange(bool save);

    CCustomEdit* m_pTitle = nullptr;
    CCustomEdit* m_pStartImage = nullptr;
    CCustomEdit* m_pFrames = nullptr;
    CCustomEdit* m_pTape = nullptr;
    CCustomEdit* m_pTapeTcIn = nullptr;
    CCustomEdit* m_pAspectX = nullptr;
    CCustomEdit* m_pAspectY = nullptr;
    CCustomEdit* m_pFrameRate = nullptr;
    CVisualComboBox* m_pFormat = nullptr;
    CCustomCheckButton* m_pSaveDefault = nullptr;
};
