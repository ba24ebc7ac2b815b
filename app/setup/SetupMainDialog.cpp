/*
 * Runs the settings window: it creates the pages once, sizes the window to fit them and shows one
 * at a time. OnInitDialog makes the tab strip, line and buttons before BuildPages, because the
 * layout step measures them all. A tab click and the first display both end in ShowPage, which
 * hides the other pages and shows the chosen one, which then reloads its settings. The tab index
 * ties together the label table, makePage, m_Pages and the typed page accessors.
 */
#include "app/setup/SetupMainDialog.h"

#include <algorithm>

#include <QFrame>
#include <QPushButton>

#include "app/setup/SetupDmx.h"
#include "app/setup/SetupEmail.h"
#include "app/setup/SetupKeyboard.h"
#include "app/setup/SetupPageBase.h"
#include "app/setup/SetupProgram.h"
#include "app/setup/SetupTexts.h"
#include "app/setup/SetupTimeline.h"
#include "app/setup/SetupTrimWin.h"
#include "common/kit/Bars.h"
#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/StringTable.h"

namespace {

struct TabRow {
    uint32_t labelId;
};
// The position in this table is the tab number, so its order must match the cases of makePage and
// the fixed indexes in the accessors at the end.
const TabRow kTabs[SetupMainDialog::kPageCount] = {
    {hx::str::TAB_PROGRAM},
    {hx::str::TAB_DMX_DEVICE},
    {hx::str::TAB_TIMELINE},
    {hx::str::TAB_TRIM_WINDOW},
    {hx::str::TAB_HOTKEY},
    // The mail account: its password lives outside the settings store, so
    // this page is where it is set.
    {hx::setup::kStrTabEmail},
};

// BuildPages uses the result without a null check, so each index below kPageCount needs a case
// here.
CSetupPage* makePage(int tab, QWidget* parent, hx::setup::SetupServices& services) {
    switch (tab) {
    case 0: return new SetupProgram(parent, services);
    case 1: return new SetupDmx(parent, services);
    case 2: return new SetupTimeline(parent, services);
    case 3: return new SetupTrimWin(parent, services);
    case 4: return new SetupKeyboard(parent, services);
    case 5: return new SetupEmail(parent, services);
    default: return nullptr;
    }
}

// Pages sit below the tabs, 24 pixels from the top of the client area.
constexpr int kPageTop = 24;

}  // namespace

// Without services the reference binds to the window's own m_NoServices, which is declared before
// m_Services and so already constructed at this point.
SetupMainDialog::SetupMainDialog(QWidget* parent, hx::setup::SetupServices* services)
    : CChildDialog(162, parent), m_Services(services != nullptr ? *services : m_NoServices) {
    hx::setup::RegisterSetupTexts();
}

// The pages hold a reference to the services, which may be m_NoServices. Deleting them here,
// rather than leaving them to the QWidget destructor, ends them while that member still exists.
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
    // A tool window with a caption and a close box, above its owner only
    // (never above other programs' windows).
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    m_pTab = new CCustomTabCtrl(this);
    hx::kit::SetControlId(m_pTab, 1535);
    m_pTab->setUsesScrollButtons(false);
    m_pTab->setExpanding(false);
    connect(m_pTab, &CCustomTabCtrl::SelChange, this,
            [this](int current) { OnTabChange(current); });

    m_pLine = new QFrame(this);
    m_pLine->setFrameShape(QFrame::HLine);

    m_pOk = new QPushButton("OK", this);
    m_pOk->setDefault(true);
    hx::kit::SetControlId(m_pOk, hx::kit::kIdOk);
    m_pCancel = new QPushButton(QString::fromStdString(hx::translateText("Cancel")), this);
    hx::kit::SetControlId(m_pCancel, hx::kit::kIdCancel);

    // Must follow the creation of the line and both buttons, since BuildPages ends in Arrange,
    // which places them.
    BuildPages();
    ShowPage(m_nCurTab);
}

void SetupMainDialog::ShowInParent(QWidget*) {
    // Always over the frame it was made for, never inside another window.
    CChildDialog::ShowInParent(IsCreated() ? parentWidget() : StoredParent());
    activateWindow();
}

void SetupMainDialog::BuildPages() {
    // Emptying and refilling the strip changes its current tab. With its signals blocked, none of
    // these steps reaches OnTabChange and shows a page halfway through.
    const QSignalBlocker block(m_pTab);
    while (m_pTab->count() > 0) m_pTab->removeTab(0);
    for (int tab = 0; tab < kPageCount; ++tab) {
        m_pTab->insertTab(tab, QString::fromStdString(hx::loadString(kTabs[tab].labelId)));
        // A second call renews the labels only; existing pages and their controls are kept.
        if (m_Pages[tab] == nullptr) {
            m_Pages[tab] = makePage(tab, this, m_Services);
            m_Pages[tab]->CreateHiddenWithFlag(0);
        }
    }
    m_pTab->setCurrentIndex(m_nCurTab);
    // Comes last because it measures the tabs and the pages made above.
    Arrange();
}

