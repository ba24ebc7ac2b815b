// Sources, grabber, frame shift and field swap in real graphs built from the
// registered libraries.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "common/testing/WaitFor.h"

using hx::ComPtr;

namespace {

// The times and media times start at -1, since 0 is a real stamp of a first buffer. A field still
// at -1 therefore means that nothing was read into it.
struct Seen {
    LONG size = 0, actual = 0;
    REFERENCE_TIME start = -1, stop = -1;
    LONGLONG mediaStart = -1, mediaStop = -1;
    int typeChanged = -1;
    int firstByte = -1;
    int64_t arrivalNs = 0;
};

// Records what the grabber's callback sees, up to a limit.
struct Recorder {
    std::mutex m;
    std::vector<Seen> seen;
    // Buffers past the limit still get the answer but are not kept, so the first ones of a run
    // stay at indexes 0, 1, 2 however long the graph goes on. count() never rises above this
    // value, so a test has to wait for no more than the limit.
    size_t limit = 16;
    // Handed back to the grabber for each sample. S_OK lets the sample go on downstream, S_FALSE
    // makes the grabber drop it.
    HRESULT answer = S_OK;

    // Static so that it can be passed as a plain function pointer; ctx carries the Recorder. A
    // null sample marks the end of the stream and is not recorded. Everything needed is copied out
    // of the sample here, because its buffer may be filled again once the callback has returned.
    static HRESULT callback(IMediaSample* s, int changed, void* ctx) {
        auto* self = static_cast<Recorder*>(ctx);
        if (!s) return S_OK;
        Seen x;
        x.size = s->GetSize();
        x.actual = s->GetActualDataLength();
        s->GetTime(&x.start, &x.stop);
        s->GetMediaTime(&x.mediaStart, &x.mediaStop);
        x.typeChanged = changed;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        if (p && x.size > 0) x.firstByte = p[0];
        x.arrivalNs = hx::hiresNowNs();
        // Taken only after the sample has been read, so the lock covers just the shared vector and
        // a polling test holds up the streaming thread as little as possible.
        std::lock_guard<std::mutex> lock(self->m);
        if (self->seen.size() < self->limit) self->seen.push_back(x);
        return self->answer;
    }
    // Locks because the streaming thread pushes into the vector while the test thread polls.
    size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return seen.size();
    }
    // Polls count(), which takes and releases the lock each time, so the callback can push between
    // two looks. It must not be called with m held: the mutex is not recursive, and the callback
    // could not add the awaited samples either.
    bool waitFor(size_t n) {
        return hx::testing::WaitFor([&] { return count() >= n; });
    }
};

// The grabber interface sits on the filter itself, unlike the source settings, which sit on the
// output pin. The result is empty if the filter does not offer the interface.
ComPtr<IFrameGrabberSample> grabberOf(IBaseFilter* f) {
    ComPtr<IFrameGrabberSample> g;
    f->QueryInterface(IID_IFrameGrabberSample, g.putVoid());
    return g;
}

// Finds the settings interface on the filter's output pin. The result is empty if there is no such
// pin or it lacks the interface. The interface type and the IID are passed separately and nothing
// checks that they belong together, so the caller must pass a pair whose methods match.
template <class I>
ComPtr<I> pinSettings(IBaseFilter* f, const IID& iid) {
    ComPtr<I> s;
    auto pin = ft::pinOf(f, PINDIR_OUTPUT);
    if (pin) pin->QueryInterface(iid, s.putVoid());
    return s;
}

}  // namespace

class FilterGraphs : public ::testing::Test {
protected:
    // Runs before each test, since the graphs create their filters by CLSID and need them
    // registered first.
    void SetUp() override { ft::registerAll(); }
};

