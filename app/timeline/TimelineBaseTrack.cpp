/*
 * Keeps one timeline row: its own copy of a track, one view per clip, and the row's header with
 * mute and lock buttons. Track data enters through SetTrackData, which syncs the copy and can
 * rebuild the views. New views have no position until SetZoom, SetScrollX or RelayoutClips runs
 * LayoutClip on them. Paint draws background and header first, then the clips by left edge from a
 * cached order that is dropped whenever views are added, replaced or laid out. The row's lock
 * guards the view list. Button clicks go through the project's track and then reach the owner
 * widget as commands.
 */
#include "app/timeline/TimelineBaseTrack.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipCopySync.h"
#include "app/timeline/TimelineIcons.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "common/core/Timecode.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/UiThread.h"
#include "common/core/SortUnlessSorted.h"

// ---- header images ------------------------------------------------------------

namespace {
// Shared by all rows. While it is false the mute and lock buttons are neither painted nor
// clickable, though the name and timecode still show.
std::atomic<bool> g_bHeaderImages{false};
constexpr int kButtonSize = 16;

QColor Theme(ThemeColor c) {
    return hx::kit::theme(c);
}

// Only two sizes exist: 13 gives the small font, any other value the 16 pixel one. The fonts are
// built at first use rather than at program start.
const QFont& HeaderFont(int height) {
    static const QFont small = [] {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(13);
        return f;
    }();
    static const QFont large = [] {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(16);
        return f;
    }();
    return height == 13 ? small : large;
}

// Draws text in box, in font or, when the text is wider than the box, in the
// largest smaller size that fits: a track's name and its timecode show whole
// in the narrow header whatever the font the system gives for Arial.
void DrawFitted(QPainter* p, const QRect& box, int flags, const QFont& font, const QString& text) {
    QFont f = font;
    // The smallest size tried is 8 pixels; text that is still too wide at 8 is drawn at 8.
    for (int px = font.pixelSize(); px > 7; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(text) <= box.width()) break;
    }
    p->setFont(f);
    p->drawText(box, flags, text);
}

// Turns milliseconds into a frame number through CTimecode, so that clip edges and drag ghosts
// follow the same frame rate and rounding.
double FramesOf(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return static_cast<double>(tc.GetFrame());
}

}  // namespace

void PostToOwner(QWidget* owner, int id, bool send) {
    // A null owner or one that is no CommandTarget ends here without an error, so rows also work
    // in a plain widget.
    auto* target = dynamic_cast<hx::CommandTarget*>(owner);
    if (!target) return;
    if (send)
        hx::CommandBus::instance().send(target, id);
    else
        hx::CommandBus::instance().post(target, id);
}

namespace {

void UpdateOwner(QWidget* owner, const QRect& r) {
    InvalidateOwnerArea(owner, r);
}
}  // namespace

// Loads no picture: it only sets the flag that PaintHeader and HandleHeaderButtons ask for, and
// cannot fail.
int LoadTrackHeaderImages() {
    g_bHeaderImages = true;
    return 0;
}
void FreeTrackHeaderImages() {
    g_bHeaderImages = false;
}
bool TrackHeaderImagesLoaded() {
    return g_bHeaderImages;
}

// ---- row ------------------------------------------------------------------------

CTimelineBaseTrack::CTimelineBaseTrack(QWidget* owner)
    : CChildFakeWin(owner), backgroundColour(Theme(ThemeColor::COLOR_BK_COMP_UNDEF)) {
    // The edit state is the program's, not the row's: a row built while a
    // gesture runs (a view rebuilt, the fixture editor's band) leaves it.
    track.header.height = 30;
}

CTimelineBaseTrack::~CTimelineBaseTrack() {
    DeleteClipViews();
}

// Decides by the kind in the track header, so the answer depends on the data given to
// SetTrackData. The video row overrides it with a fixed list.
bool CTimelineBaseTrack::AcceptsKind(int clipKind) const {
    return TrackAcceptsClipKind(track.header.kind, clipKind);
}

// With rebuild false the views and the button states keep their old values, since only
// BuildClipViews refreshes them. Returns -1 for a null track.
int CTimelineBaseTrack::SetTrackData(const CTrack* t, bool rebuild) {
    if (!t) return -1;
    {
        // This scope gives the lock back before BuildClipViews takes it. Passing the row's own
        // track is allowed and skips the copy, which leaves a plain rebuild of the views.
        CLockGuard g(lock, 0);
        if (t != &track) hx::tl::SyncTrackCopy(track, *t);
    }
    if (rebuild) BuildClipViews();
    return 0;
}

