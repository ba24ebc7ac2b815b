/*
 * Gives each timeline view three commands for the media files of its clips.
 * AddTimelineMediaCommands packs the project and the kernel getter into one shared block and
 * queues an installer, which binds the handlers to the view it is called with. Restore searches on
 * copies of the clips and, once the search succeeds, writes the result to the view and the
 * project, then rebinds playback and reloads the view. OpenWithExternalApp changes no clip itself
 * but rebinds playback as well, because the file may be edited outside.
 */
#include "app/shell/TimelineMediaCommands.h"

#include <algorithm>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "app/clipui/ClipOptionDialogs.h"
#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryCommands.h"
#include "app/windows/ModalRunner.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/ViewExtensions.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace hx::app {
namespace {

constexpr int kRestoreSelected = 33189;
constexpr int kRestoreAll = 33190;
constexpr int kOpenWithExternalApp = 33110;

// Copies of the clips to examine, those of one folder after each other.
void SortedCopies(std::vector<const CComponent*> clips, CComponentList* out) {
    // The comparison ignores case, and being stable it keeps clips of the same path in their given
    // order. It dereferences both pointers, so callers pass no null clips.
    std::stable_sort(clips.begin(), clips.end(), [](const CComponent* a, const CComponent* b) {
        return strcasecmp(a->header.mediaPath, b->header.mediaPath) < 0;
    });
    for (const CComponent* c : clips) {
        // The search works on these copies, so leaving it halfway does not touch the timeline's
        // own clips.
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        out->Add(copy);
    }
}

// What the commands work with, shared by every view they are added to.
struct MediaCommandParts {
    CProject* project = nullptr;
    std::function<PlayKernel*()> kernel;

    // The changed clips are bound again and play pauses on them.
    void RebindClips() const {
        // Calling an empty std::function would throw, so it is tested before it is asked for the
        // kernel.
        if (PlayKernel* k = kernel ? kernel() : nullptr) {
            k->NotifyClipsChanged();
            k->Pause();
        }
    }
};

// With all set, the selection is ignored and the clips whose file is absent are picked. Otherwise
// the selected clips are picked, whether or not their file is present.
void Restore(const MediaCommandParts& parts, CTimelineView& v, bool all) {
    CProject* project = parts.project;
    if (!project) return;
    // Done before the selection is collected, so that the clips picked are those selected now.
    v.SyncSelectionToWorking();
    CComponentList selected, in, out;
    std::vector<const CComponent*> pick;
    if (all) {
        // Every clip of the timeline whose file is missing.
        for (CTrack* t : v.timeline.tracks.RawArray())
            for (CComponent* c : t ? t->clips.RawArray() : std::vector<CComponent*>{})
                if (c && !hx::repo::IsMediaFilePresent(c->header.mediaPath)) pick.push_back(c);
    } else {
        v.CollectSelectedClips(&selected);
        for (const CComponent* c : selected.RawArray())
            if (c) pick.push_back(c);
    }
    SortedCopies(std::move(pick), &in);
    // Recorded while the timeline is still unchanged, as an undo step needs the state before the
    // edit.
    project->RecordUndo(&v.timeline, "Restore Virtual Clip", true);
    // Held by shared pointer, so copies of the ask function below keep using this one dialog for
    // each question.
    auto dialog = std::make_shared<hx::clipui::ClipRestoreDialog>(v.window());
    const auto ask = [dialog, modals = v.Links().modals](hx::repo::RestoreQuestion& q) {
        dialog->m_strCurrentPath = q.currentPath;
        dialog->m_strDirectory = q.folder;
        dialog->m_strFileName = q.fileName;
        dialog->m_nChoice = q.choice;
        // RestoreClips is answered with 1 for OK, and other dialog results pass through as they
        // are. The fields are copied back into the question in either case.
        const int r = RunModal(modals, *dialog, "clip-restore");
        q.folder = dialog->m_strDirectory;
        q.fileName = dialog->m_strFileName;
        q.choice = dialog->m_nChoice;
        return r == hx::IDOK ? 1 : r;
    };
    // A cancelled search stores nothing, also for the clips already found.
    if (hx::repo::RestoreClips(&in, &out, ask) != 1 || out.IsEmpty()) return;
    // The flags are refreshed on the found clips first, so that the view and the project both
    // receive them up to date.
    hx::repo::UpdateMissingFlags(&out);
    v.Editor().WriteBackClips(out);
    hx::tl::DragContext().status = 0;
    v.Shared().editState = 0;
    // The project takes the clips before the view's timeline is fetched from it; in the reverse
    // order the view would fetch the state before the restore.
    project->StoreClips(&out, false);
    project->FetchTimeline(&v.timeline);
    parts.RebindClips();
    v.ReloadFromProject();
}

// Works on the first selected clip, filled into a local object. A warning appears only if the
// failure comes with a text.
void OpenWithExternalApp(const MediaCommandParts& parts, CTimelineView& v) {
    if (!parts.project) return;
    v.SyncSelectionToWorking();
    CComponent clicked;
    if (!v.GetFirstSelectedClip(&clicked)) return;
    std::string error;
    if (!hx::repo::OpenClipWithDesktop(clicked, &error) && !error.empty())
        hx::messageBox(v.window(), std::string(clicked.header.mediaPath) + "\n\n" + error,
                       hx::translateText("Warning"), hx::mb::OK | hx::mb::ICONWARNING);
    // The file may come back changed: the player binds the clip again.
    parts.RebindClips();
    v.RepaintTrackArea();
}

// The handlers hold the view as a plain pointer and share ownership of the parts. Restore All gets
// no enabling rule here, since it does not depend on the selection.
void InstallOnView(const std::shared_ptr<const MediaCommandParts>& parts, CTimelineView& view) {
    CTimelineView* v = &view;
    view.onCommand(kRestoreSelected, [parts, v] { Restore(*parts, *v, false); });
    view.onCommand(kRestoreAll, [parts, v] { Restore(*parts, *v, true); });
    view.onCommand(kOpenWithExternalApp, [parts, v] { OpenWithExternalApp(*parts, *v); });
    for (int id : {kRestoreSelected, kOpenWithExternalApp})
        view.onUpdateUi(id, [v](hx::CommandUi& ui) { ui.enabled = v->CountSelectedClips() > 0; });
}

}  // namespace

void AddTimelineMediaCommands(hx::tl::ViewExtensions& views, CProject* project,
                              std::function<PlayKernel*()> kernel) {
    // The installer and each handler share this block, so it lives until the last of them is gone.
    auto parts =
        std::make_shared<const MediaCommandParts>(MediaCommandParts{project, std::move(kernel)});
    views.installers.push_back([parts](CTimelineView& view) { InstallOnView(parts, view); });
}

}  // namespace hx::app
