// CTimelineCursorOverlay: a transparent, click-through child window laid
// over a timeline view and a strip of ruler above it. It draws the play
// cursor tick in the strip and lets the view draw the cursor line and the
// edit guides into it, so the cursor moves without the clips under it being
// drawn again: a move repaints two narrow strips.
#pragma once

#include <QRect>
#include <QWidget>
#include <vector>

class CTimelineView;

class CTimelineCursorOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CTimelineCursorOverlay(QWidget* parent = nullptr);
    ~CTimelineCursorOverlay() override;

    // 0 for a null view; 1 when it already serves a view; else 2 (made).
    int Create(CTimelineView* view);
    // Moves the cursor line to x, repainting the old and the new strip of
    // max(halfWidth, 2) on each side. Nothing before Create.
    void MoveCursor(int x, int halfWidth);
    void SetTopMargin(int margin) { topMargin = margin < 0 ? 0 : margin; }
    int TopMargin() const { return topMargin; }
    int CursorX() const { return cursorX; }
    CTimelineView* View() const { return view; }
    // The strips the last MoveCursor asked to repaint.
    const std::vector<QRect>& LastStrips() const { return m_LastStrips; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    CTimelineView* view = nullptr;
    int cursorX = -1;
    int topMargin = 30;
    std::vector<QRect> m_LastStrips;
};
