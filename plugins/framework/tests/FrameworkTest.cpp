// The plug-in object, the exports' bodies and the device object's own operations.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "plugins/framework/LiveSubscribers.h"
#include "plugins/framework/PluginExports.h"

namespace {

// Devices constructed minus devices destroyed. It is never reset, so a test that leaves a device
// alive would upset the counts of the tests after it.
int g_liveDevices = 0;

// BuildGraph and ReleaseGraph answer 0 and do nothing, so all else the tests see comes from
// MixDevice itself.
class CountedDevice : public MixDevice {
public:
    CountedDevice() { ++g_liveDevices; }
    ~CountedDevice() override { --g_liveDevices; }
    int BuildGraph(void*, void*) override { return 0; }
    int ReleaseGraph() override { return 0; }
};

// A plug-in whose devices are second outputs only, as some libraries have.
class SecondaryOnlyLib : public BaseDeviceLib {
public:
    // The call names its own class because a destructor can't reach an override of a derived
    // class. By the time the base destructor runs, this Release is out of reach too.
    ~SecondaryOnlyLib() override { SecondaryOnlyLib::Release(); }
    int OpenSettingsDialog(DeviceWindow, int, int) override { return 1; }
    int HideSettingsDialog() override { return 1; }
    int Init(unsigned) override {
        // Dropping the old set first is what lets Init run again without doubling the devices.
        Release();
        // Name, index, then the secondary flag: with 1 the device shows up in GetSecondaryDevices
        // and not in GetDevices.
        AddDevice(new CountedDevice(), "A", 0, 1);
        AddDevice(new CountedDevice(), "B", 1, 1);
        return 1;
    }
    int Release() override { return ReleaseDevices(); }
};

}  // namespace

