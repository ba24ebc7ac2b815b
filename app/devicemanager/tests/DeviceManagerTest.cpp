// The device manager against fake plug-ins loaded from a program folder.
#include <algorithm>

#include "app/devicemanager/tests/DeviceTestSupport.h"
#include "common/core/Timecode.h"

using namespace devtest;

namespace {

// The name is cut to the field's size and stays terminated. Fields not set here keep the defaults
// of CDeviceMode, so a test that depends on the picture size or frame duration must set them
// itself.
CDeviceMode LiveMode(const char* device, int index, int enable = 1) {
    CDeviceMode m;
    std::snprintf(m.data.deviceName, sizeof m.data.deviceName, "%s", device);
    m.data.deviceIndex = index;
    m.data.liveInputEnable = static_cast<uint8_t>(enable);
    return m;
}

// Hands back a list of plain pointers. They are usable only while the plug-ins stay loaded, so
// take the list again after an unload.
MixDeviceList Inputs(DeviceManager& manager) {
    MixDeviceList l;
    manager.GetInputDevices(&l);
    return l;
}

}  // namespace

// The plug-ins are named out of order on purpose, so the sorted result below can't come from the
// order in which the links were made. One fake throws from its device listing and another straight
// from its start-up export, and neither may stop the remaining ones from loading.
TEST(DeviceManager, LoadsOnlyItsOwnFoldersInSortedOrderAndSkipsThrowingPlugins) {
    const fs::path root = MakeProgramFolder(
        "load", {"Device_FakeThrow", "Device_FakeB", "Device_FakeInitThrow", "Device_FakeA"},
        {"Export_FakeWriters"});
    // Neither a name outside the pattern nor a library beside the folder loads.
    fs::create_symlink(fs::path(HALVEX_FAKE_PLUGIN_DIR) / "Device_FakeB.so",
                       root / "MixDevices" / "Other_FakeB.so");
    fs::create_symlink(fs::path(HALVEX_FAKE_PLUGIN_DIR) / "Device_FakeB.so",
                       root / "Device_FakeStray.so");
    ManagerScope manager(root);

    std::vector<std::string> names;
    // Only the file names are compared, because the folder part depends on where the test run
    // keeps its temporary files.
    for (const std::string& p : manager->LoadedLibraries()) names.push_back(fs::path(p).filename());
    EXPECT_EQ(
        names,
        (std::vector<std::string>{"Device_FakeA.so", "Device_FakeB.so", "Export_FakeWriters.so"}));

    MixDeviceList outputs, inputs, secondary;
    manager->GetOutputDevices(&outputs);
    manager->GetInputDevices(&inputs);
    manager->GetSecondaryOutputDevices(&secondary);
    std::vector<std::string> out;
    for (MixDevice* d : outputs) out.push_back(DeviceName(d));
    // Role 3 video and role 4 outputs are listed nowhere; preview and trim
    // devices only fill their slots; the throwing plug-in left nothing.
    EXPECT_EQ(out, (std::vector<std::string>{"Fake A Out"}));
    // One input comes from Fake A (the AV device) and three from Fake B (one video and two audio),
    // which makes 4. Adding an input to either fake changes this number.
    EXPECT_EQ(inputs.size(), 4u);
    // Fake A registers this output with 1 as the last argument of AddDevice, where its main output
    // has 0. That is the difference between the two lists.
    ASSERT_EQ(secondary.size(), 1u);
    EXPECT_EQ(DeviceName(secondary.front()), "Fake A Second Out");

    // The preview device of the plug-in loaded later wins.
    ASSERT_NE(manager->PreviewVideo(), nullptr);
    // Both plug-ins offer a video device of role 1. Fake B sorts after Fake A, so its device
    // replaces the earlier one, while the audio slot keeps Fake A's device because Fake B offers
    // none.
    EXPECT_EQ(DeviceName(manager->PreviewVideo()), "Fake B Preview");
    ASSERT_NE(manager->PreviewAudio(), nullptr);
    EXPECT_EQ(DeviceName(manager->PreviewAudio()), "Fake A Preview Audio");
    ASSERT_NE(manager->TrimVideo(), nullptr);
    EXPECT_EQ(DeviceName(manager->TrimVideo()), "Fake A Trim");

    // Export devices: container kinds the program does not offer are left out.
    MixDeviceList exports;
    manager->GetExportDevices(&exports);
    std::vector<std::string> exp;
    for (MixDevice* d : exports) exp.push_back(DeviceName(d));
    // The plug-in registers five writers and three remain, in the order of registration. The MP4
    // fake has the same .avi extension as the AVI writer that is listed, so the extension alone
    // does not decide what is offered.
    EXPECT_EQ(
        exp, (std::vector<std::string>{"Fake Wave Audio", "Fake AVI Writer", "Fake BMP Sequence"}));
}

