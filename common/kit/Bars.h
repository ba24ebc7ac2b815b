// Bars and tabs of the main frame and the tabbed views.
//   CCustomStatusBar  the status bar; SetPaneText may be called from any thread
//   CCustomToolBar    tool bar on the theme background
//   CCustomTabCtrl    tab bar painted by the program (rounded tabs); a right
//                     press selects the tab under it and reports a selection
//                     change, a right release goes to the parent
#pragma once

#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <deque>
#include <mutex>
#include <vector>

#include "common/kit/KitTheme.h"

class QLabel;

// One queued pane text: a bounded, NUL-terminated copy of the caller's text.
struct CStatusBarMsg {
    static constexpr int kTextSize = 260;  // at most 259 characters
    char text[kTextSize] = {};
    int pane = 0;
    int update = 0;
};

class CCustomStatusBar : public QStatusBar {
    Q_OBJECT
public:
    // The command the bar posts to itself to apply its queue.
    static constexpr int kApplyCommand = 33051;

    explicit CCustomStatusBar(QWidget* parent = nullptr);
    ~CCustomStatusBar() override;

    // Sets the panes: one per width (pixels); every pane starts as " ".
    void SetIndicators(const std::vector<int>& widths);
    int PaneCount() const { return static_cast<int>(m_Panes.size()); }

    // Any thread: queues the text (cut to 259 bytes; null gives an empty text)
    // and posts the apply command to the bar. The texts reach the panes on the
    // UI thread, in call order, so the last text of a pane stays. False when
    // the bar cannot take posts (no event loop object): the text stays queued
    // for the next apply.
    bool SetPaneText(int pane, const char* text, bool update = true);

    // UI thread only.
    QString GetPaneText(int pane) const;
    int QueuedCount() const;
    // How many apply commands found texts to apply / found the queue empty.
    int ApplyPasses() const { return m_nApplyPasses; }
    int EmptyPasses() const { return m_nEmptyPasses; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void applyQueue();
    void setPaneTextNow(int pane, const char* text, bool update);

    mutable std::mutex m_QueueLock;
    std::deque<CStatusBarMsg> m_Queue;
    std::vector<QLabel*> m_Panes;
    int m_nApplyPasses = 0;
    int m_nEmptyPasses = 0;
};

class CCustomToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit CCustomToolBar(const QString& title = QString(), QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};

class CCustomTabCtrl : public QTabBar {
    Q_OBJECT
public:
    explicit CCustomTabCtrl(QWidget* parent = nullptr);

    int BackgroundMode() const { return m_nBkMode; }
    void SetBackgroundMode(int mode) {
        m_nBkMode = mode;
        update();
    }
    // Colours of the tab painting (selected / other).
    static QColor SelectedFill() { return QColor(255, 205, 108); }

    QSize tabSizeHint(int index) const override;

signals:
    // The selection changed (left click, keyboard, or any right press): the
    // parent switches its page. Carries the current index.
    void SelChange(int current);
    // A right release, in the control's coordinates: the parent shows its menu.
    void RightButtonUp(Qt::MouseButtons buttons, QPoint pos);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int m_nBkMode = hx::kit::kBkSolid;
    bool m_bInRightPress = false;
};
