// CComponentBase: the window-less view of one clip on a track row (or one
// cell of a media repository). It holds its own full copy of the clip;
// edits made through it go back to the project by object id. Its owner lays
// it out (CChildFakeWin::Place, SetScale), paints it (PaintAt) and routes
// mouse input to it. The subclasses per clip kind differ in their colours,
// flags and the hooks PaintLevels, PaintPictureArea and PaintHeaderPicture.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "app/timeline/ClipPreview.h"
#include "app/timeline/state/TimelineState.h"
#include "common/core/LockObj.h"
#include "common/core/ObjectId.h"
#include "common/kit/ChildFakeWin.h"
#include "common/kit/ThemeColors.h"
#include "common/model/Component.h"

class AppPlayKernel;
class CProject;
class QPainter;
class QRect;

namespace hx::tl {
struct TimelineLinks;
}

class CComponentBase : public CChildFakeWin {
public:
    explicit CComponentBase(QWidget* owner = nullptr);
    ~CComponentBase() override;

    // ---- virtual operations
    // Copies of the clip out and in; 0, -1 for null.
    virtual int GetComponent(CComponent* out);
    virtual int SetComponent(const CComponent* in);
    // The clip's five times into the transport bar's info line.
    virtual void ShowInfo();
    virtual void SetScale(int64_t scrollOrigin, float pixelsPerFrame);
    virtual void PaintLevels(QPainter*) {}
    virtual int PaintMarkPoints(QPainter* p);
    virtual int PaintBody(QPainter* p);
    // 1 body, 2 left edge, 3 right edge (clip coordinates); sets inMiddleZone.
    virtual int HitTestEdge(int x, bool shift = false);
    virtual int IsInRepository() const { return inRepository; }
    virtual void SetInRepository(int value) { inRepository = value; }
    virtual int GetSelectState() const { return selectState; }
    // Called for every picture box of the body: which 0 first frame, 1 last
    // frame, 2 the time given.
    virtual void PaintPictureArea(QPainter*, const QRect&, int /*which*/, const int64_t*) {}
    // The mixer badge in the track header; 0, -1 for a null rectangle.
    virtual int PaintHeaderPicture(QPainter* p, const QRect* r, int which, const int64_t* time);
    virtual void UnselectLevelPoints() {}
    virtual void UnselectMarkPoints();
    // The old state.
    virtual int SetSelectState(int state);
    virtual ObjectId GetObjectId() const { return clip.header.id; }
    virtual ObjectId GetLinkId() const { return clip.header.linkId; }
    virtual int GetLinkGroup() const { return clip.header.linkGroup; }
    // Index of the mark point within 7 px of pt (the later one on a tie), or -1.
    virtual int HitTestMarkPoint(unsigned flags, KitPoint pt);
    // WM_COMMAND id to the owner: sent at once when send, else posted. True
    // when a handler ran (a post always reports true).
    virtual bool NotifyOwner(int commandId, bool send);
    virtual void BeginLevelDragCursor() {}
    virtual void EndLevelDragCursor() {}
    // Mouse, in clip coordinates with the key flags below. A view never
    // edits: it classifies the gesture into the drag record and the edit
    // state, sets the cursor and its own selection, and tells its owner by
    // command ids; the owner's handlers do the edits.
    virtual void OnRButtonDown(unsigned flags, KitPoint pt);
    virtual void OnRButtonUp(unsigned flags, KitPoint pt);
    virtual void OnLButtonDown(unsigned flags, KitPoint pt);
    virtual void OnLButtonUp(unsigned flags, KitPoint pt);
    virtual void OnMouseMove(unsigned flags, KitPoint pt);
    virtual void OnLButtonDblClk(unsigned flags, KitPoint pt);
    // The cursor for the pointer at x (clip coordinates) in the current state.
    virtual void UpdateCursor(int x);
    // The play position follows the pointer (or moves by x frames).
    void ScrubToX(int x, bool relative);
    // Mark points: those selected move by the drag's frames, limited by
    // their unselected neighbours; the selected ones are removed.
    int CountSelectedMarkPoints();
    int SelectMarkPointsInRange(double a, double b);
    void RemoveSelectedMarkPoints();
    virtual void MoveSelectedLevelPoints() {}
    virtual void CommitLevelPoints() {}
    // The selected mark points by the drag's frames (cursor - anchor), each
    // kept one frame inside its unselected neighbours, then stored.
    virtual void MoveSelectedMarkPoints();
    // Stores the clip into the project (when one is open).
    virtual void CommitMarkPoints();

    // ---- painting
    // Body and outline at the view's place; nothing for null or hidden.
    void PaintAt(QPainter* p);
    // Asks the owner to redraw the outline strips (UI thread only; a caller
    // on another thread posts it there).
    void RepaintOutline();
    // 0 drawn or nothing to draw, -1 without a painter.
    int PaintSelectionOutline(QPainter* p);
    // The body's pictures, envelope or picture-box hooks inside R (A: the
    // visible part; both in clip coordinates).
    void PaintPreview(QPainter* p, const QRect& R, const QRect& A, bool cutLeft, int visibleRight);

