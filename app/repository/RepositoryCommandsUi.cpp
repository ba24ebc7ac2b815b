/*
 * Binds a repository browser's numeric command ids to handlers and holds the helpers those
 * handlers share. An edit made on copies of clips goes back through StoreRoad: fetch the master
 * copy, overwrite clips by id, then store and redisplay. Reads of the display go by row to an id
 * and from the id to the clip in m_Repository, since the row models only supply order. Import and
 * scene-marker progress sits in a CommandState child found by name, and the query functions return
 * defaults when the browser has none.
 */
#include "app/repository/RepositoryCommandsUi.h"

#include "app/repository/RepositoryCommandParts.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/model/Project.h"
#include "app/repository/GeneratedClips.h"
#include "app/repository/MediaTools.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryCommands.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/WatchFolder.h"
#include "app/windows/LanguageText.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/devices/manager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "common/model/DeviceMode.h"
#include "app/timeline/edit/TrimWindowLink.h"
#include "common/media/MediaFilterTable.h"
#include "platform/core/Thread.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"

namespace hx::repo::cmd {

// ---------------------------------------------------------------- helpers

void Fetch(CRepositoryView& v) {
    // Without a project the view's own list is the only copy, so there is nothing to fetch.
    if (v.Project()) v.Reload(false);
}

// Stores the copy and rebuilds the display (the view's copy only without a project).
void StoreAndRebuild(CRepositoryView& v) {
    if (v.Project()) {
        // Storing comes first: a reload before it would bring back the project's copy and lose the
        // changes just made.
        v.StoreWithColumns();
        v.Reload(true);
    } else {
        v.RefreshList();
    }
}

// Every repository clip with the id of a changed copy takes that copy.
void ReplaceById(CComponentList& clips, CComponentList& changed) {
    // Held for the whole walk, because GetAt hands out pointers into the list.
    CLockGuard a(changed.m_LockA, 0);
    for (int i = 0; i < changed.GetSize(); ++i) {
        const CComponent* c = changed.GetAt(i);
        if (!c) continue;
        // A changed copy whose id is no longer in the repository is passed over, so a clip removed
        // in the meantime does not come back.
        if (CComponent* target = clips.FindById(c->header.id)) {
            // Saved across CopyFrom so the repository clip keeps its own track index instead of
            // taking the copy's.
            const int track = target->trackIndex;
            target->CopyFrom(*c);
            target->trackIndex = track;
            target->selection = 0;
        }
    }
}

// The store road: the master copy is fetched, takes the changed clips by id,
// and goes back to the project.
void StoreRoad(CRepositoryView& v, CComponentList& changed) {
    // Fetching first limits the write to the clips in changed; other clips go back as the project
    // last had them, not as this view last saw them.
    Fetch(v);
    ReplaceById(v.m_Repository.clips, changed);
    StoreAndRebuild(v);
}

int Selection(CRepositoryView& v, CComponentList* out) {
    return v.CollectClips(out, false);
}

void PostToApplication(int id) {
    hx::CommandBus::instance().post(hx::CommandBus::instance().application(), id);
}

void Warn(QWidget* owner, const std::string& text) {
    hx::messageBox(owner, text, Tr("Warning", "Attenzione"), hx::mb::OK | hx::mb::ICONWARNING);
}

// The clips of the browser in display order (grid rows or picture cells).
void DisplayedClips(CRepositoryView& v, CComponentList* out) {
    // Mode 1 is the grid and any other value the picture cells, the same test ActiveItems makes.
    // Rows whose id is not in the repository are skipped, so a position in out need not equal the
    // display row.
    const RepositoryClipModel* model = v.ListMode() == 1 ? v.GridModel() : v.CellModel();
    for (int r = 0; r < model->rowCount(); ++r)
        if (const CComponent* c = v.m_Repository.clips.FindById(model->RowAt(r).header.id)) {
            // The list gets separate copies, so editing them leaves the repository untouched until
            // they are stored. Copies are appended; out is not emptied first.
            auto* copy = new CComponent();
            copy->CopyFrom(*c);
            out->Add(copy);
        }
}

QAbstractItemView* ActiveItems(CRepositoryView& v) {
    return v.ListMode() == 1 ? static_cast<QAbstractItemView*>(v.Grid()) : v.Cells();
}

// The display row of the clicked clip, -1 when none.
int ClickedRow(CRepositoryView& v) {
    QAbstractItemView* items = ActiveItems(v);
    const QModelIndex current = items->currentIndex();
    // Qt keeps the current index when a selection is cleared, so the row must also be selected to
    // count as clicked.
    if (current.isValid() && items->selectionModel()->isRowSelected(current.row(), {}))
        return current.row();
    return -1;
}

// Works on the grid and the cells alike, so the selection is the same after a change of list mode.
// Ids that are not displayed are ignored, and an empty list deselects everything.
void SelectRows(CRepositoryView& v, const std::vector<ObjectId>& ids, ObjectId clicked) {
    for (auto [items, model] :
         {std::pair<QAbstractItemView*, RepositoryClipModel*>{v.Grid(), v.GridModel()},
          {v.Cells(), v.CellModel()}}) {
        QItemSelection selection;
        QModelIndex clickedIndex;
        for (int r = 0; r < model->rowCount(); ++r) {
            const ObjectId id = model->RowAt(r).header.id;
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
            // The range covers all columns because isRowSelected, which ClickedRow asks, is true
            // only for a completely selected row.
            selection.select(model->index(r, 0),
                             model->index(r, RepositoryClipModel::kColumns - 1));
            if (id == clicked) clickedIndex = model->index(r, 0);
        }
        items->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        if (clickedIndex.isValid()) {
            // NoUpdate moves the current index without disturbing the selection made just above.
            items->selectionModel()->setCurrentIndex(clickedIndex, QItemSelectionModel::NoUpdate);
            items->scrollTo(clickedIndex, QAbstractItemView::PositionAtTop);
        }
    }
    v.InvalidateItems();
}

}  // namespace hx::repo::cmd

