/*
 * Builds the two library panels around a ViewerLibraryView and fills them from disk. Constructors
 * only store the root folder; the widgets come into being in OnInitDialog, so until then the view
 * pointer is null and the methods that need it report failure. Filling reads the files into
 * temporary components, which the view copies. Add and Load post just a command id, and the
 * receiver has to fetch the clicked item from the panel itself.
 */
#include "viewer/app/ViewerLibraryPanels.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>
#include <memory>

#include "common/model/Component.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "viewer/app/ViewerStrings.h"

namespace {

void WarnInvalid(QWidget* owner, const std::string& path) {
    hx::messageBox(owner, path + "\r\r\n" + VTr("Invalid format file").toStdString(),
                   VTr(" Add Error").toStdString(), hx::mb::OK | hx::mb::ICONWARNING);
}

// Borrowed pointers, valid only while items is alive and unchanged.
std::vector<const CComponent*> Pointers(const std::vector<std::unique_ptr<CComponent>>& items) {
    std::vector<const CComponent*> out;
    for (const auto& c : items) out.push_back(c.get());
    return out;
}

}  // namespace

void RegisterViewerPanelStrings() {
    // Each panel constructor calls this, so the flag keeps the table from being registered twice.
    static bool done = false;
    if (done) return;
    done = true;
    static const hx::TextPair kTexts[] = {
        {"3d Object Selection", "Selezione oggetti 3D"},
        {"3D Object Groups", "Gruppi di oggetti 3D"},
        {"Add 3D Object From List", "Aggiungi un oggetto 3D dalla lista"},
        {"Add", "Aggiungi"},
        {"Exit", "Esci"},
        {"Stage Selection", "Selezione palco"},
        {"Select New Stage From List", "Scegli un nuovo palco dalla lista"},
        {"Load", "Carica"},
        {"Invalid format file", "File di formato non valido"},
        {" Add Error", " Errore di aggiunta"},
        {"Custom", "Personalizzati"},
        // The object groups the program ships; the operator's own keep the
        // names they were given.
        {"Moving Heads", "Teste mobili"},
        {"Pars and Bars", "Par e barre"},
        {"Effects", "Effetti"},
        {"Stage", "Palco"},
        {"Fixture Manual Control", "Controllo manuale fixture"},
        {"Open Prebuild Stages...", "Apri palchi predefiniti..."},
        {"Add 3D Object...\t A", "Aggiungi oggetto 3D...\t A"},
        {"Object Settings\tAlt+S", "Impostazioni oggetto\tAlt+S"},
        {"Add 3D Object", "Aggiungi oggetto 3D"},
        {"Settings", "Impostazioni"},
        {"Open selected object's settings", "Apri le impostazioni dell'oggetto scelto"},
    };
    hx::registerTextPairs(kTexts, std::size(kTexts));
}

// ---- objects ----

ViewerObjectPanel::ViewerObjectPanel(std::string root, QWidget* parent)
    : CChildDialog(kTemplateId, parent), m_root(std::move(root)) {
    RegisterViewerPanelStrings();
    setWindowTitle(QStringLiteral("3d Object Selection"));
    m_bClosable = 0;  // Enter and Escape leave the panel open
}

