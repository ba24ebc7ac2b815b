// The trim output's settings panel: a video input and a serial port set-up,
// stored in the plug-in's record and written at every change.
#pragma once

#include "plugins/Device_TrimGlPreview/TrimGlPreview.h"
#include "plugins/PreviewOutput/SourceSerialPanel.h"

class TrimPreviewPanel : public SourceSerialPanel {
public:
    TrimPreviewPanel(QWidget* parent, TrimPreviewSettings* settings);

    void ShowSettings();  // record -> controls
    void Store() override;  // controls -> record, written at once

private:
    TrimPreviewSettings* m_settings;
};

// "COM%d" of every port 1..20 that opens for reading and writing, in order.
QStringList OpenableComPorts();
