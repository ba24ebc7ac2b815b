#include "plugins/Device_GpuWindowOut/GpuWindowOutPanel.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include "plugins/framework/DeviceStrings.h"

namespace {

QString Text(const char* english, const char* italian) {
    return QString::fromUtf8(DeviceUiItalian() ? italian : english);
}

const char* const kRates[] = {"2400",  "4800",  "9600",   "14400",  "19200", "38400",
                              "56000", "57600", "115200", "128000", "256000"};

}  // namespace

QStringList ListOpenableComPorts() {
    QStringList ports;
    for (int n = 1; n <= 20; ++n) {
        const std::string path = CSerialPort::DevicePathForPort(n);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Not shared: a port another program holds locked is not offered.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (free) ports << QString("COM%1").arg(n);
    }
    return ports;
}

GpuWindowOutPanel::GpuWindowOutPanel(QWidget* parent, GpuWindowOutSettings* settings)
    : QDialog(parent), m_settings(settings) {
    setWindowTitle("DvOut");
    setStyleSheet(
        "QDialog { background-color: rgb(40,40,46); color: rgb(245,245,245); }"
        "QLabel, QGroupBox, QPushButton { background-color: rgb(40,40,46); color: "
        "rgb(245,245,245); }"
        "QComboBox, QLineEdit { background-color: rgb(30,30,35); color: rgb(245,245,245); }");

    m_source = new QComboBox(this);
    for (int i = 1; i <= 8; ++i) m_source->addItem(QString("SDI Input %1").arg(i));
    m_port = new QComboBox(this);
    m_port->addItems(ListOpenableComPorts());
    m_rate = new QComboBox(this);
    m_rate->setEditable(true);
    for (const char* rate : kRates) m_rate->addItem(rate);

    auto* source = new QGroupBox(Text("Source", "Sorgente"), this);
    auto* sourceGrid = new QGridLayout(source);
    sourceGrid->addWidget(
        new QLabel(Text("Select video SDI Input", "Seleziona ingresso video SDI"), source), 0, 0);
    sourceGrid->addWidget(m_source, 0, 1);

    auto* serial = new QGroupBox(Text("Serial Configuration", "Configurazione seriale"), this);
    auto* serialGrid = new QGridLayout(serial);
    serialGrid->addWidget(new QLabel(Text("Com Port", "Porta COM"), serial), 0, 0);
    serialGrid->addWidget(m_port, 0, 1);
    serialGrid->addWidget(new QLabel(Text("BaudRate", "Velocità"), serial), 1, 0);
    serialGrid->addWidget(m_rate, 1, 1);

    auto* select = new QPushButton(Text("Select", "Seleziona"), this);
    auto* byDefault = new QPushButton(Text("Default", "Predefinito"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addButton(select, QDialogButtonBox::ActionRole);
    buttons->addButton(byDefault, QDialogButtonBox::ResetRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("DvOut", this));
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
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { QDialog::accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });

    // Until the plug-in shows the record: no source, first port, 9600.
    m_showing = true;
    m_source->setCurrentIndex(-1);
    m_port->setCurrentIndex(m_port->count() > 0 ? 0 : -1);
    m_rate->setEditText("9600");
    m_showing = false;
}

GpuWindowOutPanel::~GpuWindowOutPanel() {
    if (m_settings) SaveGpuWindowOutSettings(*m_settings);
}

void GpuWindowOutPanel::ShowSettings() {
    m_showing = true;
    m_source->setCurrentIndex(m_settings->videoSource >= 0 &&
                                      m_settings->videoSource < m_source->count()
                                  ? m_settings->videoSource
                                  : -1);
    m_port->setCurrentIndex(m_settings->serialPort >= 0 && m_settings->serialPort < m_port->count()
                                ? m_settings->serialPort
                                : -1);
    m_rate->setEditText(QString::number(m_settings->serialRate));
    m_showing = false;
}

void GpuWindowOutPanel::Store() {
    m_settings->videoSource = m_source->currentIndex();
    bool ok = false;
    const int rate = m_rate->currentText().trimmed().toInt(&ok);
    m_settings->serialRate = ok ? rate : 0;
    m_settings->serialPort = m_port->currentIndex();
    SaveGpuWindowOutSettings(*m_settings);
}

void GpuWindowOutPanel::Default() {
    m_showing = true;
    m_port->setCurrentIndex(m_port->count() > 0 ? 0 : -1);
    m_rate->setEditText("9600");
    m_showing = false;
    Store();
}
