/*
 * Registers a command that turns the selected clips into independent copies and offers them to the
 * repository, clearing the timeline selection only once the repository has accepted them.
 */
#include "app/timeline/CopyToRepository.h"

#include "app/timeline/TimelineView.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "common/core/ObjectId.h"
#include "common/model/Component.h"

void MakeRepositoryCopies(const CComponentList& selected, CComponentList* out) {
    if (!out) return;
    for (const CComponent* c : selected.RawArray()) {
        if (!c) continue;
        // The partners of a synced pair come with their leading clip's media.
        if (c->header.linkId != 0 && !hx::tl::IsUnsynced(*c)) continue;
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        // These fields are reset after CopyFrom, which would otherwise overwrite them. A clip at
        // 5000 to 8000 with media length 3000 becomes 0 to 3000.
        CComponentData& h = copy->header;
        h.id = NewObjectId(kObjectKindClip);
        h.linkId = 0;
        h.linkRef = 0;
        h.linked = 0;
        h.timelineStart = 0;
        h.timelineEnd = h.mediaLength;
        copy->selection = 0;
        out->Add(copy);
    }
}

void InstallCopyToRepository(CTimelineView& view) {
    CTimelineView* v = &view;
    view.onCommand(33284, [v] {
        v->SyncSelectionToWorking();
        CComponentList selected;
        if (v->Editor().CollectSelectedClips(&selected, false) <= 0) return;
        CComponentList copies;
        MakeRepositoryCopies(selected, &copies);
        const hx::tl::RepositoryLink* repository = v->Links().repository;
        // Copies can be empty despite a selection, when it holds only synced partners. Each early
        // return keeps the selection.
        if (copies.GetSize() == 0 || !repository || !repository->Add(copies)) return;
        v->UnselectAllClips();
        v->SyncSelectionToWorking();
        v->update();
    });
}
