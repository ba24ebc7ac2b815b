/*
 * Shows the project's repositories as tabs, each a panel with a browser working on its own copy of
 * the repository. Changes go to the project first; OnUpdate then copies the project's list again
 * and recreates the tabs and panels, with m_nCurrentTab carrying the selection across. Commands
 * from the tool bar, the context menu, the frame and the panels meet in
 * CRepositoriesView::OnCommand, which runs the repository-level ones and passes the rest to the
 * shown browser. A rebuild deletes the panels, so a command raised inside a panel is queued.
 * Search text and counters are globals shared by all tabs.
 */
#include "app/repository/RepositoryFrame.h"

#include <QContextMenuEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>

#include "app/model/Project.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryView.h"
#include "app/windows/ModalRunner.h"
#include "app/windows/LanguageText.h"
#include "app/timelinecore/state/TimelineState.h"
#include "common/kit/CursorSet.h"
#include "common/kit/FileChoosers.h"
#include "common/kit/KitMessages.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtCommands.h"

namespace fs = std::filesystem;

namespace {

// Cuts the text to size - 1 bytes and always ends it with a zero: a 260-byte array keeps at most
// 259 bytes. strncpy also zeroes the rest of the array, so no remains of a longer old value stay
// behind. size must not be 0, or size - 1 would wrap around.
void copyField(char* out, size_t size, const std::string& text) {
    std::strncpy(out, text.c_str(), size - 1);
    out[size - 1] = '\0';
}

// Reads at most size bytes, so a header array filled to its last byte without a terminator is not
// read past its end.
std::string field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// The title is what users see on the tabs and in the close question; the file name stands in while
// the title is empty.
std::string displayName(const CRepository& r) {
    const std::string title = field(r.header.title, sizeof r.header.title);
    return title.empty() ? field(r.header.name, sizeof r.header.name) : title;
}

constexpr int kWatchFolderEnabled = 264;  // offset in the extension block

// A repository name read from a file names a file in the project's folder:
// only its plain last part is kept.
std::string plainName(const std::string& name, const std::string& fallback) {
    // Where the platform does not count the backslash as a separator, filename() leaves a name
    // such as "old\Show" whole. The second cut therefore looks for both kinds of slash and keeps
    // "Show".
    std::string last = fs::path(name).filename().string();
    if (const size_t slash = last.find_last_of("\\/"); slash != std::string::npos)
        last = last.substr(slash + 1);
    // A name ending in a separator leaves nothing, and "." and ".." mean folders; none of them can
    // name a file, so the caller's fallback is used.
    if (last.empty() || last == "." || last == "..") return fallback;
    return last;
}

}  // namespace

// ---- icons -----------------------------------------------------------------------------

QPixmap RepositoryIcon(const char* name) {
    // The pixmap starts transparent, so a name that matches no branch below gives an empty 16 x 16
    // picture rather than a null one.
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(255, 182, 50), line(200, 204, 212);
    const std::string n = name;
    // Draws a plus of three pixels to each side of the given centre. It leaves the thick pen set,
    // so each branch calls it as its last step.
    auto plus = [&](int x, int y) {
        p.setPen(QPen(ink, 2));
        p.drawLine(x - 3, y, x + 3, y);
        p.drawLine(x, y - 3, x, y + 3);
    };
    if (n == "new") {
        p.setPen(line);
        p.drawRect(2, 3, 10, 11);
        plus(11, 5);
    } else if (n == "project" || n == "preferred" || n == "recent") {
        p.setPen(line);
        p.setBrush(n == "project"         ? QColor(90, 120, 170)
                       : n == "preferred" ? QColor(90, 150, 100)
                                          : QColor(140, 110, 80));
        p.drawRect(1, 5, 11, 8);
        p.drawRect(1, 3, 5, 2);
        plus(12, 4);
    } else if (n == "dmx") {
        p.setPen(line);
        p.setBrush(QColor(60, 60, 70));
        p.drawEllipse(1, 4, 9, 9);
        p.setBrush(ink);
        p.drawEllipse(4, 7, 3, 3);
        plus(12, 4);
    } else if (n == "recode") {
        p.setPen(QPen(line, 1.5));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc starts at 30 degrees and spans 270, ending at 300, which leaves a 90 degree gap on
        // the right; the two lines after it draw the arrow head at the upper end.
        p.drawArc(2, 2, 12, 12, 30 * 16, 270 * 16);
        p.setPen(QPen(ink, 2));
        p.drawLine(12, 2, 13, 6);
        p.drawLine(13, 6, 9, 6);
    } else if (n == "prev" || n == "next") {
        p.setPen(Qt::NoPen);
        p.setBrush(line);
        QPolygon tri;
        if (n == "prev")
            tri << QPoint(11, 3) << QPoint(4, 8) << QPoint(11, 13);
        else
            tri << QPoint(5, 3) << QPoint(12, 8) << QPoint(5, 13);
        p.drawPolygon(tri);
    } else if (n == "all") {
        p.setPen(QPen(line, 1.5));
        p.drawEllipse(2, 2, 8, 8);
        p.drawLine(9, 9, 14, 14);
    }
    return pix;
}

