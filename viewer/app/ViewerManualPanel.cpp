/*
 * Lets the user drive a clip's fixtures by hand, one tab per fixture, on a private copy of a clip
 * shared with the caller. Edits flow from the shown panel into m_clip, and PublishClip then copies
 * m_clip back over the shared clip and posts an update notice. The panels work on m_clip, so they
 * are deleted and rebuilt with the tabs, under m_tabLock. Where both locks are needed, the clip's
 * lock is taken before m_tabLock. Closing ends the override with a clear notice, after which
 * nothing more is published.
 */
#include "viewer/app/ViewerManualPanel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/fixtures/panels/FixturePanels.h"
#include "viewer/app/ViewerStrings.h"

using hx::fix::FixtureEfBase;

FixtureEfBase* ViewerManualPanel::CreatePanel(int kind, QWidget* parent) {
    // The viewer offers the plain panels only: an effect fixture (11) is
    // driven as one channel, and a kind outside the set gets none.
    auto in = [kind](int lo, int hi) { return kind >= lo && kind <= hi; };
    // Kind 16 passes through the range 15 to 18, while 19 falls between two ranges and gets no
    // panel.
    const bool offered = kind == 1 || kind == 2 || kind == 4 || kind == 11 || kind == 24 ||
        kind == 25 || kind == 101 || kind == 103 || kind == 104 || kind == 110 || kind == 111 ||
        in(15, 18) || in(20, 21) || in(61, 68) || in(71, 78) || in(122, 128);
    if (!offered) return nullptr;
    hx::fix::FixtureEfBase* panel = kind == 11
        ? new hx::fix::FixtureEf1CH(parent)
        : hx::fix::CreateFixturePanel(kind, kPanelUsage, 0, parent);
    // Set here so that both ways of making the panel get the same host mode.
    if (panel) panel->m_HostMode = kPanelUsage;
    return panel;
}

ViewerManualPanel::ViewerManualPanel(CComponent* shared, QWidget* parent)
    : CChildDialog(kTemplateId, parent), m_shared(shared) {
    RegisterViewerPanelStrings();
    if (m_shared) {
        CLockGuard g(m_shared->lock, 0);
        m_clip.CopyFrom(*m_shared);
    }
    using namespace hx::fix;
    // A level change reloads the other panels too; the plain effect change below takes over the
    // current panel's values only.
    onCommand(kCmdEffectCurLevelChange, [this] {
        SyncPanels();
        PublishClip();
    });
    onCommand(kCmdEffectChange, [this] {
        if (FixtureEfBase* p = Panel(m_current)) p->GetClip(&m_clip);
        PublishClip();
    });
    onCommand(kCmdEffectSelectChange, [] {});
}

ViewerManualPanel::~ViewerManualPanel() {
    // After Exit the window is hidden and its position already stored, so it is not stored again.
    if (isVisible()) StorePosition();
    Post(vpanel::kClearManualChange);
    ClearTabs();
}

void ViewerManualPanel::OnInitDialog() {
    setWindowTitle(QStringLiteral(" %1:   %2")
                       .arg(VTr("Fixture Manual Control"), QString::fromUtf8(m_clip.header.name)));
    m_bar = new QTabBar(this);
    m_bar->setExpanding(false);
    m_bar->setUsesScrollButtons(true);
    m_area = new QWidget(this);
    m_areaLayout = new QVBoxLayout(m_area);
    m_areaLayout->setContentsMargins(0, 0, 0, 0);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(exit, &QPushButton::clicked, this, [this] { Exit(); });
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) { SelectTab(index); });
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_bar);
    top->addWidget(m_area, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(exit);
    top->addLayout(buttons);
    BuildTabs();
    // BuildTabs blocks the bar's signals, so the first panel has to be shown explicitly.
    SelectTab(0);
    SyncPanels();
    PublishClip();  // the stage shows the panel's values from the start
}

