// The generic renderer's settings panel: a video source choice and a serial
// port configuration, stored in the plug-in's record (nothing reads them yet).
#pragma once

#include "plugins/Device_GpuWindowOut/GpuWindowOut.h"
#include "plugins/PreviewOutput/SourceSerialPanel.h"

class GpuWindowOutPanel : public SourceSerialPanel {
public:
    GpuWindowOutPanel(QWidget* parent, GpuWindowOutSettings* settings);
    ~GpuWindowOutPanel() override;  // saves the record once more

    // Record -> controls.
    void ShowSettings();
    // Controls -> record, then saves the whole record.
    void Store() override;

private:
    GpuWindowOutSettings* m_settings;
};

// "COM%d" of every port 1..20 that opens for reading and writing without
// sharing (closed again at once), in order.
QStringList ListOpenableComPorts();
