// Small modal dialogs that ask for times: fade lengths, clip speed,
// transition length, a timecode to go to, the active area and one marker.
// The calling command presets the public members, runs the dialog and
// reads them back after OK. Three remember their values as defaults in the
// settings store (DmxHalvex\Configuration\<dialog>).
#pragma once

#include <QString>
#include <string>

#include "common/kit/KitWindows.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QDoubleSpinBox;

namespace hx::clipui {

// The settings key of the clip dialogs (below HKEY_CURRENT_USER\Software).
inline constexpr const char* kConfigKey = "DmxHalvex\\Configuration";
// Texts of the clip dialogs in both languages (idempotent).
void RegisterClipDialogTexts();

class ClipFadeDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11127;
    explicit ClipFadeDialog(QWidget* parent);

    // The two lengths from FadeDialog, or FadeDialogVid for a video fade.
    void LoadDefaults();

    std::string m_strFadeIn = "00:00:01:00";
    std::string m_strFadeOut = "00:00:01:00";
    int m_nSaveAsDefault = 0;
    int m_nVideo = 0;
    int m_nDmx = 0;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    std::string SubKey() const;
    QLineEdit* m_pIn = nullptr;
    QLineEdit* m_pOut = nullptr;
    QCheckBox* m_pSave = nullptr;
};

class ClipSpeedDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11120;
    explicit ClipSpeedDialog(QWidget* parent);

    int m_nKeepDuration = 0;
    double m_fNewSpeed = 100.0;  // percent, 1 .. 20000
    double m_fCurrentSpeed = 100.0;
    int m_nFrameMode = 0;  // 0 both fields, 1 field 1, 2 field 2, 3 progressive
    int m_nTrimValue = 0;  // 0 .. 100
    int m_nSaveAsDefault = 0;

    // The values outside which OK keeps the dialog open.
    static constexpr double kMinSpeed = 1.0;
    static constexpr double kMaxSpeed = 20000.0;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void ShowTrim();
    QLineEdit* m_pNew = nullptr;
    QLineEdit* m_pCurrent = nullptr;
    QCheckBox* m_pKeep = nullptr;
    QCheckBox* m_pSave = nullptr;
    QRadioButton* m_pModes[4] = {};
    QSlider* m_pSlider = nullptr;
    QLineEdit* m_pTrim = nullptr;
};

class ClipTransitionDurDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20192;
    explicit ClipTransitionDurDialog(QWidget* parent);

    std::string m_strDuration = "00:00:01:00";
    int m_nSaveAsDefault = 0;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pDuration = nullptr;
    QCheckBox* m_pSave = nullptr;
};

class GotoSelTcDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20191;
    explicit GotoSelTcDialog(QWidget* parent);

    std::string m_strTimecode;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pEdit = nullptr;
};

class MovieEditDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 153;
    explicit MovieEditDialog(QWidget* parent);

    std::string m_strStart = "00:00:00:00";
    std::string m_strStop = "00:00:00:00";
    std::string m_strDuration = "00:00:00:00";

    // Focus leaving an edit: start or duration recompute the stop, the stop
    // recomputes the start.
    void OnStartOrDurationChanged();
    void OnStopChanged();

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pStart = nullptr;
    QLineEdit* m_pStop = nullptr;
    QLineEdit* m_pDuration = nullptr;
};

class MarkerEditorDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20194;
    explicit MarkerEditorDialog(QWidget* parent);

    int m_nShowDescription = 0;
    int m_nPausePlay = 0;
    std::string m_strDescription;
    std::string m_strTimecode;
    int m_nSpecialPosition = 0;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QCheckBox* m_pShow = nullptr;
    QCheckBox* m_pPause = nullptr;
    QLineEdit* m_pDescription = nullptr;
    QComboBox* m_pPosition = nullptr;
};

}  // namespace hx::clipui