// A duration of 400000 units of 100 ns is 40 ms. At 48000 Hz that gives 1920 sample frames, and
// with two 16-bit channels 1920 * 4 = 7680 bytes. Buffer 1 is thus stamped 400000 to 800000, with
// media times 1920 to 3840, as media time counts sample frames here.
TEST_F(FilterGraphs, ToneSourceThroughGrabberIsStampedAndPacedByTheCustomClock) {
    ft::Graph g;
    auto tone = g.add(CLSID_ToneSource, L"Tone");
    auto grabber = g.add(CLSID_SampleFrameGrabber, L"Audio Sample Grabber");
    auto renderer = g.add(CLSID_NullRenderer, L"Null");
    auto clockFilter = g.add(CLSID_CustomClockFilter, L"Clock");
    auto settings = pinSettings<IToneSourceSettings>(tone.get(), IID_IToneSourceSettings);
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->SetFrameDuration(400000.0), S_OK);
    Recorder rec;
    // Must lie well above the paced count, or the upper bound at the end could not fail. 500 ms at
    // four times the tick are 2 s of clock time, so about 50 buffers and a bound near 54. With the
    // default limit of 16 a free-running source would pass unnoticed.
    rec.limit = 200;
    ASSERT_EQ(grabberOf(grabber.get())->SetCallback(&Recorder::callback, &rec), S_OK);
    ASSERT_EQ(g.connect(tone.get(), grabber.get()), S_OK);
    ASSERT_EQ(g.connect(grabber.get(), renderer.get()), S_OK);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(clockFilter->QueryInterface(IID_IReferenceClock, clock.putVoid()), S_OK);
    // Set before Run, so that the graph runs on this clock and does not pick a default one.
    ASSERT_EQ(g.graph.as<IMediaFilter>()->SetSyncSource(clock.get()), S_OK);

    // The clock is read before Run and again after the buffers are counted, so the measured span
    // encloses the whole delivery. Read the other way round, buffers arriving between the two
    // steps would count against the upper bound without their clock time.
    REFERENCE_TIME c0 = 0, c1 = 0;
    clock->GetTime(&c0);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    hx::sleepMs(500);
    const size_t delivered = rec.count();
    clock->GetTime(&c1);
    // Makes sure the four entries checked below exist even on a slow machine. The pacing check
    // keeps using the count taken earlier, which matches the clock reading.
    ASSERT_TRUE(rec.waitFor(4));
    // Stop comes before the lock is taken. A callback waiting for the mutex would keep the
    // streaming thread busy, and Stop could then wait for a thread that waits for this one.
    g.control->Stop();

    std::lock_guard<std::mutex> lock(rec.m);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Seen& s = rec.seen[i];
        EXPECT_EQ(s.actual, 7680);
        EXPECT_EQ(s.start, REFERENCE_TIME(i) * 400000);
        EXPECT_EQ(s.stop, REFERENCE_TIME(i + 1) * 400000);
        EXPECT_EQ(s.mediaStart, LONGLONG(i) * 1920);
        EXPECT_EQ(s.mediaStop, LONGLONG(i + 1) * 1920);
        // Only the first buffer of the run is reported with a type change; the ones after it carry
        // the same type.
        EXPECT_EQ(s.typeChanged, i == 0 ? 1 : 0);
    }
    // Paced by the custom clock (four times the tick): one 40 ms buffer per
    // 40 ms of clock time, plus the few in flight before the renderer waits.
    const double clockBuffers = double(c1 - c0) / 400000.0;
    EXPECT_GE(delivered, 4u) << clockBuffers << " buffers of clock time";
    EXPECT_LE(double(delivered), clockBuffers + 4) << "free-running, not paced";
}

// Checks for each source build that the frame duration reads back unchanged, and that the buffer
// size and the format follow from channels and duration once the pin is connected.
TEST_F(FilterGraphs, ToneAndPcmBuildsSizeTheirBuffersAndProposeTheirFormat) {
    struct Row {
        const CLSID* clsid;
        const IID* iid;
        int channels;
        double duration;
        LONG expectedBytes;
    };
    // The size is sample frames * channels * 2 bytes. 400000 units give 1920 frames, so 16
    // channels need 1920 * 32 = 61440 bytes. 333667 units give 1601.6 frames, which become 1602,
    // so 6408 bytes. A duration of 0.0 reads back as 0.0 but still yields 30720 bytes for 8
    // channels, the same 1920 frames as 40 ms.
    const Row rows[] = {
        {&CLSID_ToneSource, &IID_IToneSourceSettings, 2, 400000.0, 7680},
        {&CLSID_ToneSource, &IID_IToneSourceSettings, 2, 333667.0, 6408},
        {&CLSID_ToneSource8Ch, &IID_IToneSourceSettings, 8, 0.0, 30720},
        {&CLSID_ToneSource4Ch, &IID_IToneSourceSettings, 4, 400000.0, 15360},
        {&CLSID_ToneSource16Ch, &IID_IToneSourceSettings, 16, 400000.0, 61440},
        {&CLSID_PcmFeed2CH, &IID_IPcmFeed2CHSettings, 2, 400000.0, 7680},
        {&CLSID_PcmFeed4CH, &IID_IPcmFeed4CHSettings, 4, 400000.0, 15360},
        {&CLSID_PcmFeed8CH, &IID_IPcmFeed8CHSettings, 8, 400000.0, 30720},
        {&CLSID_PcmFeed16CH, &IID_IPcmFeed16CHSettings, 16, 400000.0, 61440},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << hx::guidToString(*row.clsid) << " " << row.duration);
        ft::Graph g;
        auto src = g.add(*row.clsid, L"Source");
        auto grabber = g.add(CLSID_SampleFrameGrabber, L"Grabber");
        // All builds are driven through IToneSourceSettings, though each row asks for its own IID.
        // This relies on the PCM feed interfaces having the same methods in the same order; a
        // change to one of them would make these calls land on the wrong method.
        auto settings = pinSettings<IToneSourceSettings>(src.get(), *row.iid);
        ASSERT_TRUE(settings);
        settings->SetFrameDuration(row.duration);
        double back = -1;
        settings->GetFrameDuration(&back);
        EXPECT_EQ(back, row.duration);
        auto out = ft::pinOf(src.get(), PINDIR_OUTPUT);
        auto nego = out.as<IAMBufferNegotiation>();
        ASSERT_TRUE(nego);
        ALLOCATOR_PROPERTIES props{};
        // Before the connection no allocator has been agreed on, so there are no properties to
        // report. The same call succeeds after the connect below.
        EXPECT_EQ(nego->GetAllocatorProperties(&props), VFW_E_NOT_CONNECTED);
        ASSERT_EQ(g.connect(src.get(), grabber.get()), S_OK);
        ASSERT_EQ(nego->GetAllocatorProperties(&props), S_OK);
        EXPECT_EQ(props.cbBuffer, row.expectedBytes);
        EXPECT_EQ(props.cBuffers, 1);

        CMediaType mt;
        ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
        EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
        const WAVEFORMATEX* wfx = GetWaveFormat(&mt);
        ASSERT_NE(wfx, nullptr);
        EXPECT_EQ(wfx->nChannels, row.channels);
        EXPECT_EQ(wfx->nSamplesPerSec, 48000u);
        EXPECT_EQ(wfx->wBitsPerSample, 16);
        EXPECT_EQ(wfx->nBlockAlign, row.channels * 2);
        // Up to two channels the format is a plain WAVEFORMATEX. Above that it is the extensible
        // form, whose cbSize of 22 counts the bytes following the 18 of WAVEFORMATEX, 40 in all.
        // The channel mask of 0 assigns no speaker positions.
        if (row.channels <= 2) {
            EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
            EXPECT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX));
        } else {
            EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
            ASSERT_EQ(mt.cbFormat, sizeof(WAVEFORMATEXTENSIBLE));
            WAVEFORMATEXTENSIBLE ext;
            // The size check just before keeps this copy inside the format block. Copying also
            // avoids reading the larger struct through a byte pointer of unknown alignment.
            std::memcpy(&ext, mt.pbFormat, sizeof ext);
            EXPECT_EQ(ext.dwChannelMask, 0u);
            EXPECT_EQ(ext.Format.cbSize, 22);
            EXPECT_EQ(ext.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
        }
    }
}

