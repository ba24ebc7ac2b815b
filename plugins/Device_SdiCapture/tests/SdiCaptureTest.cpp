// The DeckLink input on virtual capture boards: the plug-in is loaded from
// bin/MixDevices as the host loads it; single devices, their graphs, the
// subscribers and the settings dialog are driven in-process.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Event.h"
#include "platform/devices/decklink/DeckLinkBoards.h"
#include "platform/registry/SettingsStore.h"
#include "plugins/Device_SdiCapture/CaptureConfigDialog.h"
#include "plugins/Device_SdiCapture/SdiCapture.h"
#include "plugins/framework/PluginSettings.h"
#include "plugins/framework/tests/ModalDialogCheck.h"
#include "plugins/framework/tests/PluginTestHost.h"
#include "common/testing/WaitFor.h"

namespace {

using Lines = std::vector<std::string>;

// Writes a boards file with one line per entry of boards, each with its own record file appended,
// and points the boards variable at it. It returns the record paths in board order, so records[0]
// belongs to the first board. A later call with another tag switches the process to a new set of
// boards.
Lines InstallBoards(const std::string& tag, const Lines& boards) {
    const std::string path = ft::tempPath("capture-boards-" + tag + ".txt");
    Lines records;
    std::ofstream out(path, std::ios::trunc);
    for (size_t i = 0; i < boards.size(); ++i) {
        records.push_back(ft::tempPath("capture-" + tag + "-" + std::to_string(i) + ".rec"));
        // A record left by an earlier run would add its lines to this one and break the exact
        // comparisons made through Matching.
        std::remove(records.back().c_str());
        out << boards[i] << " | record=" << records.back() << "\n";
    }
    // Closing flushes the text, so the file is complete before the variable makes it known.
    out.close();
    setenv(hx::decklink::kBoardsVariable, path.c_str(), 1);
    return records;
}

// Returns the record's lines that start with prefix, in file order. Comparing the whole result
// with a one-line list therefore also proves that the card was asked exactly once.
Lines Matching(const std::string& record, const std::string& prefix) {
    Lines found;
    for (const std::string& line : hx::decklink::ReadBoardRecord(record))
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// Works on a copy of the mode list and keeps its order, so the expected identifiers must be given
// in table order.
Lines ModeIds(MixDevice* device) {
    CDeviceModeList modes;
    device->CopyModeList(&modes, 0);
    Lines ids;
    for (int i = 0; i < modes.GetCount(); ++i) ids.push_back(modes.GetAt(i)->data.id);
    return ids;
}

// The buffer is zeroed and one byte longer than kDeviceNameSize, so a name that fills that size
// still ends in a zero.
std::string NameOf(MixDevice* d) {
    char name[kDeviceNameSize + 1] = {};
    d->GetName(name);
    return name;
}

// The 1080i25 input mode of a live clip.
CDeviceMode Mode1080i25() {
    // Only size, field order and duration are filled in, which is enough to choose a capture
    // format. The duration is in units of 100 ns: 10000000 / 25 frames = 400000, and each such
    // frame carries two fields.
    CDeviceMode m;
    m.data.width = 1920;
    m.data.height = 1080;
    m.data.fieldOrder = 1;
    m.data.frameDurationA = m.data.frameDurationB = m.data.frameDurationC = 400000.0;
    return m;
}

// A live clip's subscription: counts samples, keeps the flags of the last
// call and the first UYVY word of the last picture.
struct Subscriber {
    // Guards the fields that Call writes while the test thread waits or reads.
    std::mutex m;
    std::condition_variable cv;
    int samples = 0;
    // Both flags start at -1, a value no test expects, so a subscriber that was never called
    // cannot pass for one that got 0.
    int first = -1, last = -1;
    uint32_t word = 0;
    LiveCallbackParams params;

    explicit Subscriber(int slot = 0) {
        // Call is static and finds its object through this address. The mutex member makes the
        // type impossible to copy, so the address cannot end up pointing at another subscriber's
        // counters.
        params.userData = this;
        params.liveSlot = slot;
        params.callback = &Subscriber::Call;
    }
    static int64_t Call(IMediaSample* sample, int, void* self, LiveCallbackParams* record) {
        auto* s = static_cast<Subscriber*>(self);
        std::lock_guard<std::mutex> lock(s->m);
        // A call without a sample still updates the flags but does not count as a picture.
        if (sample) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            // A picture without data or shorter than four bytes is counted but leaves the previous
            // word in place.
            if (data && sample->GetActualDataLength() >= 4) std::memcpy(&s->word, data, 4);
            ++s->samples;
        }
        s->first = record->firstSubscriber;
        s->last = record->lastSubscriber;
        s->cv.notify_all();
        return 0;
    }
    // Waits (bounded, against a hang) until at least n samples came.
    bool WaitFor(int n) {
        std::unique_lock<std::mutex> lock(m);
        // Testing the count under the lock means samples that came before the wait are seen too;
        // false means the limit ran out first.
        return cv.wait_for(lock, hx::testing::kHangLimit, [&] { return samples >= n; });
    }
    int Count() {
        std::lock_guard<std::mutex> lock(m);
        return samples;
    }
};

class SdiCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ft::registerAll();
        // DefaultFrameRate is shared by the whole process, so each test starts from the same 25
        // frames per second.
        DefaultFrameRate = 25.0;
    }
    // Without this the next test would find the boards of the last one.
    void TearDown() override { unsetenv(hx::decklink::kBoardsVariable); }
};

}  // namespace

