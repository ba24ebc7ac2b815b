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

#include "common/core/LockObj.h"
#include "common/core/ObjectId.h"
#include "common/kit/ChildFakeWin.h"
#include "common/kit/ThemeColors.h"
#include "common/model/Component.h"

class QPainter;
class QRect;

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
    // Mouse: the gestures are the owner's edit layer's; the base does nothing.
    virtual void OnRButtonDown(unsigned, KitPoint) {}
    virtual void OnRButtonUp(unsigned, KitPoint) {}
    virtual void OnLButtonDown(unsigned, KitPoint) {}
    virtual void OnLButtonUp(unsigned, KitPoint) {}
    virtual void OnMouseMove(unsigned, KitPoint) {}
    virtual void OnLButtonDblClk(unsigned, KitPoint) {}
    virtual void MoveSelectedLevelPoints() {}
    virtual void CommitLevelPoints() {}
    virtual void MoveSelectedMarkPoints() {}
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
};

#define HX_CLIP_VIEW(Name)                                                                         \
    class Name : public CComponentBase {                                                           \
    public:                                                                                        \
        explicit Name(QWidget* owner = nullptr);                                                   \
    };
HX_CLIP_VIEW(CComponentVideo)
HX_CLIP_VIEW(CComponentImage)
HX_CLIP_VIEW(CComponentTitle)
HX_CLIP_VIEW(CComponentMovie)
HX_CLIP_VIEW(CComponentLive)
HX_CLIP_VIEW(CComponentEfxLayer)
#undef HX_CLIP_VIEW

// The audio, DMX, firework and effect views are in AudioClipView.h,
// DmxClipView.h and EffectClipView.h.

// The view class of a clip kind (1 video, 2 audio, 3 effect, 4 image, 5
// title, 6 DMX, 7 movie, 9 live, 10 effect edit, 11 firework, 13 effect
// layer); null for any other kind.
std::unique_ptr<CComponentBase> CreateClipView(int kind, QWidget* owner);

// Draws text with a one-pixel outline (eight offsets), then the text itself.
void DrawOutlinedText(QPainter& p, const QString& text, const QColor& textColour,
                      const QColor& outlineColour, int x, int y);
