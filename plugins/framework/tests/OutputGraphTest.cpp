// The framework's output device built in-process over the registered filter
// libraries: the audio chain per channel count, failures, graph files.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/settings/ConfigStore.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiThread.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

namespace {

// Opens the inherited graph to the tests. The destructor takes the graph down, so a test that an
// ASSERT ends early still cleans up.
class OpenOutput : public MixDeviceAudioVideoOut {
public:
    ~OpenOutput() override { ReleaseGraph(); }
    bool Has(const char* name) {
        if (!m_graph) return false;
        // FindFilterByName hands back a counted reference, which has to be released or the filter
        // would outlive its graph.
        IBaseFilter* f = nullptr;
        if (FAILED(m_graph->FindFilterByName(hx::toWide(name).c_str(), &f)) || !f) return false;
        f->Release();
        return true;
    }
    IGraphBuilder* Graph() { return m_graph; }
};

// Channels in the device's audio type, or -1 when it has no type or its format block is too small
// for a WAVEFORMATEX. The count is copied out before FreeMediaType frees the block it is read
// from.
int AudioTypeChannels(MixDevice& d) {
    AM_MEDIA_TYPE mt{};
    if (FAILED(d.GetAudioMediaType(&mt))) return -1;
    const WAVEFORMATEX* wfx = mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX)
        ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)
        : nullptr;
    const int channels = wfx ? wfx->nChannels : -1;
    FreeMediaType(mt);
    return channels;
}

}  // namespace

class OutputGraph : public ::testing::Test {
protected:
    // Runs before each test because some of them unregister a library, and a failed ASSERT there
    // could skip the line that puts it back.
    void SetUp() override { ft::registerAll(); }
};

TEST_F(OutputGraph, EveryChannelCountGetsASourceWithRoomForIt) {
    struct Row {
        int modeChannels;
        const char* source;
        int sampleChannels;
    };
    // Counts without a build of their own take the next larger one: the
    // samples then hold every channel of the mode, never a garbled subset.
    const Row rows[] = {
        {0, "Audio Source 2CH", 2},  {1, "Audio Source 2CH", 2},    {2, "Audio Source 2CH", 2},
        {3, "Audio Source 4CH", 4},  {4, "Audio Source 4CH", 4},    {6, "Audio Source 8CH", 8},
        {8, "Audio Source 8CH", 8},  {12, "Audio Source 16CH", 16}, {16, "Audio Source 16CH", 16},
        {17, "Audio Source 2CH", 2},
    };
    // A fresh device per row, so no graph carries over. A mode with 3 channels gets the 4-channel
    // source and one with 12 the 16-channel source; 17 lies past the largest build and comes out
    // as 2CH.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modeChannels);
        OpenOutput d;
        d.m_mode.data.audioChannels = static_cast<int8_t>(row.modeChannels);
        ASSERT_EQ(d.BuildGraph(nullptr, nullptr), 0);
        EXPECT_EQ(d.m_graphBuilt, kGraphBuilt);
        EXPECT_TRUE(d.Has(row.source));
        // The source's own count is kept here, so no resampler is put in. The type read below
        // therefore shows the source's count, not the mode's.
        EXPECT_FALSE(d.Has("Audio Resampler"));
        EXPECT_TRUE(d.Has("Audio Sample Grabber"));
        EXPECT_TRUE(d.Has("Null Audio Renderer"));
        EXPECT_EQ(AudioTypeChannels(d), row.sampleChannels);
    }
}

