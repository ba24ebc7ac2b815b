// The tool windows an operator opens stay in reach: each opens with its
// whole frame on the screen and above the window it was opened from, and
// stays above it after a click in that window. The pointer and keys go
// through the X server's test input; a window manager that raises the
// window clicked in (and keeps no window above another by itself) runs on
// the test's X server, so "above" is the server's stacking order, made by
// the program.
#include <QAbstractButton>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/fixtures/FixtureManCtrlDialog.h"
#include "app/shell/tests/HandMenus.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "common/kit/TraceWindow.h"
#include "common/kit/WindowPlacement.h"
#include "common/model/FixtureKinds.h"
#include "common/testing/TinyWindowManager.h"
#include "common/testing/XTestHand.h"
#include "platform/core/Process.h"
#include "viewer/app/ViewerLibraryPanels.h"
#include "viewer/app/ViewerMainWindow.h"
#include "viewer/app/ViewerPanelHost.h"

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace shelltest;
using hx::testing::TinyWindowManager;
using hx::testing::XTestHand;

namespace {

// The whole frame of w's window, as the server has it, lies on its screen.
::testing::AssertionResult WholeFrameOnScreen(const XTestHand& hand, QWidget* w) {
    int x = 0, y = 0, width = 0, height = 0;
    if (!hand.FrameRect(w->window()->winId(), &x, &y, &width, &height))
        return ::testing::AssertionFailure() << "the window is not on the server";
    const QRect frame(x, y, width, height);
    const QRect screen = w->window()->screen()->availableGeometry();
    if (!screen.contains(frame))
        return ::testing::AssertionFailure()
            << "frame " << x << "," << y << " " << width << "x" << height << " is off the screen "
            << screen.width() << "x" << screen.height();
    return ::testing::AssertionSuccess();
}

// The tool window is shown above its owner in the server's stacking order.
bool StacksAbove(const XTestHand& hand, QWidget* tool, QWidget* owner) {
    const int t = hand.StackPosition(tool->window()->winId());
    const int o = hand.StackPosition(owner->window()->winId());
    return t >= 0 && o >= 0 && t > o;
}

// A point of owner's window that the server shows (no other window over
// it, nor inside the screen rectangle covered), on a widget that is no
// button: a click there changes nothing but the stacking. (-1, -1) when
// there is none.
QPoint BareSpotOf(QWidget* owner, QWidget* area, const QRect& covered = QRect()) {
    for (int y = area->height() - 8; y > 8; y -= 16)
        for (int x = area->width() - 8; x > 8; x -= 16) {
            const QPoint p = area->mapToGlobal(QPoint(x, y));
            if (covered.adjusted(-4, -4, 4, 4).contains(p)) continue;
            QWidget* at = QApplication::widgetAt(p);
            if (at && at->window() == owner->window() && !qobject_cast<QAbstractButton*>(at))
                return p;
        }
    return {-1, -1};
}

// The window that has the keyboard.
unsigned long FocusWindow() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    XCloseDisplay(d);
    return focus;
}

// Calls f(window, attributes) for each shown top-level window of the
// server, from the bottom of the stack up, until f returns false.
template <typename F>
void ForShownTopLevels(Display* d, F&& f) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if (!f(children[i], a)) break;
    }
    if (children) XFree(children);
}

// The shown top-level window of that name (its id, and its rectangle in
// *rect), as the server has it; 0 when there is none.
unsigned long ShownWindowNamed(const char* title, QRect* rect) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    unsigned long found = 0;
    ForShownTopLevels(d, [&](Window w, const XWindowAttributes& a) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            if (std::string(name) == title) {
                found = w;
                if (rect) *rect = QRect(a.x, a.y, a.width, a.height);
            }
            XFree(name);
        }
        return found == 0;
    });
    XCloseDisplay(d);
    return found;
}

// Gives window the keyboard without raising it, as a window manager whose
// focus follows the pointer does.
void FocusWithoutRaising(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

// What the server has at p, for a failure's message: the top-level window
// under it, the shown top-levels from the bottom up and the window with the
// keyboard.
std::string StackingAt(QPoint p) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "no display";
    std::ostringstream out;
    out << std::hex;
    Window under = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d, DefaultRootWindow(d), DefaultRootWindow(d), p.x(), p.y(), &x, &y,
                          &under);
    out << "under " << std::dec << p.x() << "," << p.y() << ": " << std::hex << under
        << "; from the bottom:";
    ForShownTopLevels(d, [&](Window w, const XWindowAttributes&) {
        out << " " << w;
        return true;
    });
    XCloseDisplay(d);
    out << "; keyboard " << FocusWindow();
    return out.str();
}