// Example: if no page needs more than the base size of 450 x 373 pixels and the tabs are narrower,
// the pages start at 24, the line lies at 397 and the buttons at 405. With buttons 80 wide, OK
// starts at 362 and Cancel at 274, 8 pixels apart.
void SetupMainDialog::Arrange() {
    // Sized from the content in the language in use: the widest page (each
    // fitted to its texts), the whole tab strip, the buttons' own widths.
    QSize page = CSetupPage::Du(0, 0, 300, 230).size();
    for (CSetupPage* p : m_Pages)
        if (p != nullptr) {
            const QRect content = p->childrenRect();
            page = page.expandedTo(QSize(content.right() + 8, content.bottom() + 8));
        }
    int tabs = 0;
    for (int i = 0; i < m_pTab->count(); ++i) tabs += m_pTab->tabSizeHint(i).width();
    // A long translated tab strip can widen the window beyond its widest page; every page is then
    // given the full width.
    const int width = std::max(page.width(), tabs + 2);
    const int tabHeight = kPageTop - 2;
    const int pageTop = tabHeight + 2;
    m_pTab->setGeometry(0, 1, width, tabHeight);
    for (CSetupPage* p : m_Pages)
        if (p != nullptr) p->setGeometry(0, pageTop, width, page.height());
    const int lineY = pageTop + page.height();
    m_pLine->setGeometry(0, lineY, width, 2);
    const QSize ok = m_pOk->sizeHint(), cancel = m_pCancel->sizeHint();
    const int buttonWidth = std::max(ok.width(), cancel.width());
    const int buttonY = lineY + 8;
    m_pOk->setGeometry(width - 8 - buttonWidth, buttonY, buttonWidth, ok.height());
    m_pCancel->setGeometry(width - 16 - 2 * buttonWidth, buttonY, buttonWidth, cancel.height());
    setFixedSize(width, buttonY + ok.height() + 8);
}

// Callers may pass a tab that the strip does not show as current. The strip is then moved with its
// signals blocked, so that it does not call back into ShowPage through OnTabChange.
void SetupMainDialog::ShowPage(int tab) {
    m_nCurTab = tab;
    if (m_pTab != nullptr && tab >= 0 && tab < m_pTab->count() && m_pTab->currentIndex() != tab) {
        const QSignalBlocker block(m_pTab);
        m_pTab->setCurrentIndex(tab);
    }
    CSetupPage* page = Page(tab);
    // With no page for the tab, page is null and this loop hides every page.
    for (CSetupPage* p : m_Pages)
        if (p != nullptr && p != page) p->HidePanel();
    if (page != nullptr) page->ShowInParent(this);
}

void SetupMainDialog::OnTabChange(int current) {
    ShowPage(current);
}

// Writes the record as it stands; the controls are not read here, so a page must have put its
// changes into the record before.
void SetupMainDialog::OnOK() {
    g_ConfigStore.Save(hx::SettingsStore::instance(), m_Services.Keyring());
    CChildDialog::OnOK();
}

CSetupPage* SetupMainDialog::Page(int tab) const {
    return (tab >= 0 && tab < kPageCount) ? m_Pages[tab] : nullptr;
}
// This and the accessors below rely on makePage creating exactly this type at this index. Before
// the pages are built the entry is null, and the cast keeps it null.
SetupProgram* SetupMainDialog::ProgramPage() const {
    return static_cast<SetupProgram*>(m_Pages[0]);
}
SetupDmx* SetupMainDialog::DmxPage() const {
    return static_cast<SetupDmx*>(m_Pages[1]);
}
SetupTimeline* SetupMainDialog::TimelinePage() const {
    return static_cast<SetupTimeline*>(m_Pages[2]);
}
SetupTrimWin* SetupMainDialog::TrimPage() const {
    return static_cast<SetupTrimWin*>(m_Pages[3]);
}
SetupKeyboard* SetupMainDialog::KeyboardPage() const {
    return static_cast<SetupKeyboard*>(m_Pages[4]);
}
SetupEmail* SetupMainDialog::EmailPage() const {
    return static_cast<SetupEmail*>(m_Pages[5]);
}

#include "moc_SetupMainDialog.cpp"
