/*
 * Carries out the editing commands on stage objects, from key or menu to document. KeyCommand and
 * ShowObjectMenu yield command ids, and OnCommand maps the ids it knows to the editor's methods.
 * The selection and the clipboard hold copies, so a change has to reach both the document's
 * objects, matched by identifier, and the selection. Edits to the object list are made under its
 * lock; afterwards the document's counters are raised and onSelectionChanged is called. The two
 * dialogs supply the default answers for the DMX channel and universe.
 */
#include "viewer/app/ObjectEditing.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/kit/TextFit.h"
#include "common/model/Component.h"
#include "common/model/DmxDevViewer.h"
#include "common/model/Fixture.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "viewer/app/ViewerLinkSync.h"
#include "viewer/app/ViewerNavigation.h"
#include "viewer/app/ViewerStrings.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"

namespace {

// Goes into the document's updateMode after a change of DMX addresses or of fixtures.
constexpr int kUpdateDmxAddressing = 0x10;

// Lights and unclassified objects carry DMX addresses.
bool IsDmxObject(const DMX_DevViewer3d& o) {
    return o.place.group == 0 || o.place.group == kGroupLight;
}

// The labels go in as plain English. Both dialogs call this before LocalizeAndFit, so the buttons
// already exist when the texts are localized.
void AddButtons(CCustomDialog* d, QVBoxLayout* top) {
    auto* ok = new QPushButton(QStringLiteral("OK"), d);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), d);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, d, [d] { d->accept(); });
    QObject::connect(cancel, &QPushButton::clicked, d, [d] { d->reject(); });
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    top->addLayout(row);
}

}  // namespace

// The menu, the dialogs and the editor each call this, so any of them may come first; the flag
// turns later calls into no-ops.
void RegisterObjectEditingStrings() {
    static bool done = false;
    if (done) return;
    done = true;
    RegisterViewerStrings();
    // Tab and shortcut are part of the English text, so "Copy\tCtrl+C" and "Copy" are separate
    // entries. A text changed in the menu or a dialog has to change here too.
    static const hx::TextPair kTexts[] = {
        {"Copy\tCtrl+C", "Copia\tCtrl+C"},
        {"Paste\tCtrl+V", "Incolla\tCtrl+V"},
        {"Delete\tDel", "Elimina\tCanc"},
        {"Set Dmx Channel\tAlt+C", "Imposta canale DMX\tAlt+C"},
        {"Set DMX Universe\tAlt+U", "Imposta universo DMX\tAlt+U"},
        {"Copy", "Copia"},
        {"Paste", "Incolla"},
        {"Delete", "Elimina"},
        {"Copy selected objects", "Copia gli oggetti selezionati"},
        {"Paste objects at the 3D cursor", "Incolla gli oggetti al cursore 3D"},
        {"Delete selected objects", "Elimina gli oggetti selezionati"},
        {"Delete selected objects?", "Eliminare gli oggetti selezionati?"},
        {"WARNING....", "ATTENZIONE...."},
        {"Error: No object selected!", "Errore: nessun oggetto selezionato!"},
        {"Set Device/s DMX Base Channel", "Imposta il canale DMX di base dei dispositivi"},
        {"Base Channel", "Canale di base"},
        {"Set DMX Universe", "Imposta universo DMX"},
        {"DMX Universe", "Universo DMX"},
        {"Universe %1", "Universo %1"},
        {"OK", "OK"},
        {"Cancel", "Annulla"},
        {"Open Object Settings...", "Apri impostazioni oggetto..."},
    };
    hx::registerTextPairs(kTexts, std::size(kTexts));
}

