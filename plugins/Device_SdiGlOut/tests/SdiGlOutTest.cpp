// The DeckLink output on virtual boards: a small host loads the plug-in from
// bin/MixDevices and plays through the device interface the way the output
// graph drives it (the host composes each frame and audio block in the
// grabbers' pulls and hands it back through ProcessFrame); single devices,
// the settings and the dialog are driven in-process.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/media/MixFrame.h"
#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/devices/decklink/DeckLinkBoards.h"
#include "plugins/Device_SdiGlOut/DeckLinkModes.h"
#include "plugins/Device_SdiGlOut/DeviceConfigDialog.h"
#include "plugins/Device_SdiGlOut/SdiGlOut.h"
#include "plugins/framework/tests/PluginTestHost.h"
#include "common/testing/WaitFor.h"

namespace {

// REFERENCE_TIME counts in units of 100 ns, so one second is 10,000,000 units.
constexpr REFERENCE_TIME kSecond = 10000000;
// One frame at 30000/1001 fps lasts about 333,666.67 units. It stays a double because the exact
// value is not a whole number.
constexpr double k2997 = 10000000.0 * 1001.0 / 30000.0;

using Lines = std::vector<std::string>;

// Writes the board description and points the driver at it; every board
// records into a fresh file.
std::vector<std::string> InstallBoards(const std::string& tag, const Lines& boards) {
    const std::string path = ft::tempPath("boards-" + tag + ".txt");
    std::vector<std::string> records;
    std::ofstream out(path, std::ios::trunc);
    for (size_t i = 0; i < boards.size(); ++i) {
        records.push_back(ft::tempPath("board-" + tag + "-" + std::to_string(i) + ".rec"));
        std::remove(records.back().c_str());
        out << boards[i] << " | record=" << records.back() << "\n";
    }
    // Closing flushes the description to disk before the variable points the driver at it.
    out.close();
    // The last argument lets a later call replace the path, so a test can install a second set of
    // boards while it runs.
    setenv(hx::decklink::kBoardsVariable, path.c_str(), 1);
    return records;
}

// Returns the record's lines that start with the prefix, in recorded order. A trailing space in
// the prefix matters: "frame " leaves out "frame-create" and "audio " leaves out "audio-enable"
// and "audio-refused".
Lines Matching(const std::string& record, const std::string& prefix) {
    Lines found;
    for (const std::string& line : hx::decklink::ReadBoardRecord(record))
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// Reads the ids through CopyModeList, in list order, so comparing two results also checks the
// order of the rows and any repeated id.
Lines ModeIds(MixDevice* device) {
    CDeviceModeList modes;
    device->CopyModeList(&modes, 0);
    Lines ids;
    for (int i = 0; i < modes.GetCount(); ++i) ids.push_back(modes.GetAt(i)->data.id);
    return ids;
}

// What the host's pulls handed to the device, counted by sample time.
struct HostStream {
    MixDevice* device = nullptr;
    bool audio = false;
    // Samples that start at or after this time are not handed on, which makes the number of frames
    // predictable however long the graph runs.
    REFERENCE_TIME window = 2 * kSecond;
    // Guards the counters below: the graph's pulls write them while the test polls done().
    std::mutex m;
    int frames = 0;
    int64_t sampleFrames = 0;
    REFERENCE_TIME lastStop = 0;
    bool past = false;

    // The callback given to the device, with the HostStream as its context. It does the host's
    // part: take the sample's buffer, fill in a MixFrame around it and return it to the same
    // device through ProcessFrame. Video and audio use separate HostStream objects, so their
    // counts don't mix.
    static int64_t pull(IMediaSample* sample, int, void* context) {
        auto* self = static_cast<HostStream*>(context);
        if (!sample) return 0;
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG length = sample->GetActualDataLength();
        std::lock_guard<std::mutex> lock(self->m);
        // At 29.97 fps frame 59 starts at about 19,686,333 units and is played, while frame 60
        // starts at 20,020,000, beyond the 20,000,000 window, and only sets the flag. That gives
        // exactly 60 frames.
        if (start >= self->window) {
            self->past = true;
            return 0;
        }
        MixFrame frame;
        frame.data = data;
        if (self->audio) {
            frame.isAudio = 1;
            frame.audioBytes = length;
            // PCM, 2 channels, 48000 Hz, 192000 bytes per second, 4 bytes per sample frame, 16
            // bits. The 4 is why the byte length is divided by 4 below.
            frame.audioFormat = {1, 2, 48000, 192000, 4, 16};
            self->sampleFrames += length / 4;
        } else {
            // The running number goes into the first four bytes of the picture, before the count
            // is raised, so the first frame carries 0. The play test looks for these numbers in
            // the board's record.
            std::memcpy(data, &self->frames, 4);  // the host composes the frame in place
            frame.videoBytes = length;
            frame.width = 1920;
            frame.height = 1080;
        }
        ++self->frames;
        self->lastStop = stop;
        self->device->ProcessFrame(&frame, 0, 0);
        // The buffer belongs to the media sample, so the frame lets go of it before it is
        // destroyed.
        frame.data = nullptr;
        return 0;
    }
    bool done() {
        std::lock_guard<std::mutex> lock(m);
        return past;
    }
};

// Fills only the size, frameDurationA and the PsF flag; the other fields keep their defaults. A
// test that opens a device with this mode has to set further fields itself.
CDeviceMode Wanted(int width, int height, double duration, int psf = 0) {
    CDeviceMode wanted;
    wanted.data.width = width;
    wanted.data.height = height;
    wanted.data.frameDurationA = duration;
    wanted.data.segmentedFrame = static_cast<uint8_t>(psf);
    return wanted;
}

CDeviceMode* Find(MixDevice* device, int width, int height, double duration, int psf = 0) {
    const CDeviceMode wanted = Wanted(width, height, duration, psf);
    return device->FindMode(&wanted, 0);
}

// Offers 25 fps both progressive and PsF but 23.98 only progressive, and one NTSC mode with the
// upper field first, so that the mode filter has differing cases to sort out.
const char* const kBoardA = "name=DeckLink Duo A | modes=1080p25,1080PsF25,1080p29.97,1080p23.98,"
                            "720x486@30000/1001:uppr,1080p50 | keying=1";
const char* const kBoardB = "name=DeckLink Mini B | modes=720x486@30000/1001:lowr,2K24,1080i50";

// Registers the filters the graphs are built from and sets the global frame rate to a known 25
// before each test. The board variable is removed afterwards, so one test's boards do not show up
// in the next.
class SdiGlOut : public ::testing::Test {
protected:
    void SetUp() override {
        ft::registerAll();
        DefaultFrameRate = 25.0;
    }
    void TearDown() override { unsetenv(hx::decklink::kBoardsVariable); }
};

// A device of board index, set up in-process for 1080p29.97 or else the
// board's first mode.
struct LoneDevice {
    // The index has to be set before RebuildModes, which asks that board for its modes, and the
    // list has to exist before Find can search it. With an empty list m_mode keeps its defaults.
    explicit LoneDevice(int index) {
        device.m_index = index;
        device.RebuildModes();
        if (CDeviceMode* m = Find(&device, 1920, 1080, k2997))
            device.m_mode = *m;
        else if (CDeviceMode* first = device.m_videoModes.GetAt(0))
            device.m_mode = *first;
    }
    SdiOutDevice device;
};

}  // namespace

// Checks the plug-in as a host sees it: one main and one secondary device per board, in the
// driver's order, sharing name, index and mode list and differing in m_secondary.
TEST_F(SdiGlOut, TwoBoardsGiveMainAndSecondaryDevicesWithTheBoardsModes) {
    InstallBoards("two", {kBoardA, kBoardB});
    PluginTestHost host("Device_SdiGlOut");
    ASSERT_NE(host.plugin, nullptr);
    MixDeviceList main, secondary;
    host.plugin->GetDevices(&main);
    host.plugin->GetSecondaryDevices(&secondary, 0);
    ASSERT_EQ(main.size(), 2u);
    ASSERT_EQ(secondary.size(), 2u);
    const char* const names[] = {"DeckLink Duo A : (A/V)", "DeckLink Mini B : (A/V)"};
    auto m = main.begin();
    auto s = secondary.begin();
    for (int i = 0; i < 2; ++i, ++m, ++s) {
        for (MixDevice* d : {*m, *s}) {
            char name[kDeviceNameSize];
            d->GetName(name);
            EXPECT_STREQ(name, names[i]);
            EXPECT_EQ(d->m_index, i);
            EXPECT_EQ(d->m_direction, kDeviceDirectionOutput);
            EXPECT_EQ(d->m_mediaKind, kDeviceMediaAudioVideo);
            EXPECT_EQ(d->HasDeviceSettings(), 1);
        }
        EXPECT_EQ((*m)->m_secondary, 0);
        EXPECT_EQ((*s)->m_secondary, 1);
        EXPECT_EQ(ModeIds(*m), ModeIds(*s));
    }
    EXPECT_EQ(host.plugin->HasTapeControl(), 1);

    // Board A: 1080p25 and 1080PsF25 keep rows 19, 24 and 32; 1080p23.98
    // without PsF keeps 22 and 30; the NTSC rows match an upper-first mode;
    // 1080p50 keeps its tile row.
    const Lines expectedA = {"NTSC720x486f29.97i43",   "NTSC720x486f29.97i169",
                             "MODE1920x1080f25.00psf", "MODE1920x1080f23.98p",
                             "MODE1920x1080f25.00p",   "MODE1920x1080f29.97p",
                             "MODE1920x1080f50.00p",   "MODE1920x1080f23.98psf",
                             "MODE1920x1080f25.00psf", "3D1280x720SBSf50.00p"};
    EXPECT_EQ(ModeIds(main.front()), expectedA);
    // Board B: lower-first NTSC matches too; 2K rows never match a board's
    // segmented 2K mode.
    const Lines expectedB = {"NTSC720x486f29.97i43", "NTSC720x486f29.97i169",
                             "MODE1920x1080f25.00i"};
    EXPECT_EQ(ModeIds(main.back()), expectedB);

    // The host's lookup finds the row with the asked PsF flag.
    MixDevice* a = main.front();
    // 400000 units of 100 ns are 40 ms, one frame at 25 fps. Both rows have this size and
    // duration, so only the PsF flag tells them apart.
    const CDeviceMode* progressive = Find(a, 1920, 1080, 400000.0, 0);
    const CDeviceMode* segmented = Find(a, 1920, 1080, 400000.0, 1);
    ASSERT_TRUE(progressive && segmented);
    EXPECT_STREQ(progressive->data.displayName, "HDMode 1920x1080 25.00Fps Progressive");
    EXPECT_EQ(progressive->data.segmentedFrame, 0);
    EXPECT_STREQ(segmented->data.displayName, "HDMode 1920x1080 25.00Fps Progressive S.Frame");
    EXPECT_EQ(segmented->data.outputKind, kDeckLinkOutputKind);
    // Without a row of the asked flag the format's row is still found.
    const CDeviceMode* fallback = Find(a, 1920, 1080, k2997, 1);
    ASSERT_NE(fallback, nullptr);
    EXPECT_STREQ(fallback->data.id, "MODE1920x1080f29.97p");
}

// Runs the whole path in the host's order: choose the mode, set both callbacks, build the graph,
// open the board, run, stop, release. The result is judged from the board's own record and
// compared with what the pulls counted.
TEST_F(SdiGlOut, Plays1080p2997ForTwoSecondsOntoTheBoard) {
    const auto records = InstallBoards("play", {kBoardA});
    PluginTestHost host("Device_SdiGlOut");
    ASSERT_NE(host.plugin, nullptr);
    MixDeviceList main;
    host.plugin->GetDevices(&main);
    ASSERT_EQ(main.size(), 1u);
    MixDevice* device = main.front();
    const CDeviceMode* mode = Find(device, 1920, 1080, k2997);
    ASSERT_NE(mode, nullptr);
    EXPECT_STREQ(mode->data.id, "MODE1920x1080f29.97p");
    std::memcpy(&device->m_mode.data, &mode->data, sizeof(CDeviceModeData));

    HostStream video, audio;
    video.device = audio.device = device;
    audio.audio = true;
    ASSERT_EQ(device->SetVideoCallback(&HostStream::pull, &video), 0);
    ASSERT_EQ(device->SetAudioCallback(&HostStream::pull, &audio), 0);
    ASSERT_EQ(device->BuildGraph(nullptr, nullptr), 0);
    ASSERT_EQ(device->OpenDevice(), 0);
    ASSERT_TRUE(SUCCEEDED(device->Run()));
    // Each stream is done once it has been offered a sample starting at 2 s or later, so by then
    // every sample inside the window has been handed over.
    hx::testing::WaitFor([&] { return video.done() && audio.done(); });
    EXPECT_TRUE(SUCCEEDED(device->Stop()));
    // The callbacks' contexts are local objects, so the device must forget them before they go out
    // of scope.
    device->SetVideoCallback(nullptr, nullptr);
    device->SetAudioCallback(nullptr, nullptr);
    EXPECT_EQ(device->ReleaseGraph(), 0);
    // Checked only after the graph is stopped and released, because a failed ASSERT leaves the
    // function at once and would otherwise abandon a running graph that still points at the
    // locals.
    ASSERT_TRUE(video.done() && audio.done());

    const std::string& record = records[0];
    EXPECT_EQ(Matching(record, "video-enable"), Lines{"video-enable 1080p29.97 1920x1080"});
    // Two frame buffers are made for the whole run, each with rows of 1920 * 4 = 7680 bytes.
    EXPECT_EQ(Matching(record, "frame-create"), Lines(2, "frame-create 1920x1080 7680 BGRA 1"));
    EXPECT_EQ(Matching(record, "audio-enable"), Lines{"audio-enable 48000 16 2"});
    EXPECT_EQ(Matching(record, "connector"), Lines{"connector sdi "});

    // 2 s at 29.97: frames 0..59, each one whole 1080p picture in turn.
    const Lines frames = Matching(record, "frame ");
    // A whole picture is 7680 * 1080 = 8,294,400 bytes. The number after it is the one the host
    // wrote into the picture, so a dropped, repeated or swapped frame shows up here.
    ASSERT_EQ(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], "frame 8294400 " + std::to_string(i));

