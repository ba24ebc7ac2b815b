// The timeline view's fixture commands: the manual control on the clicked
// DMX clip (all its fixtures or those of one channel family), and storing
// the clip the Fixture Editor changed.
#include <QWidget>

#include "app/engine/AppPlayKernel.h"
#include "app/fixtures/FixtureEfBase.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/fixtures/FixtureManCtrlDialog.h"
#include "app/fixtures/ManualControlOpener.h"
#include "app/model/Project.h"
#include "app/timeline/TimelineView.h"

class ManualControlHolder {
public:
    hx::fix::ManualControlSlot slot;
};

FixtureManCtrlDialog* CTimelineView::ManualControl() const {
    return m_pManualControl ? m_pManualControl->slot.Current() : nullptr;
}

int CTimelineView::OpenManualControl(int command) {
    // The clicked clip: the first with selection state 2, in track order.
    CComponent clicked;
    bool found = false;
    {
        CLockGuard g(timeline.lock, 0);
        const int n = timeline.tracks.GetSize();
        for (int t = 0; t < n && !found; ++t) {
            CTrack* track = timeline.tracks.GetAt(t);
            if (!track) continue;
            const int m = track->clips.GetSize();
            for (int i = 0; i < m; ++i) {
                CComponent* c = track->clips.GetAt(i);
                if (c && c->selection == 2) {
                    clicked.CopyFrom(*c);
                    found = true;
                    break;
                }
            }
        }
    }
    if (!found || clicked.header.kind != kClipDmx) return -1;
    if (!m_pManualControl) m_pManualControl = std::make_shared<ManualControlHolder>();
    return m_pManualControl->slot.Open(&clicked, command, g_pPlayKernel, window());
}

void CTimelineView::InstallFixtureCommands() {
    using namespace hx::fix;
    for (int id : {kManualAll, kManualMain, kManualWhite, kManualAmber, kManualRgbCmy,
                   kManualPanTilt, kManualUv})
        onCommand(id, [this, id] { OpenManualControl(id); });
    // The editor changed its clip: into the project by object id, without
    // an undo step (the editor keeps its own).
    onCommand(kCmdUpdateMainFixtureEffect, [this] {
        if (!g_pProject) return;
        CComponent copy;
        {
            CLockGuard g(FixtureEditorClip().lock, 0);
            copy.CopyFrom(FixtureEditorClip());
        }
        if (g_pProject->StoreClip(&copy) != 0) return;
        g_pProject->FetchTimeline(&timeline);
        if (g_pPlayKernel) g_pPlayKernel->NotifyClipsChanged();
    });
}
