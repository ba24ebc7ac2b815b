#include "app/timeline/ComponentAudio.h"

#include <QMenu>
#include <utility>

#include "app/timeline/ClipMenus.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "app/timelinecore/levels/LevelCommands.h"
#include "common/kit/KitStyle.h"

CComponentAudio::CComponentAudio(QWidget* o) : CLevelClipView(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_AUDIO;
    drawsWaveform = 1;
    decibelTexts = true;
}

void CComponentAudio::OnLButtonUp(unsigned flags, KitPoint pt) {
    CLevelClipView::OnLButtonUp(flags, pt);
    // Select All Handles kept the selection for one click.
    hx::lv::KeepLevelSelection() = 0;
}

QMenu* CComponentAudio::CreateContextMenu(QWidget* parent) {
    return CreateLevelClipMenu(inRepository ? 175 : 179, parent);
}

void CComponentAudio::OnRButtonUp(unsigned flags, KitPoint pt) {
    float level = 0;
    const int hit = Editable() ? HitTestLevelPoint(flags, pt, &level) : -1;
    CLevelPointList* l = Envelope();
    const bool pressOnLine = std::exchange(rightPressOnLine, false);
    if (hit < 0 && pressOnLine && Editable()) {
        // On the line between handles of a clip that was selected at the
        // press: the press only showed the add-point cursor; the release
        // keeps it and opens no menu. (A press that selected the clip
        // opens its menu.)
        int64_t time = 0;
        if (HitTestEnvelope(flags, pt, &level, &time)) {
            SetCursorShape(KitCursor::LevelPointAdd);
            return;
        }
    }
    if (hit < 0 || !l) {
        CLevelClipView::OnRButtonUp(flags, pt);
        return;
    }
    {
        CLockGuard lock(l->m_LockB, 0);
        auto& points = l->RawArray();
        CLevelPoint& handle = *points[static_cast<size_t>(hit)];
        if (!hx::lv::Selected(handle)) {
            for (CLevelPoint* p : points) hx::lv::Selected(*p) = 0;
            hx::lv::Selected(handle) = 1;
        }
    }
    Invalidate();
    Shared().autoScrollHoldCount.store(0);
    hx::tl::DragContext().dragArmed = 0;
    QMenu* menu = CreateLevelClipMenu(156, m_pOwner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    hx::kit::TrackContextMenu(menu, m_pOwner);
}
