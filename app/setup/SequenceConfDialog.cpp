/*
 * Runs a modal form whose public members carry the values in and out. The caller fills them,
 * OnInitDialog builds the controls, optionally replaces format and aspect ratio with saved
 * defaults, and copies the members into the controls. OnOK copies the controls back, saves the
 * defaults if asked, and closes with IDOK. The control pointers are null until OnInitDialog has
 * run, so Exchange cannot be used before that.
 */
#include "app/setup/SequenceConfDialog.h"
#include "app/setup/SetupTexts.h"

#include <QLabel>
#include <QPushButton>
#include <cstdlib>

#include "app/setup/SetupPageBase.h"
#include "common/core/RegistryAccess.h"
#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/Dialogs.h"

namespace {

QRect du(int x, int y, int w, int h) {
    return CSetupPage::Du(x, y, w, h);
}

// The label sits 66 units left of the field and 2 lower, to line up with its text. Both widgets
// belong to parent, which deletes them.
CCustomEdit* addEdit(QWidget* parent, int id, const QString& label, int y, bool readOnly) {
    auto* l = new QLabel(label, parent);
    l->setGeometry(du(6, y + 2, 64, 10));
    auto* e = new CCustomEdit(parent);
    e->setGeometry(du(72, y, 170, 12));
    e->setReadOnly(readOnly);
    hx::kit::SetControlId(e, id);
    return e;
}

// The integer value of a text as the class library's conversion gives it:
// leading blanks and a sign, then digits up to the first other character;
// 0 when none ("16:9" is 16, "abc" is 0).
int leadingInteger(const QString& text) {
    // Parsing in 64 bits lets the checks below see a value beyond int and clamp it: "3000000000"
    // gives 2147483647 and does not wrap to a negative number.
    const std::string s = text.toStdString();
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

// Loading and saving the defaults both open the registry through here, so they work below the same
// base key.
CRegistryAccess registry() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

// One text field and its string either way, so Exchange lists each field once.
void exchangeText(bool save, QLineEdit* field, QString& value) {
    if (save)
        value = field->text();
    else
        field->setText(value);
}

}  // namespace

SequenceConfDialog::SequenceConfDialog(QWidget* parent) : CCustomDialog(11168, parent) {
    hx::setup::RegisterSetupTexts();
}

// The position in this list is the value of m_nFormat and of the stored "m_FormatMode", so 5 means
// "25.00Fps Progressive". Reordering or inserting names changes the meaning of saved defaults, and
// the number of names has to match kFormatCount.
QStringList SequenceConfDialog::FormatNames() {
    return {"PAL 50.00i Interlaced", "NTSC 59.94i Interlaced", "NTSC 60.00i Interlaced",
            "23.98Fps Progressive",  "24.00Fps Progressive",   "25.00Fps Progressive",
            "29.97Fps Progressive",  "30.00Fps Progressive",   "50.00Fps Progressive",
            "59.94Fps Progressive",  "60.00Fps Progressive"};
}

void SequenceConfDialog::OnInitDialog() {
    setWindowTitle("Sequence Settings");
    setFixedSize(du(0, 0, 322, 126).size());
    m_pTitle = addEdit(this, 1113, "Title", 6, true);
    m_pStartImage = addEdit(this, 1114, "Start Image File", 20, true);
    m_pFrames = addEdit(this, 1115, "Frames", 34, false);
    m_pTape = addEdit(this, 1116, "Tape", 48, false);
    m_pTapeTcIn = addEdit(this, 1117, "Tape TimeCode IN", 62, false);

    auto* fl = new QLabel("Format", this);
    fl->setGeometry(du(6, 78, 64, 10));
    m_pFormat = new CVisualComboBox(this);
    m_pFormat->SetImageWidth(0);
    m_pFormat->addItems(FormatNames());
    m_pFormat->setGeometry(du(72, 76, 110, 14));
    hx::kit::SetControlId(m_pFormat, 1003);

    auto* al = new QLabel("AspectRatio X:Y", this);
    al->setGeometry(du(190, 78, 60, 10));
    m_pAspectX = new CCustomEdit(this);
    m_pAspectX->setGeometry(du(252, 76, 28, 12));
    hx::kit::SetControlId(m_pAspectX, 1118);
    m_pAspectY = new CCustomEdit(this);
    m_pAspectY->setGeometry(du(284, 76, 28, 12));
    hx::kit::SetControlId(m_pAspectY, 1119);

    auto* rl = new QLabel("Fps", this);
    rl->setGeometry(du(250, 8, 20, 10));
    rl->hide();
    m_pFrameRate = new CCustomEdit(this);
    m_pFrameRate->setGeometry(du(272, 6, 40, 12));
    hx::kit::SetControlId(m_pFrameRate, 1120);
    // Hidden but still created, because Exchange uses this field without a check; the caller's
    // frame rate text passes through it on OK.
    m_pFrameRate->hide();

    m_pSaveDefault = new CCustomCheckButton("Save as Default", CCustomCheckButton::CheckBox, this);
    m_pSaveDefault->setGeometry(du(6, 106, 100, 12));
    hx::kit::SetControlId(m_pSaveDefault, 1254);

    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(du(265, 104, 50, 14));
    ok->setDefault(true);
    hx::kit::SetControlId(ok, hx::kit::kIdOk);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setGeometry(du(210, 104, 50, 14));
    hx::kit::SetControlId(cancel, hx::kit::kIdCancel);

    // Runs before the closing Exchange(false), so the fields show the saved values. The members
    // themselves are overwritten here, so they no longer hold the caller's format and aspect even
    // if the operator cancels.
    if (m_bUseSavedDefaults != 0) {
        const CRegistryAccess r = registry();
        // The signed cast undoes the unsigned one in OnOK: -1 is stored as 4294967295 and read
        // back as -1.
        m_strAspectX = QString::asprintf(
            "%d", static_cast<int32_t>(r.ReadDword(kRegistryKey, "m_AspectX", 4)));
        m_strAspectY = QString::asprintf(
            "%d", static_cast<int32_t>(r.ReadDword(kRegistryKey, "m_AspectY", 3)));
        // The stored index chooses from the list: one the list does not have
        // falls back to the first format.
        const auto mode = static_cast<int32_t>(r.ReadDword(kRegistryKey, "m_FormatMode", 0));
        m_nFormat = (mode >= 0 && mode < kFormatCount) ? mode : 0;
    }
    Exchange(false);
}

// With save set, the controls go into the members; otherwise the members go into the controls. A
// format outside the list shows as the first entry when loading, while saving takes the current
// index as it is.
void SequenceConfDialog::Exchange(bool save) {
    exchangeText(save, m_pTitle, m_strTitle);
    exchangeText(save, m_pStartImage, m_strStartImageFile);
    exchangeText(save, m_pFrames, m_strFrames);
    exchangeText(save, m_pTape, m_strTape);
    exchangeText(save, m_pTapeTcIn, m_strTapeTcIn);
    if (save)
        m_nFormat = m_pFormat->currentIndex();
    else
        m_pFormat->setCurrentIndex(m_nFormat >= 0 && m_nFormat < kFormatCount ? m_nFormat : 0);
    exchangeText(save, m_pAspectX, m_strAspectX);
    exchangeText(save, m_pAspectY, m_strAspectY);
    if (save)
        m_bSaveAsDefault = m_pSaveDefault->isChecked() ? 1 : 0;
    else
        m_pSaveDefault->setChecked(m_bSaveAsDefault != 0);
    exchangeText(save, m_pFrameRate, m_strFrameRate);
}

// Exchange comes first because the check box and the values to store are read from the members.
// The registry gets numbers while the members keep the typed text: "16:9" in the X field is stored
// as 16, but the caller still reads "16:9".
void SequenceConfDialog::OnOK() {
    Exchange(true);
    if (m_bSaveAsDefault != 0) {
        const CRegistryAccess r = registry();
        r.WriteDword(kRegistryKey, "m_AspectX",
                     static_cast<uint32_t>(leadingInteger(m_strAspectX)));
        r.WriteDword(kRegistryKey, "m_AspectY",
                     static_cast<uint32_t>(leadingInteger(m_strAspectY)));
        r.WriteDword(kRegistryKey, "m_FormatMode", static_cast<uint32_t>(m_nFormat));
    }
    EndDialog(hx::IDOK);
}

#include "moc_SequenceConfDialog.cpp"
