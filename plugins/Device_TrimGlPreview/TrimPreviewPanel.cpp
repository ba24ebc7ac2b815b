/*
 * Finds the serial ports that open on this machine and carries the settings record to and from the
 * panel's controls. The port list is built once, as the panel is constructed, and the record keeps
 * an index into it.
 */
#include "plugins/Device_TrimGlPreview/TrimPreviewPanel.h"

#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <algorithm>

#include "common/core/SerialPort.h"
#include "plugins/PreviewOutput/PanelStyle.h"

QStringList OpenableComPorts() {
    QStringList ports;
    for (int n = 1; n <= 20; ++n) {
        // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
        // from becoming the process's controlling terminal.
        const int fd = ::open(CSerialPort::DevicePathForPort(n).c_str(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        // Ports that fail are skipped, so position and number differ: with only COM3 and COM5
        // open, COM5 is entry 1.
        ports << QString("COM%1").arg(n);
    }
    return ports;
}

TrimPreviewPanel::TrimPreviewPanel(QWidget* parent, TrimPreviewSettings* settings)
    : SourceSerialPanel(parent,
                        {"PreviewOut",
                         PanelText("Select video SDI input", "Seleziona ingresso video SDI"),
                         PanelText("Serial configuration", "Configurazione seriale"),
                         PanelText("COM port", "Porta COM"), "Baud rate"},
                        OpenableComPorts(), QDialogButtonBox::Cancel),
      m_settings(settings) {}

void TrimPreviewPanel::ShowSettings() {
    ShowControls(m_settings->videoSource, m_settings->serialPort, m_settings->serialRate);
}

void TrimPreviewPanel::Store() {
    m_settings->videoSource = m_source->currentIndex();
    // An empty port list stores the first port.
    m_settings->serialPort = std::max(0, m_port->currentIndex());
    m_settings->serialRate = EnteredRate();
    WriteTrimPreviewSettings(m_settings);
}