// ---- the panel of one tab -------------------------------------------------------------------

RepositoryDialog::RepositoryDialog(CRepositoriesView* owner, const CRepository* source)
    : QWidget(owner), m_pOwner(owner) {
    // The panel works on a copy, so edits reach the project only when they are stored. Without a
    // source the repository stays as it was constructed.
    if (source) m_Repository.CopyFrom(*source);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The browser gets a pointer to this panel's copy, so what it changes there is also what
    // GetRepository and OnRepositoryInfo see.
    view = new CRepositoryView(&m_Repository, 1, this,
                               owner ? owner->Parts() : hx::repo::RepositoryParts{});
    layout->addWidget(view);
    connect(view, &CRepositoryView::RepositoryCommand, this, [this](int id) {
        // These two ids can run inside the browser's signal because neither deletes the panel at
        // once: the information dialog queues its own refresh, and 33704 only rewrites the search
        // status.
        if (id == 32868)
            OnRepositoryInfo();
        else if (id == 33704) {
            if (m_pOwner->Tool()) m_pOwner->Tool()->UpdateSearchDisplay();
        } else {
            // Queued: the command may rebuild the tabs, and with them this panel.
            QMetaObject::invokeMethod(
                m_pOwner, [o = m_pOwner, id] { o->OnCommand(id); }, Qt::QueuedConnection);
        }
    });
}

RepositoryDialog::~RepositoryDialog() = default;

// Hands out a copy of the panel's repository, which the tab view uses to find its counterpart in
// the project. Returns -1 for a null target and 0 otherwise.
int RepositoryDialog::GetRepository(CRepository* out) const {
    if (!out) return -1;
    out->CopyFrom(m_Repository);
    return 0;
}

void RepositoryDialog::ResetSearchDisplay() {
    if (view) view->ResetSearchState();
}

void RepositoryDialog::SyncThumbSize() {
    if (view) view->ApplyThumbSize();
}

void RepositoryDialog::OnRepositoryInfo() {
    CProject* project = m_pOwner ? m_pOwner->Project() : nullptr;
    // Fetched before the fields are read, so the dialog starts from the project's data and not
    // from the copy made at the last rebuild.
    if (project) project->FetchRepository(&m_Repository);
    NewRepositoryDialog dlg(window(), 1);
    dlg.m_strName = field(m_Repository.header.name, sizeof m_Repository.header.name);
    dlg.m_strTitle = field(m_Repository.header.title, sizeof m_Repository.header.title);
    dlg.m_strNotes = field(m_Repository.header.notes, sizeof m_Repository.header.notes);
    // RunModal gives 1 for OK; after any other result the header texts stay as they were.
    if (hx::app::RunModal(m_pOwner ? m_pOwner->Parts().modals : nullptr, dlg,
                          "RepositoryInfoDialog") != 1)
        return;
    copyField(m_Repository.header.name, sizeof m_Repository.header.name, dlg.m_strName);
    copyField(m_Repository.header.title, sizeof m_Repository.header.title, dlg.m_strTitle);
    copyField(m_Repository.header.notes, sizeof m_Repository.header.notes, dlg.m_strNotes);
    if (project) {
        // The store passes the new texts to the project, and the fetch after it brings the panel's
        // copy in line with what the project then holds.
        project->StoreRepository(&m_Repository);
        project->FetchRepository(&m_Repository);
    }
    // 33213 runs OnUpdate, which deletes this very panel. Queuing it lets this method and its
    // callers return before that happens.
    QMetaObject::invokeMethod(
        m_pOwner, [o = m_pOwner] { o->OnCommand(33213); }, Qt::QueuedConnection);
}

// ---- tool bar ----------------------------------------------------------------------------