    // The audio blocks follow the 1601/1602 cadence and add up to the samples
    // of the time they cover.
    int64_t written = 0;
    for (const std::string& line : Matching(record, "audio ")) {
        // Skips the six characters of "audio " to read the number of sample frames in the block.
        const int n = std::atoi(line.c_str() + 6);
        EXPECT_TRUE(n == 1601 || n == 1602) << line;
        written += n;
    }
    EXPECT_EQ(written, audio.sampleFrames);
    // A block averages 1601.6 sample frames, so 60 blocks hold 96096. They end at 20,020,000
    // units, and 20,020,000 * 48000 / 10,000,000 is 96096 as well.
    EXPECT_EQ(written, audio.lastStop * 48000 / kSecond);
    EXPECT_GE(written, 2 * 48000);
    EXPECT_TRUE(Matching(record, "audio-refused").empty());
    // Stop and ReleaseGraph both ran, yet the board's audio was switched off just once.
    EXPECT_EQ(Matching(record, "audio-disable").size(), 1u);
}

// Twelve boards take the index into two digits and past any small fixed limit, and each device
// must still carry the name of its own board.
TEST_F(SdiGlOut, EveryOfTwelveBoardsIsNamedAfterItsOwnModel) {
    Lines boards;
    for (int i = 0; i < 12; ++i)
        boards.push_back("name=Board " + std::to_string(i) + " | modes=1080p25");
    InstallBoards("twelve", boards);
    Device_SdiGlOut plugin;
    ASSERT_EQ(plugin.Init(0), 1);
    MixDeviceList main;
    plugin.GetDevices(&main);
    ASSERT_EQ(main.size(), 12u);
    int i = 0;
    for (MixDevice* d : main) {
        char name[kDeviceNameSize];
        d->GetName(name);
        EXPECT_EQ(std::string(name), "Board " + std::to_string(i) + " : (A/V)");
        // The increment sits in the last check, so the name check above still uses this device's
        // number.
        EXPECT_EQ(d->m_index, i++);
    }
}

