// Scene-change detection: markers added to the selected clips from a
// worker, stopped with the browser.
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
#include "app/devices/manager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "common/model/DeviceMode.h"
#include "app/timeline/arrange/SceneMarkers.h"
#include "app/timeline/edit/ClipLists.h"
#include "app/timeline/edit/TrimWindowLink.h"
#include "common/media/MediaProbe.h"
#include "platform/core/Thread.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiThread.h"

namespace fs = std::filesystem;

namespace hx::repo::cmd {

// ---------------------------------------------------------------- scene changes

// The detector runs on a worker, clip after clip, each run bounded in time;
// a progress window can stop it. The marks reach the clips on the UI thread
// at the end, read from the marker files beside the media.
void ApplySceneMarkers(CRepositoryView& v, const std::vector<hx::tl::SceneJob>& jobs) {
    // The clips may have changed while the worker ran, so they are fetched again. The jobs carry
    // ids, not pointers, and a clip that has gone since is passed over.
    Fetch(v);
    {
        // The inner braces end this lock before the store below.
        CLockGuard g(v.m_Repository.clips.m_LockA, 0);
        for (const hx::tl::SceneJob& job : jobs) {
            CComponent* clip = v.m_Repository.clips.FindById(job.clip);
            if (!clip) continue;
            // When the marker file cannot be read, the marks and their count are cleared together,
            // so the header does not announce marks the list no longer has. The remaining jobs
            // still go on.
            if (!hx::tl::ReadSceneMarkers(*clip, job.markers)) {
                clip->marks.RemoveAll();
                clip->header.markCount = 0;
                hx::messageBox(&v, "CreateSceeneMarkers Error: Cannot open File", job.markers,
                               hx::mb::OK);
            }
        }
    }
    // Without a project the marks stay in the view's own copy. The counter rises once for each set
    // of results applied, not for a cancelled run.
    if (v.Project()) StoreAndRebuild(v);
    ++State(v).sceneRuns;
}

// Starts one detection at a time for a browser: the selection is planned into jobs, the worker
// runs them in order, and the results come back to ApplySceneMarkers on the UI thread.
void OnAddSceneMarkers(CRepositoryView& v) {
    CommandState& state = State(v);
    if (state.sceneThread.running()) return;
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    {
        // The selection also replaces what the shared clip clipboard held, under that list's lock.
        CComponentList& clipboard = hx::tl::ClipClipboard();
        CLockGuard a(clipboard.m_LockA, 0);
        clipboard.CopyFrom(sel);
    }
    std::vector<std::string> refused;
    // Media without an extension is refused and reported one by one, while the accepted jobs still
    // run.
    const std::vector<hx::tl::SceneJob> jobs = hx::tl::PlanSceneJobs(sel, &refused);
    for (const std::string& media : refused)
        Warn(&v,
             std::string(Tr("No marker file can be made for a media file without an "
                            "extension:",
                            "Non si può creare un file marker per un file senza estensione:")) +
                 "\n" + media);
    if (jobs.empty()) return;
    // The run is shared by the state, the Cancel connection and the worker, so its cancel flag
    // lives as long as the last of them needs it.
    auto run = std::make_shared<CommandState::SceneRun>();
    state.sceneRun = run;
    auto* progress = new QProgressDialog(
        QString::fromUtf8(Tr("Searching scene changes...", "Ricerca dei cambi di scena...")),
        QString::fromUtf8(Tr("Cancel", "Annulla")), 0, static_cast<int>(jobs.size()), v.window());
    progress->setAttribute(Qt::WA_DeleteOnClose);
    // A zero duration makes Qt show the window without its usual delay.
    progress->setMinimumDuration(0);
    progress->setValue(0);
    QObject::connect(progress, &QProgressDialog::canceled, progress, [run] { run->cancel = true; });
    // Both the view and the window, which deletes itself on closing, can go before the worker
    // ends. These pointers then turn null, and the posted calls test them on the UI thread.
    QPointer<CRepositoryView> view(&v);
    QPointer<QProgressDialog> bar(progress);
    const std::string tool = hx::tl::SceneToolPath();
    // This is 600,000 ms, ten minutes, and it applies to each clip: three clips may take up to
    // thirty.
    constexpr uint32_t kLimitMs = 10 * 60 * 1000;  // one clip's run
    state.sceneThread.start(
        [run, jobs, tool, view, bar](hx::Event& stop) {
            // The flags are read between clips; the tool also receives the cancel flag, for the
            // run in progress.
            for (size_t i = 0; i < jobs.size(); ++i) {
                if (run->cancel || stop.isSet()) break;
                hx::tl::RunSceneTool(tool, jobs[i], kLimitMs, run->cancel);
                // Widgets may be touched only on the UI thread, hence the post. The bar counts
                // finished clips: after the first of four it shows 1.
                hx::postToUiThread([bar, i] {
                    if (bar) bar->setValue(static_cast<int>(i + 1));
                });
            }
            hx::postToUiThread([view, bar, jobs, run] {
                // Closing the progress window counts as its Cancel: read
                // the operator's choice first.
                const bool cancelled = run->cancel;
                if (bar) bar->close();
                // Cancelling discards the whole run, including clips already searched, since marks
                // are applied only here.
                if (view && !cancelled) ApplySceneMarkers(*view, jobs);
            });
        },
        "RepoSceneMarkers");
}

}  // namespace hx::repo::cmd