CRepositoryTool::CRepositoryTool(CRepositoriesView* owner) : QWidget(owner), m_pOwner(owner) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 3, 4, 3);
    row->setSpacing(4);
    struct Button {
        const char* icon;
        const char* en;
        const char* it;
        int id;
    };
    // The ids of these buttons and of the find buttons further down have no case in
    // CRepositoriesView::OnCommand, so each click ends in the shown browser. The icon name doubles
    // as the button's object name.
    const Button buttons[] = {
        {"dmx", "Add DMX Fixture From Library", "Aggiungi fixture DMX dalla libreria", 32990},
        {"recode", "Add A/V with Halvex Recode", "Aggiungi A/V con Halvex Recode", 32970},
        {"project", "Add A/V From Project Folder", "Aggiungi A/V dalla cartella del progetto",
         32888},
        {"recent", "Add A/V From Recent System Folder", "Aggiungi A/V dalla cartella recente",
         32895},
    };
    auto addButton = [&](const Button& b) {
        auto* button = new QToolButton(this);
        button->setIcon(QIcon(RepositoryIcon(b.icon)));
        button->setToolTip(QString::fromUtf8(Tr(b.en, b.it)));
        button->setAutoRaise(true);
        button->setObjectName(QString::fromLatin1(b.icon));
        // The id is copied for the lambda because b refers to an array that is gone once the
        // constructor returns.
        const int id = b.id;
        connect(button, &QToolButton::clicked, this, [this, id] { m_pOwner->OnCommand(id); });
        // With the filter on each button, Escape, T and F5 work while a button has the focus, not
        // only when the bar itself has it.
        button->installEventFilter(this);
        m_Buttons.push_back(button);
        row->addWidget(button);
    };
    for (const Button& b : buttons) addButton(b);
    m_pStatus = new QLineEdit(this);
    m_pStatus->setReadOnly(true);
    m_pStatus->setAlignment(Qt::AlignCenter);
    m_pStatus->setFocusPolicy(Qt::NoFocus);
    // The width is measured from a sample of the status format plus 16 pixels and then fixed, so
    // changing counters do not shift the search box beside it.
    m_pStatus->setMinimumWidth(
        m_pStatus->fontMetrics().horizontalAdvance(QStringLiteral("000    00/00")) + 16);
    m_pStatus->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_pStatus);
    m_pSearch = new QLineEdit(this);
    m_pSearch->setPlaceholderText(QString::fromUtf8(Tr("Search", "Cerca")));
    m_pSearch->setMaxLength(99);
    m_pSearch->installEventFilter(this);
    row->addWidget(m_pSearch, 1);
    const Button finds[] = {
        {"all", "Find All", "Trova tutti", 33705},
        {"prev", "Find Prev", "Trova precedente", 33703},
        {"next", "Find Next", "Trova successivo", 33702},
    };
    for (const Button& b : finds) addButton(b);
    row->addStretch(0);
    // Needs m_pStatus to exist, and shows the shared counters at once rather than an empty field
    // until the first search.
    UpdateSearchDisplay();
}

void CRepositoryTool::UpdateSearchDisplay() {
    char text[200];
    FormatSearchStatus(RepositorySearchStatus, text, sizeof text);
    m_pStatus->setText(QString::fromLatin1(text));
}

// Copies the box into the global search text that the browsers share. The "%s" format keeps a
// typed percent sign literal, and snprintf cuts text that is too long and terminates it. The match
// count belonged to the former text, so it is cleared and the status redrawn.
void CRepositoryTool::CommitSearchText() {
    std::snprintf(RepositorySearchText, sizeof RepositorySearchText, "%s",
                  m_pSearch->text().toUtf8().constData());
    RepositorySearchStatus.matchCount = 0;
    UpdateSearchDisplay();
}

// Sees the keys of the search box and of the buttons before they do. Leaving the box or pressing
// Enter commits the text; other keys are offered to OnToolKey, and what it does not take goes on
// to the widget.
bool CRepositoryTool::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pSearch) {
        if (event->type() == QEvent::FocusOut) CommitSearchText();
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                CommitSearchText();
                // Moves the focus from the box to the bar, so a following T is a shortcut again
                // and not text. If the box loses focus through this, FocusOut commits the same
                // text once more, which changes nothing.
                setFocus();
                return true;
            }
        }
    }
    // The second argument tells OnToolKey whether the key came from the search box, where T has to
    // stay a letter.
    if (event->type() == QEvent::KeyPress &&
        OnToolKey(static_cast<QKeyEvent*>(event)->key(), watched == m_pSearch))
        return true;
    return QWidget::eventFilter(watched, event);
}

void CRepositoryTool::keyPressEvent(QKeyEvent* e) {
    if (!OnToolKey(e->key(), false)) QWidget::keyPressEvent(e);
}

// Both shortcuts count as taken even when there is no timeline state or no showTimelines callback
// to act on, so the key does not travel further in those cases.
bool CRepositoryTool::OnToolKey(int key, bool inSearch) {
    if (key == Qt::Key_Escape) {
        // Whatever gesture a timeline was in ends here.
        if (hx::tl::TimelineState* timelines = m_pOwner->Parts().timelines)
            timelines->editState = 0;
        CursorSet::Apply(window(), KitCursor::Arrow);
        return true;
    }
    // T brings the timelines forward, except while the search box takes text.
    if (key == Qt::Key_F5 || (key == Qt::Key_T && !inSearch)) {
        if (const auto& show = m_pOwner->Parts().showTimelines) show();
        return true;
    }
    return false;
}