// Returns while the menu is still open. The pointer is good only until the menu closes.
QMenu* ShowObjectMenu(QWidget* parent, const QPoint& globalPos,
                      const std::function<void(int)>& run) {
    RegisterObjectEditingStrings();
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("objectMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    struct Item {
        int id;
        const char* text;
    };
    // An entry with a null text becomes a separator.
    static const Item kItems[] = {
        {vedit::kCopy, "Copy\tCtrl+C"},
        {vedit::kPaste, "Paste\tCtrl+V"},
        {vedit::kDelete, "Delete\tDel"},
        {0, nullptr},
        {vedit::kSetChannel, "Set Dmx Channel\tAlt+C"},
        {vedit::kSetUniverse, "Set DMX Universe\tAlt+U"},
        {vedit::kRotate, "Rotate Selected Objects\tR"},
        {0, nullptr},
        {vedit::kObjectSettings, "Open Object Settings..."},
    };
    for (const Item& item : kItems) {
        if (!item.text) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(VTr(item.text));
        const int id = item.id;
        // run and id are captured by value, since the item is triggered after this function has
        // returned and the caller's function object may be gone.
        QObject::connect(a, &QAction::triggered, menu, [run, id] { run(id); });
    }
    // The menu has no final size before it is shown, so the hint serves for centring: a width of
    // 200 at x 500 puts the left edge at 400.
    const QSize size = menu->sizeHint();
    menu->popup(QPoint(globalPos.x() - size.width() / 2, globalPos.y() - 2));
    return menu;
}

// ---------------------------------------------------------------- dialogs

ViewerDmxChannelDialog::ViewerDmxChannelDialog(QWidget* parent)
    : CCustomDialog(kTemplateId, parent) {
    RegisterObjectEditingStrings();
    setWindowTitle(QStringLiteral("Set Device/s DMX Base Channel"));
}

// m_strChannel fills the field here, so it has to be set before DoModal.
void ViewerDmxChannelDialog::OnInitDialog() {
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("Base Channel"), this));
    m_edit = new QLineEdit(QString::fromStdString(m_strChannel), this);
    m_edit->setObjectName(QStringLiteral("channel"));
    // With the whole text selected, typing replaces the old channel at once.
    m_edit->selectAll();
    top->addWidget(m_edit);
    AddButtons(this, top);
    hx::kit::LocalizeAndFit(this);
}

// Stores the trimmed text unchecked; SetDmxChannel decides what counts as a channel. m_edit is
// null until OnInitDialog has run.
void ViewerDmxChannelDialog::OnOK() {
    if (m_edit) m_strChannel = m_edit->text().trimmed().toStdString();
    CCustomDialog::OnOK();
}

ViewerDmxUniverseDialog::ViewerDmxUniverseDialog(QWidget* parent)
    : CCustomDialog(kTemplateId, parent) {
    RegisterObjectEditingStrings();
    setWindowTitle(QStringLiteral("Set DMX Universe"));
}

void ViewerDmxUniverseDialog::OnInitDialog() {
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("DMX Universe"), this));
    m_list = new QComboBox(this);
    // Shown as 1 to 4 but stored as the index 0 to 3, so "Universe 1" is universe 0.
    for (int u = 0; u < 4; ++u) m_list->addItem(VTr("Universe %1").arg(u + 1));
    // A value outside the list picks the nearest entry: 7 selects index 3, and -1 selects index 0.
    m_list->setCurrentIndex(std::clamp(m_nUniverse, 0, 3));
    top->addWidget(m_list);
    AddButtons(this, top);
    hx::kit::LocalizeAndFit(this);
}

void ViewerDmxUniverseDialog::OnOK() {
    if (m_list) m_nUniverse = m_list->currentIndex();
    CCustomDialog::OnOK();
}

// ---------------------------------------------------------------- commands

ViewerObjectEditor::ViewerObjectEditor(C3dProject* doc, ViewerCursor& cursor,
                                       ViewerSelection& selection, QWidget* owner)
    : m_doc(doc), m_cursor(cursor), m_selection(selection), m_owner(owner) {
    RegisterObjectEditingStrings();
    // The default answers open the real dialogs, where any DoModal result but 1 counts as
    // cancelled. They capture this, so a copy of them must not outlive the editor.
    askChannel = [this](const std::string& initial) -> std::optional<std::string> {
        ViewerDmxChannelDialog d(m_owner);
        d.m_strChannel = initial;
        if (d.DoModal() != 1) return std::nullopt;
        return d.m_strChannel;
    };
    askUniverse = [this](int initial) -> std::optional<int> {
        ViewerDmxUniverseDialog d(m_owner);
        d.m_nUniverse = initial;
        if (d.DoModal() != 1) return std::nullopt;
        return d.m_nUniverse;
    };
}

ViewerObjectEditor::~ViewerObjectEditor() = default;

