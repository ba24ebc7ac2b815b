// The settings window ("Preferences"): a modeless, always-on-top panel with
// one tab per page. Every page stores its changes at once; OK saves the whole
// store again and hides the window, Cancel and the close box only hide it.
#pragma once

#include <array>

#include "app/setup/SetupServices.h"
#include "common/kit/KitWindows.h"

class CCustomTabCtrl;
class QFrame;
class QPushButton;
class CSetupPage;
class SetupProgram;
class SetupDmx;
class SetupTimeline;
class SetupTrimWin;
class SetupKeyboard;
class SetupEmail;

class SetupMainDialog : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kPageCount = 6;

    // services: what the pages ask of the program (none: the base class's
    // answers, no device manager and no node); it must outlive the window.
    explicit SetupMainDialog(QWidget* parent, hx::setup::SetupServices* services = nullptr);
    ~SetupMainDialog() override;

    // Shows the window as a topmost tool window over its parent.
    void ShowInParent(QWidget* parent) override;

    // Rebuilds the tabs and creates the pages that do not exist yet.
    void BuildPages();
    // Shows the page of tab and hides the others; a tab without a page
    // shows nothing.
    void ShowPage(int tab);
    int CurrentTab() const { return m_nCurTab; }
    CCustomTabCtrl* TabCtrl() const { return m_pTab; }

    // Null for an index without a page, and for every index until the window
    // was first shown (the pages are built then).
    CSetupPage* Page(int tab) const;
    SetupProgram* ProgramPage() const;
    SetupDmx* DmxPage() const;
    SetupTimeline* TimelinePage() const;
    SetupTrimWin* TrimPage() const;
    SetupKeyboard* KeyboardPage() const;
    SetupEmail* EmailPage() const;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void OnTabChange(int current);
    // Places tabs, pages and buttons by their size hints.
    void Arrange();

    CCustomTabCtrl* m_pTab = nullptr;
    QFrame* m_pLine = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    hx::setup::SetupServices m_NoServices;
    hx::setup::SetupServices& m_Services;
    int m_nCurTab = 0;
    std::array<CSetupPage*, kPageCount> m_Pages{};
};