TEST(SdiCaptureCards, EachCardIsNamedAfterTheNumberOfItsFilter) {
    struct Case {
        Lines names;
        std::vector<std::pair<int, std::string>> cards;
    };
    // The first filter carries no number and the others run from (2) to (11), which makes eleven
    // names; the expected list ends at index 9, named "Decklink Capture Device 10".
    Lines eleven{"Decklink Video Capture"};
    for (int n = 2; n <= 11; ++n)
        eleven.push_back("Decklink Video Capture (" + std::to_string(n) + ")");
    std::vector<std::pair<int, std::string>> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({i, "Decklink Capture Device " + std::to_string(i + 1)});
    // The case with no cards has one name without "Decklink", one without "Video" and one in lower
    // case, so all the words are needed and their case counts.
    const Case cases[] = {
        {{"Decklink Video Capture", "Decklink Video Capture (2)"},
         {{0, "Decklink Capture Device 1"}, {1, "Decklink Capture Device 2"}}},
        // Listed out of order, or with a gap where a card was taken out.
        {{"Decklink Video Capture (2)", "Decklink Video Capture"},
         {{0, "Decklink Capture Device 1"}, {1, "Decklink Capture Device 2"}}},
        {{"Decklink Video Capture", "Decklink Video Capture (3)"},
         {{0, "Decklink Capture Device 1"}, {2, "Decklink Capture Device 3"}}},
        {{"USB Video Capture", "Decklink Audio Capture", "decklink video capture"}, {}},
        {eleven, ten},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, std::string>> got;
        for (const CaptureCard& card : CaptureCardsFromFilterNames(c.names))
            got.push_back({card.index, card.name});
        EXPECT_EQ(got, c.cards) << c.names.front();
    }
}

TEST_F(SdiCapture, CaptureBoardsGiveOneDeviceEachUpToTen) {
    InstallBoards(
        "two",
        {"name=DeckLink Out", "name=DeckLink Duo | capture=1", "name=DeckLink Duo 2 | capture=1"});
    {
        // The inner scope ends the host and its devices before the boards are exchanged below.
        PluginTestHost host("Device_SdiCapture");
        ASSERT_NE(host.plugin, nullptr);
        MixDeviceList devices;
        host.plugin->GetDevices(&devices);
        ASSERT_EQ(devices.size(), 2u);
        // The output-only board comes first in the file but takes no number: the two capture
        // boards get indexes 0 and 1.
        int expected = 0;
        for (MixDevice* d : devices) {
            int index = -1;
            d->GetIndex(&index);
            EXPECT_EQ(index, expected);
            EXPECT_EQ(NameOf(d),
                      "Decklink Capture Device " + std::to_string(expected + 1) + " (A/V)");
            EXPECT_EQ(d->m_direction, kDeviceDirectionInput);
            EXPECT_FALSE(ModeIds(d).empty());
            ++expected;
        }
    }
    Lines eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back("name=Card " + std::to_string(i) + " | capture=1");
    InstallBoards("eleven", eleven);
    Device_SdiCapture plugin;
    plugin.Init(0);
    MixDeviceList devices;
    plugin.GetDevices(&devices);
    EXPECT_EQ(devices.size(), 10u);

    unsetenv(hx::decklink::kBoardsVariable);
    // With the variable unset there are no boards at all; Init then answers 1 and leaves the
    // device list empty.
    Device_SdiCapture none;
    EXPECT_EQ(none.Init(0), 1);
    devices.clear();
    none.GetDevices(&devices);
    EXPECT_TRUE(devices.empty());
}

