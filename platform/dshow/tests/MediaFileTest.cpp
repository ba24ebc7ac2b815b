// Media files generated with the ffmpeg program: rendering, duration,
// completion, seeking with cueing, damaged files, and the WAV writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/dshow/FfCommon.h"
#include "platform/dshow/FilterServer.h"
#include "platform/dshow/tests/TestFilters.h"
#include "common/testing/WaitFor.h"

using hx::ComPtr;
namespace fs = std::filesystem;

namespace {

// Checks a DirectShow-style filter layer end to end on short clips made by the ffmpeg program. The
// suite setup writes the intact and damaged files into one directory once, and the tests then read
// them there by name; without ffmpeg those tests are skipped. A typical test builds a filter graph
// for a file, takes away its clock, runs it and waits for the completion event. Tests that need
// exact sample times end the graph in a recording renderer and compare its times with those of the
// generated frames. The last test needs no files and checks only how many threads a decoder gets.
fs::path g_dir;
// Stays false until the setup has run ffmpeg with success; SetUp reads it before each test of the
// fixture.
bool g_haveFfmpeg = false;

// Runs ffmpeg with fixed leading options and then the caller's. The -y option matters because the
// directory outlives a run: without it ffmpeg would not overwrite the files of the last one. A
// failure is recorded with the program's output but does not end the setup, so the later files are
// still attempted.
bool ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = hx::runProcess(argv, 120000, &out);
    if (rc != 0) ADD_FAILURE() << "ffmpeg failed: " << out;
    return rc == 0;
}

// Replaces the whole file; an empty vector leaves a file of zero bytes, which is how empty.wav is
// made.
void writeBytes(const fs::path& p, const std::vector<char>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the whole file as raw bytes, or an empty vector when it cannot be opened, so a caller
// that needs a certain size has to check for it.
std::vector<char> readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class MediaFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, so the tests share these files and must not
    // change them in place. A test that needs a variant writes it under a new name.
    static void SetUpTestSuite() {
        const char* tmp = std::getenv("HALVEX_TEST_TMP");
        g_dir = fs::path(tmp ? tmp : "/tmp") / "media";
        fs::create_directories(g_dir);
        std::string version;
        g_haveFfmpeg = hx::runProcess({"ffmpeg", "-version"}, 20000, &version) == 0;
        // Leaves before a file is generated; SetUp then skips each test, so a machine without
        // ffmpeg reports skips and not failures.
        if (!g_haveFfmpeg) return;
        // The numbers here carry the expected values further down: 20 frames a second for 2 s are
        // 40 frames, 50 ms apart, at 0, 50 and so on up to 1950 ms. Changing the rate or the
        // duration means changing those checks too.
        const std::string video = "testsrc=size=160x120:rate=20:duration=2";
        const std::string tone = "sine=frequency=440:sample_rate=48000:duration=2";
        ffmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-c:v", "mjpeg", "-q:v", "5",
                "-c:a", "pcm_s16le", (g_dir / "clip.avi").string()});
        ffmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-preset",
                "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
                (g_dir / "clip.mp4").string()});
        // The sine source is mono, so 2 s of 16-bit samples at 48000 Hz are 2 x 48000 x 2 = 192000
        // bytes of data, the size the WAV writer test expects.
        ffmpeg({"-f", "lavfi", "-i", tone, "-c:a", "pcm_s16le", (g_dir / "clip.wav").string()});
        // Lossless H.264 whose packets grow from a few KB to some hundred KB
        // and past a MB (noise of rising amplitude), then shrink again.
        ffmpeg({"-f", "lavfi", "-i",
                "nullsrc=s=1280x720:r=10:d=2,format=gray,geq=lum='128+(random(1)-0.5)*"
                "if(lt(T\\,0.5)\\,0\\,if(lt(T\\,1)\\,8\\,if(lt(T\\,1.5)\\,255\\,0)))',"
                "format=yuv420p",
                "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                (g_dir / "grow.mp4").string()});
        // Audio without video, for the test that fixes which output pin carries the sound.
        ffmpeg({"-f", "lavfi", "-i", tone, "-c:a", "aac", (g_dir / "tone.m4a").string()});
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                (g_dir / "still.jpg").string()});
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                (g_dir / "still.tga").string()});
        // A name the image reader must not take as a numbered pattern.
        fs::copy_file(g_dir / "still.jpg", g_dir / "still%d.jpg",
                      fs::copy_options::overwrite_existing);
        // Damaged inputs.
        std::mt19937 rng(7);
        // The generator has a fixed seed, so the noise is the same on each run and a failure can
        // be repeated. The same bytes go out under two extensions, in case the extension takes
        // part in choosing the source filter.
        std::vector<char> noise(64 * 1024);
        for (auto& c : noise) c = static_cast<char>(rng());
        writeBytes(g_dir / "garbage.mp4", noise);
        writeBytes(g_dir / "garbage.avi", noise);
        writeBytes(g_dir / "empty.wav", {});
        for (const char* name : {"clip.mp4", "clip.avi", "clip.wav"}) {
            auto bytes = readBytes(g_dir / name);
            // Keeps the first 40 percent, so a file of 1000 bytes becomes 400. The headers at the
            // front still describe the full length. The MP4 suffers most: by default ffmpeg writes
            // its index at the end, and the cut removes it.
            bytes.resize(bytes.size() * 2 / 5);
            writeBytes(g_dir / (std::string("cut-") + name), bytes);
        }
        // A container that opens with a codec that cannot: the Vorbis setup
        // header inside the Matroska track is damaged.
        ffmpeg({"-f", "lavfi", "-i", tone, "-c:a", "libvorbis", (g_dir / "vorbis.mkv").string()});
        auto mkv = readBytes(g_dir / "vorbis.mkv");
        // A Vorbis setup header starts with the byte 5 and the word vorbis, seven bytes in all.
        // The hex escape ends before the v because v is not a hex digit.
        const std::string setup = "\x05vorbis";
        auto at = std::search(mkv.begin(), mkv.end(), setup.begin(), setup.end());
        // The damage reaches up to 46 bytes past the match, so more than 64 remaining bytes keep
        // the loop inside the buffer.
        if (at != mkv.end() && mkv.end() - at > 64) {
            // Starts after the seven signature bytes, so the header is still recognised as a setup
            // header and only its contents are spoilt. XOR with a value other than zero changes
            // each of the 40 bytes for certain, which overwriting with a constant would not.
            for (auto p = at + 7; p != at + 47; ++p) *p = static_cast<char>(*p ^ 0x5A);
            writeBytes(g_dir / "bad-codec.mkv", mkv);
        } else {
            ADD_FAILURE() << "no Vorbis setup header in vorbis.mkv";
        }
        // 60 bytes of WAV whose LIST/INFO sub-chunk claims almost 2 GB.
        {
            std::vector<char> w;
            auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
            // Appends the lowest byte first, as RIFF demands, whatever the byte order of the
            // machine: le(52, 4) gives 34 00 00 00 in hex.
            auto le = [&](uint32_t v, int bytes) {
                for (int i = 0; i < bytes; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
            };
            // The outer size is honest: 60 bytes in the file less the 8 of the RIFF tag and size
            // make 52. Only the two inner sizes lie, so a reader that checks the outer one alone
            // notices nothing.
            tag("RIFF"), le(52, 4), tag("WAVE");
            // A valid PCM format: 2 channels of 16 bits make blocks of 4 bytes, and 48000 of them
            // a second make 192000 bytes. The open therefore gets past the format and reaches the
            // inflated chunk.
            tag("fmt "), le(16, 4), le(1, 2), le(2, 2), le(48000, 4), le(192000, 4), le(4, 2),
                le(16, 2);
            // Both the list and the entry within it claim nearly 2 GB, though only the four bytes
            // abcd follow. There is no data chunk at all.
            tag("LIST"), le(0x7FFFFFF0, 4), tag("INFO"), tag("INAM"), le(0x7FFFFF00, 4),
                tag("abcd");
            writeBytes(g_dir / "inflated-info.wav", w);
        }
        // A WAV header that claims 4 GB of data and a channel count of 0.
        auto wav = readBytes(g_dir / "clip.wav");
        // Resizing first makes the two writes valid whatever was read. Bytes 22 and 23 hold the
        // 16-bit channel count, since the format chunk comes first; the size fields keep the
        // values of the full clip.
        wav.resize(200);
        wav[22] = 0;
        wav[23] = 0;
        writeBytes(g_dir / "liar.wav", wav);
    }
    // A skip raised here also keeps the test body from running, so the bodies may count on ffmpeg
    // having been found.
    void SetUp() override {
        if (!g_haveFfmpeg) GTEST_SKIP() << "the ffmpeg program is not installed";
    }
};

