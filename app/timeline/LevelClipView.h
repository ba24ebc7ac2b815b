// CLevelClipView: a clip view whose body carries a level envelope that the
// operator edits with the mouse: points are selected and dragged (with
// Shift a range, or a segment between two points), added and removed by a
// double click. The audio, DMX, firework and effect-edit views derive from
// it and say which list they edit and where its points lie.
#pragma once

#include <QPoint>
#include <cstdint>
#include <vector>

#include "app/timeline/ComponentBase.h"
#include "common/kit/CursorSet.h"

class QMenu;

// Where the points of an envelope lie in the view.
struct EnvelopeGeometry {
    double pixelsPerFrame = 1.0;
    double speed = 1.0;  // media time per timeline time
    float maxLevel = 100.0f;
    int height = 0;  // of the level axis: view height - 2
    int x0 = 0;
    int64_t endTime = 0;  // where the end anchor lies
    int endStep = -3;  // offset change before the end anchor (+2 before the start anchor)
    int bias = -1;  // added to every x
};

class CLevelClipView : public CComponentBase {
public:
    using CComponentBase::CComponentBase;

    // Index of the point within 7 px of pt (the later one on a tie) with
    // its level truncated, or -1.
    int HitTestLevelPoint(unsigned flags, KitPoint pt, float* level);
    // 1 when pt is within 7 px of the envelope line, with the level there
    // and the media time under the pointer.
    int HitTestEnvelope(unsigned flags, KitPoint pt, float* level, int64_t* time);
    // The points' places (anchors at 0 and the end), and the offset after
    // the last one.
    std::vector<QPoint> PointPositions(const EnvelopeGeometry& g, int* offsetAfter = nullptr);

    void PaintLevels(QPainter* p) override;
    void UnselectLevelPoints() override;
    void OnLButtonDown(unsigned flags, KitPoint pt) override;
    void OnLButtonUp(unsigned flags, KitPoint pt) override;
    void OnMouseMove(unsigned flags, KitPoint pt) override;
    void OnLButtonDblClk(unsigned flags, KitPoint pt) override;
    void OnRButtonDown(unsigned flags, KitPoint pt) override;
    void OnRButtonUp(unsigned flags, KitPoint pt) override;
    void MoveSelectedLevelPoints() override;
    void CommitLevelPoints() override;

    // The clip's context menu (owned by the caller); null for none.
    virtual QMenu* CreateContextMenu(QWidget* parent);

    // The transport bar's info line: a level point (its level, media time
    // and timeline time), the change of the drag under way, a level.
    void ShowLevelPointInfo(int index);
    void ShowLevelDragInfo();
    void ShowLevelValue(float level);

protected:
    enum Use { kPaintUse, kLineUse, kPointUse };
    // The edited list (null: the view draws no envelope).
    virtual CLevelPointList* Envelope() { return &clip.levels; }
    virtual EnvelopeGeometry Geometry(Use use);
    // Painted after the envelope (effect waves, firework lines).
    virtual void PaintOverEnvelope(QPainter*) {}

    // What differs between the kinds.
    bool segmentDrag = true;  // Shift on a segment drags its two points
    bool grabAfterAdd = true;  // a point added by a double click is grabbed
    bool altKeepsTime = true;  // Alt drags the level only
    bool syncLinkedChannels = true;  // UPDATE_LINK_TRK after adds and removals
    bool editedOnly = true;  // only the edited clip follows a drag
    bool keepSelectedOnPress = false;  // a press on a selected point keeps the others
    bool lineInRepository = false;  // the envelope shows in a repository cell
    bool decibelTexts = false;  // the info line reads levels as dB (0 at 80)
    // The last right press found a selected clip's envelope line (and only
    // set the add-point cursor).
    bool rightPressOnLine = false;

    bool Editable() const { return selectState != 0 && !inRepository; }
    void SetCursorShape(KitCursor c);
    void CopyToEditedClip();
    int SelectedPointCount();
};

// The wave of a fixture's running effect across area over durationMs of
// the clip, scaled by amplitude's level (percent) when given, else by the
// fixture kind's own amplitude. One polyline in the painter's pen.
void PaintFixtureEffectWave(QPainter* p, const QRect& area, const CFixture& fixture,
                            CLevelPointList* amplitude, double durationMs);

// The selection flag of a level point (never stored).
bool IsLevelPointSelected(const CLevelPoint& p);