// 333667 units round to 1602 sample frames, and the stamps follow the whole frames instead of the
// requested duration: 1602 / 48000 s is 333750 units. The media time offset of 1000.7 loses its
// fraction, so the first buffer covers 1000 to 2602.
TEST_F(FilterGraphs, ToneSourceStampsOddDurationsAndOffsetsAndReportsLiveWhilePaused) {
    ft::Graph g;
    auto tone = g.add(CLSID_ToneSource, L"Tone");
    auto grabber = g.add(CLSID_SampleFrameGrabber, L"Grabber");
    auto renderer = g.add(CLSID_NullRenderer, L"Null");
    auto settings = pinSettings<IToneSourceSettings>(tone.get(), IID_IToneSourceSettings);
    settings->SetFrameDuration(333667.0);
    settings->SetMediaTimeOffset(1000.7);
    Recorder rec;
    rec.limit = 3;
    grabberOf(grabber.get())->SetCallback(&Recorder::callback, &rec);
    ASSERT_EQ(g.connect(tone.get(), grabber.get()), S_OK);
    ASSERT_EQ(g.connect(grabber.get(), renderer.get()), S_OK);
    g.noClock();
    g.control->Pause();
    FILTER_STATE state;
    // VFW_S_CANT_CUE is a success code with which a live source says that it is paused but
    // promises no data while paused. The state is still filled in, so it can be checked next.
    EXPECT_EQ(tone->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    // Run again from stopped, the stream time starts at zero again, and so
    // do the stamps: stamps going on from the first run would be held back
    // by the renderer for as long as that run lasted.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run > 0) {  // the first run keeps the block the pause cued
            // The lock ends with this block, before Run. Held any longer it would stop the
            // callback from recording and the wait below could not succeed.
            std::lock_guard<std::mutex> lock(rec.m);
            rec.seen.clear();
        }
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        ASSERT_TRUE(rec.waitFor(3));
        g.control->Stop();
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.seen[0].actual, 6408);
        EXPECT_EQ(rec.seen[0].start, 0);
        EXPECT_EQ(rec.seen[0].stop, 333750);
        // The second buffer starts exactly where the first one stopped, so the rounding leaves
        // neither gap nor overlap. With the requested duration it would have been 333667.
        EXPECT_EQ(rec.seen[1].start, 333750);
        EXPECT_EQ(rec.seen[0].mediaStart, 1000);
        EXPECT_EQ(rec.seen[0].mediaStop, 1000 + 1602);
        EXPECT_EQ(rec.seen[1].mediaStart, 1000 + 1602);
    }
}

// Start frame 25 at 400000 units a frame puts the first stamp at 25 * 400000 = 10000000, one
// second. Media times count delivered frames from 0 and ignore the start frame. Both runs must
// give the same values, so the source has to begin again at each Run.
TEST_F(FilterGraphs, FrameSourceStampsFramesFromTheStartFrameAndRestartsOnRun) {
    ft::Graph g;
    auto src = g.add(CLSID_FrameSource, L"Video Frame Source");
    auto grabber = g.add(CLSID_SampleFrameGrabber, L"Video Frame Grabber");
    auto renderer = g.add(CLSID_NullRenderer, L"Null");
    auto settings = pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings);
    ASSERT_TRUE(settings);
    CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, 64, 16, 32);
    ASSERT_EQ(settings->SetMediaType(&rgb), S_OK);
    // SetFrameDuration also takes the fill constants. They choose how buffers are filled and leave
    // the duration alone: after the pattern constant has been passed last, the getter still
    // returns 400000.
    ASSERT_EQ(settings->SetFrameDuration(kFrameSourceFillNone), S_OK);
    ASSERT_EQ(settings->SetFrameDuration(400000), S_OK);
    ASSERT_EQ(settings->SetFrameDuration(kFrameSourceFillPattern), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(settings->GetFrameDuration(&duration), S_OK);
    EXPECT_EQ(duration, 400000);
    EXPECT_EQ(settings->GetFrameDuration(nullptr), E_INVALIDARG);
    settings->SetStartFrame(25);
    Recorder rec;
    rec.limit = 3;
    grabberOf(grabber.get())->SetCallback(&Recorder::callback, &rec);
    ASSERT_EQ(g.connect(src.get(), grabber.get()), S_OK);
    ASSERT_EQ(g.connect(grabber.get(), renderer.get()), S_OK);
    // Asked for only after the source is connected, when an allocator has been settled with the
    // grabber.
    void* allocator = nullptr;
    EXPECT_EQ(settings->GetAllocator(&allocator), S_OK);
    EXPECT_NE(allocator, nullptr);
    g.noClock();

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        {
            // Clearing makes room below the limit of 3, so that the next three entries belong to
            // this run. The braces release the lock before the graph starts.
            std::lock_guard<std::mutex> lock(rec.m);
            rec.seen.clear();
        }
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        ASSERT_TRUE(rec.waitFor(3));
        g.control->Stop();
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.seen[0].size, 64 * 16 * 4);
        EXPECT_EQ(rec.seen[0].start, 10000000);
        EXPECT_EQ(rec.seen[0].stop, 10400000);
        EXPECT_EQ(rec.seen[1].start, 10400000);
        EXPECT_EQ(rec.seen[1].stop, 10800000);
        EXPECT_EQ(rec.seen[0].mediaStart, 0);
        EXPECT_EQ(rec.seen[1].mediaStop, 2);
        // Counting pattern: consecutive buffers carry consecutive byte values.
        EXPECT_EQ((rec.seen[0].firstByte + 1) & 0xFF, rec.seen[1].firstByte);
        // The mask covers the wrap of the one-byte counter: 255 is followed by 0. The value of the
        // very first buffer is left open, only the steps are checked.
        EXPECT_EQ((rec.seen[1].firstByte + 1) & 0xFF, rec.seen[2].firstByte);
    }
}

