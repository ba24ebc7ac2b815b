// A show played by the program as an operator plays it: a 1080p25 project
// made through the program's own commands (new project of that format, media
// imported into the repository, clips sent to the timeline), played with the
// program's default devices. The play position moves on to the end and the
// outputs show the clips' frames. Every wait has a hang limit only; the
// wall-clock ratio and the frames lost are printed for people, never judged:
// on a loaded machine a real-time output loses frames by design, and the
// play road's losses are measured where a machine's load is known, in the
// show-cuts benchmark.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QTableView>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/clipui/ClipTimingDialogs.h"
#include "app/clipui/DmxValueDialogs.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/devicemanager/DeviceDialogs.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/CompPlayerBind.h"
#include "app/engine/output/FrameQueue.h"
#include "app/model/Project.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/MainFrame.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/StartupProjectDialog.h"
#include "app/shell/tests/ModalAnswer.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/DesktopOpen.h"
#include "common/media/tests/TestMedia.h"

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace shelltest;

namespace {

// A viewable top-level X window: where it is, its place in the stacking
// order (higher is nearer the viewer) and whether it keeps itself above the
// others (a popup past the window manager or the "above" state).
struct TopWindow {
    unsigned long id = 0;
    QRect rect;
    int stack = -1;
    bool overrideRedirect = false, above = false;
};

// The top-level windows of the screen, bottom first.
std::vector<TopWindow> TopLevelWindows() {
    std::vector<TopWindow> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XSync(d, False);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom aboveAtom = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
            TopWindow w;
            w.id = children[i];
            w.rect = QRect(a.x, a.y, a.width, a.height);
            w.stack = int(i);
            w.overrideRedirect = a.override_redirect != 0;
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], state, 0, 16, False, XA_ATOM, &type, &format, &n,
                                   &left, &data) == Success &&
                data) {
                for (unsigned long k = 0; k < n; ++k)
                    if (reinterpret_cast<Atom*>(data)[k] == aboveAtom) w.above = true;
                XFree(data);
            }
            out.push_back(w);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return out;
}

// The viewable top-level window of the given title (id 0 when none).
TopWindow TopLevelWindow(const char* title) {
    TopWindow found;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return found;
    for (const TopWindow& w : TopLevelWindows()) {
        char* name = nullptr;
        if (XFetchName(d, Window(w.id), &name) && name) {
            if (std::string(name) == title) found = w;
            XFree(name);
        }
    }
    XCloseDisplay(d);
    return found;
}

// The stacking place of the top-level X window id (-1 when not viewable).
int StackOf(unsigned long id) {
    for (const TopWindow& w : TopLevelWindows())
        if (w.id == id) return w.stack;
    return -1;
}

// Presses Esc in the X window id, as the keyboard would.
void PressEscapeIn(unsigned long id) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.display = d;
    e.xkey.window = Window(id);
    e.xkey.root = DefaultRootWindow(d);
    e.xkey.same_screen = True;
    e.xkey.keycode = XKeysymToKeycode(d, XK_Escape);
    XSendEvent(d, Window(id), True, KeyPressMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
}

// Red pixels in the value half of a channel's cell of the DMX monitor: a set
// value is drawn in red, zero in the text colour.
int MonitorRedIn(int channel) {
    if (!mainFrame()->DmxWindow() || !mainFrame()->DmxWindow()->isVisible()) return -1;
    DmxGridView* grid = mainFrame()->DmxWindow()->Grid();
    const QImage shot = grid->viewport()->grab().toImage();
    const QRect cell = grid->CellRect(channel);
    int red = 0;
    for (int y = cell.center().y(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 80 && c.blue() < 80) ++red;
        }
    return red;
}