std::wstring wpath(const char* name) {
    return (g_dir / name).wstring();
}

// One filter graph with the interfaces the tests use, all views of the same object. Tests create
// it as a local, so its end is also the end of streaming.
struct Graph {
    ComPtr<IGraphBuilder> gb;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaEventEx> events;
    Graph() {
        // EXPECT and not ASSERT, because ASSERT returns from the function with an expression that
        // a constructor cannot have.
        EXPECT_EQ(hx::createInstance(CLSID_FilterGraph, gb), S_OK);
        control = gb.as<IMediaControl>();
        seeking = gb.as<IMediaSeeking>();
        events = gb.as<IMediaEventEx>();
    }
    ~Graph() {
        // An ASSERT can leave a test while the graph is still running. Stopping here, before the
        // members release their interfaces, ends the streaming on that path too.
        if (control) control->Stop();
    }
    // Without a clock the renderers do not wait for a sample's time, so a clip of 2 s plays as
    // fast as it decodes. The tests call this before Run. A failed ASSERT in here leaves only this
    // helper, not the calling test.
    void noClock() { ASSERT_EQ(gb.as<IMediaFilter>()->SetSyncSource(nullptr), S_OK); }
};

// Returns the first pin of the given direction, or an empty pointer. With a major type it also
// demands that the first media type the pin offers has that type; later types are not looked at.
// Connected pins are not passed over, so asking twice gives the same pin, which the tee test makes
// use of.
ComPtr<IPin> pinOf(IBaseFilter* f, PIN_DIRECTION dir, const GUID& major = GUID_NULL) {
    IEnumPins* e = nullptr;
    f->EnumPins(&e);
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        // Next hands over a counted reference and the smart pointer takes charge of it, so the
        // continue branches below release the pin without more code.
        ComPtr<IPin> pin(p, false);
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d != dir) continue;
        if (major != GUID_NULL) {
            IEnumMediaTypes* et = nullptr;
            AM_MEDIA_TYPE* mt = nullptr;
            bool match = false;
            if (SUCCEEDED(pin->EnumMediaTypes(&et)) && et->Next(1, &mt, nullptr) == S_OK) {
                match = mt->majortype == major;
                DeleteMediaType(mt);
            }
            // The enumerator is still null when EnumMediaTypes failed, hence the test; such a pin
            // counts as no match.
            if (et) et->Release();
            if (!match) continue;
        }
        e->Release();
        return pin;
    }
    e->Release();
    return {};
}

