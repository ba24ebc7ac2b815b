/*
 * Runs the dialogs for fades, speed, transition length, timecode entry, the active area and
 * markers, each filling its widgets in OnInitDialog and copying them back to members in OnOK.
 * Times travel as timecode text in the members and as whole milliseconds in the registry, with a
 * few local helpers converting between the two through CTimecode. The fade, speed and transition
 * dialogs start from stored defaults and write new ones only when the save box is ticked. The
 * speed dialog alone checks its input and can refuse OK, and the active area dialog keeps start,
 * stop and duration in step while the user edits.
 */
#include "app/clipui/ClipTimingDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

#include "app/clipui/ClipDialogParts.h"
#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/Dialogs.h"

namespace hx::clipui {

namespace {
// Gives each dialog its own registry branch under the shared root, for example "SpeedDialog" below
// kConfigKey.
std::string Key(const char* sub) {
    return std::string(kConfigKey) + "\\" + sub;
}

// The four helpers below pair up: this one and NominalMs use the nominal form of a timecode,
// ExactText and ParsedMs the other form. Swapping one for the other changes how the same text or
// time is read.
std::string NominalText(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    std::string out;
    tc.FormatNominal(&out);
    return out;
}

std::string ExactText(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    std::string out;
    tc.Format(&out);
    return out;
}

double ParsedMs(const std::string& text) {
    CTimecode tc;
    tc.Parse(text);
    return tc.GetMs();
}

double NominalMs(const std::string& text) {
    CTimecode tc;
    tc.ParseNominal(text);
    return tc.GetMs();
}
}  // namespace

// ---- ClipFadeDialog -----------------------------------------------------------

ClipFadeDialog::ClipFadeDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Fade In/Out"));
}

std::string ClipFadeDialog::SubKey() const {
    // Only a video fade that is not a Dmx fade gets its own branch; audio and Dmx fades share the
    // other. With both flags set the result is "FadeDialog". The flags must be set before the
    // dialog opens and stay unchanged, so that defaults are saved where they were read.
    return Key(m_nVideo != 0 && m_nDmx == 0 ? "FadeDialogVid" : "FadeDialog");
}

void ClipFadeDialog::LoadDefaults() {
    // Replaces whatever text the two fade members held. The stored numbers are milliseconds, with
    // 1000, one second, as the fallback.
    const CRegistryAccess r = Settings();
    m_strFadeIn = NominalText(r.ReadDword(SubKey(), "iDefaultFadeInValue", 1000));
    m_strFadeOut = NominalText(r.ReadDword(SubKey(), "iDefaultFadeOutValue", 1000));
}

void ClipFadeDialog::OnInitDialog() {
    LoadDefaults();
    // The Dmx flag is tested first, so it decides the title even when the video flag is set. The
    // constructor's title is only provisional because the flags are not known until now.
    setWindowTitle(m_nDmx ? QStringLiteral("Dmx Fade In/Out")
                          : (m_nVideo ? QStringLiteral("Video Fade In/Out")
                                      : QStringLiteral("Audio Fade In/Out")));
    auto* l = new QVBoxLayout(this);
    m_pIn = AddEdit(this, l, "Fade In", 1113, m_strFadeIn);
    m_pOut = AddEdit(this, l, "Fade Out", 1114, m_strFadeOut);
    m_pSave = AddCheck(this, l, "Save as Default   ", 1253, m_nSaveAsDefault != 0);
    auto* row = new QHBoxLayout;
    QPushButton* reset = AddButton(this, row, "Reset", 3);
    // Reset changes just the two fields. The members and the stored defaults stay as they are
    // until OK.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_pIn->setText(QStringLiteral("00:00:00:00"));
        m_pOut->setText(QStringLiteral("00:00:00:00"));
    });
    row->addStretch();
    AddButton(this, row, "OK", 1)->setDefault(true);
    AddButton(this, row, "Cancel", 2);
    l->addLayout(row);
}

void ClipFadeDialog::OnOK() {
    m_strFadeIn = Text(m_pIn);
    m_strFadeOut = Text(m_pOut);
    m_nSaveAsDefault = m_pSave->isChecked() ? 1 : 0;
    // Fractions of a millisecond are dropped before storing, as the registry value is a whole
    // number. The texts must already be in the members, since they are what gets parsed here.
    if (m_nSaveAsDefault) {
        CRegistryAccess r = Settings();
        r.WriteDword(SubKey(), "iDefaultFadeInValue",
                     static_cast<uint32_t>(std::trunc(ParsedMs(m_strFadeIn))));
        r.WriteDword(SubKey(), "iDefaultFadeOutValue",
                     static_cast<uint32_t>(std::trunc(ParsedMs(m_strFadeOut))));
    }
    CCustomDialog::OnOK();
}