TEST_F(ShowPlay, TwoHdClipsPlayThroughAndThePreviewShowsTheirFrames) {
    ASSERT_TRUE(StartHd());
    fs::path a, b, tone;
    ASSERT_NO_FATAL_FAILURE(MakeShow(&a, &b, &tone));
    CRepositoryView* r = Repository();
    // A picture of the program while it plays, for people (only when asked for).
    bool playingShot = false;
    const PlayFigures f = PlayAndMeasure(4000, [&] {
        if (playingShot || kernel()->GetPositionMs() < 2500) return;
        LeaveScreenshot("preview-while-playing");
        playingShot = true;
    });
    std::fprintf(stderr, "VU meter: loudest %d, the tone's level %.1f\n", f.loudest,
                 WavMeterLevel(tone));

    // Parked, the preview shows the program's picture wherever the play
    // position is put: each clip's own frame there.
    QWidget* area =
        mainFrame()->PreviewFrame() ? mainFrame()->PreviewFrame()->View()->PreviewArea() : nullptr;
    ASSERT_TRUE(area && area->isVisible() && area->width() > 16 && area->height() > 16);
    const QRect shown = LetterboxIn(area->width(), area->height(), 16, 9);
    const QRect onScreen(area->mapToGlobal(shown.topLeft()), shown.size());
    for (double ms : {1500.0, 4040.0, 7520.0}) {
        const double difference = ParkAndCompare(a, b, ms, onScreen);
        EXPECT_LT(difference, 12) << "the preview does not show the frame at " << ms << " ms";
        LeaveScreenshot("preview-at-" + std::to_string(std::lround(ms)) + "ms");
    }

    // The trim window with the first clip shows the clip's frame at its
    // mark in once loaded, without being played.
    CComponentList picked;
    ASSERT_GE(r->SelectOnly(RowOf(a)), 0);
    ASSERT_EQ(r->CollectClips(&picked, false), 1);
    CComponent clip;
    clip.CopyFrom(*picked.GetAt(0));
    ASSERT_TRUE(mainFrame()->TrimWindow());
    mainFrame()->TrimWindow()->LoadClip(&clip);
    mainFrame()->TrimWindow()->ShowInParent(nullptr);
    QWidget* trimArea = mainFrame()->TrimWindow()->GetDlgItem(TrimWindowDlg::kPreview);
    ASSERT_TRUE(trimArea && trimArea->isVisible() && trimArea->width() > 16 &&
                trimArea->height() > 16);
    const QRect trimShown = LetterboxIn(trimArea->width(), trimArea->height(), 16, 9);
    const QRect trimOnScreen(trimArea->mapToGlobal(trimShown.topLeft()), trimShown.size());
    const Picture markIn =
        DecodedFrame(a, clip.header.mediaIn, trimOnScreen.width(), trimOnScreen.height());
    ASSERT_EQ(markIn.width, trimOnScreen.width());
    double trimDifference = 255;
    waitFor([&] {
        RunPosted();
        trimDifference = MeanDifference(ScreenPixels(trimOnScreen), markIn);
        return trimDifference < 12;
    });
    EXPECT_LT(trimDifference, 12) << "the trim window does not show the clip's frame at mark in"
                                  << " (mean level of its picture area "
                                  << MeanLevel(ScreenPixels(trimOnScreen)) << ")";
    LeaveScreenshot("trim-window");
}

