// The output and live-input device dialogs over fake plug-ins.
#include <QAbstractButton>
#include <QComboBox>
#include <cstdio>

#include "app/devicemanager/DeviceDialogs.h"
#include "app/devicemanager/tests/DeviceTestSupport.h"
#include "common/core/RegistryAccess.h"

using namespace devtest;

namespace {

// The same base key the dialogs read their stored choices from, so a test can prepare and check
// them.
CRegistryAccess Registry() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

void Store(const char* name, uint32_t value) {
    Registry().WriteDword("DmxHalvex", name, value);
}

// The default 0xBAD differs from the values the tests expect, so a missing entry fails the
// comparison.
uint32_t Stored(const char* name) {
    return Registry().ReadDword("DmxHalvex", name, 0xBADu);
}

// Null when the id is unknown or belongs to another kind of widget.
QComboBox* ComboOf(CCustomDialog& dlg, int id) {
    return qobject_cast<QComboBox*>(dlg.GetDlgItem(id));
}

// Gives each test a fresh manager over a folder with two fake plug-ins. The table is the reference
// the tests compare with: position n in a format box is expected to match entry n of it.
class DeviceDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        manager = std::make_unique<ManagerScope>(
            MakeProgramFolder("dialogs", {"Device_FakeA", "Device_FakeB"}));
        StandardVideoModeTable(&table, 0);
    }
    void TearDown() override { manager.reset(); }
    std::unique_ptr<ManagerScope> manager;
    CDeviceModeList table;
};

}  // namespace

TEST_F(DeviceDialogTest, OutputDialogIgnoresStaleChoicesAndResetsTheFormatWithTheDevice) {
    Store("newPrjTargetDevice", 7);  // beyond the one output device
    Store("newPrjTargetFormat", 2);
    {
        ChangeDeviceDialog dlg(nullptr, manager->get());
        // A width no dialog step would produce, to show that opening with a stale choice leaves
        // the mode alone.
        dlg.m_Mode.data.width = 1234;
        dlg.m_Mode.data.audioChannels = 6;  // no such choice: shown as 2
        dlg.show();
        QComboBox* device = ComboOf(dlg, ChangeDeviceDialog::kIdDevice);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->count(), 1);
        // A stored position past the end selects nothing; it is not moved to the nearest device.
        EXPECT_EQ(device->currentIndex(), -1);
        EXPECT_EQ(dlg.m_Mode.data.width, 1234);
        EXPECT_EQ(ComboOf(dlg, ChangeDeviceDialog::kIdChannels)->currentIndex(), 0);

        // Choosing the device takes its first format into the mode at once.
        device->setCurrentIndex(0);
        // The handler is called directly, so the test does not depend on which signal of the combo
        // box the dialog listens to.
        dlg.OnDeviceChanged();
        EXPECT_EQ(dlg.m_nFormatChoice, 0);
        EXPECT_EQ(dlg.m_Mode.data.width, table.GetAt(0)->data.width);
        EXPECT_STREQ(dlg.m_Mode.data.deviceName, "Fake A Out");
        QComboBox* format = ComboOf(dlg, ChangeDeviceDialog::kIdFormat);
        format->setCurrentIndex(4);
        dlg.OnFormatChanged();
        EXPECT_EQ(dlg.m_Mode.data.height, table.GetAt(4)->data.height);
        dlg.reject();  // Cancel writes nothing
        // Device 0 was picked above, yet the stored 7 is still there.
        EXPECT_EQ(Stored("newPrjTargetDevice"), 7u);
    }
    ChangeDeviceDialog dlg(nullptr, manager->get());
    dlg.m_Mode.data.audioChannels = 6;
    dlg.show();
    dlg.accept();  // Apply
    EXPECT_EQ(dlg.result(), 1);
    // The mode came in with 6 channels, which was shown as the first choice; Apply takes over what
    // is shown, so 2 comes out.
    EXPECT_EQ(dlg.m_Mode.data.audioChannels, 2);
    EXPECT_EQ(Stored("newPrjTargetFormat"), 2u);
}

// The project's device and format are what the dialog shows, whatever was
// chosen last for a new project, and picking a device again keeps the format
// when the device offers it: Apply changes nothing the operator did not.
TEST_F(DeviceDialogTest, OutputDialogShowsAndKeepsTheProjectsFormat) {
    // The stored format 0 differs from the project's format 4, so finding 4 in the box proves that
    // the mode goes before the stored choice.
    Store("newPrjTargetDevice", 0);
    Store("newPrjTargetFormat", 0);
    ChangeDeviceDialog dlg(nullptr, manager->get());
    dlg.m_Mode.data = table.GetAt(4)->data;
    std::snprintf(dlg.m_Mode.data.deviceName, sizeof dlg.m_Mode.data.deviceName, "Fake A Out");
    dlg.m_Mode.data.deviceIndex = 0;
    dlg.show();
    QComboBox* device = ComboOf(dlg, ChangeDeviceDialog::kIdDevice);
    QComboBox* format = ComboOf(dlg, ChangeDeviceDialog::kIdFormat);
    ASSERT_TRUE(device && format);
    EXPECT_EQ(device->currentIndex(), 0);
    EXPECT_EQ(format->currentIndex(), 4);
    // Picking the same device again must not fall back to its first format, as happens in the test
    // above, because the device offers the current one.
    device->setCurrentIndex(0);
    dlg.OnDeviceChanged();
    EXPECT_EQ(format->currentIndex(), 4);
    dlg.accept();
    EXPECT_EQ(dlg.m_Mode.data.width, table.GetAt(4)->data.width);
    EXPECT_EQ(dlg.m_Mode.data.height, table.GetAt(4)->data.height);
    // The frame duration is compared too, since formats of equal size can differ in their rate.
    EXPECT_DOUBLE_EQ(dlg.m_Mode.data.frameDurationB, table.GetAt(4)->data.frameDurationB);
}

