// The frame queues driving the generic renderer plug-in: its streaming
// threads pull through the queues' callbacks, first on demand, then from the
// buffered rings, every frame in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/StartWaits.h"
#include "app/engine/PlayKernel.h"
#include "app/engine/output/FrameQueue.h"
#include "common/core/Timecode.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "plugins/framework/tests/PluginTestHost.h"
#include "common/testing/WaitFor.h"

namespace {

struct Kernel : PlayKernel {
    std::atomic<int> videoFrames{0}, audioFrames{0};
    int GetVideoTime(double* s, double* e) override {
        *s = videoFrames * 400000.0;
        *e = *s + 400000.0;
        return 0;
    }
    int GetAudioTime(double* s, double* e) override {
        *s = audioFrames * 400000.0;
        *e = *s + 400000.0;
        return 0;
    }
    int AdvanceVideoFrame() override { return ++videoFrames, 0; }
    int AdvanceAudioFrame() override { return ++audioFrames, 0; }
};

// Stamps each composed frame with its start time and writes it into the
// device's sample, recording what the device got.
struct StampMixer : QueueMixer {
    PlayKernel* kernel = nullptr;
    std::mutex m;
    std::vector<int64_t> delivered;
    PlayKernel* QueueKernel() override { return kernel; }
    int RenderFrame(FrameSlot* slot, int, int64_t start, int64_t) override {
        slot->frame.startTime = start;
        slot->start = start;
        slot->end = start + 400000;
        return 0;
    }
    int DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned) override {
        BYTE* data = nullptr;
        if (sample && SUCCEEDED(sample->GetPointer(&data)) && data && sample->GetSize() >= 8)
            std::memcpy(data, &frame->startTime, 8);
        std::lock_guard<std::mutex> g(m);
        delivered.push_back(frame->startTime);
        return 0;
    }
    int PushPreview(MixFrame*, IMediaSample*, unsigned) override { return 0; }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return delivered.size();
    }
};

// Composes each frame into its entry's own picture, stamped with its start
// time, as the video mixer does; an entry delivered for the last time trades
// its picture into the sample, any other is copied. Records the stamp each
// sample carried and the frame it was meant to carry.
struct TradingMixer : QueueMixer {
    static constexpr int64_t kBytes = int64_t(1280) * 720 * 4;
    PlayKernel* kernel = nullptr;
    std::mutex m;
    std::vector<std::pair<int64_t, int64_t>> shown;  // (sample's stamp, frame's)
    std::set<const uint8_t*> pictures;  // every picture composed into
    std::atomic<int> traded{0}, copied{0};
    PlayKernel* QueueKernel() override { return kernel; }
    int RenderFrame(FrameSlot* slot, int, int64_t start, int64_t) override {
        uint8_t* picture = slot->Picture(kBytes);
        if (!picture) return -1;
        {
            std::lock_guard<std::mutex> g(m);
            pictures.insert(picture);
        }
        // The whole picture is written, as a composition writes it.
        std::memset(picture, 0, kBytes);
        std::memcpy(picture, &start, 8);
        std::memcpy(picture + kBytes - 8, &start, 8);
        slot->frame.data = picture;
        slot->frame.dataCapacity = kBytes;
        slot->frame.startTime = start;
        slot->start = start;
        slot->end = start + 400000;
        return 0;
    }
    int DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned) override {
        BYTE* data = nullptr;
        if (frame->data && SUCCEEDED(sample->GetPointer(&data)) && sample->GetSize() >= kBytes)
            std::memcpy(data, frame->data, kBytes);
        ++copied;
        Record(frame, sample);
        return 0;
    }
    int PushPreview(MixFrame*, IMediaSample*, unsigned) override { return 0; }
    int DeliverLast(FrameSlot* slot, IMediaSample* sample, unsigned changed) override {
        if (!TradeSlotPicture(*slot, sample, kBytes))
            return QueueMixer::DeliverLast(slot, sample, changed);
        ++traded;
        Record(&slot->frame, sample);
        slot->frame.data = slot->bufferA;
        return 0;
    }
    void Record(const MixFrame* frame, IMediaSample* sample) {
        BYTE* data = nullptr;
        int64_t head = -1, tail = -1;
        if (SUCCEEDED(sample->GetPointer(&data)) && data && sample->GetSize() >= kBytes) {
            std::memcpy(&head, data, 8);
            std::memcpy(&tail, data + kBytes - 8, 8);
        }
        std::lock_guard<std::mutex> g(m);
        shown.emplace_back(head == tail ? head : -1, frame->startTime);
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return shown.size();
    }
};

// The window-output plug-in's generic renderer at 720p25, fed through a
// frame queue control by the two mixers a test gives, its graph running.
// Declared after the mixers, it stops before they go.
struct RunningGenericRenderer {
    PluginTestHost host{"Device_GpuWindowOut"};
    FrameQueueControl control;
    MixDevice* device = nullptr;
    int hostObject = 0;
    bool outputsSet = false, graphBuilt = false;

