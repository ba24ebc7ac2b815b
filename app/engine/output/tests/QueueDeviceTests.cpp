// The frame queues driving the generic renderer plug-in: its streaming
// threads pull through the queues' callbacks, first on demand, then from the
// buffered rings, every frame in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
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

TEST(QueueDevice, GenericRendererPullsOnDemandThenFromTheRingsInOrder) {
    hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
    ft::registerAll();
    DefaultFrameRate = 25;
    PluginTestHost host("Device_GpuWindowOut");
    ASSERT_NE(host.plugin, nullptr);
    MixDeviceList devices;
    host.plugin->GetDevices(&devices);
    ASSERT_FALSE(devices.empty());
    MixDevice* device = devices.front();
    CDeviceMode wanted;
    wanted.data.width = 1280;
    wanted.data.height = 720;
    wanted.data.frameDurationA = 400000.0;
    CDeviceMode* mode = device->FindMode(&wanted, 0);
    ASSERT_NE(mode, nullptr);
    device->m_mode.data = mode->data;

    Kernel kernel;
    StampMixer video, audio;
    video.kernel = audio.kernel = &kernel;
    FrameQueueControl control;
    ASSERT_EQ(control.Init(2, &mode->data), 0);
    control.SetVideoOutput(device, &video);
    control.SetAudioOutput(device, &audio);
    hx::testing::WaitFor([&] { return device->m_videoCallback && device->m_audioCallback; });
    ASSERT_NE(device->m_videoCallback, nullptr);
    int hostObject = 0;
    ASSERT_EQ(device->BuildGraph(&hostObject, nullptr), 0);
    ASSERT_TRUE(SUCCEEDED(device->Run()));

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

    device->Stop();
    device->SetVideoCallback(nullptr, nullptr);
    device->SetAudioCallback(nullptr, nullptr);
    device->ReleaseGraph();
    control.StopAll();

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

}  // namespace