int CTimelineBaseTrack::GetTrackData(CTrack* out) {
    if (!out) return -1;
    CLockGuard g(lock, 0);
    out->CopyFrom(track);
    return 0;
}

// Empties the row and hands the views to the caller, so that they are destroyed or reused after
// the lock is released. The paint order holds raw pointers to these views and has to be cleared in
// the same step.
std::vector<std::unique_ptr<CComponentBase>> CTimelineBaseTrack::TakeClipViews() {
    std::vector<std::unique_ptr<CComponentBase>> old;
    CLockGuard g(lock, 0);
    // No scale counts as laid out any more, so the next SetZoom lays out the new views even when
    // the zoom is unchanged.
    laidOutScale = 0;
    old.swap(clipViews);
    paintOrder.clear();
    paintMaxRight.clear();
    paintOrderValid = 0;
    return old;
}

void CTimelineBaseTrack::DeleteClipViews() {
    TakeClipViews();  // destroyed here, outside the row's lock
}

// Takes ownership of the view but does not take the row's lock: BuildClipViews already holds it
// when it calls. The view is not laid out here.
int CTimelineBaseTrack::AddClipView(std::unique_ptr<CComponentBase> view) {
    if (!view) return -1;
    view->Show();
    clipViews.push_back(std::move(view));
    paintOrderValid = 0;
    return 0;
}

void CTimelineBaseTrack::BuildClipViews() {
    // The views of clips that are still on the track are kept (their cached
    // pictures too); only clips that changed are copied into their view.
    std::vector<std::unique_ptr<CComponentBase>> old = TakeClipViews();
    // Maps the clip id to the position in old, which spares a search through all old views for
    // every clip. Sort has to follow the last Add and come before the lookups.
    hx::tl::IdIndex oldById;
    oldById.Reserve(old.size());
    for (size_t i = 0; i < old.size(); ++i)
        if (old[i]) oldById.Add(old[i]->GetObjectId(), i);
    oldById.Sort();
    // The guards are declared after old, so they are released first and views that were not reused
    // are destroyed outside the locks.
    CLockGuard g(lock, 0);
    CLockGuard gt(track.lock, 0);
    CLockGuard gl(track.clips.m_LockA, 0);
    // The buttons restart from the track's flags as 0 or 1; a hover state (2) is lost until the
    // mouse moves again.
    muteButtonState = track.header.flags[0] ? 1 : 0;
    lockButtonState = track.header.flags[1] ? 1 : 0;
    clipViews.reserve(track.clips.RawArray().size());
    for (CComponent* c : track.clips.RawArray()) {
        if (!c) continue;
        std::unique_ptr<CComponentBase> view;
        const size_t at = oldById.First(c->header.id);
        // A view is reused only for the same kind of clip, because CreateClipView chooses the view
        // by kind. If two clips share an id, the first takes the old view; the second finds
        // old[at] already moved out and gets a new one.
        if (at != hx::tl::IdIndex::npos && old[at] && old[at]->clip.header.kind == c->header.kind) {
            view = std::move(old[at]);
            view->ResetViewState();
        } else {
            view = CreateClipView(c->header.kind, GetOwnerWnd());
            // A kind without a view is left out, as are null clips, so an index into clipViews
            // need not match the position in the track's clip list.
            if (!view) continue;
            view->UseSharedState(&Shared());
            view->UseLinks(m_pLinks);
        }
        view->trackValue = trackValue;
        // An unchanged clip skips the copy. After a copy the view's clip also adopts the revision
        // of c, so that the next rebuild can recognise it as unchanged.
        if (!hx::tl::SyncedClipContent(view->clip, *c)) {
            view->SetComponent(c);
            view->clip.AdoptRevision(*c);
        }
        view->editRestrictions = editRestrictions;
        // The raw pointer is taken first because view is empty once AddClipView has moved it into
        // the list.
        CComponentBase* v = view.get();
        AddClipView(std::move(view));
        // These values are set for reused views too, because the track's flags, its index or the
        // clip's selection may have changed while the clip's content did not.
        v->selectable = c->work[1];
        v->edgesTrimmable = c->work[2];
        v->draggable = c->work[3];
        v->trackLocked = track.header.flags[1] != 0 ? 1 : 0;
        v->trackIndex = trackIndex;
        v->selectState = c->selection;
    }
}