// Opens one device per key mode and compares the keyer calls in order: the level is set before
// keying is enabled. A board that cannot key gets no keyer call at all, even when external keying
// is asked for.
TEST_F(SdiGlOut, KeyModeAndConnectorReachTheBoard) {
    struct Case {
        int keyMode;
        bool boardKeys;
        Lines keyer;
    };
    const Case cases[] = {
        {kKeyDisabled, true, {"keyer-disable"}},
        {kKeyInternal, true, {"keyer-level 255", "keyer-enable internal"}},
        {kKeyExternal, true, {"keyer-level 255", "keyer-enable external"}},
        {kKeyExternal, false, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new tag for each case gives each its own record, so calls from an earlier case cannot
        // satisfy a later one.
        const auto records = InstallBoards(
            "key" + std::to_string(n++),
            {std::string("name=K | modes=1080p29.97 | keying=") + (c.boardKeys ? "1" : "0")});
        LoneDevice lone(0);
        // The settings are changed before OpenDevice, since opening is what passes them to the
        // board.
        lone.device.m_settings.iKeyOutMode = c.keyMode;
        lone.device.m_settings.iAnalogOutFormat = 1;
        ASSERT_EQ(lone.device.OpenDevice(), 0);
        hx::sleepMs(1);
        EXPECT_EQ(Matching(records[0], "keyer"), c.keyer) << c.keyMode;
        EXPECT_EQ(Matching(records[0], "connector"), Lines{"connector hdmi"});
    }
}

TEST_F(SdiGlOut, OpeningReportsFailureAndLeavesNothingHeld) {
    const auto records = InstallBoards("open", {"name=P | modes=1080p25"});
    LoneDevice lone(0);
    lone.device.m_mode = Wanted(1920, 1080, k2997);  // not among the board's modes
    // Wanted sets only frameDurationA, so the second duration is filled in to match.
    lone.device.m_mode.data.frameDurationB = k2997;
    // Setting up the device already asked the board for its modes. Removing the record leaves only
    // what OpenDevice does to be counted.
    std::remove(records[0].c_str());
    EXPECT_EQ(lone.device.OpenDevice(), -1);
    EXPECT_FALSE(lone.device.IsOpen());
    EXPECT_EQ(Matching(records[0], "output-release").size(), 1u);  // the output went again

    LoneDevice missing(3);  // no such board
    EXPECT_EQ(missing.device.OpenDevice(), -1);
    char info[kDeviceNameSize] = {};
    missing.device.GetInfoText(info);
    EXPECT_NE(std::string(info).find("cannot be reached"), std::string::npos);

    // Twice open opens once; closing a closed device does nothing.
    LoneDevice ok(0);
    ok.device.m_mode = *Find(&ok.device, 1920, 1080, 400000.0);
    EXPECT_EQ(ok.device.OpenDevice(), 0);
    EXPECT_EQ(ok.device.OpenDevice(), 0);
    EXPECT_EQ(ok.device.CloseDevice(0), 0);
    EXPECT_EQ(ok.device.CloseDevice(0), 0);
    // The failed open above shares this record but never enabled video, so the one line comes from
    // the first successful open.
    EXPECT_EQ(Matching(records[0], "video-enable").size(), 1u);
    EXPECT_EQ(Matching(records[0], "audio-disable").size(), 1u);
}

TEST_F(SdiGlOut, AnAudioChannelCountTheBoardRefusesIsReported) {
    const auto records = InstallBoards("audio", {"name=A | modes=1080p29.97 | audio=2,8,16"});
    LoneDevice lone(0);
    // Set after construction, because LoneDevice replaces the whole m_mode. The board takes 2, 8
    // or 16 channels, so 6 is refused.
    lone.device.m_mode.data.audioChannels = 6;
    ASSERT_EQ(lone.device.BuildGraph(nullptr, nullptr), 0);
    EXPECT_EQ(lone.device.OpenDevice(), 0);  // the picture still goes out
    EXPECT_TRUE(lone.device.IsOpen());
    EXPECT_FALSE(lone.device.AudioEnabled());
    char info[kDeviceNameSize] = {};
    lone.device.GetInfoText(info);
    EXPECT_NE(std::string(info).find("cannot take 6 audio channels"), std::string::npos) << info;
    EXPECT_EQ(Matching(records[0], "audio-refused"), Lines{"audio-refused 6"});

    std::vector<int16_t> samples(1602 * 6);
    MixFrame block;
    block.isAudio = 1;
    block.data = reinterpret_cast<uint8_t*>(samples.data());
    block.audioBytes = static_cast<int32_t>(samples.size() * 2);
    // Six 16-bit channels make 12 bytes per sample frame and 48000 * 12 = 576000 bytes per second.
    block.audioFormat = {1, 6, 48000, 576000, 12, 16};
    // With audio off the block is dropped and still counts as handled, so the host sees 0. Only
    // the null frame below gives -1.
    EXPECT_EQ(lone.device.ProcessFrame(&block, 0, 0), 0);
    block.data = nullptr;
    EXPECT_TRUE(Matching(records[0], "audio ").empty());
    EXPECT_EQ(lone.device.ProcessFrame(nullptr, 0, 0), -1);
    lone.device.ReleaseGraph();
}

// One thread hands over audio blocks without pause while the test opens and closes the board 100
// times, so that many closes fall close to a write. The device's locks have to keep the two apart.
TEST_F(SdiGlOut, ClosingNeverRacesTheAudioWriter) {
    const auto records = InstallBoards("race", {"name=R | modes=NTSC"});
    LoneDevice lone(0);
    ASSERT_EQ(lone.device.BuildGraph(nullptr, nullptr), 0);
    std::vector<int16_t> samples(1602 * 2, 1);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        MixFrame block;
        block.isAudio = 1;
        block.data = reinterpret_cast<uint8_t*>(samples.data());
        block.audioBytes = static_cast<int32_t>(samples.size() * 2);
        block.audioFormat = {1, 2, 48000, 192000, 4, 16};
        // The writer does not look whether the board is open; blocks that arrive while it is
        // closed are simply not written.
        while (!stop) {
            lone.device.ProcessFrame(&block, 0, 0);
            std::this_thread::yield();
        }
        block.data = nullptr;
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(lone.device.OpenDevice(), 0);
        // Leaves the board open long enough for the writer to get some blocks in before the close.
        hx::sleepMs(1);
        lone.device.CloseDevice(0);
    }
    stop = true;
    // The writer uses the device and the sample buffer, so it has to end before the graph is
    // released and the locals go.
    writer.join();
    lone.device.ReleaseGraph();
    EXPECT_EQ(Matching(records[0], "audio-enable").size(), 100u);
    // Without at least one real write the check below would pass without having tested anything.
    EXPECT_FALSE(Matching(records[0], "audio ").empty());
    // No write ever reached an output whose audio had been disabled.
    EXPECT_TRUE(Matching(records[0], "audio-refused-write").empty());
}

