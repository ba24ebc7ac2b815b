/*
 * Three modal dialogs whose public fields carry the values both ways: the caller sets them,
 * OnInitDialog turns them into controls, and the caller reads them again afterwards. The routing
 * dialog works on m_nSelection and writes m_nRouting only in OnOK. Pan and gain instead follow
 * their slider as it moves, so the dialog's result, not a changed field, tells whether the user
 * accepted. Control pointers are null until OnInitDialog has run, which Reset and Clear allow for.
 */
#include "app/clipui/AudioClipDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/clipui/ClipDialogParts.h"
#include "app/clipui/LevelDialogs.h"
#include "common/kit/KitMessages.h"

namespace hx::clipui {

namespace {

// The combo box and label ids of the routing rows, in row order.
constexpr int kComboIds[16] = {1003, 1005, 1007, 1010, 1016, 1004, 1011, 1006,
                               1017, 1008, 1018, 1009, 1019, 1012, 1020, 1013};

// Formats a value three characters wide between -99 and 999 by giving the minus sign the place of
// one digit: 7 becomes "007", -7 becomes "-07" and -80 stays "-80".
QString Three(int v) {
    return v < 0 ? QStringLiteral("-%1").arg(-v, 2, 10, QLatin1Char('0'))
                 : QStringLiteral("%1").arg(v, 3, 10, QLatin1Char('0'));
}

}  // namespace

// ---- AudioRoutingDialog -------------------------------------------------------

AudioRoutingDialog::AudioRoutingDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Audio Channels Routing"));
    // -1 marks a channel as not routed until the caller fills m_nRouting. The one-to-one selection
    // set here is replaced when OnInitDialog copies m_nRouting over it.
    for (int i = 0; i < kRows; ++i) {
        m_nSelection[i] = i;
        m_nRouting[i] = -1;
    }
}

// A mono clip takes two rows, one for its channel and one for the duplicate. Otherwise the clamp
// keeps the count within the 16-entry arrays: 20 source channels give 16 rows, and a count of zero
// or less gives none.
int AudioRoutingDialog::RowCount() const {
    return Mono() ? 2 : std::clamp(m_nSourceChannels, 0, kRows);
}

void AudioRoutingDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const int rows = RowCount();
    // The longer side decides the list length, so a 6-channel clip on 2 outputs still offers
    // Channel 1 to 6. The item index is the zero-based channel number stored in m_nRouting.
    const int items = std::max(m_nSourceChannels, m_nOutputChannels);
    for (int i = 0; i < kRows; ++i) {
        QString text = QStringLiteral("AUDIO CHANNEL %1 (%2) Routed to output channel: ")
                           .arg(i + 1)
                           .arg(i % 2 ? QStringLiteral("Right") : QStringLiteral("Left"));
        if (Mono() && i < 2)
            text = i == 0 ? QStringLiteral("AUDIO CHANNEL  Routed to output channel: ")
                          : QStringLiteral("AUDIO CHANNEL  Mono duplicated to channel: ");
        m_pLabels[i] = new QLabel(text, this);
        hx::kit::SetControlId(m_pLabels[i], 1465 + i);
        m_pCombos[i] = new QComboBox(this);
        hx::kit::SetControlId(m_pCombos[i], kComboIds[i]);
        grid->addWidget(m_pLabels[i], i, 0);
        grid->addWidget(m_pCombos[i], i, 1);
        if (i < rows) {
            for (int c = 1; c <= items; ++c)
                m_pCombos[i]->addItem(QStringLiteral("Channel %1").arg(c));
            // "None" gets the index right after the last channel, which is the value of items: 2
            // when there are two outputs. OnOK relies on it being past the outputs.
            if (Mono()) m_pCombos[i]->addItem(QStringLiteral("None"));
        } else {
            // Rows the clip has no channel for take no room.
            m_pLabels[i]->setEnabled(false);
            m_pCombos[i]->setEnabled(false);
            m_pLabels[i]->hide();
            m_pCombos[i]->hide();
        }
    }
    l->addLayout(grid);
    // The selection starts from the caller's routing for all 16 rows, hidden ones included,
    // because OnOK writes all of them back.
    for (int i = 0; i < kRows; ++i) m_nSelection[i] = m_nRouting[i];
    // A mono clip without a duplicate arrives with -1 in row 1, and pointing it at "None" shows
    // that as a choice instead of an empty combo box.
    if (Mono() && m_nRouting[1] < 0) m_nSelection[1] = items;
    // -1 is let through and leaves the combo box without a current item. An index beyond the list
    // falls back to its last entry.
    for (int i = 0; i < rows; ++i)
        m_pCombos[i]->setCurrentIndex(std::clamp(m_nSelection[i], -1, m_pCombos[i]->count() - 1));
    auto* row = new QHBoxLayout;
    QPushButton* reset = AddButton(this, row, "Reset", 3);
    connect(reset, &QPushButton::clicked, this, [this] { Reset(); });
    row->addStretch();
    AddButton(this, row, "OK", 1)->setDefault(true);
    AddButton(this, row, "Cancel", 2);
    l->addLayout(row);
    // The window stays at the layout's size hint, so it is only as tall as the visible rows need.
    l->setSizeConstraint(QLayout::SetFixedSize);
}

