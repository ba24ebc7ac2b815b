// The channel pair splitter, the stereo pair extractor and the re-sync filter.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "filters/AudioCommon/AudioFormat.h"
#include "filters/PairMixFilters/PairExtractor.h"
#include "filters/PairMixFilters/ReSync.h"
#include "filters/PairSplitFilters/PairSplitter.h"
#include "filters/tests/FilterTestSupport.h"
#include "filters/tests/PcmTestPins.h"

using hx::ComPtr;

namespace {

// The returned pointer holds the reference; *self is borrowed and valid only while that lives.
// Pass null when the class itself is not needed, and then name T, which cannot be deduced from
// nullptr.
template <class T>
ComPtr<IBaseFilter> make(T** self) {
    HRESULT hr = S_OK;
    auto* f = static_cast<T*>(T::CreateInstance(nullptr, &hr));
    ComPtr<IBaseFilter> b;
    f->NonDelegatingQueryInterface(IID_IBaseFilter, b.putVoid());
    if (self) *self = f;
    return b;
}

// Interleaved 16-bit frames, every sample distinct and random.
std::vector<int16_t> noise(size_t frames, int channels, unsigned seed) {
    std::vector<int16_t> v(frames * channels);
    // A fixed seed gives the same samples in every run, so a mismatch can be repeated.
    std::mt19937 rng(seed);
    for (auto& s : v) s = static_cast<int16_t>(rng());
    return v;
}

// Channels left and right of interleaved frames, as stereo frames.
std::vector<uint8_t> pairOf(const std::vector<int16_t>& in, int channels, int left, int right) {
    std::vector<int16_t> out;
    // Only whole frames are read; samples left over at the end are dropped.
    for (size_t i = 0; i + channels <= in.size(); i += channels) {
        // A channel past the frame gives zero: with 3 channels, pair 2 and 3 becomes channel 2 and
        // silence. Only the upper bound is checked, so callers must not pass a negative channel.
        out.push_back(left < channels ? in[i + left] : 0);
        out.push_back(right < channels ? in[i + right] : 0);
    }
    std::vector<uint8_t> b(out.size() * 2);
    std::memcpy(b.data(), out.data(), b.size());
    return b;
}

void writeWav(const std::string& path, const std::vector<int16_t>& samples, int channels,
              int rate) {
    std::ofstream f(path, std::ios::binary);
    // Both helpers write the bytes as they lie in memory. WAV numbers are little-endian, so the
    // host has to be as well.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36. For 48000
    // frames of six channels the data is 576000 bytes and this field 576036.
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    // Bytes a second; the next field is the bytes in one frame, 12 for six channels of 16 bits.
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(data);
    f.write(reinterpret_cast<const char*>(samples.data()), data);
}

// Without a type the two pins agree on one themselves.
HRESULT connectPins(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = nullptr) {
    return out->Connect(in, mt);
}

}  // namespace

