// The trim window playing a generated 10 s clip (320 x 180 25p with a tone)
// through its own kernel and the trim preview output: play stops at mark
// out, and closing while playing ends the position thread and stops the
// output (the thread's end is bounded by its own 1000 ms join); a reopened
// window plays again.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <vector>

#include "app/trim/AppKernelLink.h"
#include "app/trim/TrimObjEditBand.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/OutputPlayer.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "common/settings/ConfigStore.h"
#include "common/core/Timecode.h"
#include "common/media/tests/TestMedia.h"
#include "common/testing/WaitForEvents.h"
#include "filters/tests/FilterTestSupport.h"
#include "image-converter/Pixmill.h"
#include "platform/ui/Dialogs.h"
#include "plugins/framework/MixDevice.h"

namespace {

// Processes the UI thread's events until done() or the hang limit.
bool WaitFor(const std::function<bool()>& done) {
    return hx::testing::WaitForEvents(done);
}

class TrimPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qApp) {
            static int argc = 1;
            static char name[] = "trim_play_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ft::registerAll();
        ASSERT_EQ(InitConverterLib(1), 0);
        media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=10", "-f",
                            "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
                            "-ac", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25",
                            "-c:a", "aac", (media_test::dir() / "trim.mp4").string()});
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        devices = std::make_unique<DeviceManager>(bin ? bin : ".");
        devices->Init();
        output = std::make_unique<OutputSide>(*devices);
    }
    static void TearDownTestSuite() {
        output.reset();
        devices.reset();
        ConverterPoolReleaseUnused();
        ReleaseConverterLib();
    }
    void SetUp() override { DefaultFrameRate = 25; }
    // The trim windows' parts: their players are made over the suite's output side.
    static TrimWindowParts Parts(std::shared_ptr<hx::clipui::AppKernelLink> link = nullptr) {
        return {.appKernel = std::move(link), .output = output->PlayerSeams()};
    }
    static inline std::unique_ptr<DeviceManager> devices;
    static inline std::unique_ptr<OutputSide> output;

    static void Clip(CComponent& c) {
        c.header.kind = kClipVideo;
        const std::string path = (media_test::dir() / "trim.mp4").string();
        std::snprintf(c.header.mediaPath, sizeof c.header.mediaPath, "%s", path.c_str());
        c.header.width = 320;
        c.header.height = 180;
        c.header.frameDuration = 400000;
        c.header.videoStreams = 1;
        c.header.audioChannels = 2;
        c.header.sampleRate = 48000;
        c.header.audioBits = 16;
        c.header.speed = 1;
        c.header.mediaIn = 0;
        c.header.mediaLength = 2000;  // mark out at 2 s
        c.header.fileDuration = 10000;
    }

    // A trim window over owner with the generated clip loaded and shown.
    static std::unique_ptr<TrimWindowDlg> OpenWindow(QWidget& owner, CComponent& clip) {
        auto window = std::make_unique<TrimWindowDlg>(&owner, nullptr, Parts());
        window->CreateHidden(&owner);
        Clip(clip);
        if (window->LoadClip(&clip) != 0) return nullptr;
        window->ShowInParent(nullptr);
        return window;
    }

    hx::ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(TrimPlayback, PlayStopsAtMarkOutAndPlaysAgainAfterReopening) {
    QWidget owner;
    owner.resize(1000, 700);
    TrimWindowDlg window(&owner, nullptr, Parts());
    window.CreateHidden(&owner);
    CComponent clip;
    Clip(clip);
    ASSERT_EQ(window.LoadClip(&clip), 0);
    window.ShowInParent(nullptr);
    window.resize(800, 600);
    ASSERT_TRUE(window.Kernel().HasPlayer());
    EXPECT_TRUE(window.PositionThreadRunning());

    ASSERT_EQ(window.StartPlay(), 0);
    EXPECT_FALSE(window.PlayShown());
    // The position thread pauses, then seeks to mark out: the player comes
    // to rest within half a frame of it.
    const double halfFrame = 1e7 / 25 / 2;
    ASSERT_TRUE(WaitFor([&] {
        return window.Kernel().PlayerState() != TrimPlayKernel::kPlaying &&
            std::abs(static_cast<double>(window.Position()) - 2000 * 10000.0) <= halfFrame;
    })) << "at "
        << window.Position();
    EXPECT_TRUE(WaitFor([&] { return window.PlayShown(); }));

    // Playing again goes on past mark out; closing while playing stops the
    // output and the position thread at once.
    ASSERT_EQ(window.StartPlay(), 0);
    ASSERT_TRUE(WaitFor([&] { return window.Position() > 2400 * 10000; }))
        << "at " << window.Position();
    window.CloseWindow();
    EXPECT_FALSE(window.PositionThreadRunning());
    EXPECT_EQ(window.Kernel().PlayerState(), TrimPlayKernel::kStopped);

    // Reopened, Play opens the media again and plays.
    window.ShowInParent(nullptr);
    ASSERT_EQ(window.StartPlay(), 0);
    EXPECT_TRUE(window.PositionThreadRunning());
    EXPECT_TRUE(WaitFor([&] { return window.Position() > 500 * 10000; }))
        << "at " << window.Position();
    window.CloseWindow();
    EXPECT_EQ(dialogs.messages().size(), 0u);
}