// Static and without side effects: it only translates the key, and the caller passes the result on
// to be run.
int ViewerObjectEditor::KeyCommand(int key, int modifiers) {
    const bool ctrl = modifiers & Qt::ControlModifier, shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    // Alt is settled first and returns 0 for other keys, so Alt+Delete does not reach the Delete
    // test below. Ctrl+Alt skips this branch and is treated as Ctrl.
    if (alt && !ctrl) {
        if (key == Qt::Key_C) return vedit::kSetChannel;
        if (key == Qt::Key_U) return vedit::kSetUniverse;
        return 0;
    }
    if (ctrl && !shift) {
        switch (key) {
        case Qt::Key_C:
        case Qt::Key_Insert: return vedit::kCopy;
        case Qt::Key_V: return vedit::kPaste;
        case Qt::Key_X: return vedit::kCut;
        default: return 0;
        }
    }
    // Shift+Insert pastes, the partner of Ctrl+Insert above, which copies.
    if (shift && !ctrl && key == Qt::Key_Insert) return vedit::kPaste;
    if (!ctrl && !shift && key == Qt::Key_Delete) return vedit::kDelete;
    return 0;
}

// True means the id was recognized, even if the command then did nothing, as with an empty
// selection or a cancelled question. The menu's rotation and object settings give false and are
// left to the caller.
bool ViewerObjectEditor::OnCommand(int id) {
    switch (id) {
    case vedit::kCopy:
    case vedit::kCopyButton: Copy(); return true;
    case vedit::kPaste:
    case vedit::kPasteButton: Paste(); return true;
    case vedit::kDelete:
    case vedit::kCut:
    case vedit::kDeleteButton: Delete(); return true;
    case vedit::kSetChannel: SetDmxChannel(); return true;
    case vedit::kSetUniverse: SetDmxUniverse(); return true;
    default: return false;
    }
}

void ViewerObjectEditor::Copy() {
    // With nothing selected, the earlier clipboard stays as it was.
    if (!m_doc || m_selection.Empty()) return;
    // The copies keep their selection marks, from which Paste later finds the primary object.
    m_clipboard = m_selection.Copies();
}

int ViewerObjectEditor::Paste() {
    if (!m_doc || m_clipboard.empty()) return 0;
    // Recorded before the first change, so that the step holds the state to return to.
    m_doc->RecordCommand("Paste");
    m_selection.Clear();
    // Identifiers first: taking one reads the object list under its lock.
    std::vector<int32_t> ids;
    for (size_t i = 0; i < m_clipboard.size(); ++i) ids.push_back(m_doc->NextObjectId());
    // The copies sit around the cursor as they sat around the primary one.
    float offset[3] = {};
    for (const auto& c : m_clipboard)
        if (c->place.selection == 2) {
            offset[0] = m_cursor.Position(0) - c->place.posX;
            offset[1] = m_cursor.Position(1) - c->place.posY;
            offset[2] = m_cursor.Position(2) - c->place.posZ;
        }
    std::vector<std::unique_ptr<DMX_DevViewer3d>> selected;
    {
        CLockGuard g(m_doc->objects.lock, 0);
        // The old marks are cleared first, so that the pasted objects alone are marked in the
        // document.
        for (auto& o : m_doc->objects.items) o->place.selection = 0;
        for (size_t i = 0; i < m_clipboard.size(); ++i) {
            // The clipboard is cloned, not emptied, so the same objects can be pasted again.
            auto o = m_clipboard[i]->Clone();
            o->SetId(ids[i]);
            o->place.posX += offset[0];
            o->place.posY += offset[1];
            o->place.posZ += offset[2];
            o->place.selection = 1;
            // The selection gets a clone of its own, because the document takes over o on the next
            // line.
            selected.push_back(o->Clone());
            m_doc->objects.items.push_back(std::move(o));
        }
        ++m_doc->objects.modCounter;
    }
    // Counted now, as the list is moved away on the next line. The selection is filled after the
    // object lock is released, so this does not nest the two locks in the reverse of Delete's
    // order.
    const int pasted = static_cast<int>(selected.size());
    m_selection.Add(std::move(selected));
    m_cursor.MoveTo(m_cursor.Position(0), m_cursor.Position(1), m_cursor.Position(2));
    if (pasted > 0) {
        ++m_doc->changeCounter;
        ++m_doc->sceneUpdates;
    }
    if (onSelectionChanged) onSelectionChanged();
    return pasted;
}

