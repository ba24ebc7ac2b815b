// The waveform sink's peak file from a generated tone, its peak pass on its
// own, and the custom clock with an injected millisecond counter.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "filters/PolyreelFilters/CustomClock.h"
#include "filters/PolyreelFilters/WaveForm.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "common/testing/WaitFor.h"

using hx::ComPtr;

namespace {

constexpr double kClockTestPi = 3.14159265358979323846;

// Fills a budget of 2-channel buffers with a 1 kHz sine (channel 0 at
// amplitude 12000, channel 1 at 6000) and declines everything beyond it.
struct ToneWriter {
    std::atomic<int> budget{0};
    std::atomic<int> delivered{0};
    int64_t frame = 0;

    static HRESULT callback(IMediaSample* s, int, void* ctx) {
        auto* self = static_cast<ToneWriter*>(ctx);
        if (!s) return S_OK;
        if (self->budget.load() <= 0) return S_FALSE;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        const LONG frames = s->GetActualDataLength() / 4;
        auto* pcm = reinterpret_cast<int16_t*>(p);
        for (LONG i = 0; i < frames; ++i, ++self->frame) {
            double v = std::sin(2 * kClockTestPi * 1000.0 * double(self->frame) / 48000.0);
            pcm[2 * i] = static_cast<int16_t>(std::lround(12000 * v));
            pcm[2 * i + 1] = static_cast<int16_t>(std::lround(6000 * v));
        }
        --self->budget;
        ++self->delivered;
        return S_OK;
    }
    bool waitDelivered(int n) {
        return hx::testing::WaitFor([&] { return delivered.load() >= n; });
    }
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

template <class T>
T at(const std::vector<uint8_t>& b, size_t offset) {
    T v{};
    if (offset + sizeof v <= b.size()) std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// A tone graph ending in the waveform sink; 640-frame buffers (10 of them are 100 blocks).
struct WaveGraph {
    ft::Graph g;
    ComPtr<IBaseFilter> tone, grabber, sink;
    ToneWriter writer;
    ComPtr<IFileSinkFilter> file;

    // sinkFilter: a sink made by the test, else one made by class id.
    explicit WaveGraph(const std::string& path, IBaseFilter* sinkFilter = nullptr) {
        tone = g.add(CLSID_ToneSource, L"Tone");
        grabber = g.add(CLSID_SampleFrameGrabber, L"Audio Sample Grabber");
        if (sinkFilter) {
            sink = ComPtr<IBaseFilter>(sinkFilter);
            EXPECT_EQ(g.graph->AddFilter(sink.get(), L"WaveForm"), S_OK);
        } else {
            sink = g.add(CLSID_WaveForm, L"WaveForm");
        }
        ComPtr<IToneSourceSettings> settings;
        ft::pinOf(tone.get(), PINDIR_OUTPUT)
            ->QueryInterface(IID_IToneSourceSettings, settings.putVoid());
        settings->SetFrameDuration(10000000.0 * 640 / 48000);
        ComPtr<IFrameGrabberSample> gs;
        grabber->QueryInterface(IID_IFrameGrabberSample, gs.putVoid());
        gs->SetCallback(&ToneWriter::callback, &writer);
        sink->QueryInterface(IID_IFileSinkFilter, file.putVoid());
        std::wstring wide = hx::toWide(path);
        EXPECT_EQ(file->SetFileName(wide.c_str(), nullptr), S_OK);
        EXPECT_EQ(g.connect(tone.get(), grabber.get()), S_OK);
        EXPECT_EQ(g.connect(grabber.get(), sink.get()), S_OK);
    }
    void deliver(int buffers) {
        const int target = writer.delivered.load() + buffers;
        writer.budget += buffers;
        ASSERT_TRUE(writer.waitDelivered(target));
    }
};

void expectPeakFile(const std::string& path, int blocks) {
    std::vector<uint8_t> b = readFile(path);
    ASSERT_EQ(b.size(), size_t(kPeakHeaderSize) + size_t(blocks) * 2 * 4);
    EXPECT_EQ(std::memcmp(b.data(), "ENVL", 4), 0);
    EXPECT_EQ(at<int32_t>(b, 4), 312);
    EXPECT_EQ(at<int32_t>(b, 8), 2);
    EXPECT_EQ(at<int32_t>(b, 12), 16);
    EXPECT_EQ(at<float>(b, 16), 48000.0f);
    EXPECT_EQ(at<float>(b, 20), 64.0f);
    EXPECT_EQ(at<float>(b, 24), 750.0f);
    EXPECT_EQ(at<int64_t>(b, 40), blocks);
    for (int k = 0; k < blocks; ++k) {
        SCOPED_TRACE(k);
        const size_t r = kPeakHeaderSize + size_t(k) * 8;
        // A 64-frame block spans more than one cycle of 1 kHz: the peaks are the amplitudes.
        EXPECT_NEAR(at<int16_t>(b, r + 0), -12000, 60);
        EXPECT_NEAR(at<int16_t>(b, r + 2), 12000, 60);
        EXPECT_NEAR(at<int16_t>(b, r + 4), -6000, 30);
        EXPECT_NEAR(at<int16_t>(b, r + 6), 6000, 30);
    }
}

}  // namespace

class WaveFormSink : public ::testing::Test {
protected:
    void SetUp() override { ft::registerAll(); }
};

TEST_F(WaveFormSink, WritesThePeakFileOfAGeneratedTone) {
    const std::string path = ft::tempPath("tone.wfm");
    {
        WaveGraph w(path);
        ASSERT_TRUE(SUCCEEDED(w.g.control->Run()));
        w.deliver(10);  // 6400 frames
        w.g.control->Stop();
    }
    expectPeakFile(path, 100);
}

TEST_F(WaveFormSink, PauseAndRunKeepTheRecordsAlreadyWritten) {
    const std::string path = ft::tempPath("pause-run.wfm");
    {
        WaveGraph w(path);
        ASSERT_TRUE(SUCCEEDED(w.g.control->Run()));
        w.deliver(5);
        ASSERT_TRUE(SUCCEEDED(w.g.control->Pause()));
        ASSERT_TRUE(SUCCEEDED(w.g.control->Run()));
        w.deliver(5);
        w.g.control->Stop();
    }
    expectPeakFile(path, 100);

    // A second run of the same filter starts a new file with its own count.
    {
        WaveGraph w(path);
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(SUCCEEDED(w.g.control->Run()));
            w.deliver(10);
            w.g.control->Stop();
            expectPeakFile(path, 100);
        }
    }
}

namespace {

// A waveform sink whose disk has room for `room` bytes of file.
class SmallDiskWaveForm : public CWaveForm {
public:
    SmallDiskWaveForm(IUnknown* outer, HRESULT* phr) : CWaveForm(outer, phr) {}
    std::atomic<uint64_t> room{UINT64_MAX};

protected:
    bool WriteAt(const void* data, size_t length, uint64_t offset) override {
        if (offset + length > room.load()) {
            errno = ENOSPC;
            return false;
        }
        return CWaveForm::WriteAt(data, length, offset);
    }
};

// Collects the platform log's warnings while it lives.
struct WarningLog {
    std::mutex m;
    std::vector<std::string> lines;
    hx::PlatformLogger previous;
    WarningLog() {
        previous = hx::setPlatformLogger([this](int level, const std::string& text) {
            if (level != hx::kLogWarning) return;
            std::lock_guard<std::mutex> lock(m);
            lines.push_back(text);
        });
    }
    ~WarningLog() { hx::setPlatformLogger(previous); }
    size_t count(const std::string& part) {
        std::lock_guard<std::mutex> lock(m);
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](auto& l) { return l.find(part) != std::string::npos; }));
    }
};

