// The views of DMX and firework clips. A DMX clip shows its main level
// envelope (the "MAIN CHANNEL" of its fixtures, else its own) for editing,
// and previews its fixtures in the picture box: the colour, the dimmer, a
// switch, pan and tilt. A firework clip shows its ignition point.
#pragma once

#include "app/timeline/LevelClipView.h"

// What a DMX clip's fixtures show at one time (-1: no such channel).
struct FixturePreview {
    int r = -1, g = -1, b = -1, white = -1, amber = -1, uv = -1;
    int dimmer = -1, switchValue = -1, pan = -1, tilt = -1;
    float panRange = 540.0f, tiltRange = 270.0f;
};

class CComponentDmx : public CLevelClipView {
public:
    explicit CComponentDmx(QWidget* owner = nullptr);

    // The fixtures at the clip's first frame (which 0), its last (1) or at
    // *time (2, media time in ms).
    FixturePreview ReadFixtures(int which, const int64_t* time);
    void PaintPictureArea(QPainter* p, const QRect& box, int which, const int64_t* time) override;
    int PaintHeaderPicture(QPainter* p, const QRect* r, int which, const int64_t* time) override;
    QMenu* CreateContextMenu(QWidget* parent) override;
    void ShowInfo() override;

protected:
    CLevelPointList* Envelope() override;
    EnvelopeGeometry Geometry(Use use) override;
    // The waves of the fixtures whose effect runs.
    void PaintOverEnvelope(QPainter* p) override;
};

class CComponentFirework : public CComponentDmx {
public:
    explicit CComponentFirework(QWidget* owner = nullptr);
    void PaintLevels(QPainter* p) override;
    void PaintPictureArea(QPainter* p, const QRect& box, int which, const int64_t* time) override;
    QMenu* CreateContextMenu(QWidget* parent) override;
};