TEST_F(MediaFiles, RenderFileReportsDurationAndCompletes) {
    struct Case {
        const char* file;
        std::vector<const char*> filters;  // must appear in the graph
    } cases[] = {
        {"clip.avi",
         {"\"AVI Splitter\"", "\"MJPEG Decompressor\"", "\"Video Renderer\"",
          "\"Default DirectSound Device\""}},
        {"clip.mp4", {"\"LAV Video Decoder\"", "\"Audio Decoder\"", "\"Video Renderer\""}},
        {"clip.wav", {"\"Wave Parser\"", "\"Default DirectSound Device\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Graph g;
        // S_OK is asked for by name because RenderFile also has success codes for a graph that
        // renders only some of the streams, and SUCCEEDED would let those through.
        ASSERT_EQ(g.gb->RenderFile(wpath(c.file).c_str(), nullptr), S_OK);
        std::string dump = hx::describeGraph(g.gb.get());
        for (const char* f : c.filters)
            EXPECT_NE(dump.find(f), std::string::npos) << f << "\n" << dump;
        LONGLONG duration = 0;
        ASSERT_EQ(g.seeking->GetDuration(&duration), S_OK);
        // Times are in units of 100 ns, so 2 s are 20,000,000. The tenth of a second of slack
        // allows for containers and codecs that round the length to whole frames or blocks.
        EXPECT_NEAR(double(duration), 2.0 * UNITS, 0.1 * UNITS);
        g.noClock();
        // Run may return S_FALSE while the change of state is still under way, which is no
        // failure, so only the sign of the result is checked.
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        LONG code = 0;
        ASSERT_EQ(g.events->WaitForCompletion(30000, &code), S_OK) << dump;
        // The wait also ends with S_OK when the graph aborts on an error; only the code tells the
        // two apart.
        EXPECT_EQ(code, EC_COMPLETE);
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
}

// The decoder copies each packet into a buffer of a pool sized to the largest
// packet so far: a larger one replaces the pool while frame threads still hold
// packets in buffers of the old one, and one past the pooled sizes gets a
// buffer of its own. Every packet of a stream that grows and shrinks again is
// decoded to the end (a buffer freed under a packet is caught by the
// sanitizer).
TEST_F(MediaFiles, PacketsOfEverySizeAreDecodedToTheEnd) {
    Graph g;
    ASSERT_EQ(g.gb->RenderFile(wpath("grow.mp4").c_str(), nullptr), S_OK);
    g.noClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    LONG code = 0;
    // The frames are not counted here. An abort shows in the code, and a decoder stuck on a packet
    // shows as a time-out.
    ASSERT_EQ(g.events->WaitForCompletion(hx::testing::kHangLimitMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(MediaFiles, PauseAfterSeekCuesTheSampleAtThatTime) {
    struct Case {
        const char* file;
        GUID major;
    } cases[] = {{"clip.avi", MEDIATYPE_Video},
                 {"clip.mp4", MEDIATYPE_Video},
                 {"clip.wav", MEDIATYPE_Audio},
                 {"clip.mp4", MEDIATYPE_Audio}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.major == MEDIATYPE_Video ? " video" : " audio"));
        Graph g;
        ComPtr<IBaseFilter> source, recorder;
        ASSERT_EQ(g.gb->AddSourceFilter(wpath(c.file).c_str(), L"Source", source.put()), S_OK);
        // The raw pointer owns nothing. It is valid while the smart pointer or the graph holds the
        // filter, which is the case up to the end of the loop body.
        CRecordingRenderer* rec = newFilter<CRecordingRenderer>(recorder.put(), c.major);
        ASSERT_EQ(g.gb->AddFilter(recorder.get(), L"Recorder"), S_OK);
        // Only the audio case of clip.mp4 has to name a major type, because the video comes first
        // among that source's outputs. The other cases take the first output, and Connect may put
        // a splitter or decoder between it and the recorder.
        ComPtr<IPin> out = pinOf(source.get(), PINDIR_OUTPUT,
                                 source.as<IFileSourceFilter>() && c.major == MEDIATYPE_Audio &&
                                         std::string(c.file) == "clip.mp4"
                                     ? MEDIATYPE_Audio
                                     : GUID_NULL);
        ASSERT_TRUE(out);
        ASSERT_EQ(g.gb->Connect(out.get(), pinOf(recorder.get(), PINDIR_INPUT).get()), S_OK)
            << hx::describeGraph(g.gb.get());

        g.control->Pause();
        OAFilterState st;
        // Pause can return before a sample has arrived. GetState waits until the graph is cued,
        // and only then is there a first sample to look at.
        ASSERT_EQ(g.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
        EXPECT_EQ(rec->firstAfterStart(), 0);
        // The clip has a frame at exactly 500 ms, number 10 at 50 ms each, so the video has to
        // match without tolerance. Audio comes in blocks that need not start there: an AAC block
        // of 1024 samples at 48000 Hz lasts about 21.3 ms, which the allowed 25 ms cover.
        LONGLONG target = 500 * MILLISECONDS;
        ASSERT_EQ(g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
                  S_OK);
        // The seek makes the paused graph cue again, so the wait has to be repeated before the new
        // sample is read.
        ASSERT_EQ(g.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
        EXPECT_EQ(st, State_Paused);
        // The held sample is the one at 500 ms; nothing is rendered while paused.
        EXPECT_NEAR(double(rec->firstAfterStart()), double(target),
                    c.major == MEDIATYPE_Audio ? 25 * MILLISECONDS : 0.0);
        if (c.major == MEDIATYPE_Video) {
            EXPECT_EQ(rec->firstAfterStart(), target);
        }
        EXPECT_EQ(rec->renderedCount(), 0u);
        LONGLONG pos = 0;
        EXPECT_EQ(g.seeking->GetCurrentPosition(&pos), S_OK);
        // The reported position is the time asked for, even where the held audio block starts a
        // little to the side of it.
        EXPECT_EQ(pos, target);
    }
}

// clip.mp4's video straight into a recorder; null (with a failure) when the
// graph cannot be built.
CRecordingRenderer* RecordVideo(Graph& g) {
    // Both pointers are released on return. The filter behind the returned pointer lives on only
    // through the reference the graph took in AddFilter, so the result must not be used after its
    // Graph is gone.
    ComPtr<IBaseFilter> source, recorder;
    CRecordingRenderer* rec = newFilter<CRecordingRenderer>(recorder.put(), MEDIATYPE_Video);
    const bool built =
        g.gb->AddSourceFilter(wpath("clip.mp4").c_str(), L"Source", source.put()) == S_OK &&
        g.gb->AddFilter(recorder.get(), L"Recorder") == S_OK &&
        g.gb->Connect(pinOf(source.get(), PINDIR_OUTPUT).get(),
                      pinOf(recorder.get(), PINDIR_INPUT).get()) == S_OK;
    EXPECT_TRUE(built) << hx::describeGraph(g.gb.get());
    return built ? rec : nullptr;
}

// Seeks that follow each other at once (a source cued twice in a row) are
// each answered by the reading thread: none waits out the demuxer's time-out.
TEST_F(MediaFiles, BackToBackSeeksAreEachAnswered) {
    // Atomic because the logger can be called from the threads of the graph as well as from this
    // one.
    std::atomic<int> unanswered{0};
    hx::PlatformLogger previous = hx::setPlatformLogger([&](int, const std::string& text) {
        // The count hangs on this wording. If the log message is changed, the text here has to
        // follow, or the count stays at zero whatever happens.
        if (text.find("did not answer a seek") != std::string::npos) ++unanswered;
    });
    Graph g;
    CRecordingRenderer* rec = RecordVideo(g);
    ASSERT_TRUE(rec);
    g.control->Pause();
    OAFilterState st;
    ASSERT_EQ(g.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
    LONGLONG target = 0;
    // No GetState between the seeks, so each one can arrive while the one before is still being
    // carried out. Even numbers go to 1000 ms and odd ones to 500 ms; the last, 11, leaves target
    // at 500 ms, and that is the sample that must be held afterwards.
    for (int i = 0; i < 12; ++i) {
        target = (i % 2 ? 500 : 1000) * MILLISECONDS;
        ASSERT_EQ(g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
                  S_OK);
    }
    ASSERT_EQ(g.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
    EXPECT_EQ(rec->firstAfterStart(), target);
    // Stopped while the counting logger is still in place, so a message logged during the stop is
    // counted too.
    g.control->Stop();
    hx::setPlatformLogger(previous);
    EXPECT_EQ(unanswered.load(), 0);
}

TEST_F(MediaFiles, RunningGraphKeepsRunningAfterSeek) {
    Graph g;
    CRecordingRenderer* rec = RecordVideo(g);
    ASSERT_TRUE(rec);
    // The clock stays on here on purpose of the check: without it the 40 frames could be over
    // before the seek is made. At 20 frames a second the three frames waited for take only a
    // fraction of a second.
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));  // paced by the graph clock
    ASSERT_TRUE(rec->waitRendered(3, hx::testing::kHangLimitMs));
    // 1500 ms is the exact time of frame 30, so the search below can compare for equality.
    LONGLONG target = 1500 * MILLISECONDS;
    ASSERT_EQ(g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
              S_OK);
    OAFilterState st;
    // A seek in a running graph must bring it back to running by itself; the test does not call
    // Run again.
    EXPECT_EQ(g.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
    EXPECT_EQ(st, State_Running);
    LONG code = 0;
    ASSERT_EQ(g.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    auto times = rec->rendered();
    // After the seek the stream went on from 1.5 s to the end.
    auto it = std::find(times.begin(), times.end(), target);
    ASSERT_NE(it, times.end());
    // Frames 30 to 39 follow the seek: ten of them, the last at 39 x 50 = 1950 ms. Recorded times
    // stay on the clip's own time line and do not restart at zero. A larger count would mean that
    // frames were repeated or that playback had not jumped.
    EXPECT_EQ(times.back(), 1950 * MILLISECONDS);
    EXPECT_EQ(times.end() - it, 10);
}

TEST_F(MediaFiles, StillImageSourcesDeliverOnePicture) {
    struct Case {
        const CLSID* clsid;
        const char* file;
    } cases[] = {{&CLSID_StillImageSource, "still.jpg"},
                 {&CLSID_TGASource, "still.tga"},
                 {&CLSID_StillImageSource, "still%d.jpg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Graph g;
        ComPtr<IBaseFilter> source, recorder;
        ASSERT_EQ(hx::createInstance(*c.clsid, source), S_OK);
        ASSERT_EQ(g.gb->AddFilter(source.get(), L"Image Source"), S_OK);
        // The source is created by class and loaded by hand, so the test does not depend on which
        // filter the graph would pick for the extension.
        ASSERT_EQ(source.as<IFileSourceFilter>()->Load(wpath(c.file).c_str(), nullptr), S_OK);
        CRecordingRenderer* rec = newFilter<CRecordingRenderer>(recorder.put(), MEDIATYPE_Video);
        g.gb->AddFilter(recorder.get(), L"Recorder");
        ASSERT_EQ(g.gb->Connect(pinOf(source.get(), PINDIR_OUTPUT).get(),
                                pinOf(recorder.get(), PINDIR_INPUT).get()),
                  S_OK);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(pinOf(recorder.get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
        // The header lies inside the format block of mt, so the sizes have to be read before
        // FreeMediaType releases that block.
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&mt);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->biWidth, 64);
        EXPECT_EQ(h->biHeight, 48);
        FreeMediaType(mt);
        g.noClock();
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        LONG code = 0;
        ASSERT_EQ(g.events->WaitForCompletion(10000, &code), S_OK);
        // The single picture must be followed by the end of the stream; a source that repeated it
        // would fail here or run into the time-out above.
        EXPECT_EQ(rec->renderedCount(), 1u);
    }
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(hx::createInstance(CLSID_StillImageSource, source), S_OK);
    // A missing file has to be reported by Load itself and not only when the graph starts.
    EXPECT_TRUE(
        FAILED(source.as<IFileSourceFilter>()->Load(wpath("missing.jpg").c_str(), nullptr)));
}

TEST_F(MediaFiles, Mp4SourceKeepsAudioOnOutputOne) {
    for (const char* f : {"clip.mp4", "tone.m4a"}) {
        SCOPED_TRACE(f);
        ComPtr<IBaseFilter> source;
        ASSERT_EQ(hx::createInstance(CLSID_MP4MovSource, source), S_OK);
        ASSERT_EQ(source.as<IFileSourceFilter>()->Load(wpath(f).c_str(), nullptr), S_OK);
        const auto pins = pinsOf(source.get());
        // tone.m4a has no video, yet two pins are expected of it as well. Audio thus keeps index 1
        // in both files, and code that picks it by index works with either.
        ASSERT_EQ(pins.size(), 2u);
        IEnumMediaTypes* et = nullptr;
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(pins[1]->EnumMediaTypes(&et), S_OK);
        ASSERT_EQ(et->Next(1, &mt, nullptr), S_OK);
        EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
        DeleteMediaType(mt);
        et->Release();
    }
}

TEST_F(MediaFiles, RateScalesTheTimeStamps) {
    Graph g;
    ComPtr<IBaseFilter> source, recorder;
    ASSERT_EQ(g.gb->AddSourceFilter(wpath("clip.mp4").c_str(), L"Source", source.put()), S_OK);
    CRecordingRenderer* rec = newFilter<CRecordingRenderer>(recorder.put(), MEDIATYPE_Video);
    g.gb->AddFilter(recorder.get(), L"Recorder");
    ASSERT_EQ(g.gb->Connect(pinOf(source.get(), PINDIR_OUTPUT).get(),
                            pinOf(recorder.get(), PINDIR_INPUT).get()),
              S_OK);
    // Zero is refused as an argument, and the refusal must not get in the way of the valid rate
    // set next.
    EXPECT_EQ(g.seeking->SetRate(0.0), E_INVALIDARG);
    ASSERT_EQ(g.seeking->SetRate(2.0), S_OK);
    double rate = 0;
    EXPECT_EQ(g.seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    g.noClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    LONG code = 0;
    ASSERT_EQ(g.events->WaitForCompletion(10000, &code), S_OK);
    auto times = rec->rendered();
    // Double speed must not drop frames: all 40 arrive, with their times halved, so the last is
    // stamped 39 x 25 = 975 ms and not 1950.
    ASSERT_EQ(times.size(), 40u);
    // Frames 50 ms apart in the file are 25 ms apart at double speed.
    EXPECT_EQ(times[1] - times[0], 25 * MILLISECONDS);
    EXPECT_EQ(times.back(), 39 * 25 * MILLISECONDS);
}

TEST_F(MediaFiles, DamagedFilesFailCleanly) {
    const char* must_fail[] = {"garbage.mp4", "garbage.avi", "empty.wav", "liar.wav",
                               "no-such-file.mp4"};
    for (const char* f : must_fail) {
        Graph g;
        // EXPECT lets the loop go on to the remaining files after a failure, and the new graph for
        // each name keeps filters of an earlier attempt out of the next.
        EXPECT_TRUE(FAILED(g.gb->RenderFile(wpath(f).c_str(), nullptr))) << f;
    }
    // Cut files may open; then they play what is there and end, never hang.
    for (const char* f : {"cut-clip.mp4", "cut-clip.avi", "cut-clip.wav"}) {
        SCOPED_TRACE(f);
        Graph g;
        HRESULT hr = g.gb->RenderFile(wpath(f).c_str(), nullptr);
        // A refusal is a valid outcome for a cut file, so only those that open are played.
        if (FAILED(hr)) continue;
        g.noClock();
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        LONG code = 0;
        EXPECT_EQ(g.events->WaitForCompletion(30000, &code), S_OK);
        // Data that breaks off may end as a normal end of stream or as a decoder error; both
        // finish the wait.
        EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << code;
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
}

TEST_F(MediaFiles, AGraphThatCannotStartSaysSoAtOnceAndStaysStopped) {
    // The container opens and renders; the decoder fails when it starts.
    Graph g;
    // Rendering has to succeed completely, or the test would meet the failure while connecting and
    // never reach the start.
    ASSERT_EQ(g.gb->RenderFile(wpath("bad-codec.mkv").c_str(), nullptr), S_OK);
    g.noClock();
    // The second round shows that a failed start leaves nothing behind: the same error, state and
    // event must come again from the same graph.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const HRESULT hr = g.control->Run();
        EXPECT_EQ(hr, VFW_E_TYPE_NOT_ACCEPTED);
        // Starts as running, so a call that writes nothing cannot pass for a stopped graph. The
        // time-out of 0 below means the graph must already be stopped when Run returns.
        OAFilterState st = State_Running;
        EXPECT_EQ(g.control->GetState(0, &st), S_OK);
        EXPECT_EQ(st, State_Stopped);
        // Every filter went back to stopped, not only the graph's own state.
        IEnumFilters* e = nullptr;
        ASSERT_EQ(g.gb->EnumFilters(&e), S_OK);
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK) {
            // Within this loop the local fs hides the namespace alias of the same name.
            FILTER_STATE fs = State_Running;
            f->GetState(0, &fs);
            EXPECT_EQ(fs, State_Stopped);
            f->Release();
        }
        e->Release();
        LONG code = 0;
        ASSERT_EQ(g.events->WaitForCompletion(1000, &code), S_OK);
        EXPECT_EQ(code, EC_ERRORABORT);
        // The event carries the reason.
        LONG_PTR p1 = 0, p2 = 0;
        HRESULT reason = S_OK;
        // The wait above must have left the event in the queue, as its first parameter is read
        // here. The loop also empties the queue, so the wait in the second round can be met only
        // by a new event. Had none been found, reason would still be S_OK and differ from hr.
        while (g.events->GetEvent(&code, &p1, &p2, 0) == S_OK)
            if (code == EC_ERRORABORT) reason = HRESULT(p1);
        EXPECT_EQ(reason, hr);
    }
}

TEST_F(MediaFiles, SizesClaimedByADamagedFileAreNotAllocated) {
    // Opened in a process of its own so its peak memory is the open's alone;
    // the time-out only keeps a regression from holding up the run.
    ASSERT_EQ(fs::file_size(g_dir / "inflated-info.wav"), 60u);
    std::string out;
    // The exit code says only that the probe did its work; whether the file opened is part of its
    // output.
    ASSERT_EQ(hx::runProcess({HX_OPEN_PROBE, (g_dir / "inflated-info.wav").string()}, 60000, &out),
              0)
        << out;
    unsigned hr = 0;
    long peakGrowthKb = -1;
    // Searching from the back finds the last such line, so other output before it does no harm.
    const size_t line = out.rfind("open: ");
    ASSERT_NE(line, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + line, "open: %X %ld", &hr, &peakGrowthKb), 2) << out;
    EXPECT_TRUE(FAILED(HRESULT(hr))) << out;
    // 100 MB leaves room for loading libraries and is still far below the nearly 2 GB the file
    // claims. The check for zero or more below rejects a negative reading, which would make the
    // upper limit meaningless.
    EXPECT_LT(peakGrowthKb, 100 * 1024) << out;
    EXPECT_GE(peakGrowthKb, 0) << out;

    // The catch-all splitter leaves RIFF streams to their own parsers, so a
    // WAV or AVI file is read by the library once per render, not twice.
    ComPtr<IBaseFilter> multi;
    ASSERT_EQ(hx::createInstance(CLSID_MultiSplitter, multi), S_OK);
    ComPtr<IPin> in = pinOf(multi.get(), PINDIR_INPUT);
    ASSERT_TRUE(in);
    // A refusal is S_FALSE, which SUCCEEDED would take for a yes, so the exact values are
    // compared. The null subtype stands for a stream whose kind is not known, and that one the
    // splitter has to accept.
    for (const GUID* subtype : {&MEDIASUBTYPE_WAVE, &MEDIASUBTYPE_Avi, &GUID_NULL}) {
        CMediaType mt;
        mt.majortype = MEDIATYPE_Stream;
        mt.subtype = *subtype;
        EXPECT_EQ(in->QueryAccept(&mt), *subtype == GUID_NULL ? S_OK : S_FALSE);
    }
}

TEST_F(MediaFiles, CorruptedBytesNeverCrashOrHang) {
    // Flipped bytes past the headers: whatever opens must play to an end.
    std::mt19937 rng(11);
    for (const char* name : {"clip.avi", "clip.mp4", "clip.wav"}) {
        auto orig = readBytes(g_dir / name);
        for (int variant = 0; variant < 6; ++variant) {
            // Each variant starts from the intact bytes, so damage does not add up from one to the
            // next.
            auto bytes = orig;
            // Offsets start at 64, which spares the very front of the file; the source must be
            // longer than that for the remainder to have a range. An offset can be drawn twice, so
            // up to 40 bytes change. The fixed seed gives the same files for the same input.
            for (int i = 0; i < 40; ++i)
                bytes[64 + rng() % (bytes.size() - 64)] = static_cast<char>(rng());
            // The variants stay on disk under names of their own, so one that fails can be opened
            // again by itself.
            fs::path p = g_dir / ("flipped-" + std::to_string(variant) + "-" + name);
            writeBytes(p, bytes);
            SCOPED_TRACE(p.filename().string());
            Graph g;
            if (FAILED(g.gb->RenderFile(p.wstring().c_str(), nullptr))) continue;
            g.noClock();
            ASSERT_TRUE(SUCCEEDED(g.control->Run()));
            LONG code = 0;
            // The code is not checked: corrupted data may complete or abort, as long as the wait
            // ends.
            EXPECT_EQ(g.events->WaitForCompletion(30000, &code), S_OK);
            EXPECT_EQ(g.control->Stop(), S_OK);
        }
    }
}

TEST_F(MediaFiles, WavWriterStoresThePcm) {
    Graph g;
    ComPtr<IBaseFilter> source, dest, writer;
    ASSERT_EQ(g.gb->AddSourceFilter(wpath("clip.wav").c_str(), L"Wave Source", source.put()), S_OK);
    ASSERT_EQ(hx::createInstance(CLSID_WavDest, dest), S_OK);
    ASSERT_EQ(hx::createInstance(CLSID_FileWriter, writer), S_OK);
    ASSERT_EQ(g.gb->AddFilter(dest.get(), L"Wave Dest"), S_OK);
    ASSERT_EQ(g.gb->AddFilter(writer.get(), L"FileWriter"), S_OK);
    fs::path out = g_dir / "copy.wav";
    // The writer gets its file name before it is connected and run.
    ASSERT_EQ(writer.as<IFileSinkFilter>()->SetFileName(out.wstring().c_str(), nullptr), S_OK);
    ASSERT_EQ(g.gb->Connect(pinOf(source.get(), PINDIR_OUTPUT).get(),
                            pinOf(dest.get(), PINDIR_INPUT).get()),
              S_OK);
    ASSERT_EQ(g.gb->Connect(pinOf(dest.get(), PINDIR_OUTPUT).get(),
                            pinOf(writer.get(), PINDIR_INPUT).get()),
              S_OK);
    g.noClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    LONG code = 0;
    ASSERT_EQ(g.events->WaitForCompletion(10000, &code), S_OK);
    ASSERT_EQ(g.control->Stop(), S_OK);
    // The local pointer still holds the filter, so it is leaving the graph, not the filter's
    // destruction, that has to close the file. Read before this, the copy might be incomplete.
    g.gb->RemoveFilter(writer.get());  // closes the file

    auto orig = readBytes(g_dir / "clip.wav");
    auto copy = readBytes(out);
    // Guards the fixed offsets below, which assume the plain layout of 44 header bytes: the format
    // tag at 8, the data tag at 36 and its size at 40.
    ASSERT_GE(copy.size(), 44u);
    EXPECT_EQ(std::string(copy.data(), 4), "RIFF");
    EXPECT_EQ(std::string(copy.data() + 8, 8), "WAVEfmt ");
    uint32_t riff, dataSize;
    // Copied out in the machine's own byte order, which matches the file on a little-endian
    // machine.
    std::memcpy(&riff, copy.data() + 4, 4);
    std::memcpy(&dataSize, copy.data() + 40, 4);
    EXPECT_EQ(std::string(copy.data() + 36, 4), "data");
    EXPECT_EQ(dataSize, 2u * 48000u * 2u);
    // The RIFF size leaves out its own tag and size field: 192044 bytes in the file give 192036.
    EXPECT_EQ(riff + 8, copy.size());
    // Has to hold before the comparison below steps back dataSize bytes from the end. That
    // comparison is made from the end because the source's header may be longer than 44 bytes.
    ASSERT_EQ(copy.size(), 44u + dataSize);
    // The samples are the source's, byte for byte (its data chunk ends the file).
    EXPECT_TRUE(std::equal(copy.end() - dataSize, copy.end(), orig.end() - dataSize));
}

TEST_F(MediaFiles, TeeFeedsEveryBranch) {
    Graph g;
    ComPtr<IBaseFilter> reader, source, tee, r1, r2;
    ASSERT_EQ(g.gb->AddSourceFilter(wpath("clip.wav").c_str(), L"Wave Source", reader.put()), S_OK);
    ASSERT_EQ(hx::createInstance(CLSID_WAVEParser, source), S_OK);
    ASSERT_EQ(g.gb->AddFilter(source.get(), L"Wave Parser"), S_OK);
    // ConnectDirect adds no filters between the pins, so the chain is exactly the one built here.
    ASSERT_EQ(g.gb->ConnectDirect(pinOf(reader.get(), PINDIR_OUTPUT).get(),
                                  pinOf(source.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    ASSERT_EQ(hx::createInstance(CLSID_InfTee, tee), S_OK);
    ASSERT_EQ(g.gb->AddFilter(tee.get(), L"Infinite Tee"), S_OK);
    auto* a = newFilter<CRecordingRenderer>(r1.put(), MEDIATYPE_Audio);
    auto* b = newFilter<CRecordingRenderer>(r2.put(), MEDIATYPE_Audio);
    g.gb->AddFilter(r1.get(), L"A");
    g.gb->AddFilter(r2.get(), L"B");
    ASSERT_EQ(g.gb->Connect(pinOf(source.get(), PINDIR_OUTPUT).get(),
                            pinOf(tee.get(), PINDIR_INPUT).get()),
              S_OK);
    // Using up the tee's free output is what makes it offer another. The next call asks pinOf
    // again, gets this same connected pin and must be refused.
    ASSERT_EQ(g.gb->ConnectDirect(pinOf(tee.get(), PINDIR_OUTPUT).get(),
                                  pinOf(r1.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    // A new free output appeared for the second branch.
    ASSERT_EQ(g.gb->ConnectDirect(pinOf(tee.get(), PINDIR_OUTPUT).get(),
                                  pinOf(r2.get(), PINDIR_INPUT).get(), nullptr),
              VFW_E_ALREADY_CONNECTED);
    const auto pins = pinsOf(tee.get());
    // The input, the connected output and the new free one, in that order, so index 2 is the free
    // one.
    ASSERT_EQ(pins.size(), 3u);
    ASSERT_EQ(g.gb->ConnectDirect(pins[2].get(), pinOf(r2.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    g.noClock();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    LONG code = 0;
    ASSERT_EQ(g.events->WaitForCompletion(10000, &code), S_OK);
    // Two empty recordings would be equal as well, so at least one sample is demanded before the
    // lists are compared. The completion event comes only once both renderers have finished, so
    // both lists are full by then.
    EXPECT_GT(a->renderedCount(), 0u);
    EXPECT_EQ(a->rendered(), b->rendered());
}

// Two clips decoding at once (a dissolve) each count as open while their
// graphs stream, and stop counting when they stop: a count that never came
// down would starve every later decoder of threads.
TEST_F(MediaFiles, VideoDecodersCountAsOpenWhileTheirGraphsStream) {
    // Measured against the count at the start and not against zero, so decoders left by other code
    // in the process do not upset the test.
    const int before = hx::ff::openVideoDecoders();
    {
        Graph a, b;
        ASSERT_EQ(a.gb->RenderFile(wpath("clip.mp4").c_str(), nullptr), S_OK);
        ASSERT_EQ(b.gb->RenderFile(wpath("clip.mp4").c_str(), nullptr), S_OK);
        OAFilterState st;
        a.control->Pause();
        ASSERT_EQ(a.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
        // Graph b is already rendered at this point, yet only a counts: building a graph does not
        // open its decoder in this sense, pausing it does.
        EXPECT_EQ(hx::ff::openVideoDecoders(), before + 1);
        b.control->Pause();
        ASSERT_EQ(b.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
        EXPECT_EQ(hx::ff::openVideoDecoders(), before + 2);
        ASSERT_EQ(a.control->Stop(), S_OK);
        // Stopping is enough to give the place back, although the graph and its decoder still
        // exist.
        EXPECT_EQ(hx::ff::openVideoDecoders(), before + 1);
        // Played again: counted once more, not twice.
        a.control->Pause();
        ASSERT_EQ(a.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
        EXPECT_EQ(hx::ff::openVideoDecoders(), before + 2);
    }
    // Both graphs were paused when the block ended; their destructors stop them, and both counts
    // must be gone.
    EXPECT_EQ(hx::ff::openVideoDecoders(), before);
}

// A graph built to decode counts as linked from its connection to its end:
// the first of two clips opening knows of the second, and a count that never
// came down would starve later decoders of threads.
TEST_F(MediaFiles, VideoDecodersCountAsLinkedWhileTheirGraphsAreBuilt) {
    const int before = hx::ff::linkedVideoDecoders();
    {
        Graph a;
        ASSERT_EQ(a.gb->RenderFile(wpath("clip.mp4").c_str(), nullptr), S_OK);
        // Rendering alone raises this count, unlike the count of open decoders, which waits for
        // the graph to stream.
        EXPECT_EQ(hx::ff::linkedVideoDecoders(), before + 1);
        {
            Graph b;
            ASSERT_EQ(b.gb->RenderFile(wpath("clip.mp4").c_str(), nullptr), S_OK);
            EXPECT_EQ(hx::ff::linkedVideoDecoders(), before + 2);
            OAFilterState st;
            b.control->Pause();
            ASSERT_EQ(b.control->GetState(hx::testing::kHangLimitMs, &st), S_OK);
            // Starting to stream must not count a decoder as linked a second time.
            EXPECT_EQ(hx::ff::linkedVideoDecoders(), before + 2);
        }
        EXPECT_EQ(hx::ff::linkedVideoDecoders(), before + 1);
    }
    EXPECT_EQ(hx::ff::linkedVideoDecoders(), before);
}

}  // namespace

// Frame threads share the cores among the video decoders open at once,
// within what the picture size keeps busy, and never fall below two.
TEST(DecoderThreads, ShareTheCoresWithinWhatThePictureSizeKeepsBusy) {
    // A pure calculation without files or graphs, so it is not part of the fixture and runs
    // without ffmpeg too.
    struct Row {
        int width, height;
        unsigned cores;
        int open, threads;
    };
    // The rows fit the cores divided by the open decoders, rounded down, plus one, then held
    // between two and the limit for the picture size. For 1080p, 8 cores and 3 decoders give 2 + 1
    // = 3, while 8 and 1 give 9, cut to five. For the larger size, 16 and 3 give 5 + 1 = 6. With
    // 40 decoders on 8 cores the result would be 1 and is raised to two. A count of 0 gives the
    // same as 1, and a negative width counts by its size.
    const Row rows[] = {
        // 1080p: the cores shared among the open decoders and one more, up to five.
        {1920, 1080, 8, 1, 5},
        {1920, 1080, 8, 2, 5},
        {1920, 1080, 8, 3, 3},
        {1920, 1088, 64, 1, 5},
        {1920, 1080, 6, 2, 4},
        {1920, 1080, 4, 2, 3},
        {1920, 1080, 2, 2, 2},
        // Larger pictures up to eight.
        {3840, 2160, 8, 1, 8},
        {3840, 2160, 8, 2, 5},
        {3840, 2160, 16, 3, 6},
        {3840, 2160, 64, 4, 8},
        {-3840, 2160, 32, 2, 8},
        // Small pictures, unknown cores, no count: two.
        {1280, 720, 16, 1, 2},
        {720, 576, 0, 1, 2},
        {0, 0, 16, 1, 2},
        {1920, 1080, 8, 0, 5},
        {1920, 1080, 8, 40, 2},
    };
    // The message spells out the row, since the line number is the same for each of them.
    for (const Row& r : rows)
        EXPECT_EQ(hx::ff::decoderThreads(r.width, r.height, r.cores, r.open), r.threads)
            << r.width << " x " << r.height << " on " << r.cores << " with " << r.open;
}