class WindowWalk : public ShowPlay {
protected:
    // The tool window opened whole on the screen above owner, and is there
    // again after a click in owner (which the manager raises first).
    void ExpectKeptAbove(XTestHand& hand, const TinyWindowManager& wm, QWidget* tool,
                         QWidget* owner, QWidget* clickArea, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tool);
        ASSERT_TRUE(waitFor([&] {
            return tool->isVisible() && hand.StackPosition(tool->winId()) >= 0;
        })) << "it did not open";
        EXPECT_TRUE(WholeFrameOnScreen(hand, tool));
        EXPECT_TRUE(waitFor([&] { return StacksAbove(hand, tool, owner); }))
            << "it opened behind its owner";
        RunPosted();
        const QPoint spot = BareSpotOf(owner, clickArea);
        ASSERT_GE(spot.x(), 0) << "no bare spot of the owner to click";
        const int raised = wm.Raises();
        hand.Click(spot.x(), spot.y());
        ASSERT_TRUE(waitFor([&] { return wm.Raises() > raised; }))
            << "the manager saw no click in the owner";
        EXPECT_TRUE(waitFor([&] { return StacksAbove(hand, tool, owner); }))
            << "it fell behind its owner after a click there";
        EXPECT_TRUE(tool->isVisible());
    }
};