// Places a view from its clip's times and the row's scale, scroll and header width. The caller has
// to clear paintOrderValid afterwards, since the left and right edges may have moved.
int CTimelineBaseTrack::LayoutClip(CComponentBase* view) {
    if (!view) return -1;
    const auto& h = view->clip.header;
    const double ppf = pixelsPerFrame;
    // Adding 0.4999 before truncating rounds to the nearest pixel with exact halves going down:
    // frame 10 at 0.25 pixels per frame is 2.5 and gives 2, frame 11 is 2.75 and gives 3.
    const int xIn = static_cast<int>(FramesOf(h.timelineStart) * ppf + 0.4999);
    const int xOut = static_cast<int>(FramesOf(h.timelineEnd) * ppf + 0.4999);
    view->SetScale(xIn, pixelsPerFrame);
    const int x = xIn - scrollX + headerWidth + headerMargin;
    // The width is the difference of the two rounded edges and not a rounded length, so a clip
    // that starts where another ends meets it without a gap or overlap.
    const int width = xOut - xIn;
    view->Place(Rect().left + x, Rect().top + clipInset + 1, width, GetHeight() - 2 * clipInset - 1,
                headerWidth + headerMargin);
    // Only clips that lie wholly left of the row are hidden. Those beyond the right edge stay
    // shown and are passed over by Paint.
    if (x < 0 && x + width < 0)
        view->Hide();
    else
        view->Show();
    return 0;
}

void CTimelineBaseTrack::RelayoutClips() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) LayoutClip(v.get());
    paintOrderValid = 0;
}

int CTimelineBaseTrack::ClipViewCount() {
    CLockGuard g(lock, 0);
    return static_cast<int>(clipViews.size());
}

// The row keeps ownership. The pointer is good until the views are next taken or deleted, and a
// rebuild may drop it; an index out of range gives null.
CComponentBase* CTimelineBaseTrack::ClipViewAt(int i) {
    CLockGuard g(lock, 0);
    return i >= 0 && i < static_cast<int>(clipViews.size())
        ? clipViews[static_cast<size_t>(i)].get()
        : nullptr;
}

int CTimelineBaseTrack::GetClipAt(CComponent* out, int i) {
    if (!out) return -1;
    CLockGuard g(lock, 0);
    if (i < 0 || i >= static_cast<int>(clipViews.size())) return -1;
    return clipViews[static_cast<size_t>(i)]->GetComponent(out);
}

// Changes the view alone: the row's track copy is not written and the view is not laid out again.
// UpdateClip does both.
int CTimelineBaseTrack::SetClipAt(const CComponent* in, int i) {
    if (!in) return -1;
    CLockGuard g(lock, 0);
    if (i < 0 || i >= static_cast<int>(clipViews.size())) return -1;
    paintOrderValid = 0;
    return clipViews[static_cast<size_t>(i)]->SetComponent(in);
}

// Updates the row's track copy first and then every view that shows the clip, so that a later
// rebuild does not bring back the old content. A clip that is not on this row matches no view, and
// the result is still 0.
int CTimelineBaseTrack::UpdateClip(const CComponent* clip) {
    if (!clip) return -1;
    UpdateTrackClips(&track, clip);
    CLockGuard g(lock, 0);
    for (auto& v : clipViews)
        if (v->IsSameComponent(*clip)) {
            v->SetComponent(clip);
            LayoutClip(v.get());
            paintOrderValid = 0;
        }
    return 0;
}

int CTimelineBaseTrack::UpdateClips(CComponentList* clips) {
    if (!clips) return -1;
    UpdateTrackClipsFrom(&track, clips);
    CLockGuard ga(clips->m_LockA, 0);
    CLockGuard g(lock, 0);
    for (const CComponent* c : clips->RawArray()) {
        if (!c) continue;
        for (auto& v : clipViews)
            if (v->IsSameComponent(*c)) {
                v->SetComponent(c);
                LayoutClip(v.get());
                paintOrderValid = 0;
            }
    }
    return 0;
}