// Field order 0 is progressive and sets no flags. The values for 1 and 2 differ only in bit 0x04,
// DirectShow's mark for field 1 coming first.
TEST_F(OutputGraph, VideoTypeCarriesTheModesPictureTimingAndFields) {
    struct Row {
        int fieldOrder;
        DWORD flags;
    };
    for (const Row& row : {Row{0, 0u}, Row{1, 0xA5u}, Row{2, 0xA1u}}) {
        OpenOutput d;
        d.m_mode.data.width = 1280;
        d.m_mode.data.height = 720;
        d.m_mode.data.fieldOrder = row.fieldOrder;
        d.m_mode.data.aspectX = 4;
        d.m_mode.data.aspectY = 3;
        // The fraction is cut, not rounded: 333666.6666 gives 333666 both in the media type and
        // from GetFrameDuration, where rounding would give 333667.
        d.m_mode.data.frameDurationA = 333666.6666;
        ASSERT_EQ(d.BuildGraph(nullptr, nullptr), 0);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(d.GetVideoMediaType(&mt), S_OK);
        ASSERT_EQ(mt.formattype, FORMAT_VideoInfo2);
        // A copy of its own, so the checks don't depend on how the format block is aligned.
        VIDEOINFOHEADER2 v;
        std::memcpy(&v, mt.pbFormat, sizeof v);
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
        EXPECT_EQ(v.bmiHeader.biWidth, 1280);
        EXPECT_EQ(v.bmiHeader.biHeight, 720);
        EXPECT_EQ(v.AvgTimePerFrame, 333666);
        EXPECT_EQ(v.dwInterlaceFlags, row.flags);
        EXPECT_EQ(v.dwPictAspectRatioX, 4u);
        int64_t duration = 0;
        EXPECT_EQ(d.GetFrameDuration(&duration), 0);
        EXPECT_EQ(duration, 333666);
        FreeMediaType(mt);
    }
}

// Each call must answer with its own code and touch no graph pointer. ReleaseGraph counts as done
// when there is nothing to release, which the destructor of OpenOutput relies on.
TEST_F(OutputGraph, WithoutAGraphTheTransportAnswersUnexpected) {
    OpenOutput d;
    EXPECT_EQ(d.Stop(), E_UNEXPECTED);
    EXPECT_EQ(d.Run(), E_UNEXPECTED);
    EXPECT_EQ(d.GetGraphState(), 0);
    EXPECT_EQ(d.GetVideoMediaType(nullptr), -1);
    EXPECT_EQ(d.GetPositions(nullptr, nullptr), E_FAIL);
    EXPECT_EQ(d.SetVolumeBalance(10, 10), E_UNEXPECTED);
    EXPECT_EQ(d.GetFrameDuration(nullptr), E_INVALIDARG);
    EXPECT_EQ(d.ReleaseGraph(), 0);
}

TEST_F(OutputGraph, AMissingFilterLibraryIsReportedAndTheDeviceStaysUnbuilt) {
    // Collects the message boxes instead of showing them, so the test can read their text and
    // nobody has to click.
    hx::ScriptedDialogs dialogs;
    // Passing false unregisters the library, so creating its filters fails from here until
    // registerAll runs again.
    ASSERT_EQ(ft::callServer("PolyreelFilters", false), S_OK);
    OpenOutput d;
    EXPECT_NE(d.BuildGraph(nullptr, nullptr), 0);
    EXPECT_EQ(d.m_graphBuilt, 0);
    // Exactly one message: the build stops at the first filter it can't create and doesn't report
    // the same failure again on its way out.
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text,
              "Cannot create FrameGrabber filter: PolyreelFilters.dll is not registered?");
    EXPECT_EQ(dialogs.messages()[0].caption, "Error");
    ft::registerAll();
    EXPECT_EQ(d.BuildGraph(nullptr, nullptr), 0);  // the next build starts clean
}

// A device opened by a worker reports its error without waiting for an
// answer: a box the worker waited on would hold the player (and, at start-up,
// the program) until somebody clicked it.
TEST_F(OutputGraph, AnErrorOffTheUiThreadIsLoggedAndNeverWaitedFor) {
    hx::ScriptedDialogs dialogs;
    (void)hx::isUiThread();  // this thread is the UI thread
    ASSERT_EQ(ft::callServer("PolyreelFilters", false), S_OK);
    OpenOutput d;
    int built = 0;
    std::thread worker([&] { built = d.BuildGraph(nullptr, nullptr); });
    // A worker that waited for an answer would hang the test here. The join also makes its write
    // to built visible to this thread.
    worker.join();
    EXPECT_NE(built, 0);
    EXPECT_TRUE(dialogs.messages().empty());
    // Runs whatever the worker queued for this thread, so an empty list afterwards means that no
    // box was merely postponed.
    hx::drainUiQueue();  // the notice needs an application to show in
    EXPECT_TRUE(dialogs.messages().empty());
    ft::registerAll();
}

