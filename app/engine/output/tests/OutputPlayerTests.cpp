// The output players: which device a mode picks, the mixers made for it,
// live inputs, buffering, and the kernel's view of the main player.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/StartWaits.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/NoSources.h"
#include "app/engine/mixer/MultiGraphMixer.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/OutputPlayer.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "plugins/framework/MixDevice.h"
#include "common/testing/WaitFor.h"

namespace {

struct FakeDevice : MixDevice {
    FakeDevice(const char* name, int index, int kind, BaseDeviceLib* owner, int width = 1280) {
        SetName(name);
        m_index = index;
        m_direction = kDeviceDirectionOutput;
        m_mediaKind = kind;
        m_role = kDeviceRoleMain;
        m_owner = owner;
        auto* mode = new CDeviceMode;
        mode->data.width = width;
        mode->data.height = 720;
        mode->data.frameDurationA = 400000;
        std::snprintf(mode->data.displayName, sizeof mode->data.displayName, "%s mode", name);
        m_videoModes.Add(mode);
    }
    int BuildGraph(void*, void*) override { return 0; }
    int ReleaseGraph() override { return 0; }
};

// A mixer that records what the player does with it; like the engine's
// mixers it is its queue's QueueMixer too.
struct FakePlayerMixer : MultiGraphMixer, QueueMixer {
    explicit FakePlayerMixer(OutputPlayerSeams::MixerKind k, int openResult)
        : kind(k), result(openResult) {}
    OutputPlayerSeams::MixerKind kind;
    int result;
    MixDevice* device = nullptr;
    PlayKernel* QueueKernel() override { return GetPlayKernel(); }
    using MultiGraphMixer::RenderFrame;
    int RenderFrame(FrameSlot* slot, int, int64_t, int64_t) override {
        if (onRender) onRender();
        if (pictureBytes && slot) slot->Picture(pictureBytes);
        return 0;
    }
    std::function<void()> onRender;  // on the filler's thread, before each frame
    int64_t pictureBytes = 0;  // each composed entry is given a picture of this size
    int DeliverFrame(MixFrame*, IMediaSample*, unsigned) override { return 0; }
    int PushPreview(MixFrame*, IMediaSample*, unsigned) override { return 0; }
    int Open(MixDevice* d, MixerQueueLink* link) override {
        device = d;
        if (auto* player = dynamic_cast<OutputPlayerBase*>(link)) queues = player->Queues();
        // Bound to its queue as the engine's mixers are.
        if (link)
            link->BindOutput(kind == OutputPlayerSeams::MixerKind::Audio ? kQueueBindAudio
                                                                         : kQueueBindVideo,
                             d, this);
        return result;
    }
    int Close() override {
        if (!queues || !closedInUse) return 0;
        for (FrameQueueBase* q : {static_cast<FrameQueueBase*>(queues->Video()),
                                  static_cast<FrameQueueBase*>(queues->Audio())})
            if (q->FillerRunning() || q->mixer() == this) ++*closedInUse;
        return 0;
    }
    FrameQueueControl* queues = nullptr;
    int* closedInUse = nullptr;  // counts closes while a queue could still call the mixer
};

struct FakeHost : PlayerDeviceHost {
    std::vector<MixDevice*> outputs, exports;
    std::vector<int> liveSetUp, liveReleased;
    std::vector<MixDevice*> applied, stopped;
    std::vector<std::array<int, 3>> windows;
    MultiGraphMixer* audioMixer = nullptr;
    int SetMainOutput(int64_t, int64_t, int64_t, const CDeviceMode&) override { return 0; }
    int SetTrimOutput(int64_t, const CDeviceMode&) override { return 0; }
    int SetupLiveInput(int i, const CDeviceMode&) override { return liveSetUp.push_back(i), i; }
    int ReleaseLiveInput(int i) override { return liveReleased.push_back(i), 0; }
    int ReleaseTrimOutputs() override { return 0; }
    std::vector<MixDevice*> OutputDevices() override { return outputs; }
    std::vector<MixDevice*> ExportDevices() override { return exports; }
    std::vector<MixDevice*> SecondaryOutputDevices() override { return outputs; }
    int ApplyDeviceMode(MixDevice* d, const CDeviceMode&) override {
        return applied.push_back(d), 0;
    }
    int StopDevice(MixDevice* d) override { return stopped.push_back(d), 0; }
    int RestartPreviewOutputs(int) override { return 0; }
    void SetAudioMixer(MultiGraphMixer* m) override { audioMixer = m; }
    int SetWindowSize(int which, int w, int h) override {
        windows.push_back({which, w, h});
        return 0;
    }
};

class Players : public ::testing::Test {
protected:
    void SetUp() override {
        hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
        g_ConfigStore.mainConfig.iPrebufferMode = 2;
        g_ConfigStore.mainConfig.iWaitForFullBuffering = 0;
        seams.deviceHost = [this] { return &host; };
        seams.makeMixer = [this](OutputPlayerSeams::MixerKind kind) {
            auto m = std::make_unique<FakePlayerMixer>(
                kind, kind == OutputPlayerSeams::MixerKind::Audio ? audioOpen : videoOpen);
            m->closedInUse = &closedInUse;
            made.push_back(m.get());
            return m;
        };
        mode.data.width = 1280;
        mode.data.height = 720;
        mode.data.frameDurationA = mode.data.frameDurationB = mode.data.frameDurationC = 400000;
    }
    // A kernel whose main player (made with the seams) plays to the card.
    std::unique_ptr<AppPlayKernel> KernelOn(FakeDevice& card) {
        host.outputs = {&card};
        KernelParts parts;
        parts.playerFactory = MainPlayerFactory(seams);
        auto kernel = std::make_unique<AppPlayKernel>(parts);
        PlayKernelModeSet set;
        set.modes[0] = &mode;
        EXPECT_EQ(kernel->SetDeviceModes(&set), 0);
        return kernel;
    }
    FakeHost host;
    OutputPlayerSeams seams;  // what the players are made with
    std::vector<FakePlayerMixer*> made;
    int videoOpen = 0, audioOpen = 0;
    int closedInUse = 0;
    CDeviceMode mode;
    BaseDeviceLib* pluginA = reinterpret_cast<BaseDeviceLib*>(0xA0);
    BaseDeviceLib* pluginB = reinterpret_cast<BaseDeviceLib*>(0xB0);
};

TEST_F(Players, TheModesDeviceWinsThenADeviceOfferingTheFormatThenAnyVideoOutput) {
    FakeDevice first("First", 0, kDeviceMediaAudioVideo, pluginA);
    FakeDevice saved("Saved", 1, kDeviceMediaAudioVideo, pluginB);
    FakeDevice narrow("Narrow", 0, kDeviceMediaVideo, pluginA, 720);
    struct Case {
        const char* deviceName;
        int deviceIndex;
        std::vector<MixDevice*> outputs;
        MixDevice* chosen;
        const char* mainModeName;  // the player's main mode after the choice
    };
    for (const Case& c : {Case{"Saved", 1, {&first, &saved}, &saved, ""},
                          Case{"Gone", 3, {&narrow, &saved}, &saved, "Saved mode"},
                          Case{"Gone", 3, {&narrow}, &narrow, ""}}) {
        SCOPED_TRACE(c.deviceName);
        host.outputs = c.outputs;
        std::snprintf(mode.data.deviceName, sizeof mode.data.deviceName, "%s", c.deviceName);
        mode.data.deviceIndex = c.deviceIndex;
        CSingleOutPlayer player(seams);
        player.SetDeviceMode(&mode);
        ASSERT_EQ(player.Create(0, 4, 32, 0, 0), 0);
        EXPECT_EQ(player.VideoDevice(), c.chosen);
        EXPECT_STREQ(player.MainMode().data.displayName, c.mainModeName);
        ASSERT_NE(player.VideoMixer(), nullptr);
        EXPECT_EQ(static_cast<FakePlayerMixer*>(player.VideoMixer())->LayerCount(), 4);
        EXPECT_EQ(static_cast<FakePlayerMixer*>(player.VideoMixer())->device, c.chosen);
    }
}

TEST_F(Players, AudioComesFromTheSamePluginAndIndexOrNotAtAll) {
    FakeDevice video("Card", 0, kDeviceMediaVideo, pluginA);
    FakeDevice otherPlugin("Sound", 0, kDeviceMediaAudio, pluginB);
    FakeDevice sameIndex("CardAudio", 0, kDeviceMediaAudio, pluginA);
    videoOpen = 3;
    audioOpen = 5;
    {
        host.outputs = {&video, &otherPlugin};
        CSingleOutPlayer player(seams);
        player.SetDeviceMode(&mode);
        EXPECT_EQ(player.Create(0, 2, 32, 0, 0), 3);  // the video mixer's Open result
        EXPECT_EQ(player.AudioMixer(), nullptr);
    }
    {
        host.outputs = {&video};
        host.exports = {&sameIndex};
        CSingleOutPlayer player(seams);
        player.SetDeviceMode(&mode);
        EXPECT_EQ(player.Create(0, 2, 32, 0, 0), 5);  // the audio mixer's
        ASSERT_NE(player.AudioMixer(), nullptr);
        EXPECT_EQ(static_cast<FakePlayerMixer*>(player.AudioMixer())->LayerCount(), 32);
        EXPECT_EQ(host.audioMixer, player.AudioMixer());
        player.Release();
        EXPECT_EQ(host.audioMixer, nullptr);
    }
    {
        host.outputs = {&otherPlugin};  // audio only: no mixer, no failure
        host.exports.clear();
        CSingleOutPlayer player(seams);
        player.SetDeviceMode(&mode);
        EXPECT_EQ(player.Create(0, 2, 32, 0, 0), 0);
        EXPECT_EQ(player.VideoMixer(), nullptr);
        EXPECT_EQ(player.VideoDevice(), nullptr);
    }
}

TEST_F(Players, LiveInputsAndModeSetters) {
    CSingleOutPlayer player(seams);
    EXPECT_EQ(player.SetDeviceMode(nullptr), -1);
    EXPECT_EQ(player.SetLiveMode(0, nullptr), -1);
    CDeviceMode live;
    live.data.liveInputEnable = 1;
    live.data.width = 640;
    ASSERT_EQ(player.SetDeviceMode(&mode), 0);
    ASSERT_EQ(player.SetLiveMode(2, &live), 0);
    EXPECT_EQ(player.LiveMode(2).data.width, 1280);  // runs in the main output's format
    ASSERT_EQ(player.Create(0, 2, 32, 0, 0), 0);
    EXPECT_EQ(host.liveSetUp, std::vector<int>{2});
    host.liveSetUp.clear();
    EXPECT_EQ(player.RestartLiveInputs(-1), 3);
    EXPECT_EQ(host.liveSetUp, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(player.RestartLiveInputs(7), 0);
    EXPECT_EQ(host.liveSetUp.size(), 4u);
    player.Release();
    EXPECT_EQ(host.liveReleased, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Players, BufferingFollowsThePrebufferSetting) {
    CSingleOutPlayer player(seams);
    player.SetDeviceMode(&mode);
    ASSERT_EQ(player.Create(0, 2, 32, 0, 0), 0);
    ASSERT_NE(player.Queues(), nullptr);
    EXPECT_EQ(player.Queues()->RingSize(), 16);
    player.StartBuffering(false);
    EXPECT_EQ(player.Queues()->IsBuffering(), 1);
    ASSERT_TRUE(player.Queues()->WaitCommandsDone(30000));
    EXPECT_EQ(player.Queues()->BufferingApplied(), 1);
    g_ConfigStore.mainConfig.iPrebufferMode = 0;  // buffering off: start stops it
    player.StartBuffering(false);
    EXPECT_EQ(player.Queues()->IsBuffering(), 0);
    ASSERT_TRUE(player.Queues()->WaitCommandsDone(30000));
    EXPECT_EQ(player.Queues()->BufferingApplied(), 0);
}

// A Pause asks the queues to stop buffering and returns before the control thread has done
// it; a Play or Cue right after must still start buffering again, not find it still on.
TEST_F(Players, BufferingAskedForRightAfterAPauseIsNotSkipped) {
    FakeDevice card("Card", 0, kDeviceMediaAudioVideo, pluginA);
    {
        const std::unique_ptr<AppPlayKernel> playing = KernelOn(card);
        AppPlayKernel& kernel = *playing;
        ASSERT_FALSE(made.empty());
        FrameQueueControl* queues = made[0]->queues;
        ASSERT_NE(queues, nullptr);
        // The video filler's first frame waits until the test lets it go, so the stop that
        // the Pause asks for stays pending meanwhile.
        hx::Event rendering(true, false), release(true, false);
        std::atomic<bool> gated{false};
        made[0]->onRender = [&] {
            if (gated.exchange(true)) return;
            rendering.set();
            release.wait(30000);  // a hang limit only
        };
        ASSERT_EQ(kernel.StartBuffering(), 0);
        ASSERT_TRUE(rendering.wait(30000));
        ASSERT_TRUE(queues->WaitCommandsDone(30000));
        ASSERT_EQ(queues->BufferingApplied(), 1);

        kernel.Pause();
        EXPECT_EQ(kernel.IsBuffering(), 0);  // as asked, though not yet applied
        kernel.StartBuffering();  // what Play and Cue do
        EXPECT_EQ(kernel.IsBuffering(), 1);
        release.set();
        ASSERT_TRUE(queues->WaitCommandsDone(30000));
        EXPECT_EQ(queues->BufferingApplied(), 1);
        // The filler may be calling the hook right now: it is not replaced
        // under it. StopAll ends the fillers before it returns, so the hook's
        // events and flag outlive every call.
        kernel.StopAll();
    }
}

// The fillers compose through the mixers. A release closed and deleted the
// mixers while the fillers still ran and still held them: the next pass of a
// filler called into a deleted mixer.
TEST_F(Players, ReleaseEndsTheFillersBeforeItClosesTheMixers) {
    FakeDevice card("Card", 0, kDeviceMediaAudioVideo, pluginA);
    host.outputs = {&card};
    CSingleOutPlayer player(seams);
    player.SetDeviceMode(&mode);
    ASSERT_EQ(player.Create(0, 2, 32, 0, 0), 0);
    ASSERT_EQ(made.size(), 2u);
    ASSERT_EQ(player.Queues()->Video()->mixer(), made[0]);
    player.StartBuffering(false);
    hx::testing::WaitFor([&] { return player.Queues()->Video()->FillerRunning(); });
    ASSERT_TRUE(player.Queues()->Video()->FillerRunning());
    player.Release();
    EXPECT_EQ(closedInUse, 0);
}

// A stop gives back the pictures composed ahead and the devices' samples
// before the sources go: the sources' decoders finish the pictures they still
// have in flight as they shut down, and the two would add up at the stop.
TEST_F(Players, ReleaseStopsTheDevicesAndEmptiesTheRingBeforeTheSourcesGo) {
    struct Watched : NoSources {
        std::function<void()> onRelease;
        void ReleaseAll() override {
            if (onRelease) onRelease();
        }
    };
    Watched* sources = nullptr;
    seams.makeSources = [&sources] {
        auto s = std::make_unique<Watched>();
        sources = s.get();
        return s;
    };
    FakeDevice card("Card", 0, kDeviceMediaAudioVideo, pluginA);
    const std::unique_ptr<AppPlayKernel> playing = KernelOn(card);
    AppPlayKernel& kernel = *playing;
    ASSERT_FALSE(made.empty());
    ASSERT_NE(sources, nullptr);
    FrameQueueControl* queues = made[0]->queues;
    ASSERT_NE(queues, nullptr);
    made[0]->pictureBytes = 64 * 1024;
    const auto picturesHeld = [queues] {
        int n = 0;
        for (const FrameSlot& s : queues->Video()->m_Slots) n += s.bufferA != nullptr;
        return n;
    };
    ASSERT_EQ(kernel.StartBuffering(), 0);
    hx::testing::WaitFor([&] { return picturesHeld() > 0; });
    ASSERT_GT(picturesHeld(), 0);
    bool released = false;
    sources->onRelease = [&] {
        if (released) return;  // the player's destructor releases again, with its queues gone
        released = true;
        EXPECT_FALSE(queues->Video()->FillerRunning());
        EXPECT_FALSE(queues->Audio()->FillerRunning());
        EXPECT_EQ(picturesHeld(), 0);
        EXPECT_NE(std::find(host.stopped.begin(), host.stopped.end(), &card), host.stopped.end());
    };
    kernel.StopAll();
    EXPECT_TRUE(released);
    EXPECT_EQ(closedInUse, 0);
}

TEST_F(Players, KernelPlaysToTheMainPlayerThroughItsFactory) {
    FakeDevice card("Card", 0, kDeviceMediaAudioVideo, pluginA);
    host.outputs = {&card};
    {
        KernelParts parts;
        parts.playerFactory = MainPlayerFactory(seams);
        AppPlayKernel kernel(parts);
        PlayKernelModeSet set;
        set.modes[0] = &mode;
        ASSERT_EQ(kernel.SetDeviceModes(&set), 0);
        ASSERT_EQ(made.size(), 2u);  // video and audio mixer
        for (FakePlayerMixer* m : made) EXPECT_EQ(m->GetPlayKernel(), &kernel);
        kernel.SetPreviewWindowRect(0, 0, 640, 360);
        EXPECT_EQ(host.windows.back(), (std::array<int, 3>{0, 640, 359}));
        EXPECT_EQ(kernel.IsBuffering(), 0);
        kernel.StopAll();
    }
}

// While the output side lives it is the device host of every mixer its seams
// make, and through it the mixers give a device its mode the way the players
// do: the program's frame rate follows the mode. A mixer outliving the side
// finds no host.
TEST(OutputSide, TheMixersUseTheSidesHostAndGiveModesAsThePlayersDo) {
    DeviceManager devices;
    auto side = std::make_unique<OutputSide>(devices);
    auto* host = dynamic_cast<MixerDeviceHost*>(side->DeviceHost());
    ASSERT_NE(nullptr, host);
    std::vector<std::unique_ptr<MultiGraphMixer>> mixers;
    for (auto kind : {OutputPlayerSeams::MixerKind::MainVideo,
                      OutputPlayerSeams::MixerKind::TrimVideo, OutputPlayerSeams::MixerKind::Audio})
        mixers.push_back(side->PlayerSeams().makeMixer(kind));
    for (const auto& m : mixers) EXPECT_EQ(host, m->DeviceHost());
    const double before = DefaultFrameRate;
    FakeDevice device("Mixer Out", 0, kDeviceMediaVideo, nullptr);
    CDeviceMode mode;
    mode.data.width = 720;
    mode.data.frameDurationA = 200000;  // 50 frames per second
    host->ApplyMode(&device, mode);
    EXPECT_EQ(720, device.m_mode.data.width);
    EXPECT_DOUBLE_EQ(50.0, DefaultFrameRate);
    SetDefaultFrameRateFromDuration(static_cast<int64_t>(1e7 / before));
    side.reset();
    for (const auto& m : mixers) EXPECT_EQ(nullptr, m->DeviceHost());
}

// A player made with the side's seams may outlive the side (the trim window
// goes after the program's end has taken the devices away): from then on it
// finds no devices instead of freed ones.
TEST(OutputSide, APlayerOutlivingTheSideFindsNoDevices) {
    hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
    auto devices = std::make_unique<DeviceManager>();
    auto side = std::make_unique<OutputSide>(*devices);
    const OutputPlayerSeams seams = side->PlayerSeams();
    ASSERT_EQ(seams.deviceHost(), side->DeviceHost());
    side.reset();
    devices.reset();
    EXPECT_EQ(seams.deviceHost(), nullptr);
    CTrimOutPlayer player(seams);
    CDeviceMode mode;
    player.SetDeviceMode(&mode);
    EXPECT_EQ(player.Create(0, 1, 16), 0);
    EXPECT_EQ(player.VideoDevice(), nullptr);
    player.Release();
}

}  // namespace
