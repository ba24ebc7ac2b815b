/*
 * Checks both settings readers against the process-wide settings store: what an empty store
 * yields, how values of the right and the wrong type arrive, and that a null record is refused.
 * Fixture, tests and readers share that one store, so each test starts by resetting it, writes
 * what it needs and reads it back through the real readers.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/SettingsStore.h"
#include "tools/recode/settings/RecodeDeviceSettings.h"

namespace {

class RecodeSettingsReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, so that the delete below works on the instance the test and the
        // readers will use.
        hx::SettingsStore::resetInstance();
        store().deleteKey("HALVEX");
    }
    static hx::SettingsStore& store() { return hx::SettingsStore::instance(); }
};

TEST_F(RecodeSettingsReaders, EmptyStoreGivesTheReadersDefaultsAndCreatesNothing) {
    RecodeDeviceSettings s;
    ASSERT_EQ(ReadAviDeviceSettings(&s), 0);
    EXPECT_EQ(s.iVideoQuality, 500);  // the tool's own default is 20
    EXPECT_EQ(s.OutFieldProcess, 3);
    EXPECT_EQ(s.FpsVal, 25);
    EXPECT_EQ(s.iEnableAudio, 1);
    EXPECT_EQ(s.iMP4QualityPreset, 0);
    EXPECT_EQ(s.AACFormat, 0);
    EXPECT_EQ(s.WhiteLev, 1000);
    EXPECT_EQ(FieldText(s.szReelName), "[RevorUvodevavu Reel Name]");
    EXPECT_EQ(FieldText(s.sVIDPath), "C:\\AVI\\Volume\\");
    EXPECT_EQ(FieldText(s.sLutFile), "C:\\");
    EXPECT_EQ(FieldText(s.m_Cmd), "");
    // Fields no stored value fills keep the tool's defaults.
    EXPECT_EQ(FieldText(s.szTimecode), "00:00:00:00");
    EXPECT_EQ(s.iSpare2, 1);
    EXPECT_FALSE(store().keyExists(kAviRecodeSettingsKey));

    RecodeDeviceSettings m;
    ASSERT_EQ(ReadMpvDeviceSettings(&m), 0);
    EXPECT_EQ(FieldText(m.sVIDPath), "C:\\MPV\\Volume\\");
    EXPECT_EQ(m.iVideoQuality, 500);
}

TEST_F(RecodeSettingsReaders, StoredValuesArriveWhatEverCaseTheKeyWasWrittenIn) {
    const char* key = "Halvex\\DeviceRec_AviRecode";  // as the plug-in spells it
    ASSERT_TRUE(store().setDword(key, "iVideoQuality", 120));
    // All bits set is the stored form of -1, which shows that the sign survives the unsigned store
    // type.
    ASSERT_TRUE(store().setDword(key, "FpsVal", 0xFFFFFFFFu));
    ASSERT_TRUE(store().setDword(key, "OutSetResize", 9));
    ASSERT_TRUE(store().setDword(key, "UseLut", 0x1FF));  // a flag keeps its low byte
    ASSERT_TRUE(store().setString(key, "szReelName", "Reel 7"));
    // This text and the next are longer than their fields of 100 and 260 characters, so 99 and 259
    // are expected below, each followed by a zero.
    ASSERT_TRUE(store().setString(key, "m_Cmd", std::string(150, 'c')));
    ASSERT_TRUE(store().setString(key, "sLutFile", std::string(300, 'L')));
    ASSERT_TRUE(store().setString(key, "iCpuGpu", "7"));  // wrong type: raw bytes

    RecodeDeviceSettings s;
    ASSERT_EQ(ReadAviDeviceSettings(&s), 0);
    EXPECT_EQ(s.iVideoQuality, 120);
    EXPECT_EQ(s.FpsVal, -1);
    EXPECT_EQ(s.OutSetResize, 9);
    EXPECT_EQ(s.UseLut, 0xFF);
    EXPECT_EQ(FieldText(s.szReelName), "Reel 7");
    EXPECT_EQ(FieldText(s.m_Cmd), std::string(99, 'c'));
    EXPECT_EQ(FieldText(s.sLutFile), std::string(259, 'L'));
    // Index 259 is the field's last element, so the terminator lies inside it.
    EXPECT_EQ(s.sLutFile[259], '\0');
    EXPECT_EQ(s.iCpuGpu, 0x37);  // '7', then the terminator over the default 0
    EXPECT_EQ(FieldText(s.sVIDPath), "C:\\AVI\\Volume\\");  // not written: default

    // The MPV reader does not see the AVI device's key.
    RecodeDeviceSettings m;
    // Only the AVI key was written, so the default 500 must come back here and not 120.
    ASSERT_EQ(ReadMpvDeviceSettings(&m), 0);
    EXPECT_EQ(m.iVideoQuality, 500);
    EXPECT_EQ(FieldText(m.szReelName), "[RevorUvodevavu Reel Name]");
}

TEST_F(RecodeSettingsReaders, NullRecordIsRefused) {
    EXPECT_EQ(ReadAviDeviceSettings(nullptr), -1);
    EXPECT_EQ(ReadMpvDeviceSettings(nullptr), -1);
}

}  // namespace
