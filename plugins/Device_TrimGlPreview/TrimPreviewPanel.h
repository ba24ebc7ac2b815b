// The trim output's settings panel: a video input and a serial port set-up,
// stored in the plug-in's record and written at every change.
#pragma once

#include <QDialog>

#include "plugins/Device_TrimGlPreview/TrimGlPreview.h"

class QComboBox;

class TrimPreviewPanel : public QDialog {
public:
    TrimPreviewPanel(QWidget* parent, TrimPreviewSettings* settings);

    void ShowSettings();  // record -> controls
    void Store();  // controls -> record, written at once
    void Default();  // the first port and 9600, written at once

    QComboBox* SourceList() const { return m_source; }
    QComboBox* PortList() const { return m_port; }
    QComboBox* RateList() const { return m_rate; }

    void reject() override { hide(); }  // Cancel and Escape only hide

private:
    TrimPreviewSettings* m_settings;
    QComboBox* m_source = nullptr;
    QComboBox* m_port = nullptr;
    QComboBox* m_rate = nullptr;
    bool m_showing = false;
};

// "COM%d" of every port 1..20 that opens for reading and writing, in order.
QStringList OpenableComPorts();
