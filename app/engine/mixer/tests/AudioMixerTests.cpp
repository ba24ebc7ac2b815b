// The audio mixer with fake sources: summing and clipping, which source of a
// layer is heard, channel routing and pan, the step fade, master gains and
// the level meters.
#include <gtest/gtest.h>

#include <cmath>

#include "app/engine/mixer/MultiGraphAudioMixer.h"
#include "app/engine/mixer/tests/MixerFakes.h"
#include "platform/dshow/BaseSample.h"

// Runs the audio mixer on hand-made 16-bit PCM and compares single output samples with values that
// can be worked out by hand. Most tests attach fake sources to layers, render one 40 ms block into
// a caller-owned buffer through RenderFrame and read the interleaved result there. The delivery
// tests skip the layers and pass a ready block to DeliverFrame, which applies the master gains on
// the way into a media sample. Blocks must be created and layers added before a render, and the
// buffer must hold BlockBytes(). The saturation counter declared here is global and outlives a
// single test, so it is compared with its value before the mix.
extern std::atomic<int> AudioSaturationCount;

using namespace mixertest;

namespace {

constexpr int kFrames = 1920;  // one 25 fps frame at 48 kHz

// Builds interleaved frames with the same pair throughout: frame i has its left sample at 2 * i
// and its right one at 2 * i + 1, which is how the tests index the mix too.
std::vector<int16_t> Stereo(int16_t left, int16_t right, int frames = kFrames) {
    std::vector<int16_t> s(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        s[2 * i] = left;
        s[2 * i + 1] = right;
    }
    return s;
}

class AudioMixerTest : public ::testing::Test {
protected:
    // The format reads PCM tag 1, 2 channels, 48000 Hz, 192000 bytes per second, 4 bytes per
    // frame, 16 bits. At 25 fps that makes blocks of 1920 * 4 = 7680 bytes, and entryData is sized
    // from the mixer's own answer. The output record only borrows that vector's memory.
    void SetUp() override {
        mixer.Mode().data.audioChannels = 2;
        ASSERT_EQ(0, mixer.CreateAudioBlocks({1, 2, 48000, 192000, 4, 16}, 25.0));
        for (int i = 0; i < 4; ++i) mixer.AddLayer();
        entryData.resize(size_t(mixer.BlockBytes()));
        entry.data = entryData.data();
        entry.dataCapacity = int64_t(entryData.size());
    }
    // The memory belongs to entryData, so the record gives up its pointer before both are
    // destroyed.
    void TearDown() override { entry.data = nullptr; }

    // The mixer is handed a bare pointer, so the fixture keeps the source alive. Holding it by
    // unique_ptr keeps returned references valid when the vector grows. Keys start at 1 and are
    // not repeated within a test.
    FakeSource& Source(std::vector<int16_t> samples, int channels, int layer) {
        auto s = std::make_unique<FakeSource>();
        s->SetSamples(std::move(samples), channels);
        mixer.AttachToLayer(s.get(), SourceKey{++nextHandle}, layer);
        sources.push_back(std::move(s));
        return *sources.back();
    }
    // Renders the span 0 to 400000 (40 ms in 100 ns units). The returned pointer looks into
    // entryData, so a later call overwrites what an earlier one returned.
    const int16_t* Mixed() {
        EXPECT_EQ(0, mixer.RenderFrame(&entry, 0, 0, 400000));
        return reinterpret_cast<const int16_t*>(entryData.data());
    }

    MultiGraphAudioMixer mixer;
    std::vector<std::unique_ptr<FakeSource>> sources;
    uint64_t nextHandle = 0;
    std::vector<uint8_t> entryData;
    MixFrame entry;
};

// Both sums leave the 16-bit range: 32767 + 32767 = 65534 is held at 32767, and -65536 at -32768.
// An overload is counted once per channel and block, not per sample, so 1920 clipped frames on two
// channels raise the global count by 2.
TEST_F(AudioMixerTest, TwoFullScaleClipsClampAndCountTheOverload) {
    const int before = AudioSaturationCount.load();
    FakeSource& a = Source(Stereo(32767, -32768), 2, 0);
    FakeSource& b = Source(Stereo(32767, -32768), 2, 1);
    const int16_t* out = Mixed();
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(32767, out[2 * i]) << i;
        ASSERT_EQ(-32768, out[2 * i + 1]) << i;
    }
    // The second source's samples were the ones that went over.
    EXPECT_EQ(0, a.Channel(0).overloads);
    EXPECT_EQ(1, b.Channel(0).overloads);
    EXPECT_EQ(1, b.Channel(1).overloads);
    EXPECT_EQ(before + 2, AudioSaturationCount.load());
    EXPECT_EQ(7680, mixer.OutputBlock().audioBytes);
}