// Goes back to one-to-one routing, limited to the entries a combo box has. For a mono clip with
// one output the list is "Channel 1", "None", so row 1 lands on "None". m_nRouting keeps its old
// values until OK.
void AudioRoutingDialog::Reset() {
    for (int i = 0; i < kRows; ++i) {
        m_nSelection[i] = i;
        if (m_pCombos[i] && i < RowCount())
            m_pCombos[i]->setCurrentIndex(std::min(i, m_pCombos[i]->count() - 1));
    }
}

// Visible rows take their combo box index, where no current item gives -1, the same as not routed.
// Hidden rows keep what m_nSelection holds: the caller's own routing, or one-to-one after a Reset.
// The base class runs last, once m_nRouting is complete.
void AudioRoutingDialog::OnOK() {
    const int rows = RowCount();
    for (int i = 0; i < kRows; ++i) {
        if (i < rows && m_pCombos[i]) m_nSelection[i] = m_pCombos[i]->currentIndex();
        m_nRouting[i] = m_nSelection[i];
    }
    // "None", past the last output channel, is no duplicate.
    if (Mono() && m_nRouting[1] >= m_nOutputChannels) m_nRouting[1] = -1;
    CCustomDialog::OnOK();
}

// ---- ClipPanningDialog --------------------------------------------------------

ClipPanningDialog::ClipPanningDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Audio Panning  (Single selected channel)"));
    // Kept as a replaceable function so that the key state can be supplied from outside.
    // queryKeyboardModifiers asks for the state at this moment, while keyboardModifiers would give
    // the one known from the last event.
    ctrlDown = [] {
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    };
}

QString ClipPanningDialog::RightText() const {
    return Three(static_cast<int>(m_fPan));
}

// Cuts the fraction before subtracting, so that the two texts add up to 100: a pan of 33.7 shows
// "067" on the left and "033" on the right.
QString ClipPanningDialog::LeftText() const {
    return Three(100 - static_cast<int>(m_fPan));
}

void ClipPanningDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pMute = AddCheck(this, l, "Mute", 1254, m_nMute != 0);
    auto* values = new QHBoxLayout;
    m_pLeft = new QLabel(this);
    hx::kit::SetControlId(m_pLeft, 1449);
    m_pRight = new QLabel(this);
    hx::kit::SetControlId(m_pRight, 1141);
    values->addWidget(m_pLeft);
    values->addStretch();
    values->addWidget(m_pRight);
    l->addLayout(values);
    m_pSlider = new QSlider(Qt::Horizontal, this);
    hx::kit::SetControlId(m_pSlider, 1042);
    m_pSlider->setRange(0, 100);
    m_pSlider->setPageStep(1);
    m_pSlider->setTickInterval(5);
    m_pSlider->setTickPosition(QSlider::TicksBelow);
    m_pSlider->setMinimumWidth(m_pSlider->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 20);
    m_pSlider->setValue(static_cast<int>(m_fPan));
    l->addWidget(m_pSlider);
    auto* marks = new QHBoxLayout;
    marks->addWidget(new QLabel(QStringLiteral("Left"), this));
    marks->addStretch();
    marks->addWidget(new QLabel(QStringLiteral("Mid"), this));
    marks->addStretch();
    marks->addWidget(new QLabel(QStringLiteral("Right"), this));
    l->addLayout(marks);
    AddOkCancel(this, l);
    m_pLeft->setText(LeftText());
    m_pRight->setText(RightText());
    // Connected only after the slider has its starting value. Otherwise opening the dialog on a
    // pan of 48 would already snap it to 50, and a fractional pan would lose its fraction without
    // the user touching anything.
    connect(m_pSlider, &QSlider::valueChanged, this, &ClipPanningDialog::OnSlider);
}