void CRepositoryTool::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), hx::kit::theme(ThemeColor::SFONDO_WINDOW));
    p.setPen(hx::kit::theme(ThemeColor::BORDER_LOWLINE));
    p.drawLine(0, 0, width(), 0);
    p.setPen(hx::kit::theme(ThemeColor::BORDER_HILINE));
    p.drawLine(1, 1, width(), 1);
}

// ---- tab view ------------------------------------------------------------------------------

CRepositoriesView::CRepositoriesView(QWidget* parent, const hx::repo::RepositoryParts& parts)
    : QWidget(parent), m_Parts(parts) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QHBoxLayout;
    strip->setSpacing(2);
    m_pNew = new QToolButton(this);
    m_pNew->setIcon(QIcon(RepositoryIcon("new")));
    m_pNew->setToolTip(QString::fromUtf8(Tr("Create new Repository", "Crea un nuovo repository")));
    m_pNew->setAutoRaise(true);
    // Creating a repository is the application's command: 32792 is posted to the application's
    // target and not sent through OnCommand, which has no case for it.
    connect(m_pNew, &QToolButton::clicked, this, [] {
        hx::CommandBus::instance().post(hx::CommandBus::instance().application(), 32792);
    });
    strip->addWidget(m_pNew);
    m_pTabs = new QTabBar(this);
    m_pTabs->setExpanding(false);
    m_pTabs->setDrawBase(false);
    strip->addWidget(m_pTabs, 1);
    layout->addLayout(strip);
    m_pPanels = new QStackedWidget(this);
    m_pPanels->setMinimumHeight(100);
    layout->addWidget(m_pPanels, 1);
    m_pTool = new CRepositoryTool(this);
    layout->addWidget(m_pTool);
    // Connected before the tabs are first filled. The m_bRebuilding flag keeps the index changes
    // during OnUpdate from being taken for a choice by the user.
    connect(m_pTabs, &QTabBar::currentChanged, this, [this](int i) { OnTabChanged(i); });
    OnUpdate();
    // The stored tab is shown after OnUpdate because ShowTab accepts only the index of an existing
    // tab. ShowTab leaves the project's change counter alone, so merely opening the window does
    // not mark the project as changed.
    const int stored = m_Parts.project ? m_Parts.project->m_Header.m_nActiveRepositoryTab : 0;
    m_nCurrentTab = -1;
    ShowTab(stored);
}

CRepositoriesView::~CRepositoriesView() = default;

int CRepositoriesView::TabCount() const {
    return static_cast<int>(m_Dialogs.size());
}

QString CRepositoriesView::TabText(int index) const {
    return m_pTabs->tabText(index);
}

// Gives null for an index outside the tabs. The value -1, which m_nCurrentTab holds when no tab is
// active, therefore leads to null as well, and GetActiveDialog relies on that.
RepositoryDialog* CRepositoriesView::Dialog(int index) const {
    return index >= 0 && index < TabCount() ? m_Dialogs[static_cast<size_t>(index)] : nullptr;
}

RepositoryDialog* CRepositoriesView::GetActiveDialog() const {
    return Dialog(m_nCurrentTab);
}

// Selects a tab from code: returns 0, or -1 with nothing changed when the index has no tab. It
// records nothing in the project; OnTabChanged and OnMove do that themselves.
int CRepositoriesView::ShowTab(int index) {
    if (index < 0 || index >= TabCount()) return -1;
    m_nCurrentTab = index;
    // setCurrentIndex emits currentChanged, which would enter OnTabChanged, call back here and
    // count an unsaved change. The flag mutes that signal for this one call.
    m_bRebuilding = true;
    m_pTabs->setCurrentIndex(index);
    m_bRebuilding = false;
    RepositoryDialog* d = Dialog(index);
    m_pPanels->setCurrentWidget(d);
    d->ResetSearchDisplay();
    d->SyncThumbSize();
    return 0;
}

void CRepositoriesView::OnTabChanged(int index) {
    // Only a switch made by the user should pass: the flag holds back changes made by code, and Qt
    // reports -1 when the last tab is removed.
    if (m_bRebuilding || index < 0) return;
    ShowTab(index);
    if (m_Parts.project) {
        // The selected tab is saved with the project, so switching tabs counts as an unsaved
        // change.
        ++m_Parts.project->m_nUnsavedChanges;
        m_Parts.project->m_Header.m_nActiveRepositoryTab = m_nCurrentTab;
    }
}