// Sets the scale from a level of 1 to 16 and a percentage that widens it. With relayout false the
// new scale still counts as laid out, so the caller has to run RelayoutClips itself; a repeated
// call at the same scale returns early.
int CTimelineBaseTrack::SetZoom(int level, int percent, bool relayout) {
    level = std::clamp(level, 1, 16);
    zoomFactor = static_cast<float>(percent) / 100.0f + 1.0f;
    const double fps = CTimecode().GetFps();
    struct Step {
        int m;
        double seconds;  // frames per step = seconds x fps; 0: one frame
    };
    // Each entry is pixels per step and seconds per step. At 25 fps level 1 puts 5 pixels on 750
    // frames, level 4 puts 2 pixels on 25 frames, and level 9 puts 2 pixels on a single frame.
    // Entry 0 is never reached, because level is clamped to at least 1.
    static constexpr Step kSteps[17] = {{0, 0},  {5, 30}, {4, 12}, {8, 10}, {2, 1}, {4, 1},
                                        {10, 1}, {20, 1}, {40, 1}, {2, 0},  {3, 0}, {4, 0},
                                        {5, 0},  {5, 0},  {10, 0}, {20, 0}, {40, 0}};
    const Step s = kSteps[level];
    framesPerStep = s.seconds > 0 ? static_cast<float>(s.seconds * fps) : 1.0f;
    // The step is cut to whole pixels and the scale is derived from the cut value. Level 4 at 30
    // percent gives 1.3 x 2 = 2.6, so 2 pixels: the same scale as at 0 percent, and nothing is
    // laid out again.
    pixelsPerStep = static_cast<int>(zoomFactor * static_cast<float>(s.m));
    pixelsPerFrame = static_cast<float>(pixelsPerStep) / framesPerStep;
    zoomLevel = level;
    zoomPercent = percent;
    if (pixelsPerFrame == laidOutScale) return 0;
    laidOutScale = pixelsPerFrame;
    if (relayout) RelayoutClips();
    return 0;
}

void CTimelineBaseTrack::SetScrollX(int x) {
    if (x == scrollX) return;
    scrollX = x;
    RelayoutClips();
}

void CTimelineBaseTrack::SetClipDisplayValue(int value) {
    CLockGuard g(lock, 0);
    // Kept in the row as well, because views created later by BuildClipViews take the value from
    // here.
    editRestrictions = value;
    for (auto& v : clipViews) v->editRestrictions = value;
}