TEST(PairSplitter, SixChannelWavGivesThreeBitExactPairs) {
    const auto pcm = noise(48000, 6, 11);
    const std::string path = ft::tempPath("six.wav");
    writeWav(path, pcm, 6, 48000);

    ft::Graph g;
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(g.graph->AddSourceFilter(std::wstring(path.begin(), path.end()).c_str(), L"Source",
                                       source.put()),
              S_OK);
    CAudioMixN2Sample* splitter = nullptr;
    auto split = make(&splitter);
    ASSERT_EQ(g.graph->AddFilter(split.get(), L"AudioMixN2"), S_OK);
    // The file source gives bytes; intelligent connect puts the WAV parser in.
    ASSERT_EQ(g.graph->Connect(ft::pinOf(source.get(), PINDIR_OUTPUT).get(),
                               ft::pinOf(split.get(), PINDIR_INPUT).get()),
              S_OK);
    ft::CaptureSink* sinks[3] = {};
    ComPtr<IBaseFilter> sinkFilters[3];
    for (int k = 0; k < 3; ++k) {
        sinkFilters[k] = ft::CaptureSink::make(&sinks[k]);
        ASSERT_EQ(g.graph->AddFilter(sinkFilters[k].get(), (L"Sink" + std::to_wstring(k)).c_str()),
                  S_OK);
        // Connected directly, so that the graph cannot put a converter in between and change the
        // bytes. The outputs are taken in order, because a later one is refused while the one
        // before it is free.
        ASSERT_EQ(g.graph->ConnectDirect(splitter->Output(k), sinks[k]->pin(), nullptr), S_OK) << k;
    }
    g.noClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    // Run returns while data is still flowing. Stopping before each sink has seen the end could
    // cut off the last samples.
    for (auto* s : sinks) ASSERT_TRUE(s->waitEndOfStream());
    g.control->Stop();
    ft::disconnectAll({split.get()});
    // Output k carries channels 2k and 2k + 1, so k = 2 is compared with channels 4 and 5.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(sinks[k]->allBytes(), pairOf(pcm, 6, 2 * k, 2 * k + 1)) << "pair " << k;
}

// A splitter or extractor between a push source and capture sinks.
struct PairChain {
    // A test sets filter first, then calls connectInput, addSink for each output and pause, and
    // only then pushes.
    ComPtr<IBaseFilter> src, filter;
    ft::PushSource* source = nullptr;
    std::vector<ComPtr<IBaseFilter>> sinkFilters;
    std::vector<ft::CaptureSink*> sinks;

    // The returned pointer is borrowed from sinkFilters. A failed connection is recorded with
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    ft::CaptureSink* addSink(IPin* output) {
        ft::CaptureSink* s = nullptr;
        sinkFilters.push_back(ft::CaptureSink::make(&s));
        sinks.push_back(s);
        EXPECT_EQ(connectPins(output, s->pin()), S_OK);
        return s;
    }
    // The callers choose bytes to hold their largest push, such as 1000 stereo frames of 16 bits
    // in 4000 bytes.
    HRESULT connectInput(const CMediaType& type, LONG bytes) {
        src = ft::PushSource::make(type, bytes, &source);
        return connectPins(source->pin(), ft::pinOf(filter.get(), PINDIR_INPUT).get(), &type);
    }
    void pause() {
        // Goes from the sinks up to the source, so that each filter is ready before anything can
        // be sent to it.
        for (auto& s : sinkFilters) ASSERT_EQ(s->Pause(), S_OK);
        ASSERT_EQ(filter->Pause(), S_OK);
        ASSERT_EQ(src->Pause(), S_OK);
    }
    ~PairChain() {
        // Takes the opposite order to pause(), so that the flow ends before the receivers stop.
        // The source is missing when a test gave up before connecting its input.
        if (src) src->Stop();
        if (filter) filter->Stop();
        for (auto& s : sinkFilters) s->Stop();
        ft::disconnectAll({filter.get()});
    }
};

