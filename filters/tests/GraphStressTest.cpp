// State changes hammered on live graphs: Run, Pause, Stop and seeks in a
// random order with short gaps, on every kind of filter the tree has (sources,
// in-place and copying transforms, decoders, grabbers asking for their type
// from the callback, sinks). A state change that does not return in time is a
// lock-order deadlock: the watchdog fails the program instead of letting it
// hang until the CI time-out.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "filters/tests/FilterTestSupport.h"
#include "platform/com/Com.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "common/testing/WaitFor.h"

using hx::ComPtr;

namespace {

// State changes for each graph; the final Run and Stop come on top.
constexpr int kCycles = 300;
constexpr int kStallMs = 15000;  // far beyond any state change, even on two busy cores

// Ends the program when one state change runs longer than kStallMs.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              // The lock is held except during the wait, so the fields are read as one consistent
              // set.
              std::unique_lock<std::mutex> lock(m_);
              while (!quit_) {
                  // Wakes every 100 ms, so a stall is reported at about 15.0 to 15.1 seconds. The
                  // destructor's notify cuts the last wait short.
                  cv_.wait_for(lock, std::chrono::milliseconds(100));
                  // The limit is 15000 * 1000000 = 15000000000 ns, too big for 32 bits, hence the
                  // cast before the multiplication.
                  if (!armed_ || hx::hiresNowNs() - since_ < int64_t(kStallMs) * 1000000) continue;
                  std::fprintf(stderr,
                               "\nSTALL: %s did not return within %d ms (lock-order deadlock)\n",
                               what_.c_str(), kStallMs);
                  std::fflush(stderr);
                  // Leaves without running destructors or exit handlers, which could block on the
                  // very locks that are stuck. That is also why stderr is flushed by hand first.
                  std::_Exit(3);
              }
          }) {}
    // The thread must be joined before the mutex and the condition variable it uses are destroyed.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Times one call of op and passes its result on, so op must return a value. Calls must not be
    // nested: the inner one would overwrite the start time and disarm the outer one.
    template <class F>
    auto run(const std::string& what, F&& op) {
        {
            std::lock_guard<std::mutex> lock(m_);
            what_ = what;
            // Set under the same lock as armed_, so a new operation is never measured from the
            // start of the one before.
            since_ = hx::hiresNowNs();
            armed_ = true;
        }
        // Runs without the lock. If m_ were held here, the watchdog could not come back from its
        // wait and would never report the stall.
        auto result = op();
        std::lock_guard<std::mutex> lock(m_);
        armed_ = false;
        return result;
    }

private:
    // Guards quit_, armed_, since_ and what_.
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false, armed_ = false;
    int64_t since_ = 0;
    std::string what_;
    // Must stay the last member. Members are constructed in the order of declaration, and the
    // thread reads all the others as soon as it starts.
    std::thread thread_;
};

// Grabber callback of a host that asks for the connection's type from inside
// the callback, as hosts do on a type change.
struct Host {
    ComPtr<IFrameGrabberSample> grabber;
    // Atomic because the callback counts while the test's thread reads.
    std::atomic<int> samples{0};
    static HRESULT callback(IMediaSample* s, int, void* ctx) {
        auto* self = static_cast<Host*>(ctx);
        // A call without a sample is accepted but not counted.
        if (!s) return S_OK;
        AM_MEDIA_TYPE mt{};
        // Calls back into the grabber in the middle of a delivery, while the test's thread may be
        // changing the state. The two can then take the same locks from opposite ends. On success
        // the format block is the caller's to free.
        if (self->grabber->GetConnectedMediaType(&mt) == S_OK) FreeMediaType(mt);
        ++self->samples;
        return S_OK;
    }
};

// What one case builds and the test then drives. The grabber is given the address of host, so an
// object of this type must stay in place until the graph has stopped.
struct Built {
    ft::Graph g;
    std::vector<ComPtr<IBaseFilter>> keep;
    Host host;
    // Tells whether a failed seek is an error in this graph.
    bool seekable = false;
};

// There is one Host in a Built, so a graph can have one grabber made this way. The test looks at
// host.grabber to decide whether samples are to be expected.
ComPtr<IBaseFilter> grabberWithHost(Built& b, const wchar_t* name) {
    auto f = b.g.add(CLSID_SampleFrameGrabber, name);
    f->QueryInterface(IID_IFrameGrabberSample, b.host.grabber.putVoid());
    b.host.grabber->SetCallback(&Host::callback, &b.host);
    return f;
}

