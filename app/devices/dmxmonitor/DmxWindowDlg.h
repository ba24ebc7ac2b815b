// DmxWindowDlg: the tool window that shows the 512 channel values of one DMX
// universe as a grid of numbered cells. It subscribes to the live-DMX
// source it is handed (the program's play kernel) and looks at what it got
// every 110 ms, repainting only when the values changed. Made by the main
// frame, built at its first show over the main window ("DMX Window"),
// hidden by Close.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include <QAbstractScrollArea>

#include "app/devices/dmxmonitor/LiveDmxSource.h"
#include "common/kit/KitWindows.h"

class QComboBox;
class QTimer;
class DmxGridView;

class DmxWindowDlg : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11159;
    static constexpr int kPresetSlot = 4;
    static constexpr int kPollMs = 110;  // 100 ms wait + 10 ms sleep

    // source: what the window shows (none: an empty grid). The window holds
    // it, so a source may not go before the window.
    explicit DmxWindowDlg(QWidget* parent, std::shared_ptr<LiveDmxSource> source = nullptr);
    ~DmxWindowDlg() override;

    // The first time: as large as the whole grid (as far as the main
    // window's client area allows); later at the size the user left.
    void ShowInParent(QWidget* parent) override;

    // One look at the source's universes; true when the grid was repainted.
    bool Poll();
    void SelectUniverse(int universe);
    int Universe() const;
    int RepaintCount() const { return m_nRepaints; }
    DmxGridView* Grid() const { return m_pGrid; }

    // The subscriber of the source's render (any thread).
    static void OnUniverses(unsigned char* universes, int length, void* context);

protected:
    void OnInitDialog() override;

private:
    friend class DmxGridView;
    std::shared_ptr<LiveDmxSource> m_pSource;
    bool m_bSubscribed = false;
    std::mutex m_IncomingLock;
    std::array<uint8_t, 4 * 512> m_Incoming{};
    // Shared with the painting: current values, second block, previous copies.
    std::array<uint8_t, 512> m_Values{}, m_Second{}, m_PrevValues{}, m_PrevSecond{};
    QComboBox* m_pUniverse = nullptr;
    DmxGridView* m_pGrid = nullptr;
    QTimer* m_pTimer = nullptr;
    int m_nFirstRow = 0;  // at most 28
    int m_nRepaints = 0;
    bool m_bOpened = false;  // shown at least once
};

// The drawing area of the window: 16 rows of 32 cells, scrolled when the
// window is smaller than the grid (scroll bars, wheel and keys). A cell is
// as wide as the values' font needs for "000", never narrower than 24 pixels.
class DmxGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit DmxGridView(DmxWindowDlg* owner);
    // Rows of 32 channels the present height shows.
    int VisibleRows() const;
    int FirstChannelShown() const;  // 1-based
    int LastChannelShown() const;  // 1-based
    // The cell of channel (0-based) in the viewport's coordinates.
    QRect CellRect(int channel) const;
    QSize CellSize() const { return QSize(m_nCellW, m_nCellH); }
    // The whole grid, in pixels.
    QSize GridSize() const;
    int PaintCount() const { return m_nPaints; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* e) override;

private:
    void measure();  // cell size from the fonts as drawn here
    void updateBars();
    QPoint origin() const;  // the grid's top left in the viewport
    DmxWindowDlg* m_pOwner;
    int m_nCellW = 24, m_nCellH = 24;
    int m_nPaints = 0;
};

class CProject;

// Window presets. A visible tool window's rectangle (relative to the main
// window's client area) into project's preset slot (0 to 9; other slots are
// ignored), when it has a positive size.
void SaveToolWindowPlacement(QWidget* window, CProject* project, int presetIndex);
// The DMX window to the top-left corner kept in project's preset slot (the
// client area's corner when the slot is not in use), its size unchanged,
// hidden. A window not built yet stays so.
void RestoreDmxWindowPlacement(DmxWindowDlg* window, const CProject* project);