// FindDevice tells whether a pointer kept from earlier still belongs to a loaded plug-in. After an
// unload the kept pointers serve only as search keys here and must not be dereferenced.
TEST(DeviceManager, KeptPointersAreForgottenWhenTheirPluginGoes) {
    const fs::path root = MakeProgramFolder("find", {"Device_FakeA"}, {"Export_FakeWriters"});
    ManagerScope manager(root);
    MixDeviceList outputs, exports;
    manager->GetOutputDevices(&outputs);
    manager->GetExportDevices(&exports);
    ASSERT_FALSE(outputs.empty());
    ASSERT_FALSE(exports.empty());
    MixDevice* kept = outputs.front();
    MixDevice* keptExport = exports.front();
    EXPECT_EQ(manager->FindDevice(kept), kept);
    EXPECT_EQ(manager->FindDevice(keptExport), keptExport);
    EXPECT_EQ(manager->StopDevice(nullptr), -1);
    // Device and export plug-ins are unloaded by separate calls, and both are needed before the
    // library list is empty.
    manager->UnloadDevicePlugins();
    manager->UnloadExportPlugins();
    EXPECT_EQ(manager->FindDevice(kept), nullptr);
    EXPECT_EQ(manager->FindDevice(keptExport), nullptr);
    EXPECT_EQ(manager->PreviewVideo(), nullptr);
    EXPECT_TRUE(manager->LoadedLibraries().empty());
    // Loading again brings them back (a reload, not a second copy).
    manager->LoadDevicePlugins();
    manager->LoadDevicePlugins();
    // The list still holds pointers from before the unload, so it is emptied before it is filled
    // again.
    outputs.clear();
    manager->GetOutputDevices(&outputs);
    // Fake A has one listed output. Had the second load added to the first instead of replacing
    // it, the count would be 2.
    EXPECT_EQ(outputs.size(), 1u);
}

// The folder is not created here, so Init runs on a path with nothing to scan and must neither
// throw nor leave devices behind.
TEST(DeviceManager, MissingFolderLeavesEveryListEmpty) {
    const fs::path root = fs::path(std::getenv("HALVEX_TEST_TMP")) / "none";
    ManagerScope manager(root);
    MixDeviceList all;
    manager->GetOutputDevices(&all);
    manager->GetInputDevices(&all);
    manager->GetExportDevices(&all);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(manager->GetOutputDevices(nullptr), -1);
}

