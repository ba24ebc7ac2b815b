// CTimelineBaseTrack: the window-less row that shows one track of a timeline:
// a header strip at the left (label, mute and lock buttons, the source
// timecode under the play position, the mixer badge) and one clip view per
// clip, laid out by time. The row keeps its own copy of the track; header
// button changes go back to the project by object id. Its owner lays it out,
// paints it and routes the mouse to it.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/timeline/ComponentBase.h"
#include "app/timeline/TrackHeaderImages.h"
#include "app/timeline/state/TimelineState.h"
#include "common/core/LockObj.h"
#include "common/kit/ChildFakeWin.h"
#include "common/model/Timeline.h"

class QPainter;
class QRect;

namespace hx::tl {
struct TimelineLinks;
}

// Per-row information at the play position (filled by the view).
struct TrackPlayInfo {
    int32_t trackIndex = 0;
    int32_t hasClip = 0;  // a clip lies under the position
    int32_t clipKind = 0;
    int32_t audioChannel = 0;
    int64_t mediaFrame = 0;  // media frame of that clip at the position
    int64_t reserved = 0;
};

class CTimelineBaseTrack : public CChildFakeWin {
public:
    explicit CTimelineBaseTrack(QWidget* owner);
    ~CTimelineBaseTrack() override;

    // ---- virtual operations
    virtual bool AcceptsKind(int clipKind) const;
    virtual void MoveSelectedLevelPoints() {}
    virtual void CommitLevelPoints() {}
    // Mouse: points in the owner's coordinates, key flags as the clip
    // views take them. A press on clips goes to every clip view under it
    // (left button) or the first one (the others); the empty area scrubs,
    // starts the rubber band (Shift), and the header resizes the row.
    virtual void OnLButtonDown(unsigned flags, KitPoint pt);
    virtual void OnLButtonUp(unsigned flags, KitPoint pt);
    virtual int OnMouseMove(unsigned flags, KitPoint pt);
    virtual void OnRButtonDown(unsigned flags, KitPoint pt);
    virtual void OnRButtonUp(unsigned flags, KitPoint pt);
    virtual void OnLButtonDblClk(unsigned flags, KitPoint pt);
    // 0 during a gesture or with the middle button down; else the play
    // position moves by trunc(delta / 120) frames and 1.
    virtual int OnMouseWheel(unsigned flags, int delta);
    // The play position to the frame under x (owner coordinates), or by
    // value frames; with noKernelSeek or during a move only the drag record
    // and the cursor update change.
    void ScrubTo(int value, bool relative);
    // The free gap (frames) under x; 1 when a clip covers the frame there.
    int GapAtX(int x, int64_t* start, int64_t* end);
    void ShowGapInfo(int x);
    bool ShowClickedClipInfo();
    // The clip view under pt (owner coordinates) and the point in it.
    CComponentBase* ClipViewUnder(KitPoint pt, KitPoint* local);

    // The state shared with the timeline windows: the one its owner hands
    // in, or one of its own for a row made alone.
    void UseSharedState(hx::tl::TimelineState* state) { m_Shared.Use(state); }
    hx::tl::TimelineState& Shared() const { return m_Shared.Get(); }
    // The project and kernel its owner's links reach (none for a row made
    // alone); the links must outlive the row.
    void UseLinks(const hx::tl::TimelineLinks* links) { m_pLinks = links; }
    const hx::tl::TimelineLinks* Links() const { return m_pLinks; }
    CProject* Project() const;
    AppPlayKernel* Kernel() const;

    // ---- track data
    // The row's copy of its track; 0, -1 for null. With rebuild the clip
    // views are made again (their selection starts at 0).
    int SetTrackData(const CTrack* track, bool rebuild);
    int GetTrackData(CTrack* out);
    void SetHeaderWidth(int w) { headerWidth = w; }
    void SetHeaderMargin(int m) { headerMargin = m; }
    int GetHeight() const { return track.header.height; }
    // Stores max(h, 0) as the track's height.
    void SetHeight(int h) { track.header.height = h < 0 ? 0 : h; }
    int GetTimeOrigin() const { return Rect().left + headerWidth + headerMargin; }
    float GetPixelsPerFrame() const { return pixelsPerFrame; }

    // ---- clip views
    void BuildClipViews();
    void DeleteClipViews();
    int AddClipView(std::unique_ptr<CComponentBase> view);
    int LayoutClip(CComponentBase* view);
    void RelayoutClips();
    int GetClipAt(CComponent* out, int i);
    int SetClipAt(const CComponent* in, int i);
    int ClipViewCount();
    CComponentBase* ClipViewAt(int i);  // UI thread only
    int UpdateClip(const CComponent* clip);
    int UpdateClips(CComponentList* clips);

    // ---- scale
    // Level clamped to 1..16; lays the clips out again only when the pixels
    // per frame change (and relayout: else the caller lays them out). 0.
    int SetZoom(int level, int percent, bool relayout = true);
    void SetScrollX(int x);
    int GetScrollX() const { return scrollX; }
    void SetClipDisplayValue(int value);