namespace hx::repo {

int SceneMarkerRuns(const CRepositoryView& view) {
    using namespace cmd;
    // Only direct children are searched, so a state object deeper in the widget tree is not
    // mistaken for this browser's own.
    auto* s = view.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                            Qt::FindDirectChildrenOnly);
    return s ? s->sceneRuns : 0;
}

bool FolderImportRunning(const CRepositoryView& view) {
    using namespace cmd;
    auto* s = view.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                            Qt::FindDirectChildrenOnly);
    return s && s->importPending;
}

int LastFolderImportResult(const CRepositoryView& view) {
    using namespace cmd;
    auto* s = view.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                            Qt::FindDirectChildrenOnly);
    return s ? s->lastResult : FolderImportOutcome::kNothing;
}

std::string LastFolderImportSummary(const CRepositoryView& view) {
    using namespace cmd;
    auto* s = view.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                            Qt::FindDirectChildrenOnly);
    return s ? s->lastSummary : std::string();
}

// The handlers keep a plain pointer to the view, so they must not run after it is destroyed.
// Commands are registered in each open mode; only the context menu at the end depends on it.
void InstallRepositoryCommands(CRepositoryView& view) {
    using namespace cmd;
    CRepositoryView* v = &view;
    State(view);
    // One handler serves the whole group; the id is captured by value because the loop variable is
    // gone when the command runs.
    for (int id : {33559, 33558, 33562, 33563, 33634, 33639, 33640, 33636, 33637})
        view.onCommand(id, [v, id] { AddShippedFile(*v, id); });
    for (int id : {33503, 33504, 33505, 33506, 33641, 33642})
        view.onCommand(id, [v, id] { AddLive(*v, LiveInputOfCommand(id)); });
    view.onCommand(32839, [v] { AddPlaceholder(*v); });

    view.onCommand(57634, [v] { OnCopy(*v); });
    view.onCommand(57635, [v] { OnCut(*v); });
    view.onCommand(32938, [v] { OnDelete(*v); });
    view.onCommand(33485, [v] { OnSplit(*v); });
    view.onCommand(32849, [v] { OnStartMove(*v); });
    InstallClipDrag(view);
    // An empty handler still makes the browser take the command, which then does nothing.
    view.onCommand(32851, [] {});
    view.onCommand(33468, [v] { OnEndRepMove(*v); });
    // Pairs of command id and the mode handed to CopyToTimeline, for example 33651 copies with
    // mode 8.
    const std::pair<int, int> modes[] = {{33611, 0}, {33612, 1}, {33613, 2},  {33614, 3},
                                         {33650, 4}, {33651, 8}, {33652, 12}, {33709, 48}};
    // The mode is captured with an initializer because C++17 does not let a lambda capture a
    // structured binding by its plain name.
    for (auto [id, mode] : modes)
        view.onCommand(id, [v, mode = mode] { CopyToTimeline(*v, mode); });
    // Same mode as 33709, but the picture cells are deselected afterwards; a selection in the grid
    // stays.
    view.onCommand(33714, [v] {
        CopyToTimeline(*v, 48);
        v->Cells()->clearSelection();
    });
    view.onCommand(32925, [v] { OnClipInfo(*v); });
    view.onCommand(33844, [v] { OnSetDescription(*v); });
    view.onCommand(32966, [v] { OnDmxBaseChannels(*v); });
    view.onCommand(33725, [v] { OnConformMovieRate(*v); });
    // Also sent by a double click in either view. Open mode 2 only emits a signal for its owner,
    // mode 1 opens the clicked clip, and mode 0 does nothing.
    view.onCommand(42769, [v] {
        if (v->m_nOpenMode == 2)
            emit v->RepositoryCommand(3);
        else if (v->m_nOpenMode == 1)
            OpenClickedClip(*v, false);
    });
    // Also sent by the space key. Unlike 42769 it opens the clip in mode 2 as well, then gives the
    // keyboard focus to the browser.
    view.onCommand(33720, [v] {
        if (v->m_nOpenMode == 0) return;
        OpenClickedClip(*v, true);
        v->setFocus();
    });
    view.onCommand(33110, [v] { OnDesktop(*v, false); });
    view.onCommand(33274, [v] { OnDesktop(*v, true); });
    // Handing clips to an external MIDI controller does nothing in a
    // browser: its menu entry and M key stay, greyed.
    for (int id : {33775, 33776}) {
        view.onCommand(id, [] {});
        view.onUpdateUi(id, [](hx::CommandUi& ui) { ui.enabled = false; });
    }

    view.onCommand(33189, [v] { Restore(*v, false); });
    view.onCommand(33190, [v] { Restore(*v, true); });
    view.onCommand(33390, [v] { UpdateVirtualStatus(*v); });
    for (int id : {33473, 33474, 33475}) view.onCommand(id, [v, id] { AddSequence(*v, id); });

    for (int id : {33721, 32990}) view.onCommand(id, [v] { OnAddFixtureFromLibrary(*v); });
    // The id travels along because it names the channel group; 33766 stands for all channels.
    for (int id : {33766, 33767, 33768, 33792, 33769, 33770, 33771})
        view.onCommand(id, [v, id] { OnManualControl(*v, id); });
    view.onCommand(33702, [v] { OnFound(*v, false); });
    view.onCommand(33703, [v] { OnFound(*v, true); });
    view.onCommand(33705, [v] { OnFoundAll(*v); });
    view.onCommand(33814, [v] { OnShowClipUse(*v); });
    view.onCommand(33491, [v] { OnAddSceneMarkers(*v); });

    view.onCommand(33564, [v] { OnNewTone(*v); });
    view.onCommand(33184, [v] { OnNewTitle(*v); });
    for (int id : {32973, 32970}) view.onCommand(id, [v] { OnRecode(*v); });
    view.onCommand(33095, [v] { OnImportDirSettings(*v); });
    view.onCommand(33645, [v] { OnStartImportFromDir(*v); });
    view.onCommand(33404, [v] { OnImportDirDone(*v); });

    // The fixture library's browser has no menu of its own.
    if (view.m_nOpenMode == 2) return;
    for (QAbstractItemView* items : {static_cast<QAbstractItemView*>(view.Grid()),
                                     static_cast<QAbstractItemView*>(view.Cells())}) {
        // A view whose policy was already changed keeps its own menu handling. This also stops a
        // second installation from connecting the menu twice.
        if (items->contextMenuPolicy() != Qt::DefaultContextMenu) continue;
        items->setContextMenuPolicy(Qt::CustomContextMenu);
        // Scroll areas report this position in viewport coordinates, so it is mapped through the
        // viewport; mapping through the view itself would shift the menu by frame and headers.
        // With the browser as context object, the connection ends when it is destroyed.
        QObject::connect(
            items, &QWidget::customContextMenuRequested, &view,
            [v, items](const QPoint& p) { ShowMenu(*v, items->viewport()->mapToGlobal(p)); });
    }
}

}  // namespace hx::repo
