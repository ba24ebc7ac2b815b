/*
 * Opens the library, NDI and manual-control panels on command and carries their choices to the
 * stage document and the render worker. A command raised inside a panel is queued through Post to
 * the main window, so it runs once the panel's own handler has returned. The two libraries are
 * made once and share one picture store, while the manual panel is made anew for each object.
 * Manual control works on copies of the object's fixtures held in a clip: updating renders that
 * clip into an override for the worker, saving writes the copies back, and both saving and
 * clearing end the override.
 */
#include "viewer/app/ViewerPanelHost.h"

#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/core/ProgramFolders.h"
#include "common/model/DmxDevViewer.h"
#include "common/model/Fixture.h"
#include "viewer/app/ObjectEditing.h"
#include "viewer/app/RenderWorker.h"
#include "viewer/app/ViewerLibraryPanels.h"
#include "viewer/app/ViewerLibraryPictures.h"
#include "viewer/app/ViewerMainWindow.h"
#include "viewer/app/ViewerManualPanel.h"
#include "viewer/app/ViewerNdiDialogs.h"
#include "viewer/document/SceneDescription.h"
#include "viewer/document/StageProject.h"

ViewerPanelHost::ViewerPanelHost(ViewerMainWindow& window)
    : m_window(window),
      m_objectRoot(GetProgramFolders().fixtures3d),
      m_stageRoot(GetProgramFolders().stage3d) {
    // Both run before any panel exists, so the first one shown already finds its translations.
    RegisterViewerPanelStrings();
    RegisterViewerNdiStrings();
}

// The panels go first because they use members of this host: the manual panel holds a pointer to
// m_manualClip, and the libraries ask m_pictures. A panel that is already gone reads as null here,
// and deleting null does nothing.
ViewerPanelHost::~ViewerPanelHost() {
    delete m_manual.data();
    delete m_objects.data();
    delete m_stages.data();
}

// Null until the library is first opened, and null again if the panel has been destroyed
// elsewhere.
ViewerObjectPanel* ViewerPanelHost::ObjectPanel() const {
    return m_objects.data();
}

ViewerStagePanel* ViewerPanelHost::StagePanel() const {
    return m_stages.data();
}

ViewerManualPanel* ViewerPanelHost::ManualPanel() const {
    return m_manual.data();
}

// A panel takes its folder when it is made, so call this before the library is first opened; a
// panel already made is not told.
void ViewerPanelHost::SetLibraryFolders(std::string objects, std::string stages) {
    m_objectRoot = std::move(objects);
    m_stageRoot = std::move(stages);
}

void ViewerPanelHost::Post(int id) {
    m_posted.push_back(id);
    // The window is held weakly: if it is destroyed before the event loop reaches the call, the
    // command is dropped.
    QPointer<ViewerMainWindow> window(&m_window);
    QMetaObject::invokeMethod(
        qApp,
        [window, id] {
            if (window) window->OnCommand(id);
        },
        Qt::QueuedConnection);
}

// True means the command was recognised, not that something happened: adding with no object
// clicked still returns true.
bool ViewerPanelHost::OnCommand(int id) {
    switch (id) {
    case vcmd::kNdiInputs:
        RunNdiInputsCommand(
            &m_window,
            [this] {
                // The worker is looked up when the restart is called, not when the dialog opens,
                // as there may be none.
                if (m_window.Worker()) m_window.Worker()->UpdateNdi();
            },
            m_window.Settings().ndiSearchMs);
        return true;
    case vcmd::kOpenStages: OpenStages(); return true;
    case vcmd::kAddObject:
    case vcmd::kAddObjectButton: OpenObjects(); return true;
    case vpanel::kAdd3dFixture: AddClickedObject(); return true;
    case vpanel::kLoadDefStage: LoadClickedStage(); return true;
    case vcmd::kObjectSettings:
    case vcmd::kObjectSettingsButton: OpenManualControl(); return true;
    case vpanel::kUpdateMainFixtureEffect: UpdateManual(); return true;
    case vpanel::kSaveManualChange: SaveManual(); return true;
    case vpanel::kClearManualChange: ClearManual(); return true;
    default: return false;
    }
}