// Replaces the view's copies with fresh ones of the project's list. Without a project or a list it
// leaves none, and the rebuild that follows then shows no tabs.
void CRepositoriesView::ReloadRepositories() {
    m_Repositories.clear();
    if (!m_Parts.project || !m_Parts.project->m_pRepositories) return;
    CRepositoryList& list = *m_Parts.project->m_pRepositories;
    // Held for the whole walk, so the list cannot change between GetSize and GetAt for threads
    // that respect the same lock.
    CLockGuard a(list.m_LockA, 0);
    for (int i = 0; i < list.GetSize(); ++i) {
        const CRepository* master = list.GetAt(i);
        // Empty slots are skipped, so a tab's index can be lower than its repository's index in
        // the list. OnMove therefore searches by id.
        if (!master) continue;
        auto copy = std::make_unique<CRepository>();
        copy->CopyFrom(*master);
        m_Repositories.push_back(std::move(copy));
    }
}

void CRepositoriesView::RebuildTabs() {
    // Kept so that the same position can be selected again afterwards; the -1 of "no tab" becomes
    // 0, the first one.
    const int remembered = std::max(0, m_nCurrentTab);
    m_bRebuilding = true;
    while (m_pTabs->count()) m_pTabs->removeTab(0);
    for (RepositoryDialog* d : m_Dialogs) {
        // removeWidget only takes the panel out of the stack and does not delete it, so the delete
        // has to follow. It is immediate: no code of a panel may still be running when the tabs
        // are rebuilt.
        m_pPanels->removeWidget(d);
        delete d;
    }
    m_Dialogs.clear();
    // Tab, m_Dialogs entry and stacked panel are added together in one pass, so one index serves
    // all three. ShowTab depends on this.
    for (const auto& r : m_Repositories) {
        // A leading "* " marks a repository whose watch folder is switched on.
        const bool watched = r->extension[kWatchFolderEnabled] != 0;
        m_pTabs->addTab(QString::fromStdString((watched ? "* " : "") + displayName(*r)));
        auto* d = new RepositoryDialog(this, r.get());
        m_Dialogs.push_back(d);
        m_pPanels->addWidget(d);
    }
    m_bRebuilding = false;
    if (!m_Dialogs.empty()) {
        m_nCurrentTab = -1;
        if (ShowTab(remembered) != 0) m_nCurrentTab = -1;
    } else {
        m_nCurrentTab = -1;
    }
}

void CRepositoriesView::OnUpdate() {
    ReloadRepositories();
    RebuildTabs();
}

void CRepositoriesView::OnMove(int id) {
    if (!m_Parts.project || !m_Parts.project->m_pRepositories) return;
    CRepositoryList& list = *m_Parts.project->m_pRepositories;
    RepositoryDialog* active = GetActiveDialog();
    if (list.GetSize() <= 1 || !active) return;
    // Only the id of this copy is used, to find the project's own object. Moving the copy itself
    // would put a foreign pointer into the list.
    CRepository mine;
    active->GetRepository(&mine);
    int target = -1;
    {
        // The list is reordered under its locks: other threads walk it.
        CLockGuard a(list.m_LockA, 0);
        CLockGuard b(list.m_LockB, 0);
        auto& array = list.RawArray();
        const int n = static_cast<int>(array.size());
        int i = 0;
        while (i < n &&
               (!array[static_cast<size_t>(i)] ||
                array[static_cast<size_t>(i)]->header.id != mine.header.id))
            ++i;
        if (i == n) return;
        // The target is the final index, and -1 means there is nowhere to go. With four
        // repositories and i = 2, the targets are 0 for first, 1 for left and 3 for both right and
        // last; with i = 0, first and left give -1.
        switch (id) {
        case 33656: target = i != 0 ? 0 : -1; break;
        case 33657: target = i != 0 ? i - 1 : -1; break;
        case 33658: target = i + 1 != n ? i + 1 : -1; break;
        case 33659: target = i + 1 != n ? n - 1 : -1; break;
        default: break;
        }
        if (target < 0) return;
        CRepository* moved = array[static_cast<size_t>(i)];
        // Erasing before inserting makes target the final index in both directions. Moving B right
        // in A B C D has i = 1 and target 2: the erase leaves A C D, and inserting at 2 gives A C
        // B D.
        array.erase(array.begin() + i);
        array.insert(array.begin() + target, moved);
    }
    // The block above has ended, so both locks are released before OnUpdate, which takes m_LockA
    // itself while it copies the list.
    list.IncrementModCount();
    ++m_Parts.project->m_nUnsavedChanges;
    // Set before the rebuild, which selects the remembered index again; the moved repository thus
    // stays the shown one.
    m_nCurrentTab = target;
    m_Parts.project->m_Header.m_nActiveRepositoryTab = target;
    OnUpdate();
}

