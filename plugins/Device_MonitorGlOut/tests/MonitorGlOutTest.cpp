// The monitor output plug-in: window placement over the monitors, its
// settings in the store, and the settings dialog.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/media/MixFrame.h"
#include "common/core/RegistryAccess.h"
#include "common/testing/WaitFor.h"
#include "filters/tests/FilterTestSupport.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "platform/dshow/BaseClock.h"
#include "plugins/Device_MonitorGlOut/MonitorGlOut.h"
#include "plugins/Device_MonitorGlOut/MonitorSettingsDialog.h"
#include "plugins/framework/tests/PluginTestHost.h"
#include "plugins/framework/tests/TestApplication.h"

// Xlib last: its macros clash with Qt's names.
#include "plugins/PreviewOutput/tests/XWindowProbe.h"

namespace {

const char* const kKey0 = "HALVEX\\Device_MonitorGlOut_DEVICE0";
const char* const kKey1 = "HALVEX\\Device_MonitorGlOut_DEVICE1";

CRegistryAccess Store() {
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    return reg;
}

QApplication& App() {
    return TestApplication("monitor_gl_out_tests");
}

MonitorTable TableOf(std::initializer_list<MonitorEntry> entries) {
    MonitorTable t;
    for (const MonitorEntry& e : entries) t.entries[t.count++] = e;
    return t;
}

// A graph clock that moves only when the test moves it. It notes the graph's
// start time from the renderers' requests to be woken.
class MonitorSteppedClock : public CBaseReferenceClock {
public:
    MonitorSteppedClock() : CBaseReferenceClock("stepped clock", nullptr, &made_) {}
    ~MonitorSteppedClock() override { StopAdviseThread(); }
    REFERENCE_TIME GetPrivateTime() override { return now_.load(); }
    HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event,
                       DWORD_PTR* cookie) override {
        base_ = base;
        return CBaseReferenceClock::AdviseTime(base, stream, event, cookie);
    }
    void Advance(REFERENCE_TIME by) {
        now_ += by;
        TriggerThread();
    }
    REFERENCE_TIME Now() const { return now_.load(); }
    REFERENCE_TIME Base() const { return base_.load(); }

private:
    HRESULT made_ = S_OK;
    std::atomic<REFERENCE_TIME> now_{10000000};
    std::atomic<REFERENCE_TIME> base_{0};
};

// The monitor output with its graph on a clock of the test's choosing.
class MonitorOnSteppedClock : public MonitorOutDevice {
public:
    bool UseClock(IReferenceClock* clock) {
        IMediaFilter* filter = nullptr;
        if (!m_graph ||
            FAILED(m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter))) ||
            !filter)
            return false;
        const HRESULT hr = filter->SetSyncSource(clock);
        filter->Release();
        return SUCCEEDED(hr);
    }
};

// The host's video pulls: how many, and the time stamp of the last. While
// held, a pull waits (a host busy with its cue).
struct MonitorPulls {
    std::mutex m;
    std::condition_variable released;
    bool held = false;
    int count = 0;
    REFERENCE_TIME lastStart = -1;
    // When set, each pull hands a picture to this device, as the host hands
    // a frame device each frame it pulls.
    MonitorOutDevice* showOn = nullptr;
    // When set, each pull moves this clock on by `takes` (a host that makes a
    // frame slower than its period), for as long as `slowPulls` lasts.
    MonitorSteppedClock* slowClock = nullptr;
    REFERENCE_TIME takes = 0;
    int slowPulls = 0;
    static int64_t Pull(IMediaSample* sample, int, void* context) {
        auto* self = static_cast<MonitorPulls*>(context);
        REFERENCE_TIME start = 0, stop = 0;
        if (sample) sample->GetTime(&start, &stop);
        std::unique_lock<std::mutex> l(self->m);
        self->released.wait_for(l, hx::testing::kHangLimit, [self] { return !self->held; });
        if (self->showOn) {
            MixFrame frame;
            frame.queueMode = 1;
            self->showOn->ProcessFrame(&frame, 0, 10);
        }
        ++self->count;
        self->lastStart = start;
        if (self->slowClock && self->slowPulls > 0) {
            --self->slowPulls;
            self->slowClock->Advance(self->takes);
        }
        return 0;
    }
    void Hold(bool on) {
        {
            std::lock_guard<std::mutex> g(m);
            held = on;
        }
        released.notify_all();
    }
    int Count() {
        std::lock_guard<std::mutex> g(m);
        return count;
    }
    // The frame pulled last is due after the clock's time: the renderer
    // waits for the clock, and nothing more is pulled until it moves.
    bool WaitingFor(const MonitorSteppedClock& clock) {
        std::lock_guard<std::mutex> g(m);
        return lastStart >= 0 && clock.Base() + lastStart > clock.Now();
    }
};

