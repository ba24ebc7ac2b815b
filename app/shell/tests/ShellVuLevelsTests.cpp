// The VU meters' level source over the play kernel: a meter made before the
// kernel, following the kernel attached later, and outliving it.
#include <memory>

#include "app/vu/VuMeterView.h"
#include "app/vu/VuPanels.h"
#include "app/engine/CompPlayerBind.h"
#include "app/engine/PlayKernel.h"
#include "app/model/Project.h"
#include "app/shell/KernelVuLevelSource.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "common/kit/BitmapSlider.h"

namespace {

// A kernel with fixed output levels that records the channel gains it is given.
class VuLevelsKernel : public PlayKernel {
public:
    int SetChannelGain(int channel, int gain) override {
        if (channel >= 0 && channel < 16) gains[channel] = gain;
        return 0;
    }
    int GetChannelLevel(int channel, int* level) override {
        *level = channel >= 0 && channel < 16 ? levels[channel] : 0;
        return 0;
    }
    int gains[16] = {};
    int levels[16] = {};
};

// One playing binding of a clip of kind on track.
std::unique_ptr<CompPlayerBind> VuLevelsBinding(int kind, int track, int level, uint64_t key) {
    auto b = std::make_unique<CompPlayerBind>();
    b->Init();
    b->kind = kind;
    b->active = 1;
    b->sourceKey = SourceKey{key};
    b->trackIndex = track;
    b->meterLevel = level;
    return b;
}

}  // namespace

TEST(ShellVuLevels, MeterFollowsTheKernelAttachedLaterAndReadsNothingOnceItIsGone) {
    shelltest::app();
    CProject project;
    project.m_OutputMode.data.audioChannels = 2;
    auto* timeline = new CTimeline();
    for (int id : {1, 2}) {
        auto* track = new CTrack();
        track->header.id = id;
        track->header.kind = 2;
        track->header.volume = 20;
        timeline->tracks.Add(track);
    }
    project.AddTimeline(timeline);

    auto source = std::make_shared<KernelVuLevelSource>();
    // The meter first, with its workers running and no kernel to read.
    auto meter = std::make_unique<CVUMeterView>(nullptr, &project, source);
    meter->resize(300, 220);
    meter->show();
    meter->OnInitialUpdate();
    meter->SetTimeline(timeline);
    ASSERT_TRUE(meter->ThreadsRunning());
    ASSERT_EQ(meter->TrackPanels().size(), 2u);
    VuTransport transport;
    EXPECT_FALSE(source->ReadTransport(&transport));
    EXPECT_EQ(source->ReadTrackLevels(nullptr, 128), -1);

    auto kernel = std::make_unique<VuLevelsKernel>();
    std::unique_ptr<CompPlayerBind> bindings[] = {
        VuLevelsBinding(2, 1, 55, 1), VuLevelsBinding(1, 0, 90, 2),  // a video clip: not a meter's
        VuLevelsBinding(2, 7, 30, 3),  // past the timeline's tracks
    };
    for (auto& b : bindings) kernel->m_Bindings.push_back(b.get());
    kernel->levels[0] = 40;
    kernel->levels[1] = 70;
    kernel->m_nPlayState = kPlayPaused;
    source->Attach(kernel.get());
    EXPECT_EQ(source->ReadTrackLevels(nullptr, 2), 1);

    // The workers now read the kernel: the second track's clip and the output.
    meter->RequestUpdate();
    EXPECT_TRUE(shelltest::waitFor([&] {
        return meter->TrackPanels()[1]->Level() == 55.0f &&
            meter->PairPanels()[0]->RightLevel() == 70.0f;
    }));
    EXPECT_EQ(meter->TrackPanels()[0]->Level(), 0.0f);
    // A fader's gain goes to the kernel.
    meter->PairPanels()[0]->RightSlider()->SetPos(37);
    meter->RebuildMeters(false);
    EXPECT_EQ(kernel->gains[1], 37);

    // The program stops and frees its kernel while the workers run on: from
    // the detach on nothing reads it (a read would be a use after free).
    source->Detach();
    kernel->m_Bindings.clear();
    kernel.reset();
    const int passes = meter->DisplayPasses();
    for (int i = 0; i < 3; ++i) {
        meter->RequestUpdate();
        meter->SampleOnce();
        meter->DisplayOnce();
    }
    meter->RebuildMeters(false);
    // A display pass that had read everything before the detach may still
    // hand its numbers over; none after it does.
    EXPECT_LE(meter->DisplayPasses(), passes + 1);
    EXPECT_TRUE(meter->ThreadsRunning());

    meter.reset();
}
