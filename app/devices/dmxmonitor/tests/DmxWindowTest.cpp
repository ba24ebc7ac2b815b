// The DMX monitor over a live-DMX source whose renders the test drives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstring>
#include <memory>
#include <vector>

#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/model/Project.h"
#include "common/testing/WaitFor.h"
#include "common/kit/WindowPlacement.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "dmx_monitor_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A renderer the test drives: the subscribers it holds and the ownership
// block it answers with.
class DmxMonitorFakeSource : public LiveDmxSource {
public:
    struct Subscriber {
        Receiver receiver;
        void* context;
    };
    int Subscribe(Receiver receiver, void* context) override {
        subscribers.push_back({receiver, context});
        return 0;
    }
    void Unsubscribe(const void* context) override {
        std::erase_if(subscribers, [&](const Subscriber& s) { return s.context == context; });
    }
    int ReadOwnership(void* dst, int length, int universe) override {
        std::memcpy(dst, ownership + universe * 512, static_cast<size_t>(length));
        return 0;
    }
    std::vector<Subscriber> subscribers;
    uint8_t ownership[4 * 512] = {};
};

// One render: every subscriber gets the four universes.
void Render(DmxMonitorFakeSource& source, const uint8_t (&block)[4 * 512]) {
    uint8_t copy[4 * 512];
    std::memcpy(copy, block, sizeof copy);
    for (const auto& s : source.subscribers) s.receiver(copy, 512, s.context);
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
    std::shared_ptr<DmxMonitorFakeSource> source = std::make_shared<DmxMonitorFakeSource>();
};

}  // namespace

TEST_F(DmxWindowTest, ShowsTheSubscribedUniversesAndRepaintsOnlyOnChange) {
    uint8_t block[4 * 512] = {};
    {
        DmxWindowDlg window(nullptr, source);
        window.CreateHidden(nullptr);
        ASSERT_EQ(source->subscribers.size(), 1u);
        block[0] = 255;
        Render(*source, block);
        EXPECT_FALSE(window.Poll());  // hidden: nothing read, nothing drawn
        window.ShowInParent(nullptr);
        // Its own timer may look first: either way one repaint shows the change.
        EXPECT_TRUE(LooksUntil(window, 1));
        // A repaint asked for before the window is first exposed is drawn by
        // the expose (a loaded machine gets there later).
        EXPECT_TRUE(hx::testing::WaitFor([&] {
            QApplication::processEvents();
            return window.Grid()->PaintCount() > 0;
        }));
        const int paints = window.Grid()->PaintCount();
        // The render unchanged: no repaint.
        Render(*source, block);
        EXPECT_FALSE(window.Poll());
        EXPECT_EQ(window.Grid()->PaintCount(), paints);
        // A change in another universe is not this one's.
        block[512 + 7] = 9;
        Render(*source, block);
        EXPECT_FALSE(window.Poll());
        EXPECT_EQ(window.RepaintCount(), 1);
        window.SelectUniverse(1);
        EXPECT_TRUE(LooksUntil(window, 2));
        // A clip taking a channel of the universe shown marks it: a repaint.
        source->ownership[512 + 7] = 1;
        EXPECT_TRUE(LooksUntil(window, 3));
    }
    // Gone with the window.
    EXPECT_TRUE(source->subscribers.empty());
}