TEST(PairSplitter, PairsPastTheInputAreSilentAndTheStrideSettingHolds) {
    struct Case {
        const char* name;
        // A strideSetting of -1 leaves the frame width to the connected type, as the expected
        // pairs show.
        int typeChannels, strideSetting;
        int outputs;
    };
    const Case cases[] = {
        {"3 channels: output 2 has channel 2 and silence", 3, -1, 2},
        {"4-channel stride setting on a 4-channel input", 4, 4, 2},
        {"mono: output 1 has channel 0 and silence, nothing lost", 1, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairChain chain;
        CAudioMixN2Sample* splitter = nullptr;
        chain.filter = make(&splitter);
        // Set before the input is connected, as in each test that uses this setting.
        splitter->SetInputChannels(c.strideSetting);
        ASSERT_EQ(
            chain.connectInput(ft::pcmType(c.typeChannels, 48000, 16), 4800 * 2 * c.typeChannels),
            S_OK);
        for (int k = 0; k < c.outputs; ++k) chain.addSink(splitter->Output(k));
        chain.pause();
        const auto pcm = noise(4800, c.typeChannels, 5);
        ASSERT_EQ(chain.source->push(pcm.data(), pcm.size() * 2), S_OK);
        ASSERT_EQ(chain.source->endOfStream(), S_OK);
        for (int k = 0; k < c.outputs; ++k) {
            // For mono, output 0 is checked against channels 0 and 1; channel 1 lies past the
            // frame, so that half must be zeros.
            EXPECT_EQ(chain.sinks[k]->allBytes(), pairOf(pcm, c.typeChannels, 2 * k, 2 * k + 1))
                << k;
            EXPECT_EQ(chain.sinks[k]->endOfStreams(), 1) << k;
        }
    }
}

TEST(PairSplitter, OutputTwoNeedsOutputOneFirst) {
    PairChain chain;
    CAudioMixN2Sample* splitter = nullptr;
    chain.filter = make(&splitter);
    ASSERT_EQ(chain.connectInput(ft::pcmType(4, 48000, 16), 4096), S_OK);
    ft::CaptureSink* s = nullptr;
    auto sink = ft::CaptureSink::make(&s);
    // Outputs are counted from zero here, so this is the second one, tried while the first is
    // still free.
    EXPECT_TRUE(FAILED(connectPins(splitter->Output(1), s->pin())));
    ft::disconnectAll({sink.get()});
    // One input and eight outputs, all present before they are connected. The name of the last, at
    // index 7, counts from one.
    EXPECT_EQ(splitter->GetPinCount(), 9);
    PIN_INFO info{};
    splitter->Output(7)->QueryPinInfo(&info);
    EXPECT_EQ(std::wstring(info.achName), L"XForm Out8");
    // QueryPinInfo adds a reference to the filter it names, and the caller has to release it.
    if (info.pFilter) info.pFilter->Release();
}

TEST(PairExtractor, PicksTheConfiguredPairAndCountsMediaTime) {
    PairChain chain;
    CAudioMixSample* mix = nullptr;
    chain.filter = make(&mix);
    // Channels count from zero, so 4 and 5 are the fifth and sixth of the eight.
    mix->SetLeftChannel(4);
    mix->SetRightChannel(5);
    ASSERT_EQ(chain.connectInput(ft::pcmType(8, 48000, 16), 1920 * 16), S_OK);
    auto* sink = chain.addSink(ft::pinOf(chain.filter.get(), PINDIR_OUTPUT).get());
    chain.pause();
    const auto pcm = noise(1920, 8, 3);
    // Media times are counted from the last sample that started at 0.
    for (LONGLONG start : {0LL, 1920LL, 0LL}) {
        // The sample is filled by hand instead of with push(), because it has to carry a media
        // time.
        IMediaSample* s = nullptr;
        ASSERT_EQ(chain.source->pin()->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, pcm.data(), pcm.size() * 2);
        s->SetActualDataLength(static_cast<LONG>(pcm.size() * 2));
        // One less than the 1920 frames in the buffer. The expected stops are 1920 and 3840, so
        // the filter must count frames and not copy the times it is given.
        LONGLONG stop = start + 1919;
        s->SetMediaTime(&start, &stop);
        ASSERT_EQ(chain.source->pin()->Deliver(s), S_OK);
        // Gives the buffer back to the allocator; holding on to it could make a later
        // GetDeliveryBuffer wait for ever.
        s->Release();
    }
    auto got = sink->samples();
    ASSERT_EQ(got.size(), 3u);
    for (auto& r : got) EXPECT_EQ(r.bytes, pairOf(pcm, 8, 4, 5));
    // The second sample goes on from the first, and the third, starting at 0 again, sets the count
    // back.
    const LONGLONG expected[3][2] = {{0, 1920}, {1920, 3840}, {0, 1920}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].mediaStart, expected[i][0]) << i;
        EXPECT_EQ(got[i].mediaStop, expected[i][1]) << i;
    }
}