TEST_F(OutputGraph, GraphSavingWritesTheGraphIntoTheConfiguredFolder) {
    // The closing slash matters: DumpGraph refuses a folder without one, as the last check of this
    // test shows.
    const std::string folder = ft::tempPath("graphs") + "/";
    std::filesystem::create_directories(folder);
    auto settings = std::make_unique<MainConfig>();
    // Zeroes every field, so the two set below are the only ones that can influence the build.
    std::memset(static_cast<void*>(settings.get()), 0, sizeof(MainConfig));
    settings->iEnableGraphSave = 1;
    std::snprintf(settings->sExternalDir, sizeof settings->sExternalDir, "%s", folder.c_str());
    OpenOutput d;
    // The device only borrows the settings. They are declared before it and so are destroyed after
    // it.
    d.m_hostSettings = settings.get();
    ASSERT_EQ(d.BuildGraph(nullptr, nullptr), 0);
    // The build writes the file by itself; the test never asks for it. Filter names stand in it as
    // plain text, so a simple search finds them.
    std::ifstream in(folder + "Device_MonitorGlOut.grf");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Video Frame Source"), std::string::npos);
    EXPECT_NE(text.str().find("Null Audio Renderer"), std::string::npos);

    // An empty name and a folder without a closing slash are both refused with -1.
    EXPECT_EQ(MixDeviceAudioVideoOut::DumpGraph(&d, d.Graph(), "", folder.c_str()), -1);
    EXPECT_EQ(MixDeviceAudioVideoOut::DumpGraph(&d, d.Graph(), "x", "no-slash"), -1);
}

// The source gives 2 channels and 6 are requested, so a resampler has to convert after the
// grabber, which still sees the source's own samples.
TEST_F(OutputGraph, AnotherRequestedCountPutsTheResamplerAfterTheGrabber) {
    ft::Graph g;
    MixDeviceAudioVideoOut device;
    IBaseFilter* source = nullptr;
    IBaseFilter* resampler = nullptr;
    IBaseFilter* grabber = nullptr;
    int requested = 6;
    EXPECT_EQ(MixDeviceAudioVideoOut::BuildAudioChain(&device, 2, &requested, g.graph.get(),
                                                      &MixDeviceAudioVideoOut::AudioGrabberCallback,
                                                      &source, &resampler, &grabber, false, 0),
              S_OK);
    EXPECT_EQ(requested, 6);
    ASSERT_NE(resampler, nullptr);
    // The resampler's output type is settled only when it connects, so a renderer is attached and
    // the type read from its input pin.
    auto renderer = g.add(CLSID_NullRenderer, L"Null Audio Renderer");
    ASSERT_EQ(g.connect(resampler, renderer.get()), S_OK);
    CMediaType mt;
    ASSERT_EQ(ft::pinOf(renderer.get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(GetWaveFormat(&mt)->nChannels, 6);
    // BuildAudioChain hands back a reference for each filter besides the graph's own, so each is
    // taken out of the graph and released here.
    for (IBaseFilter* f : {source, resampler, grabber}) {
        g.graph->RemoveFilter(f);
        f->Release();
    }

    // The count and the source address are both required. Each call below leaves out one of them
    // and gets -1.
    int none = 2;
    EXPECT_EQ(MixDeviceAudioVideoOut::BuildAudioChain(&device, 2, nullptr, g.graph.get(), nullptr,
                                                      &source, nullptr, nullptr, false, 0),
              -1);
    EXPECT_EQ(MixDeviceAudioVideoOut::BuildAudioChain(&device, 2, &none, g.graph.get(), nullptr,
                                                      nullptr, nullptr, nullptr, false, 0),
              -1);
}
