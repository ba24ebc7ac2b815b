// The source and mixer manager with fake sources: which clip kinds make a
// source and how they are opened, handles, attach and release, and that
// closes running in the background end before the manager lets go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/mixer/MultiGraphAudioMixer.h"
#include "app/engine/mixer/MultiGraphManager.h"
#include "app/engine/mixer/MultiGraphVideoMixer.h"
#include "common/model/Component.h"
#include "common/testing/WaitFor.h"
#include "app/engine/mixer/tests/MixerFakes.h"

using namespace mixertest;

namespace {

class TestManager : public MultiGraphManager {
public:
    using MultiGraphManager::MultiGraphManager;
};

// A source whose memory is handed out again as soon as it is freed, as a
// heap does sooner or later: a released source's address names the next one.
class RecycledSource : public FakeSource {
public:
    using FakeSource::FakeSource;
    static void* operator new(size_t n) {
        if (!inUse && n <= sizeof(slot)) {
            inUse = true;
            return slot;
        }
        return ::operator new(n);
    }
    static void operator delete(void* p) {
        if (p == slot)
            inUse = false;
        else
            ::operator delete(p);
    }
    alignas(std::max_align_t) static inline unsigned char slot[sizeof(FakeSource) + 64];
    static inline bool inUse = false;
};

// Every kind the manager knows gets a fake source; the last one made is kept.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int kind : {kClipVideo, kClipAudio, kClipGpuEffect, kClipImage, kClipTitle, kClipLive,
                         kClipEffectLayer})
            makers[kind] = [this, kind](const SourceOptions&) {
                auto* s = new FakeSource(kind == kClipGpuEffect ? 1 : 0, log);
                s->closeDelayMs = closeDelayMs;
                s->closeGate = closeGate;
                s->openResult = openResult;
                last = s;
                return static_cast<MixSource*>(s);
            };
        file = std::filesystem::temp_directory_path() /
            ("mixer-manager-clip-" + std::to_string(::getpid()) + ".avi");
        std::ofstream(file) << "x";
    }
    void TearDown() override { std::filesystem::remove(file); }

    std::unique_ptr<CComponent> Clip(int kind) {
        auto c = std::make_unique<CComponent>();
        c->header.kind = kind;
        c->header.reserved911 = 7;  // option byte
        c->header.reserved916 = 3;  // effect-layer option byte
        c->header.fieldOrder = 2;  // field-swap value
        c->header.pictureMute = 1;
        c->header.splitChannel = 4;
        return c;
    }

    std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
    MixSourceMakers makers;
    FakeSource* last = nullptr;
    uint32_t closeDelayMs = 0;
    std::shared_ptr<hx::Event> closeGate;  // when given, closes wait until it is set
    int openResult = 0;
    std::filesystem::path file;
};

TEST_F(ManagerTest, CreateSourceByClipKind) {
    const std::string path = file.string();
    const std::string missing = path + ".missing";
    struct Case {
        int kind;
        const char* path;
        int result;
        bool listed;
        int option, field;  // what Open receives (-1: not opened)
    };
    TestManager m({}, makers);
    m.MainMode().data.fieldOrder = 1;
    const Case cases[] = {
        {kClipVideo, path.c_str(), 0, true, 7, 2},
        {kClipImage, path.c_str(), 0, true, 7, 2},
        {kClipAudio, path.c_str(), 0, true, 7, 2},
        {kClipVideo, missing.c_str(), -1, true, 7, 2},  // listed all the same
        {kClipTitle, path.c_str(), 0, true, 7, 2},
        {kClipLive, path.c_str(), 0, true, 3, 2},
        {kClipEffectLayer, nullptr, 0, true, 3, 1},  // the output's field order
        {kClipGpuEffect, nullptr, 0, true, 7, 2},
        {kClipLive, nullptr, E_POINTER, false, -1, -1},
        {kClipTitle, nullptr, E_POINTER, false, -1, -1},
        {kClipDmx, path.c_str(), 0, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.kind << " path " << (c.path ? c.path : "-"));
        last = nullptr;
        SourceKey handle{99};
        auto clip = Clip(c.kind);
        EXPECT_EQ(c.result, m.CreateSource(c.path, &handle, clip.get(), 0, 0, 1));
        if (!c.listed) {
            EXPECT_EQ(99u, handle.value);
            EXPECT_EQ(nullptr, last);
            continue;
        }
        ASSERT_NE(nullptr, last);
        EXPECT_EQ(last, m.FindSource(handle).get());
        EXPECT_EQ(c.option, last->openOption);
        EXPECT_EQ(c.field, last->openField);
        EXPECT_EQ(1, last->Flags().exportMode);
    }
    EXPECT_EQ(0, m.CreateSource(path.c_str(), nullptr, nullptr, 0, 0, 0));
}

