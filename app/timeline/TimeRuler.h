// The time ruler above the track rows of one timeline window: the scale at
// the timeline's zoom with timecode (or frame) labels, the mark-in and
// mark-out brackets, the active area (moved and trimmed with the mouse) and
// the timeline's markers (selected, dragged, edited, exported as chapters).
// A click or drag on the scale scrubs the play position.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/timeline/arrange/RulerScale.h"
#include "app/timeline/state/TimelineState.h"
#include "platform/ui/CommandBus.h"

class AppPlayKernel;
class CCustomDialog;
class CProject;
class CTimelineView;

class CTimeRuler : public QWidget {
    Q_OBJECT
public:
    // Rows of the ruler from the top: the segment row, the active-area row,
    // then the scale.
    static constexpr int kAreaTop = 13, kScaleTop = 26;

    CTimeRuler(QWidget* parent, CTimelineView* view, hx::CommandTarget* tabs);

    void SetScrollX(int x);
    int ScrollX() const { return m_nScrollX; }
    // Timeline length in pixels beyond what the ruler shows (less 50), at least 0.
    int ScrollableWidth() const;
    // The scale of the timeline's zoom; repaints.
    void ApplyZoom();
    // Marks and area from the project; repaints.
    void Refresh();
    const hx::tl::RulerScale& Scale() const { return m_Scale; }

    // x of a frame (the tick positions) and of a marker's tip.
    int FrameToX(double frame) const;
    int MarkerTipX(int64_t timeMs) const;

    // Chapter export of the markers in the active area (dvd: one line of
    // times); asks for the file. False when nothing was written.
    bool ExportChapters(bool dvd);
    // Edits marker index with the marker editor; false when cancelled.
    bool EditMarker(int index);

    // Runs a modal dialog (tests script it); DoModal without one.
    std::function<int(CCustomDialog&, const std::string& name)> runModal;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    enum class Drag { None, Scrub, Marker, AreaMove, AreaIn, AreaOut };
    void Scrub(int x);
    void StoreMarks();
    void Post(int id);
    hx::tl::TimelineState& Shared() const { return m_Shared.Get(); }
    // The view's project and kernel (none without a view).
    CProject* Project() const;
    AppPlayKernel* Kernel() const;

    CTimelineView* m_pView;
    hx::CommandTarget* m_pTabs;
    // The view's shared state (one of the ruler's own without a view).
    mutable hx::tl::SharedTimelineState m_Shared;
    hx::tl::RulerScale m_Scale;
    int m_nScrollX = 0;
    Drag m_Drag = Drag::None;
    double m_dAnchorFrame = 0;
    int m_nHitMarker = -1;
    std::vector<int64_t> m_DragStart;  // marker times at the press
    CTimelineData m_AreaStart{};  // the header at an area press
};