// A show made as an operator makes it, in one program start: the two clips,
// the tone and a dimmer imported through the repository's import; the clips
// dragged onto the timeline and let go at given frames, end to end on the
// one video track; the tone on the audio tracks and the dimmer on a DMX
// track ("Copy to Timeline"), its level set with "Change Value". It plays
// 10 s with the default devices and again on the window output: the VU
// meter reads the tone, the DMX monitor shows the dimmer's channel while its
// clip plays and not after it, and the preview and the output window show the
// clips' frames. The wall-clock ratio and the frames lost are printed, as for
// every play here. (A new project has one video track and no command adds
// another, so there is no dissolve to make.)
TEST_F(ShowPlay, AShowMadeInTheProgramPlaysOnBothOutputs) {
    ASSERT_TRUE(StartHd());
    const fs::path a = MakeClip("testsrc2", "testsrc2", 6);
    const fs::path b = MakeClip("testsrc", "testsrc", 6);
    const fs::path tone = MakeMedia(
        "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=12"},
        {"-af", "volume=0.5", "-ac", "2", "-c:a", "pcm_s16le"});
    // The library's dimmer, copied: an imported fixture file keeps its own
    // path, which is never the program folder's.
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const fs::path dimmer = MediaFolder() / "Dimmer.FIX";
    std::error_code ec;
    fs::copy_file(fs::path(bin) / "Fixtures" / "[01]Generic" / "Dimmer.FIX", dimmer,
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(tone)) << "ffmpeg made no media";
    CRepositoryView* r = Repository();
    CTimelineView* v = Timeline();
    ASSERT_TRUE(r && v && kernel());
    ASSERT_EQ(r->ImportFiles({a.string(), b.string(), tone.string(), dimmer.string()}), 4);
    ASSERT_TRUE(waitFor([&] { return r->ItemCount() == 4; }));

    // The clips let go at frames 25 and 175 of the view's first frame: the
    // second starts where the first ends.
    // At 0 s the view shows the timeline's start once the work posted by the
    // seek has run.
    ASSERT_TRUE(SeekTo(0));
    int x0 = 0;
    v->GetTrackScale(nullptr, &x0);
    ASSERT_TRUE(waitFor([&] {
        RunPosted();
        return v->MouseTimeToFrames(x0 + 4) < 5;
    }));
    const int y = RowMiddle(kTrackVideo);
    ASSERT_GT(y, 0);
    const int first = int(v->MouseTimeToFrames(x0 + 4));
    const int frames[] = {first + 25, first + 175};
    const fs::path* dragged[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        int x = v->FramesToX(frames[i], 0) - 3;
        while (v->MouseTimeToFrames(x) < frames[i]) ++x;
        ASSERT_TRUE(x > x0 && x < v->width()) << "frame " << frames[i] << " is out of sight";
        DragRowTo(RowOf(*dragged[i]), QPoint(x, y));
        ASSERT_TRUE(waitFor([&] { return OnTracks(kTrackVideo).size() == size_t(i) + 1; }))
            << "the drop at frame " << frames[i] << " placed nothing";
    }
    const double aStart = frames[0] * 40.0, bStart = frames[1] * 40.0;
    for (double start : {aStart, bStart}) {
        bool found = false;
        for (const CComponentData& c : OnTracks(kTrackVideo))
            if (std::fabs(c.timelineStart - start) < 0.5) found = true;
        ASSERT_TRUE(found) << "no clip starts at " << start << " ms";
    }
    ASSERT_TRUE(SendToTimelineAt(RowOf(tone), 0, kTrackAudio));
    ASSERT_TRUE(SendToTimelineAt(RowOf(dimmer), 0, kTrackDmx));
    const std::vector<CComponentData> dmx = OnTracks(kTrackDmx);
    ASSERT_EQ(dmx.size(), 1u);
    const double dmxEnd = dmx[0].timelineEnd;
    ASSERT_GT(dmxEnd, 2000);
    {
        v->SelectByIdOnAllTracks(dmx[0].id, 2);
        ModalAnswer<hx::clipui::DmxSetValDialog> answer([](auto& d) {
            d.m_fValue = 100;
            return 1;
        });
        ASSERT_TRUE(hx::CommandBus::instance().send(v, 33366));  // Change Value
        EXPECT_TRUE(answer.answered);
    }
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), 42773));  // the DMX monitor
    ASSERT_TRUE(mainFrame()->DmxWindow() && mainFrame()->DmxWindow()->isVisible());
    UniverseTap tap(kernel());

    // Played with the default devices: the channels the dimmer sets while it
    // plays, on the monitor too.
    std::array<int, 512> setWhilePlaying{};
    int monitorRed = 0, lookedAt = -1;
    const auto look = [&] {
        const double p = kernel()->GetPositionMs();
        if (p < 500 || p > dmxEnd - 500) return;
        const std::array<uint8_t, 512> now = tap.Values();
        for (int ch = 0; ch < 512; ++ch)
            if (now[size_t(ch)]) ++setWhilePlaying[size_t(ch)];
        const auto most = std::max_element(setWhilePlaying.begin(), setWhilePlaying.end());
        if (*most > 0 && lookedAt < 0) lookedAt = int(most - setWhilePlaying.begin());
        if (lookedAt >= 0 && now[size_t(lookedAt)])
            monitorRed = std::max(monitorRed, MonitorRedIn(lookedAt));
    };
    // The two clips' and the tone's sources are made before the play starts.
    ASSERT_TRUE(SeekTo(0));
    ASSERT_TRUE(SourcesMade(3));
    const PlayFigures f = PlayAndMeasure(11000, look);
    EXPECT_NEAR(f.loudest, WavMeterLevel(tone), 10) << "the VU meter does not read the tone";
    ASSERT_GE(lookedAt, 0) << "the DMX render set no channel while the dimmer played";
    EXPECT_GT(monitorRed, 5) << "the DMX monitor does not show channel " << lookedAt + 1;
    // Parked after the dimmer's clip: the channel is at zero, on the monitor too.
    ASSERT_TRUE(SeekTo(dmxEnd + 1000));
    EXPECT_TRUE(waitFor([&] { return tap.Values()[size_t(lookedAt)] == 0; }))
        << "channel " << lookedAt + 1 << " stays set after the dimmer's clip";
    EXPECT_TRUE(waitFor([&] { return MonitorRedIn(lookedAt) == 0; }));
    // The monitor opens over the main window: it goes, so that the preview is
    // in sight.
    mainFrame()->DmxWindow()->hide();
    ASSERT_TRUE(waitFor([] { return !mainFrame()->DmxWindow()->isVisible(); }));
    RunPosted();

    // The preview shows each clip's frame where the play position is put.
    QWidget* area =
        mainFrame()->PreviewFrame() ? mainFrame()->PreviewFrame()->View()->PreviewArea() : nullptr;
    ASSERT_TRUE(area && area->isVisible() && area->width() > 16 && area->height() > 16);
    const QRect shown = LetterboxIn(area->width(), area->height(), 16, 9);
    const QRect preview(area->mapToGlobal(shown.topLeft()), shown.size());
    for (double ms : {aStart + 520, aStart + 4040, bStart + 1520}) {
        EXPECT_LT(ParkAndCompare(a, b, ms, preview, aStart, bStart), 12)
            << "the preview does not show the frame at " << ms << " ms";
    }

    // Again on the window output: the same show, its window beside the main
    // window showing the picture.
    ASSERT_NO_FATAL_FAILURE(ChooseWindowOutput());
    ASSERT_TRUE(SeekTo(0));
    ASSERT_TRUE(SourcesMade(3));
    const PlayFigures w = PlayAndMeasure(11000);
    EXPECT_NEAR(w.loudest, WavMeterLevel(tone), 10);
    TopWindow output;
    ASSERT_TRUE(waitFor([&] { return (output = TopLevelWindow("Output Window")).id != 0; }));
    const QRect window = output.rect;
    EXPECT_LE(window.width(), 1920 / 2);
    const QRect inWindow = LetterboxIn(window.width(), window.height(), 16, 9);
    const QRect onScreen(window.topLeft() + inWindow.topLeft(), inWindow.size());
    EXPECT_LT(ParkAndCompare(a, b, bStart + 1520, onScreen, aStart, bStart), 12)
        << "the output window does not show the frame";
    EXPECT_LT(ParkAndCompare(a, b, aStart + 2040, preview, aStart, bStart), 12)
        << "the preview does not show the frame beside the window output";
    LeaveScreenshot("show-on-the-window-output");
}