// The trim output's device pulls from the moment its player is made, a
// moment before the kernel is handed to the mixers: the hand-over wakes those
// pulls, so none waits out its whole bound (1.6 s before the first frame).
TEST_F(TrimPlayback, TheOutputsFirstPullsAreWokenByTheKernel) {
    QWidget owner;
    owner.resize(1000, 700);
    CComponent clip;
    auto window = OpenWindow(owner, clip);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->StartPlay(), 0);
    ASSERT_TRUE(WaitFor([&] { return window->Position() > 0; }));
    FrameQueueControl* queues = window->Kernel().Player()->Queues();
    ASSERT_TRUE(queues);
    EXPECT_EQ(queues->Video()->m_nKernelWaitsOut.load(), 0);
    EXPECT_EQ(queues->Audio()->m_nKernelWaitsOut.load(), 0);
    window->CloseWindow();
}

// Loaded and parked, never played, the trim output composes the clip's frame
// at mark in (the generated clip is bright nearly everywhere): the paused
// sources take part in the mix, not only playing ones.
TEST_F(TrimPlayback, ALoadedClipIsComposedWhileParked) {
    QWidget owner;
    owner.resize(1000, 700);
    CComponent clip;
    std::unique_ptr<TrimWindowDlg> window = OpenWindow(owner, clip);
    ASSERT_TRUE(window && window->Kernel().HasPlayer());
    MultiGraphMixer* mixer = window->Kernel().Player()->VideoMixer();
    ASSERT_NE(mixer, nullptr);
    double level = 0;
    EXPECT_TRUE(WaitFor([&] {
        int* pixels = nullptr;
        int bytes = 0, pitch = 0;
        unsigned w = 0, h = 0;
        if (mixer->GrabFrame(&pixels, &bytes, &pitch, &w, &h, 0, 0) != 0 || !pixels) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(pixels);
        double sum = 0;
        for (int i = 0; i + 3 < bytes; i += 4) sum += p[i] + p[i + 1] + p[i + 2];
        level = bytes > 0 ? sum / (3.0 * (bytes / 4)) : 0;
        return level > 40;
    })) << "mean level "
        << level;
    EXPECT_EQ(window->Kernel().PlayerState(), TrimPlayKernel::kPaused);
    window->CloseWindow();
}

// Paused, a step shows the next frame and a step back the one before again
// (the generated clip's frames all differ): a paused step scrubs the sound
// only, and the picture's seek lands on the frame it asks for.
TEST_F(TrimPlayback, APausedStepShowsTheNextFrame) {
    QWidget owner;
    CComponent clip;
    auto window = OpenWindow(owner, clip);
    ASSERT_TRUE(window && window->Kernel().HasPlayer());
    MultiGraphMixer* mixer = window->Kernel().Player()->VideoMixer();
    ASSERT_NE(mixer, nullptr);
    // The next composed picture, once the clip's frame is in it.
    auto grab = [&](std::vector<uint8_t>& picture) {
        int* pixels = nullptr;
        int bytes = 0, pitch = 0;
        unsigned w = 0, h = 0;
        if (mixer->GrabFrame(&pixels, &bytes, &pitch, &w, &h, 0, 0) != 0 || !pixels || bytes <= 0)
            return false;
        const auto* p = reinterpret_cast<const uint8_t*>(pixels);
        picture.assign(p, p + bytes);
        double sum = 0;
        for (size_t i = 0; i + 3 < picture.size(); i += 4) sum += p[i] + p[i + 1] + p[i + 2];
        return sum / (3.0 * static_cast<double>(picture.size() / 4)) > 40;
    };
    std::vector<uint8_t> first, shown;
    ASSERT_TRUE(WaitFor([&] { return grab(first); }));
    ASSERT_EQ(window->Position(), 0);

    const int64_t frame = 400000;
    window->OnStepFrame(+1);
    EXPECT_EQ(window->Kernel().PlayerState(), TrimPlayKernel::kPaused);
    EXPECT_EQ(window->Position(), frame);
    EXPECT_TRUE(WaitFor([&] { return grab(shown) && shown != first; }))
        << "the picture stays on the first frame";

    window->OnStepFrame(-1);
    EXPECT_EQ(window->Position(), 0);
    EXPECT_TRUE(WaitFor([&] { return grab(shown) && shown == first; }))
        << "the step back does not show the first frame again";
    window->CloseWindow();
}