TEST_F(AudioMixerTest, MoreThanTenClippedSamplesMakeAnOverload) {
    // Tries both sides of the limit. Where both layers carry 30000 the left sum is 60000 and
    // clips; the remaining frames stay at 30000. Ten such frames leave the count at 0, the
    // eleventh makes it 1.
    for (int clipped : {10, 11}) {
        SCOPED_TRACE(clipped);
        mixer.ClearLayers();
        mixer.AddLayer();
        mixer.AddLayer();
        Source(Stereo(30000, 0), 2, 0);
        std::vector<int16_t> s = Stereo(0, 0);
        for (int i = 0; i < clipped; ++i) s[2 * i] = 30000;
        FakeSource& b = Source(s, 2, 1);
        Mixed();
        EXPECT_EQ(clipped > 10 ? 1 : 0, b.Channel(0).overloads);
    }
}

// All five sources share layer 0, so the order of attaching decides. The first three are passed
// over for being inactive, slowed and muted; the fourth is heard, and the fifth is not even asked
// for a block, although it could play.
TEST_F(AudioMixerTest, EachLayerPlaysItsFirstEligibleSource) {
    FakeSource& inactive = Source(Stereo(1000, 1000), 2, 0);
    inactive.SetInactive(1);
    FakeSource& slow = Source(Stereo(2000, 2000), 2, 0);
    slow.SetRate(0.5f);  // only normal speed is heard
    FakeSource& muted = Source(Stereo(4000, 4000), 2, 0);
    muted.Flags().audioOff = 1;
    FakeSource& first = Source(Stereo(100, 200), 2, 0);
    FakeSource& second = Source(Stereo(8000, 8000), 2, 0);
    const int16_t* out = Mixed();
    EXPECT_EQ(100, out[0]);
    EXPECT_EQ(200, out[1]);
    EXPECT_EQ(0, inactive.blockCalls.load());
    EXPECT_EQ(0, slow.blockCalls.load());
    EXPECT_EQ(1, first.blockCalls.load());
    EXPECT_EQ(0, second.blockCalls.load());
}

TEST_F(AudioMixerTest, ABlockThatIsNot16BitIsLeftOut) {
    FakeSource& s = Source(Stereo(500, 500), 2, 0);
    s.block.audioFormat.bitsPerSample = 8;  // read as 16-bit it would run past its end
    const int16_t* out = Mixed();
    EXPECT_EQ(0, out[0]);
    // The right sample of the last frame, so silence is checked at both ends of the block.
    EXPECT_EQ(0, out[2 * kFrames - 1]);
}

// The hidden index is compared with layer plus channel: for a source on layer 0, index 1 silences
// its right channel and index 0 its left.
TEST_F(AudioMixerTest, HiddenLayersMuteTheChannelsThatPointAtThem) {
    Source(Stereo(1000, 3000), 2, 0);
    mixer.HideLayer(1);  // layer + channel 1
    const int16_t* out = Mixed();
    EXPECT_EQ(1000, out[0]);
    EXPECT_EQ(0, out[1]);
    mixer.HideLayer(0);
    out = Mixed();
    EXPECT_EQ(0, out[0]);
}

