#include "plugins/Device_TrimGlPreview/TrimPreviewPanel.h"

#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/core/SerialPort.h"
#include "plugins/PreviewOutput/PanelStyle.h"

QStringList OpenableComPorts() {
    QStringList ports;
    for (int n = 1; n <= 20; ++n) {
        const int fd = ::open(CSerialPort::DevicePathForPort(n).c_str(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        ports << QString("COM%1").arg(n);
    }
    return ports;
}

TrimPreviewPanel::TrimPreviewPanel(QWidget* parent, TrimPreviewSettings* settings)
    : QDialog(parent), m_settings(settings) {
    setWindowTitle("PreviewOut");
    ApplyPanelStyle(this);
    m_source = new QComboBox(this);
    for (int i = 1; i <= 8; ++i) m_source->addItem(QString("SDI Input %1").arg(i));
    m_port = new QComboBox(this);
    m_port->addItems(OpenableComPorts());
    m_rate = new QComboBox(this);
    m_rate->setEditable(true);
    m_rate->addItems({"2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200",
                      "128000", "256000"});

    auto* source = new QGroupBox(PanelText("Source", "Sorgente"), this);
    auto* sourceGrid = new QGridLayout(source);
    sourceGrid->addWidget(
        new QLabel(PanelText("Select video SDI input", "Seleziona ingresso video SDI"), source), 0,
        0);
    sourceGrid->addWidget(m_source, 0, 1);
    auto* serial = new QGroupBox(PanelText("Serial configuration", "Configurazione seriale"), this);
    auto* serialGrid = new QGridLayout(serial);
    serialGrid->addWidget(new QLabel(PanelText("COM port", "Porta COM"), serial), 0, 0);
    serialGrid->addWidget(m_port, 0, 1);
    serialGrid->addWidget(new QLabel("Baud rate", serial), 1, 0);
    serialGrid->addWidget(m_rate, 1, 1);

    auto* select = new QPushButton(PanelText("Select", "Seleziona"), this);
    auto* byDefault = new QPushButton(PanelText("Default", "Predefinito"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->addButton(select, QDialogButtonBox::ActionRole);
    buttons->addButton(byDefault, QDialogButtonBox::ResetRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("PreviewOut", this));
    layout->addWidget(source);
    layout->addWidget(serial);
    layout->addWidget(buttons);

    connect(m_source, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_showing) Store();
    });
    connect(m_port, &QComboBox::activated, this, [this] { Store(); });
    connect(m_rate, &QComboBox::activated, this, [this] { Store(); });
    connect(m_rate->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!m_showing) Store();
    });
    connect(select, &QPushButton::clicked, this, [this] { Store(); });
    connect(byDefault, &QPushButton::clicked, this, [this] { Default(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
}

void TrimPreviewPanel::ShowSettings() {
    m_showing = true;
    const int source = m_settings->videoSource;
    m_source->setCurrentIndex(source >= 0 && source < m_source->count() ? source : -1);
    const int port = m_settings->serialPort;
    m_port->setCurrentIndex(port >= 0 && port < m_port->count() ? port : -1);
    m_rate->setEditText(QString::number(m_settings->serialRate));
    m_showing = false;
}

void TrimPreviewPanel::Store() {
    m_settings->videoSource = m_source->currentIndex();
    // An empty port list stores the first port.
    m_settings->serialPort = std::max(0, m_port->currentIndex());
    bool ok = false;
    const int rate = m_rate->currentText().trimmed().toInt(&ok);
    m_settings->serialRate = ok ? rate : 0;
    WriteTrimPreviewSettings(m_settings);
}

void TrimPreviewPanel::Default() {
    m_showing = true;
    m_port->setCurrentIndex(m_port->count() > 0 ? 0 : -1);
    m_rate->setEditText("9600");
    m_showing = false;
    Store();
}