// The largest 16:9 box, at most 66 by 37.125 pixels, centred in the last 66 pixels of the header.
// With h 30, y0 0 and headerWidth 138 the width is 53.33, left is 6.33 + 72 cut to 78 and right is
// 131.
QRect CTimelineBaseTrack::PictureRect(int h, int y0) const {
    float w, ph;
    if (static_cast<float>(h) < 37.125f) {
        w = static_cast<float>(h) * 1.7777778f;
        ph = static_cast<float>(h);
    } else {
        w = 66.0f;
        ph = 37.125f;
    }
    const int left = static_cast<int>((66.0f - w) * 0.5f + static_cast<float>(headerWidth - 66));
    const int right = static_cast<int>(static_cast<float>(left) + w);
    const int top = static_cast<int>((static_cast<float>(h) - ph) * 0.5f + static_cast<float>(y0));
    const int bottom = static_cast<int>(static_cast<float>(top) + ph);
    // QRect's corner points are inclusive, hence the 1 taken off right and bottom.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Sorts the views by left edge; equal edges keep list order, so the later view is painted on top.
// The caller holds the row's lock.
void CTimelineBaseTrack::BuildPaintOrder() {
    paintOrder.clear();
    paintMaxRight.clear();
    std::vector<std::pair<CComponentBase*, size_t>> items;
    items.reserve(clipViews.size());
    for (size_t i = 0; i < clipViews.size(); ++i)
        if (clipViews[i]) items.emplace_back(clipViews[i].get(), i);
    const auto before = [](const auto& a, const auto& b) {
        if (a.first->Rect().left != b.first->Rect().left)
            return a.first->Rect().left < b.first->Rect().left;
        return a.second < b.second;
    };
    // A track's clips are mostly kept in time order already.
    SortUnlessSorted(items.begin(), items.end(), before);
    // paintMaxRight holds the furthest right edge so far: right edges 50, 200, 120 give 50, 200,
    // 200. It never decreases, which lets Paint skip a leading run of clips without missing a long
    // one that reaches into the range.
    int maxRight = INT_MIN + 1;
    for (const auto& it : items) {
        paintOrder.push_back(it.first);
        maxRight = std::max(maxRight, it.first->Rect().right);
        paintMaxRight.push_back(maxRight);
    }
    paintOrderValid = 1;
}

// range is in the owner's coordinates, like the rectangles of the views, and narrows only the
// clips; background and header are painted in full each time. A null range paints the owner's
// whole width.
void CTimelineBaseTrack::Paint(QPainter* p, const QRect* range, const TrackPlayInfo* info) {
    if (!p || !IsVisible()) return;
    p->save();
    p->translate(Rect().left, Rect().top);
    PaintBackground(p);
    PaintHeader(p, info);
    p->restore();
    const int ownerWidth = GetOwnerWnd() ? GetOwnerWnd()->width() : Rect().right;
    CLockGuard g(lock, 0);
    if (!paintOrderValid) BuildPaintOrder();
    int leftLimit = 0, rightLimit = ownerWidth;
    if (range) {
        leftLimit = std::max(leftLimit, range->left());
        rightLimit = std::min(rightLimit, range->right() + 1);
    }
    // Every clip before j ends left of the range. Clips after it may still do so, which the check
    // inside the loop catches.
    size_t j = 0;
    while (j < paintMaxRight.size() && paintMaxRight[j] < leftLimit) ++j;
    p->save();
    p->setClipRect(QRect(Rect().left, Rect().top, Rect().width(), Rect().height()),
                   Qt::IntersectClip);
    for (; j < paintOrder.size(); ++j) {
        CComponentBase* v = paintOrder[j];
        // The order is by left edge, so all clips that follow start even further right.
        if (v->Rect().left > rightLimit) break;
        if (v->Rect().right < leftLimit) continue;
        // Handed over just before painting, so a change of the mute flag needs no pass over the
        // views.
        v->trackValue = trackValue;
        v->trackMuted = track.header.flags[0] ? 1 : 0;
        v->PaintAt(p);
        if (v->headerPictureState) {
            p->save();
            // PictureRect works in row coordinates, while PaintAt draws in the owner's.
            p->translate(Rect().left, Rect().top);
            const QRect pr = PictureRect(GetHeight(), 0);
            v->PaintHeaderPicture(p, &pr, 2, &v->headerPictureTime);
            p->restore();
        }
    }
    p->restore();
}

void CTimelineBaseTrack::PaintBackground(QPainter* p) {
    const int w = Rect().width(), h = Rect().height();
    const int areaLeft = hasHeader ? headerWidth : 0;
    p->fillRect(QRect(areaLeft, 0, w - areaLeft, h), backgroundColour);
    if (hasHeader && headerWidth > 0)
        p->fillRect(QRect(0, 0, headerWidth, h), Theme(ThemeColor::SFONDO_WINDOW));
    p->setPen(Theme(ThemeColor::BORDER_HILINE));
    p->drawLine(0, 0, 0, h);
    p->setPen(Theme(ThemeColor::GRAY_LINE));
    p->drawLine(1, 0, w, 0);
    p->drawLine(1, h - 1, w, h - 1);
    if (hasHeader) {
        p->drawLine(headerWidth, 0, headerWidth, h);
        p->drawLine(headerWidth - 66, 0, headerWidth - 66, h);
    }
}

void CTimelineBaseTrack::PaintHeader(QPainter* p, const TrackPlayInfo* info) {
    // Effect rows switch headerControls off: they keep the header column but have no buttons, name
    // or timecode.
    if (!hasHeader || !headerControls) return;
    p->save();
    p->setClipRect(QRect(0, 0, 70, Rect().height()), Qt::IntersectClip);
    if (TrackHeaderImagesLoaded()) {
        hx::timeline::PaintTrackButton(*p, QRectF(4, 3, kButtonSize, kButtonSize), 0,
                                       muteButtonState);
        hx::timeline::PaintTrackButton(*p, QRectF(21, 2, kButtonSize, kButtonSize), 1,
                                       lockButtonState);
    }
    p->setPen(Theme(ThemeColor::COLOR_FG_TEXT));
    // Right of the lock button, inside the header's 70 pixels.
    DrawFitted(p, QRect(38, 4, 31, 16), Qt::AlignCenter | Qt::TextSingleLine, HeaderFont(16),
               label);
    if (info && info->hasClip) {
        CTimecode tc;
        tc.SetFrame(static_cast<double>(info->mediaFrame));
        char text[40] = {};
        CTimecode shown;
        shown.SetMs(std::trunc(tc.GetMs()));
        shown.FormatText(text, sizeof text);
        DrawFitted(p, QRect(4, 17, 65, 14), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   HeaderFont(13), QString::fromLatin1(text));
    }
    p->restore();
}

// Outlines the dragged clips that would land on this row. Clips are matched by the trackIndex
// argument, so one list can serve every row.
void CTimelineBaseTrack::PaintDragGhosts(QPainter* p, CComponentList* clips, int trackIndex) {
    if (!p || !IsVisible() || !clips || clips->GetCount() == 0) return;
    const int w = Rect().width(), h = Rect().height();
    p->save();
    p->translate(Rect().left, Rect().top);
    p->setPen(QColor(255, 255, 255));
    CLockGuard g(clips->m_LockA, 0);
    for (const CComponent* c : clips->RawArray()) {
        if (!c || c->trackIndex != trackIndex) continue;
        const float base = static_cast<float>(headerWidth - scrollX) + 1.455f;
        const int x1 = static_cast<int>(
            static_cast<float>(FramesOf(c->header.timelineStart)) * pixelsPerFrame + base);
        const int x2 = static_cast<int>(
            static_cast<float>(FramesOf(c->header.timelineEnd)) * pixelsPerFrame + base);
        if (x2 < headerWidth || x1 > w) continue;
        const int bottom = h - 2;
        // A side edge is drawn only when it lies strictly between the header and the right border.
        // The top and bottom lines are cut to that span instead, so a clip reaching past it looks
        // open on that side.
        if (headerWidth < x1 && x1 < w) p->drawLine(x1, 1, x1, bottom);
        if (headerWidth < x2 && x2 < w) p->drawLine(x2, 1, x2, bottom);
        if (!track.header.flags[3]) {
            p->drawLine(std::max(x1, headerWidth), 1, std::min(w, x2), 1);
            p->drawLine(std::max(x1, headerWidth), bottom, std::min(w, x2), bottom);
        }
    }
    p->restore();
}

// Paints nothing itself: it marks the clips under the position, stores the offset into each, and
// asks for a repaint of the header only when something changed. Paint then draws the pictures.
int CTimelineBaseTrack::PaintHeaderPicture(int64_t position) {
    QWidget* owner = GetOwnerWnd();
    if (!owner) return -1;
    pictureShownNow = 0;
    bool changed = false;
    {
        CLockGuard g(lock, 0);
        for (auto& v : clipViews) {
            const auto& h = v->clip.header;
            const double pos = static_cast<double>(position);
            // Both ends count. With clips at 0 to 1000 and 1000 to 2000, position 1000 marks both,
            // and Paint draws the picture of the later one last.
            if (h.timelineStart <= pos && pos <= h.timelineEnd) {
                v->headerPictureState = 1;
                pictureAreaUsed = 1;
                pictureShownNow = 1;
                const int64_t offset = static_cast<int64_t>(pos - h.timelineStart);
                if (offset != v->headerPictureTime) {
                    v->headerPictureTime = offset;
                    changed = true;
                }
            } else {
                if (v->headerPictureState) changed = true;
                // No offset inside a clip is negative, so -1 makes a clip that is entered again
                // count as changed, even at offset 0.
                v->headerPictureTime = -1;
                v->headerPictureState = 0;
            }
        }
    }
    // pictureAreaUsed remembers that a picture was shown before, so leaving the last clip causes
    // one repaint that clears it and later calls cause none.
    if (!pictureShownNow && pictureAreaUsed) {
        pictureAreaUsed = 0;
        changed = true;
    }
    // The badge is drawn by the next paint of the header column, on the UI thread.
    if (changed) UpdateOwner(owner, QRect(73, Rect().top + 1, 138 - 73, GetHeight() - 2));
    return 0;
}

void CTimelineBaseTrack::InvalidateHeaderButton() {
    // The area lies on the line where PaintHeader writes the timecode, 17 pixels below the row's
    // top.
    if (hasHeader == 1) UpdateOwner(GetOwnerWnd(), QRect(Rect().left + 5, Rect().top + 17, 60, 14));
}

void CTimelineBaseTrack::InvalidateClips() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) {
        const KitRect& r = v->Rect();
        InvalidateOwnerArea(GetOwnerWnd(), QRect(r.left, r.top, r.width(), r.height()));
    }
}