// The settings interface sits on the output pin, not on the filter. Both callers use this before
// they connect that pin.
void frameSourceType(IBaseFilter* src, int width, int height) {
    ComPtr<IFrameSourceSettings> s;
    ft::pinOf(src, PINDIR_OUTPUT)->QueryInterface(IID_IFrameSourceSettings, s.putVoid());
    CMediaType rgb = ft::videoType(MEDIASUBTYPE_RGB32, width, height, 32);
    s->SetMediaType(&rgb);
}

// Judges by the first type the pin offers. A pin that offers none, or fails to list them, counts
// as not video, and decodedFile then sends it to the WAV branch.
bool isVideo(IPin* pin) {
    hx::ComPtr<IEnumMediaTypes> e;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(pin->EnumMediaTypes(e.put())) || e->Next(1, &mt, nullptr) != S_OK) return false;
    const bool video = mt->majortype == MEDIATYPE_Video;
    // Frees the structure as well as its format block, since the enumerator allocates both.
    DeleteMediaType(mt);
    return video;
}

// A media file read by the demuxer (directly, or through the file reader and
// a parser when one is given). Its video goes to the video renderer and its
// audio to the WAV formatter, which take only uncompressed types, so the
// graph puts the decoders in.
void decodedFile(Built& b, const std::string& path, const CLSID* parser) {
    // Assertions here leave only this function; the test checks for them after the build. src ends
    // up as whichever filter has the stream outputs: the source itself, or the parser when there
    // is one.
    ComPtr<IBaseFilter> src;
    ASSERT_TRUE(
        SUCCEEDED(b.g.graph->AddSourceFilter(hx::toWide(path).c_str(), L"Source", src.put())))
        << path;
    b.keep.push_back(src);
    if (parser) {
        auto split = b.g.add(*parser, L"Parser");
        ASSERT_EQ(b.g.connect(src.get(), split.get()), S_OK);
        b.keep.push_back(split);
        src = split;
    }
    auto video = b.g.add(CLSID_VideoRenderer, L"Video");
    auto wav = b.g.add(CLSID_WavDest, L"Wav");
    auto writer = b.g.add(CLSID_FileWriter, L"Writer");
    ASSERT_EQ(writer.as<IFileSinkFilter>()->SetFileName(
                  hx::toWide(ft::tempPath("stress-file.wav")).c_str(), nullptr),
              S_OK);
    hx::ComPtr<IEnumPins> e;
    src->EnumPins(e.put());
    IPin* p = nullptr;
    int streams = 0;
    while (e->Next(1, &p, nullptr) == S_OK) {
        // Next returns a counted reference. The ComPtr takes it over, so it is released on each
        // turn, also when an input pin is skipped.
        ComPtr<IPin> pin(p, false);
        PIN_DIRECTION dir;
        pin->QueryDirection(&dir);
        if (dir != PINDIR_OUTPUT) continue;
        ++streams;
        IBaseFilter* to = isVideo(pin.get()) ? video.get() : wav.get();
        EXPECT_TRUE(SUCCEEDED(b.g.graph->Connect(pin.get(), ft::pinOf(to, PINDIR_INPUT).get())))
            << streams;
    }
    // Without this check, a file that lost a stream would still run and leave a decoder untested.
    EXPECT_EQ(streams, 2) << path;  // video and audio
    ASSERT_EQ(b.g.connect(wav.get(), writer.get()), S_OK);
    b.keep.insert(b.keep.end(), {video, wav, writer});
    b.seekable = true;
}

// The builder runs inside the test, on the empty Built it is given.
struct Case {
    const char* name;
    std::function<void(Built&)> build;
};

// Set by SetUpTestSuite. The builders read it when they are called, not when the table is
// initialised, so the path is there in time.
std::filesystem::path g_media;