// The export's body already runs Init once, so the explicit Init(7) below is the second. Two live
// devices after both calls mean the first pair was deleted, where a mere append would give four.
TEST(PluginObject, InitTwiceKeepsOneSetAndListsFollowTheSecondaryFlag) {
    BaseDeviceLib* plugin = nullptr;
    ASSERT_EQ(hx::plugin::InitSystemDevices(
                  &plugin, 7, [] { return static_cast<BaseDeviceLib*>(new SecondaryOnlyLib); }),
              0);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(g_liveDevices, 2);
    EXPECT_EQ(plugin->Init(7), 1);
    EXPECT_EQ(g_liveDevices, 2);  // the first set was deleted

    MixDeviceList list;
    EXPECT_EQ(plugin->GetDevices(&list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(plugin->GetSecondaryDevices(&list, -1), 0);
    ASSERT_EQ(list.size(), 2u);
    char name[kDeviceNameSize];
    list.front()->GetName(name);
    EXPECT_STREQ(name, "A");
    int index = -1;
    list.back()->GetIndex(&index);
    EXPECT_EQ(index, 1);
    // Nothing in CountedDevice sets m_owner, so the framework must have filled it in.
    EXPECT_EQ(list.front()->m_owner, plugin);
    EXPECT_EQ(plugin->HasTapeControl(), 0);
    EXPECT_EQ(plugin->RefreshDevices(0), -1);

    EXPECT_EQ(hx::plugin::ReleaseSystemDevices(&plugin), 0);
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(g_liveDevices, 0);
    EXPECT_EQ(hx::plugin::ReleaseSystemDevices(&plugin), 0);  // already null: nothing
    EXPECT_EQ(hx::plugin::ReleaseSystemDevices(nullptr), 0);
}

TEST(PluginObject, APluginThatThrowsWhileStartingLeavesThePointerNull) {
    // A non-null start value, never dereferenced: only a write by InitSystemDevices can turn it
    // into null. The answer is 0 even after the throw, so a caller has to look at the pointer to
    // learn whether it worked.
    BaseDeviceLib* plugin = reinterpret_cast<BaseDeviceLib*>(0x1);
    EXPECT_EQ(hx::plugin::InitSystemDevices(
                  &plugin, 0, []() -> BaseDeviceLib* { throw std::runtime_error("no board"); }),
              0);
    EXPECT_EQ(plugin, nullptr);
}

// The name and index calls answer 1 for a null argument and 0 when they did their work.
TEST(DeviceObject, NamesIndexAndNullArguments) {
    CountedDevice d;
    char name[kDeviceNameSize];
    int index = 0;
    EXPECT_EQ(d.GetName(nullptr), 1);
    EXPECT_EQ(d.GetIndex(nullptr), 1);
    EXPECT_EQ(d.SetName("Out"), 0);
    EXPECT_EQ(d.SetName(nullptr), 1);
    d.GetName(name);
    EXPECT_STREQ(name, "Out");
    // 400 characters go in and 254 come back, so a long name is cut and still terminated inside a
    // kDeviceNameSize buffer.
    std::string longName(400, 'x');
    d.SetName(longName.c_str());
    d.GetName(name);
    EXPECT_EQ(std::strlen(name), 254u);
    EXPECT_EQ(d.GetIndex(&index), 0);

    // Base answers the host relies on.
    int64_t duration = 0;
    // Without a graph the base gives 400000 units of 100 ns, which is 40 ms or 25 frames per
    // second.
    EXPECT_EQ(d.GetFrameDuration(&duration), 0);
    EXPECT_EQ(duration, 400000);
    EXPECT_EQ(d.Reserved4(0, 0, 0, 0), -1);
    EXPECT_EQ(d.TakeOverDevice(), 0);
    EXPECT_EQ(d.ProcessFrame(nullptr, 0, 0), 0);
    EXPECT_EQ(d.AddVideoLiveCallback(nullptr), -1);
    EXPECT_EQ(d.RemoveAllLiveCallbacks(), 1);
    // The events exist from construction on; no graph was built here.
    for (DeviceEvent e : {d.GetSyncEvent0(), d.GetSyncEvent1(), d.GetSyncEvent2(),
                          d.GetSyncEvent3(), d.GetSyncEvent4(), d.GetSyncEvent5()})
        EXPECT_NE(e, nullptr);
}

TEST(DeviceObject, FindModeMatchesTheFormatNotTheNamesAndReturnsTheFirstRow) {
    CountedDevice d;
    StandardVideoModeTable(&d.m_videoModes, 1);
    CDeviceMode probe;
    // Width, height, frame time and 3-D layout decide the match. 200000 units of 100 ns are 20 ms,
    // hence the f50.00p row, while the id "whatever" plays no part.
    probe.data.width = 1280;
    probe.data.height = 720;
    probe.data.frameDurationA = 200000.0;  // 50 Hz
    std::strcpy(probe.data.id, "whatever");
    CDeviceMode* found = d.FindMode(&probe, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->data.id, "MODE1280x720f50.00p");  // not a 3-D row
    probe.data.layout3D = 1;
    EXPECT_EQ(d.FindMode(&probe, 0), nullptr);  // 1280-wide rows carry no 3-D code 1
    probe.data.layout3D = 0;
    EXPECT_EQ(d.FindMode(&probe, 1), nullptr);  // the second list is empty
    // There are two lists, 0 and 1; another number finds nothing instead of reading past them.
    EXPECT_EQ(d.FindMode(&probe, 2), nullptr);

    CDeviceModeList copy;
    EXPECT_EQ(d.CopyModeList(nullptr, 0), -1);
    EXPECT_EQ(d.CopyModeList(&copy, 0), 0);
    EXPECT_EQ(copy.GetCount(), kStandardModeCount);
    EXPECT_EQ(copy.GetAt(0)->data.outputKind, 1);
}

TEST(LiveSubscribers, OneCopyPerKeyAndFirstLastFlagsOnlyWithSeveral) {
    struct Seen {
        std::vector<std::tuple<void*, int, int>> calls;
    } seen;
    // The lambda must convert to a plain function pointer and so can't capture; it reaches the
    // local record through this static.
    static Seen* s_seen = nullptr;
    s_seen = &seen;
    auto callback = [](IMediaSample*, int, void* user, LiveCallbackParams* record) -> int64_t {
        s_seen->calls.emplace_back(user, record->firstSubscriber, record->lastSubscriber);
        return 0;
    };
    int a = 0, b = 0, c = 0;
    LiveSubscriberList list;
    LiveCallbackParams params;
    params.callback = callback;
    params.firstSubscriber = 1;  // the list keeps its own copy with both flags cleared
    EXPECT_EQ(list.Add(nullptr), -1);
    params.userData = &a;
    EXPECT_EQ(list.Add(&params), 0);
    EXPECT_EQ(list.Add(&params), 0);
    EXPECT_EQ(list.Count(), 1);

    // The callback ignores the sample, so null is enough to drive a delivery.
    list.Deliver(nullptr);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0],
              std::make_tuple(static_cast<void*>(&a), 0, 0));  // a single one gets neither flag

    params.userData = &b;
    list.Add(&params);
    params.userData = &c;
    list.Add(&params);
    // Cleared so that the indexes below count from this delivery, which runs in the order of
    // adding: a gets the first flag, c the last, b neither.
    seen.calls.clear();
    list.Deliver(nullptr);
    ASSERT_EQ(seen.calls.size(), 3u);
    EXPECT_EQ(seen.calls[0], std::make_tuple(static_cast<void*>(&a), 1, 0));
    EXPECT_EQ(seen.calls[1], std::make_tuple(static_cast<void*>(&b), 0, 0));
    EXPECT_EQ(seen.calls[2], std::make_tuple(static_cast<void*>(&c), 0, 1));

    int absent = 0;
    params.userData = &absent;
    // Taking out a key that isn't in the list counts as success and leaves the other entries
    // alone; only a null record is an error.
    EXPECT_EQ(list.Remove(&params), 0);
    EXPECT_EQ(list.Count(), 3);
    params.userData = &b;
    EXPECT_EQ(list.Remove(&params), 0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Remove(nullptr), -1);
}
