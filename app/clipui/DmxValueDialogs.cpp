/*
 * Shows four small modal dialogs and carries one value through each. The constructors register the
 * texts and set the title, OnInitDialog copies the public member into a new control, and OnOK
 * copies the control back before the base class finishes. Callers must therefore preset the member
 * before the dialog is initialised. The main level dialog works differently: its slider and centre
 * button only set m_fMainChange and the m_nChanged flag, and a timer passes the value to onChange
 * while the dialog is open.
 */
#include "app/clipui/DmxValueDialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "app/clipui/ClipDialogParts.h"
#include "app/clipui/LevelDialogs.h"
#include "common/kit/KitMessages.h"

namespace hx::clipui {

DmxSetChDialog::DmxSetChDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Set Device/s DMX Base Channel/s"));
}

void DmxSetChDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    auto* label = new QLabel(
        QStringLiteral("Channel/s  (add base channel for each device to be added separated by "
                       "comma es: 1,11,21)"),
        this);
    label->setWordWrap(true);
    l->addWidget(label);
    m_pEdit = new QLineEdit(QString::fromStdString(m_strChannels), this);
    hx::kit::SetControlId(m_pEdit, 1086);
    l->addWidget(m_pEdit);
    AddOkCancel(this, l);
}

void DmxSetChDialog::OnOK() {
    m_strChannels = Text(m_pEdit);
    CCustomDialog::OnOK();
}

DmxSetValDialog::DmxSetValDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Set Value"));
}

void DmxSetValDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pEdit = AddEdit(this, l, "Value", 1158, QString::number(m_fValue).toStdString());
    AddOkCancel(this, l);
}

void DmxSetValDialog::OnOK() {
    bool ok = false;
    // A decimal comma is turned into a point first, so "0,5" reads as 0.5. Empty or unreadable
    // text closes the dialog with 0 rather than keeping the old value.
    const float v =
        m_pEdit->text().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toFloat(&ok);
    m_fValue = ok ? v : 0.0f;
    CCustomDialog::OnOK();
}

DmxSetUniverseDialog::DmxSetUniverseDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Set Universe"));
}

void DmxSetUniverseDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("Universe"), this));
    m_pList = new QComboBox(this);
    hx::kit::SetControlId(m_pList, 1003);
    for (int i = 0; i < 4; ++i) m_pList->addItem(QStringLiteral("Universe %1").arg(i));
    // The list position is the universe number, which OnOK relies on. A preset outside 0 to 3,
    // such as 4, selects Universe 0.
    m_pList->setCurrentIndex(m_nUniverse >= 0 && m_nUniverse < 4 ? m_nUniverse : 0);
    l->addWidget(m_pList);
    AddOkCancel(this, l);
}

void DmxSetUniverseDialog::OnOK() {
    m_nUniverse = m_pList->currentIndex();
    CCustomDialog::OnOK();
}

DmxSetMainDialog::DmxSetMainDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Main Settings"));
}

void DmxSetMainDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel(QStringLiteral("MIN"), this));
    ends->addStretch();
    m_pValue = new QLabel(ValueText(), this);
    hx::kit::SetControlId(m_pValue, 1523);
    ends->addWidget(m_pValue);
    ends->addStretch();
    ends->addWidget(new QLabel(QStringLiteral("MAX"), this));
    l->addLayout(ends);
    m_pSlider = new QSlider(Qt::Horizontal, this);
    hx::kit::SetControlId(m_pSlider, 1042);
    m_pSlider->setRange(0, 10000);
    m_pSlider->setPageStep(1);
    m_pSlider->setTickInterval(500);
    m_pSlider->setTickPosition(QSlider::TicksBelow);
    // Set before the signal is connected, so opening the dialog does not count as a change.
    m_pSlider->setValue(5000);
    m_pSlider->setMinimumWidth(m_pSlider->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 24);
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int pos) {
        // Maps 0..10000 to -100..+100 percent: position 7500 gives 75 * 2 - 100 = 50.
        m_fMainChange = pos / 100.0 * 2.0 - 100.0;
        m_nChanged = 1;
    });
    l->addWidget(m_pSlider);
    auto* row = new QHBoxLayout;
    QPushButton* centre = AddButton(this, row, "C", 1248);
    connect(centre, &QPushButton::clicked, this, [this] {
        // If the slider already stands at 5000, setValue emits no signal, so the value and the
        // flag are also set by hand and the next tick still reports 0.
        m_pSlider->setValue(5000);
        m_fMainChange = 0.0;
        m_nChanged = 1;
    });
    row->addStretch();
    AddButton(this, row, "Save", 1)->setDefault(true);
    AddButton(this, row, "Cancel", 2);
    l->addLayout(row);
    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, &DmxSetMainDialog::Tick);
    m_pTimer->start(kTickMs);
}

QString DmxSetMainDialog::ValueText() const {
    const QString v = QString::number(m_fMainChange, 'f', 1) + QLatin1Char('%');
    // Only positive values need a sign added: 50 becomes "+50.0%", while -50 brings its own minus.
    return m_fMainChange > 0 ? QLatin1Char('+') + v : v;
}

void DmxSetMainDialog::Tick() {
    if (!m_nChanged) return;
    // Several slider moves between two ticks collapse into one onChange call with the latest
    // value.
    m_nChanged = 0;
    if (m_pValue) m_pValue->setText(ValueText());
    if (onChange) onChange(m_fMainChange);
}

}  // namespace hx::clipui

#include "moc_DmxValueDialogs.cpp"
