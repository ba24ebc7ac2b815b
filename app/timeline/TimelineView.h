// CTimelineView: shows and edits ONE timeline. It keeps a working copy of
// the timeline (fetched from the project by object id and handed back the
// same way) and shows it as a column of track rows. The whole track area is
// composed into a picture of its own and copied to the screen, so a repaint
// asked for by the cursor overlay above it copies pixels and draws no clip.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/timeline/CursorOverlay.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "app/timeline/TimelineLinks.h"
#include "common/core/LockObj.h"
#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"

class CCustomDialog;

namespace hx::tl {
class ClipEditor;
}

class CTimelineView : public CCustomFormView {
    Q_OBJECT
public:
    static constexpr int kMaxPlayInfo = 560;

    // The view on a deep copy of timeline; owner receives the view's
    // notifications (the tab view: 32841 "UpdateCursor", 32819 "ZoomChange");
    // links: the trim window and repository browser it reaches (none when
    // empty), which must outlive the view.
    CTimelineView(const CTimeline* timeline, QWidget* parent, hx::CommandTarget* owner,
                  hx::tl::TimelineLinks links = {});
    ~CTimelineView() override;

    // What the dialog's initial update does once the view is placed.
    void OnInitialUpdate();

    // Runs this view's level dialogs (tests script them); empty: each dialog
    // runs its own modal loop.
    using LevelDialogRunner = std::function<int(CCustomDialog& dialog, const std::string& name)>;
    void UseLevelDialogRunner(LevelDialogRunner run) { m_LevelDialogRunner = std::move(run); }
    const LevelDialogRunner& LevelDialogs() const { return m_LevelDialogRunner; }
    const hx::tl::TimelineLinks& Links() const { return m_Links; }
    // The project the view shows and the kernel that plays it (null without).
    CProject* Project() const { return m_Links.project; }
    AppPlayKernel* Kernel() const { return m_Links.Kernel(); }
    // The Fixture Editor the view's owner handed it (empty: none).
    const hx::tl::FixtureEditorRunner& FixtureSettingsRunner() const;
    // The state shared with the other timeline windows (never null).
    hx::tl::TimelineState& Shared() const { return *m_Links.state; }

    // ---- working copy and project (-1 without a project)
    // fetched: the working copy holds the project's timeline already (an
    // edit just stored into both), so it is not fetched again.
    int Refresh(bool rebuild, bool fetched = false);
    void ReloadFromProject();
    int StoreTimelineAndNotify();
    void StorePlayPosition();
    void SeekKernel(int64_t frames);
    int GetTimeline(CTimeline* out);

    // ---- rows and layout
    void BuildTracks();
    void DeleteTracks();
    void UpdateTracksFromTimeline();
    void LayoutTracks();
    void SetScrollX(int x);
    int GetScrollX() const { return scrollX; }
    void ApplyZoom();
    void RepaintTrackArea();
    int GetTrackScreenRect(int row, KitRect* out);
    int RowCount();
    CTimelineBaseTrack* RowAt(int i);  // UI thread
    QString RowLabel(int i);

    // ---- view-wide row operations
    void InvalidateAllClips();
    void PaintHeaderPictures(int64_t positionMs);
    void RepaintAllOutlines();
    void InvalidateTrackHeaders();
    void UnselectAll();
    int CountSelectedClips();
    int CollectSelectedClips(CComponentList* out);

    // ---- coordinates
    void GetTrackScale(float* pixelsPerFrame, int* timeOrigin);
    // x of a frame count on the screen (mode 0) or in the scrolled content (mode 1).
    int FramesToX(double frames, int mode);
    int PlayPositionToX(int mode);
    int64_t MouseTimeToFrames(int mouseX);
    void GetVisibleTimeRange(double* fromMs, double* toMs);

    // ---- missing media
    int RefreshClipStates();
    int MarkMissingMediaClips(CComponentList* list);

    // ---- painting
    int RebuildTrackPlayInfo();
    void PaintOverlay(QPainter* p);
    void EnsureCursorOverlay();
    void PositionCursorOverlay();
    void HideCursorOverlay();
    void UpdatePlayCursor(bool force);
    // The content of r changed: it is composed again at the next paint.
    void InvalidateContent(const QRect& r);
    void InvalidateContent(const QRegion& r);
    CTimelineCursorOverlay* Overlay() const { return cursorOverlay; }
    // How many times the track area was composed (benchmarks and tests).
    int ComposeCount() const { return m_nComposes; }