    // A view kept for its clip over a rebuild of its row starts again as a
    // new one would (badge, outline, gesture leftovers); its clip and the
    // pictures it holds stay.
    void ResetViewState();

    // ---- geometry
    bool IsSameComponent(const CComponent& other) const {
        return other.header.id == clip.header.id;
    }
    int64_t XToFrame(int x) const;
    float YToLevel(int y) const;
    // x in clip coordinates of a media time (ms).
    double MediaTimeToX(double ms) const;

    // Paint counters for the owner's and the benchmarks' accounting.
    static int64_t BodyPaintCount();

    // The state shared with the timeline windows: the one its owner hands
    // in, or one of its own for a view made alone.
    void UseSharedState(hx::tl::TimelineState* state) { m_Shared.Use(state); }
    hx::tl::TimelineState& Shared() const { return m_Shared.Get(); }
    // The project and kernel its owner's links reach (none for a view made
    // alone); the links must outlive the view.
    void UseLinks(const hx::tl::TimelineLinks* links) { m_pLinks = links; }
    const hx::tl::TimelineLinks* Links() const { return m_pLinks; }
    CProject* Project() const;
    AppPlayKernel* Kernel() const;

    // ---- data (the owners and the edit layer read and write these)
    int editRestrictions = 0;
    int trackMuted = 0;
    int selectable = 1;
    int edgesTrimmable = 1;
    int draggable = 1;
    uint8_t levelsFirst = 0;
    CComponent clip;
    int64_t headerPictureTime = -1;
    int headerPictureState = 0;
    int trackValue = 0;
    int inRepository = 0;
    int hasPictures = 0;
    int picturesCentred = 0;
    int drawsWaveform = 0;
    int inMiddleZone = 0;
    double markAnchorMs = 0;
    double markCurrentMs = 0;
    int selectState = 0;
    int outlineDrawnState = -1;
    int outlinePhase = 0;
    ThemeColor bodyColour = ThemeColor::COLOR_BK_COMP_UNDEF;
    CLockObj lock;
    float pixelsPerFrame = 1.0f;
    int64_t scrollOrigin = 0;
    // The cache pictures and envelope the body shows (held while shown).
    ClipPreview preview;
    // Set by the owning row: the lock flag and index of the clip's track.
    int trackLocked = 0;
    int trackIndex = -1;
    int lastEdgeZone = 0;
    int hitMarkIndex = -1;
    double markDragValue = -1;
    KitPoint lastMovePoint{-1, -1};

protected:
    // Steps 1 to 5 of a press: the cursor, the drag record, the track lock
    // and the selection. False when the press stops there.
    bool PressSelect(unsigned flags, KitPoint pt, bool left, int* zone);
    void SetCursorId(int id);

private:
    mutable hx::tl::SharedTimelineState m_Shared;
    const hx::tl::TimelineLinks* m_pLinks = nullptr;
};

// Key flags of the mouse handlers.
inline constexpr unsigned kMkLButton = 0x1, kMkRButton = 0x2, kMkShift = 0x4, kMkControl = 0x8,
                          kMkMButton = 0x10;

#define HX_CLIP_VIEW(Name)                                                                         \
    class Name : public CComponentBase {                                                           \
    public:                                                                                        \
        explicit Name(QWidget* owner = nullptr);                                                   \
    };
HX_CLIP_VIEW(CComponentVideo)
HX_CLIP_VIEW(CComponentImage)
HX_CLIP_VIEW(CComponentTitle)
HX_CLIP_VIEW(CComponentLive)
HX_CLIP_VIEW(CComponentEfxLayer)
#undef HX_CLIP_VIEW

// The audio, DMX, firework and effect views are in ComponentAudio.h,
// ComponentDmx.h and ComponentEffect.h.

// The active-area clip of a time ruler's movie row: moved and trimmed with a
// reduced gesture of its own that takes no part in the clip selection.
class CComponentMovie : public CComponentBase {
public:
    explicit CComponentMovie(QWidget* owner = nullptr);
    void ShowInfo() override;
    void OnRButtonUp(unsigned flags, KitPoint pt) override;
    void OnLButtonDown(unsigned flags, KitPoint pt) override;
    void OnMouseMove(unsigned flags, KitPoint pt) override;
    void UpdateCursor(int x) override;
};

// The view class of a clip kind (1 video, 2 audio, 3 effect, 4 image, 5
// title, 6 DMX, 7 movie, 9 live, 10 effect edit, 11 firework, 13 effect
// layer); null for any other kind.
std::unique_ptr<CComponentBase> CreateClipView(int kind, QWidget* owner);

// The timecode text of ms (the transport bar's info line), offsetMs added.
std::string ClipTimecodeText(double ms, double offsetMs);

// Draws text with a one-pixel outline (eight offsets), then the text itself.
void DrawOutlinedText(QPainter& p, const QString& text, const QColor& textColour,
                      const QColor& outlineColour, int x, int y);