// A type set on the source binds its output pin: proposing YUY2 fails. The same pins then connect
// when no type is given, because the source brings its own RGB32 type, which also shows that the
// refused attempt left both pins unconnected.
TEST_F(FilterGraphs, FixedTypeRefusesOtherSubtypes) {
    ft::Graph g;
    auto src = g.add(CLSID_FrameSource, L"Video Frame Source");
    auto grabber = g.add(CLSID_SampleFrameGrabber, L"Grabber");
    auto settings = pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings);
    CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, 64, 16, 32);
    settings->SetMediaType(&rgb);
    CMediaType yuy2 = ft::videoType(MEDIASUBTYPE_YUY2, 64, 16, 16);
    auto out = ft::pinOf(src.get(), PINDIR_OUTPUT);
    auto in = ft::pinOf(grabber.get(), PINDIR_INPUT);
    EXPECT_TRUE(FAILED(g.graph->ConnectDirect(out.get(), in.get(), &yuy2)));
    EXPECT_EQ(g.graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK);
    CMediaType mt;
    ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
}

// QueryAccept changes the grabber here, so the order of the calls matters. NV12 is refused and
// latches nothing; YUY2 is accepted and latched, and from then on RGB32 is refused. Asking for
// RGB32 first would have latched that instead, as other tests here connect grabbers with it.
TEST_F(FilterGraphs, GrabberLatchesItsFirstVideoSubtypeAndComparesPcmRates) {
    ComPtr<IBaseFilter> grabber;
    ASSERT_EQ(hx::createInstance(CLSID_SampleFrameGrabber, grabber), S_OK);
    auto in = ft::pinOf(grabber.get(), PINDIR_INPUT);
    CMediaType yuy2 = ft::videoType(MEDIASUBTYPE_YUY2, 64, 16, 16);
    CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, 64, 16, 32);
    CMediaType nv12 = ft::videoType(MEDIASUBTYPE_NV12, 64, 16, 12);
    EXPECT_EQ(in->QueryAccept(&nv12), S_FALSE);
    EXPECT_EQ(in->QueryAccept(&yuy2), S_OK);
    EXPECT_EQ(in->QueryAccept(&rgb), S_FALSE);  // YUY2 is latched for the life of the object
    EXPECT_EQ(in->QueryAccept(&yuy2), S_OK);

    // A second grabber is needed because the first one is already bound to a video subtype. Here
    // the accepted type is set by the host, and PCM that differs only in its rate, 44100 against
    // 48000, is refused.
    ComPtr<IBaseFilter> audio;
    ASSERT_EQ(hx::createInstance(CLSID_SampleFrameGrabber, audio), S_OK);
    auto ain = ft::pinOf(audio.get(), PINDIR_INPUT);
    CMediaType pcm48 = ft::pcmType(2, 48000, 16), pcm44 = ft::pcmType(2, 44100, 16);
    ASSERT_EQ(grabberOf(audio.get())->SetAcceptedMediaType(&pcm48), S_OK);
    EXPECT_EQ(ain->QueryAccept(&pcm48), S_OK);
    EXPECT_EQ(ain->QueryAccept(&pcm44), S_FALSE);
    EXPECT_EQ(ain->QueryAccept(&rgb), S_FALSE);
    // The input proposes exactly the accepted type.
    ComPtr<IEnumMediaTypes> e;
    ASSERT_EQ(ain->EnumMediaTypes(e.put()), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    ASSERT_EQ(e->Next(1, &first, nullptr), S_OK);
    EXPECT_EQ(first->subtype, MEDIASUBTYPE_PCM);
    // The enumerator hands out allocated types that the caller must free. The second Next returns
    // S_FALSE as nothing is left, so there is nothing more to release.
    DeleteMediaType(first);
    AM_MEDIA_TYPE* second = nullptr;
    EXPECT_EQ(e->Next(1, &second, nullptr), S_FALSE);
}