int ViewerObjectEditor::Delete() {
    if (!m_doc || m_selection.Empty()) return 0;
    // Cancel is the default button, so a stray Enter deletes nothing.
    const int answer = hx::messageBox(m_owner, VTr("Delete selected objects?").toStdString(),
                                      VTr("WARNING....").toStdString(),
                                      hx::mb::OKCANCEL | hx::mb::ICONQUESTION | hx::mb::DEFBUTTON2);
    if (answer != hx::IDOK) return 0;
    // Recorded after the answer, so a cancelled delete adds no undo step.
    m_doc->RecordCommand("Delete");
    const std::vector<int32_t> ids = m_selection.Ids();
    int removed = 0;
    {
        // The selection's lock comes before the object list's. Code that needs both has to keep
        // this order, or two threads could block each other.
        CLockGuard s(m_selection.lock, 0);
        CLockGuard g(m_doc->objects.lock, 0);
        auto& items = m_doc->objects.items;
        for (int32_t id : ids) {
            auto it = std::find_if(items.begin(), items.end(),
                                   [id](const auto& o) { return o->Id() == id; });
            // A selected object that is no longer in the document is skipped and not counted.
            if (it == items.end()) continue;
            items.erase(it);
            ++removed;
        }
        if (removed) ++m_doc->objects.modCounter;
    }
    // The deleted objects are selected no more: a later Copy cannot bring
    // them back through the clipboard.
    m_selection.Clear();
    if (removed > 0) {
        ++m_doc->changeCounter;
        ++m_doc->sceneUpdates;
    }
    if (onSelectionChanged) onSelectionChanged();
    return removed;
}

// True means that nothing is selected and the user has been told, so the caller just returns.
bool ViewerObjectEditor::NoSelection() {
    if (!m_selection.Empty()) return false;
    hx::messageBox(m_owner, VTr("Error: No object selected!").toStdString(),
                   VTr("WARNING....").toStdString(), hx::mb::OK | hx::mb::ICONWARNING);
    return true;
}

// Callers have already checked m_doc. The result counts the objects for which change returned
// true, so 0 can also mean that the selection holds no DMX objects.
int ViewerObjectEditor::ApplyToSelection(const std::function<bool(DMX_DevViewer3d&)>& change) {
    // The selected copies change first; their device records then go over
    // the document objects with the same identifiers.
    std::vector<std::unique_ptr<DMX_DevViewer3d>> copies = m_selection.Copies();
    std::vector<const DMX_DevViewer3d*> changed;
    // The kind is tested first, so change never sees an object without DMX addresses.
    for (auto& c : copies)
        if (IsDmxObject(*c) && change(*c)) changed.push_back(c.get());
    if (!changed.empty()) {
        {
            CLockGuard g(m_doc->objects.lock, 0);
            for (const DMX_DevViewer3d* c : changed)
                for (auto& o : m_doc->objects.items)
                    if (o->Id() == c->Id()) {
                        // The object's own lock is taken inside the list's lock, the same nesting
                        // as in SaveManualChange.
                        CLockGuard l(o->lock, 0);
                        // The whole device record is copied, not just the changed field, so the
                        // other device values of the selected copy replace the document's as well.
                        o->device = c->device;
                        ++o->modCounter;
                        break;
                    }
        }
        // The selection shows the new addresses.
        std::vector<std::unique_ptr<DMX_DevViewer3d>> keep;
        // Every copy goes back, changed or not, so objects without DMX addresses stay selected.
        // The pointers in changed are not followed after this; only their number is used.
        for (auto& c : copies) keep.push_back(std::move(c));
        m_selection.Clear();
        m_selection.Add(std::move(keep));
        ++m_doc->changeCounter;
        ++m_doc->sceneUpdates;
    }
    // Set even when no object changed; changeCounter, in contrast, rises only with a real change.
    m_doc->updateMode = kUpdateDmxAddressing;
    ++m_doc->sceneUpdates;
    if (onSelectionChanged) onSelectionChanged();
    return static_cast<int>(changed.size());
}