int ViewerManualPanel::BuildTabs() {
    CLockGuard clipLock(m_clip.lock, 0);
    CLockGuard tabLock(m_tabLock, 4);
    // Removing or adding tabs can emit currentChanged, which would run SelectTab in the middle of
    // the rebuild, while m_tabLock is held.
    QSignalBlocker block(m_bar);
    while (m_bar->count() > 0) m_bar->removeTab(0);
    for (const Tab& t : m_tabs) delete t.panel;
    m_tabs.clear();
    const std::vector<CFixture*>& fixtures = m_clip.fixtures.RawArray();
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const CFixture* f = fixtures[i];
        if (!f) continue;
        m_bar->addTab(QString::fromStdString(hx::fix::FixtureName(*f)));
        FixtureEfBase* panel = CreatePanel(f->kind, m_area);
        // A kind without a panel ends the tabs: its own stays empty.
        if (!panel) return -1;
        panel->SetHostTarget(this);
        panel->setOwnerTarget(this);
        panel->SetClip(&m_clip, static_cast<int>(i), 0);
        panel->CreateHidden(m_area);
        m_areaLayout->addWidget(panel);
        // The fixture index is kept because null entries get no tab: with fixtures A, null, C, tab
        // 1 belongs to fixture 2.
        m_tabs.push_back(Tab{static_cast<int>(i), panel});
    }
    return 0;
}

int ViewerManualPanel::SelectTab(int index) {
    m_current = std::max(index, 0);
    // An index equal to the panel count is let through: it is the empty tab BuildTabs leaves for a
    // kind without a panel. All panels are then hidden and none is shown.
    if (index > TabCount()) return -1;
    {
        CLockGuard g(m_tabLock, 7);
        for (const Tab& t : m_tabs) t.panel->HidePanel();
        if (m_current < static_cast<int>(m_tabs.size()))
            m_tabs[static_cast<size_t>(m_current)].panel->ShowInParent(m_area);
    }
    if (m_bar && m_bar->currentIndex() != m_current && m_current < m_bar->count()) {
        // Keeps the bar from calling SelectTab again for a change made here.
        QSignalBlocker block(m_bar);
        m_bar->setCurrentIndex(m_current);
    }
    m_clip.header.lastFixture = static_cast<int8_t>(m_current);
    return 0;
}

int ViewerManualPanel::SyncPanels() {
    CLockGuard clipLock(m_clip.lock, 0);
    CLockGuard tabLock(m_tabLock, 1);
    FixtureEfBase* current = nullptr;
    if (!m_tabs.empty() && m_current >= 0 && m_current < static_cast<int>(m_tabs.size())) {
        current = m_tabs[static_cast<size_t>(m_current)].panel;
        // The current panel's values go into m_clip first, because the loop below reloads the
        // others from it. Each of those keeps its own current channel.
        current->GetClip(&m_clip);
    }
    for (const Tab& t : m_tabs)
        if (t.panel != current) t.panel->SetClip(&m_clip, t.index, t.panel->m_CurChannel);
    return 0;
}

int ViewerManualPanel::PublishClip() {
    // After Exit a late change notice must not bring the override back.
    if (!m_shared || m_closed) return -1;
    {
        CLockGuard g(m_shared->lock, 0);
        m_shared->CopyFrom(m_clip);
    }
    Post(vpanel::kUpdateMainFixtureEffect);
    return 0;
}

int ViewerManualPanel::ClearTabs() {
    CLockGuard g(m_tabLock, 6);
    m_current = 0;
    for (const Tab& t : m_tabs) delete t.panel;
    m_tabs.clear();
    return 0;
}

void ViewerManualPanel::Save() {
    // Must come before Exit, which posts the clear notice.
    Post(vpanel::kSaveManualChange);
    Exit();
}

void ViewerManualPanel::Exit() {
    m_closed = true;
    // Stored before hide(), since LastPosition relies on the stored value once the window is
    // hidden.
    StorePosition();
    ClearTabs();
    Post(vpanel::kClearManualChange);
    OnPanelClose();
    hide();
}

void ViewerManualPanel::closeEvent(QCloseEvent* e) {
    Exit();
    e->accept();
}

int ViewerManualPanel::TabCount() const {
    CLockGuard g(m_tabLock, 5);
    return static_cast<int>(m_tabs.size());
}

// Gives null for the empty tab and after ClearTabs. The lock ends with the call, so the pointer
// holds only until the tabs are next cleared or rebuilt.
FixtureEfBase* ViewerManualPanel::Panel(int tab) const {
    CLockGuard g(m_tabLock, 5);
    return tab >= 0 && tab < static_cast<int>(m_tabs.size())
        ? m_tabs[static_cast<size_t>(tab)].panel
        : nullptr;
}

void ViewerManualPanel::Post(int id) {
    if (m_post) m_post(id);
}

void ViewerManualPanel::StorePosition() {
    m_position = pos();
    m_positionKnown = true;
}

QPoint ViewerManualPanel::LastPosition() const {
    return isVisible() || !m_positionKnown ? pos() : m_position;
}

#include "moc_ViewerManualPanel.cpp"
