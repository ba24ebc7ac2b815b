// The folder import of a browser: its settings, the run with its progress
// over the view, its end, and the watch folder's check.
#include "app/repository/RepositoryCommandParts.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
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
#include "app/repository/RepositoryToolDialogs.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/WatchFolder.h"
#include "common/kit/Bars.h"
#include "app/windows/ModalRunner.h"
#include "app/windows/LanguageText.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "common/model/DeviceMode.h"
#include "common/media/MediaFilterTable.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Thread.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace hx::repo::cmd {

// ---------------------------------------------------------------- folder import

void OnImportDirSettings(CRepositoryView& v) {
    if (!v.Project()) return;
    Fetch(v);
    WatchFolderSettings s = ReadWatchFolderSettings(v.m_Repository);
    if (s.folder.empty()) {
        char folder[260] = {};
        v.Project()->GetAvInFolder(folder);
        s.folder = folder;
        WriteWatchFolderSettings(v.m_Repository, s);
    }
    ImportFolderSettingsDialog d(&v);
    d.m_strSeconds = std::to_string(s.seconds);
    d.m_bAutoImport = s.enabled;
    d.m_strFolder = s.folder;
    d.m_bRemoveOld = s.removeOldClips;
    d.m_nType = s.typeIndex;
    if (hx::app::RunModal(v.Parts().modals, d, "import-folder-settings") == hx::IDOK) {
        s.seconds = std::atoi(d.m_strSeconds.c_str());
        s.enabled = d.m_bAutoImport && d.m_strFolder.size() > 2;
        s.folder = d.m_strFolder;
        if (!s.folder.empty() && s.folder.back() != '/' && s.folder.back() != '\\') s.folder += '/';
        s.removeOldClips = d.m_bRemoveOld;
        s.typeIndex = d.m_nType;
        s.patterns = d.m_strPatterns;
        WriteWatchFolderSettings(v.m_Repository, s);
        emit v.RepositoryCommand(33660);
    }
    v.Project()->StoreRepository(&v.m_Repository);
}

void OnImportDirDone(CRepositoryView& v);

void OnStartImportFromDir(CRepositoryView& v) {
    if (!v.Project()) return;
    CommandState& st = State(v);
    if (st.importPending) {
        st.panel->ShowOverView();
        return;
    }
    Fetch(v);
    WatchFolderSettings s = ReadWatchFolderSettings(v.m_Repository);
    if (s.folder.size() <= 2) return;
    st.lastWatchTick = NowMs();
    if (s.patterns.size() <= 2) {
        MediaFilterTable table;
        table.Rebuild();
        table.GetEntry(0, nullptr, &s.patterns);
    }
    // The worker posts its end to the state that owns the job: that state
    // outlives the worker (the job waits for it), and a post still queued
    // when the state goes is dropped with it.
    CommandState* state = &st;
    const bool started = st.job.Start(s, v.m_Repository.clips, [state] {
        QMetaObject::invokeMethod(
            state, [state] { OnImportDirDone(state->view); }, Qt::QueuedConnection);
    });
    if (!started) return;
    st.importPending = true;
    st.importRepository = v.m_Repository.header.id;
    st.panel->Update(0, Tr(" Importing....  ", " Importazione....  "));
    st.panel->ShowOverView();
    st.progressTimer.start();
}

// The line the status bar shows when an import ends: what it changed and
// how many files it left out, by reason. Empty when there is nothing to say.
std::string ImportSummary(const FolderImportOutcome& o) {
    const int skipped = o.otherType + static_cast<int>(o.unreadable.size());
    if (o.result == FolderImportOutcome::kNothing && o.unreadable.empty()) return {};
    if (o.result == FolderImportOutcome::kNoFolder)
        return Tr(" Import From DIR: the folder cannot be reached",
                  " Importa da cartella: cartella non raggiungibile");
    char text[300];
    std::snprintf(text, sizeof text,
                  Tr(" Import From DIR: %d new clips, %d removed, %d files skipped (%d of another "
                     "type, %d without usable picture or sound)",
                     " Importa da cartella: %d nuovi clip, %d rimossi, %d file saltati (%d di "
                     "altro tipo, %d senza immagine o audio utilizzabili)"),
                  static_cast<int>(o.made.size()), static_cast<int>(o.removed.size()), skipped,
                  o.otherType, static_cast<int>(o.unreadable.size()));
    return text;
}

namespace {
// The status bar of the main window the browser lies in; none for a browser
// shown on its own.
CCustomStatusBar* ImportStatusBarOf(QWidget& w) {
    auto* main = qobject_cast<QMainWindow*>(w.window());
    return main ? main->findChild<CCustomStatusBar*>(QString(), Qt::FindDirectChildrenOnly)
                : nullptr;
}
}  // namespace

void OnImportDirDone(CRepositoryView& v) {
    CommandState& st = State(v);
    if (!st.importPending || st.job.Running()) return;
    st.importPending = false;
    st.progressTimer.stop();
    st.panel->hide();
    FolderImportOutcome outcome = st.job.TakeOutcome();
    st.lastResult = outcome.result;
    st.lastSummary = ImportSummary(outcome);
    if (CCustomStatusBar* bar = ImportStatusBarOf(v); bar && !st.lastSummary.empty())
        bar->SetPaneText(0, st.lastSummary.c_str());
    if (!v.Project() || outcome.result == FolderImportOutcome::kNothing || outcome.result < 0)
        return;
    CComponentList selected;
    Selection(v, &selected);
    // The repository as it is now takes the import's result.
    Fetch(v);
    MergeFolderImport(v.m_Repository, outcome);
    v.Project()->StoreRepository(&v.m_Repository);
    v.Project()->SaveAllRepositories(nullptr);
    v.Reload(true);
    v.SyncScrollBar();
    std::vector<ObjectId> ids;
    for (int i = 0; i < selected.GetSize(); ++i)
        ids.push_back(ObjectId{selected.GetAt(i)->header.id});
    if (!ids.empty()) SelectRows(v, ids, 0);
}

void CommandState::CheckWatchFolder() {
    if (g_ConfigStore.mainConfig.iDisableWatchFolder || !project || view.m_nOpenMode != 1 ||
        !project->m_pRepositories)
        return;
    // Only the settings of the master are read, every pass: its clips are
    // not copied.
    WatchFolderSettings settings;
    bool found = false;
    {
        CRepositoryList& list = *project->m_pRepositories;
        CLockGuard a(list.m_LockA, 48);
        for (const CRepository* r : list.RawArray())
            if (r && r->header.id == view.m_Repository.header.id) {
                settings = ReadWatchFolderSettings(*r);
                found = true;
                break;
            }
    }
    if (found && WatchImportDue(settings, NowMs(), &lastWatchTick)) OnStartImportFromDir(view);
}

}  // namespace hx::repo::cmd