// The program's own tool windows: the DMX window (Tools menu) and the
// manual control of a clicked DMX clip (Alt+M), over the main window; then
// the 3D viewer's: the stage picker, the object library and the object list,
// over the viewer. Each is left open: the program ends with them open.
TEST_F(WindowWalk, ToolWindowsOpenOnScreenAndStayAboveTheirOwner) {
    ASSERT_TRUE(startWithGala());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    TinyWindowManager wm;
    ASSERT_TRUE(wm.Ready()) << "no window manager could start";
    CMainFrame* main = mainFrame();
    CTimelineView* v = Timeline();
    ASSERT_TRUE(main && v);
    ASSERT_TRUE(waitFor([&] { return hand.StackPosition(main->winId()) >= 0; }));

    ASSERT_TRUE(ClickMenu(hand, main->menuBar(), QStringLiteral("DMX Window")));
    ExpectKeptAbove(hand, wm, main->DmxWindow(), main, v, "DMX window");

    // A DMX clip with a fixture at 1 s, clicked, then Alt+M.
    {
        CTimeline t;
        t.header.id = v->timeline.header.id;
        project()->FetchTimeline(&t);
        bool placed = false;
        for (int i = 0; i < t.tracks.GetSize() && !placed; ++i) {
            if (t.tracks.GetAt(i)->header.kind != kTrackDmx) continue;
            auto* c = new CComponent();
            c->header.kind = kClipDmx;
            c->header.timelineStart = 1000;
            c->header.timelineEnd = 9000;
            c->header.mediaLength = c->header.fileDuration = 8000;
            c->header.speed = 1.0f;
            std::snprintf(c->header.name, sizeof c->header.name, "Cue");
            std::unique_ptr<CFixture> f = CreateFixtureOfKind(1);
            f->CreateChannels(8000);
            c->fixtures.Add(f.release());
            c->trackIndex = i;
            c->EnsureDefaultLevels();
            t.tracks.GetAt(i)->clips.Add(c);
            placed = true;
        }
        ASSERT_TRUE(placed) << "the timeline has no DMX track";
        project()->StoreTimeline(&t);
        v->ReloadFromProject();
    }
    RunPosted();
    // A point of the clip that the timeline shows (the DMX window, kept
    // above the main window, may cover part of it), well inside the clip
    // whatever the project's frame rate: its edges are trim handles.
    const double frameMs = project()->m_OutputMode.data.frameDurationB / 10000.0;
    ASSERT_GT(frameMs, 0.0);
    QPoint clip;
    ASSERT_TRUE(waitFor([&] {
        for (double ms = 2000; ms <= 8000; ms += 250) {
            const QPoint at =
                v->mapToGlobal(QPoint(v->FramesToX(ms / frameMs, 0), RowMiddle(kTrackDmx)));
            QWidget* under = QApplication::widgetAt(at);
            if (under && (under == v || v->isAncestorOf(under))) {
                clip = at;
                return true;
            }
        }
        return false;
    })) << "no part of the DMX clip shows";
    hand.Click(clip.x(), clip.y());
    const auto clicked = [&] {
        CLockGuard g(v->timeline.lock, 0);
        for (CTrack* track : v->timeline.tracks.RawArray())
            for (CComponent* c : track->clips.RawArray())
                if (c->header.kind == kClipDmx && c->selection == 2) return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return v->hasFocus() && clicked(); }))
        << "the click did not pick the DMX clip (picked: " << clicked()
        << ", the timeline has the keyboard: " << v->hasFocus() << ", focus in "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing")
        << ")";
    hand.KeyDown(XK_Alt_L);
    hand.Key(XK_m);
    hand.KeyUp(XK_Alt_L);
    FixtureManCtrlDialog* manual = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<FixtureManCtrlDialog*>(w); m && m->isVisible()) manual = m;
        return manual != nullptr;
    })) << "Alt+M on the clip opened no manual control";
    // Below the main window's menu and tool bars, never over them.
    EXPECT_GE(manual->geometry().top(), hx::kit::ClientAreaOnScreen(main).top());
    ExpectKeptAbove(hand, wm, manual, main, v, "manual control");
    // The DMX window opened before stays above the main window too.
    EXPECT_TRUE(StacksAbove(hand, main->DmxWindow(), main));

    // The 3D viewer, a program of its own (here not modal: it shares the
    // test's process with the main program).
    ViewerMainWindow::Options options;
    options.projectPath = (tmp / "walk.t3pj").string();
    options.startWorker = false;
    auto viewer = std::make_unique<ViewerMainWindow>(options);
    viewer->setModal(false);
    viewer->show();
    ASSERT_TRUE(waitFor([&] { return hand.StackPosition(viewer->winId()) >= 0; }));
    QMenuBar* bar = viewer->findChild<QMenuBar*>();
    // A new stage offers the prebuilt stages by itself once it shows.
    ViewerPanelHost* panels = viewer->Panels();
    ASSERT_TRUE(panels);
    ASSERT_TRUE(waitFor([&] { return panels->StagePanel() && panels->StagePanel()->isVisible(); }))
        << "the stage picker was not offered";
    ExpectKeptAbove(hand, wm, panels->StagePanel(), viewer.get(), viewer->RenderArea(),
                    "offered stage picker");
    panels->StagePanel()->HidePanel();
    ASSERT_TRUE(ClickMenu(hand, bar, QStringLiteral("Open Prebuild Stages...")));
    ExpectKeptAbove(hand, wm, panels->StagePanel(), viewer.get(), viewer->RenderArea(),
                    "stage picker");
    ASSERT_TRUE(ClickMenu(hand, bar, QStringLiteral("Add 3D Object...")));
    ASSERT_TRUE(waitFor([&] { return panels->ObjectPanel() != nullptr; }))
        << "the object library did not open";
    ExpectKeptAbove(hand, wm, panels->ObjectPanel(), viewer.get(), viewer->RenderArea(),
                    "object library");
    ASSERT_TRUE(ClickMenu(hand, bar, QStringLiteral("List All 3D Objects")));
    TraceWindow* list = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<TraceWindow*>(w);
                t && t->isVisible() && t->StoredParent() == viewer.get())
                list = t;
        return list != nullptr;
    }));
    ExpectKeptAbove(hand, wm, list, viewer.get(), viewer->RenderArea(), "object list");
    viewer.reset();

    // The 3D viewer as the operator has it, a program of its own, made the
    // active window over the main window: the manual control stays above its
    // own owner only, behind the viewer, even when the main window takes
    // the keyboard back without coming to the front (a manager whose focus
    // follows the pointer gives it so).
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    ASSERT_TRUE(bin && *bin);
    hx::Process other;
    ASSERT_TRUE(other.start({std::string(bin) + "/OrvaneViewer", (tmp / "other.t3pj").string()},
                            hx::SpawnOptions{}));
    unsigned long otherWindow = 0;
    ASSERT_TRUE(waitFor([&] {
        otherWindow = ShownWindowStarting("OrvaneViewer");
        return otherWindow != 0 || !other.running();
    })) << "the viewer showed no window";
    ASSERT_NE(otherWindow, 0u) << "the viewer ended";
    QRect otherRect;
    {
        int x = 0, y = 0, width = 0, height = 0;
        ASSERT_TRUE(hand.FrameRect(otherWindow, &x, &y, &width, &height));
        otherRect = QRect(x, y, width, height);
    }
    const int raised = wm.Raises();
    hand.Click(otherRect.center().x(), otherRect.center().y());
    ASSERT_TRUE(waitFor([&] { return wm.Raises() > raised; })) << "the manager saw no click";
    const auto behindViewer = [&] {
        const int m = hand.StackPosition(manual->winId());
        return m >= 0 && m < hand.StackPosition(otherWindow);
    };
    EXPECT_TRUE(waitFor(behindViewer)) << "the manual control stays above the active viewer";
    FocusWithoutRaising(main->winId());
    ASSERT_TRUE(waitFor([&] { return main->isActiveWindow(); }))
        << "the main window did not take the keyboard";
    RunPosted();
    EXPECT_TRUE(behindViewer()) << "the manual control came above the viewer";
    EXPECT_TRUE(StacksAbove(hand, manual, main));
    EXPECT_TRUE(StacksAbove(hand, main->DmxWindow(), main));
    other.kill();
    other.wait(hx::testing::kHangLimitMs);
}

