// The 3D viewer follows the show's DMX, as an operator has it: the program
// started, a fixture clip put on the timeline at full on a shipped stage's
// par, the viewer opened from the menu and the stage picked in its browser
// with the mouse. Parked on the clip, and with the clip's manual control
// open while parked elsewhere, the par lights up in the viewer's window on
// the X server; parked off the clip with the control closed, the picture is
// as before. Once with the link on its usual port, once with that port
// held by the test. The test runs in a network of its own (cmake/own-network),
// so the usual port is free unless the test takes it.
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include "app/fixtures/FixtureManCtrlDialog.h"
#include "app/shell/tests/HandMenus.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "common/core/BroadCast.h"
#include "common/model/Fixture.h"
#include "common/testing/XTestHand.h"
#include "platform/core/UdpSocket.h"
#include "viewer/document/StageProject.h"

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace shelltest;
using hx::testing::XTestHand;

namespace {

constexpr uint16_t kUsualLinkPort = 23352;
constexpr double kClipEndMs = 8000;
constexpr double kOnTheClipMs = 2000, kOffTheClipMs = 12000;

// Moves a top-level window so its left edge is at x, as an operator drags
// a window aside (the test's X server has no window manager to do it).
void MoveWindowLeftTo(unsigned long window, int x) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, window, &a)) XMoveWindow(d, window, x, a.y);
    XSync(d, False);
    XCloseDisplay(d);
}

// Pixels of two pictures of one size whose colour differs by more than 40
// in a channel, those inside ignored left out (-1 when the sizes differ).
int ChangedPixels(const Picture& a, const Picture& b, const QRect& ignored = QRect()) {
    if (a.width != b.width || a.height != b.height || a.width == 0) return -1;
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (ignored.contains(x, y)) continue;
            const uint8_t *p = a.At(x, y), *q = b.At(x, y);
            if (std::abs(p[0] - q[0]) > 40 || std::abs(p[1] - q[1]) > 40 ||
                std::abs(p[2] - q[2]) > 40)
                ++n;
        }
    return n;
}

// Lit points of the stage's floor, which fills the lower corners of the
// viewer's render area once the stage's models are loaded and drawn (an
// empty stage, or one still loading, is black there).
int FloorShown(const Picture& p) {
    int lit = 0;
    for (int y = p.height * 7 / 10; y < p.height * 85 / 100; y += 4)
        for (int x : {p.width / 20, p.width * 19 / 20}) {
            const uint8_t* c = p.At(x, y);
            lit += (c[0] + c[1] + c[2]) / 3 > 30;
        }
    return lit;
}

// A light of a shipped stage: its address and its fixtures.
struct StageLight {
    int baseChannel = -1, universe = 0;
    std::vector<std::unique_ptr<CFixture>> fixtures;
};

StageLight LightOf(const fs::path& stage, const std::string& name) {
    StageLight light;
    C3dProject doc;
    if (doc.Load(stage.string().c_str()) != 0) return light;
    CLockGuard g(doc.objects.lock, 0);
    for (const auto& o : doc.objects.items) {
        if (name != o->device.clipName) continue;
        light.baseChannel = o->device.baseChannel;
        light.universe = o->device.universe;
        for (const CFixture* f : o->fixtures) {
            auto copy = std::make_unique<CFixture>();
            copy->CopyFrom(*f);
            light.fixtures.push_back(std::move(copy));
        }
    }
    return light;
}