namespace {

// Shows a panel made once: over the main window the first time, where it
// last stood after that.
void ShowAgain(CChildDialog* panel, bool first) {
    const QPoint stood = panel->pos();
    panel->ShowInParent(nullptr);
    if (!first) panel->move(stood);
}

}  // namespace

void ViewerPanelHost::EnsurePictures() {
    // Whichever library opens first makes the store; the other one reuses it.
    if (m_pictures) return;
    const ViewerMainWindow::Options& o = m_window.Settings();
    m_pictures = std::make_unique<ViewerLibraryPictures>(
        ViewerLibraryPictures::Setup{o.folders, o.catalogue, o.pictureCache});
    // The worker posts; the views repaint on this thread.
    QPointer<ViewerMainWindow> window(&m_window);
    // The window and its Panels() are checked when the queued call runs, since either may be gone
    // by then.
    m_pictures->SetReadyHook([window] {
        QMetaObject::invokeMethod(
            qApp,
            [window] {
                if (window && window->Panels()) window->Panels()->RefreshPictures();
            },
            Qt::QueuedConnection);
    });
}

void ViewerPanelHost::RefreshPictures() {
    if (m_objects && m_objects->View()) m_objects->View()->update();
    if (m_stages && m_stages->View()) m_stages->View()->update();
}

void ViewerPanelHost::OpenObjects() {
    const bool first = !m_objects;
    if (first) {
        EnsurePictures();
        // The panel's callback keeps this raw pointer; that holds because the destructor deletes
        // the panels before m_pictures goes.
        ViewerLibraryPictures* pictures = m_pictures.get();
        m_objects = new ViewerObjectPanel(m_objectRoot, &m_window);
        m_objects->SetPictureSource(
            [pictures](const std::string& path) { return pictures->Picture(path); });
        m_objects->CreateHidden(&m_window);
    }
    ShowAgain(m_objects, first);
    m_objects->SetOwner([this](int id) { Post(id); });
}

void ViewerPanelHost::OpenStages() {
    const bool first = !m_stages;
    if (first) {
        EnsurePictures();
        ViewerLibraryPictures* pictures = m_pictures.get();
        m_stages = new ViewerStagePanel(m_stageRoot, &m_window);
        m_stages->SetPictureSource(
            [pictures](const std::string& path) { return pictures->Picture(path); });
        m_stages->CreateHidden(&m_window);
    }
    ShowAgain(m_stages, first);
    m_stages->SetOwner([this](int id) { Post(id); });
}

// The clicked object goes on stage the way the editor's add-all puts
// synchronised objects there (one undo step, placed from the cursor).
void ViewerPanelHost::AddClickedObject() {
    CComponent clip;
    if (!m_objects || !m_objects->GetClickedObject(&clip)) return;
    m_window.AddLibraryObject(clip);
}

void ViewerPanelHost::LoadClickedStage() {
    if (!m_window.AskToSave()) return;
    CComponent stage;
    if (!m_stages || !m_stages->GetClickedStage(&stage)) return;
    // The path field may be filled to its last byte without a terminating null, so its length is
    // bounded by the field's size.
    m_window.LoadPrebuiltStage(std::string(
        stage.header.mediaPath, strnlen(stage.header.mediaPath, sizeof stage.header.mediaPath)));
}