// The same show on the window output chosen in Change Device: the project
// keeps its format, the show plays through, and its window, beside the main
// window on this one screen, shows the picture, also when it is not the
// first show of this process.
TEST_F(ShowPlay, TheWindowOutputPlaysBesideTheMainWindow) {
    ASSERT_TRUE(StartHd());
    fs::path a, b, tone;
    ASSERT_NO_FATAL_FAILURE(MakeShow(&a, &b, &tone));
    ASSERT_NO_FATAL_FAILURE(ChooseWindowOutput());
    PlayAndMeasure();
    TopWindow output;
    ASSERT_TRUE(waitFor([&] { return (output = TopLevelWindow("Output Window")).id != 0; }));
    const QRect window = output.rect;
    // Beside the main window: a quarter of the screen, never all of it.
    EXPECT_LE(window.width(), 1920 / 2);
    const QRect shown = LetterboxIn(window.width(), window.height(), 16, 9);
    const QRect onScreen(window.topLeft() + shown.topLeft(), shown.size());
    const double difference = ParkAndCompare(a, b, 4040, onScreen);
    EXPECT_LT(difference, 12) << "the output window does not show the frame";
    LeaveScreenshot("output-window-beside-main");
}

// A project saved on the window output in one language opens on it in the
// other: the output keeps its window, whatever language the device's name
// was shown in when it was chosen.
TEST_F(ShowPlay, TheWindowOutputStaysChosenInTheOtherLanguage) {
    for (const auto& [saved, opened] : {std::pair{"en", "it"}, {"it", "en"}}) {
        SCOPED_TRACE(std::string("saved in ") + saved + ", opened in " + opened);
        ::setenv("HALVEX_LANG", saved, 1);
        ASSERT_TRUE(StartHd(nullptr, saved[0] == 'e' ? "English" : "Italiano"));
        ASSERT_NO_FATAL_FAILURE(ChooseWindowOutput());
        ASSERT_TRUE(waitFor([] { return TopLevelWindow("Output Window").id != 0; }));
        ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), 32808));  // Save
        ASSERT_TRUE(savesSettled());
        const std::string file = project()->ProjectFilePath();
        stop();
        ASSERT_TRUE(waitFor([] { return TopLevelWindow("Output Window").id == 0; }));

        ::setenv("HALVEX_LANG", opened, 1);
        expectDialog("StartupProjectDialog", [](CCustomDialog& d) {
            auto& s = dynamic_cast<StartupProjectDialog&>(d);
            s.OnRecentProject(StartupProjectDialog::kRecentFirst);
            return s.result();
        });
        ASSERT_TRUE(start());
        ASSERT_EQ(project()->ProjectFilePath(), file);
        EXPECT_TRUE(waitFor([] { return TopLevelWindow("Output Window").id != 0; }))
            << "the project opened without its output window";
        stop();
        ASSERT_TRUE(waitFor([] { return TopLevelWindow("Output Window").id == 0; }));
    }
    ::unsetenv("HALVEX_LANG");
}