// Waits (bounded) for the filter to reach a state.
bool reachesState(IBaseFilter* f, FILTER_STATE wanted) {
    for (int i = 0; i < 1000; ++i) {
        FILTER_STATE s = State_Running;
        f->GetState(0, &s);
        if (s == wanted) return true;
        hx::sleepMs(5);
    }
    return false;
}

// The graph's completion: EC_ERRORABORT with the disk-full result.
void expectDiskFullAbort(ft::Graph& g) {
    auto events = g.graph.as<IMediaEventEx>();
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    LONG_PTR p1 = 0, p2 = 0;
    HRESULT reason = S_OK;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
        if (code == EC_ERRORABORT) reason = HRESULT(p1);
    EXPECT_EQ(reason, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
}

}  // namespace

TEST_F(WaveFormSink, AFullDiskStopsTheFilterAndARestartBeginsANewFile) {
    const std::string path = ft::tempPath("full.wfm");
    HRESULT hr = S_OK;
    auto* disk = new SmallDiskWaveForm(nullptr, &hr);
    ComPtr<IBaseFilter> sink;
    ASSERT_EQ(disk->NonDelegatingQueryInterface(IID_IBaseFilter, sink.putVoid()), S_OK);
    // Room for the header and 50 blocks: the disk fills half way through the tone.
    disk->room = kPeakHeaderSize + 50 * 2 * 4;
    WarningLog log;
    {
        WaveGraph w(path, sink.get());
        ASSERT_TRUE(SUCCEEDED(w.g.control->Run()));
        w.writer.budget += 10;
        expectDiskFullAbort(w.g);
        EXPECT_TRUE(reachesState(sink.get(), State_Stopped));
        EXPECT_EQ(log.count("The disk containing WaveForm file has run out of space"), 1u);
        // What fitted stays in the file; nothing more arrives while stopped.
        EXPECT_EQ(std::filesystem::file_size(path), uintmax_t(kPeakHeaderSize) + 50 * 2 * 4);

        // Restarting the graph clears the error and begins a whole new file.
        ASSERT_TRUE(SUCCEEDED(w.g.control->Stop()));
        w.writer.budget = 0;
        disk->room = UINT64_MAX;
        ASSERT_TRUE(SUCCEEDED(w.g.control->Run()));
        w.deliver(10);
        w.g.control->Stop();
    }
    expectPeakFile(path, 100);

    // The header of a file on a disk that is already full fails the same way.
    {
        WaveGraph w("/dev/full");
        ASSERT_TRUE(SUCCEEDED(w.g.control->Run()));
        expectDiskFullAbort(w.g);
        EXPECT_TRUE(reachesState(w.sink.get(), State_Stopped));
        w.g.control->Stop();
    }
}

