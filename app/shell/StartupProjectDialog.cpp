/*
 * Shows a start menu of five buttons and turns the click into a choice code plus, for recent and
 * demo projects, a path. OnInitDialog builds the buttons and the hidden path store, and
 * DoDataExchange looks the buttons up by id and enables the two menu buttons. Both read
 * m_RecentProjects and m_DemoProjects, so the owner fills these lists before the dialog is
 * initialised. A menu button runs BuildRecentMenu or BuildDemoMenu through showMenu, which passes
 * the picked command id to OnRecentProject or OnDemoProject. These and the plain buttons end in
 * close(), after which the owner reads m_nStartChoice and m_strProjectPath.
 */
#include "app/shell/StartupProjectDialog.h"

#include <QComboBox>
#include <QMenu>
#include <QVBoxLayout>

#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

namespace {
// Texts of the dialog (English, Italian).
QString tr2(const char* en, const char* it) {
    return QString::fromUtf8(hx::primaryLanguage(g_nUiLanguage) == 16 ? it : en);
}
}  // namespace

StartupProjectDialog::StartupProjectDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    setWindowTitle(tr2("Project Startup ", "Avvio progetto "));
}

StartupProjectDialog::~StartupProjectDialog() = default;

void StartupProjectDialog::OnInitDialog() {
    struct Item {
        int id;
        const char* en;
        const char* it;
    };
    const Item items[] = {{kIdNew, "New Project", "Nuovo progetto"},
                          {kIdLoad, "Load Existing Project", "Apri progetto esistente"},
                          {kIdDemo, "Demo Projects >>", "Progetti demo >>"},
                          {kIdRecent, "Most Recent Projects >>", "Progetti recenti >>"},
                          {kIdExit, "Exit", "Esci"}};
    // One column of equally wide buttons, Exit set apart at the bottom; the
    // window is as large as its content in the language in use.
    auto* box = new QVBoxLayout(this);
    // Ties the window to the layout's size hint, so longer texts widen it and the user cannot
    // resize it.
    box->setSizeConstraint(QLayout::SetFixedSize);
    box->setContentsMargins(34, 14, 34, 14);
    box->setSpacing(10);
    for (const Item& it : items) {
        auto* b = new GradientButton(tr2(it.en, it.it), this);
        b->setMinimumSize(180, 26);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // DoDataExchange finds the button again by this id.
        hx::kit::SetControlId(b, it.id);
        if (it.id == kIdExit) box->addSpacing(26);
        box->addWidget(b);
        switch (it.id) {
        case kIdNew: connect(b, &QAbstractButton::clicked, this, [this] { OnNewProject(); }); break;
        case kIdLoad:
            connect(b, &QAbstractButton::clicked, this, [this] { OnLoadExisting(); });
            break;
        case kIdExit:
            connect(b, &QAbstractButton::clicked, this, [this] { OnExitProgram(); });
            break;
        case kIdRecent:
            connect(b, &QAbstractButton::clicked, this,
                    [this] { showMenu(BuildRecentMenu(), kIdRecent); });
            break;
        case kIdDemo:
            connect(b, &QAbstractButton::clicked, this,
                    [this] { showMenu(BuildDemoMenu(), kIdDemo); });
            break;
        }
    }
    // The recent paths a second time, hidden: the recent commands read them here.
    m_pStore = new QComboBox(this);
    m_pStore->hide();
    hx::kit::SetControlId(m_pStore, kIdStore);

    // Entry i of the store is entry i of m_RecentProjects, which lets OnRecentProject use the menu
    // position as the index here. The pointers are dereferenced unchecked, so the list must hold
    // no null.
    if (!m_RecentProjects.empty()) {
        for (const auto& p : m_RecentProjects) m_pStore->addItem(QString::fromStdString(*p));
        m_pStore->setCurrentIndex(0);
    } else {
        m_pStore->setEnabled(false);
    }
}

void StartupProjectDialog::DoDataExchange() {
    CCustomDialog::DoDataExchange();
    for (int id : {kIdNew, kIdLoad, kIdDemo, kIdRecent, kIdExit}) AttachGradientButton(id);
    m_pRecentButton = qobject_cast<GradientButton*>(GetDlgItem(kIdRecent));
    m_pDemoButton = qobject_cast<GradientButton*>(GetDlgItem(kIdDemo));
    // An empty list greys its button, so its menu cannot be opened without entries.
    if (m_pRecentButton) m_pRecentButton->EnableButton(!m_RecentProjects.empty());
    if (m_pDemoButton) m_pDemoButton->EnableButton(!m_DemoProjects.empty());
}

