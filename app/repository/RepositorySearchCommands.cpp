// The browser's search: next, previous, all found, and where a clip is used.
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

#include "app/clipui/ClipOptionDialogs.h"
#include "app/model/Project.h"
#include "app/repository/GeneratedClips.h"
#include "app/repository/MediaTools.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryCommands.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/WatchFolder.h"
#include "app/windows/ModalRunner.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "common/model/DeviceMode.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "platform/core/Thread.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace hx::repo::cmd {

// ---------------------------------------------------------------- search

void PostSearchDisplay(CRepositoryView& v) {
    // Both searches end here, whether or not something was found, so the command is sent and the
    // items are redrawn after a miss as well.
    emit v.RepositoryCommand(33704);
    v.InvalidateItems();
}

void OnFound(CRepositoryView& v, bool backwards) {
    std::string text = RepositorySearchText;
    if (text.empty()) return;
    Fetch(v);
    const int current = ClickedRow(v);
    // From the first row, or with no row clicked, there is nothing before to look at, so a
    // backward search turns into a forward one.
    if (backwards && current <= 0) backwards = false;
    CComponentList items;
    DisplayedClips(v, &items);
    CComponent found;
    const int at = FindMatch(&items, current, text, backwards, &found, RepositorySearchStatus);
    std::snprintf(RepositorySearchText, sizeof RepositorySearchText, "%s", text.c_str());
    // A negative position means no match, and the selection is then left alone. Otherwise found
    // holds the matching clip, whose id replaces the selection and is also passed as the second
    // argument.
    if (at >= 0) {
        hx::tl::SelectedClipList().RemoveAll();
        SelectRows(v, {ObjectId{found.header.id}}, ObjectId{found.header.id});
    }
    PostSearchDisplay(v);
}

void OnFoundAll(CRepositoryView& v) {
    std::string text = RepositorySearchText;
    if (text.empty()) return;
    Fetch(v);
    CComponentList items, matches;
    DisplayedClips(v, &items);
    // The matches are reduced to their ids, which SelectRows uses to select them together. It gets
    // 0 where the single search passes the id of the clip it found.
    if (FindAllMatches(&items, text, &matches, RepositorySearchStatus) >= 0) {
        std::vector<ObjectId> ids;
        for (int i = 0; i < matches.GetSize(); ++i)
            ids.push_back(ObjectId{matches.GetAt(i)->header.id});
        SelectRows(v, ids, 0);
    }
    PostSearchDisplay(v);
}

// Works on the clicked clip, not on the selection.
void OnShowClipUse(CRepositoryView& v) {
    if (!v.Project()) return;
    CComponent clicked;
    if (!v.GetClickedClip(&clicked)) return;
    hx::clipui::ClipUseLog d(&v);
    // The lookup goes by media path, not by clip id, so two clips made from the same file give the
    // same text.
    d.m_strText = ClipUseText(v.Project()->m_pTimelines, clicked.header.mediaPath);
    hx::app::RunModal(v.Parts().modals, d, "clip-use");
}

}  // namespace hx::repo::cmd
