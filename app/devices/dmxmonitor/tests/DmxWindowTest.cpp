// The DMX monitor over a kernel whose live-DMX render the test drives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <cstring>

#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/engine/PlayKernel.h"
#include "app/model/Project.h"
#include "common/kit/WindowPlacement.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "dmx_monitor_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// One render of the kernel: every subscriber gets the four universes.
void Render(PlayKernel& kernel, const uint8_t (&block)[4 * 512]) {
    uint8_t copy[4 * 512];
    std::memcpy(copy, block, sizeof copy);
    for (LiveDmxData* s : kernel.m_Subscribers) s->callback(copy, 512, s->context);
}

// Looks (as the window's timer does) until the window has repainted count times.
bool LooksUntil(DmxWindowDlg& window, int count) {
    for (int i = 0; i < 50 && window.RepaintCount() < count; ++i) {
        QApplication::processEvents();
        window.Poll();
    }
    return window.RepaintCount() == count;
}

class DmxWindowTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    PlayKernel kernel;
};

}  // namespace

TEST_F(DmxWindowTest, ShowsTheSubscribedUniversesAndRepaintsOnlyOnChange) {
    uint8_t block[4 * 512] = {};
    {
        DmxWindowDlg window(nullptr, &kernel);
        window.CreateHidden(nullptr);
        ASSERT_EQ(kernel.m_Subscribers.size(), 1u);
        block[0] = 255;
        Render(kernel, block);
        EXPECT_FALSE(window.Poll());  // hidden: nothing read, nothing drawn
        window.ShowInParent(nullptr);
        // Its own timer may look first: either way one repaint shows the change.
        EXPECT_TRUE(LooksUntil(window, 1));
        const int paints = window.Grid()->PaintCount();
        EXPECT_GT(paints, 0);
        // The kernel's output unchanged: no repaint.
        Render(kernel, block);
        EXPECT_FALSE(window.Poll());
        EXPECT_EQ(window.Grid()->PaintCount(), paints);
        // A change in another universe is not this one's.
        block[512 + 7] = 9;
        Render(kernel, block);
        EXPECT_FALSE(window.Poll());
        EXPECT_EQ(window.RepaintCount(), 1);
        window.SelectUniverse(1);
        EXPECT_TRUE(LooksUntil(window, 2));
    }
    // Gone with the window.
    EXPECT_TRUE(kernel.m_Subscribers.empty());
}

TEST_F(DmxWindowTest, RowsFollowTheHeightAndTheWindowOpensOverTheMainWindow) {
    QMainWindow main;
    main.setGeometry(200, 150, 1100, 800);
    main.show();
    DmxWindowDlg window(&main, &kernel);
    window.ShowInParent(nullptr);
    QApplication::processEvents();
    const QRect client = hx::kit::ClientAreaOnScreen(&main);
    const QRect r(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(client.contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    // An area 230 pixels high shows 10 rows: channels 1 to 320.
    window.Grid()->setFixedHeight(233);
    QApplication::processEvents();
    EXPECT_EQ(window.Grid()->VisibleRows(), 10);
    EXPECT_EQ(window.Grid()->LastChannelShown(), 320);
}

TEST_F(DmxWindowTest, ValuesAreRedWhenSetAndInTheTextColourWhenZero) {
    uint8_t block[4 * 512] = {};
    block[0] = 200;  // channel 1 set, channel 2 at zero
    DmxWindowDlg window(nullptr, &kernel);
    window.ShowInParent(nullptr);
    Render(kernel, block);
    ASSERT_TRUE(LooksUntil(window, 1));
    const QImage shot = window.Grid()->grab().toImage();
    // The lower half of a cell holds the value: cell k spans x from
    // 10 + k * 24 (5 area margin + 5), y from 19 to 33 (3 + 16).
    auto redIn = [&](int cell) {
        int red = 0;
        for (int y = 19; y < 33; ++y)
            for (int x = 10 + cell * 24; x < 33 + cell * 24; ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 80 && c.blue() < 80) ++red;
            }
        return red;
    };
    EXPECT_GT(redIn(0), 5);
    EXPECT_EQ(redIn(1), 0);
}

// Window presets: the visible window's rectangle goes into its slot of the
// project; a restore puts it back at the kept corner without resizing it and
// hides it, and a slot that is not in use puts it at the client area's corner.
TEST_F(DmxWindowTest, PresetSlotKeepsTheRectangleAndRestoreMovesAndHides) {
    QMainWindow main;
    main.setGeometry(200, 150, 1100, 800);
    main.show();
    CProject project;
    CProject* before = g_pProject;
    g_pProject = &project;
    DmxWindowDlg window(&main, &kernel);
    window.ShowInParent(nullptr);
    QApplication::processEvents();
    ProjectFrameRect& slot = project.m_Header.m_FrameRects[DmxWindowDlg::kPresetSlot];
    SaveToolWindowPlacement(&window, DmxWindowDlg::kPresetSlot);
    const QRect kept = hx::kit::ClientRelativeGeometry(&window, &main);
    // The record is packed: its fields are read by value.
    EXPECT_EQ(QRect(+slot.left, +slot.top, slot.right - slot.left, slot.bottom - slot.top), kept);
    EXPECT_EQ(+slot.reserved, 0);
    const ProjectFrameRect saved = slot;
    SaveToolWindowPlacement(&window, 10);  // not a slot
    EXPECT_EQ(std::memcmp(&slot, &saved, sizeof slot), 0);

    // The grid's width may not fit the test screen beside the slot's left
    // edge (the window is then pulled inside): the top edge tells.
    const QSize size = window.size();
    slot = {20, 20 + 50, 10, 10 + 40, 0};  // another size: only the corner counts
    RestoreDmxWindowPlacement(&window);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.size(), size);
    EXPECT_EQ(hx::kit::ClientRelativeGeometry(&window, &main).top(), 10);
    slot = {};
    RestoreDmxWindowPlacement(&window);
    EXPECT_EQ(hx::kit::ClientRelativeGeometry(&window, &main).topLeft(), QPoint(0, 0));
    // Hidden, it keeps the slot as it is.
    SaveToolWindowPlacement(&window, DmxWindowDlg::kPresetSlot);
    EXPECT_FALSE(slot.InUse());
    g_pProject = before;
}
