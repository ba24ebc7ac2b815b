// The DeckLink input's settings dialog: video connector, black level and
// audio input of one card's record (and the hidden preview delays). A change
// of any choice goes into the record at once; Ok and Set Default save it, and
// so does closing the dialog.
#pragma once

#include <QDialog>

#include "plugins/Device_SdiCapture/CaptureInputSettings.h"

class QButtonGroup;
class QComboBox;
class QPushButton;

class CaptureConfigDialog : public QDialog {
public:
    // record is not owned.
    CaptureConfigDialog(QWidget* parent, CaptureInputSettings* record, int index);
    ~CaptureConfigDialog() override;  // saves the record

    // Loads the record from the settings store and shows it.
    void Reload();
    void SetDefault();
    void accept() override;

    QComboBox* VideoInput() const { return m_videoInput; }
    QButtonGroup* BlackLevel() const { return m_blackLevel; }
    QComboBox* AudioInput() const { return m_audioInput; }
    QComboBox* AudioDelay() const { return m_audioDelay; }
    QComboBox* VideoDelay() const { return m_videoDelay; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* DefaultButton() const { return m_default; }

private:
    void ShowMirror();
    void TakeControls();
    void MirrorToRecord();

    CaptureInputSettings* m_record;
    int m_index;
    CaptureInputSettings m_mirror;
    bool m_showing = false;
    QComboBox* m_videoInput = nullptr;
    QButtonGroup* m_blackLevel = nullptr;
    QComboBox* m_audioInput = nullptr;
    QComboBox* m_audioDelay = nullptr;
    QComboBox* m_videoDelay = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_default = nullptr;
};
