#include "app/timeline/PasteFromRepository.h"

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/GestureCommands.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/arrange/RepositoryPaste.h"

using hx::tl::RepositoryPaste;

namespace {

// Runs step on an engine over the view's editor, with the selection the
// rows show and the project open now.
template <class Step>
void WithEngine(CTimelineView& v, Step step) {
    v.SyncSelectionToWorking();
    hx::tl::ClipEditor& e = v.Editor();
    e.SetProject(g_pProject);
    RepositoryPaste engine(e);
    engine.setPlayRange = [](double lengthMs) {
        if (AppPlayKernel* k = g_pPlayKernel) k->SetPlayRange(0, lengthMs);
    };
    engine.markMissing = [&v](CComponentList& clips) { v.MarkMissingMediaClips(&clips); };
    engine.activate = [&v] { v.setFocus(); };
    step(engine);
    v.ApplySelectionFromWorking();
}

}  // namespace

void InstallPasteFromRepository(CTimelineView& view) {
    CTimelineView* v = &view;
    view.onCommand(hx::tl::kCmdRepositoryStartMoveBegin, [v] {
        v->UnselectAllClips();
        WithEngine(*v, [](RepositoryPaste& p) { p.StartMoveBegin(); });
    });
    // Both end the gesture that brought the clips in from outside.
    view.onCommand(hx::tl::cmd::kPasteFromRepository, [v] {
        WithEngine(*v, [](RepositoryPaste& p) { p.PasteDraggedClips(false); });
        hx::tl::DragContext().externalSource = 0;
    });
    view.onCommand(hx::tl::kCmdCopyFromRepository, [v] {
        WithEngine(*v, [](RepositoryPaste& p) { p.CopyFromRepository(); });
        hx::tl::DragContext().externalSource = 0;
    });
}