// Gives the device its 720p25 mode, as the host does before a build.
bool UseMode720p25(MonitorOutDevice& device) {
    CDeviceMode wanted;
    wanted.data.width = 1280;
    wanted.data.height = 720;
    wanted.data.frameDurationA = 400000.0;
    const CDeviceMode* mode = device.FindMode(&wanted, 0);
    if (!mode) return false;
    std::memcpy(&device.m_mode.data, &mode->data, sizeof(CDeviceModeData));
    return true;
}

// A 720p25 monitor output whose graph runs on a stepped clock, pulled by
// `pulls`. The converter library taken for its window, the graph and the
// clock go with it.
constexpr REFERENCE_TIME kPeriod = 400000;
struct SteppedOutput {
    MonitorOnSteppedClock device;
    MonitorPulls pulls;
    MonitorSteppedClock* clock = nullptr;
    bool converter = false;

    // showing: each pull hands the device a picture to draw.
    ::testing::AssertionResult Build(bool showing) {
        ft::registerAll();
        converter = InitConverterLib(1) == 0;
        if (!converter) return ::testing::AssertionFailure() << "no converter library";
        if (!UseMode720p25(device)) return ::testing::AssertionFailure() << "no 720p25 mode";
        if (showing) pulls.showOn = &device;
        if (device.SetVideoCallback(&MonitorPulls::Pull, &pulls) != 0 ||
            device.BuildGraph(nullptr, nullptr) != 0)
            return ::testing::AssertionFailure() << "no graph";
        clock = new MonitorSteppedClock;
        clock->AddRef();
        if (!device.UseClock(clock)) return ::testing::AssertionFailure() << "no clock";
        return ::testing::AssertionSuccess();
    }
    // Until the frame pulled last waits for the clock.
    bool CaughtUp() {
        return hx::testing::WaitFor([&] { return pulls.WaitingFor(*clock); });
    }
    ~SteppedOutput() {
        device.StopOutput();
        device.SetVideoCallback(nullptr, nullptr);
        EXPECT_EQ(device.ReleaseGraph(), 0);
        if (clock) clock->Release();
        if (converter) ReleaseConverterLib();
    }
};

}  // namespace

TEST(MonitorGlOut, TheLibraryOffersAMainAndASecondaryMonitorOutput) {
    PluginTestHost host("Device_MonitorGlOut");
    ASSERT_NE(host.plugin, nullptr);
    const MixDeviceList devices = host.AllDevices();
    ASSERT_EQ(devices.size(), 2u);
    const char* names[] = {"VGA Main Out Device", "VGA Secondary Out Device"};
    int i = 0;
    for (MixDevice* d : devices) {
        char name[kDeviceNameSize];
        d->GetName(name);
        EXPECT_STREQ(name, names[i]);
        int index = -1;
        d->GetIndex(&index);
        EXPECT_EQ(index, i);
        EXPECT_EQ(d->m_secondary, i);
        EXPECT_EQ(d->m_mediaKind, kDeviceMediaAudioVideo);
        EXPECT_EQ(d->m_role, kDeviceRoleMain);
        EXPECT_EQ(d->HasDeviceSettings(), 1);
        EXPECT_EQ(d->GetAudioOutputCount(), 2);
        EXPECT_EQ(d->GetVideoOutputCount(), 1);
        CDeviceModeList modes;
        d->CopyModeList(&modes, 0);
        ASSERT_EQ(modes.GetCount(), kStandardModeCount);
        EXPECT_EQ(modes.GetAt(0)->data.outputKind, 2);
        ++i;
    }
}