TEST_F(WaveFormSink, RefusesWhatItCannotWalkAndBoundsFileNames) {
    ComPtr<IBaseFilter> sink;
    ASSERT_EQ(hx::createInstance(CLSID_WaveForm, sink), S_OK);
    auto in = ft::pinOf(sink.get(), PINDIR_INPUT);
    struct Row {
        int channels, rate, bits;
        HRESULT expected;
    };
    const Row rows[] = {
        {2, 48000, 16, S_OK},   {1, 48000, 8, S_OK},     {6, 48000, 24, S_OK},
        {2, 48000, 32, S_OK},   {2, 44100, 16, S_FALSE}, {0, 48000, 16, S_FALSE},
        {2, 48000, 4, S_FALSE}, {2, 48000, 0, S_FALSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.channels << "ch " << row.rate << " " << row.bits << "bit");
        CMediaType mt = ft::pcmType(row.channels, row.rate, row.bits);
        EXPECT_EQ(in->QueryAccept(&mt), row.expected);
    }
    CMediaType video = ft::videoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    EXPECT_EQ(in->QueryAccept(&video), S_FALSE);

    ComPtr<IFileSinkFilter> file;
    ASSERT_EQ(sink->QueryInterface(IID_IFileSinkFilter, file.putVoid()), S_OK);
    EXPECT_EQ(file->SetFileName(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(file->SetFileName(L"first.wfm", nullptr), S_OK);
    std::wstring tooLong(261, L'a');
    EXPECT_EQ(file->SetFileName(tooLong.c_str(), nullptr), HRESULT(ERROR_FILENAME_EXCED_RANGE));
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0xCD, sizeof mt);
    ASSERT_EQ(file->GetCurFile(&name, &mt), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, L"first.wfm");
    CoTaskMemFree(name);
    EXPECT_EQ(mt.majortype, GUID_NULL);
    EXPECT_EQ(mt.subtype, GUID_NULL);
}

TEST(PeakBuilderTest, BlocksCarryOverAndEverySampleWidthIsRead) {
    PeakBuilder pb;
    WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    pb.SetFormat(w);
    std::vector<int16_t> pcm(6430 * 2, 0);
    for (int k = 0; k < 64; ++k)
        pcm[size_t(k) * 2] = int16_t(100 + k);  // first block of channel 0: 100..163
    std::vector<int16_t> records;
    pb.Append(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, &records);
    ASSERT_EQ(records.size(), 200u * 2);
    EXPECT_EQ(records[0], 100);
    EXPECT_EQ(records[1], 163);
    EXPECT_EQ(records[2], 0);  // silence
    EXPECT_EQ(records[3], 0);
    EXPECT_EQ(pb.Pending(), 30u * 4);
    pb.Drop();
    EXPECT_EQ(pb.Pending(), 0u);

    struct Row {
        int bits;
        std::vector<uint8_t> sample;  // one mono sample, repeated over a block
        int16_t lo, hi;
    };
    const Row rows[] = {
        {8, {128}, 0, 0},  // 8-bit silence is 128
        {8, {228}, 100, 100},  // unsigned: 228 is +100
        {8, {28}, -100, 0},  // and 28 is -100 (maximum starts at 0)
        {16, {0x00, 0x80}, -32768, 0},
        {24, {0x00, 0x00, 0x40}, 65535 >> 16, 0x4000},
        {32, {0x00, 0x00, 0x00, 0xC0}, -16384, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.bits << " bits, first byte " << int(row.sample[0]));
        WAVEFORMATEX m{WAVE_FORMAT_PCM, 1, 48000, 0, WORD(row.bits / 8), WORD(row.bits), 0};
        PeakBuilder one;
        one.SetFormat(m);
        std::vector<uint8_t> block;
        for (int k = 0; k < 64; ++k)
            block.insert(block.end(), row.sample.begin(), row.sample.end());
        std::vector<int16_t> r;
        one.Append(block.data(), block.size(), &r);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0], row.lo);
        EXPECT_EQ(r[1], row.hi);
    }
}

