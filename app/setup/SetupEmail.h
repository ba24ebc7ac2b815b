// "Email" page of the settings window: the notification mail account. The
// page says where the password is kept, since it never goes to the settings
// store in the clear (the desktop keyring when one answers, else memory for
// this session only).
#pragma once

#include "app/setup/SetupPageBase.h"

class SetupEmail : public CSetupPage {
    Q_OBJECT
public:
    // services: what the page asks of the program; it must outlive the page.
    SetupEmail(QWidget* parent, hx::setup::SetupServices& services);

    void LoadFromSettings() override;
    void SaveToSettings() override;

    // The text that tells where the password is kept now.
    QString PasswordStorageText() const;

protected:
    void OnInitDialog() override;

private:
    void Exchange(bool save);
    void UpdateStorageText();

    struct TextField {
        int id;
        CCustomEdit* edit;
        QString value;
    };
    std::vector<TextField> m_Texts;  // From, To, Cc, User, Password, SMTP server, Station ID
    int m_bEnableEmail = 0;
    int m_bDiskFull = 0;
    int m_bFrameLost = 0;
    CCustomCheckButton* m_pEnable = nullptr;
    CCustomCheckButton* m_pDiskFull = nullptr;
    CCustomCheckButton* m_pFrameLost = nullptr;
    QLabel* m_pStorage = nullptr;
};
