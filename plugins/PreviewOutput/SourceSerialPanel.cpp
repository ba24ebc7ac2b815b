/*
 * Lays out the input and serial port controls and turns each user change into a call of the
 * subclass's Store(). ShowControls and Default change the same controls from code, so they raise
 * m_showing, which the handlers that also react to such changes check first. Subclasses read the
 * typed rate back through EnteredRate.
 */
#include "plugins/PreviewOutput/SourceSerialPanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "plugins/PreviewOutput/PanelStyle.h"

SourceSerialPanel::SourceSerialPanel(QWidget* parent, const Labels& labels,
                                     const QStringList& ports,
                                     QDialogButtonBox::StandardButtons standard)
    : QDialog(parent) {
    setWindowTitle(labels.title);
    ApplyPanelStyle(this);
    m_source = new QComboBox(this);
    for (int i = 1; i <= 8; ++i) m_source->addItem(QString("SDI Input %1").arg(i));
    m_port = new QComboBox(this);
    m_port->addItems(ports);
    m_rate = new QComboBox(this);
    // Lets the user type a rate that is not in the list.
    m_rate->setEditable(true);
    m_rate->addItems({"2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200",
                      "128000", "256000"});

    auto* source = new QGroupBox(PanelText("Source", "Sorgente"), this);
    auto* sourceGrid = new QGridLayout(source);
    sourceGrid->addWidget(new QLabel(labels.selectInput, source), 0, 0);
    sourceGrid->addWidget(m_source, 0, 1);
    auto* serial = new QGroupBox(labels.serialGroup, this);
    auto* serialGrid = new QGridLayout(serial);
    serialGrid->addWidget(new QLabel(labels.port, serial), 0, 0);
    serialGrid->addWidget(m_port, 0, 1);
    serialGrid->addWidget(new QLabel(labels.rate, serial), 1, 0);
    serialGrid->addWidget(m_rate, 1, 1);

    auto* select = new QPushButton(PanelText("Select", "Seleziona"), this);
    auto* byDefault = new QPushButton(PanelText("Default", "Predefinito"), this);
    auto* buttons = new QDialogButtonBox(standard, this);
    // Buttons of the action and reset roles trigger neither accepted nor rejected, so both get
    // click handlers of their own below.
    buttons->addButton(select, QDialogButtonBox::ActionRole);
    buttons->addButton(byDefault, QDialogButtonBox::ResetRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(labels.title, this));
    layout->addWidget(source);
    layout->addWidget(serial);
    layout->addWidget(buttons);

    // This signal also fires when code sets the index, hence the check; without it, filling the
    // controls would store a half-filled record.
    connect(m_source, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_showing) Store();
    });
    // activated fires only on a user's choice, so the port and rate lists need no check here.
    connect(m_port, &QComboBox::activated, this, [this] { Store(); });
    connect(m_rate, &QComboBox::activated, this, [this] { Store(); });
    // Catches a typed rate when Enter is pressed or the field loses focus.
    connect(m_rate->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!m_showing) Store();
    });
    connect(select, &QPushButton::clicked, this, [this] { Store(); });
    connect(byDefault, &QPushButton::clicked, this, [this] { Default(); });
    // Names QDialog::accept outright, so a subclass's override is bypassed; reject stays virtual
    // and hides the panel.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { QDialog::accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
}

void SourceSerialPanel::ShowControls(int source, int port, int rate) {
    m_showing = true;
    // With eight inputs the valid indexes are 0 to 7; an 8 from the record becomes -1 and shows an
    // empty choice.
    m_source->setCurrentIndex(source >= 0 && source < m_source->count() ? source : -1);
    m_port->setCurrentIndex(port >= 0 && port < m_port->count() ? port : -1);
    // Sets the text rather than an index, so a rate missing from the list is still shown.
    m_rate->setEditText(QString::number(rate));
    m_showing = false;
}

int SourceSerialPanel::EnteredRate() const {
    bool ok = false;
    // Spaces around the number are dropped: " 9600 " gives 9600, while "fast", an empty field or a
    // number too large for an int gives 0.
    const int rate = m_rate->currentText().trimmed().toInt(&ok);
    return ok ? rate : 0;
}

void SourceSerialPanel::Default() {
    // Holds back the handlers so that the single Store() at the end writes port and rate together.
    // The chosen input is not reset.
    m_showing = true;
    m_port->setCurrentIndex(m_port->count() > 0 ? 0 : -1);
    m_rate->setEditText("9600");
    m_showing = false;
    Store();
}
