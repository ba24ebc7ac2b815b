// The effect clip's view (one centred picture, fixed edges) and the
// effect-edit clip's view: a level grid with the clip's envelope, which the
// operator edits with the mouse; its right button always offers the
// envelope's own menu.
#pragma once

#include "app/timeline/LevelClipView.h"

class CComponentEffect : public CComponentBase {
public:
    explicit CComponentEffect(QWidget* owner = nullptr);
    void ShowInfo() override;
};

class CComponentEffectEdit : public CLevelClipView {
public:
    explicit CComponentEffectEdit(QWidget* owner = nullptr);
    int PaintBody(QPainter* p) override;
    void OnRButtonUp(unsigned flags, KitPoint pt) override;
    QMenu* CreateContextMenu(QWidget* parent) override;
    void ShowInfo() override;

protected:
    EnvelopeGeometry Geometry(Use use) override;
    // The edited fixture's effect, scaled by the envelope.
    void PaintOverEnvelope(QPainter* p) override;
};
