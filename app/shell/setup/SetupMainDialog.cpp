/*
 * Builds the settings window and switches between its pages. OnInitDialog makes the tab bar and
 * buttons, BuildPages fills the bar and creates the pages hidden, and ShowPage then opens the page
 * of m_nCurTab. A click on a tab returns through SelChange and OnTabChange to ShowPage. The tab
 * index links kTabs, makePage, m_Pages and the typed accessors, so their orders must agree.
 */
#include "app/shell/setup/SetupMainDialog.h"

#include <algorithm>

#include <QFrame>
#include <QPushButton>

#include "app/shell/setup/SetupDmx.h"
#include "app/shell/setup/SetupEmail.h"
#include "app/shell/setup/SetupKeyboard.h"
#include "app/shell/setup/SetupPageBase.h"
#include "app/shell/setup/SetupProgram.h"
#include "app/shell/setup/SetupTimeline.h"
#include "app/shell/setup/SetupTrimWin.h"
#include "common/kit/Bars.h"
#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/StringTable.h"

namespace {

struct TabRow {
    uint32_t labelId;
};
const TabRow kTabs[SetupMainDialog::kPageCount] = {
    {hx::str::TAB_PROGRAM}, {hx::str::TAB_DMX_DEVICE}, {hx::str::TAB_TIMELINE},
    {hx::str::TAB_TRIM_WINDOW}, {hx::str::TAB_HOTKEY},
    // The mail account: its password lives outside the settings store, so
    // this page is where it is set.
    {hx::setup::kStrTabEmail},
};

// BuildPages uses the result without a null check, so an index below kPageCount must have a case
// here.
CSetupPage* makePage(int tab, QWidget* parent) {
    switch (tab) {
    case 0: return new SetupProgram(parent);
    case 1: return new SetupDmx(parent);
    case 2: return new SetupTimeline(parent);
    case 3: return new SetupTrimWin(parent);
    case 4: return new SetupKeyboard(parent);
    case 5: return new SetupEmail(parent);
    default: return nullptr;
    }
}

// Pages sit below the tabs, 24 pixels from the top of the client area.
constexpr int kPageTop = 24;

}  // namespace

SetupMainDialog::SetupMainDialog(QWidget* parent) : CChildDialog(162, parent) {}

// Deleting a child widget takes it out of its parent's child list, so the base destructor does not
// delete it again. Before OnInitDialog the pointers are null and delete does nothing.
SetupMainDialog::~SetupMainDialog() {
    for (CSetupPage*& p : m_Pages) {
        delete p;
        p = nullptr;
    }
    delete m_pTab;
    m_pTab = nullptr;
}

void SetupMainDialog::OnInitDialog() {
    setWindowTitle(QString::fromStdString(hx::loadString(hx::setup::kStrPreferences)));
    // A topmost popup with a caption and a close box, owned by its parent.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::CustomizeWindowHint);
    setFixedSize(CSetupPage::Du(0, 0, 300, 266).size());

    m_pTab = new CCustomTabCtrl(this);
    hx::kit::SetControlId(m_pTab, 1535);
    m_pTab->setGeometry(CSetupPage::Du(0, 1, 300, 14).adjusted(0, 0, 0, 0));
    // This overrides the height set just above: 24 - 2 = 22 pixels, tied to kPageTop so that the
    // bar ends clear of the pages.
    m_pTab->setFixedHeight(kPageTop - 2);
    // Six tabs share the template's width: a slightly smaller face keeps
    // them all in view instead of behind scroll arrows.
    QFont tabFont = m_pTab->font();
    // Qt reports a pixel size of -1 for a font set in points, hence the second branch. Integer
    // arithmetic rounds down, 13 * 85 / 100 = 11, and the lower limit of 1 keeps a tiny font from
    // reaching 0, which Qt rejects.
    if (tabFont.pixelSize() > 0)
        tabFont.setPixelSize(std::max(1, tabFont.pixelSize() * 85 / 100));
    else
        tabFont.setPointSizeF(tabFont.pointSizeF() * 0.85);
    m_pTab->setFont(tabFont);
    m_pTab->setUsesScrollButtons(false);
    connect(m_pTab, &CCustomTabCtrl::SelChange, this, [this](int current) { OnTabChange(current); });

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setGeometry(CSetupPage::Du(0, 244, 300, 1));

    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(CSetupPage::Du(251, 249, 45, 14));
    ok->setDefault(true);
    hx::kit::SetControlId(ok, hx::kit::kIdOk);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setGeometry(CSetupPage::Du(202, 249, 45, 14));
    hx::kit::SetControlId(cancel, hx::kit::kIdCancel);

    BuildPages();
    ShowPage(m_nCurTab);
}