// The meters follow the sound the mixer makes while the show plays: the
// tone's level, never the silent floor, however late the tone's source
// starts against the output's prefill.
TEST_F(ShowPlay, TheVuMeterReadsTheToneWhilePlaying) {
    ASSERT_TRUE(StartHd());
    fs::path a, b, tone;
    ASSERT_NO_FATAL_FAILURE(MakeShow(&a, &b, &tone));
    const PlayFigures f = PlayAndMeasure(9000);
    const double want = WavMeterLevel(tone);
    ASSERT_GT(want, 0);
    EXPECT_NEAR(f.loudest, want, 10) << "the VU meter does not read the tone";
}

// On this one screen the window output is an ordinary window beside the
// program's: never above the main window for good, Esc in it sends it
// behind, and a dialog opened later shows over it.
TEST_F(ShowPlay, TheWindowOutputNeverTrapsTheOperator) {
    ASSERT_TRUE(StartHd());
    ASSERT_NO_FATAL_FAILURE(ChooseWindowOutput());
    TopWindow output;
    ASSERT_TRUE(waitFor([&] { return (output = TopLevelWindow("Output Window")).id != 0; }));
    EXPECT_LE(output.rect.width(), 1920 / 2);
    EXPECT_FALSE(output.overrideRedirect);
    EXPECT_FALSE(output.above);
    // Esc in the output window sends it behind the main window.
    const unsigned long main = static_cast<unsigned long>(mainFrame()->window()->winId());
    ASSERT_GE(StackOf(main), 0);
    ASSERT_GT(StackOf(output.id), StackOf(main)) << "the output window opened under the program";
    PressEscapeIn(output.id);
    EXPECT_TRUE(waitFor([&] { return StackOf(output.id) < StackOf(main); }))
        << "Esc left the output window over the main window";
    // A dialog opened now shows over the output window.
    QDialog probe(mainFrame());
    probe.setWindowTitle(QStringLiteral("Probe"));
    probe.resize(200, 100);
    probe.show();
    TopWindow dialog;
    ASSERT_TRUE(waitFor([&] { return (dialog = TopLevelWindow("Probe")).id != 0; }));
    EXPECT_GT(dialog.stack, StackOf(output.id));
    probe.hide();
}