// Main and secondary device share one board, so opening the second fails while the first holds it.
// Building the second's graph closes the first, and TakeOverDevice then hands the board back and
// opens it in a single call.
TEST_F(SdiGlOut, BuildingThePartnersGraphTakesTheBoard) {
    InstallBoards("partner", {"name=D | modes=1080p29.97"});
    Device_SdiGlOut plugin;
    ASSERT_EQ(plugin.Init(0), 1);
    MixDeviceList main, secondary;
    plugin.GetDevices(&main);
    plugin.GetSecondaryDevices(&secondary, 0);
    auto* a = static_cast<SdiOutDevice*>(main.front());
    auto* b = static_cast<SdiOutDevice*>(secondary.front());
    for (SdiOutDevice* d : {a, b}) d->m_mode = *Find(d, 1920, 1080, k2997);
    ASSERT_EQ(a->BuildGraph(nullptr, nullptr), 0);
    ASSERT_EQ(a->OpenDevice(), 0);
    ASSERT_EQ(b->OpenDevice(), -1);  // the board is busy
    ASSERT_EQ(b->BuildGraph(nullptr, nullptr), 0);
    EXPECT_FALSE(a->IsOpen());
    EXPECT_EQ(b->OpenDevice(), 0);
    EXPECT_EQ(a->TakeOverDevice(), 0);
    EXPECT_TRUE(a->IsOpen());
    EXPECT_FALSE(b->IsOpen());
}