// ---- ClipSpeedDialog ----------------------------------------------------------

ClipSpeedDialog::ClipSpeedDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral(" Clip Speed"));
}

void ClipSpeedDialog::ShowTrim() {
    // Padded to three digits, so 7 shows as "007" and the full value as "100".
    m_pTrim->setText(QString::asprintf("%03d", m_nTrimValue));
}

void ClipSpeedDialog::OnInitDialog() {
    // A clip that already runs at another speed shows that speed and keeps the caller's other
    // presets. Only a clip at exactly 100 percent is offered the stored defaults.
    if (m_fCurrentSpeed != 100.0) {
        m_fNewSpeed = m_fCurrentSpeed;
    } else {
        const CRegistryAccess r = Settings();
        const std::string key = Key("SpeedDialog");
        // The speed is stored in hundredths of a percent: 10000 reads back as 100.0 and 5050 as
        // 50.5.
        m_fNewSpeed = static_cast<int32_t>(r.ReadDword(key, "iDefaultSpeedChange", 10000)) / 100.0;
        m_nTrimValue = static_cast<int>(r.ReadDword(key, "m_CurTrimVal", 0));
        m_nFrameMode = static_cast<int>(r.ReadDword(key, "m_VarSpeedMode", 0));
        m_nKeepDuration = static_cast<int>(r.ReadDword(key, "m_KeepDur", 0));
    }
    // Applies to stored and preset values alike, and matches the slider's range set below.
    m_nTrimValue = std::clamp(m_nTrimValue, 0, 100);
    auto* l = new QVBoxLayout(this);
    auto* speedRow = new QHBoxLayout;
    auto* speeds = new QVBoxLayout;
    // QString::number shows six significant digits, and OnOK reads this text back, so a speed of
    // 33.33333333 returns as 33.3333 even when the user leaves the field alone.
    m_pNew = AddEdit(this, speeds, "New Speed %", 1113, QString::number(m_fNewSpeed).toStdString());
    m_pCurrent = AddEdit(this, speeds, "Current Speed %", 1116,
                         QString::number(m_fCurrentSpeed).toStdString());
    m_pCurrent->setReadOnly(true);
    speedRow->addLayout(speeds, 1);
    auto* spin = new QWidget(this);
    hx::kit::SetControlId(spin, 1231);
    auto* spinLayout = new QVBoxLayout(spin);
    spinLayout->setContentsMargins(0, 0, 0, 0);
    for (int delta : {+1, -1}) {
        auto* b = new QToolButton(spin);
        b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
        // The step is captured by value because the loop variable is gone when the click arrives.
        // Text that is not a number counts as 0, so the up arrow then gives 1. The range is not
        // checked until OK.
        connect(b, &QToolButton::clicked, this, [this, delta] {
            m_pNew->setText(QString::number(m_pNew->text().toDouble() + delta));
        });
        spinLayout->addWidget(b);
    }
    speedRow->addWidget(spin);
    QPushButton* take = AddButton(this, speedRow, ">", 4);
    connect(take, &QPushButton::clicked, this,
            [this] { m_pNew->setText(QString::number(m_fCurrentSpeed)); });
    l->addLayout(speedRow);
    m_pKeep = AddCheck(this, l, "Keep Duration", 1252, m_nKeepDuration != 0);
    // The buttons come back in list order and are kept in m_pModes, so the index of a button is
    // the frame mode that OnOK stores.
    std::vector<QRadioButton*> modes;
    AddRadios(this, l, "Frame Mode",
              {{"Both Fields", 1249},
               {"Field1 Only", 1250},
               {"Field2 Only", 1251},
               {"Progressive", 1254}},
              std::clamp(m_nFrameMode, 0, 3), &modes);
    for (int i = 0; i < 4; ++i) m_pModes[i] = modes[static_cast<size_t>(i)];
    auto* trimRow = new QHBoxLayout;
    trimRow->addWidget(new QLabel(QStringLiteral("Bandwidth Trimmer"), this));
    m_pSlider = new QSlider(Qt::Horizontal, this);
    hx::kit::SetControlId(m_pSlider, 1042);
    m_pSlider->setRange(0, 100);
    m_pSlider->setPageStep(10);
    m_pSlider->setTickInterval(10);
    m_pSlider->setTickPosition(QSlider::TicksBelow);
    m_pSlider->setValue(m_nTrimValue);
    trimRow->addWidget(m_pSlider, 1);
    m_pTrim = new QLineEdit(this);
    hx::kit::SetControlId(m_pTrim, 1120);
    // The box only mirrors the slider; the value cannot be typed.
    m_pTrim->setEnabled(false);
    trimRow->addWidget(m_pTrim);
    l->addLayout(trimRow);
    // Fills in the initial value by hand, because the slider was set before its signal was
    // connected. Connecting afterwards also means ShowTrim is not called before the text box
    // exists.
    ShowTrim();
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int v) {
        m_nTrimValue = v;
        ShowTrim();
    });
    m_pSave = AddCheck(this, l, "Save as Default   ", 1253, m_nSaveAsDefault != 0);
    auto* row = new QHBoxLayout;
    QPushButton* reset = AddButton(this, row, "Reset", 3);
    // The frame mode and the save box are left alone.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_pNew->setText(QStringLiteral("100"));
        m_pKeep->setChecked(false);
        m_nTrimValue = 0;
        m_pSlider->setValue(0);
        // Needed for the case where the slider already stands at 0: setValue then emits no signal.
        ShowTrim();
    });
    row->addStretch();
    AddButton(this, row, "OK", 1)->setDefault(true);
    AddButton(this, row, "Cancel", 2);
    l->addLayout(row);
}

