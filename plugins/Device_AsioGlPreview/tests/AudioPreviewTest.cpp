// The preview's audio device in-process, driven the way the host drives it:
// settings in the store, build, run, one mixed block per frame through
// ProcessFrame, stop, release.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/RegistryAccess.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/devices/asio/FakeAsioDriver.h"
#include "platform/devices/asio/JackAsioDriver.h"
#include "plugins/Device_AsioGlPreview/AsioGlPreview.h"
#include "plugins/Device_AsioGlPreview/AudioBoards.h"
#include "plugins/Device_AsioGlPreview/AudioBoardsDialog.h"
#include "plugins/Device_AsioGlPreview/AudioPreviewDevice.h"
#include "plugins/framework/tests/PluginTestHost.h"
#include "plugins/framework/tests/TestApplication.h"
#include "plugins/Device_AsioGlPreview/tests/PreviewHost.h"

using namespace hx::asio;
using namespace previewhost;

namespace {

// Qt needs an application object before the first widget, so a test that opens the dialog calls
// this first.
QApplication& App() {
    return TestApplication("asio_gl_preview_tests");
}

// A null graph counts as not having the filter. The lookup hands out a reference, which is
// released at once because just its existence matters.
bool HasFilter(IGraphBuilder* graph, const char* name) {
    IBaseFilter* f = nullptr;
    if (!graph || FAILED(graph->FindFilterByName(hx::toWide(name).c_str(), &f)) || !f) return false;
    f->Release();
    return true;
}

// Exact match on the display name, first hit wins, -1 when there is none. Two boards that differ
// only by instance share a name, so this finds the earlier one.
int EntryIndex(const std::string& text) {
    const auto& list = AudioBoardList();
    for (size_t i = 0; i < list.size(); ++i)
        if (text == list[i].displayName) return static_cast<int>(i);
    return -1;
}

// The installed fake drivers and the loaded driver outlive a single test, so they are cleared on
// both sides of each one: a test must not find a driver that an earlier one left behind.
class AudioPreview : public ::testing::Test {
protected:
    void SetUp() override {
        ft::registerAll();
        RemoveFakeDrivers();
    }
    void TearDown() override {
        // The loaded driver goes first, while the fake it may belong to is still installed.
        UnloadAsioDriver();
        RemoveFakeDrivers();
    }
};

}  // namespace

TEST_F(AudioPreview, TheLibraryOffersTheVideoAndTheAudioPreview) {
    PluginTestHost host("Device_AsioGlPreview");
    ASSERT_NE(host.plugin, nullptr);
    const MixDeviceList devices = host.AllDevices();
    // An assertion rather than an expectation, because front and back below need both entries. The
    // video device comes first in the list and the audio device last.
    ASSERT_EQ(devices.size(), 2u);
    char name[kDeviceNameSize];
    devices.front()->GetName(name);
    EXPECT_STREQ(name, "AsioGlPreview Device (OpenGl) v1.3.402 (Video)");
    EXPECT_EQ(devices.front()->m_mediaKind, kDeviceMediaVideo);
    EXPECT_EQ(devices.front()->GetVideoOutputCount(), 1);
    devices.back()->GetName(name);
    EXPECT_STREQ(name, "AsioGlPreview Device (OpenGl) v1.3.402 (Audio)");
    EXPECT_EQ(devices.back()->m_mediaKind, kDeviceMediaAudio);
    EXPECT_EQ(devices.back()->GetAudioOutputCount(), 2);
    EXPECT_EQ(devices.back()->HasDeviceSettings(), 1);
    for (MixDevice* d : devices) {
        EXPECT_EQ(d->m_role, kDeviceRolePreview);
        EXPECT_EQ(d->m_direction, kDeviceDirectionOutput);
        EXPECT_EQ(d->m_owner, nullptr);
    }
    EXPECT_EQ(host.plugin->OpenSettingsDialog(nullptr, 0, 0), 1);  // no widgets: settings read
}