TEST(MonitorGlOut, WindowPlacementFollowsTheMonitorTableOrTakesAQuarterOfTheFirst) {
    const MonitorEntry first{1, 1920, 1080, 0, 0, 0};
    const MonitorEntry second{1, 1280, 1024, 1920, 56, 1};
    struct Case {
        MonitorTable table;
        int monitor;
        WindowPlacement expected;
    } cases[] = {
        // One monitor: chosen, the output covers it; a monitor that is not
        // there takes its quarter of it, so the program stays in reach.
        {TableOf({first}), 0, {0, 0, 1920, 1080, true}},
        {TableOf({first}), 1, {960, 0, 960, 540, false}},
        {TableOf({first}), 2, {0, 540, 960, 540, false}},
        {TableOf({first}), 3, {960, 540, 960, 540, false}},
        {TableOf({first}), -1, {0, 0, 960, 540, false}},
        // Two monitors: each exactly, at its own position; one that is gone:
        // a quarter of the first.
        {TableOf({first, second}), 0, {0, 0, 1920, 1080, true}},
        {TableOf({first, second}), 1, {1920, 56, 1280, 1024, true}},
        {TableOf({first, second}), 3, {960, 540, 960, 540, false}},
        {TableOf({first, second}), 8, {0, 0, 960, 540, false}},
        // No monitor known: the screen size given.
        {MonitorTable{}, 1, {400, 0, 400, 300, false}},
    };
    for (const Case& c : cases) {
        const WindowPlacement p = PlaceMonitorWindow(c.table, c.monitor, 800, 600);
        EXPECT_EQ(p.x, c.expected.x) << c.monitor;
        EXPECT_EQ(p.y, c.expected.y) << c.monitor;
        EXPECT_EQ(p.width, c.expected.width) << c.monitor;
        EXPECT_EQ(p.height, c.expected.height) << c.monitor;
        EXPECT_EQ(p.monitorPresent, c.expected.monitorPresent) << c.monitor;
    }
}

TEST(MonitorGlOut, SettingsLiveUnderEachDevicesKeyWithTheirDefaults) {
    const CRegistryAccess reg = Store();
    ASSERT_TRUE(reg.WriteDword(kKey1, "VgaOutMonitorNum", 3));
    ASSERT_TRUE(reg.WriteDword(kKey1, "UseTopMost", 1));
    MonitorOutSettings s;
    s.monitor = -7;
    ASSERT_EQ(LoadMonitorOutSettings(&s, 1), 0);
    EXPECT_EQ(s.monitor, 3);
    EXPECT_EQ(s.topmost, 1);
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.framesPerSecond, 60);
    EXPECT_EQ(s.scaleMode, 0);
    EXPECT_EQ(LoadMonitorOutSettings(nullptr, 0), -1);
    EXPECT_EQ(SaveMonitorOutSettings(nullptr, 0), -1);

    s.previewAudioOff = 1;
    s.height = 1200;
    ASSERT_EQ(SaveMonitorOutSettings(&s, 2), 0);
    const char* key2 = "HALVEX\\Device_MonitorGlOut_DEVICE2";
    EXPECT_EQ(reg.ReadDword(key2, "iDisableAudPreview", 0), 1u);
    EXPECT_EQ(reg.ReadDword(key2, "VgaOutYResolution", 0), 1200u);
    EXPECT_EQ(reg.ReadDword(key2, "VgaOutMonitorNum", 0), 3u);
}