// Works on the last selected object, and only if its group is 0 or light. Its fixtures are copied
// into the clip, so edits in the panel leave the stage object alone until SaveManual. With no
// fitting object, the clip and any open panel stay as they are.
void ViewerPanelHost::OpenManualControl() {
    C3dProject* doc = m_window.Document();
    const std::vector<int32_t> ids = m_window.Selection().Ids();
    if (ids.empty()) return;
    {
        CLockGuard g(doc->objects.lock, 0);
        const DMX_DevViewer3d* object = nullptr;
        for (const auto& o : doc->objects.items)
            if (o->Id() == ids.back()) object = o.get();
        if (!object || (object->place.group != 0 && object->place.group != kGroupLight)) return;
        CLockGuard c(m_manualClip.lock, 0);
        m_manualClip.fixtures.RemoveAll();
        m_manualClip.header.kind = kClipDmx;
        // Levels are read at the clip's start; its span is the fixtures'.
        int64_t span = 0;
        // The longest fixture sets the span, a null one counting as 0: durations 100, 250 and null
        // give 250.
        for (const CFixture* f : object->fixtures) {
            const int64_t duration = f ? f->duration : 0;  // a packed field: copied first
            span = std::max(span, duration);
        }
        m_manualClip.header.timelineStart = 0;
        m_manualClip.header.mediaIn = 0;
        m_manualClip.header.timelineEnd = static_cast<double>(span);
        m_manualClip.header.mediaLength = static_cast<double>(span);
        m_manualClip.header.dmxBaseChannel = object->device.baseChannel;
        m_manualClip.header.dmxUniverse = static_cast<int8_t>(object->device.universe);
        const std::string name = object->Name().empty() ? object->Label() : object->Name();
        std::snprintf(m_manualClip.header.name, sizeof m_manualClip.header.name, "%s",
                      name.c_str());
        for (const CFixture* f : object->fixtures) {
            if (!f) continue;
            auto* copy = new CFixture();
            copy->CopyFrom(*f);
            m_manualClip.fixtures.Add(copy);
        }
        // The id is kept rather than the pointer, as the object may leave the stage while the
        // panel is open.
        m_manualObject = object->Id();
    }
    // A new panel takes the place of the old one, where that one stood.
    if (m_manual) {
        // The position is read before the old panel is deleted, and is applied after ShowInParent
        // so that it has the last word.
        m_manualPosition = m_manual->LastPosition();
        m_manualPlaced = true;
        delete m_manual.data();
    }
    m_manual = new ViewerManualPanel(&m_manualClip, &m_window);
    m_manual->SetOwner([this](int id) { Post(id); });
    m_manual->CreateHiddenWithFlag(0);
    m_manual->ShowInParent(nullptr);
    if (m_manualPlaced) m_manual->move(m_manualPosition);
}

// Renders the clip into the row of its universe and hands all four rows to the worker. A universe
// outside 0 to 3 uses row 0, so both -1 and 5 land there. The other rows keep their content until
// ClearManual.
void ViewerPanelHost::UpdateManual() {
    if (!m_window.Worker()) return;
    CLockGuard g(m_manualClip.lock, 0);
    const int u = m_manualClip.header.dmxUniverse;
    const int universe = u >= 0 && u <= 3 ? u : 0;
    // Cleared first, so that a channel the clip no longer drives drops out of the override.
    std::memset(m_manualMask[universe], 0, 512);
    m_manualClip.RenderDmxValues(m_manualValues[universe], m_manualMask[universe], 512);
    m_manualOn = true;
    m_window.Worker()->SetManualDmx(true, m_manualValues, m_manualMask);
}

void ViewerPanelHost::SaveManual() {
    if (ViewerObjectEditor* editor = m_window.Editor()) {
        CLockGuard c(m_manualClip.lock, 0);
        // Recorded before the change, so that undo returns to the fixtures as they were.
        m_window.Document()->RecordCommand("Manual Control");
        editor->SaveManualChange(m_manualObject, m_manualClip.fixtures.RawArray());
    }
    // Runs with or without an editor, and after the clip's lock is released.
    ClearManual();
}

// Only the override ends: the clip and the panel keep their levels, so a later update can put them
// back on.
void ViewerPanelHost::ClearManual() {
    m_manualOn = false;
    std::memset(m_manualValues, 0, sizeof m_manualValues);
    std::memset(m_manualMask, 0, sizeof m_manualMask);
    if (m_window.Worker()) m_window.Worker()->SetManualDmx(false, m_manualValues, m_manualMask);
}