TEST_F(ManagerTest, SourcesTakeTheOutputFormatAndTheClipsMutes) {
    TestManager m({}, makers);
    m.MainMode().data.width = 1280;
    m.MainMode().data.height = 720;
    SourceKey h = kNoSource;
    auto video = Clip(kClipVideo);
    ASSERT_EQ(0, m.CreateSource(file.string().c_str(), &h, video.get(), 1, 0, 0));
    EXPECT_EQ(1280, last->m_outWidth);
    EXPECT_EQ(720, last->m_outHeight);
    EXPECT_EQ(1, last->Flags().videoOff);
    EXPECT_EQ(1, last->Flags().clipVideoOff);
    EXPECT_EQ(1, last->Flags().audioOff);  // a video clip's sound plays from its audio clip
    EXPECT_EQ(4, last->Flags().routing);
    auto layer = Clip(kClipEffectLayer);
    ASSERT_EQ(0, m.CreateSource(nullptr, &h, layer.get(), 0, 0, 0));
    EXPECT_EQ(0, last->Flags().routing);
}

TEST_F(ManagerTest, AFailedOpenListsNothing) {
    openResult = -5;
    TestManager m({}, makers);
    SourceKey h = kNoSource;
    auto clip = Clip(kClipVideo);
    EXPECT_EQ(-1, m.CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
    EXPECT_EQ(0, m.SourceCount());
    EXPECT_EQ(1, log->deletes.load());
}

// Every source a manager makes is made with the manager's options and reads
// the transport state the manager holds when it is made.
TEST_F(ManagerTest, SourcesAreMadeWithTheManagersOptionsAndTransport) {
    auto folders = std::make_shared<std::vector<std::string>>();
    makers[kClipVideo] = [this, folders](const SourceOptions& o) {
        folders->push_back(o.graphFolder);
        auto* s = new FakeSource(0, log);
        last = s;
        return static_cast<MixSource*>(s);
    };
    SourceOptions options;
    options.graphFolder = "/graphs";
    TestManager m(options, makers);
    auto clip = Clip(kClipVideo);
    SourceKey h = kNoSource;
    ASSERT_EQ(0, m.CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
    EXPECT_EQ(1, last->KernelTransportState());  // no kernel
    m.SetTransportState([] { return 4; });
    ASSERT_EQ(0, m.CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
    EXPECT_EQ(4, last->KernelTransportState());
    EXPECT_EQ((std::vector<std::string>{"/graphs", "/graphs"}), *folders);
}

TEST_F(ManagerTest, HandlesAreNeverReusedForALaterSource) {
    makers[kClipVideo] = [this](const SourceOptions&) {
        auto* s = new RecycledSource(0, log);
        last = s;
        return static_cast<MixSource*>(s);
    };
    TestManager m({}, makers);
    auto clip = Clip(kClipVideo);
    std::vector<SourceKey> handles;
    std::vector<MixSource*> addresses;
    for (int i = 0; i < 20; ++i) {
        SourceKey h = kNoSource;
        ASSERT_EQ(0, m.CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
        addresses.push_back(m.FindSource(h).get());
        handles.push_back(h);
        ASSERT_EQ(0, m.ReleaseSource(h));
        ASSERT_TRUE(m.WaitForCloses(5000));  // freed: its memory may serve the next one
    }
    // Every source lived at the same address, yet no handle repeats and a
    // binding's stale handle finds nothing.
    EXPECT_EQ(addresses.front(), addresses.back());
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(handles.end(), std::adjacent_find(handles.begin(), handles.end()));
    SourceKey fresh = kNoSource;
    ASSERT_EQ(0, m.CreateSource(file.string().c_str(), &fresh, clip.get(), 0, 0, 0));
    for (SourceKey h : handles) EXPECT_EQ(nullptr, m.FindSource(h));
    EXPECT_EQ(last, m.FindSource(fresh).get());
}

TEST_F(ManagerTest, ASourceReleasedWhileInUseClosesWhenItsLastUserLetsGo) {
    TestManager m({}, makers);
    SourceKey h = kNoSource;
    auto clip = Clip(kClipVideo);
    ASSERT_EQ(0, m.CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
    std::shared_ptr<MixSource> inUse = m.FindSource(h);
    ASSERT_NE(nullptr, inUse);
    ASSERT_EQ(0, m.ReleaseSource(h));
    ASSERT_TRUE(m.WaitForCloses(5000));
    EXPECT_EQ(nullptr, m.FindSource(h));
    EXPECT_EQ(0, log->closes.load());  // still in use: neither closed nor freed
    EXPECT_EQ(0, log->deletes.load());
    inUse->SetInactive(1);
    inUse.reset();
    EXPECT_EQ(1, log->closes.load());
    EXPECT_EQ(1, log->deletes.load());
}

TEST_F(ManagerTest, AttachDetachAndReleaseWithMixers) {
    TestManager m({}, makers);
    auto* mixer = new MultiGraphAudioMixer;
    mixer->AddLayer();
    mixer->AddLayer();
    EXPECT_EQ(-1, m.AddMixer(nullptr));
    EXPECT_EQ(0, m.AddMixer(mixer));
    EXPECT_EQ(0, m.AddMixer(mixer));  // listed once
    MultiGraphAudioMixer stranger;
    stranger.AddLayer();

    closeGate = std::make_shared<hx::Event>(true, false);
    SourceKey h = kNoSource;
    auto clip = Clip(kClipAudio);
    ASSERT_EQ(0, m.CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
    MixerBinding b{mixer, 1};
    EXPECT_EQ(0, m.AttachSource(h, &b));
    EXPECT_TRUE(mixer->HoldsHandle(h));
    MixerBinding other{&stranger, 0};
    EXPECT_EQ(0, m.AttachSource(h, &other));  // not one of the manager's mixers
    EXPECT_FALSE(stranger.HoldsHandle(h));
    EXPECT_EQ(-1, m.AttachSource(kNoSource, &b));

    EXPECT_EQ(-1, m.ReleaseSource(SourceKey{h.value + 1000}));
    EXPECT_EQ(0, m.PendingCloses());
    EXPECT_EQ(0, m.ReleaseSource(h));
    // Unlisted and detached at once; the close is still running.
    EXPECT_FALSE(mixer->HoldsHandle(h));
    EXPECT_EQ(nullptr, m.FindSource(h));
    EXPECT_EQ(0, log->closes.load());
    int level = 5, over = 5;
    EXPECT_EQ(-1, m.GetSourceChannelPeak(h, 0, &level, &over));
    EXPECT_EQ(0, level);
    EXPECT_EQ(0, over);
    closeGate->set();
    EXPECT_EQ(0, m.Release());
    EXPECT_EQ(1, log->closes.load());
    EXPECT_EQ(1, log->deletes.load());
}

TEST_F(ManagerTest, MixersTakeOnlySourcesWithTheirKindOfStream) {
    MultiGraphAudioMixer sound;
    MultiGraphVideoMixerHlvx picture;
    for (MultiGraphMixer* m :
         {static_cast<MultiGraphMixer*>(&sound), static_cast<MultiGraphMixer*>(&picture)}) {
        m->AddLayer();
        m->Mode().data.frameDurationA = 400000;
        m->Mode().data.frameDurationC = 200000;
        m->Mode().data.width = 320;
    }
    struct Case {
        int kindMarker, videoStreams, audioStreams;
        bool sound, picture;
    };
    const Case cases[] = {
        {0, 1, 0, false, true},  // a picture without sound
        {0, 0, 1, true, false},  // sound only
        {0, 0, -1, true, false},  // sound not known yet: taken
        {1, 0, 0, true, true},  // a transition has no streams of its own
    };
    SourceKey handle = kNoSource;
    for (const Case& c : cases) {
        FakeSource s(c.kindMarker);
        s.SetVideoStreams(c.videoStreams);
        s.audioStreams = c.audioStreams;
        ++handle.value;
        EXPECT_EQ(0, sound.AttachToLayer(&s, handle, 0));
        EXPECT_EQ(0, picture.AttachToLayer(&s, handle, 0));
        EXPECT_EQ(c.sound, sound.HoldsHandle(handle)) << handle.value;
        EXPECT_EQ(c.picture, picture.HoldsHandle(handle)) << handle.value;
        if (c.picture) {
            EXPECT_EQ(320, s.m_outWidth);
            EXPECT_EQ(400000, s.m_frameQuantum);  // the picture mixer attached last
        }
        sound.DetachFromLayers(handle);
        picture.DetachFromLayers(handle);
    }
    EXPECT_EQ(-1, sound.AttachToLayer(nullptr, SourceKey{1}, 0));
    FakeSource s;
    EXPECT_EQ(0, sound.AttachToLayer(&s, SourceKey{50}, 7));  // no such layer
    EXPECT_FALSE(sound.HoldsHandle(SourceKey{50}));
}

TEST_F(ManagerTest, ReleaseWaitsForBackgroundClosesBeforeItLetsGo) {
    closeGate = std::make_shared<hx::Event>(true, false);
    closeDelayMs = 50;  // still closing when the manager goes
    auto m = std::make_unique<TestManager>(SourceOptions{}, makers);
    auto clip = Clip(kClipVideo);
    for (int i = 0; i < 4; ++i) {
        SourceKey h = kNoSource;
        ASSERT_EQ(0, m->CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
        ASSERT_EQ(0, m->ReleaseSource(h));
    }
    SourceKey kept = kNoSource;
    ASSERT_EQ(0, m->CreateSource(file.string().c_str(), &kept, clip.get(), 0, 0, 0));
    EXPECT_EQ(4, m->PendingCloses());
    // The destructor releases the converter pool: by then every source is
    // closed and deleted, the background ones included.
    closeGate->set();
    m.reset();
    EXPECT_EQ(5, log->closes.load());
    EXPECT_EQ(5, log->deletes.load());
}

// The close thread takes a released source over at once: when it runs
// before the releasing caller gets on, the source still closes there, and
// the caller (the kernel's scheduler) never waits for a close.
TEST_F(ManagerTest, AReleasedSourceClosesOnItsThreadEvenWhenThatThreadRunsFirst) {
    class FirstComeManager : public MultiGraphManager {
    public:
        FirstComeManager(std::shared_ptr<SourceLog> l, MixSourceMakers makers)
            : MultiGraphManager({}, std::move(makers)), log(std::move(l)) {}
        void CloseStarted(SourceKey) override {
            closedFirst = log->closing.wait(hx::testing::kHangLimitMs);
        }
        std::shared_ptr<SourceLog> log;
        bool closedFirst = false;
    };
    FirstComeManager m(log, makers);
    SourceKey h = kNoSource;
    auto clip = Clip(kClipVideo);
    ASSERT_EQ(0, m.CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
    ASSERT_EQ(0, m.ReleaseSource(h));
    EXPECT_TRUE(m.closedFirst) << "the close waited for the releasing caller";
    ASSERT_TRUE(m.WaitForCloses(10000));
    EXPECT_EQ(1, log->closes.load());
    EXPECT_NE(std::this_thread::get_id(), log->closer.load());
}

// A source whose graph build hangs until the test lets it go. Everything it
// reports lives outside it: it is freed on its own worker once the build ends.
struct HangState {
    hx::Event building{true, false};
    hx::Event release{true, false};
    hx::Event deleted{true, false};
    std::atomic<int> buildsEnded{0};
};

class HangingSource : public FakeSource {
public:
    HangingSource(std::shared_ptr<HangState> state, std::shared_ptr<SourceLog> log)
        : FakeSource(0, std::move(log)), state_(std::move(state)) {}
    ~HangingSource() override {
        StopWorkerBeforeFree();
        state_->deleted.set();
    }
    int Open(const char*, int, int) override { return StartWorkerAndWait(); }
    void Close() override { StopWorker(); }
    int OnWorkerStart() override {
        state_->building.set();
        state_->release.wait(120000);  // a limit on the hang only
        // The source is still alive here: its fields are written after the hang.
        m_videoStreams = 2;
        state_->buildsEnded.fetch_add(1);
        return 0;
    }

private:
    std::shared_ptr<HangState> state_;
};

// A build that hangs past the open's limit: CreateSource answers -1 while the
// build still hangs and lists nothing; the source is freed by its worker once
// the build ends, and nothing touches it after (the address sanitizer would
// see it). A manager that goes meanwhile does not wait for the hang either.
TEST_F(ManagerTest, AHangingGraphBuildDoesNotHoldCreateSource) {
    auto state = std::make_shared<HangState>();
    makers[kClipVideo] = [this, state](const SourceOptions&) {
        return static_cast<MixSource*>(new HangingSource(state, log));
    };
    auto clip = Clip(kClipVideo);
    {
        TestManager m({}, makers);
        SourceKey h{7};
        EXPECT_EQ(-1, m.CreateSource(file.string().c_str(), &h, clip.get(), 0, 0, 0));
        EXPECT_TRUE(state->building.wait(0));
        EXPECT_EQ(0, state->buildsEnded.load()) << "CreateSource waited for the hang";
        EXPECT_EQ(0, m.SourceCount());
        EXPECT_EQ(0, log->deletes.load());
    }
    EXPECT_EQ(0, state->buildsEnded.load()) << "the manager waited for the hang";
    state->release.set();
    ASSERT_TRUE(state->deleted.wait(60000));
    EXPECT_EQ(1, state->buildsEnded.load());
}

// A plain delete of a source whose worker is stuck in its build returns while
// the build still hangs; the worker frees the source when the build returns,
// and writes its fields before that (the address sanitizer would see a free
// under it).
TEST_F(ManagerTest, DeletingASourceWithAStuckWorkerDoesNotWaitForIt) {
    auto state = std::make_shared<HangState>();
    auto* source = new HangingSource(state, log);
    ASSERT_EQ(0, source->StartWorker());
    ASSERT_TRUE(state->building.wait(hx::testing::kHangLimitMs));
    auto deleted = std::async(std::launch::async, [source] { delete source; });
    const bool returned = deleted.wait_for(hx::testing::kHangLimit) == std::future_status::ready;
    const int endedWhenReturned = state->buildsEnded.load();
    state->release.set();
    EXPECT_TRUE(returned) << "delete waited for the stuck worker";
    EXPECT_EQ(0, endedWhenReturned);
    ASSERT_TRUE(state->deleted.wait(hx::testing::kHangLimitMs));
    EXPECT_EQ(1, state->buildsEnded.load());
    // The base's destructor counts the delete just after the source said it went.
    EXPECT_TRUE(hx::testing::WaitFor([&] { return log->deletes.load() == 1; }));
}

// The mixers reach devices only through the host they are handed: a device
// manager that exists is not a way around it.
TEST(MixerDeviceHost, WithoutAHostNoDeviceIsTouchedEvenWithADeviceManager) {
    DeviceManager manager;
    FakeDevice device(16, 16);
    MultiGraphAudioMixer audio;
    audio.AddLayer();
    EXPECT_EQ(-1, audio.Open(&device, nullptr));
    MultiGraphVideoMixer video;
    video.AddLayer();
    EXPECT_EQ(-1, video.Open(&device, nullptr));
    EXPECT_EQ(0, device.builds);
}

}  // namespace