TEST_F(DeviceDialogTest, LiveSlotsStartDisabledAndFillFromStoredChoicesWhenEnabled) {
    // The stored names count slots from 1, the arrays from 0: newPrjLiveDevice2 belongs to index
    // 1.
    Store("newPrjLiveDevice2", 1);
    Store("newPrjLiveFormat2", 3);
    ChangeLiveDeviceDialog dlg(nullptr, manager->get());
    dlg.show();
    // Slot 2 is empty as well, although it has stored choices; they are used only once the slot is
    // enabled.
    for (int n = 0; n < ChangeLiveDeviceDialog::kSlots; ++n) {
        QComboBox* device = ComboOf(dlg, ChangeLiveDeviceDialog::kIdDevice[n]);
        EXPECT_EQ(device->count(), 0) << n;
        EXPECT_FALSE(device->isEnabled()) << n;
    }
    auto* enable2 =
        qobject_cast<QAbstractButton*>(dlg.GetDlgItem(ChangeLiveDeviceDialog::kIdEnable[1]));
    ASSERT_NE(enable2, nullptr);
    // A real click, so the wiring of the button is tested along with its effect.
    enable2->click();
    QComboBox* device2 = ComboOf(dlg, ChangeLiveDeviceDialog::kIdDevice[1]);
    QComboBox* format2 = ComboOf(dlg, ChangeLiveDeviceDialog::kIdFormat[1]);
    EXPECT_TRUE(device2->isEnabled());
    EXPECT_EQ(device2->count(), 2);  // the video inputs
    EXPECT_EQ(device2->currentIndex(), 1);
    EXPECT_EQ(format2->currentIndex(), 3);
    EXPECT_STREQ(dlg.m_SlotMode[1].data.deviceName, "Fake B Video In");
    EXPECT_EQ(dlg.m_SlotMode[1].data.deviceIndex, 1);
    EXPECT_EQ(dlg.m_SlotMode[1].data.width, table.GetAt(3)->data.width);
    // Settings follow the device: the fake inputs have a settings dialog.
    EXPECT_TRUE(dlg.GetDlgItem(ChangeLiveDeviceDialog::kIdSettings[1])->isEnabled());

    format2->setCurrentIndex(5);
    dlg.OnFormatChanged(1);
    enable2->click();  // off: emptied and disabled, its choices kept
    EXPECT_EQ(device2->count(), 0);
    EXPECT_FALSE(format2->isEnabled());
    dlg.accept();
    // The format box is empty by now, so the 5 has to come from the choice the dialog kept when
    // the slot was turned off.
    EXPECT_EQ(Stored("newPrjLiveFormat2"), 5u);
    EXPECT_EQ(Stored("newPrjLiveDevice2"), 1u);
    EXPECT_EQ(dlg.m_bSlotEnabled[1], 0);
}

TEST_F(DeviceDialogTest, WithoutAManagerEverythingStaysEmpty) {
    // Frees the fixture's manager early; the reset in TearDown then finds nothing to do.
    manager.reset();
    ChangeDeviceDialog out(nullptr, nullptr);
    out.m_Mode.data.audioChannels = 8;
    out.show();
    EXPECT_EQ(ComboOf(out, ChangeDeviceDialog::kIdDevice)->count(), 0);
    out.accept();
    // With no device to apply, the channel count comes back unchanged.
    EXPECT_EQ(out.m_Mode.data.audioChannels, 8);
    ChangeLiveDeviceDialog live(nullptr, nullptr);
    live.show();
    // A rescan has to cope with a null manager too.
    live.OnRescan();
    EXPECT_EQ(ComboOf(live, ChangeLiveDeviceDialog::kIdDevice[0])->count(), 0);
    // Without a source device no slot can be turned on, and the box says why.
    for (int n = 0; n < ChangeLiveDeviceDialog::kSlots; ++n) {
        QWidget* enable = live.GetDlgItem(ChangeLiveDeviceDialog::kIdEnable[n]);
        ASSERT_NE(enable, nullptr);
        EXPECT_FALSE(enable->isEnabled()) << n;
        EXPECT_FALSE(enable->toolTip().isEmpty()) << n;
    }
}
