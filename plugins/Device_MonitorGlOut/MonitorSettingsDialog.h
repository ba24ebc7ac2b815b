// The monitor output's settings: the monitor that carries the window, the
// scale mode and the top-most choice, edited in a settings record and saved
// under a device index.
#pragma once

#include <QDialog>

#include "plugins/Device_MonitorGlOut/MonitorGlOut.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class MonitorSettingsDialog : public QDialog {
public:
    MonitorSettingsDialog(QWidget* parent, MonitorOutSettings* settings, int deviceIndex);
    ~MonitorSettingsDialog() override;  // saves the record once more

    // Record -> controls.
    void ShowSettings();
    // Controls -> record (no saving).
    void ReadControls();

    QComboBox* MonitorList() const { return m_monitor; }
    QComboBox* ScaleList() const { return m_scale; }
    QCheckBox* TopmostCheck() const { return m_topmost; }
    // The note shown when the output has to share the program's only screen.
    QLabel* SharedScreenNote() const { return m_sharedNote; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

    // Ok saves the record, then the dialog ends (a panel is hidden).
    void accept() override;
    // Cancel and Escape: a panel only hides; a modal run ends.
    void reject() override;

private:
    MonitorOutSettings* m_settings;
    int m_deviceIndex;
    QComboBox* m_monitor = nullptr;
    QComboBox* m_format = nullptr;
    QComboBox* m_scale = nullptr;
    QCheckBox* m_topmost = nullptr;
    QLabel* m_sharedNote = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_showing = false;
};