const Case kCases[] = {
    // Free-running: the streaming thread is in and out of every Receive.
    {"frame source, field swap, grabber asking its type, no clock",
     [](Built& b) {
         auto src = b.g.add(CLSID_FrameSource, L"Frame");
         auto swap = b.g.add(CLSID_FrameSwapFields, L"Swap");
         auto grab = grabberWithHost(b, L"Grabber");
         auto null = b.g.add(CLSID_NullRenderer, L"Null");
         frameSourceType(src.get(), 720, 576);
         b.g.noClock();
         ASSERT_EQ(b.g.connect(src.get(), swap.get()), S_OK);
         ASSERT_EQ(b.g.connect(swap.get(), grab.get()), S_OK);
         ASSERT_EQ(b.g.connect(grab.get(), null.get()), S_OK);
         b.keep = {src, swap, grab, null};
     }},
    {"frame source, frame shift, colour converter, grabber",
     [](Built& b) {
         auto src = b.g.add(CLSID_FrameSource, L"Frame");
         auto shift = b.g.add(CLSID_SampleFrameShift, L"Shift");
         auto colour = b.g.add(CLSID_Colour, L"Colour");
         auto grab = grabberWithHost(b, L"Grabber");
         auto null = b.g.add(CLSID_NullRenderer, L"Null");
         frameSourceType(src.get(), 160, 120);
         ComPtr<IFrameShiftSample> fs;
         shift->QueryInterface(IID_IFrameShiftSample, fs.putVoid());
         fs->SetDelay(3);
         ASSERT_EQ(b.g.connect(src.get(), shift.get()), S_OK);
         ASSERT_EQ(b.g.connect(shift.get(), colour.get()), S_OK);
         ASSERT_EQ(b.g.connect(colour.get(), grab.get()), S_OK);
         ASSERT_EQ(b.g.connect(grab.get(), null.get()), S_OK);
         b.keep = {src, shift, colour, grab, null};
     }},
    {"tone source, grabber, null renderer on the custom clock",
     [](Built& b) {
         auto tone = b.g.add(CLSID_ToneSource, L"Tone");
         auto grab = grabberWithHost(b, L"Grabber");
         auto null = b.g.add(CLSID_NullRenderer, L"Null");
         // Connected to nothing: it is in the graph only to provide the reference clock.
         auto clock = b.g.add(CLSID_CustomClockFilter, L"Clock");
         ASSERT_EQ(b.g.connect(tone.get(), grab.get()), S_OK);
         ASSERT_EQ(b.g.connect(grab.get(), null.get()), S_OK);
         ComPtr<IReferenceClock> c;
         ASSERT_EQ(clock->QueryInterface(IID_IReferenceClock, c.putVoid()), S_OK);
         // Set on the graph, so that this clock is used and not one the graph would choose.
         ASSERT_EQ(b.g.graph.as<IMediaFilter>()->SetSyncSource(c.get()), S_OK);
         b.keep = {tone, grab, null, clock};
         b.seekable = true;
     }},
    {"tone source, WAV formatter, file writer",
     [](Built& b) {
         auto tone = b.g.add(CLSID_ToneSource, L"Tone");
         auto wav = b.g.add(CLSID_WavDest, L"Wav");
         auto writer = b.g.add(CLSID_FileWriter, L"Writer");
         ASSERT_EQ(writer.as<IFileSinkFilter>()->SetFileName(
                       hx::toWide(ft::tempPath("stress.wav")).c_str(), nullptr),
                   S_OK);
         ASSERT_EQ(b.g.connect(tone.get(), wav.get()), S_OK);
         ASSERT_EQ(b.g.connect(wav.get(), writer.get()), S_OK);
         b.keep = {tone, wav, writer};  // no renderer: the graph has no seeker here
     }},
    {"tone source, waveform sink",
     [](Built& b) {
         auto tone = b.g.add(CLSID_ToneSource, L"Tone");
         auto sink = b.g.add(CLSID_WaveForm, L"WaveForm");
         ASSERT_EQ(sink.as<IFileSinkFilter>()->SetFileName(
                       hx::toWide(ft::tempPath("stress.env")).c_str(), nullptr),
                   S_OK);
         ASSERT_EQ(b.g.connect(tone.get(), sink.get()), S_OK);
         b.g.noClock();
         b.keep = {tone, sink};
         b.seekable = true;
     }},
    {"AVI file through the reader and parser: MJPEG decoder, PCM",
     [](Built& b) { decodedFile(b, (g_media / "stress.avi").string(), &CLSID_AviSplitter); }},
    {"MP4 file: H.264 and AAC decoders",
     [](Built& b) { decodedFile(b, (g_media / "stress.mp4").string(), nullptr); }},
};