// Two grabbers in a row: the first declines every sample, the second counts what still gets
// through. Declined samples are recorded by the first all the same, which shows that data did
// flow.
TEST_F(FilterGraphs, GrabberDropsSamplesItsCallbackDeclines) {
    ft::Graph g;
    auto src = g.add(CLSID_FrameSource, L"Video Frame Source");
    auto first = g.add(CLSID_SampleFrameGrabber, L"Dropper");
    auto second = g.add(CLSID_SampleFrameGrabber, L"Counter");
    auto renderer = g.add(CLSID_NullRenderer, L"Null");
    auto settings = pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings);
    CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, 16, 4, 32);
    settings->SetMediaType(&rgb);
    Recorder dropper, counter;
    dropper.answer = S_FALSE;
    grabberOf(first.get())->SetCallback(&Recorder::callback, &dropper);
    grabberOf(second.get())->SetCallback(&Recorder::callback, &counter);
    ASSERT_EQ(g.connect(src.get(), first.get()), S_OK);
    ASSERT_EQ(g.connect(first.get(), second.get()), S_OK);
    ASSERT_EQ(g.connect(second.get(), renderer.get()), S_OK);
    g.noClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    // Waits on the dropper, because the counter is expected to stay at zero and gives nothing to
    // wait for. Ten lies below the default limit of 16, so the count can be reached.
    ASSERT_TRUE(dropper.waitFor(10));
    g.control->Stop();
    // Read after Stop, so no sample can still be on its way to the second grabber.
    EXPECT_EQ(counter.count(), 0u);
}

// Calls EndOfStream on the grabber's input by hand while the graph runs. The callback must get one
// null sample, and the renderer must not learn of the end.
TEST_F(FilterGraphs, GrabberEndOfStreamGoesToTheCallbackOnly) {
    ft::Graph g;
    auto tone = g.add(CLSID_ToneSource, L"Tone");
    auto grabber = g.add(CLSID_SampleFrameGrabber, L"Grabber");
    auto renderer = g.add(CLSID_NullRenderer, L"Null");
    struct Ends {
        // Atomic because the streaming thread counts samples while the test thread, through its
        // own EndOfStream call, counts the null.
        std::atomic<int> nulls{0}, samples{0};
        static HRESULT callback(IMediaSample* s, int, void* ctx) {
            auto* self = static_cast<Ends*>(ctx);
            ++(s ? self->samples : self->nulls);
            return S_FALSE;  // keep the renderer out of it
        }
    } ends;
    grabberOf(grabber.get())->SetCallback(&Ends::callback, &ends);
    ASSERT_EQ(g.connect(tone.get(), grabber.get()), S_OK);
    ASSERT_EQ(g.connect(grabber.get(), renderer.get()), S_OK);
    g.noClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    EXPECT_EQ(ft::pinOf(grabber.get(), PINDIR_INPUT)->EndOfStream(), S_OK);
    // Checked without waiting, so the callback has to run inside the EndOfStream call and not
    // later on another thread.
    EXPECT_EQ(ends.nulls.load(), 1);
    auto events = g.graph.as<IMediaEvent>();
    LONG code = 0;
    // E_ABORT is the timeout after 200 ms. Had the end of stream reached the renderer, it would
    // have reported completion and the wait would have succeeded.
    EXPECT_EQ(events->WaitForCompletion(200, &code), E_ABORT);  // nothing reached the renderer
    g.control->Stop();
}

TEST_F(FilterGraphs, DeliveryBufferReceivesUpstreamSamplesWithinItsLength) {
    // 30 x 2 RGB24: rows padded to 92 bytes, 184 in all, which no alignment
    // of 64 divides. The host's buffer is exactly that long; ASan watches its end.
    CMediaType rgb24 = ft::videoType(MEDIASUBTYPE_RGB24, 30, 2, 24);
    const LONG imageBytes = static_cast<LONG>(rgb24.lSampleSize);
    ASSERT_EQ(imageBytes, 184);
    // With an alignment of 64 a size rounded up would be 192, eight bytes past the end of the
    // host's buffer. With 1 there is nothing to round, which gives the plain case to compare with.
    for (LONG align : {1, 64}) {
        SCOPED_TRACE(align);
        ft::Graph g;
        auto src = g.add(CLSID_FrameSource, L"Video Frame Source");
        auto grabber = g.add(CLSID_SampleFrameGrabber, L"Grabber");
        auto renderer = g.add(CLSID_NullRenderer, L"Null");
        auto settings = pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings);
        settings->SetMediaType(&rgb24);
        settings->SetFrameDuration(kFrameSourceFillPattern);
        // Allocated at exactly the image size, so that a write of even one byte too many falls
        // outside the block.
        auto host = std::make_unique<BYTE[]>(static_cast<size_t>(imageBytes));
        std::memset(host.get(), 0xEE, static_cast<size_t>(imageBytes));
        host[0] = 0x11;  // differing ends: equal only once upstream filled it all
        host[static_cast<size_t>(imageBytes) - 1] = 0x22;
        auto gs = grabberOf(grabber.get());
        // Two buffers are refused because the host supplies the memory for one only. A null
        // pointer gets its own error code, and the valid call after these shows that neither
        // refusal gets in the way of a later one.
        EXPECT_EQ(gs->SetDeliveryBuffer(ALLOCATOR_PROPERTIES{2, imageBytes, align, 0}, host.get()),
                  E_INVALIDARG);
        EXPECT_EQ(gs->SetDeliveryBuffer(ALLOCATOR_PROPERTIES{1, imageBytes, align, 0}, nullptr),
                  E_POINTER);
        ASSERT_EQ(gs->SetDeliveryBuffer(ALLOCATOR_PROPERTIES{1, imageBytes, align, 0}, host.get()),
                  S_OK);
        Recorder rec;
        rec.limit = 3;
        gs->SetCallback(&Recorder::callback, &rec);
        ASSERT_EQ(g.connect(src.get(), grabber.get()), S_OK);
        ASSERT_EQ(g.connect(grabber.get(), renderer.get()), S_OK);
        // The very arguments accepted above are now refused, since the allocator has already been
        // agreed on with the source.
        EXPECT_EQ(gs->SetDeliveryBuffer(ALLOCATOR_PROPERTIES{1, imageBytes, align, 0}, host.get()),
                  E_INVALIDARG);
        void* allocator = nullptr;
        pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings)
            ->GetAllocator(&allocator);
        ALLOCATOR_PROPERTIES granted{};
        ASSERT_NE(allocator, nullptr);
        static_cast<IMemAllocator*>(allocator)->GetProperties(&granted);
        // The agreed size has to stay at 184 for both alignments, as the source may fill a buffer
        // up to this size.
        EXPECT_EQ(granted.cbBuffer, imageBytes);
        g.noClock();
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        ASSERT_TRUE(rec.waitFor(3));
        g.control->Stop();
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.seen[0].actual, imageBytes);
        // Upstream wrote its pattern into the host's buffer, all of it.
        EXPECT_EQ(host[static_cast<size_t>(imageBytes) - 1], host[0]);
    }
}