void CRepositoriesView::OnCloseOrDelete(bool deleteFile) {
    if (!m_Parts.project || !m_Parts.project->m_pRepositories) return;
    RepositoryDialog* active = GetActiveDialog();
    // The last repository can be neither closed nor deleted, so the project keeps at least one.
    if (m_Parts.project->m_pRepositories->GetSize() <= 1 || !active) return;
    CRepository copy;
    active->GetRepository(&copy);
    const std::string text =
        std::string(deleteFile ? Tr("object will be deleted...", "l'oggetto verrà eliminato...")
                               : Tr("Confirm Close", "Conferma chiusura")) +
        "  " + displayName(copy) + " ?";
    // The second button, Cancel, is the default, so pressing Enter by habit does not close or
    // delete anything.
    if (hx::messageBox(window(), text, "DmxHalvex",
                       hx::mb::OKCANCEL | hx::mb::ICONQUESTION | hx::mb::DEFBUTTON2) != hx::IDOK)
        return;
    if (m_Parts.project->RemoveRepository(&copy, deleteFile) != 0) return;
    // The old index may no longer exist: after closing the last of three tabs, 2 lies beyond the
    // two that remain. The first tab is shown instead.
    m_nCurrentTab = 0;
    OnUpdate();
}

int CRepositoriesView::OpenRepositoryFile(const std::string& path) {
    if (!m_Parts.project) return -1;
    // Open repositories are looked up by file name without folder or extension, so "Show.Hxr" is
    // checked as "Show" before anything is read.
    const std::string base = fs::path(path).stem().string();
    if (m_Parts.project->IsRepositoryOpen(base.c_str())) {
        hx::messageBox(window(), Tr("Repository already open!", "Repository già aperto!"),
                       Tr("Error", "Errore"), hx::mb::OK | hx::mb::ICONWARNING);
        return -1;
    }
    std::error_code ec;
    // The overload with an error code does not throw; a path that is missing, is a folder or
    // cannot be examined is refused with -1 and no message.
    if (!fs::is_regular_file(path, ec)) return -1;
    auto repository = std::make_unique<CRepository>();
    // Remembers the id the new object was constructed with. It is put back after the load, so an
    // id read from the file does not become the id in this project.
    const ObjectId id = repository->header.id;
    if (LoadRepositoryFile(repository.get(), path.c_str()) != 0) {
        // A file the reader refuses adds nothing.
        hx::messageBox(window(),
                       std::string(Tr("The repository file cannot be read:\n",
                                      "Impossibile leggere il file del repository:\n")) +
                           path,
                       Tr("Error", "Errore"), hx::mb::OK | hx::mb::ICONWARNING);
        return -1;
    }
    repository->header.id = id;
    // The name inside the file may carry a path or be empty. It is reduced to its last part, and
    // the name of the opened file replaces it when nothing usable is left.
    copyField(repository->header.name, sizeof repository->header.name,
              plainName(field(repository->header.name, sizeof repository->header.name), base));
    // release() gives up ownership to the project, so repository is null from here on and must not
    // be used again.
    m_Parts.project->AddRepository(repository.release());
    m_Parts.project->SaveAllRepositories(nullptr);
    OnUpdate();
    return 0;
}

void CRepositoriesView::OnOpenRepository() {
    if (!m_Parts.project) return;
    hx::FileDialogRequest request;
    request.owner = window();
    request.title =
        Tr("Open existing Repository from file", "Apri un repository esistente da file");
    request.folder = m_Parts.project->RepositoryFolder();
    request.filters = {"*.Hxr"};
    const auto chosen = hx::chooseOpenFile(request);
    if (chosen) OpenRepositoryFile(*chosen);
}

// Adds copies of the chosen files to the project, each under new ids and a file name of its own. A
// file that is missing or cannot be loaded is skipped silently, and the others are still handled.
void CRepositoriesView::OnDuplicateRepository() {
    if (!m_Parts.project) return;
    const std::vector<std::string> chosen = ChooseFilesOfKind(
        window(), CXFileDialog::kRepository,
        Tr("Open existing Repository from file", "Apri un repository esistente da file"),
        m_Parts.project->RepositoryFolder());
    for (const std::string& path : chosen) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        auto repository = std::make_unique<CRepository>();
        if (LoadRepositoryFile(repository.get(), path.c_str()) != 0) continue;
        // The copy still carries the ids read from its source file; new ones let it stand beside
        // the original in the same project.
        AssignNewRepositoryIds(repository.get());
        char target[260] = {};
        copyField(target, sizeof target, path);
        bool added = false;
        // Each pass tries the name in target. When UniqueRepositoryFilePath returns nonzero, the
        // user is asked for another name, which the next pass tries; cancelling drops this copy
        // and goes on to the next file.
        while (!added) {
            if (m_Parts.project->UniqueRepositoryFilePath(target) == 0) {
                // The header's name follows target, whose stem is taken after the call that
                // accepted it.
                copyField(repository->header.name, sizeof repository->header.name,
                          fs::path(target).stem().string());
                m_Parts.project->AddRepository(repository.release());
                m_Parts.project->SaveAllRepositories(nullptr);
                added = true;
                // The loop has to end here, since repository was released just above and a further
                // pass would use a null pointer.
                break;
            }
            NewRepositoryDialog dlg(window(), 0);
            dlg.m_strName = fs::path(target).stem().string();
            dlg.m_strTitle = dlg.m_strName;
            dlg.m_strNotes = field(repository->header.notes, sizeof repository->header.notes);
            // Mode 0 makes the dialog's OnOK look for an existing file in this folder, so it has
            // to be set before the dialog runs.
            dlg.m_strFolder = m_Parts.project->RepositoryFolder();
            if (hx::app::RunModal(m_Parts.modals, dlg, "NewRepositoryDialog") != 1) break;
            copyField(target, sizeof target, dlg.m_strName);
            copyField(repository->header.name, sizeof repository->header.name, dlg.m_strName);
            copyField(repository->header.title, sizeof repository->header.title, dlg.m_strTitle);
            copyField(repository->header.notes, sizeof repository->header.notes, dlg.m_strNotes);
        }
    }
    // One rebuild serves all the chosen files.
    OnUpdate();
}