TEST_F(AudioPreview, SettingsKeepTheirFieldsAndDefaults) {
    AudioPreviewSettings s;
    // Nothing has been stored yet, so the read must hand back the defaults, also for the last
    // board, which lies beyond the enabled count of 1.
    ASSERT_EQ(ReadAudioPreviewSettings(&s), 0);
    EXPECT_EQ(s.boardCount, 1);
    EXPECT_STREQ(s.boards[7].displayName, "Default DirectSound Device");
    EXPECT_STREQ(s.boards[7].clsId, "{79376820-07D0-11CF-A24D-0020AFD79767}");
    EXPECT_EQ(s.boards[7].channelCount, 2);

    CRegistryAccess reg;
    // A separate access object on the same branch lets the test plant raw values that
    // WriteAudioPreviewSettings would not produce from a valid record.
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    ASSERT_TRUE(reg.WriteDword("SoundPreviewOutput", "iNumEnabledBoards", 50));
    // The field has 255 bytes, so 254 of the 400 characters are kept and the terminator takes the
    // last byte.
    ASSERT_TRUE(reg.WriteString("SoundPreviewOutput_3", "sDisplayName", std::string(400, 'x')));
    ASSERT_TRUE(reg.WriteDword("SoundPreviewOutput_3", "iStartChannel", 6));
    ASSERT_EQ(ReadAudioPreviewSettings(&s), 0);
    EXPECT_EQ(s.boardCount, 8);  // clamped: the record has eight boards
    EXPECT_EQ(std::strlen(s.boards[3].displayName), 254u);
    EXPECT_EQ(s.boards[3].startChannel, 6);
    ASSERT_EQ(WriteAudioPreviewSettings(&s), 0);
    // The count that was clamped on reading is what gets written, so the stored 50 is now 8.
    EXPECT_EQ(reg.ReadDword("SoundPreviewOutput", "iNumEnabledBoards", 0), 8u);
    EXPECT_EQ(ReadAudioPreviewSettings(nullptr), -1);
    EXPECT_EQ(WriteAudioPreviewSettings(nullptr), -1);
}