void CTimelineBaseTrack::RepaintAllClips() {
    InvalidateClips();
    PostToOwner(GetOwnerWnd(), 32841, true);
}

void CTimelineBaseTrack::RepaintOutlines() {
    for (size_t i = 0;; ++i) {
        CComponentBase* v = nullptr;
        {
            CLockGuard g(lock, 0);
            if (i >= clipViews.size()) break;
            v = clipViews[i].get();
        }
        v->RepaintOutline();
    }
}

int CTimelineBaseTrack::HasClipAt(KitPoint pt) {
    // Clips scrolled beneath the header column cannot be hit.
    if (pt.x <= headerWidth) return 0;
    CLockGuard g(lock, 0);
    for (auto& v : clipViews)
        if (v->HitTest(pt.x, pt.y, nullptr)) return 1;
    return 0;
}

void CTimelineBaseTrack::UnselectAll() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) v->SetSelectState(0);
}

void CTimelineBaseTrack::SetSelectStateById(ObjectId id, int state) {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews)
        if (v->GetObjectId() == id) v->SetSelectState(state);
}

int CTimelineBaseTrack::CountSelected() {
    CLockGuard g(lock, 0);
    int n = 0;
    for (auto& v : clipViews) n += v->selectState != 0;
    return n;
}

// Adds a new copy of each selected clip to out, stamped with the trackIndex argument, and returns
// how many were added. Changing the copies does not touch the row.
int CTimelineBaseTrack::CollectSelectedClips(CComponentList* out, int trackIndex) {
    if (!out) return 0;
    CLockGuard g(lock, 0);
    int n = 0;
    for (auto& v : clipViews) {
        if (v->selectState == 0) continue;
        auto* c = new CComponent();
        v->GetComponent(c);
        c->trackIndex = trackIndex;
        out->Add(c);
        ++n;
    }
    return n;
}

