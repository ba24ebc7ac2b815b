// DmxWindowDlg: the tool window that shows the 512 channel values of one DMX
// universe as a grid of numbered cells. It subscribes to the play kernel's
// live-DMX render and looks at what it got every 110 ms, repainting only
// when the values changed. Created hidden by the main frame, shown over the
// main window by "DMX Window", hidden by Close.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "common/kit/KitWindows.h"

class PlayKernel;
class QComboBox;
class QTimer;
class DmxGridView;

class DmxWindowDlg : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11159;
    static constexpr int kPresetSlot = 4;
    static constexpr int kPollMs = 110;  // 100 ms wait + 10 ms sleep

    // kernel: the kernel to subscribe to (null: the program's kernel).
    explicit DmxWindowDlg(QWidget* parent, PlayKernel* kernel = nullptr);
    ~DmxWindowDlg() override;

    // One look at the kernel's universes; true when the grid was repainted.
    bool Poll();
    void SelectUniverse(int universe);
    int Universe() const;
    int RepaintCount() const { return m_nRepaints; }
    DmxGridView* Grid() const { return m_pGrid; }

    // The subscriber of the kernel's render (any thread).
    static void OnUniverses(unsigned char* universes, int length, void* context);

protected:
    void OnInitDialog() override;

private:
    friend class DmxGridView;
    PlayKernel* m_pKernel = nullptr;
    bool m_bOwnKernel = false;  // given by the caller rather than the program's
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
};

// The drawing area of the window.
class DmxGridView : public QWidget {
    Q_OBJECT
public:
    explicit DmxGridView(DmxWindowDlg* owner);
    // Rows of 32 channels the present height shows.
    int VisibleRows() const;
    int LastChannelShown() const;  // 1-based
    int PaintCount() const { return m_nPaints; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QRect area() const;
    DmxWindowDlg* m_pOwner;
    int m_nPaints = 0;
};

extern DmxWindowDlg* g_pDmxWindow;

// Window presets. A visible tool window's rectangle (relative to the main
// window's client area) into the open project's preset slot (0 to 9; other
// slots are ignored), when it has a positive size.
void SaveToolWindowPlacement(QWidget* window, int presetIndex);
// The DMX window to the top-left corner kept in its preset slot (the client
// area's corner when the slot is not in use), its size unchanged, hidden.
void RestoreDmxWindowPlacement(DmxWindowDlg* window);