TEST(MonitorGlOut, OpeningThePanelKeepsTheStoredSettings) {
    App();
    const CRegistryAccess reg = Store();
    ASSERT_TRUE(reg.WriteDword(kKey0, "VgaOutMonitorNum", 0));
    ASSERT_TRUE(reg.WriteDword(kKey0, "VgaOutMonitorMode", 1));
    ASSERT_TRUE(reg.WriteDword(kKey0, "VgaOutXResolution", 1920));
    {
        Device_MonitorGlOut plugin;
        ASSERT_EQ(plugin.Init(0), 1);
        ASSERT_EQ(plugin.OpenSettingsDialog(nullptr), 1);
        MonitorSettingsDialog* panel = plugin.m_panel.data();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->MonitorList()->currentIndex(), 0);
        EXPECT_EQ(panel->ScaleList()->currentIndex(), 1);
        // The second button only closes the panel, and says so.
        EXPECT_EQ(panel->CancelButton()->text(), "Cancel");
        panel->CancelButton()->click();
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(reg.ReadDword(kKey0, "VgaOutXResolution", 0), 1920u);
        // An edit goes into the record; Ok stores it.
        plugin.OpenSettingsDialog(nullptr);
        panel->TopmostCheck()->setChecked(true);
        EXPECT_EQ(plugin.m_settings.topmost, 1);
        EXPECT_EQ(reg.ReadDword(kKey0, "UseTopMost", 0), 0u);
        panel->OkButton()->click();
        EXPECT_EQ(reg.ReadDword(kKey0, "UseTopMost", 0), 1u);
        EXPECT_FALSE(panel->isVisible());
    }
    // Closing the plug-in saves the record once more: the stored values survive.
    EXPECT_EQ(reg.ReadDword(kKey0, "VgaOutMonitorNum", 9), 0u);
    EXPECT_EQ(reg.ReadDword(kKey0, "VgaOutMonitorMode", 9), 1u);
    EXPECT_EQ(reg.ReadDword(kKey0, "VgaOutXResolution", 0), 1920u);
}

TEST(MonitorGlOut, TheSecondDevicesDialogEditsItsOwnSettings) {
    App();
    const CRegistryAccess reg = Store();
    ASSERT_TRUE(reg.WriteDword(kKey0, "VgaOutMonitorNum", 0));
    ASSERT_TRUE(reg.WriteDword(kKey0, "VgaOutMonitorMode", 0));
    ASSERT_TRUE(reg.WriteDword(kKey1, "VgaOutMonitorNum", 2));
    ASSERT_TRUE(reg.WriteDword(kKey1, "VgaOutMonitorMode", 1));
    ASSERT_TRUE(reg.WriteDword(kKey1, "VgaOutFPS", 50));
    Device_MonitorGlOut plugin;
    ASSERT_EQ(plugin.Init(0), 1);
    MixDeviceList secondary;
    plugin.GetSecondaryDevices(&secondary, 0);
    ASSERT_EQ(secondary.size(), 1u);
    auto* device = static_cast<MonitorOutDevice*>(secondary.front());
    int shown = -1, scale = -1, screens = 0;
    bool note = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* settings = static_cast<MonitorSettingsDialog*>(dialog);
        shown = settings->MonitorList()->currentIndex();
        screens = settings->MonitorList()->count();
        scale = settings->ScaleList()->currentIndex();
        note = settings->SharedScreenNote()->isVisibleTo(settings);
        dialog->reject();  // Escape or Cancel ends the modal run
    });
    EXPECT_EQ(device->ShowDeviceSettings(nullptr), 0);
    // Monitor 3 does not exist on this one-screen machine: the list shows
    // the screen the output goes to, and the stored number stays.
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(scale, 1);
    // Only the screens there are, and the page says the output shares it.
    EXPECT_EQ(screens, QGuiApplication::screens().size());
    EXPECT_EQ(note, QGuiApplication::screens().size() == 1);
    EXPECT_EQ(reg.ReadDword(kKey1, "VgaOutMonitorNum", 9), 2u);
    EXPECT_EQ(reg.ReadDword(kKey1, "VgaOutFPS", 0), 50u);
}