TEST(PairExtractor, ChannelsOutsideTheFrameGiveSilence) {
    struct Case {
        int left, right, stride;
    };
    // The first two cases have a left channel above or below a stereo frame. The third reads
    // stereo data as frames of six, where channel 5 does exist: 2000 samples give 333 frames, and
    // the last 2 samples are dropped.
    for (const Case c : {Case{9, 1, -1}, Case{-3, 0, -1}, Case{0, 5, 6}}) {
        SCOPED_TRACE(c.left);
        PairChain chain;
        CAudioMixSample* mix = nullptr;
        chain.filter = make(&mix);
        mix->SetLeftChannel(c.left);
        mix->SetRightChannel(c.right);
        mix->SetInputChannels(c.stride);
        ASSERT_EQ(chain.connectInput(ft::pcmType(2, 48000, 16), 4000), S_OK);
        auto* sink = chain.addSink(ft::pinOf(chain.filter.get(), PINDIR_OUTPUT).get());
        chain.pause();
        const auto pcm = noise(1000, 2, 9);
        ASSERT_EQ(chain.source->push(pcm.data(), pcm.size() * 2), S_OK);
        const int stride = c.stride > 0 ? c.stride : 2;
        // A negative channel is replaced by the stride, the first index past the frame, for which
        // pairOf gives silence. Passed as it is, it would index outside the frame.
        EXPECT_EQ(sink->allBytes(), pairOf(pcm, stride, c.left < 0 ? stride : c.left, c.right));
    }
}

TEST(PairExtractor, OnlySixteenBit48kConnectsDownstream) {
    // Each type is wrong in one way only, the rate or the sample size. The input takes both, so
    // the refusal has to come from the output.
    for (auto type : {ft::pcmType(2, 44100, 16), ft::pcmType(2, 48000, 24)}) {
        PairChain chain;
        chain.filter = make<CAudioMixSample>(nullptr);
        ASSERT_EQ(chain.connectInput(type, 4096), S_OK);
        ft::CaptureSink* s = nullptr;
        auto sink = ft::CaptureSink::make(&s);
        EXPECT_TRUE(
            FAILED(connectPins(ft::pinOf(chain.filter.get(), PINDIR_OUTPUT).get(), s->pin())));
        // This sink is not part of the chain, whose destructor therefore does not reach it.
        ft::disconnectAll({sink.get()});
    }
}

// Two lanes of the re-sync filter, each from a push source to a sink.
struct ReSyncRig {
    // Must be declared before filter, whose initialiser stores the pointer here. The other way
    // round, the nullptr would overwrite it.
    CReSyncSample* resync = nullptr;
    ComPtr<IBaseFilter> filter = make(&resync);
    ft::PushSource* sources[2] = {};
    ComPtr<IBaseFilter> srcFilters[2];
    ft::CaptureSink* sinks[2] = {};
    ComPtr<IBaseFilter> sinkFilters[2];
    // Lanes are numbered from 1 on the filter and from 0 in the arrays. With false, lane 2 still
    // has a connected input but its output stays free.
    ReSyncRig(bool connectOutput2 = true) {
        for (int lane = 1; lane <= 2; ++lane) {
            auto type = ft::pcmType(2, 48000, 16);
            srcFilters[lane - 1] = ft::PushSource::make(type, 4096, &sources[lane - 1]);
            EXPECT_EQ(connectPins(sources[lane - 1]->pin(), resync->Input(lane), &type), S_OK);
            sinkFilters[lane - 1] = ft::CaptureSink::make(&sinks[lane - 1]);
            if (lane == 1 || connectOutput2) {
                EXPECT_EQ(connectPins(resync->Output(lane), sinks[lane - 1]->pin()), S_OK);
            }
        }
        // Sinks first and sources last, as data can flow once the sources are paused.
        for (auto& s : sinkFilters) s->Pause();
        filter->Pause();
        for (auto& s : srcFilters) s->Pause();
    }
    ~ReSyncRig() {
        for (auto& s : srcFilters) s->Stop();
        filter->Stop();
        for (auto& s : sinkFilters) s->Stop();
        ft::disconnectAll({filter.get()});
    }
};