TEST_F(AudioMixerTest, RoutingPanAndMono) {
    struct Case {
        const char* name;
        int channels;
        std::vector<int16_t> in;
        std::function<void(FakeSource&)> setUp;
        int16_t left, right;
    };
    // Pan 50 splits 1000 into 500 for each of the two outputs named. Route values count outputs
    // from 1, so route 2 moves the left channel to the right output, where 700 + 300 = 1000, and
    // leaves the left one silent.
    const Case cases[] = {
        {"unity passes unchanged", 2, Stereo(1234, -555), {}, 1234, -555},
        {"gain 0 is silence", 2, Stereo(1234, -555), [](FakeSource& s) { s.SetChannelGain(0, 0); },
         0, -555},
        {"mono feeds the left output only", 1, std::vector<int16_t>(kFrames, 900), {}, 900, 0},
        {"mono with pan reaches both", 1, std::vector<int16_t>(kFrames, 1000),
         [](FakeSource& s) { s.SetChannelMix(0, 0, 1, 50); }, 500, 500},
        {"channel output route", 2, Stereo(700, 300),
         [](FakeSource& s) { s.SetChannelRoute(0, 2, 0); }, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's source, which would otherwise still be the first one on layer
        // 0.
        mixer.ClearLayers();
        mixer.AddLayer();
        mixer.AddLayer();
        FakeSource& s = Source(c.in, c.channels, 0);
        // Cases with an empty function keep the fake source's default settings.
        if (c.setUp) c.setUp(s);
        const int16_t* out = Mixed();
        EXPECT_EQ(c.left, out[0]);
        EXPECT_EQ(c.right, out[1]);
    }
}

TEST_F(AudioMixerTest, ChannelRoutingPicksOnePairAndOneChannel) {
    mixer.Mode().data.audioChannels = 4;
    ASSERT_EQ(0, mixer.CreateAudioBlocks({1, 4, 48000, 384000, 8, 16}, 25.0));
    // A four-channel block is 1920 * 8 = 15360 bytes, twice the fixture's. Resizing may move the
    // vector's memory, so the record's pointer and capacity are set again.
    entryData.resize(size_t(mixer.BlockBytes()));
    entry.data = entryData.data();
    entry.dataCapacity = int64_t(entryData.size());
    std::vector<int16_t> in(size_t(kFrames) * 4);
    for (int i = 0; i < kFrames; ++i) {
        in[4 * i] = 10;
        in[4 * i + 1] = 20;
        in[4 * i + 2] = 30;
        in[4 * i + 3] = 40;
    }
    FakeSource& s = Source(in, 4, 0);
    s.Flags().routing = 3;  // pair (2, 3), its left channel
    s.SetChannelRoute(2, 0, 2);  // the second output of channel 2: output 1
    // Only channel 2 with its 30 survives the routing. It keeps its own output 2, since its first
    // route is 0, and is added to output 1 by the second route.
    const int16_t* out = Mixed();
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(30, out[1]);
    EXPECT_EQ(30, out[2]);
    EXPECT_EQ(0, out[3]);
}

// The ramp is 40 frames long at either end. Frame 20 has 20 / 40 of 10000 = 5000, and frame 40 is
// at full level. At the end the distance to the block's end counts: the last frame is 1 away and
// gets 1 / 40, and the one 40 away is still at full level.
TEST_F(AudioMixerTest, StepFadeRampsTheBlockEnds) {
    Source(Stereo(10000, 10000), 2, 0);
    mixer.SetStepFlag(1);
    const int16_t* out = Mixed();
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(5000, out[2 * 20]);
    EXPECT_EQ(10000, out[2 * 40]);
    EXPECT_EQ(250, out[2 * (kFrames - 1)]);  // 0.025 of the level
    EXPECT_EQ(10000, out[2 * (kFrames - 40)]);
    mixer.Run();  // a restart clears the step
    EXPECT_EQ(0, mixer.StepFlag());
}

TEST_F(AudioMixerTest, BlockBytesFollowTheFrameRate) {
    ASSERT_EQ(0, mixer.CreateAudioBlocks({1, 2, 48000, 192000, 4, 16}, 30000.0 / 1001.0));
    // 48000 * 1001 / 30000 = 1601.6 frames, taken as 1602, times 4 bytes. The zero rate below is
    // refused and leaves no blocks behind, so the mix after it fails as well.
    EXPECT_EQ(6408, mixer.BlockBytes());
    EXPECT_EQ(-1, mixer.CreateAudioBlocks({1, 2, 48000, 192000, 4, 16}, 0));
    std::vector<int16_t> none;
    EXPECT_EQ(-1, mixer.MixAllSources(&mixer.OutputBlock(), 0, 0));  // no blocks to mix into
}

// Opening finds the device through the host's lookup, builds and runs it. Rendering then consumes
// the partner's event and sets the done event; the partner's is set beforehand here because no
// picture mixer is running.
TEST_F(AudioMixerTest, AnExportOutputHandsEachBlockOverToThePictureMixer) {
    FakeHost host;
    FakeDevice device(16, 16);
    device.m_export = 1;
    host.listed.push_back(&device);
    MultiGraphAudioMixer m;
    m.SetDeviceHost(host.Lookup());
    m.AddLayer();
    EXPECT_EQ(-1, m.Open(nullptr, nullptr));
    ASSERT_EQ(0, m.Open(&device, nullptr));
    EXPECT_EQ(1, device.builds);
    EXPECT_EQ(1, device.runs);
    EXPECT_EQ(1, m.ExportFlag());
    EXPECT_EQ(7680, m.BlockBytes());  // from the device's sound format at 25 fps
    hx::Event partner(true), done(true);
    m.SetHandOverEvents(&partner, &done);
    partner.set();  // the picture mixer has finished its frame
    std::vector<uint8_t> data(size_t(m.BlockBytes()));
    MixFrame out;
    out.data = data.data();
    out.dataCapacity = int64_t(data.size());
    EXPECT_EQ(0, m.RenderFrame(&out, 0, 0, 400000));
    EXPECT_TRUE(done.wait(0));
    EXPECT_FALSE(partner.wait(0));  // taken
    out.data = nullptr;
    EXPECT_EQ(0, m.Close());
    EXPECT_EQ(1, device.releases);
    EXPECT_EQ(0, m.BlockBytes());
}

// The two scales run in opposite directions: a source's 80 is unity and 0 silence, while a master
// value is an attenuation, with 0 as unity and 100 as silence.
TEST_F(AudioMixerTest, GainFactors) {
    EXPECT_FLOAT_EQ(1.0f, MultiGraphAudioMixer::SourceGainFactor(80));
    EXPECT_FLOAT_EQ(0.0f, MultiGraphAudioMixer::SourceGainFactor(0));
    EXPECT_GT(MultiGraphAudioMixer::SourceGainFactor(90), 1.0f);
    EXPECT_FLOAT_EQ(1.0f, MultiGraphAudioMixer::MasterGainFactor(0));
    EXPECT_FLOAT_EQ(0.0f, MultiGraphAudioMixer::MasterGainFactor(100));
}

// The device pull: master gains applied in place, then the sample filled.
TEST_F(AudioMixerTest, OutputGainsStartAtUnityAndSilenceMetersAtTheFloor) {
    std::vector<int16_t> pcm = Stereo(1000, -2000, 100);
    MixFrame frame;
    frame.data = reinterpret_cast<uint8_t*>(pcm.data());
    frame.dataCapacity = int64_t(pcm.size() * 2);
    frame.audioFormat.channels = 2;
    // Filled with a pattern that matches neither expected sample, so bytes left unwritten would
    // show.
    std::vector<BYTE> sampleBytes(pcm.size() * 2, 0xEE);
    HRESULT hr = S_OK;
    CMediaSample sample("mixer test", nullptr, &hr, sampleBytes.data(), LONG(sampleBytes.size()));
    sample.SetActualDataLength(LONG(sampleBytes.size()));

    EXPECT_EQ(0, mixer.DeliverFrame(&frame, &sample, 0));
    const auto* delivered = reinterpret_cast<const int16_t*>(sampleBytes.data());
    EXPECT_EQ(1000, delivered[0]);
    EXPECT_EQ(-2000, delivered[1]);
    int holdL = 0, holdR = 0;
    mixer.GetMasterLevels(&holdL, &holdR, nullptr);
    EXPECT_GT(holdL, 0);

    // A silent block: finite floor readings, on the output and on the source.
    std::fill(pcm.begin(), pcm.end(), int16_t(0));
    mixer.SetChannelGain(1, 100);  // and a channel at silence
    EXPECT_EQ(-1, mixer.SetChannelGain(16, 0));
    EXPECT_EQ(0, mixer.DeliverFrame(&frame, &sample, 0));
    // Starts off the floor value, so the check passes only if the call writes the reading.
    int hold = 1;
    mixer.GetChannelLevels(1, &hold, nullptr);
    EXPECT_EQ(int(kMeterFloor), hold);
    FakeSource& quiet = Source(Stereo(0, 0), 2, 0);
    Mixed();
    EXPECT_TRUE(std::isfinite(quiet.Channel(0).meter));
    EXPECT_FLOAT_EQ(kMeterFloor, quiet.Channel(0).meter);
    int level = 0;
    quiet.GetChannelPeak(0, &level, nullptr);
    EXPECT_EQ(int(kMeterFloor), level);
    frame.data = nullptr;
}

}  // namespace