// The devices under test are Fake B's video preview and Fake A's audio preview. The fakes count
// builds, runs and releases in their reserved fields, which is how the test sees what the manager
// did to them.
TEST(DeviceManager, PreviewOutputsBuildWithTheMainModeAndRestartAsAsked) {
    const fs::path root = MakeProgramFolder("preview", {"Device_FakeA", "Device_FakeB"});
    ManagerScope manager(root);
    MixDevice* video = manager->PreviewVideo();
    MixDevice* audio = manager->PreviewAudio();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    CDeviceMode mode;
    mode.data.width = 1920;
    mode.data.height = 1080;
    // Durations are in units of 100 ns: 10,000,000 / 200000 = 50 frames per second, the rate
    // expected of DefaultFrameRate below.
    mode.data.frameDurationA = 200000;  // 50 frames per second
    mode.data.audioOff = 3;
    int owner = 0;
    // No main devices are given, yet the mode still has to reach both preview devices, and they
    // are built and run in this same call.
    manager->SetMainOutput(&owner, nullptr, nullptr, &mode);
    EXPECT_EQ(video->m_mode.data.width, 1920);
    EXPECT_EQ(audio->m_mode.data.height, 1080);
    // The mode carries 3 but the device ends up with 1, so the value is not handed over unchanged.
    EXPECT_EQ(audio->m_audioOff, 1);
    EXPECT_DOUBLE_EQ(DefaultFrameRate, 50.0);
    EXPECT_EQ(video->m_hostPointer, &SharedOutputLock());
    EXPECT_EQ(video->m_reservedA, 1);  // built
    EXPECT_EQ(video->m_reservedB, 1);  // run
    EXPECT_EQ(audio->m_reservedA, 1);

    struct Case {
        int ms;
        int builds, releases;  // of the video device afterwards
    };
    // 9999 releases only; 9998 rebuilds without a release; 1 does both.
    for (const Case& c : {Case{9999, 1, 1}, Case{9998, 2, 1}, Case{1, 3, 2}}) {
        // The counts add up from case to case, so the order of the cases matters. From 1 build and
        // 0 releases, 9999 gives 1 and 1, 9998 gives 2 and 1, and 1 gives 3 and 2. The fake counts
        // a release only while its graph is built, so the last case relies on the rebuild before
        // it.
        manager->RestartPreviewOutputs(c.ms);
        EXPECT_EQ(video->m_reservedA, c.builds) << c.ms;
        EXPECT_EQ(video->m_reservedC, c.releases) << c.ms;
    }
    EXPECT_EQ(video->m_mode.data.width, 1920);
    // The default frame rate is shared by the whole process, so it is set to 400000 (25 frames per
    // second) for the tests that follow.
    SetDefaultFrameRateFromDuration(400000);
}

// The slots are bound one after another on the same manager, and later steps depend on earlier
// ones: the last block needs slot 1 still bound from the first.
TEST(DeviceManager, LiveInputsBindByNameThenModeThenFirstVideoInput) {
    const fs::path root = MakeProgramFolder("live", {"Device_FakeA", "Device_FakeB"});
    ManagerScope manager(root);
    const MixDeviceList inputs = Inputs(manager.manager);
    MixDevice* av = FindByName(inputs, "Fake A AV In");
    MixDevice* bVideo = FindByName(inputs, "Fake B Video In");
    MixDevice* bAudio = FindByName(inputs, "Fake B Audio In");
    ASSERT_TRUE(av && bVideo && bAudio);

    EXPECT_EQ(manager->SetupLiveInput(4, nullptr), -1);
    CDeviceMode named = LiveMode("Fake B Video In", 1);
    ASSERT_EQ(manager->SetupLiveInput(1, &named), 0);
    EXPECT_EQ(manager->LiveVideo(1), bVideo);
    // The audio partner: same index, same plug-in.
    EXPECT_EQ(manager->LiveAudio(1), bAudio);
    EXPECT_EQ(bVideo->m_secondMode.data.deviceIndex, 1);
    EXPECT_EQ(bVideo->m_reservedA, 1);
    EXPECT_EQ(manager->HasLiveInput(1), 1);

    // A device of both media is its own partner, built and run once.
    CDeviceMode both = LiveMode("Fake A AV In", 0);
    ASSERT_EQ(manager->SetupLiveInput(2, &both), 0);
    EXPECT_EQ(manager->LiveVideo(2), av);
    EXPECT_EQ(manager->LiveAudio(2), av);
    EXPECT_EQ(av->m_reservedA, 1);
    EXPECT_EQ(av->m_reservedB, 1);

    // A name not present: a device offering the mode (the standard table).
    manager->ReleaseLiveInput(2);
    CDeviceMode absent = LiveMode("Gone", 7);
    CDeviceModeList table;
    StandardVideoModeTable(&table, 0);
    // Copying the whole table entry overwrites the name and the enable flag set by LiveMode, so
    // both are written again afterwards. The fakes fill their mode lists from this same table, so
    // the entry is one they offer.
    absent.data = table.GetAt(3)->data;
    std::snprintf(absent.data.deviceName, sizeof absent.data.deviceName, "Gone");
    absent.data.liveInputEnable = 1;
    ASSERT_EQ(manager->SetupLiveInput(3, &absent), 0);
    EXPECT_EQ(manager->LiveVideo(3), av);
    // Nothing matches at all: the first video input.
    CDeviceMode odd = LiveMode("Gone", 7);
    odd.data.width = 12345;
    ASSERT_EQ(manager->SetupLiveInput(0, &odd), 0);
    // The AV device is still bound to slot 3 at this point, so one device may serve two slots.
    EXPECT_EQ(manager->LiveVideo(0), av);

    // A disabled mode empties the slot and releases what was bound.
    const int releases = bVideo->m_reservedC;
    CDeviceMode off = LiveMode("Fake B Video In", 1, 0);
    // Name and index still match a present device. The enable flag alone empties the slot, and the
    // audio partner goes with the video device.
    ASSERT_EQ(manager->SetupLiveInput(1, &off), 0);
    EXPECT_EQ(manager->HasLiveInput(1), 0);
    EXPECT_EQ(manager->LiveAudio(1), nullptr);
    EXPECT_EQ(bVideo->m_reservedC, releases + 1);
    EXPECT_EQ(bVideo->m_reservedD, 1);  // stopped first
}