TEST(ReSync, EachLaneCarriesItsOwnSamples) {
    ReSyncRig rig;
    auto reserved = ComPtr<IReSyncSampleSettings>();
    rig.filter->QueryInterface(IID_IReSyncSampleSettings, reserved.putVoid());
    ASSERT_TRUE(reserved);
    reserved->SetReservedValue3(77);  // changes nothing in the flow
    // Different lengths and values, so that swapped or mixed lanes show up in the comparison.
    std::vector<uint8_t> a(400, 0xA1), b(800, 0xB2);
    // Lane 2 goes first, which shows that it does not wait for data on lane 1.
    ASSERT_EQ(rig.sources[1]->push(b.data(), b.size()), S_OK);
    ASSERT_EQ(rig.sources[0]->push(a.data(), a.size()), S_OK);
    // The push may return before the sample has reached the sink, so the bytes are compared only
    // after this wait.
    ASSERT_TRUE(rig.sinks[0]->waitSamples(1));
    ASSERT_TRUE(rig.sinks[1]->waitSamples(1));
    EXPECT_EQ(rig.sinks[0]->allBytes(), a);
    EXPECT_EQ(rig.sinks[1]->allBytes(), b);
    ASSERT_EQ(rig.sources[1]->endOfStream(), S_OK);
    ASSERT_TRUE(rig.sinks[1]->waitEndOfStream());
    // The end of lane 2 must not be passed on to lane 1.
    EXPECT_EQ(rig.sinks[0]->endOfStreams(), 0);
}

TEST(ReSync, AnOutputWithoutAQueueReportsTheDroppedSample) {
    ReSyncRig rig(false);
    std::vector<uint8_t> a(400, 1);
    // The error has to come back to the sender and must not stop lane 1, which the next line
    // checks.
    EXPECT_EQ(rig.sources[1]->push(a.data(), a.size()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(rig.sources[0]->push(a.data(), a.size()), S_OK);
}

TEST(ReSync, TypesAreCheckedDownstreamAndSeekingIsPerLane) {
    CReSyncSample* resync = nullptr;
    auto filter = make(&resync);
    auto type = ft::pcmType(2, 48000, 16);
    ft::PushSource* src = nullptr;
    auto srcFilter = ft::PushSource::make(type, 4096, &src);
    ASSERT_EQ(connectPins(src->pin(), resync->Input(1), &type), S_OK);
    ft::CaptureSink* sink = nullptr;
    auto sinkFilter = ft::CaptureSink::make(&sink);
    // Limits the sink to stereo. It is connected before the type checks, so the input's refusal of
    // six channels comes from what lies downstream.
    sink->m_acceptChannels = 2;
    ASSERT_EQ(connectPins(resync->Output(1), sink->pin()), S_OK);
    auto six = ft::pcmType(6, 48000, 16);
    EXPECT_NE(resync->Input(1)->QueryAccept(&six), S_OK);
    EXPECT_EQ(resync->Input(1)->QueryAccept(&type), S_OK);

    ComPtr<IMediaSeeking> a, b, c;
    ASSERT_EQ(resync->Output(1)->QueryInterface(IID_IMediaSeeking, a.putVoid()), S_OK);
    ASSERT_EQ(resync->Output(1)->QueryInterface(IID_IMediaSeeking, b.putVoid()), S_OK);
    // Asking twice gives the same seeking object for one lane; the other lane has its own, even
    // with nothing connected to it.
    EXPECT_EQ(a.get(), b.get());
    ASSERT_EQ(resync->Output(2)->QueryInterface(IID_IMediaSeeking, c.putVoid()), S_OK);
    EXPECT_NE(a.get(), c.get());
    a.reset();
    b.reset();
    c.reset();
    ft::disconnectAll({filter.get()});
}