    // ---- painting (in the owner's coordinates; the row moves the origin)
    void Paint(QPainter* p, const QRect* range, const TrackPlayInfo* info);
    void PaintDragGhosts(QPainter* p, CComponentList* clips, int trackIndex);
    // The badges of the clips under the play position (ms); 0, -1 without owner.
    int PaintHeaderPicture(int64_t positionMs);
    void InvalidateHeaderButton();
    void InvalidateClips();
    void RepaintAllClips();
    void RepaintOutlines();
    int HasClipAt(KitPoint pt);

    // ---- selection (states 0 none, 1 selected, 2 clicked)
    void UnselectAll();
    void SelectAll();
    void SelectClipById(ObjectId id);
    void SetStateOfClicked(int state);
    void SelectGroupOnly(int group);
    // Clips within from..to (ms); nothing on a locked track; their count.
    int SelectClipsInTimeRange(int64_t fromMs, int64_t toMs);
    // Clips meeting the drag record's rubber band; nothing on a locked track.
    int SelectClipsInRubberBand();
    void UnselectAllLevelPoints();
    // The first clicked clip copied into out; false when none.
    bool GetFirstSelectedClip(CComponent* out);
    void SetSelectStateById(ObjectId id, int state);
    int CountSelected();
    // Copies of the selected clips (state 1 or 2) appended to out; their count.
    int CollectSelectedClips(CComponentList* out, int trackIndex);

    // ---- header buttons
    bool HandleHeaderButtons(unsigned flags, KitPoint pt, int message);
    void ApplyMuteButton();
    void ApplyLockButton();
    static constexpr int kMouseMove = 0x200, kLButtonDown = 0x201;

    // ---- data
    CTrack track;
    std::vector<std::unique_ptr<CComponentBase>> clipViews;
    std::vector<CComponentBase*> paintOrder;
    std::vector<int> paintMaxRight;
    CLockObj lock;
    int scrollX = 0;
    int clipInset = 1;
    int headerWidth = 138;
    int headerMargin = 0;
    int hasHeader = 1;
    int headerControls = 1;
    QColor backgroundColour;
    int muteButtonState = 0;
    int lockButtonState = 0;
    int noKernelSeek = 0;
    int editRestrictions = 0;
    int trackValue = 0;
    int zoomPercent = 0;
    int zoomLevel = 0;
    float zoomFactor = 1.0f;
    float framesPerStep = 1.0f;
    float pixelsPerFrame = 1.0f;
    float laidOutScale = 0.0f;
    int pixelsPerStep = 1;
    int pictureShownNow = 0;
    int pictureAreaUsed = 0;
    int paintOrderValid = 0;
    QString label;
    // Index of the row's track in its timeline (-1 until the owner sets it).
    int trackIndex = -1;
    // The gap GapAtX found last (frames).
    int64_t gapStart = 0, gapEnd = 0, gapLength = 0;
    int gapNearMiddle = 0;

protected:
    void SetCursorId(int id);
    // A press with the zoom tool: the frame under x (not truncated).
    void ZoomToolPress(int x);
    void PaintBackground(QPainter* p);
    void PaintHeader(QPainter* p, const TrackPlayInfo* info);
    void BuildPaintOrder();
    // The clip views handed out, the row left without any (and its paint
    // order and laid-out scale cleared).
    std::vector<std::unique_ptr<CComponentBase>> TakeClipViews();
    QRect PictureRect(int h, int y0) const;

private:
    mutable hx::tl::SharedTimelineState m_Shared;
    const hx::tl::TimelineLinks* m_pLinks = nullptr;
};

class CTimelineVideoTrack : public CTimelineBaseTrack {
public:
    explicit CTimelineVideoTrack(QWidget* owner);
    bool AcceptsKind(int clipKind) const override;
};
class CTimelineAudioTrack : public CTimelineBaseTrack {
public:
    explicit CTimelineAudioTrack(QWidget* owner);
    void MoveSelectedLevelPoints() override;
    void CommitLevelPoints() override;
};
class CTimelineEffectTrack : public CTimelineBaseTrack {
public:
    explicit CTimelineEffectTrack(QWidget* owner);
    // The row's menu (Paste Transition at the frame under the pointer).
    void OnRButtonUp(unsigned flags, KitPoint pt) override;
};
class CTimelineDmxTrack : public CTimelineBaseTrack {
public:
    explicit CTimelineDmxTrack(QWidget* owner);
    void MoveSelectedLevelPoints() override;
    void CommitLevelPoints() override;
};
class CTimelineMovieTrack : public CTimelineBaseTrack {
public:
    explicit CTimelineMovieTrack(QWidget* owner);
};
class CTimelineSegmentTrack : public CTimelineBaseTrack {
public:
    explicit CTimelineSegmentTrack(QWidget* owner);
};

// Command id to owner (a command target): sent at once when send, else posted.
void PostToOwner(QWidget* owner, int id, bool send);

// The row of a timeline track kind (1 video, 2 audio, 3 effect, 4 DMX) named
// by the count of its kind so far ("V1", "A2", "E1", "D001"); null for other
// kinds. counts holds one counter per kind 1..4 (index 0 unused).
std::unique_ptr<CTimelineBaseTrack> CreateTrackRow(int kind, QWidget* owner, int counts[5]);