TEST_F(SdiCapture, TheProbeKeepsTheModesTheCardCaptures) {
    struct Case {
        const char* caps;
        Lines ids;
    };
    // A capability states size and duration but not the scan, so 400000 keeps the segmented,
    // interlaced and progressive modes of 25 frames alike.
    const Case cases[] = {
        {"1920x1080@400000",
         {"MODE1920x1080f25.00psf", "MODE1920x1080f25.00i", "MODE1920x1080f25.00p"}},
        // Truncated 29.97 is 333666: one unit off matches, two do not.
        {"1920x1080@333667", {"MODE1920x1080f29.97psf", "MODE1920x1080f29.97i"}},
        {"1920x1080@333668", {}},
    };
    for (const Case& c : cases) {
        InstallBoards("probe", {std::string("name=Card | capture=1 | caps=") + c.caps});
        // A fresh device for each case keeps the modes of one card from hiding a failure on the
        // next.
        SdiInputDevice device;
        device.m_index = 0;
        device.RefreshModes();
        EXPECT_EQ(ModeIds(&device), c.ids) << c.caps;
        // Probing must leave no graph behind, or the device would look built before BuildGraph
        // ran.
        EXPECT_EQ(device.Graph(), nullptr);
    }
}

TEST_F(SdiCapture, ReprobingAddsNoDeckControllers) {
    // 640x480 is a size the capture table lacks, so the probe leaves no modes and each
    // RefreshDevices call has to probe the device again.
    InstallBoards("reprobe", {"name=Card | capture=1 | caps=640x480@400000"});
    Device_SdiCapture plugin;
    plugin.Init(0);
    MixDeviceList devices;
    plugin.GetDevices(&devices);
    ASSERT_EQ(devices.size(), 1u);
    auto* device = static_cast<SdiInputDevice*>(devices.front());
    ASSERT_TRUE(ModeIds(device).empty());  // no mode of the table: probed again on refresh
    EXPECT_EQ(plugin.RefreshDevices(0), 1);
    EXPECT_EQ(plugin.RefreshDevices(0), 1);
    // One controller after Init and two refreshes shows that probing does not add another each
    // time.
    EXPECT_EQ(device->TapeDeviceCount(), 1);
}

TEST_F(SdiCapture, WithoutTheCardBuildGraphAnswersMinusFiveAndHoldsNoGraph) {
    InstallBoards("gone", {"name=Output only"});
    SdiInputDevice device;
    device.m_index = 0;
    device.m_secondMode = Mode1080i25();
    Subscriber s;
    // Subscribing before the build is deliberate: the failed BuildGraph must not drop this entry.
    device.AddVideoLiveCallback(&s.params);
    EXPECT_EQ(device.BuildGraph(nullptr, nullptr), -5);
    EXPECT_EQ(device.Graph(), nullptr);
    EXPECT_EQ(device.GetGraphState(), 0);
    EXPECT_EQ(device.VideoSubscriberCount(), 1);  // never built: the subscriber stays
    EXPECT_EQ(device.Run(), E_UNEXPECTED);
}

