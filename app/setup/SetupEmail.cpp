/*
 * Fills the mail page with its controls and carries their values between three places: the
 * widgets, the page's members and the main settings record. Loading goes from record to members to
 * widgets, saving goes the other way and ends by storing the record. A click on a check box or a
 * text field losing the focus saves the whole page, so no field is stored on its own.
 */
#include "app/setup/SetupEmail.h"

#include <QLabel>
#include <cstring>

#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/StringTable.h"

namespace {

// Control ids of the page's fields, in the order of m_Texts.
constexpr int kIdFrom = 1601;
constexpr int kIdTo = 1602;
constexpr int kIdCc = 1603;
constexpr int kIdUser = 1604;
constexpr int kIdPassword = 1605;
constexpr int kIdSmtp = 1606;
constexpr int kIdStation = 1607;
constexpr int kIdEnable = 1610;
constexpr int kIdDiskFull = 1611;
constexpr int kIdFrameLost = 1612;
constexpr int kIdStorage = 1615;
// Every mail text field holds 254 characters and the NUL.
constexpr int kMailTextMax = sizeof(MainConfig::sFrom) - 1;

// The default branch serves kIdStation, but also any id without a case. A new text field needs its
// own case here, or it would read and overwrite the station ID.
char* fieldOf(MainConfig& c, int id) {
    switch (id) {
    case kIdFrom: return c.sFrom;
    case kIdTo: return c.sTo;
    case kIdCc: return c.sCc1;
    case kIdUser: return c.sUser;
    case kIdPassword: return c.sPasswd;
    case kIdSmtp: return c.sSmtpSrv;
    default: return c.sStationID;
    }
}

// A field's text, never read past its end.
std::string textOf(const char* field, size_t size) {
    // strnlen stops at size when the field holds no NUL, so a completely filled field yields
    // exactly size characters.
    return std::string(field, strnlen(field, size));
}

}  // namespace

SetupEmail::SetupEmail(QWidget* parent, hx::setup::SetupServices& services)
    : CSetupPage(11199, parent, services) {}

void SetupEmail::OnInitDialog() {
    m_pEnable = AddCheck(kIdEnable, "Enable Email Notifications", Du(8, 6, 150, 11));
    m_pDiskFull = AddCheck(kIdDiskFull, "Notify Disk Full", Du(20, 20, 120, 11));
    m_pFrameLost = AddCheck(kIdFrameLost, "Notify Frame Lost", Du(150, 20, 120, 11));
    struct Row {
        int id;
        const char* label;
    };
    // The order counts: the rows are pushed to m_Texts as listed, and entry 4 is taken below as
    // the password field.
    const Row rows[] = {{kIdFrom, "From"},
                        {kIdTo, "To"},
                        {kIdCc, "Cc"},
                        {kIdUser, "User"},
                        {kIdPassword, "Password"},
                        {kIdSmtp, "SMTP Server"},
                        {kIdStation, "Station ID"}};
    // Rows are 18 dialog units apart: the seven edits start at 40, 58 and so on to 148, which
    // leaves y at 166 for the storage line.
    int y = 40;
    for (const Row& r : rows) {
        AddLabel(0, r.label, Du(8, y + 2, 60, 10));
        CCustomEdit* e = AddEdit(r.id, Du(72, y, 200, 13), kMailTextMax);
        m_Texts.push_back({r.id, e, QString()});
        y += 18;
    }
    // The password is never shown, not even while typed.
    CCustomEdit* password = m_Texts[4].edit;
    password->setEchoMode(QLineEdit::Password);
    m_pStorage = AddLabel(kIdStorage, QString(), Du(72, y, 220, 10));

    auto save = [this] { SaveToSettings(); };
    for (CCustomCheckButton* b : {m_pEnable, m_pDiskFull, m_pFrameLost})
        connect(b, &QAbstractButton::clicked, this, save);
    // Text is saved when the field is left, not on each keystroke.
    for (TextField& t : m_Texts) OnFocusOut(t.edit, save);
    UpdateStorageText();
}

QString SetupEmail::PasswordStorageText() const {
    return m_pStorage != nullptr ? m_pStorage->text() : QString();
}

void SetupEmail::UpdateStorageText() {
    const uint32_t id = hx::passwordStorage(m_Services.Keyring()) == hx::PasswordStorage::Keyring
        ? hx::setup::kStrPasswordInKeyring
        : hx::setup::kStrPasswordSessionOnly;
    m_pStorage->setText(QString::fromStdString(hx::loadString(id)));
}

// The boxes are greyed after the transfer, so they follow the new value of m_bEnableEmail in both
// directions.
void SetupEmail::Exchange(bool save) {
    ExchangeCheck(save, m_pEnable, m_bEnableEmail);
    ExchangeCheck(save, m_pDiskFull, m_bDiskFull);
    ExchangeCheck(save, m_pFrameLost, m_bFrameLost);
    for (TextField& t : m_Texts) ExchangeText(save, t.edit, t.value);
    // What is notified matters only while notifications are on; the boxes
    // keep their values for when they are turned on again.
    const bool on = m_bEnableEmail != 0;
    m_pDiskFull->setEnabled(on);
    m_pFrameLost->setEnabled(on);
}

void SetupEmail::LoadFromSettings() {
    LoadStored();
    MainConfig& c = g_ConfigStore.mainConfig;
    m_bEnableEmail = c.iEnableEmail;
    m_bDiskFull = c.isDiskFullNotif;
    m_bFrameLost = c.isFrameLostNotif;
    // sizeof(c.sFrom) stands for the size of each text field here and in SaveToSettings, so the
    // fields that fieldOf returns must all be that large.
    for (TextField& t : m_Texts)
        t.value = QString::fromStdString(textOf(fieldOf(c, t.id), sizeof(c.sFrom)));
    Exchange(false);
    UpdateStorageText();
}

void SetupEmail::SaveToSettings() {
    // The members must be taken from the controls first; the record is filled from them, and only
    // then stored.
    Exchange(true);
    MainConfig& c = g_ConfigStore.mainConfig;
    c.iEnableEmail = static_cast<int8_t>(m_bEnableEmail);
    c.isDiskFullNotif = static_cast<int8_t>(m_bDiskFull);
    c.isFrameLostNotif = m_bFrameLost;
    for (TextField& t : m_Texts)
        hx::SetText(fieldOf(c, t.id), sizeof(c.sFrom), t.value.toStdString());
    SaveMainStored();
    // A keyring that refused the password leaves it for this session only.
    UpdateStorageText();
}

#include "moc_SetupEmail.cpp"