TEST_F(SdiGlOut, ReprobingKeepsOneDeckControllerPerDevice) {
    InstallBoards("probe", {"name=E | modes=NTSC,PAL"});
    Device_SdiGlOut plugin;
    EXPECT_EQ(plugin.RefreshDevices(0), 0);  // no devices yet: as Init
    MixDeviceList all;
    plugin.GetDevices(&all);
    ASSERT_EQ(all.size(), 1u);
    auto* device = static_cast<SdiOutDevice*>(all.front());
    EXPECT_EQ(device->TapeDeviceCount(), 1);

    // The same tag rewrites the same description file, so the next refresh finds a changed set of
    // boards.
    InstallBoards("probe", {"name=E | modes=NTSC,PAL", "name=F | modes=1080p25"});
    device->m_videoModes.RemoveAll();  // as a board that could not be reached
    // Each CreateTapeDevices appends a controller, so three refreshes that did not release the old
    // one first would leave four. The device pointer fetched earlier stays in use, which means a
    // refresh has to keep the device object.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plugin.RefreshDevices(0), 1);
    EXPECT_EQ(device->TapeDeviceCount(), 1);
    EXPECT_EQ(ModeIds(device).size(), 4u);  // PAL 4:3, 16:9 and NTSC 486 4:3, 16:9
}