TEST_F(SdiCapture, ALiveClipGetsTheBoardsPatternInEveryCallbackWithTheFlagsInOrder) {
    const Lines records =
        InstallBoards("live", {"name=Card | capture=1 | caps=1280x720@400000,1920x1080@400000"});
    // The stored connector (HDMI) and black level reach the card.
    const CRegistryAccess reg = PluginSettingsAccess();
    // The settings are stored before the device is made, so they are in place whenever it reads
    // them.
    reg.WriteDword(DeviceSettingsKey("Device_SdiCapture", 0), "iAnalogInputFormat", 5);
    reg.WriteDword(DeviceSettingsKey("Device_SdiCapture", 0), "iAnalogBlackLev", 1);

    SdiInputDevice device;
    device.m_index = 0;
    device.RefreshModes();
    device.m_secondMode = Mode1080i25();
    device.m_mode = Mode1080i25();
    // The graph is built before anyone subscribes, because the first subscriber expects to be told
    // the type of a finished connection.
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    Subscriber subs[3];
    AM_MEDIA_TYPE type{};
    subs[0].params.mediaType = &type;
    // The order of subscription fixes the flags checked below: the first entry gets 1/0, the
    // middle one 0/0 and the last 0/1.
    for (Subscriber& s : subs) EXPECT_EQ(device.AddVideoLiveCallback(&s.params), 0);
    // The second subscription of the same clip changes nothing.
    LiveCallbackParams again = subs[1].params;
    // The copy has the same userData and slot as subs[1] but no callback. Had it replaced the
    // original, the count would still be 3, but subs[1] would get no samples and its wait for 50
    // would fail. The three subscribers share slot 0, so the slot alone does not tell clips apart.
    again.callback = nullptr;
    device.AddVideoLiveCallback(&again);
    EXPECT_EQ(device.VideoSubscriberCount(), 3);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_UYVY);  // the subscriber learnt the connected type
    FreeMediaType(type);
    ASSERT_EQ(device.Run(), S_OK);

    for (Subscriber& s : subs) ASSERT_TRUE(s.WaitFor(50));
    EXPECT_EQ(device.Stop(), S_OK);
    const std::pair<int, int> flags[] = {{1, 0}, {0, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        // The callback writes these fields under the same lock.
        std::lock_guard<std::mutex> lock(subs[i].m);
        EXPECT_EQ(std::make_pair(subs[i].first, subs[i].last), flags[i]) << i;
        // The left bar is white: U 128, Y 235, V 128, Y 235.
        EXPECT_EQ(subs[i].word, 0xEB80EB80u) << i;
    }
    // The card lists 1280x720 first, so this shows the format was chosen by the mode's size and
    // not by position.
    EXPECT_EQ(Matching(records[0], "capture-format"), Lines{"capture-format 1920x1080 400000"});
    EXPECT_EQ(Matching(records[0], "input-select"), Lines{"input-select 4 0 1"});

    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(device.GetVideoMediaType(&connected), S_OK);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_UYVY);
    FreeMediaType(connected);
    EXPECT_EQ(device.GetAudioMediaType(&connected), -1);

    // Rebuilding drops the subscribers of the built graph.
    EXPECT_EQ(device.ReleaseGraph(), 0);
    EXPECT_EQ(device.VideoSubscriberCount(), 0);
}

TEST_F(SdiCapture, SamplesReachTheSubscribersAgainAfterCloseAndOpen) {
    InstallBoards("reopen", {"name=Card | capture=1 | caps=1920x1080@400000"});
    SdiInputDevice device;
    device.m_index = 0;
    device.m_secondMode = Mode1080i25();
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    Subscriber s;
    device.AddVideoLiveCallback(&s.params);
    device.Run();
    ASSERT_TRUE(s.WaitFor(3));
    EXPECT_EQ(device.CloseDevice(0), 0);
    // Counted after the close, so the wait for closed + 5 can only be met by pictures delivered
    // from then on, not by those of the first run.
    const int closed = s.Count();
    EXPECT_EQ(device.OpenDevice(), 0);
    ASSERT_TRUE(s.WaitFor(closed + 5));
    EXPECT_NE(device.Graph(), nullptr);
    device.Stop();

    // The card taken out meanwhile: -5 and the graph goes.
    device.CloseDevice(0);
    // A new boards file without a capture board stands for the removed card; OpenDevice has to
    // look the card up again to notice.
    InstallBoards("reopen-gone", {"name=Output only"});
    EXPECT_EQ(device.OpenDevice(), -5);
    EXPECT_EQ(device.Graph(), nullptr);
}