// Subscribing needs a bound device, whereas asking for the format does not: an empty slot in range
// answers with defaults, and only a slot out of range or a null target fails.
TEST(DeviceManager, LiveSubscriptionsAndFormatsOfEmptyAndBadSlots) {
    const fs::path root = MakeProgramFolder("liveformat", {"Device_FakeB"});
    ManagerScope manager(root);
    LiveCallbackParams params;
    EXPECT_EQ(manager->AddLiveVideoCallback(nullptr), -1);
    params.liveSlot = 4;
    EXPECT_EQ(manager->AddLiveVideoCallback(&params), -1);
    // Slot 0 is in range, so this refusal comes from the slot being empty and not from its number.
    params.liveSlot = 0;
    EXPECT_EQ(manager->AddLiveVideoCallback(&params), -1);  // nothing bound
    EXPECT_EQ(manager->RemoveLiveAudioCallback(&params), -1);
    CDeviceMode named = LiveMode("Fake B Video In", 1);
    manager->SetupLiveInput(0, &named);
    EXPECT_EQ(manager->AddLiveVideoCallback(&params), 0);
    // Only the video input was named, but the audio subscription succeeds too, because binding
    // also brought in the partner with the same index.
    EXPECT_EQ(manager->AddLiveAudioCallback(&params), 0);

    LiveInputFormat f;
    f.sampleRate = 44100;  // not learnt here: kept
    EXPECT_EQ(manager->GetLiveInputFormat(2, &f), 0);
    EXPECT_EQ(f.hasVideo, 1);
    EXPECT_EQ(f.width, 720);
    EXPECT_EQ(f.height, 576);
    // 400000 units of 100 ns are 40 ms, or 25 frames per second, to go with the 720 by 576
    // picture.
    EXPECT_EQ(f.frameDuration, 400000);
    EXPECT_EQ(f.bitDepth, 32);
    EXPECT_EQ(f.fieldOrder, 1);
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(manager->GetLiveInputFormat(4, &f), -1);
    EXPECT_EQ(manager->GetLiveInputFormat(0, nullptr), -1);
    // A bound device that cannot tell its type: the same picture defaults.
    LiveInputFormat g;
    EXPECT_EQ(manager->GetLiveInputFormat(0, &g), 0);
    EXPECT_EQ(g.width, 720);
    EXPECT_EQ(g.frameDuration, 400000);
    EXPECT_EQ(g.fieldOrder, 1);
}