class GraphStress : public ::testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() {
        ft::registerAll();
        g_media = ft::tempPath("stress-media");
        std::filesystem::create_directories(g_media);
        // Two seconds at 25 frames a second make 50 pictures; the tone has the same length.
        const std::string video = "testsrc=size=160x120:rate=25:duration=2";
        const std::string tone = "sine=frequency=440:sample_rate=48000:duration=2";
        const std::vector<std::vector<std::string>> makes = {
            {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-c:v", "mjpeg", "-q:v", "5",
             "-c:a", "pcm_s16le", (g_media / "stress.avi").string()},
            {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-preset",
             "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
             (g_media / "stress.mp4").string()},
        };
        for (const auto& args : makes) {
            // With -y a file left by an earlier run is overwritten. Otherwise ffmpeg would not
            // replace it without asking.
            std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
            argv.insert(argv.end(), args.begin(), args.end());
            std::string out;
            ASSERT_EQ(hx::runProcess(argv, 120000, &out), 0)
                << "the ffmpeg program made no test file: " << out;
        }
    }
};

TEST_P(GraphStress, StateChangesAndSeeksNeverHang) {
    const Case& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    Built b;
    c.build(b);
    // A fatal assertion in the builder only returns from the builder. Without this check the
    // cycles would run on a half-built graph.
    if (HasFatalFailure()) return;
    ComPtr<IMediaSeeking> seeking = b.g.graph.as<IMediaSeeking>();
    ASSERT_TRUE(seeking);
    Watchdog dog;
    // The seed depends on the case alone (case 0 gives 1, case 3 gives 23758), so a failing case
    // repeats the same operations and gaps. Thread timing still varies.
    std::mt19937 rng(static_cast<unsigned>(GetParam()) * 7919u + 1u);
    const char* names[] = {"Run", "Pause", "Stop", "seek"};
    int ran = 0;
    for (int i = 0; i < kCycles; ++i) {
        // Mostly Run then Stop, the pair that deadlocked; pauses and seeks between.
        int op = i % 2 == 0 ? 0 : 2;
        // One cycle in four is drawn afresh from all four operations. Run and Stop thus each get
        // 3/8 + 1/16 = 7/16 of the cycles, about 131 of 300, and Pause and seek 1/16 each, about
        // 19.
        if (rng() % 4 == 0) op = static_cast<int>(rng() % 4);
        const std::string what =
            std::string(c.name) + ": cycle " + std::to_string(i) + " " + names[op];
        HRESULT hr = dog.run(what, [&] {
            switch (op) {
            case 0: return b.g.control->Run();
            case 1: return b.g.control->Pause();
            case 2: return b.g.control->Stop();
            default: {
                // From 0 to 14000000 units of 100 ns, that is 0 to 1.4 seconds in steps of 0.1,
                // inside the two-second files.
                LONGLONG pos = LONGLONG(rng() % 15) * 1000000;
                HRESULT r = seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                                  AM_SEEKING_NoPositioning);
                // Graphs that cannot seek still get the call, since it must return in time there
                // too; only its result is ignored.
                return b.seekable ? r : S_OK;
            }
            }
        });
        // S_FALSE passes, because Run and Pause may return before the change is complete.
        EXPECT_TRUE(SUCCEEDED(hr)) << what << std::hex << " 0x" << hr;
        if (op == 0) ++ran;
        // A gap of 1 to 4 ms is short enough for the next change to meet a graph that is still
        // starting or stopping.
        hx::sleepMs(1 + rng() % 4);
    }
    // The graph really streamed: after all that it still delivers.
    dog.run(std::string(c.name) + ": final Run", [&] { return b.g.control->Run(); });
    if (b.host.grabber) {
        hx::testing::WaitFor([&] { return b.host.samples.load() > 0; });
        EXPECT_GT(b.host.samples.load(), 0);
    }
    // The graph must be stopped before b is destroyed, because the streaming thread calls into
    // b.host.
    dog.run(std::string(c.name) + ": final Stop", [&] { return b.g.control->Stop(); });
    EXPECT_GT(ran, 0);
}

// The parameter is an index into kCases, so a case added to the table is run without a change
// here.
INSTANTIATE_TEST_SUITE_P(Graphs, GraphStress, ::testing::Range<size_t>(0, std::size(kCases)));

}  // namespace