std::string slurpText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The export an operator makes: a tone on the timeline, the timeline's Export
// menu, the WAV device in the Export dialog, and the program's own kernel
// playing the stretch into the real WAV export device. The file holds the
// tone for the whole stretch, sample for sample.
TEST_F(ShowPlay, AToneExportedToWavHoldsTheWholeStretch) {
    if (const char* bin = std::getenv("HALVEX_BIN_DIR")) {
        std::error_code ec;
        fs::create_directories(prog / "ExpDevices", ec);
        fs::create_symlink(fs::path(bin) / "ExpDevices" / "Export_PcmWave.so",
                           prog / "ExpDevices" / "Export_PcmWave.so", ec);
    }
    // The end of an export shows the file's folder: here a stand-in notes it.
    const fs::path shown = tmp / "shown-folder.txt";
    const fs::path opener = tmp / "opener";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << shown.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    hx::setDesktopOpenerForTests(opener.string(), false);
    struct ResetOpener {
        ~ResetOpener() { hx::setDesktopOpenerForTests({}, true); }
    } resetOpener;

    ASSERT_TRUE(StartHd());
    // The tone as studio sound often comes, at 192 kHz in 32 bits: its source
    // takes the longest to decode, against the 48 kHz 16-bit tone the output
    // should hold.
    const fs::path tone =
        MakeMedia("tone-192k.wav",
                  {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=192000:duration=12"},
                  {"-af", "volume=0.5", "-ac", "2", "-c:a", "pcm_s32le"});
    const fs::path reference = MakeMedia(
        "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=12"},
        {"-af", "volume=0.5", "-ac", "2", "-c:a", "pcm_s16le"});
    ASSERT_TRUE(fs::exists(tone) && fs::exists(reference)) << "ffmpeg made no tone";
    CRepositoryView* r = Repository();
    CTimelineView* v = Timeline();
    ASSERT_TRUE(r && v && kernel());
    ASSERT_EQ(r->ImportFiles({tone.string()}), 1);
    ASSERT_TRUE(SendToTimelineAt(RowOf(tone), 0, kTrackAudio));

    // Nine seconds from 1 s: the timeline's active area, which the export
    // plays, set in its dialog.
    {
        ModalAnswer<hx::clipui::MovieEditDialog> area([](hx::clipui::MovieEditDialog& d) {
            for (const auto& [id, text] : {std::pair{1086, "00:00:01:00"}, {1088, "00:00:09:00"}})
                if (auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(id)))
                    edit->setText(QString::fromLatin1(text));
            d.accept();
            return d.result();
        });
        ASSERT_TRUE(hx::CommandBus::instance().send(v, 32894));  // Active Area
        ASSERT_TRUE(area.answered);
    }
    // The "wav" entry of the Export menu: the dialog offers the WAV device
    // and the active area; the file is named and its folder chosen there.
    const fs::path out = tmp / "export";
    fs::create_directories(out);
    constexpr int64_t kFrom = 1000, kTo = 10000;
    dialogs->answerFile(out.string());
    ModalAnswer<ExportToFileDialog> answer([&](ExportToFileDialog& e) {
        auto* device = qobject_cast<QComboBox*>(e.GetDlgItem(ExportToFileDialog::kIdDevice));
        EXPECT_TRUE(device && device->currentText().startsWith(QStringLiteral("Export Wave")))
            << (device ? device->currentText().toStdString() : "no device list");
        EXPECT_EQ(e.m_nStartMs, kFrom);
        EXPECT_EQ(e.m_nEndMs, kTo);
        qobject_cast<QLineEdit*>(e.GetDlgItem(ExportToFileDialog::kIdFileName))
            ->setText(QStringLiteral("tone-export"));
        if (auto* browse =
                qobject_cast<QAbstractButton*>(e.GetDlgItem(ExportToFileDialog::kIdBrowse)))
            browse->click();
        e.accept();
        return e.result();
    });
    ASSERT_TRUE(hx::CommandBus::instance().send(v, 33339));
    ASSERT_TRUE(answer.answered);
    const fs::path file = out / "tone-export.WAV";
    ASSERT_TRUE(waitFor([&] { return shell->m_pExportDialog != nullptr; })) << "no export started";
    const int64_t t0 = hx::hiresNowNs();
    ASSERT_TRUE(waitFor([&] { return shell->m_pExportDialog == nullptr && fs::exists(shown); }))
        << "the export did not end";
    std::fprintf(stderr, "export: %.2f s of timeline in %.2f s of wall time\n",
                 double(kTo - kFrom) / 1000, double(hx::hiresNowNs() - t0) / 1e9);
    EXPECT_EQ(slurpText(shown), out.string());

    // Both as 48 kHz stereo samples, decoded by the ffmpeg program.
    ASSERT_TRUE(fs::exists(file));
    const std::vector<int16_t> got = media_test::decodePcm(file, 48000, 2),
                               want = media_test::decodePcm(reference, 48000, 2);
    const size_t frames = got.size() / 2;
    EXPECT_EQ(frames, size_t(48 * (kTo - kFrom)));
    // The tone is a pure sine: any lag a whole number of periods matches as
    // well. The lag of the first block aligns the rest.
    const size_t from = size_t(48 * kFrom), block = 1920;
    ASSERT_GE(want.size() / 2, from + frames + 960);
    auto residual = [&](size_t first, long lag) {
        double diff = 0, level = 0;
        for (size_t f = first; f < first + block && f < frames; ++f) {
            const double a = got[f * 2], b = want[(from + f + lag) * 2];
            diff += (a - b) * (a - b);
            level += b * b;
        }
        return std::sqrt(diff / std::max(level, 1.0));
    };
    long lag = 0;
    double best = 1e9;
    for (long l = -24; l < 24; ++l)
        if (const double e = residual(block, l); e < best) best = e, lag = l;
    int silent = 0, wrong = 0;
    for (size_t first = block; first + block <= frames - block; first += block) {
        const double e = residual(first, lag);
        if (e > 0.1) ++wrong;
        double level = 0;
        for (size_t f = first; f < first + block; ++f) level += std::abs(got[f * 2]);
        if (level / block < 100) ++silent;
    }
    const int blocks = int(frames / block) - 2;
    EXPECT_EQ(silent, 0) << silent << " of " << blocks << " blocks of 40 ms are silent";
    EXPECT_EQ(wrong, 0) << wrong << " of " << blocks << " blocks differ from the tone (lag " << lag
                        << ")";
}

}  // namespace