// The window output on the program's one screen belongs to the main
// window: it opens above it and is there again after a click in the main
// window. Esc in it (clicked first: the keyboard follows the click) sends it
// behind the main window, where a later click in the main window leaves it.
TEST_F(WindowWalk, TheWindowOutputStaysAboveTheMainWindowUntilEsc) {
    ASSERT_TRUE(StartHd());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    TinyWindowManager wm;
    ASSERT_TRUE(wm.Ready()) << "no window manager could start";
    CMainFrame* main = mainFrame();
    CTimelineView* v = Timeline();
    ASSERT_TRUE(main && v);
    const unsigned long mainId = main->winId();
    ASSERT_TRUE(waitFor([&] { return hand.StackPosition(mainId) >= 0; }));
    ASSERT_NO_FATAL_FAILURE(ChooseWindowOutput());
    QRect rect;
    unsigned long output = 0;
    ASSERT_TRUE(waitFor([&] { return (output = ShownWindowNamed("Output Window", &rect)) != 0; }))
        << "the window output did not open";
    const auto above = [&] { return hand.StackPosition(output) > hand.StackPosition(mainId); };
    const auto below = [&] {
        const int o = hand.StackPosition(output);
        return o >= 0 && o < hand.StackPosition(mainId);
    };
    ASSERT_TRUE(waitFor(above)) << "it opened behind the main window";
    RunPosted();
    const QPoint spot = BareSpotOf(main, v, rect);
    ASSERT_GE(spot.x(), 0) << "no bare spot of the main window to click";
    const auto clickMain = [&] {
        const int raised = wm.Raises();
        hand.Click(spot.x(), spot.y());
        return waitFor([&] { return wm.Raises() > raised; });
    };

    // Twice: the second click finds it right above the main window.
    for (int click = 0; click < 2; ++click) {
        ASSERT_TRUE(clickMain()) << "the manager saw no click in the main window";
        EXPECT_TRUE(waitFor(above)) << "it fell behind the main window after click " << click;
    }

    const QPoint in = rect.center();
    const int raised = wm.Raises();
    const std::string before = StackingAt(in);
    hand.Click(in.x(), in.y());
    ASSERT_TRUE(waitFor([&] { return wm.Raises() > raised; }))
        << "the manager saw no click; before it " << before << "; now " << StackingAt(in);
    ASSERT_TRUE(waitFor([&] { return FocusWindow() == output; }))
        << "the keyboard did not follow the click into it (output " << std::hex << output
        << ", main window " << mainId << "); before the click " << before << "; now "
        << StackingAt(in);
    hand.Key(XK_Escape);
    EXPECT_TRUE(waitFor(below)) << "Esc left it over the main window";

    ASSERT_TRUE(clickMain());
    RunPosted();
    EXPECT_TRUE(below()) << "a click in the main window brought it back after Esc";
}

}  // namespace