// A mode whose channel count has no PCM build of its own plays through the next larger one:
// the mixed block is strided by the connected count, and channels past the mode's are silent.
TEST(AudioMixerChannels, ModesBetweenBuildsKeepTheirFramesApart) {
    struct Case {
        int mode, connected, sourceChannels;
    };
    // The pair 6 and 8 runs with a source of 8 channels too: its channels 6 and 7 carry 700 and
    // 800 but must come out silent, as the mode has only six.
    for (const Case c : {Case{1, 2, 1}, Case{3, 4, 3}, Case{6, 8, 6}, Case{6, 8, 8}, Case{9, 16, 9},
                         Case{15, 16, 16}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " source " << c.sourceChannels);
        MultiGraphAudioMixer mixer;
        mixer.Mode().data.audioChannels = c.mode;
        const int C = c.connected;
        ASSERT_EQ(0,
                  mixer.CreateAudioBlocks(
                      {1, uint16_t(C), 48000, uint32_t(96000 * C), uint16_t(2 * C), 16}, 25.0));
        mixer.AddLayer();
        std::vector<int16_t> in(size_t(kFrames) * c.sourceChannels);
        for (int i = 0; i < kFrames; ++i)
            for (int k = 0; k < c.sourceChannels; ++k)
                in[size_t(i) * c.sourceChannels + k] = int16_t(100 * (k + 1));
        FakeSource s;
        s.SetSamples(std::move(in), c.sourceChannels);
        mixer.AttachToLayer(&s, SourceKey{1}, 0);
        std::vector<uint8_t> data(size_t(mixer.BlockBytes()));
        MixFrame entry;
        entry.data = data.data();
        entry.dataCapacity = int64_t(data.size());
        ASSERT_EQ(0, mixer.RenderFrame(&entry, 0, 0, 400000));
        const auto* out = reinterpret_cast<const int16_t*>(data.data());
        // Frame 0 looks right even with a wrong stride; the later frames show it. With mode 3 on 4
        // connected channels, frame 1 starts at sample 4, not 3.
        for (int i : {0, 1, 2, kFrames - 1})
            for (int k = 0; k < C; ++k)
                EXPECT_EQ(k < c.mode ? 100 * (k + 1) : 0, out[size_t(i) * C + k])
                    << "frame " << i << " channel " << k;
        entry.data = nullptr;
        // The source is destroyed before the mixer, being declared later, so it is taken off the
        // layer first.
        mixer.DetachFromLayers(SourceKey{1});
    }
}