// Each expected entry tells which input buffer shows up at that output position. With a delay of 4
// the output trails by two once the ring has filled: output 5 carries input 3, and the first three
// outputs all repeat input 0. Delays of 2 and 0 pass the pictures through in step.
TEST_F(FilterGraphs, FrameShiftDelaysTheStreamByItsRing) {
    struct Row {
        int delay;
        std::vector<int> expected;  // offsets from the first buffer's pattern byte
    };
    const Row rows[] = {
        {4, {0, 0, 0, 1, 2, 3}},
        {2, {0, 1, 2, 3, 4, 5}},
        {0, {0, 1, 2, 3, 4, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delay);
        ft::Graph g;
        auto src = g.add(CLSID_FrameSource, L"Video Frame Source");
        auto before = g.add(CLSID_SampleFrameGrabber, L"Before");
        auto shift = g.add(CLSID_SampleFrameShift, L"FrameShiftSample PostBuff");
        auto after = g.add(CLSID_SampleFrameGrabber, L"After");
        auto renderer = g.add(CLSID_NullRenderer, L"Null");
        auto settings = pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings);
        CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, 32, 8, 32);
        settings->SetMediaType(&rgb);
        settings->SetFrameDuration(kFrameSourceFillPattern);
        ComPtr<IFrameShiftSample> fs;
        ASSERT_EQ(shift->QueryInterface(IID_IFrameShiftSample, fs.putVoid()), S_OK);
        ASSERT_EQ(fs->SetDelay(row.delay), S_OK);
        Recorder in, out;
        // Both recorders keep the same number of buffers from the start of the run, so index i
        // means the same sample on either side of the shift.
        in.limit = out.limit = row.expected.size();
        grabberOf(before.get())->SetCallback(&Recorder::callback, &in);
        grabberOf(after.get())->SetCallback(&Recorder::callback, &out);
        ASSERT_EQ(g.connect(src.get(), before.get()), S_OK);
        ASSERT_EQ(g.connect(before.get(), shift.get()), S_OK);
        ASSERT_EQ(g.connect(shift.get(), after.get()), S_OK);
        ASSERT_EQ(g.connect(after.get(), renderer.get()), S_OK);
        EXPECT_EQ(fs->SetDelay(7), E_INVALIDARG);  // not while connected
        g.noClock();
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        // Waiting for the output side is enough: each sample passes the grabber before the shift
        // first, so the input side has recorded at least as many.
        ASSERT_TRUE(out.waitFor(row.expected.size()));
        g.control->Stop();
        std::lock_guard<std::mutex> l1(in.m), l2(out.m);
        for (size_t i = 0; i < row.expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(out.seen[i].firstByte,
                      in.seen[static_cast<size_t>(row.expected[i])].firstByte);
            // Time stamps stay those of the sample itself.
            EXPECT_EQ(out.seen[i].start, in.seen[i].start);
        }
    }
}

namespace {

// Writes each line's number into its first two bytes (and its low byte into the rest).
HRESULT numberLines(IMediaSample* s, int, void*) {
    if (!s) return S_OK;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const LONG line = 720 * 4;
    for (LONG k = 0; k < 576; ++k) {
        std::memset(p + k * line, k & 0xFF, static_cast<size_t>(line));
        p[k * line] = static_cast<BYTE>(k >> 8);
    }
    return S_OK;
}

// Reads the line numbers back from the first picture it sees. A line whose bytes do not all agree
// is entered as -1, which matches no expected number.
struct LineCheck {
    std::mutex m;
    std::vector<int> lines;  // line number found at each output line
    static HRESULT callback(IMediaSample* s, int, void* ctx) {
        auto* self = static_cast<LineCheck*>(ctx);
        if (!s) return S_OK;
        std::lock_guard<std::mutex> lock(self->m);
        // Only the first picture is examined. Later ones return at once, so the vector never grows
        // past 576 entries.
        if (!self->lines.empty()) return S_OK;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        const LONG line = 720 * 4;
        for (LONG k = 0; k < 576; ++k) {
            int n = (p[k * line] << 8) | p[k * line + 1];
            // Starts at 2 because bytes 0 and 1 hold the number itself. Once a byte differs, n
            // stays at -1 for the rest of the line, since nothing sets it back.
            for (LONG x = 2; x < line; ++x)
                if (p[k * line + x] != (n & 0xFF)) n = -1;  // a torn line
            self->lines.push_back(n);
        }
        return S_OK;
    }
};

}  // namespace