void ClipSpeedDialog::OnOK() {
    bool ok = false;
    // An empty field or one that is not a number clears ok and is refused in the same way as a
    // speed outside the limits.
    const double speed = m_pNew->text().trimmed().toDouble(&ok);
    if (!ok || speed < kMinSpeed || speed > kMaxSpeed) {
        hx::messageBox(this, "Please enter a number between 1 and 20000.", "DmxHalvex",
                       hx::mb::OK | hx::mb::ICONWARNING);
        // Returning without the base call keeps the dialog open, with the bad text selected for
        // retyping. The speed, duration and frame mode members have not been touched yet.
        m_pNew->setFocus();
        m_pNew->selectAll();
        return;
    }
    m_fNewSpeed = speed;
    m_nKeepDuration = m_pKeep->isChecked() ? 1 : 0;
    // With no button checked the frame mode would keep its former value.
    for (int i = 0; i < 4; ++i)
        if (m_pModes[i]->isChecked()) m_nFrameMode = i;
    m_nTrimValue = m_pSlider->value();
    m_nSaveAsDefault = m_pSave->isChecked() ? 1 : 0;
    if (m_nSaveAsDefault) {
        CRegistryAccess r = Settings();
        const std::string key = Key("SpeedDialog");
        // The inverse of the reading in OnInitDialog: 50.5 is stored as 5050. Anything finer than
        // a hundredth is cut off, so 33.339 is stored as 3333 and offered as 33.33 next time.
        r.WriteDword(key, "iDefaultSpeedChange", static_cast<uint32_t>(std::trunc(speed * 100.0)));
        r.WriteDword(key, "m_CurTrimVal", static_cast<uint32_t>(m_nTrimValue));
        r.WriteDword(key, "m_VarSpeedMode", static_cast<uint32_t>(m_nFrameMode));
        r.WriteDword(key, "m_KeepDur", static_cast<uint32_t>(m_nKeepDuration));
    }
    CCustomDialog::OnOK();
}

// ---- ClipTransitionDurDialog ----------------------------------------------------

ClipTransitionDurDialog::ClipTransitionDurDialog(QWidget* parent)
    : CCustomDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Set Transition Duration"));
}

void ClipTransitionDurDialog::OnInitDialog() {
    const CRegistryAccess r = Settings();
    // The stored default always replaces a duration set by the caller, so presetting m_strDuration
    // has no effect.
    m_strDuration =
        NominalText(r.ReadDword(Key("TransitionDialog"), "iDefaultTransitionDurValue", 1000));
    auto* l = new QVBoxLayout(this);
    m_pDuration = AddEdit(this, l, "Duration", 1113, m_strDuration);
    m_pSave = AddCheck(this, l, "Save as Default   ", 1253, m_nSaveAsDefault != 0);
    AddOkCancel(this, l);
}

void ClipTransitionDurDialog::OnOK() {
    // The text goes back as typed; it is converted to milliseconds only for the stored default.
    m_strDuration = Text(m_pDuration);
    m_nSaveAsDefault = m_pSave->isChecked() ? 1 : 0;
    if (m_nSaveAsDefault) {
        CRegistryAccess r = Settings();
        r.WriteDword(Key("TransitionDialog"), "iDefaultTransitionDurValue",
                     static_cast<uint32_t>(std::trunc(ParsedMs(m_strDuration))));
    }
    CCustomDialog::OnOK();
}

// ---- GotoSelTcDialog ------------------------------------------------------------

GotoSelTcDialog::GotoSelTcDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Go To Timecode"));
}

void GotoSelTcDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    // The preset timecode is shown unchanged, with no stored default involved.
    m_pEdit = AddEdit(this, l, "Timecode", 1086, m_strTimecode);
    AddOkCancel(this, l);
}