TEST(PeakBuilderTest, FormatsWithoutAStrideProduceNothingAndReturn) {
    for (auto [channels, bits] : {std::pair{0, 16}, std::pair{2, 4}, std::pair{2, 0}}) {
        SCOPED_TRACE(testing::Message() << channels << "ch " << bits << "bit");
        WAVEFORMATEX w{WAVE_FORMAT_PCM, WORD(channels), 48000, 0, 0, WORD(bits), 0};
        EXPECT_FALSE(PeakBuilder::FormatUsable(w));
        PeakBuilder pb;
        pb.SetFormat(w);
        std::vector<uint8_t> data(4096, 1);
        std::vector<int16_t> records;
        pb.Append(data.data(), data.size(), &records);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(pb.Pending(), 0u);
    }
}

// ---- custom clock ----
namespace {
struct FakeTick {
    std::atomic<uint32_t> now;
    explicit FakeTick(uint32_t start) : now(start) {}
    CCustomClock::TickSource source() {
        return [this] { return now.load(); };
    }
};
REFERENCE_TIME timeOf(CCustomClock& c) {
    REFERENCE_TIME t = 0;
    EXPECT_TRUE(SUCCEEDED(c.GetTime(&t)));
    return t;
}
}  // namespace

TEST(CustomClockTest, RunsAtFourTimesTheTickAndCarriesOnAcrossTheWrap) {
    FakeTick tick(0xFFFFFF00u);
    HRESULT hr = S_OK;
    CCustomClock clock(nullptr, &hr, tick.source());
    clock.NonDelegatingAddRef();  // on the stack: references never free it
    REFERENCE_TIME t = timeOf(clock);
    tick.now += 10;
    REFERENCE_TIME t10 = timeOf(clock);
    EXPECT_EQ(t10 - t, 400000);  // 10 ms of tick are 40 ms of clock
    // Step over the wrap of the tick (0xFFFFFFF0 -> 0x10) and, at four units a
    // tick, over several wraps of the scaled counter: every step advances.
    REFERENCE_TIME last = t10;
    uint32_t counter = clock.ScaledCounter();
    for (int i = 0; i < 40; ++i) {
        tick.now += 16;
        REFERENCE_TIME now = timeOf(clock);
        ASSERT_EQ(now - last, 64 * MILLISECONDS) << "step " << i << " tick " << tick.now.load();
        last = now;
    }
    EXPECT_LT(tick.now.load(), 0x1000u);  // the tick did wrap
    EXPECT_EQ(clock.ScaledCounter() - counter, 40u * 64u);
    // A tick that steps back never takes the clock back.
    tick.now -= 5;
    EXPECT_EQ(timeOf(clock), last);
    tick.now += 20;
    EXPECT_EQ(timeOf(clock), last + 60 * MILLISECONDS);
}