// Ruler requests that follow each other faster than the position thread
// follows them are each reached: none is lost to the position the band shows
// meanwhile.
TEST_F(TrimPlayback, RulerRequestsInQuickSuccessionAreEachReached) {
    QWidget owner;
    CComponent clip;
    auto window = OpenWindow(owner, clip);
    ASSERT_TRUE(window && window->Kernel().HasPlayer());
    for (int frame : {25, 62, 99, 136, 173, 210}) {
        const double ms = frame * 40.0;
        window->Band()->m_fRequested = ms;
        EXPECT_TRUE(WaitFor([&] { return window->Position() == static_cast<int64_t>(ms * 10000); }))
            << "frame " << frame << " at " << window->Position();
    }
    window->CloseWindow();
}

// The trim settings' scale mode and aspect correction go into the clip's own
// fields: the trim sources play with them, the media's option byte stays as
// imported, and the clip sent on to a timeline carries them where the
// timeline and the clip editor read them.
TEST_F(TrimPlayback, TrimScaleSettingsAreTheClipsScaleFields) {
    MainConfig& config = g_ConfigStore.mainConfig;
    const int8_t scale = config.iTrimScaleMode, correction = config.iTrimArCorrMode;
    config.iTrimScaleMode = 2;  // linear
    config.iTrimArCorrMode = 1;  // crop
    QWidget owner;
    CComponent clip;
    auto window = OpenWindow(owner, clip);
    config.iTrimScaleMode = scale;
    config.iTrimArCorrMode = correction;
    ASSERT_TRUE(window && window->Kernel().HasPlayer());

    CComponent source;
    source.CopyFrom(window->Kernel().SourceClip());
    EXPECT_EQ(hx::lv::AutoScale(source), 2);
    EXPECT_EQ(hx::lv::ArCorrection(source), 1);
    EXPECT_EQ(source.header.reserved911, 0) << "the media's option byte";
    EXPECT_EQ(source.header.reserved916, 0);

    CComponentList& sent = hx::tl::SelectedClipList();
    sent.RemoveAll();
    window->OnSendToTimeline();
    ASSERT_GE(sent.GetSize(), 1);
    CComponent handed;
    handed.CopyFrom(*sent.GetAt(0));
    EXPECT_EQ(hx::lv::AutoScale(handed), 2);
    EXPECT_EQ(hx::lv::ArCorrection(handed), 1);
    sent.RemoveAll();
    window->CloseWindow();
}

// The trim mode names the device the trim output plays to, and the
// application kernel playing to that device is paused unless it is the
// shared software renderer.
TEST_F(TrimPlayback, ApplicationKernelPausesWhenItSharesTheTrimDevice) {
    class AppKernel : public PlayKernel {
    public:
        int Pause() override {
            ++pauses;
            return 0;
        }
        int pauses = 0;
    };
    QWidget owner;
    // The window is made before any application kernel; each one attached
    // to the link later is the one it pauses.
    auto link = std::make_shared<hx::clipui::AppKernelLink>();
    TrimWindowDlg window(&owner, nullptr, Parts(link));
    window.CreateHidden(&owner);
    ASSERT_TRUE(window.Kernel().HasPlayer());
    MixDevice* device = window.Kernel().Player()->VideoDevice();
    ASSERT_NE(device, nullptr);
    char name[kDeviceNameSize + 1] = {};
    device->GetName(name);
    EXPECT_STREQ(window.Kernel().Player()->MainMode().data.deviceName, name)
        << "the trim mode names its device";

    for (bool shared : {false, true}) {
        AppKernel app;
        const std::string mainName = std::string(shared ? name : "Another Output")
                                         .substr(0, sizeof app.m_MainMode.data.deviceName - 1);
        std::memcpy(app.m_MainMode.data.deviceName, mainName.c_str(), mainName.size() + 1);
        link->Attach(&app);
        CComponent clip;
        Clip(clip);
        ASSERT_EQ(window.LoadClip(&clip), 0);
        window.ShowInParent(nullptr);
        ASSERT_EQ(window.StartPlay(), 0);
        window.OnPause();
        window.CloseWindow();
        EXPECT_EQ(app.pauses > 0, shared && TrimPlayKernel::SharesDevice(name, name)) << name;
        link->Detach();
    }

    struct Case {
        const char *main, *trim;
        bool shared;
    };
    const Case cases[] = {
        {"SDI Out 1", "SDI Out 1", true},
        {"SDI Out 1", "SDI Out 2", false},
        {"", "", false},
        {"Generic Renderer Device v1.3.402 (A/V)", "Generic Renderer Device v1.3.402 (A/V)", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrimPlayKernel::SharesDevice(c.main, c.trim), c.shared) << c.main;
}