// The host stops the output while it cues a play (here a second of the
// clock) and starts it again to play: the output owes nothing for the time
// it was stopped, so each frame period of the play brings one pull, never a
// run of pulls back to back to catch up with the cue.
TEST(MonitorGlOut, AStoppedOutputOwesNoFramesWhenItStartsAgain) {
    SteppedOutput out;
    ASSERT_TRUE(out.Build(false));
    MonitorPulls& pulls = out.pulls;
    // Frame periods one by one, each once the frame it brings is waiting.
    const auto play = [&](int periods) {
        for (int i = 0; i < periods; ++i) {
            ASSERT_TRUE(out.CaughtUp());
            out.clock->Advance(kPeriod);
        }
        ASSERT_TRUE(out.CaughtUp());
    };

    ASSERT_TRUE(SUCCEEDED(out.device.StartOutput()));
    play(10);
    EXPECT_GE(pulls.Count(), 10);
    // The cue: the output stopped, a second passes while the host pulls
    // nothing.
    out.device.StopOutput();
    pulls.Hold(true);
    out.clock->Advance(25 * kPeriod);
    const int beforeStart = pulls.Count();
    ASSERT_TRUE(SUCCEEDED(out.device.StartOutput()));
    pulls.Hold(false);
    play(10);
    EXPECT_LE(pulls.Count() - beforeStart, 12)
        << "the output pulled the frames of the cue's second back to back after it";
}

// The output falls behind its clock (here the clock jumps ten periods, as
// when a pull or a draw was held up): the frames it owes are still pulled,
// one per period of the clock, so the play position keeps to the clock, but
// those already more than a period late are not drawn, so the window does not
// draw them back to back and the catch-up is over at once.
TEST(MonitorGlOut, FramesPulledLateAreCountedButNotDrawn) {
    SteppedOutput out;
    ASSERT_TRUE(out.Build(true));
    MonitorOnSteppedClock& device = out.device;
    MonitorPulls& pulls = out.pulls;

    ASSERT_TRUE(SUCCEEDED(device.StartOutput()));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(out.CaughtUp());
        out.clock->Advance(kPeriod);
    }
    ASSERT_TRUE(out.CaughtUp());
    EXPECT_EQ(device.m_lateFramesSkipped.load(), 0) << "frames on time were left out";
    EXPECT_EQ(device.m_framesShown.load(), pulls.Count());

    const int pulled = pulls.Count();
    const int shown = device.m_framesShown.load();
    out.clock->Advance(10 * kPeriod);
    ASSERT_TRUE(out.CaughtUp());
    EXPECT_EQ(pulls.Count() - pulled, 10) << "the pulls did not follow the clock";
    EXPECT_GE(device.m_lateFramesSkipped.load(), 7);
    EXPECT_LE(device.m_framesShown.load() - shown, 3) << "late frames were drawn back to back";
    EXPECT_EQ(device.m_framesShown.load() + device.m_lateFramesSkipped.load(), pulls.Count());

    // On time again: every frame is drawn.
    const int skipped = device.m_lateFramesSkipped.load();
    for (int i = 0; i < 5; ++i) {
        out.clock->Advance(kPeriod);
        ASSERT_TRUE(out.CaughtUp());
    }
    EXPECT_EQ(device.m_lateFramesSkipped.load(), skipped);
}

// A machine that makes each frame slower than its period (here every pull
// takes two periods of the clock): the output never catches up, and every
// frame it pulls is late. The window still changes its picture every few
// periods instead of keeping one picture for as long as the overload lasts,
// and it still leaves out most late frames.
TEST(MonitorGlOut, AnOutputThatCannotCatchUpStillDrawsEveryFewPeriods) {
    SteppedOutput out;
    ASSERT_TRUE(out.Build(true));
    MonitorPulls& pulls = out.pulls;
    const int slow = 40;
    ASSERT_TRUE(SUCCEEDED(out.device.StartOutput()));
    // The slow pulls start once the output waits for its clock: one made
    // while the graph starts would move the clock on before the graph's
    // start time is taken, and the output would wait for a time nobody moves
    // the clock to.
    ASSERT_TRUE(out.CaughtUp());
    {
        std::lock_guard<std::mutex> g(pulls.m);
        pulls.slowClock = out.clock;
        pulls.takes = 2 * kPeriod;
        pulls.slowPulls = slow;
    }
    out.clock->Advance(kPeriod);
    // Once the slow pulls are over, the clock stands and the output catches up.
    ASSERT_TRUE(hx::testing::WaitFor([&] {
        {
            std::lock_guard<std::mutex> g(pulls.m);
            if (pulls.slowPulls > 0) return false;
        }
        return pulls.WaitingFor(*out.clock);
    }));
    out.device.StopOutput();
    const int shown = out.device.m_framesShown.load();
    const int skipped = out.device.m_lateFramesSkipped.load();
    // 80 periods of the clock went by in the slow pulls: a picture at least
    // every kMostPeriodsUndrawn of them.
    EXPECT_GE(shown, 2 * slow / MonitorOutDevice::kMostPeriodsUndrawn)
        << "the window kept its picture while its output ran behind (" << skipped
        << " frames left out)";
    EXPECT_GE(skipped, slow / 3) << "late frames were drawn back to back";
    EXPECT_EQ(shown + skipped, pulls.Count());
}

