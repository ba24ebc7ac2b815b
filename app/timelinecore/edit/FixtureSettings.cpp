#include "app/timelinecore/edit/FixtureSettings.h"

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipEditor.h"

namespace hx::tl {

void ClipEditor::EditFixtureSettings(const CComponent& clicked, const FixtureEditorRunner& run) {
    if (clicked.header.kind != kClipDmx || !run) return;
    CComponent edited, before;
    edited.CopyFrom(clicked);
    before.CopyFrom(clicked);
    const bool ok = run(edited) == 1;
    CComponentList one;
    auto* copy = new CComponent();
    copy->CopyFrom(ok ? edited : before);
    one.Add(copy);
    if (m_pProject) {
        // The editor stored its edits while it was open: the clip as it was
        // goes back first, so that Cancel leaves the timeline as it was and
        // the undo entry of OK holds the clip before the edit.
        CComponent original;
        original.CopyFrom(before);
        m_pProject->StoreClip(&original);
        if (ok) {
            RecordUndo("Fixture Change");
            m_pProject->StoreClip(copy);
        }
    }
    Refetch();
    if (hooks.reloadKernel) hooks.reloadKernel();
    if (!ok) NotifyKernelOfClips(&one);
    if (hooks.refreshVu) hooks.refreshVu();
    Repaint();
}

}  // namespace hx::tl