bool StartupProjectDialog::RecentEnabled() const {
    return m_pRecentButton && m_pRecentButton->isEnabled();
}
bool StartupProjectDialog::DemoEnabled() const {
    return m_pDemoButton && m_pDemoButton->isEnabled();
}

// Hides QWidget::close() inside this class. The choice is stored before EndDialog, and the end
// code is 2 for each choice, so only m_nStartChoice tells them apart.
void StartupProjectDialog::close(int choice) {
    m_nStartChoice = choice;
    EndDialog(2);  // the dialog's ordinary cancel path; the choice says the rest
}

void StartupProjectDialog::OnNewProject() {
    close(StartChoiceNew);
}
void StartupProjectDialog::OnLoadExisting() {
    close(StartChoiceOpenExisting);
}
void StartupProjectDialog::OnExitProgram() {
    close(StartChoiceExit);
}

// Turns a menu command into a store index: 32994 - 32992 = 2, the third path. An id outside the
// store, or a call before OnInitDialog has made it, leaves the dialog open and the path unchanged.
void StartupProjectDialog::OnRecentProject(int id) {
    const int i = id - kRecentFirst;
    if (!m_pStore || i < 0 || i >= m_pStore->count()) return;
    m_strProjectPath = m_pStore->itemText(i).toStdString();
    close(StartChoiceRecent);
}

// Reads the demo list directly, unlike the recent command. Here 33855 gives index 3, the fourth
// demo; an index out of range or a null entry is ignored.
void StartupProjectDialog::OnDemoProject(int id) {
    const int i = id - kDemoFirst;
    if (i < 0 || i >= static_cast<int>(m_DemoProjects.size()) || !m_DemoProjects[i]) return;
    m_strProjectPath = *m_DemoProjects[i];
    close(StartChoiceDemo);
}

// Accepts both slash kinds: "/demos/show.v2.prj" gives "show.v2", while ".prj" stays whole.
std::string StartupProjectDialog::DemoDisplayName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

// The id range 32992 to 32999 limits the menu to eight entries. The "&" before the number makes
// its first digit the shortcut key.
QMenu* StartupProjectDialog::BuildRecentMenu() {
    auto* menu = new QMenu(this);
    for (int i = 0;
         i < static_cast<int>(m_RecentProjects.size()) && i <= kRecentLast - kRecentFirst; ++i)
        menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(
                            QString::fromStdString(*m_RecentProjects[i])))
            ->setData(kRecentFirst + i);
    return menu;
}

// The limit of 100 entries matches the ids 33852 to 33951, so an entry's id cannot run past the
// range showMenu tests.
QMenu* StartupProjectDialog::BuildDemoMenu() {
    auto* menu = new QMenu(this);
    for (int i = 0; i < static_cast<int>(m_DemoProjects.size()) && i < kMaxDemoItems; ++i)
        menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(
                            QString::fromStdString(DemoDisplayName(*m_DemoProjects[i]))))
            ->setData(kDemoFirst + i);
    return menu;
}

// Takes ownership of the menu and waits in exec until it closes. The button's geometry is relative
// to the dialog, hence mapToGlobal. Without a button the null rectangle gives the point (1, 22),
// near the dialog's corner.
void StartupProjectDialog::showMenu(QMenu* menu, int buttonId) {
    QWidget* button = GetDlgItem(buttonId);
    const QRect r = button ? button->geometry() : QRect();
    const QPoint at = mapToGlobal(QPoint(r.right() + 2, r.top() + 22));
    QAction* chosen = menu->exec(at);
    // The action belongs to the menu, so its id is read before the menu is deleted. A dismissed
    // menu gives 0, which lies in neither range, and the dialog stays open.
    const int id = chosen ? chosen->data().toInt() : 0;
    delete menu;
    if (id >= kRecentFirst && id <= kRecentLast)
        OnRecentProject(id);
    else if (id >= kDemoFirst && id <= kDemoLast)
        OnDemoProject(id);
}

#include "moc_StartupProjectDialog.cpp"