    // ---- clip edits (the editor works on the working copy above)
    hx::tl::ClipEditor& Editor() { return *m_pEditor; }
    // The rows' selection states into the working copy's clips.
    void SyncSelectionToWorking();
    // The rows show the working copy again (clips, selection, layout).
    void ShowWorkingCopy();
    // The clip views take the working copy's selection states; no view is
    // made again, so a clip view may ask for it while it handles the mouse.
    void ApplySelectionFromWorking();
    void SetClickedStateOnAllTracks(int state);
    void SelectByIdOnAllTracks(ObjectId id, int state);
    void UnselectAllClips();
    // The rubber band's clips on every row; their count.
    int SelectClipsInRubberBand();
    // Clicked clip of the first row that has one.
    bool GetFirstSelectedClip(CComponent* out);

    // ---- mouse and keys (points in view coordinates, the clip views' key flags)
    void OnLButtonDown(unsigned flags, KitPoint pt);
    void OnLButtonUp(unsigned flags, KitPoint pt);
    void OnLButtonDblClk(unsigned flags, KitPoint pt);
    void OnRButtonDown(unsigned flags, KitPoint pt);
    void OnRButtonUp(unsigned flags, KitPoint pt);
    void OnMButtonDown(unsigned flags, KitPoint pt);
    void OnMButtonUp(unsigned flags, KitPoint pt);
    void OnMouseMove(unsigned flags, KitPoint pt);
    // True when the key ended or replayed a gesture (Esc; Enter and the
    // arrows while cutting); the key then still goes on.
    bool HandleEditKey(int key);
    // The pointer of the keyboard gestures: the view replays its own
    // handlers at a point in the view, so the desktop pointer never moves
    // and no click is injected anywhere. With click (press) the view's own
    // left-press handler runs at the point.
    void MoveMouseToTime(int64_t frame, bool click);
    void MoveMouseToTrackTime(int64_t frame, int row, bool press);
    QPoint VirtualPointer() const { return m_VirtualPointer; }
    // Called with every command id the view handles (tests and traces).
    std::function<void(int)> commandTrace;
    bool handleCommand(const hx::Command& cmd) override;
    // A command sent to the view itself (its context menus) that it does not
    // take goes on to its owner's route: the tab view, the timeline frame,
    // the application.
    bool route(const hx::Command& cmd) override;
    bool routeUpdateUi(hx::CommandUi& ui) override;
    bool routeHasHandler(int id) const override;

    // ---- fields
    int editRestrictions = 0;
    int lastPaintedCursorX = -1;
    int lastPlayCursorX = -1;
    int timeOriginX = 0;
    int clientWidth = 0;
    int tracksHeight = 3;
    int audioRowCount = 0;
    int firstAudioRow = 0;
    int playInfoStamp = 0;
    int playInfoChangeCount = 0;
    int scrollY = 0;
    CTimeline timeline;
    std::vector<TrackPlayInfo> trackPlayInfo;
    CLockObj trackPlayInfoLock;
    std::vector<std::unique_ptr<CTimelineBaseTrack>> tracks;
    CLockObj tracksLock;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void InstallEditCommands();
    void PaintGestures(QPainter& p);
    std::vector<CTimelineBaseTrack*> RowsHit(const QPoint& pt);
    // Where the dragged clips' ghosts are (view coordinates).
    QRegion GhostRegion();
    std::unique_ptr<hx::tl::ClipEditor> m_pEditor;
    QRegion m_GhostRegion;
    QPoint m_VirtualPointer;
    // The keys held at this view's last mouse event: the gesture under way
    // reads them (with those held now) as its Ctrl, Shift and Alt.
    Qt::KeyboardModifiers m_LastModifiers;
    // Between a left press and its release, as this view handled them.
    bool m_bLeftHeld = false;
    bool m_bHighLightSetting = false;
    int m_nHighLightFrom = 0;
    void Compose();
    void HandToMidiSurface();

    hx::CommandTarget* m_pOwner;
    LevelDialogRunner m_LevelDialogRunner;
    hx::tl::SharedTimelineState m_SharedState;
    hx::tl::TimelineLinks m_Links;
    QPointer<CTimelineCursorOverlay> cursorOverlay;
    int scrollX = 0;
    QImage m_Cache;
    QRegion m_Dirty;
    int m_nComposes = 0;
};

// Asks owner to repaint r of its content, from any thread (the work runs on
// the UI thread). A timeline view composes that part again; any other widget
// is updated.
void InvalidateOwnerArea(QWidget* owner, const QRect& r);