// A held queue hands the same block to the device again: the master gain must not be
// applied to it a second time.
TEST_F(AudioMixerTest, AHeldBlockDeliveredTwiceSoundsTheSame) {
    std::vector<int16_t> pcm = Stereo(10000, -8000, 100);
    MixFrame frame;
    frame.data = reinterpret_cast<uint8_t*>(pcm.data());
    frame.dataCapacity = int64_t(pcm.size() * 2);
    frame.audioBytes = int32_t(pcm.size() * 2);
    frame.audioFormat.channels = 2;
    std::vector<BYTE> sampleBytes(pcm.size() * 2, 0);
    HRESULT hr = S_OK;
    CMediaSample sample("mixer test", nullptr, &hr, sampleBytes.data(), LONG(sampleBytes.size()));
    sample.SetActualDataLength(LONG(sampleBytes.size()));
    mixer.SetChannelGain(0, 20);
    mixer.SetChannelGain(1, 20);
    const int16_t expectL = int16_t(std::trunc(10000 * MultiGraphAudioMixer::MasterGainFactor(20)));
    const auto* delivered = reinterpret_cast<const int16_t*>(sampleBytes.data());
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        // Cleared before every pass, so the samples checked come from this delivery and not from
        // the one before.
        std::fill(sampleBytes.begin(), sampleBytes.end(), BYTE(0));
        EXPECT_EQ(0, mixer.DeliverFrame(&frame, &sample, 0));
        EXPECT_EQ(expectL, delivered[0]);
        EXPECT_EQ(expectL, delivered[2 * 99]);
    }
    EXPECT_EQ(10000, pcm[0]);  // the queue's block itself is left as mixed
    frame.data = nullptr;
}
