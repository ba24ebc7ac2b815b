// The generic renderer's settings panel: a video source choice and a serial
// port configuration, stored in the plug-in's record (nothing reads them yet).
#pragma once

#include <QDialog>

#include "plugins/Device_GpuWindowOut/GpuWindowOut.h"

class QComboBox;

class GpuWindowOutPanel : public QDialog {
public:
    GpuWindowOutPanel(QWidget* parent, GpuWindowOutSettings* settings);
    ~GpuWindowOutPanel() override;  // saves the record once more

    // Record -> controls.
    void ShowSettings();
    // Controls -> record, then saves the whole record.
    void Store();
    // "Default": the first listed port and 9600, saved at once.
    void Default();

    QComboBox* SourceList() const { return m_source; }
    QComboBox* PortList() const { return m_port; }
    QComboBox* RateList() const { return m_rate; }

    // Cancel and Escape only hide the panel.
    void reject() override { hide(); }

private:
    GpuWindowOutSettings* m_settings;
    QComboBox* m_source = nullptr;
    QComboBox* m_port = nullptr;
    QComboBox* m_rate = nullptr;
    bool m_showing = false;  // true while ShowSettings fills the controls
};

// "COM%d" of every port 1..20 that opens for reading and writing without
// sharing (closed again at once), in order.
QStringList ListOpenableComPorts();