// A button state is 0 for off, 1 for on and 2 for off with the mouse over it. Returns true
// whenever the point is on a button, whatever the message, so the caller can tell that the header
// has claimed it.
bool CTimelineBaseTrack::HandleHeaderButtons(unsigned, KitPoint pt, int message) {
    if (!hasHeader || !headerControls) return false;
    const bool images = TrackHeaderImagesLoaded();
    const int x = pt.x - Rect().left, y = pt.y - Rect().top;
    int zone = 0;
    // The bounds are inclusive but do not overlap: mute takes x 4 to 20 and lock 21 to 37. Without
    // the images zone stays 0.
    if (images && 4 <= x && x <= 4 + kButtonSize && 3 <= y && y <= 3 + kButtonSize) zone = 1;
    if (images && 21 <= x && x <= 21 + kButtonSize && 2 <= y && y <= 2 + kButtonSize) zone = 2;
    const QRect buttons(Rect().left + 4, Rect().top + 2, 21 + kButtonSize - 3, kButtonSize + 2);
    if (message == kMouseMove) {
        bool any = false;
        auto set = [&any](int& state, int value) {
            state = value;
            any = true;
        };
        // Hovering changes only the off states: 0 becomes 2 on entry and 2 becomes 0 on leaving. A
        // button that is on keeps its 1, and nothing is repainted when no state changed.
        if (zone == 1 && muteButtonState == 0) set(muteButtonState, 2);
        if (zone != 1 && muteButtonState != 1 && muteButtonState != 0) set(muteButtonState, 0);
        if (zone == 2 && lockButtonState == 0) set(lockButtonState, 2);
        if (zone != 2 && lockButtonState != 1 && lockButtonState != 0) set(lockButtonState, 0);
        if (any) UpdateOwner(GetOwnerWnd(), buttons);
    } else if (message == kLButtonDown && zone != 0) {
        if (zone == 1) {
            // Switching off goes to 2 and not 0, because the mouse is still over the button; the
            // next move away makes it 0.
            muteButtonState = muteButtonState == 1 ? 2 : 1;
            ApplyMuteButton();
        } else {
            lockButtonState = lockButtonState == 1 ? 2 : 1;
            ApplyLockButton();
        }
        UpdateOwner(GetOwnerWnd(), buttons);
    }
    return zone != 0;
}

// Fetches the track from the project before setting the flag, so that the store is based on the
// project's track and not on an older copy in the row. Without a project only the row's copy
// changes.
void CTimelineBaseTrack::ApplyMuteButton() {
    if (CProject* project = Project()) project->FetchTrack(&track);
    track.header.flags[0] = muteButtonState == 1 ? 1 : 0;
    if (CProject* project = Project()) project->StoreTrack(&track);
    PostToOwner(GetOwnerWnd(), 32878, true);
    RepaintAllClips();
    PostToOwner(GetOwnerWnd(), 32968, false);
}