void SetupMainDialog::ShowInParent(QWidget*) {
    // Always over the frame it was made for, never inside another window.
    CChildDialog::ShowInParent(IsCreated() ? parentWidget() : StoredParent());
    activateWindow();
}

void SetupMainDialog::BuildPages() {
    // Filling the bar changes its current tab. Unblocked, that could reach OnTabChange, which
    // would overwrite m_nCurTab before it is restored below and show a page too early.
    const QSignalBlocker block(m_pTab);
    while (m_pTab->count() > 0) m_pTab->removeTab(0);
    for (int tab = 0; tab < kPageCount; ++tab) {
        m_pTab->insertTab(tab, QString::fromStdString(hx::loadString(kTabs[tab].labelId)));
        // Tabs are refilled on each call, but an existing page is kept, so a second call renews
        // the labels without losing page state.
        if (m_Pages[tab] == nullptr) {
            m_Pages[tab] = makePage(tab, this);
            m_Pages[tab]->CreateHiddenWithFlag(0);
            m_Pages[tab]->move(0, kPageTop);
            m_Pages[tab]->resize(CSetupPage::Du(0, 0, 300, 230).size());
        }
    }
    m_pTab->setCurrentIndex(m_nCurTab);
}

// Before OnInitDialog this just records the index, which then decides the page opened first. An
// index out of range hides the pages and shows none.
void SetupMainDialog::ShowPage(int tab) {
    m_nCurTab = tab;
    // After a click the bar already stands on this tab; a call from code has to move it, with
    // signals blocked so that the move does not call back into ShowPage.
    if (m_pTab != nullptr && tab >= 0 && tab < m_pTab->count() && m_pTab->currentIndex() != tab) {
        const QSignalBlocker block(m_pTab);
        m_pTab->setCurrentIndex(tab);
    }
    CSetupPage* page = Page(tab);
    for (CSetupPage* p : m_Pages)
        if (p != nullptr && p != page) p->HidePanel();
    if (page != nullptr) page->ShowInParent(this);
}

void SetupMainDialog::OnTabChange(int current) { ShowPage(current); }

void SetupMainDialog::OnOK() {
    // Saving comes before the base class handles OK, and nothing is gathered from the pages here,
    // so their changes must already be in the store.
    g_ConfigStore.Save();
    CChildDialog::OnOK();
}

CSetupPage* SetupMainDialog::Page(int tab) const {
    return (tab >= 0 && tab < kPageCount) ? m_Pages[tab] : nullptr;
}
// The unchecked casts here and below rely on the order in makePage. They give null until
// BuildPages has run.
SetupProgram* SetupMainDialog::ProgramPage() const { return static_cast<SetupProgram*>(m_Pages[0]); }
SetupDmx* SetupMainDialog::DmxPage() const { return static_cast<SetupDmx*>(m_Pages[1]); }
SetupTimeline* SetupMainDialog::TimelinePage() const { return static_cast<SetupTimeline*>(m_Pages[2]); }
SetupTrimWin* SetupMainDialog::TrimPage() const { return static_cast<SetupTrimWin*>(m_Pages[3]); }
SetupKeyboard* SetupMainDialog::KeyboardPage() const { return static_cast<SetupKeyboard*>(m_Pages[4]); }
SetupEmail* SetupMainDialog::EmailPage() const { return static_cast<SetupEmail*>(m_Pages[5]); }