void ViewerObjectPanel::OnInitDialog() {
    m_list = new QListWidget(this);
    m_list->setMinimumWidth(fontMetrics().averageCharWidth() * 22);
    m_view = new ViewerLibraryView(292, 200, this);
    // The source is copied here; one given to the panel later does not reach this view.
    m_view->SetPictureSource(m_pictures);
    // Room for two cells each way: 3 + 146 + 6 + 146 = 301 of the 332 pixels across, with the rest
    // left for the scroll bar.
    m_view->setMinimumSize(146 * 2 + 40, 100 * 2 + 40);
    m_view->onItemDoubleClicked = [this] { Add(); };
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    connect(add, &QPushButton::clicked, this, [this] { Add(); });
    connect(exit, &QPushButton::clicked, this, [this] { Exit(); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 means no current row. The comparison with m_group keeps an already loaded group
        // from being read from disk again.
        if (row >= 0 && row != m_group) SelectGroup(row);
    });
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("3D Object Groups"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Add 3D Object From List"), this), 0, 1);
    grid->addWidget(m_list, 1, 0);
    grid->addWidget(m_view, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(add);
    buttons->addWidget(exit);
    grid->addLayout(buttons, 2, 0, 1, 2);
    // The order matters: the groups must be known before one is loaded, and the row is marked
    // last, when it equals m_group and the handler above does nothing.
    FillGroupList();
    SelectGroup(m_group);
    m_list->setCurrentRow(m_group);
}

int ViewerObjectPanel::FillGroupList() {
    m_groups = vlib::ObjectGroups(m_root);
    if (!m_list) return 0;
    // Blocked so that changes of the current row during the rebuild do not load a group.
    m_list->blockSignals(true);
    m_list->clear();
    for (const vlib::Group& g : m_groups)
        m_list->addItem(VTr(g.shown.toUtf8().constData()));  // "Custom" for the folder custom
    m_list->blockSignals(false);
    return 0;
}

// The index is stored even before the view exists, so OnInitDialog opens that group. An index
// outside the groups empties the view and still returns 0.
int ViewerObjectPanel::SelectGroup(int index) {
    m_group = index;
    if (!m_view) return -1;
    std::vector<std::unique_ptr<CComponent>> items;
    if (index >= 0 && index < static_cast<int>(m_groups.size())) {
        // The path needs the real folder name; the shown text has lost its prefix and may be
        // translated.
        const std::string folder = m_root + "/" + m_groups[static_cast<size_t>(index)].folder;
        for (const std::string& file : vlib::FilesWithExtension(folder, ".FIX")) {
            const std::string path = folder + "/" + file;
            // A file that cannot be read brings up a warning and is left out, while the rest of
            // the group still loads.
            if (auto item = vlib::ReadObjectItem(path))
                items.push_back(std::move(item));
            else
                WarnInvalid(this, path);
        }
    }
    // The components are freed on return, which is fine because SetItems copies them.
    m_view->SetItems(Pointers(items));
    return 0;
}

int ViewerObjectPanel::GetClickedObject(CComponent* out) const {
    return m_view && m_view->GetClickedClip(out) ? 1 : 0;
}

// Posted even when nothing is clicked, so the receiver must check GetClickedObject for 0.
void ViewerObjectPanel::Add() {
    if (m_post) m_post(vpanel::kAdd3dFixture);
}

void ViewerObjectPanel::Exit() {
    OnPanelClose();
    hide();
}

// ---- stages ----

ViewerStagePanel::ViewerStagePanel(std::string root, QWidget* parent)
    : CChildDialog(kTemplateId, parent), m_root(std::move(root)) {
    RegisterViewerPanelStrings();
    setWindowTitle(QStringLiteral("Stage Selection"));
}

void ViewerStagePanel::OnInitDialog() {
    m_view = new ViewerLibraryView(495, 310, this);
    m_view->SetPictureSource(m_pictures);
    // Two cells each way again, from the halved and rounded-down base: 495 gives 247 and 310 gives
    // 155.
    m_view->setMinimumSize(247 * 2 + 40, 155 * 2 + 40);
    m_view->onItemDoubleClicked = [this] { Load(); };
    auto* load = new QPushButton(QStringLiteral("Load"), this);
    connect(load, &QPushButton::clicked, this, [this] { Load(); });
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("Select New Stage From List"), this));
    top->addWidget(m_view, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(load);
    top->addLayout(buttons);
    FillStageList();
}

int ViewerStagePanel::FillStageList() {
    if (!m_view) return -1;
    std::vector<std::unique_ptr<CComponent>> items;
    // Stage files are not opened here, only listed; one that MakeStageItem refuses is skipped
    // without a warning.
    for (const std::string& file : vlib::FilesWithExtension(m_root, ".t3pj"))
        if (auto item = vlib::MakeStageItem(m_root + "/" + file)) items.push_back(std::move(item));
    m_view->SetItems(Pointers(items));
    return 0;
}

int ViewerStagePanel::GetClickedStage(CComponent* out) const {
    return m_view && m_view->GetClickedClip(out) ? 1 : 0;
}

// The command goes out first, then the panel closes through OnOK, whether or not a stage is
// clicked or an owner is set.
void ViewerStagePanel::Load() {
    if (m_post) m_post(vpanel::kLoadDefStage);
    OnOK();
}

#include "moc_ViewerLibraryPanels.cpp"