TEST_F(SdiCapture, TransportWithoutAGraphAndTheHandOverWait) {
    SdiInputDevice device;
    EXPECT_EQ(device.Stop(), E_UNEXPECTED);
    EXPECT_EQ(device.SetVolumeBalance(10, 10), E_UNEXPECTED);
    // 77 is a marker: without a graph the call answers 0 but must not touch the caller's value.
    int64_t duration = 77;
    EXPECT_EQ(device.GetFrameDuration(&duration), 0);
    EXPECT_EQ(duration, 77);
    EXPECT_EQ(device.ProcessFrame(nullptr, 0, 5), 0);  // nobody signals: gives up
    device.GetSyncEvent0()->set();
    device.GetSyncEvent2()->set();
    // ProcessFrame answers 0 both when it gives up and when it is signalled, so the events tell
    // the difference: a completed hand-over uses up events 0 and 2 and sets event 1.
    EXPECT_EQ(device.ProcessFrame(nullptr, 0, 1000), 0);
    EXPECT_TRUE(device.GetSyncEvent1()->isSet());
    EXPECT_FALSE(device.GetSyncEvent0()->isSet());
    EXPECT_FALSE(device.GetSyncEvent2()->isSet());
}

TEST_F(SdiCapture, SetDefaultSavesTheCardsKeyAndKeepsTheBlackLevel) {
    // QApplication keeps references to argc and argv, so both have to live as long as app does.
    int argc = 1;
    char arg0[] = "sdi_capture_tests";
    char* argv[] = {arg0};
    QApplication app(argc, argv);
    const std::string key = DeviceSettingsKey("Device_SdiCapture", 0);
    // Starting without the key makes the later count of 15 values the work of the Default button
    // alone.
    hx::SettingsStore::instance().deleteKey(key);
    CaptureInputSettings record;
    {
        CaptureConfigDialog dialog(nullptr, &record, 0);
        dialog.VideoInput()->setCurrentIndex(5);
        dialog.BlackLevel()->button(1)->click();
        dialog.AudioInput()->setCurrentIndex(3);
        EXPECT_EQ(record.iAnalogInputFormat, 5);  // the record follows at once
        EXPECT_EQ(record.iAnalogBlackLev, 1);
        // Default puts the video and audio inputs back to entry 0, leaves the black level as
        // chosen, and writes the result to the store.
        dialog.DefaultButton()->click();
        EXPECT_EQ(dialog.VideoInput()->currentIndex(), 0);
        EXPECT_TRUE(dialog.BlackLevel()->button(1)->isChecked());
        EXPECT_EQ(hx::SettingsStore::instance().valueNames(key).size(), 15u);
        CaptureInputSettings stored;
        // Read back from the store into a second record, since the dialog's own record would not
        // prove that anything was saved.
        ReadCaptureInputSettings(&stored, 0);
        EXPECT_EQ(stored.iAnalogInputFormat, 0);
        EXPECT_EQ(stored.iAudioInputFormat, 0);
        EXPECT_EQ(stored.iAnalogBlackLev, 1);
        EXPECT_EQ(stored.iDisableVidPreview, 1);
    }
    // The device's own settings open over the window that asks for them.
    QWidget owner;
    // The window sits away from the screen's corner and is large, so the dialog's centre falls
    // inside it only when the dialog is placed over its owner.
    owner.setGeometry(200, 150, 900, 700);
    owner.show();
    SdiInputDevice device;
    const ShownModal shown =
        ShowModalAndClose([&] { EXPECT_EQ(device.ShowDeviceSettings(&owner), 0); });
    EXPECT_EQ(shown.parent, &owner);
    EXPECT_TRUE(owner.frameGeometry().contains(shown.frame.center()));
}