// The meeting point for commands of the bar, menu, frame and panels. Most cases here can end in
// OnUpdate and delete the panels, so a caller living inside a panel must queue its call.
void CRepositoriesView::OnCommand(int id) {
    switch (id) {
    case 32793: OnOpenRepository(); return;
    case 32862: OnDuplicateRepository(); return;
    case 32794: OnCloseOrDelete(false); return;
    case 32863: OnCloseOrDelete(true); return;
    case 32868:
        if (RepositoryDialog* d = GetActiveDialog()) d->OnRepositoryInfo();
        return;
    case 33656:
    case 33657:
    case 33658:
    case 33659: OnMove(id); return;
    case 33660:
        // 33660 refreshes only when the project has repositories to show, whereas 33213 below
        // rebuilds in every case, even down to no tabs.
        if (m_Parts.project && m_Parts.project->m_pRepositories &&
            m_Parts.project->m_pRepositories->GetSize())
            OnUpdate();
        return;
    case 33213: OnUpdate(); return;
    // Taken and dropped, so this id does not reach the browser through the default path.
    case 32796: return;
    default: break;
    }
    if (RepositoryDialog* d = GetActiveDialog(); d && d->view) d->view->handleCommand({id, 0});
}

void CRepositoriesView::contextMenuEvent(QContextMenuEvent* e) {
    // The event position and the geometry of the tab bar are both in this widget's coordinates, so
    // they compare directly. Outside the tabs this menu does not open.
    if (!m_pTabs->geometry().contains(e->pos())) return;
    QMenu menu(this);
    struct Item {
        const char* en;
        const char* it;
        int id;
    };
    // An entry without a label stands for a separator. "Repository Info" and "Rename" share 32868,
    // so both open the information dialog, where the title can be changed and the file name is
    // read-only.
    const Item items[] = {
        {"Repository Info", "Informazioni repository", 32868},
        {nullptr, nullptr, 0},
        {"&New", "&Nuovo", 32792},
        {"&Open...", "&Apri...", 32793},
        {"Duplicate from &project...", "Duplica dal &progetto...", 32862},
        {"&Close", "&Chiudi", 32794},
        {"Rename", "Rinomina", 32868},
        {"&Delete", "&Elimina", 32863},
        {nullptr, nullptr, 0},
        {"First Position", "Prima posizione", 33656},
        {"Move Left\tALT+LEFT", "Sposta a sinistra\tALT+SINISTRA", 33657},
        {"Move Right\tALT+RIGHT", "Sposta a destra\tALT+DESTRA", 33658},
        {"Last Position", "Ultima posizione", 33659},
    };
    for (const Item& item : items) {
        if (!item.en) {
            menu.addSeparator();
            continue;
        }
        const int id = item.id;
        menu.addAction(QString::fromUtf8(Tr(item.en, item.it)), this, [this, id] {
            // New belongs to the application, as with the button beside the tabs; OnCommand would
            // hand 32792 to the browser.
            if (id == 32792)
                hx::CommandBus::instance().post(hx::CommandBus::instance().application(), id);
            else
                OnCommand(id);
        });
    }
    menu.exec(e->globalPos());
}

// ---- frame -----------------------------------------------------------------------------------

