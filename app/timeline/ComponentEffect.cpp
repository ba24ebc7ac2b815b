/*
 * Sets up the plain effect view and paints the effect-edit view. In the latter, PaintBody lays
 * down background and grid before the marks and levels, and Geometry adjusts the base class's
 * mapping of time to pixels. The wave painted over the envelope belongs to the one fixture the
 * clip header points at.
 */
#include "app/timeline/ComponentEffect.h"

#include <QMenu>
#include <QPainter>
#include <cmath>

#include "app/timeline/ClipMenus.h"
#include "app/timelinecore/state/TimelineState.h"
#include "common/kit/KitStyle.h"
#include "common/kit/KitTheme.h"

CComponentEffect::CComponentEffect(QWidget* o) : CComponentBase(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_EFFECT;
    hasPictures = 1;
    picturesCentred = 1;
    edgesTrimmable = 0;
}

CComponentEffectEdit::CComponentEffectEdit(QWidget* o) : CLevelClipView(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_EFFECT;
    hasPictures = 1;
    picturesCentred = 1;
    edgesTrimmable = 0;
    segmentDrag = true;
    altKeepsTime = false;
    syncLinkedChannels = false;
    editedOnly = false;
    keepSelectedOnPress = true;
}

EnvelopeGeometry CComponentEffectEdit::Geometry(Use use) {
    EnvelopeGeometry g = CLevelClipView::Geometry(use);
    g.speed = 1.0;
    // The inner cut drops a part frame, the outer one a part pixel: 10.9 frames at 2.5 pixels
    // become 10 frames, 25 pixels and an origin of -24.
    g.x0 = 1 -
        static_cast<int>(
               std::trunc(std::trunc(clip.header.mediaIn / DefaultFrameMs()) * g.pixelsPerFrame));
    g.endStep = -2;
    g.bias = use == kPaintUse ? -3 : (use == kLineUse ? -1 : 0);
    return g;
}

void CComponentEffectEdit::PaintOverEnvelope(QPainter* p) {
    if (inRepository || trackValue == 0) return;
    const int index = clip.header.lastFixture;
    CLockGuard lock(clip.fixtures.m_Lock, 0);
    // The stored index may not fit the list, so it is checked under the lock and before the
    // element is touched.
    const auto& fixtures = clip.fixtures.RawArray();
    if (index < 0 || index >= static_cast<int>(fixtures.size()) || !fixtures[index] ||
        !fixtures[index]->effectOn)
        return;
    p->setPen(QPen(hx::kit::theme(ThemeColor::COLOR_GRAYHI_TEXT), 1));
    PaintFixtureEffectWave(p, QRect(0, 0, m_rc.width(), m_rc.height()), *fixtures[index],
                           &clip.levels, static_cast<double>(clip.GetMediaDuration()));
}

int CComponentEffectEdit::PaintBody(QPainter* p) {
    if (!p || !IsVisible()) return 0;
    const int w = m_rc.width(), h = m_rc.height();
    p->save();
    p->fillRect(QRect(0, 0, w, h), hx::kit::theme(bodyColour));
    p->setPen(QPen(hx::kit::theme(ThemeColor::GRAY_HILINE), 1, Qt::DotLine));
    const int a = h / 4;
    for (int i = 1; i <= 3; ++i) p->drawLine(0, i * a - 1, w, i * a - 1);
    // Restoring here keeps the dotted grid pen from leaking into the marks and levels.
    p->restore();
    PaintMarkPoints(p);
    PaintLevels(p);
    return 0;
}

void CComponentEffectEdit::OnRButtonUp(unsigned, KitPoint) {
    Shared().autoScrollHoldCount.store(0);
    // The envelope's menu, whatever lies under the pointer.
    QMenu* menu = CreateContextMenu(m_pOwner);
    // The menu is deleted here once tracking returns, so an override of CreateContextMenu must
    // hand back a new menu that nothing else deletes.
    hx::kit::TrackPlainContextMenu(menu, m_pOwner);
    delete menu;
}

QMenu* CComponentEffectEdit::CreateContextMenu(QWidget* parent) {
    return CreateLevelClipMenu(155, parent);
}