int ViewerObjectEditor::SetDmxChannel() {
    if (!m_doc) return -1;
    if (NoSelection()) return -1;
    m_doc->RecordCommand("Set Dmx Channel");
    std::string initial = "1";
    const int32_t primary = m_selection.PrimaryId();
    // Channels are stored from 0 and shown from 1, so a stored 0 is offered as "1". An identifier
    // of 0 means there is no primary object, and the offer stays "1".
    for (const auto& c : m_selection.Copies())
        if (primary != 0 && c->Id() == primary) initial = std::to_string(c->device.baseChannel + 1);
    // An unset askChannel counts as a cancelled dialog.
    const std::optional<std::string> text = askChannel ? askChannel(initial) : std::nullopt;
    if (!text) return 0;
    bool ok = false;
    const int value = QString::fromStdString(*text).trimmed().toInt(&ok);
    // Anything but a channel of the universe stores the first channel.
    const int channel = ok && value >= 1 && value <= 512 ? value - 1 : 0;
    // Every selected DMX object gets the same base channel; they are not laid out one after
    // another.
    return ApplyToSelection([channel](DMX_DevViewer3d& c) {
        c.device.baseChannel = static_cast<int16_t>(channel);
        return true;
    });
}

int ViewerObjectEditor::SetDmxUniverse() {
    // An empty selection ends here without a message, unlike in SetDmxChannel.
    if (!m_doc || m_selection.Empty()) return -1;
    int initial = 0;
    const int32_t primary = m_selection.PrimaryId();
    for (const auto& c : m_selection.Copies())
        if (primary != 0 && c->Id() == primary) initial = c->device.universe;
    const std::optional<int> chosen = askUniverse ? askUniverse(initial) : std::nullopt;
    if (!chosen) return 0;
    // The answer is already counted from 0, so nothing is subtracted: 3 stays 3, and anything
    // outside 1 to 3 becomes 0.
    const int universe = *chosen >= 1 && *chosen <= 3 ? *chosen : 0;
    return ApplyToSelection([universe](DMX_DevViewer3d& c) {
        c.device.universe = static_cast<int16_t>(universe);
        return true;
    });
}

// The object's old fixtures are deleted before the new ones are copied, so the list passed in must
// not hold the object's own fixture pointers.
int ViewerObjectEditor::SaveManualChange(int32_t id, const std::vector<CFixture*>& fixtures) {
    if (!m_doc) return -1;
    int found = -1;
    {
        CLockGuard g(m_doc->objects.lock, 0);
        for (auto& o : m_doc->objects.items) {
            if (o->Id() != id) continue;
            CLockGuard l(o->lock, 0);
            for (CFixture* f : o->fixtures) delete f;
            o->fixtures.clear();
            for (const CFixture* f : fixtures)
                if (f) o->AddFixtureCopy(*f);
            ++o->modCounter;
            found = 0;
            break;
        }
    }
    // An unknown identifier leaves the document and its counters untouched.
    if (found != 0) return -1;
    m_doc->updateMode = kUpdateDmxAddressing;
    m_doc->sceneUpdates += 2;
    ++m_doc->changeCounter;
    return 0;
}

int ViewerObjectEditor::AddFromLibrary(CComponent& clip, ViewerLinkSync& sync) {
    // Any clip that is not a DMX clip is turned away before the selection is touched.
    if (!m_doc || clip.header.kind != kClipDmx) return 0;
    m_selection.Clear();
    {
        CLockGuard g(m_doc->objects.lock, 0);
        // Marks in the document are cleared along with the selection, so that no old object still
        // counts as selected when the new ones arrive.
        for (auto& o : m_doc->objects.items) o->place.selection = 0;
    }
    DmxDevViewerList devices;
    {
        // Devices are collected through a component list, so a copy of the clip goes into a
        // temporary list of one. The collecting runs with that list's lock held.
        CComponentList one;
        auto* copy = new CComponent();
        copy->CopyFrom(clip);
        one.Add(copy);
        CLockGuard g(one.m_LockA, 0);
        one.CollectDmxDevices(&devices);
    }
    // Called after the object list's lock above has been released.
    const int added = sync.AddAllObjects(devices);
    if (onSelectionChanged) onSelectionChanged();
    return added;
}

#include "moc_ObjectEditing.cpp"