void CTimelineBaseTrack::ApplyLockButton() {
    if (CProject* project = Project()) project->FetchTrack(&track);
    track.header.flags[1] = lockButtonState == 1 ? 1 : 0;
    if (CProject* project = Project()) project->StoreTrack(&track);
    {
        CLockGuard g(lock, 0);
        // Views carry their own lock flag, and Paint does not refresh it as it does the mute flag,
        // so it has to be passed on here.
        for (auto& v : clipViews) v->trackLocked = track.header.flags[1] != 0 ? 1 : 0;
    }
    PostToOwner(GetOwnerWnd(), 32878, true);
    RepaintAllClips();
    PostToOwner(GetOwnerWnd(), 32968, false);
}

// ---- kinds ------------------------------------------------------------------------

CTimelineVideoTrack::CTimelineVideoTrack(QWidget* o) : CTimelineBaseTrack(o) {
    backgroundColour = Theme(ThemeColor::COLOR_BK_TEXT_VIDEO);
}
bool CTimelineVideoTrack::AcceptsKind(int k) const {
    return k == 0 || k == 1 || k == 4 || k == 5 || k == 9 || k == 13;
}
CTimelineAudioTrack::CTimelineAudioTrack(QWidget* o) : CTimelineBaseTrack(o) {
    backgroundColour = Theme(ThemeColor::COLOR_BK_TEXT_AUDIO);
}
void CTimelineAudioTrack::MoveSelectedLevelPoints() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) v->MoveSelectedLevelPoints();
}
void CTimelineAudioTrack::CommitLevelPoints() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) v->CommitLevelPoints();
}
CTimelineEffectTrack::CTimelineEffectTrack(QWidget* o) : CTimelineBaseTrack(o) {
    backgroundColour = Theme(ThemeColor::COLOR_BK_TEXT_EFFECT);
    // Leaves the header column in place but without controls; clicks there are not handled by
    // HandleHeaderButtons.
    headerControls = 0;
}
CTimelineDmxTrack::CTimelineDmxTrack(QWidget* o) : CTimelineBaseTrack(o) {
    backgroundColour = QColor(80, 80, 90);
}
void CTimelineDmxTrack::MoveSelectedLevelPoints() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) v->MoveSelectedLevelPoints();
}
void CTimelineDmxTrack::CommitLevelPoints() {
    CLockGuard g(lock, 0);
    for (auto& v : clipViews) v->CommitLevelPoints();
}
CTimelineMovieTrack::CTimelineMovieTrack(QWidget* o) : CTimelineBaseTrack(o) {
    backgroundColour = Theme(ThemeColor::COLOR_BK_TEXT_MOVIE);
    // Without a header the background fills the row from its left edge, and the inset of 0 lets
    // clips use the full height below the top line.
    hasHeader = 0;
    clipInset = 0;
}
CTimelineSegmentTrack::CTimelineSegmentTrack(QWidget* o) : CTimelineBaseTrack(o) {
    backgroundColour = Theme(ThemeColor::COLOR_BK_TEXT_SEGMENTS);
    hasHeader = 0;
    clipInset = 0;
}

// Creates a row and numbers it within its kind. counts is indexed by kind and raised here, so one
// array has to serve all rows of a timeline: from zeros, kinds 1, 1, 4 give V1, V2, D001. Any
// other kind returns null and leaves counts alone, so movie and segment rows are not made here.
std::unique_ptr<CTimelineBaseTrack> CreateTrackRow(int kind, QWidget* owner, int counts[5]) {
    std::unique_ptr<CTimelineBaseTrack> row;
    char name[16] = {};
    switch (kind) {
    case 1:
        row = std::make_unique<CTimelineVideoTrack>(owner);
        std::snprintf(name, sizeof name, "V%d", ++counts[1]);
        break;
    case 2:
        row = std::make_unique<CTimelineAudioTrack>(owner);
        std::snprintf(name, sizeof name, "A%d", ++counts[2]);
        break;
    case 3:
        row = std::make_unique<CTimelineEffectTrack>(owner);
        std::snprintf(name, sizeof name, "E%d", ++counts[3]);
        break;
    case 4:
        row = std::make_unique<CTimelineDmxTrack>(owner);
        std::snprintf(name, sizeof name, "D%03d", ++counts[4]);
        break;
    default: return nullptr;
    }
    row->label = QString::fromLatin1(name);
    return row;
}

// Null until the row has been given its links, so callers have to check the result.
CProject* CTimelineBaseTrack::Project() const {
    return m_pLinks ? m_pLinks->project : nullptr;
}

AppPlayKernel* CTimelineBaseTrack::Kernel() const {
    return m_pLinks ? m_pLinks->Kernel() : nullptr;
}