// Positions 48, 49, 51 and 52 snap to 50, while 47 and 53 are kept. An empty ctrlDown counts as
// Ctrl not held.
void ClipPanningDialog::OnSlider(int pos) {
    m_fPan = static_cast<float>(pos);
    // Near the centre the pan snaps to it, unless Ctrl is held.
    if (pos > 47 && pos < 53 && pos != 50 && !(ctrlDown && ctrlDown())) {
        m_fPan = 50.0f;
        // Moving the slider from inside its own valueChanged handler would call OnSlider again, so
        // its signals are held back. The texts are set below in either case.
        const QSignalBlocker block(m_pSlider);
        m_pSlider->setValue(50);
    }
    m_pLeft->setText(LeftText());
    m_pRight->setText(RightText());
}

// Unlike the pan, the mute state is taken from its check box only here, so a cancelled dialog
// leaves m_nMute as it was.
void ClipPanningDialog::OnOK() {
    m_nMute = m_pMute->isChecked() ? 1 : 0;
    CCustomDialog::OnOK();
}

// ---- ClipVolumeDialog ---------------------------------------------------------

ClipVolumeDialog::ClipVolumeDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Clip Gain"));
}

// The slider counts downwards from the most gain, so the shown figure is turned round: 0 reads
// "020", the neutral 20 reads "000" and 100 reads "-80".
QString ClipVolumeDialog::ValueText() const {
    return Three(20 - static_cast<int>(m_fGain));
}

void ClipVolumeDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pValue = new QLabel(ValueText(), this);
    hx::kit::SetControlId(m_pValue, 1113);
    m_pValue->setAlignment(Qt::AlignHCenter);
    l->addWidget(m_pValue);
    auto* mid = new QHBoxLayout;
    m_pSlider = new QSlider(Qt::Vertical, this);
    hx::kit::SetControlId(m_pSlider, 1042);
    m_pSlider->setRange(0, 100);
    m_pSlider->setPageStep(1);
    m_pSlider->setTickInterval(5);
    m_pSlider->setTickPosition(QSlider::TicksBothSides);
    // Position 0 (the most gain) at the top.
    m_pSlider->setInvertedAppearance(true);
    m_pSlider->setMinimumHeight(m_pSlider->fontMetrics().height() * 12);
    m_pSlider->setValue(static_cast<int>(m_fGain));
    auto* marks = new QVBoxLayout;
    marks->addWidget(new QLabel(QStringLiteral("Max"), this));
    marks->addStretch();
    marks->addWidget(new QLabel(QStringLiteral("0"), this));
    marks->addStretch(4);
    marks->addWidget(new QLabel(QStringLiteral("Min"), this));
    mid->addStretch();
    mid->addWidget(m_pSlider);
    mid->addLayout(marks);
    mid->addStretch();
    l->addLayout(mid);
    // Connected after setValue, so a fractional gain handed in by the caller survives until the
    // slider is really moved.
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int pos) {
        m_fGain = static_cast<float>(pos);
        m_pValue->setText(ValueText());
    });
    auto* row = new QHBoxLayout;
    QPushButton* clear = AddButton(this, row, "Clear", 3);
    connect(clear, &QPushButton::clicked, this, [this] { Clear(); });
    row->addStretch();
    AddButton(this, row, "OK", 1)->setDefault(true);
    l->addLayout(row);
}

// Puts the gain back to the unchanged value and can be called before the controls exist. With the
// slider's signals blocked, its handler does not run, so the label has to be updated here.
void ClipVolumeDialog::Clear() {
    m_fGain = 20.0f;
    if (m_pSlider) {
        const QSignalBlocker block(m_pSlider);
        m_pSlider->setValue(20);
    }
    if (m_pValue) m_pValue->setText(ValueText());
}

}  // namespace hx::clipui

#include "moc_AudioClipDialogs.cpp"