CRepositoryFrame::CRepositoryFrame(QWidget* parent, const hx::repo::RepositoryParts& parts)
    : CChildFrame(1, QString::fromUtf8(Tr("Repositories", "Repository")), parent) {
    hx::markCommandWindow(this);
    m_nLeftRole = kColSplit1;
    m_nRightRole = kColSplit2;
    m_nBottomRole = kRowSplit;
    m_pView = new CRepositoriesView(this, parts);
    setWidget(m_pView);
    QPixmap icon = RepositoryIcon("project");
    setWindowIcon(QIcon(icon));
    // The repository-level commands; every other one goes to the shown
    // browser, the frame's active view.
    for (int id : {32793, 32862, 32794, 32863, 32868, 33656, 33657, 33658, 33659, 33660, 33213}) {
        onCommand(id, [this, id] { m_pView->OnCommand(id); });
        // Open and Duplicate need no repository shown; the others act on it.
        if (id != 32793 && id != 32862)
            onUpdateUi(id, [this](hx::CommandUi& ui) {
                ui.enabled = m_pView->GetActiveDialog() != nullptr;
            });
    }
}

// The target follows the selected tab at the time of each call. The pointer must not be kept,
// because every rebuild deletes the browsers; it is null when no tab is active.
hx::CommandTarget* CRepositoryFrame::activeView() const {
    RepositoryDialog* d = m_pView->GetActiveDialog();
    return d ? d->view : nullptr;
}

CRepositoryFrame::~CRepositoryFrame() = default;

void CRepositoryFrame::SyncShownBrowser() {
    if (RepositoryDialog* d = m_pView->GetActiveDialog(); d && d->view) d->view->SyncScrollBar();
}

void CRepositoryFrame::AddToShownBrowser(CComponentList& clips) {
    if (RepositoryDialog* d = m_pView->GetActiveDialog(); d && d->view) d->view->AddClips(&clips);
}

void CRepositoryFrame::OnUpdate() {
    m_pView->OnUpdate();
}

// Returns -1 when no browser is shown, otherwise the browser's own result.
int CRepositoryFrame::SendAppendByFilename(const char* path) {
    RepositoryDialog* d = m_pView->GetActiveDialog();
    if (!d || !d->view) return -1;
    return d->view->SendAppendByFilename(path);
}

// ---- New Repository dialog -----------------------------------------------------------------------

NewRepositoryDialog::NewRepositoryDialog(QWidget* parent, int mode)
    : CCustomDialog(150, parent), m_nMode(mode) {
    setWindowTitle(QString::fromUtf8(Tr("Repository  Info", "Informazioni repository")));
}

void NewRepositoryDialog::OnInitDialog() {
    auto* form = new QFormLayout(this);
    const char* labels[3][2] = {{"Repository FileName", "Nome file del repository"},
                                {"Repository Title", "Titolo del repository"},
                                {"Note", "Nota"}};
    // The arrays here share one index: name, title, note. The fields are filled from the members
    // when the dialog is initialised, so callers have to set m_strName and the others before
    // running it.
    const std::string* values[3] = {&m_strName, &m_strTitle, &m_strNotes};
    const int limits[3] = {259, 127, 255};
    const int ids[3] = {1079, 1082, 1084};
    for (int i = 0; i < 3; ++i) {
        m_pEdits[i] = new QLineEdit(QString::fromStdString(*values[i]), this);
        m_pEdits[i]->setMaxLength(limits[i]);
        m_pEdits[i]->setMinimumWidth(m_pEdits[i]->fontMetrics().averageCharWidth() * 36);
        hx::kit::SetControlId(m_pEdits[i], ids[i]);
        form->addRow(QString::fromUtf8(Tr(labels[i][0], labels[i][1])), m_pEdits[i]);
    }
    // For an existing repository the name identifies its file, so it can be read but not edited;
    // mode 0 leaves it open.
    m_pEdits[0]->setReadOnly(m_nMode == 1);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QString::fromUtf8(Tr("Cancel", "Annulla")), this);
    hx::kit::SetControlId(ok, 1);
    hx::kit::SetControlId(cancel, 2);
    ok->setDefault(true);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    form->addRow(row);
}

// The edits are copied into the members before the check, so these hold the typed text even when
// the name is refused.
void NewRepositoryDialog::OnOK() {
    std::string* values[3] = {&m_strName, &m_strTitle, &m_strNotes};
    for (int i = 0; i < 3; ++i)
        if (m_pEdits[i]) *values[i] = m_pEdits[i]->text().toStdString();
    if (m_nMode == 0) {
        std::error_code ec;
        // For the name "Show" this looks for Show.Hxr in m_strFolder. An empty name skips the
        // test, and a failed lookup counts as not found because the error code overload does not
        // throw.
        if (!m_strName.empty() && fs::exists(fs::path(m_strFolder) / (m_strName + ".Hxr"), ec)) {
            hx::messageBox(this, Tr("File already Exist!", "Il file esiste già!"),
                           Tr("Warning", "Attenzione"), hx::mb::OK | hx::mb::ICONWARNING);
            // Returning without the base call keeps the dialog open, so another name can be typed.
            return;
        }
    }
    CCustomDialog::OnOK();
}

#include "moc_RepositoryFrame.cpp"