TEST(CustomClockTest, TakingAnotherClockAsSourceContinuesFromItsTime) {
    FakeTick mine(1000), theirs(777000);
    HRESULT hr = S_OK;
    CCustomClock clock(nullptr, &hr, mine.source());
    CCustomClock other(nullptr, &hr, theirs.source());
    clock.NonDelegatingAddRef();  // on the stack: references never free them
    other.NonDelegatingAddRef();
    const REFERENCE_TIME otherTime = timeOf(other);
    ASSERT_EQ(otherTime, 777000 * MILLISECONDS);
    IReferenceClock* self = &clock;
    clock.Rebase(&other, self);
    mine.now += 5;
    EXPECT_EQ(timeOf(clock), otherTime + 20 * MILLISECONDS);
    // Becoming the graph's clock after another one also continues from that one.
    theirs.now += 1000;
    clock.Rebase(self, self);
    EXPECT_EQ(timeOf(clock), otherTime + 4000 * MILLISECONDS);
}

TEST(CustomClockTest, LibraryClockFollowsTheMillisecondTick) {
    ft::registerAll();
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(hx::createInstance(CLSID_CustomClockFilter, filter), S_OK);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(filter->QueryInterface(IID_IReferenceClock, clock.putVoid()), S_OK);
    // Each reading of the clock is bracketed by two readings of the tick, so
    // its advance lies between four times the inner and the outer tick span.
    REFERENCE_TIME c0 = 0, c1 = 0;
    const uint32_t a = hx::timeGetTime();
    clock->GetTime(&c0);
    const uint32_t b = hx::timeGetTime();
    hx::sleepMs(30);
    const uint32_t c = hx::timeGetTime();
    clock->GetTime(&c1);
    const uint32_t d = hx::timeGetTime();
    EXPECT_GE(c1 - c0, REFERENCE_TIME(c - b) * 4 * MILLISECONDS);
    EXPECT_LE(c1 - c0, REFERENCE_TIME(d - a) * 4 * MILLISECONDS);
}