TEST_F(FilterGraphs, FieldSwapShiftsOrDoublesLines) {
    struct Row {
        int mode;
        int (*expect)(int k);
    };
    const Row rows[] = {
        {1, [](int k) { return k == 0 ? 0 : k - 1; }},
        {3, [](int k) { return k & ~1; }},
        {0, [](int k) { return k; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        ft::Graph g;
        auto src = g.add(CLSID_FrameSource, L"Video Frame Source");
        auto painter = g.add(CLSID_SampleFrameGrabber, L"Painter");
        auto swap = g.add(CLSID_FrameSwapFields, L"PAL Field Swap");
        auto checker = g.add(CLSID_SampleFrameGrabber, L"Checker");
        auto renderer = g.add(CLSID_NullRenderer, L"Null");
        CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, 720, 576, 32);
        pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings)->SetMediaType(&rgb);
        ComPtr<IFrameSwapFieldsSettings> fs;
        ASSERT_EQ(swap->QueryInterface(IID_IFrameSwapFieldsSettings, fs.putVoid()), S_OK);
        int mode = -1;
        fs->GetSwapMode(&mode);
        // A fresh filter starts in mode 1, so a test that wants no swap has to set mode 0 itself.
        EXPECT_EQ(mode, 1);
        fs->SetSwapMode(row.mode);
        LineCheck check;
        // The painter's callback writes straight into the sample's buffer before the grabber
        // passes the picture on, so the field swap receives numbered lines whatever the source put
        // there.
        grabberOf(painter.get())->SetCallback(&numberLines, nullptr);
        grabberOf(checker.get())->SetCallback(&LineCheck::callback, &check);
        ASSERT_EQ(g.connect(src.get(), painter.get()), S_OK);
        ASSERT_EQ(g.connect(painter.get(), swap.get()), S_OK);
        ASSERT_EQ(g.connect(swap.get(), checker.get()), S_OK);
        ASSERT_EQ(g.connect(checker.get(), renderer.get()), S_OK);
        g.noClock();
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        // The result of the wait is not looked at; if no picture arrived, the size check below
        // fails and ends the test before any line is read.
        hx::testing::WaitFor([&] {
            std::lock_guard<std::mutex> lock(check.m);
            return !check.lines.empty();
        });
        g.control->Stop();
        std::lock_guard<std::mutex> lock(check.m);
        ASSERT_EQ(check.lines.size(), 576u);
        for (int k = 0; k < 576; ++k)
            ASSERT_EQ(check.lines[static_cast<size_t>(k)], row.expect(k)) << "line " << k;
    }
}

// Asks the unconnected input pin directly, with no graph. The good type is accepted first, so each
// refusal afterwards comes from the one thing changed: the height, the kind of media or the format
// type.
TEST_F(FilterGraphs, FieldSwapRefusesPicturesWithoutPositiveHeightAndNonVideo) {
    ComPtr<IBaseFilter> swap;
    ASSERT_EQ(hx::createInstance(CLSID_FrameSwapFields, swap), S_OK);
    auto in = ft::pinOf(swap.get(), PINDIR_INPUT);
    CMediaType good = ft::videoType(MEDIASUBTYPE_RGB32, 720, 576, 32);
    EXPECT_EQ(in->QueryAccept(&good), S_OK);
    for (int height : {0, -576}) {
        SCOPED_TRACE(height);
        CMediaType bad = ft::videoType(MEDIASUBTYPE_RGB32, 720, height, 32);
        EXPECT_EQ(in->QueryAccept(&bad), S_FALSE);
    }
    CMediaType audio = ft::pcmType(2, 48000, 16);
    EXPECT_EQ(in->QueryAccept(&audio), S_FALSE);
    // Still a video type with the same picture, but labelled with the audio format type. The
    // filter must therefore look at the format type and not only at the major type.
    CMediaType noFormat = good;
    noFormat.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_EQ(in->QueryAccept(&noFormat), S_FALSE);
}