void GotoSelTcDialog::OnOK() {
    // No parsing happens here, so the caller receives the text exactly as entered.
    m_strTimecode = Text(m_pEdit);
    CCustomDialog::OnOK();
}

// ---- MovieEditDialog ------------------------------------------------------------

MovieEditDialog::MovieEditDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Active Area Info"));
}

void MovieEditDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pStart = AddEdit(this, l, "Start Time", 1086, m_strStart);
    m_pStop = AddEdit(this, l, "Stop Time", 1092, m_strStop);
    m_pDuration = AddEdit(this, l, "Duration", 1088, m_strDuration);
    // editingFinished fires on Enter or when the field loses focus, so half-typed timecodes are
    // not converted. It does not fire for setText, so the two handlers can write to each other's
    // fields without starting a loop.
    connect(m_pStart, &QLineEdit::editingFinished, this,
            &MovieEditDialog::OnStartOrDurationChanged);
    connect(m_pDuration, &QLineEdit::editingFinished, this,
            &MovieEditDialog::OnStartOrDurationChanged);
    connect(m_pStop, &QLineEdit::editingFinished, this, &MovieEditDialog::OnStopChanged);
    AddOkCancel(this, l);
}

// Duration is the fixed quantity in both handlers. Here the stop follows: a start of 10000 ms and
// a duration of 5000 ms give a stop of 15000 ms. Both inputs are cut to whole milliseconds before
// they are added.
void MovieEditDialog::OnStartOrDurationChanged() {
    const double start = std::trunc(NominalMs(Text(m_pStart)));
    const double duration = std::trunc(NominalMs(Text(m_pDuration)));
    m_pStop->setText(QString::fromStdString(ExactText(start + duration)));
}

// A new stop moves the start and leaves the length alone: with a duration of 5000 ms, a stop of
// 20000 ms puts the start at 15000 ms.
void MovieEditDialog::OnStopChanged() {
    const double stop = std::trunc(NominalMs(Text(m_pStop)));
    const double duration = std::trunc(NominalMs(Text(m_pDuration)));
    m_pStart->setText(QString::fromStdString(ExactText(stop - duration)));
}

void MovieEditDialog::OnOK() {
    m_strStart = Text(m_pStart);
    m_strStop = Text(m_pStop);
    m_strDuration = Text(m_pDuration);
    CCustomDialog::OnOK();
}

// ---- MarkerEditorDialog ---------------------------------------------------------

MarkerEditorDialog::MarkerEditorDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Marker Editor"));
}

void MarkerEditorDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    // The marker's time is a plain label, so this dialog shows it but cannot change it.
    auto* label = new QLabel(QString::fromStdString(m_strTimecode), this);
    hx::kit::SetControlId(label, 1448);
    l->addWidget(label);
    m_pDescription = AddEdit(this, l, "Description", 1447, m_strDescription);
    m_pShow = AddCheck(this, l, "Show Description on Rule", 1254, m_nShowDescription != 0);
    m_pPause = AddCheck(this, l, "Pause Play on Mark", 1255, m_nPausePlay != 0);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Special Position"), this));
    m_pPosition = new QComboBox(this);
    hx::kit::SetControlId(m_pPosition, 1534);
    // "None" takes index 0, so the entries for 1 to 9 sit at the index equal to their number and
    // the combo index can serve directly as the stored position.
    m_pPosition->addItem(QStringLiteral("None"));
    for (int i = 1; i <= 9; ++i) m_pPosition->addItem(QString::asprintf("P%d  Key %d", i, i));
    // A preset outside the ten entries is pulled to the nearest one: 12 selects the ninth position
    // and -1 selects "None".
    m_pPosition->setCurrentIndex(std::clamp(m_nSpecialPosition, 0, 9));
    row->addWidget(m_pPosition, 1);
    l->addLayout(row);
    auto* buttons = new QHBoxLayout;
    QPushButton* remove = AddButton(this, buttons, "Remove", 3);
    remove->setEnabled(false);
    remove->hide();
    buttons->addStretch();
    AddButton(this, buttons, "OK", 1)->setDefault(true);
    AddButton(this, buttons, "Cancel", 2);
    l->addLayout(buttons);
}

void MarkerEditorDialog::OnOK() {
    // All four answers are copied before the base call. The marker's timecode is not among them
    // because it was only displayed.
    m_strDescription = Text(m_pDescription);
    m_nShowDescription = m_pShow->isChecked() ? 1 : 0;
    m_nPausePlay = m_pPause->isChecked() ? 1 : 0;
    m_nSpecialPosition = m_pPosition->currentIndex();
    CCustomDialog::OnOK();
}

}  // namespace hx::clipui

#include "moc_ClipTimingDialogs.cpp"