class ViewerFollows : public ShowPlay {
protected:
    void SetUp() override {
        ShowPlay::SetUp();
        // The program folder holds the viewer and its content as the
        // build's does.
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        ASSERT_TRUE(bin && *bin);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(bin, ec)) {
            const fs::path link = prog / e.path().filename();
            if (!fs::exists(link, ec)) fs::create_symlink(e.path(), link, ec);
        }
        ASSERT_TRUE(fs::exists(prog / "OrvaneViewer"));
    }
    void TearDown() override {
        const fs::path viewer = prog / "OrvaneViewer";
        const std::string project = shows.string();
        ShowPlay::TearDown();
        EXPECT_TRUE(EndStarted(viewer, project)) << "the viewer did not end on SIGTERM";
    }

    // The stage's light "Par Right" on the timeline's DMX track from 0 to
    // kClipEndMs: dimmer and colour at full, the shutter open.
    void PutParClipOnTheTimeline(int* dimmerChannel) {
        StageLight par = LightOf(prog / "Stage3D" / "[01]Club Stage.t3pj", "Par Right");
        ASSERT_GE(par.baseChannel, 0) << "the shipped stage has no Par Right";
        ASSERT_FALSE(par.fixtures.empty());
        ASSERT_EQ(par.universe, 0);
        CTimelineView* v = Timeline();
        ASSERT_TRUE(v);
        CTimeline t;
        t.header.id = v->timeline.header.id;
        project()->FetchTimeline(&t);
        bool placed = false;
        for (int i = 0; i < t.tracks.GetSize() && !placed; ++i) {
            if (t.tracks.GetAt(i)->header.kind != kTrackDmx) continue;
            auto* c = new CComponent();
            c->header.kind = kClipDmx;
            c->header.timelineStart = 0;
            c->header.timelineEnd = static_cast<int64_t>(kClipEndMs);
            c->header.mediaLength = c->header.fileDuration = static_cast<int64_t>(kClipEndMs);
            c->header.speed = 1.0f;
            c->header.dmxBaseChannel = static_cast<int16_t>(par.baseChannel);
            std::snprintf(c->header.name, sizeof c->header.name, "Par Right");
            for (auto& f : par.fixtures) {
                f->duration = static_cast<int64_t>(kClipEndMs);
                for (CKeyGroup* k : f->keyGroups.RawArray()) {
                    const bool shutter = k->Name().find("STROB") != std::string_view::npos;
                    k->SetStartEndLevels(shutter ? 0.0f : 100.0f, shutter ? 0.0f : 100.0f, 1);
                    if (std::string_view(f->name).find("Dimmer") != std::string_view::npos)
                        *dimmerChannel = par.baseChannel + k->channelOffset - 1;
                }
                c->fixtures.Add(f.release());
            }
            c->trackIndex = i;
            c->EnsureDefaultLevels();
            t.tracks.GetAt(i)->clips.Add(c);
            placed = true;
        }
        ASSERT_TRUE(placed) << "the timeline has no DMX track";
        project()->StoreTimeline(&t);
        v->ReloadFromProject();
        RunPosted();
    }

    // The viewer's window on the screen, and as the X server shows it.
    QRect ViewerRect() {
        int x = 0, y = 0, w = 0, h = 0;
        if (!viewer || !hand->FrameRect(viewer, &x, &y, &w, &h)) return {};
        return QRect(x, y, w, h);
    }
    Picture ViewerPicture() {
        const QRect r = ViewerRect();
        return r.isEmpty() ? Picture() : ScreenPixels(r);
    }

    // The viewer's picture once it stays the same for a few looks in a row
    // (the show's DMX has reached it and the render settled).
    Picture SettledPicture() {
        Picture last = ViewerPicture();
        int still = 0;
        waitFor([&] {
            Picture now = ViewerPicture();
            const int changed = ChangedPixels(now, last);
            still = changed >= 0 && changed < 20 ? still + 1 : 0;
            last = std::move(now);
            return still >= 5;
        });
        return last;
    }

    // Waits until the viewer's picture differs from before in more than
    // bound pixels (more: true) or in fewer than bound (more: false),
    // leaving out the part of the screen another window covers; the count
    // last seen.
    int WaitForChange(const Picture& before, int bound, bool more, const QRect& covered = QRect()) {
        int changed = -1;
        waitFor([&] {
            const QRect ignored = covered.translated(-ViewerRect().topLeft());
            changed = ChangedPixels(ViewerPicture(), before, ignored);
            return more ? changed > bound : changed >= 0 && changed < bound;
        });
        return changed;
    }

    // A picture of the screen for people (HALVEX_SHOT_DIR), named after the
    // test.
    static void Shot(const std::string& what) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        LeaveScreenshot(std::string(info->name()) + "-" + what);
    }

    // The whole road: show, viewer, parked on and off the clip, the manual
    // control.
    void FollowTheShow() {
        ASSERT_TRUE(startWithGala());
        ExtSrvSync* link = shell->ViewerLink();
        ASSERT_TRUE(link && link->IsListening());
        std::fprintf(stderr, "the program's link listens on port %u\n", link->ReceiveWirePort());
        hand = std::make_unique<XTestHand>();
        ASSERT_TRUE(hand->Ready()) << "the X server takes no test input";
        CMainFrame* main = mainFrame();
        ASSERT_TRUE(main);
        ASSERT_TRUE(waitFor([&] { return hand->StackPosition(main->winId()) >= 0; }));

        int dimmer = -1;
        ASSERT_NO_FATAL_FAILURE(PutParClipOnTheTimeline(&dimmer));
        ASSERT_GE(dimmer, 0);
        UniverseTap tap(kernel());
        ASSERT_TRUE(SeekTo(kOffTheClipMs));

        // The viewer, opened from the menu: a new show has no stage yet, so
        // it offers the prebuilt ones; the first is double-clicked.
        ASSERT_TRUE(ClickMenu(*hand, main->menuBar(), QStringLiteral("Open External 3D Viewer")));
        ASSERT_TRUE(waitFor([&] { return link->ViewerAlive(); }))
            << "the viewer does not report to the program";
        unsigned long browser = 0;
        ASSERT_TRUE(waitFor([&] {
            return (browser = ShownWindowStarting("Stage Selection")) != 0;
        })) << "the viewer offered no stage";
        int bx = 0, by = 0, bw = 0, bh = 0;
        ASSERT_TRUE(hand->FrameRect(browser, &bx, &by, &bw, &bh));
        hand->Click(bx + 60, by + 70);
        hand->Click(bx + 60, by + 70);
        ASSERT_TRUE(waitFor([&] { return ShownWindowStarting("Stage Selection") == 0; }))
            << "the stage browser did not take the double click";
        ASSERT_TRUE(waitFor([&] { return (viewer = ShownWindowStarting("OrvaneViewer")) != 0; }));
        ASSERT_TRUE(waitFor([&] {
            const Picture p = ViewerPicture();
            return p.width > 0 && FloorShown(p) > 10;
        })) << "the viewer shows no stage";

        // Parked off the clip: the par is dark.
        const Picture before = SettledPicture();
        ASSERT_GT(before.width, 0);
        Shot("before");
        EXPECT_EQ(tap.Values()[size_t(dimmer)], 0);

        // (a) Parked on the clip: the kernel renders the par at full, and
        // the viewer shows it lit.
        ASSERT_TRUE(SeekTo(kOnTheClipMs));
        EXPECT_TRUE(waitFor([&] { return tap.Values()[size_t(dimmer)] == 255; }))
            << "the kernel does not render the clip's dimmer at full";
        const int lit = WaitForChange(before, kLitBound, true);
        EXPECT_GT(lit, kLitBound) << "the par did not light up in the viewer";
        Shot("parked-on-the-clip");

        // Off the clip again: as before.
        ASSERT_TRUE(SeekTo(kOffTheClipMs));
        EXPECT_LT(WaitForChange(before, kSameBound, false), kSameBound)
            << "the par did not go dark again";
        Shot("parked-off-the-clip");

        // (b) The clip's manual control, opened with Alt+M on the clip while
        // parked off it: its levels lie over the show's.
        g_ConfigStore.mainConfig.iGotoFirstEffectFrame = 0;
        CTimelineView* v = Timeline();
        ASSERT_TRUE(v);
        const double frameMs = project()->m_OutputMode.data.frameDurationB / 10000.0;
        ASSERT_GT(frameMs, 0.0);
        QPoint clip;
        bool movedAside = false;
        ASSERT_TRUE(waitFor([&] {
            int covered = 0;
            for (double ms = 1000; ms <= kClipEndMs - 1000; ms += 250) {
                const QPoint at =
                    v->mapToGlobal(QPoint(v->FramesToX(ms / frameMs, 0), RowMiddle(kTrackDmx)));
                QWidget* under = QApplication::widgetAt(at);
                if (under && (under == v || v->isAncestorOf(under)) &&
                    hand->StackPosition(viewer) >= 0) {
                    int x = 0, y = 0, w = 0, h = 0;
                    hand->FrameRect(viewer, &x, &y, &w, &h);
                    if (QRect(x, y, w, h).contains(at)) {  // the viewer covers it
                        ++covered;
                        continue;
                    }
                    clip = at;
                    return true;
                }
            }
            // The viewer covers all of the clip: the operator drags it to
            // the other side of the screen, once.
            if (covered > 0 && !movedAside) {
                int x = 0, y = 0, w = 0, h = 0;
                hand->FrameRect(viewer, &x, &y, &w, &h);
                const int screen = QGuiApplication::primaryScreen()->geometry().width();
                MoveWindowLeftTo(viewer, x + w / 2 > screen / 2 ? 0 : std::max(0, screen - w));
                std::fprintf(stderr, "the viewer covered the DMX clip: moved aside\n");
                movedAside = true;
            }
            return false;
        })) << "no part of the DMX clip shows";
        hand->Click(clip.x(), clip.y());
        const auto picked = [&] {
            CLockGuard g(v->timeline.lock, 0);
            for (CTrack* track : v->timeline.tracks.RawArray())
                for (CComponent* c : track->clips.RawArray())
                    if (c->header.kind == kClipDmx && c->selection == 2) return true;
            return false;
        };
        ASSERT_TRUE(waitFor([&] { return v->hasFocus() && picked(); }))
            << "the click did not pick the DMX clip";
        hand->KeyDown(XK_Alt_L);
        hand->Key(XK_m);
        hand->KeyUp(XK_Alt_L);
        FixtureManCtrlDialog* manual = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<FixtureManCtrlDialog*>(w); m && m->isVisible())
                    manual = m;
            return manual != nullptr;
        })) << "Alt+M on the clip opened no manual control";
        EXPECT_GE(kernel()->GetPositionMs(), kClipEndMs) << "the manual control moved the play";
        EXPECT_TRUE(waitFor([&] { return tap.Values()[size_t(dimmer)] == 255; }))
            << "the manual control does not set the dimmer";
        // It opens above the main window, over part of the viewer: the par
        // is looked at where the viewer shows.
        const QRect covered = manual->frameGeometry();
        const int manuallyLit = WaitForChange(before, kLitBound, true, covered);
        EXPECT_GT(manuallyLit, kLitBound)
            << "the manual control did not light the par in the viewer";
        Shot("manual-control");
        manual->CloseControl();
        EXPECT_LT(WaitForChange(before, kSameBound, false), kSameBound)
            << "the par did not go dark with the manual control closed";
    }

    // A par at full lights its lens, its beam and the stage around it:
    // thousands of pixels. Settled pictures of one show differ in none but a
    // few (the render rate in the status row).
    static constexpr int kLitBound = 1500, kSameBound = 300;
    std::unique_ptr<XTestHand> hand;
    unsigned long viewer = 0;
};

// The link on its usual port, where it may also hear viewers it did not
// start: the one it started is the one it feeds.
TEST_F(ViewerFollows, TheParLightsUpParkedOnItsClipAndUnderTheManualControl) {
    {
        hx::UdpSocket probe;
        ASSERT_TRUE(probe.bind("127.0.0.1", kUsualLinkPort))
            << "port " << kUsualLinkPort << " is taken in the test's own network";
    }
    FollowTheShow();
    if (ExtSrvSync* link = shell ? shell->ViewerLink() : nullptr) {
        EXPECT_EQ(link->ReceiveWirePort(), kUsualLinkPort);
    }
}

// Another program has the link's usual port: the program listens on one of
// its own, which it hands the viewer it starts.
TEST_F(ViewerFollows, TheParLightsUpWithTheLinksUsualPortTaken) {
    hx::UdpSocket holder;
    ASSERT_TRUE(holder.bind("127.0.0.1", kUsualLinkPort));
    FollowTheShow();
    if (ExtSrvSync* link = shell ? shell->ViewerLink() : nullptr) {
        EXPECT_NE(link->ReceiveWirePort(), kUsualLinkPort);
    }
}

}  // namespace