namespace {

// Records the data address of every sample the callback sees, by start time.
struct Addresses {
    std::mutex m;
    std::map<REFERENCE_TIME, const BYTE*> at;
    static HRESULT callback(IMediaSample* s, int, void* ctx) {
        auto* self = static_cast<Addresses*>(ctx);
        if (!s) return S_OK;
        REFERENCE_TIME t0 = 0, t1 = 0;
        s->GetTime(&t0, &t1);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::lock_guard<std::mutex> lock(self->m);
        self->at[t0] = p;
        return S_OK;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return at.size();
    }
};

// Runs the graph until the last callback saw six samples, then checks that
// it saw the first callback's sample itself (same) or another buffer.
void expectSamplesHandedOn(ft::Graph& g, Addresses& first, Addresses& last, bool same) {
    g.noClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    hx::testing::WaitFor([&] { return last.count() >= 6; });
    g.control->Stop();
    std::lock_guard<std::mutex> l1(first.m), l2(last.m);
    // Also catches a wait that ran out, as its result is not checked above.
    ASSERT_GE(last.at.size(), 6u);
    // Walks the last grabber's map only, because the first grabber may have seen further pictures
    // that never got to the end before the stop.
    for (const auto& [time, address] : last.at) {
        // Has to come before the lookups below: operator[] on a missing time would add a null
        // address, and the expectation of different buffers would then pass without any
        // comparison.
        ASSERT_EQ(first.at.count(time), 1u);
        if (same)
            EXPECT_EQ(address, first.at[time]) << time;
        else
            EXPECT_NE(address, first.at[time]) << time;
    }
}

}  // namespace

// A grabber followed by a null renderer, which reads nothing, hands on the
// sample it received instead of copying it; before any other filter it hands
// on a copy of its own, so that what follows never holds the upstream buffer.
TEST_F(FilterGraphs, GrabberCopiesOnlyForAFilterThatReadsTheSample) {
    for (bool another : {false, true}) {
        SCOPED_TRACE(another ? "grabber after" : "null renderer after");
        ft::Graph g;
        auto src = g.add(CLSID_FrameSource, L"Video Frame Source");
        auto first = g.add(CLSID_SampleFrameGrabber, L"First");
        auto second = g.add(CLSID_SampleFrameGrabber, L"Second");
        auto third = another ? g.add(CLSID_SampleFrameGrabber, L"Third") : ComPtr<IBaseFilter>();
        auto renderer = g.add(CLSID_NullRenderer, L"Null");
        CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, 32, 8, 32);
        pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings)->SetMediaType(&rgb);
        Addresses a, b;
        // The callbacks return S_OK, so both grabbers pass every sample on; a declined one would
        // never reach the second map.
        grabberOf(first.get())->SetCallback(&Addresses::callback, &a);
        grabberOf(second.get())->SetCallback(&Addresses::callback, &b);
        ASSERT_EQ(g.connect(src.get(), first.get()), S_OK);
        ASSERT_EQ(g.connect(first.get(), second.get()), S_OK);
        if (another) {
            ASSERT_EQ(g.connect(second.get(), third.get()), S_OK);
            ASSERT_EQ(g.connect(third.get(), renderer.get()), S_OK);
        } else {
            ASSERT_EQ(g.connect(second.get(), renderer.get()), S_OK);
        }
        // The first grabber's callback sees its own copy (a grabber follows
        // it); the second sees that copy itself only when the null renderer
        // follows.
        expectSamplesHandedOn(g, a, b, !another);
    }
}

// Filters with nothing to do to a picture hand on the sample they received:
// a field swap without a swap, and a grabber nobody grabs from before a
// filter that reads the sample. A grabber whose host grabs still hands a
// reading filter a copy of its own.
TEST_F(FilterGraphs, FiltersWithNothingToDoHandOnTheSampleTheyReceived) {
    // The swap flag picks the filter in the middle, and grabbing matters only when that filter is
    // a grabber. The last column is the expected outcome: the same address at both ends, or a
    // different one because the middle filter made a copy.
    struct Row {
        const char* what;
        bool swap;  // a field swap in the middle, else a grabber
        bool grabbing;  // the middle grabber has a callback
        bool same;  // the last grabber sees the first one's sample itself
    };
    const Row rows[] = {
        {"field swap without a swap", true, false, true},
        {"grabber nobody grabs from", false, false, true},
        {"grabber a host grabs from", false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ft::Graph g;
        auto src = g.add(CLSID_FrameSource, L"Video Frame Source");
        auto first = g.add(CLSID_SampleFrameGrabber, L"First");
        auto middle = row.swap ? g.add(CLSID_FrameSwapFields, L"PAL Field Swap")
                               : g.add(CLSID_SampleFrameGrabber, L"Middle");
        auto last = g.add(CLSID_SampleFrameGrabber, L"Last");
        auto renderer = g.add(CLSID_NullRenderer, L"Null");
        CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, 32, 8, 32);
        pinSettings<IFrameSourceSettings>(src.get(), IID_IFrameSourceSettings)->SetMediaType(&rgb);
        // The middle map is filled but not compared. Its callback is there to turn the middle
        // grabber into one that a host grabs from.
        Addresses a, m, b;
        grabberOf(first.get())->SetCallback(&Addresses::callback, &a);
        if (row.swap) {
            ComPtr<IFrameSwapFieldsSettings> fs;
            ASSERT_EQ(middle->QueryInterface(IID_IFrameSwapFieldsSettings, fs.putVoid()), S_OK);
            // Needed because a new field swap starts in mode 1, which moves lines and so would not
            // leave the picture alone.
            fs->SetSwapMode(0);
        } else if (row.grabbing) {
            grabberOf(middle.get())->SetCallback(&Addresses::callback, &m);
        }
        grabberOf(last.get())->SetCallback(&Addresses::callback, &b);
        ASSERT_EQ(g.connect(src.get(), first.get()), S_OK);
        ASSERT_EQ(g.connect(first.get(), middle.get()), S_OK);
        ASSERT_EQ(g.connect(middle.get(), last.get()), S_OK);
        ASSERT_EQ(g.connect(last.get(), renderer.get()), S_OK);
        expectSamplesHandedOn(g, a, b, row.same);
    }
}