TEST_F(DmxWindowTest, RowsFollowTheHeightAndTheWindowOpensOverTheMainWindow) {
    QMainWindow main;
    main.setGeometry(200, 150, 1100, 800);
    main.show();
    DmxWindowDlg window(&main, source);
    window.ShowInParent(nullptr);
    QApplication::processEvents();
    const QRect client = hx::kit::ClientAreaOnScreen(&main);
    const QRect r(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(client.contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    // Ten rows of cells high: channels 1 to 320; scrolled down, the rest.
    DmxGridView* grid = window.Grid();
    // Wide enough for the grid and a vertical bar: no horizontal one.
    window.resize(window.width() + 40, window.height());
    const QRect first = grid->CellRect(0);
    grid->setFixedHeight(first.top() + 10 * grid->CellSize().height());
    QApplication::processEvents();
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_EQ(grid->VisibleRows(), 10);
    EXPECT_EQ(grid->LastChannelShown(), 320);
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    EXPECT_EQ(grid->LastChannelShown(), 512);
    EXPECT_EQ(grid->FirstChannelShown(), 512 - 10 * 32 + 1);
}

// Every channel readable at the size the window opens with, and reachable
// when the window is made small: by the scroll bar and by the wheel. The
// values' "000" fits its cell in the fonts this machine has.
TEST_F(DmxWindowTest, AllChannelsReadableAtOpeningSizeAndScrolledWhenSmall) {
    QMainWindow main;
    main.setGeometry(0, 0, 1600, 1000);
    main.show();
    DmxWindowDlg window(&main, source);
    window.CreateHidden(&main);
    window.ShowInParent(nullptr);
    QApplication::processEvents();
    DmxGridView* grid = window.Grid();
    EXPECT_EQ(grid->FirstChannelShown(), 1);
    EXPECT_EQ(grid->LastChannelShown(), 512);
    const QRect last = grid->CellRect(511);
    EXPECT_TRUE(grid->viewport()->rect().contains(last))
        << last.x() << "," << last.y() << " in " << grid->viewport()->width() << "x"
        << grid->viewport()->height() << "; window " << window.width() << "x" << window.height()
        << " hint " << window.sizeHint().width() << "x" << window.sizeHint().height()
        << " grid hint " << grid->sizeHint().width() << "x" << grid->sizeHint().height();
    QFont value(QStringLiteral("Arial"));
    value.setPixelSize(14);
    EXPECT_GE(last.width(), QFontMetrics(value).horizontalAdvance(QStringLiteral("000")));

    // Small: the bars appear, and the wheel and the bar reach channel 512.
    window.resize(420, 260);
    QApplication::processEvents();
    EXPECT_LT(grid->LastChannelShown(), 512);
    ASSERT_GT(grid->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(grid->horizontalScrollBar()->maximum(), 0);
    const QPoint at = grid->viewport()->rect().center();
    for (int i = 0; i < 40 && grid->LastChannelShown() < 512; ++i) {
        QWheelEvent wheel(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
    }
    EXPECT_EQ(grid->LastChannelShown(), 512);
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->CellRect(511)));
}

TEST_F(DmxWindowTest, ValuesAreRedWhenSetAndInTheTextColourWhenZero) {
    uint8_t block[4 * 512] = {};
    block[0] = 200;  // channel 1 set, channel 2 at zero
    DmxWindowDlg window(nullptr, source);
    window.ShowInParent(nullptr);
    Render(*source, block);
    ASSERT_TRUE(LooksUntil(window, 1));
    DmxGridView* grid = window.Grid();
    const QImage shot = grid->viewport()->grab().toImage();
    // The lower half of a cell holds the value.
    auto redIn = [&](int channel) {
        const QRect cell = grid->CellRect(channel);
        int red = 0;
        for (int y = cell.center().y(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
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
    DmxWindowDlg window(&main, source);
    window.ShowInParent(nullptr);
    QApplication::processEvents();
    ProjectFrameRect& slot = project.m_Header.m_FrameRects[DmxWindowDlg::kPresetSlot];
    SaveToolWindowPlacement(&window, &project, DmxWindowDlg::kPresetSlot);
    const QRect kept = hx::kit::ClientRelativeGeometry(&window, &main);
    // The record is packed: its fields are read by value.
    EXPECT_EQ(QRect(+slot.left, +slot.top, slot.right - slot.left, slot.bottom - slot.top), kept);
    EXPECT_EQ(+slot.reserved, 0);
    const ProjectFrameRect saved = slot;
    SaveToolWindowPlacement(&window, &project, 10);  // not a slot
    EXPECT_EQ(std::memcmp(&slot, &saved, sizeof slot), 0);

    // The grid's width may not fit the test screen beside the slot's left
    // edge (the window is then pulled inside): the top edge tells.
    const QSize size = window.size();
    slot = {20, 20 + 50, 10, 10 + 40, 0};  // another size: only the corner counts
    RestoreDmxWindowPlacement(&window, &project);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.size(), size);
    EXPECT_EQ(hx::kit::ClientRelativeGeometry(&window, &main).top(), 10);
    slot = {};
    RestoreDmxWindowPlacement(&window, &project);
    EXPECT_EQ(hx::kit::ClientRelativeGeometry(&window, &main).topLeft(), QPoint(0, 0));
    // Hidden, it keeps the slot as it is.
    SaveToolWindowPlacement(&window, &project, DmxWindowDlg::kPresetSlot);
    EXPECT_FALSE(slot.InUse());
}

// A project's placement leaves a window never shown unbuilt (no controls, no
// subscription); its first show builds it over the main window.
TEST_F(DmxWindowTest, RestoreLeavesAWindowNeverShownUnbuilt) {
    QMainWindow main;
    main.setGeometry(200, 150, 1100, 800);
    main.show();
    CProject project;
    project.m_Header.m_FrameRects[DmxWindowDlg::kPresetSlot] = {20, 20 + 50, 10, 10 + 40, 0};
    DmxWindowDlg window(&main, source);
    RestoreDmxWindowPlacement(&window, &project);
    EXPECT_FALSE(window.IsCreated());
    EXPECT_EQ(window.Grid(), nullptr);
    EXPECT_TRUE(source->subscribers.empty());

    window.ShowInParent(nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(window.IsCreated());
    EXPECT_NE(window.Grid(), nullptr);
    EXPECT_EQ(source->subscribers.size(), 1u);
    const QRect r(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(hx::kit::ClientAreaOnScreen(&main).contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}