TEST(MonitorGlOut, MonitorOneOnASingleScreenTakesItsTopRightQuarterNotOnTop) {
    ft::registerAll();
    ASSERT_EQ(InitConverterLib(1), 0);
    if (IsConverterGpuEnabled() != 1) GTEST_SKIP() << "no GPU engine";
    {
        const CRegistryAccess reg = Store();
        ASSERT_TRUE(reg.WriteDword(kKey0, "VgaOutMonitorNum", 1));
        ASSERT_TRUE(reg.WriteDword(kKey0, "UseTopMost", 1));
    }
    Device_MonitorGlOut plugin;
    ASSERT_EQ(plugin.Init(0), 1);
    ASSERT_EQ(Monitors().count, 1);
    // The quarter is the screen's, whatever size the screen is.
    const MonitorEntry screen = Monitors().entries[0];
    ASSERT_GT(screen.width, 0);
    ASSERT_GT(screen.height, 0);
    MixDeviceList main;
    plugin.GetDevices(&main);
    ASSERT_EQ(main.size(), 1u);
    auto* device = static_cast<MonitorOutDevice*>(main.front());
    char name[kDeviceNameSize];
    device->GetName(name);
    EXPECT_STREQ(name, "VGA Main Out Device");
    EXPECT_EQ(device->ProcessFrame(nullptr, 0, 0), -1);

    CDeviceMode wanted;
    wanted.data.width = 1280;
    wanted.data.height = 720;
    wanted.data.frameDurationA = 400000.0;
    CDeviceMode* mode = device->FindMode(&wanted, 0);
    ASSERT_NE(mode, nullptr);
    std::memcpy(&device->m_mode.data, &mode->data, sizeof(CDeviceModeData));
    MixFrame frame;
    EXPECT_EQ(device->ProcessFrame(&frame, 0, 10), -1);  // no window before the build

    ASSERT_EQ(device->BuildGraph(nullptr, nullptr), 0);
    ASSERT_NE(device->m_converterInstance, nullptr);
    EXPECT_EQ(device->m_setup.iPosX, screen.left + screen.width / 2);
    EXPECT_EQ(device->m_setup.iPosY, screen.top);
    EXPECT_EQ(device->m_settings.topmost, 0);  // the chosen monitor is missing
    // An ordinary window the window manager stacks, not a popup above all.
    EXPECT_NE(device->m_setup.dwFlags & pixmill::kConvFlagManagedWindow, 0u);
    XWindowAttributes window{};
    // The top-right quarter.
    ASSERT_TRUE(FindViewableWindow(screen.width / 2, screen.height / 2, &window));
    EXPECT_EQ(window.x, screen.left + screen.width / 2);
    EXPECT_EQ(window.y, screen.top);
    EXPECT_FALSE(window.override_redirect);

    frame.isAudio = 1;
    EXPECT_EQ(device->ProcessFrame(&frame, 0, 10), 0);
    frame.isAudio = 0;
    frame.queueMode = 1;  // a picture, drawn as the window's background here
    EXPECT_EQ(device->ProcessFrame(&frame, 0, 10), 0);
    EXPECT_EQ(device->ReleaseGraph(), 0);
    EXPECT_EQ(device->m_converterInstance, nullptr);
    EXPECT_EQ(device->ProcessFrame(&frame, 0, 10), -1);
    // The pool keeps a released instance, its engine perhaps still being set
    // up: released here, as the program does before it ends, so no engine
    // thread is in the GL driver while the process's libraries are torn down.
    ReleaseConverterLib();
}