// Drives the dialog without user input and reads the registry after each step. Reads use 99 as the
// default, so getting 99 back means that nothing was stored under that name.
TEST_F(SdiGlOut, TheDialogStoresOnOkAndCancelsOnEscapeOrClose) {
    // QApplication keeps a reference to argc and uses argv as well, so both must outlive it.
    int argc = 1;
    char name[] = "sdi_gl_out_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    const char* key = "HALVEX\\Device_SdiGlOut_DEVICE1";
    ASSERT_TRUE(reg.WriteDword(key, "iPreviewAudDelay", 20));

    DeckLinkOutSettings record;
    {
        DeviceConfigDialog dialog(nullptr, &record, 1);
        dialog.show();
        EXPECT_EQ(dialog.AudioDelay()->currentIndex(), -1);  // 20: no item
        EXPECT_FALSE(dialog.AudioDelay()->isVisible());
        // Changes two values first, so that Escape has something to discard.
        dialog.KeyMode()->button(kKeyExternal)->setChecked(true);
        dialog.Connector()->setCurrentIndex(3);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key before it returns, so the dialog's state can be checked
        // straight away.
        QApplication::sendEvent(&dialog, &escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(reg.ReadDword(key, "iKeyOutMode", 99), 99u);  // nothing stored

        dialog.show();
        dialog.close();  // the window's close button cancels too
        EXPECT_EQ(reg.ReadDword(key, "iKeyOutMode", 99), 99u);
    }
    {
        DeviceConfigDialog dialog(nullptr, &record, 1);
        dialog.show();
        dialog.KeyMode()->button(kKeyExternal)->setChecked(true);
        dialog.Connector()->setCurrentIndex(3);
        dialog.DefaultButton()->click();  // resets the board values, keeps the key mode
        EXPECT_TRUE(dialog.isVisible());
        // Read before OK is pressed: the Default button stores by itself. The connector goes from
        // 3 back to 0 and the delay from 20 to 8, while the key mode just chosen is kept.
        EXPECT_EQ(reg.ReadDword(key, "iKeyOutMode", 99), 2u);
        EXPECT_EQ(reg.ReadDword(key, "iAnalogOutFormat", 99), 0u);
        EXPECT_EQ(reg.ReadDword(key, "iPreviewAudDelay", 99), 8u);
        dialog.Connector()->setCurrentIndex(1);
        dialog.VideoDelay()->setCurrentIndex(-1);
        dialog.OkButton()->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(reg.ReadDword(key, "iAnalogOutFormat", 99), 1u);
    // The registry holds unsigned values, so "no item selected" is stored as 0xFFFFFFFF and
    // becomes -1 again after the cast.
    EXPECT_EQ(static_cast<int32_t>(reg.ReadDword(key, "iPreviewVidDelay", 99)), -1);
    EXPECT_EQ(record.iKeyOutMode, 2);
    // The other board's key is untouched.
    EXPECT_EQ(reg.ReadDword("HALVEX\\Device_SdiGlOut_DEVICE0", "iKeyOutMode", 99), 99u);
    // The plug-in's panel: made once, hidden, on the first board's key.
    {
        Device_SdiGlOut plugin;
        // Hiding succeeds even before a panel has been made.
        EXPECT_EQ(plugin.HideSettingsDialog(), 1);
        EXPECT_EQ(plugin.OpenSettingsDialog(nullptr), 1);
        DeviceConfigDialog* panel = plugin.m_panel.data();
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(plugin.OpenSettingsDialog(nullptr), 1);
        EXPECT_EQ(plugin.m_panel.data(), panel);
        panel->show();
        panel->Connector()->setCurrentIndex(5);
        panel->OkButton()->click();
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(reg.ReadDword("HALVEX\\Device_SdiGlOut_DEVICE0", "iAnalogOutFormat", 99), 5u);
    }
    DeckLinkOutSettings loaded;
    EXPECT_EQ(LoadDeckLinkOutSettings(&loaded, 0), 0);
    EXPECT_EQ(loaded.iDisableAudPreview, 1);
    EXPECT_EQ(loaded.iPreviewVidDelay, 8);
    EXPECT_EQ(LoadDeckLinkOutSettings(nullptr, 0), -1);
}