TEST_F(AudioPreview, BoardListOffersRenderersAndDriverPairsAndKeepsChoicesCoherent) {
    App();
    InstallFakeDriver({"Fake Asio", 2, 8});
    InstallFakeDriver({"Other", 0, 4});
    // This driver is installed but fails to start up, so the list must not offer a pair of it.
    FakeDriverSpec broken;
    broken.name = "Broken";
    broken.failInit = true;
    InstallFakeDriver(broken);
    ListAudioBoards();
    const auto& list = AudioBoardList();
    // The disabled entry, the default DirectSound device, four pairs of the eight-output driver
    // and two of the four-output one make eight; the system may add renderers of its own.
    ASSERT_GE(list.size(), 8u);
    EXPECT_STREQ(list[0].displayName, "DISABLED");
    EXPECT_STREQ(list[0].clsId, "DISABLED");
    // Greater than 0 rather than not -1, since index 0 belongs to the disabled entry.
    const int dsound = EntryIndex("Default DirectSound Device");
    ASSERT_GT(dsound, 0);
    EXPECT_FALSE(list[static_cast<size_t>(dsound)].isAsio);
    const int pair12 = EntryIndex("Asio: Fake Asio [Out 1-8] Ch1-2 [Out 1,Out 2]");
    const int pair34 = EntryIndex("Asio: Fake Asio [Out 1-8] Ch3-4 [Out 3,Out 4]");
    const int other12 = EntryIndex("Asio: Other [Out 1-4] Ch1-2 [Out 1,Out 2]");
    ASSERT_GT(pair12, 0);
    ASSERT_GT(pair34, 0);
    ASSERT_GT(other12, 0);
    EXPECT_GE(EntryIndex("Asio: Fake Asio [Out 1-8] Ch7-8 [Out 7,Out 8]"), 0);
    // Start channels count from 0, so Ch3-4 starts at 2. The channel count is that of the whole
    // driver, 8, not the 2 of the pair.
    EXPECT_EQ(list[static_cast<size_t>(pair34)].startChannel, 2);
    EXPECT_EQ(list[static_cast<size_t>(pair34)].channelCount, 8);
    for (const AudioBoardEntry& e : list)
        EXPECT_EQ(std::string(e.asioLabel).find("Broken"), std::string::npos);

    // Instances count from 0 but are shown from 1, and the first one gets no suffix: instance 1
    // reads "[2]". The list has no second instance, so the lookup falls back to entry 0.
    AudioBoardEntry twin = list[static_cast<size_t>(dsound)];
    twin.instance = 1;
    EXPECT_EQ(BoardItemText(twin), "Default DirectSound Device[2]");
    EXPECT_EQ(BoardItemText(list[static_cast<size_t>(dsound)]), "Default DirectSound Device");
    EXPECT_EQ(FindBoardEntry(list, twin), 0);  // no such board: the disabled entry

    // Here chosen is the list entry just picked, not the board it was picked for. The vectors hold
    // the selected entry of each of the eight boards before and after the choice is resolved.
    struct Case {
        int chosen;
        std::vector<int> before, after;
    } cases[] = {
        // A driver pair resets every renderer.
        {pair34, {dsound, 0, pair34, dsound, 0, 0, 0, 0}, {0, 0, pair34, 0, 0, 0, 0, 0}},
        // The disabled entry resets nothing.
        {0, {dsound, pair12, 0, 0, 0, 0, 0, 0}, {dsound, pair12, 0, 0, 0, 0, 0, 0}},
        // A renderer resets every driver pair.
        {dsound, {pair12, dsound, pair34, 0, 0, 0, 0, 0}, {0, dsound, 0, 0, 0, 0, 0, 0}},
        // Pairs of one driver only.
        {other12, {pair12, other12, pair34, 0, 0, 0, 0, 0}, {0, other12, 0, 0, 0, 0, 0, 0}},
        // Selections off the list count as the disabled entry.
        {-3, {-1, 9999, dsound, 0, 0, 0, 0, 0}, {0, 0, dsound, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // ResolveBoardChoice changes the selections in place, so each case works on its own copy.
        int s[kAudioBoards];
        std::copy(c.before.begin(), c.before.end(), s);
        ResolveBoardChoice(list, c.chosen, s);
        EXPECT_EQ(std::vector<int>(s, s + kAudioBoards), c.after) << c.chosen;
    }

    // The dialog: a driver pair chosen for channels 5-6 stores eight boards at once.
    AudioPreviewSettings settings;
    AudioBoardsDialog dialog(nullptr, &settings);
    dialog.Initialise();
    EXPECT_EQ(dialog.Combo(0)->currentIndex(), dsound);  // the stored default board
    EXPECT_EQ(dialog.CancelButton()->text(), "Cancel");
    // Changing the index is enough to resolve the other boards and store the result; no button is
    // pressed. Board 0 drops its renderer because a driver pair cannot stand beside one.
    dialog.Combo(2)->setCurrentIndex(EntryIndex("Asio: Fake Asio [Out 1-8] Ch5-6 [Out 5,Out 6]"));
    EXPECT_EQ(dialog.Combo(0)->currentIndex(), 0);
    // Read back from the store, not from the record the dialog was given, to prove that the choice
    // was written. The default count of 1 has become 8, and Ch5-6 starts at channel 4.
    AudioPreviewSettings stored;
    ASSERT_EQ(ReadAudioPreviewSettings(&stored), 0);
    EXPECT_EQ(stored.boardCount, 8);
    EXPECT_EQ(stored.boards[2].isAsio, 1);
    EXPECT_EQ(stored.boards[2].startChannel, 4);
    EXPECT_STREQ(stored.boards[2].asioLabel, "Asio: Fake Asio [Out 1-8]");
    EXPECT_STREQ(stored.boards[0].displayName, "DISABLED");
}

TEST_F(AudioPreview, BoardGraphsHaveOnePairPerTwoChannels) {
    AudioPreviewSettings s;
    s.boardCount = 8;
    // With board 1 disabled and the rest at their defaults, channels 3-4 must keep their mix
    // filter but end in a null renderer, as the six-channel case checks.
    s.boards[1] = DisabledBoard();
    ASSERT_EQ(WriteAudioPreviewSettings(&s), 0);
    MixDeviceAudioPreview device;
    EXPECT_FALSE(device.AsioMode());
    // The cases cover both ends: a plain pair needs no tee, 6 and 16 channels get one branch per
    // pair, 17 is built like a plain pair, and a single channel leaves a tee without branches.
    struct Case {
        int channels;
        std::vector<const char*> present, absent;
    } cases[] = {
        {2, {"Audio Renderer CH12", "Audio Sample Grabber"}, {"Infinite Tee", "Audio Mix CH12"}},
        {17, {"Audio Renderer CH12"}, {"Infinite Tee", "Audio Renderer CH34"}},
        {6,
         {"Infinite Tee", "Audio Mix CH12", "Audio Mix CH34", "Audio Mix CH56",
          "Audio Renderer CH12", "Null Audio Renderer CH34", "Audio Renderer CH56"},
         {"Audio Mix CH78", "Audio Renderer CH34"}},
        {16, {"Audio Source 16CH", "Audio Mix CH1516", "Audio Renderer CH1516"}, {}},
        {1, {"Infinite Tee"}, {"Audio Mix CH12", "Audio Renderer CH12"}},
    };
    for (const Case& c : cases) {
        SetMode(&device, c.channels);
        // The same device is built again for each mode without a release in between, so a leftover
        // from the previous graph would show up in the absent names.
        ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0) << c.channels;
        EXPECT_EQ(device.m_graphBuilt, kGraphBuilt);
        for (const char* name : c.present) EXPECT_TRUE(HasFilter(device.Graph(), name)) << name;
        for (const char* name : c.absent) EXPECT_FALSE(HasFilter(device.Graph(), name)) << name;
    }
    EXPECT_EQ(device.SampleChannels(), 2);

    // Two channels through the renderer: blocks are taken, a stop ends (how soon is the
    // preview benchmark's figure).
    SetMode(&device, 2);
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    // A missing frame is refused even though the graph is built.
    EXPECT_EQ(device.ProcessFrame(nullptr, 0, 10), -1);
    ASSERT_TRUE(SUCCEEDED(device.Run()));
    ToneHost host;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(host.Deliver(&device, 500), 0);
    EXPECT_TRUE(SUCCEEDED(device.Stop()));
    EXPECT_EQ(device.GetGraphState(), State_Stopped);
    EXPECT_EQ(host.Deliver(&device, 10), 0);  // stopped: not waited for
    // Volume and balance cannot be set on this device, and the call has to say so instead of
    // reporting success.
    EXPECT_EQ(device.SetVolumeBalance(10, 10), E_UNEXPECTED);
    EXPECT_EQ(device.ReleaseGraph(), 0);
    // After the release there is no graph, and a further Stop must report that instead of touching
    // one.
    EXPECT_EQ(device.Graph(), nullptr);
    EXPECT_EQ(device.Stop(), E_UNEXPECTED);
}

TEST_F(AudioPreview, ASoundBoardOnAlsaTakesItsPair) {
    // A board named in the settings of the ALSA stand-in, on the null PCM.
    setenv("HALVEX_ALSA_BOARDS", "Studio Monitors=null;broken entry;=x", 1);
    ListAudioBoards();
    const int entry = EntryIndex("Studio Monitors");
    ASSERT_GT(entry, 0);
    EXPECT_STREQ(AudioBoardList()[static_cast<size_t>(entry)].clsId, "ALSA:null");
    EXPECT_EQ(EntryIndex("broken entry"), -1);

    AudioPreviewSettings s;
    s.boardCount = 8;
    s.boards[0] = AudioBoardList()[static_cast<size_t>(entry)];
    s.boards[1] = AudioBoardList()[static_cast<size_t>(entry)];
    // Boards 0 and 1 name the same device, but the second instance does not exist. Channels 3-4
    // must then go to a null renderer rather than share the first board.
    s.boards[1].instance = 1;  // there is no second one
    ASSERT_EQ(WriteAudioPreviewSettings(&s), 0);
    MixDeviceAudioPreview device;
    SetMode(&device, 4);
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    IBaseFilter* renderer = nullptr;
    ASSERT_TRUE(SUCCEEDED(device.Graph()->FindFilterByName(L"Audio Renderer CH12", &renderer)));
    // The filter name is the same whatever renderer is used, so the class id has to tell them
    // apart: neither of the system renderers nor the null one may have taken the place of the
    // named board.
    CLSID id{};
    renderer->GetClassID(&id);
    renderer->Release();
    EXPECT_NE(id, CLSID_DSoundRender);
    EXPECT_NE(id, CLSID_AudioRender);
    EXPECT_NE(id, CLSID_NullRenderer);
    EXPECT_TRUE(HasFilter(device.Graph(), "Null Audio Renderer CH34"));

    ASSERT_TRUE(SUCCEEDED(device.Run()));
    std::vector<int16_t> samples(4 * kBlockFrames, 100);
    MixFrame block;
    block.data = reinterpret_cast<uint8_t*>(samples.data());
    block.audioBytes = block.audioCapacity = static_cast<int32_t>(samples.size() * 2);
    // Four channels of 16 bits make 8 bytes per frame, and 48000 frames of 8 bytes make 384000
    // bytes per second.
    block.audioFormat = {1, 4, 48000, 384000, 8, 16};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(device.ProcessFrame(&block, 0, 500), 0);
    EXPECT_TRUE(SUCCEEDED(device.Stop()));
    EXPECT_EQ(device.ReleaseGraph(), 0);
    // Removed again so that a later listing in this process does not offer the board.
    unsetenv("HALVEX_ALSA_BOARDS");
}

TEST_F(AudioPreview, AToneOnTheFirstPairOfAnEightOutputDriver) {
    FakeDriverSpec spec;
    spec.name = "Fake Asio";
    spec.outputs = 8;
    spec.bufferSize = 480;
    spec.realtime = false;  // the test switches the buffers
    // Each output gets a sample type of its own choosing, so one run covers the tone in two
    // layouts and silence in the others, big-endian and floating-point ones included.
    spec.outputTypes = {kInt32LSB, kInt24LSB, kInt16LSB,   kFloat32LSB,
                        kInt32LSB, kInt32MSB, kFloat64LSB, kInt16MSB};
    auto fake = InstallFakeDriver(spec);
    const char* label = "Asio: Fake Asio [Out 1-8]";
    // The choice has to be in the store before the graph is built, because that is where the
    // device learns that it plays through a driver.
    ASSERT_TRUE(StoreOneBoard(DriverPair(label, 0, 8)));

    MixDeviceAudioPreview device;
    SetMode(&device, 2);
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    ASSERT_TRUE(device.AsioMode());
    EXPECT_STREQ(device.AsioLabel(), label);
    ASSERT_NE(CurrentAsioDriver(), nullptr);
    EXPECT_STREQ(CurrentAsioDriver()->label, label);
    // Buffers exist for all eight outputs although one pair is played; the other six have to be
    // filled with silence.
    EXPECT_EQ(CurrentAsioDriver()->outputBuffers, 8);
    EXPECT_TRUE(HasFilter(device.Graph(), "Null Audio Renderer "));
    ASSERT_TRUE(SUCCEEDED(device.Run()));
    EXPECT_TRUE(fake->Running());

    ToneHost host;
    // Two blocks go in before the first buffer switch. The ring starts at one block plus two
    // buffers, 1920 + 960 = 2880 frames, which a single block does not reach and two, 3840, do.
    ASSERT_EQ(host.Deliver(&device, 1000), 0);
    ASSERT_EQ(host.Deliver(&device, 1000), 0);
    const int rounds = 12;
    for (int r = 0; r < rounds; ++r) {
        // Four buffers of 480 frames take out the 1920 that the next block puts back, so the ring
        // moves between 3840 and 1920 frames: never dry, and far below the 8640 at which it would
        // drop any.
        ASSERT_TRUE(fake->Step(4));  // one block's worth of driver buffers
        ASSERT_EQ(host.Deliver(&device, 1000), 0);
    }
    EXPECT_TRUE(SUCCEEDED(device.Stop()));
    EXPECT_FALSE(fake->Running());
    EXPECT_EQ(device.Ring()->Underruns(), 0);
    EXPECT_EQ(device.Ring()->DroppedFrames(), 0);

    const int64_t frames = fake->Switches() * 480;
    // 12 rounds of 4 switches give 48 x 480 = 23040 frames, the same as 12 blocks.
    ASSERT_EQ(frames, rounds * kBlockFrames);
    // Output 1: 32-bit little-endian words with the sample in the top half.
    const std::vector<uint8_t> left = fake->OutputBytes(0);
    ASSERT_EQ(static_cast<int64_t>(left.size()), 4 * frames);
    // Output 2: 24-bit little-endian, a zero byte under the sample.
    const std::vector<uint8_t> right = fake->OutputBytes(1);
    ASSERT_EQ(static_cast<int64_t>(right.size()), 3 * frames);
    for (int64_t i = 0; i < frames; ++i) {
        // The two top bytes are joined and cast to 16 bits so that negative samples get their sign
        // back.
        const int16_t l = static_cast<int16_t>(left[4 * i + 2] | (left[4 * i + 3] << 8));
        const int16_t r = static_cast<int16_t>(right[3 * i + 1] | (right[3 * i + 2] << 8));
        ASSERT_EQ(left[4 * i], 0);
        ASSERT_EQ(left[4 * i + 1], 0);
        ASSERT_EQ(right[3 * i], 0);
        // Compared from frame 0 on, so a lost, repeated or swapped frame anywhere shifts the tone
        // and fails here.
        ASSERT_EQ(l, Tone(i, 0)) << i;
        ASSERT_EQ(r, Tone(i, 1)) << i;
    }
    // Outputs 3 to 8 carry silence in their own sample sizes.
    for (int channel = 2; channel < 8; ++channel) {
        // The byte count is checked as well as the zeros, because a buffer filled at the wrong
        // sample size could be silent too.
        const std::vector<uint8_t> bytes = fake->OutputBytes(channel);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()),
                  frames * SampleBytes(spec.outputTypes[static_cast<size_t>(channel)]))
            << channel;
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
            << channel;
    }

    // Listing the drivers (the settings dialog does) closes the running driver.
    ASSERT_TRUE(SUCCEEDED(device.Run()));
    ListAsioDrivers();
    EXPECT_EQ(CurrentAsioDriver(), nullptr);
    EXPECT_FALSE(fake->Open());
    // The driver has gone from under the running device, yet stopping and releasing it must still
    // succeed.
    EXPECT_TRUE(SUCCEEDED(device.Stop()));
    EXPECT_EQ(device.ReleaseGraph(), 0);
}