    // Adds a test failure and gives false at the first step that fails.
    bool Start(QueueMixer& video, QueueMixer& audio) {
        hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
        ft::registerAll();
        DefaultFrameRate = 25;
        if (!host.plugin) return Failed("the plug-in did not load");
        MixDeviceList devices;
        host.plugin->GetDevices(&devices);
        if (devices.empty()) return Failed("the plug-in offers no device");
        device = devices.front();
        CDeviceMode wanted;
        wanted.data.width = 1280;
        wanted.data.height = 720;
        wanted.data.frameDurationA = 400000.0;
        CDeviceMode* mode = device->FindMode(&wanted, 0);
        if (!mode) return Failed("no 720p25 mode");
        device->m_mode.data = mode->data;
        if (control.Init(2, &mode->data) != 0) return Failed("the queues did not start");
        control.SetVideoOutput(device, &video);
        control.SetAudioOutput(device, &audio);
        outputsSet = true;
        hx::testing::WaitFor([&] { return device->m_videoCallback && device->m_audioCallback; });
        if (!device->m_videoCallback) return Failed("the device got no video callback");
        if (device->BuildGraph(&hostObject, nullptr) != 0) return Failed("no graph");
        graphBuilt = true;
        if (!SUCCEEDED(device->Run())) return Failed("the graph did not run");
        return true;
    }
    // The mixers' records are final once it returns.
    void Stop() {
        if (graphBuilt) device->Stop();
        if (outputsSet) {
            device->SetVideoCallback(nullptr, nullptr);
            device->SetAudioCallback(nullptr, nullptr);
        }
        if (graphBuilt) device->ReleaseGraph();
        if (outputsSet) control.StopAll();
        outputsSet = graphBuilt = false;
    }
    ~RunningGenericRenderer() { Stop(); }

    static bool Failed(const char* what) {
        ADD_FAILURE() << what;
        return false;
    }
};

TEST(QueueDevice, GenericRendererPullsOnDemandThenFromTheRingsInOrder) {
    Kernel kernel;
    StampMixer video, audio;
    video.kernel = audio.kernel = &kernel;
    RunningGenericRenderer output;
    ASSERT_TRUE(output.Start(video, audio));
    FrameQueueControl& control = output.control;

    // On demand: each pull renders its own frame.
    hx::testing::WaitFor([&] { return video.Count() >= 20; });
    EXPECT_GE(video.Count(), 20u);
    EXPECT_GT(control.Video()->m_nRenderedByPull.load(), 0);

    // Buffered: the fillers run ahead, the device takes the oldest frame.
    control.StartBuffering(1);
    ASSERT_TRUE(control.WaitCommandsDone(30000));
    ASSERT_TRUE(control.BufferingApplied());
    const size_t before = video.Count();
    hx::testing::WaitFor([&] { return video.Count() >= before + 40; });
    EXPECT_GE(video.Count(), before + 40);
    EXPECT_EQ(control.GetLostFrames(), 0);
    EXPECT_GT(control.Audio()->m_nServedPulls.load(), 0);

    output.Stop();

    // Every buffered frame reached the device once and in order (the first
    // one after the switch may repeat the frame shown while the ring filled).
    std::lock_guard<std::mutex> g(video.m);
    int steps = 0, jumps = 0;
    for (size_t i = before + 1; i < video.delivered.size(); ++i) {
        const int64_t d = video.delivered[i] - video.delivered[i - 1];
        if (d == 400000)
            ++steps;
        else if (d != 0)  // 0: the held first frame while the ring fills
            ++jumps;
    }
    EXPECT_GE(steps, 30);
    EXPECT_LE(jumps, 1);  // at most at the switch from on demand
}

// The generic renderer's samples take each entry's picture by a trade, on
// demand and from the ring; an entry held while the ring fills is shown again
// and so is copied, keeping its picture. Every sample carries the picture of
// the frame it was handed, though the buffers go round between the samples
// and the ring's entries.
TEST(QueueDevice, GenericRendererSamplesTakeTheEntriesPicturesByTrade) {
    Kernel kernel;
    TradingMixer video;
    StampMixer audio;
    video.kernel = audio.kernel = &kernel;
    RunningGenericRenderer output;
    ASSERT_TRUE(output.Start(video, audio));
    FrameQueueControl& control = output.control;

    hx::testing::WaitFor([&] { return video.Count() >= 10; });
    EXPECT_GT(video.traded.load(), 0);  // on demand
    control.StartBuffering(1);
    ASSERT_TRUE(control.WaitCommandsDone(30000));
    ASSERT_TRUE(control.BufferingApplied());
    const int before = video.traded.load();
    // More frames than the ring holds: every entry's buffer has gone round.
    hx::testing::WaitFor([&] { return video.traded.load() >= before + 40; });
    EXPECT_GE(video.traded.load(), before + 40);
    const int ring = control.Video()->m_nRingSize.load();

    output.Stop();

    std::lock_guard<std::mutex> g(video.m);
    for (size_t i = 0; i < video.shown.size(); ++i)
        EXPECT_EQ(video.shown[i].first, video.shown[i].second) << "delivery " << i;
    // The pictures that went round (the sample's own among them) are no more
    // than the ring's entries: an entry traded for the last time leaves the
    // buffer it got to the next entry composed, not idle in itself.
    EXPECT_LE(video.pictures.size(), static_cast<size_t>(ring));
}

}  // namespace
