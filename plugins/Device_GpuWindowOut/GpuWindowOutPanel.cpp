/*
 * Probes the serial ports once, when the panel is constructed, and moves values between the
 * controls and the plug-in's record. Store writes the controls to the record and the store, while
 * the destructor saves the record alone.
 */
#include "plugins/Device_GpuWindowOut/GpuWindowOutPanel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QComboBox>

#include "common/core/SerialPort.h"
#include "plugins/PreviewOutput/PanelStyle.h"

QStringList ListOpenableComPorts() {
    QStringList ports;
    for (int n = 1; n <= 20; ++n) {
        const std::string path = CSerialPort::DevicePathForPort(n);
        // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
        // becoming the controlling terminal.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Not shared: a port another program holds locked is not offered.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        // Missing ports leave no gap: if only COM3 opens, it is entry 0.
        if (free) ports << QString("COM%1").arg(n);
    }
    return ports;
}

GpuWindowOutPanel::GpuWindowOutPanel(QWidget* parent, GpuWindowOutSettings* settings)
    : SourceSerialPanel(parent,
                        {"DvOut",
                         PanelText("Select video SDI Input", "Seleziona ingresso video SDI"),
                         PanelText("Serial Configuration", "Configurazione seriale"),
                         PanelText("Com Port", "Porta COM"), PanelText("BaudRate", "Velocità")},
                        ListOpenableComPorts(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel),
      m_settings(settings) {
    // Until the plug-in shows the record: no source, first port, 9600.
    m_showing = true;
    m_source->setCurrentIndex(-1);
    m_port->setCurrentIndex(m_port->count() > 0 ? 0 : -1);
    m_rate->setEditText("9600");
    m_showing = false;
}

GpuWindowOutPanel::~GpuWindowOutPanel() {
    // Text typed but not stored is not saved here.
    if (m_settings) SaveGpuWindowOutSettings(*m_settings);
}

void GpuWindowOutPanel::ShowSettings() {
    ShowControls(m_settings->videoSource, m_settings->serialPort, m_settings->serialRate);
}

void GpuWindowOutPanel::Store() {
    m_settings->videoSource = m_source->currentIndex();
    m_settings->serialRate = EnteredRate();
    // This is a list position, not a COM number, and is -1 when no port was listed.
    m_settings->serialPort = m_port->currentIndex();
    SaveGpuWindowOutSettings(*m_settings);
}