TEST_F(AudioPreview, DriverLimitsMessagesAndTheLaterOfTwoBoardsOnOnePair) {
    FakeDriverSpec big;
    big.name = "Big";
    big.outputs = 40;
    big.realtime = false;
    auto bigDriver = InstallFakeDriver(big);
    FakeDriverSpec broken;
    broken.name = "Broken";
    broken.failInit = true;
    InstallFakeDriver(broken);

    // Only the first 32 outputs get buffers; a driver that fails to start up never loads.
    ASSERT_EQ(LoadAsioDriver("Asio: Big [Out 1-40]"), 0);
    ASSERT_NE(CurrentAsioDriver(), nullptr);
    EXPECT_EQ(CurrentAsioDriver()->outputBuffers, 32);
    EXPECT_EQ(CurrentAsioDriver()->inputBuffers, 2);
    EXPECT_EQ(CurrentAsioDriver()->postOutput, 1);
    // The message answers (selector, value) -> answer.
    const int32_t messages[][3] = {{1, 2, 1},  {1, 3, 1}, {1, 4, 0}, {1, 8, 1},
                                   {1, 10, 1}, {2, 0, 2}, {3, 0, 1}, {5, 0, 1},
                                   {7, 0, 1},  {8, 0, 0}, {99, 0, 0}};
    for (const auto& m : messages)
        EXPECT_EQ(AsioMessage(m[0], m[1], nullptr, nullptr), m[2]) << m[0] << "," << m[1];
    // The failed load also leaves the earlier driver unloaded, so there is no current one
    // afterwards.
    EXPECT_EQ(LoadAsioDriver("Asio: Broken [Out 1-8]"), -1);
    EXPECT_EQ(CurrentAsioDriver(), nullptr);
    // Selector 2 answered 2 in the table above; without a driver it answers 0, and starting or
    // stopping fails.
    EXPECT_EQ(AsioMessage(2, 0, nullptr, nullptr), 0);
    EXPECT_EQ(StartAsio(), -1);
    EXPECT_EQ(StopAsio(), -1);

    // Boards 0 and 1 both on outputs 1-2: the later board (channels 3-4) is heard.
    const char* label = "Asio: Big [Out 1-40]";
    AudioPreviewSettings settings;
    settings.boardCount = 2;
    settings.boards[0] = DriverPair(label, 0, 40);
    settings.boards[1] = DriverPair(label, 0, 40);
    // The remaining boards are disabled so that the two sharing a pair are the only ones in play.
    for (int k = 2; k < kAudioBoards; ++k) settings.boards[k] = DisabledBoard();
    ASSERT_EQ(WriteAudioPreviewSettings(&settings), 0);
    MixDeviceAudioPreview device;
    SetMode(&device, 4);
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    ASSERT_TRUE(SUCCEEDED(device.Run()));
    std::vector<int16_t> samples(4 * kBlockFrames);
    // Each channel carries a constant of its own, 100, 200, 300 and 400, so a single output sample
    // shows which channel it came from.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(100 * (i % 4 + 1));
    MixFrame block;
    block.data = reinterpret_cast<uint8_t*>(samples.data());
    block.audioBytes = block.audioCapacity = static_cast<int32_t>(samples.size() * 2);
    block.audioFormat = {1, 4, 48000, 384000, 8, 16};
    // Two blocks again, since one alone would not meet the preroll and the switch below would play
    // silence.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(device.ProcessFrame(&block, 0, 1000), 0);
    ASSERT_TRUE(bigDriver->Step(1));
    EXPECT_TRUE(SUCCEEDED(device.Stop()));
    const std::vector<uint8_t> left = bigDriver->OutputBytes(0);
    const std::vector<uint8_t> right = bigDriver->OutputBytes(1);
    // One switch of 480 frames in 4-byte samples. The sample sits in bytes 2 and 3, as in the
    // 32-bit output of the tone test.
    ASSERT_EQ(left.size(), 4u * 480);
    EXPECT_EQ(left[2] | (left[3] << 8), 300);  // channel 3
    EXPECT_EQ(right[2] | (right[3] << 8), 400);  // channel 4
    // Index 33 is the 34th output: the driver has it, but buffers were made for the first 32.
    EXPECT_TRUE(bigDriver->OutputBytes(33).empty());  // no buffer past the 32nd
    EXPECT_EQ(device.ReleaseGraph(), 0);
}

// The real-time figures of this road under load (server xruns, late fills,
// underruns) are the preview benchmark's; here the road itself must work: the
// server takes the client, plays its periods and lets it go again.
TEST_F(AudioPreview, FiveSecondsOnADummyJackServer) {
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    const JackRun run = RunOnDummyJack(138, std::string(tmp ? tmp : "/tmp") + "/jackd.log");
    // Asserted first, because the size and the period count mean nothing when the run itself
    // reported an error.
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.preferredSize, 2048);
    // About 117 periods of 2048 frames in 5 s idle; how many a loaded machine
    // lets the server run is the benchmark's figure.
    EXPECT_GT(run.periods, 0);
}
