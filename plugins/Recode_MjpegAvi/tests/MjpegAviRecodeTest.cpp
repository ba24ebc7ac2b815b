// The AVI recode target: its device as the recode tool uses it, and its
// settings dialog as the operator uses it, read back the way the recode
// tool reads them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"
#include "plugins/ExportSettings/PresetFiles.h"
#include "plugins/Recode_MjpegAvi/AviRecodeDialog.h"
#include "plugins/Recode_MjpegAvi/MjpegAviRecode.h"
#include "tools/recode/settings/RecodeDeviceSettings.h"

namespace fs = std::filesystem;

namespace {

// Creates the one QApplication of the process on first use. Qt keeps references to argc and argv,
// so they are static, and the application is never deleted so that it outlasts every test.
QApplication& App() {
    static int argc = 1;
    static char name[] = "mjpeg_avi_recode_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Gives each test the same start: cleared settings, an empty preset folder and a default working
// record. The reset is needed because all three outlive a single test.
class AviRecode : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        hx::SettingsStore::resetInstance();
        store().deleteKey("HALVEX");
        // The user's presets (the test's home is its own).
        presets = ExportPresetFolder();
        fs::remove_all(presets);
        fs::create_directories(presets);
        // The working record is shared by the whole process, so edits made by an earlier test
        // would otherwise still be in it.
        AviWorkingRecord() = AviDeviceConfiguration{};
    }
    static hx::SettingsStore& store() { return hx::SettingsStore::instance(); }
    // Dereferences the look-up result, so the value must already be stored. Signed settings come
    // back as unsigned: a stored -1 reads as 4294967295 until the caller casts it.
    static uint32_t Stored(const char* name) { return *store().getDword(kAviRecodeKey, name); }

    hx::ScriptedDialogs dialogs;
    std::string presets;
};

}  // namespace

// Run has to fail both before and after BuildGraph, which shows that the built mark does not make
// the device playable.
TEST_F(AviRecode, TheDeviceNamesTheFormatAndRunsNothing) {
    Recode_MjpegAvi plugin;
    ASSERT_EQ(plugin.Init(0), 1);
    MixDeviceList devices;
    plugin.GetDevices(&devices);
    // Asserted rather than expected, because front() on an empty list is undefined.
    ASSERT_EQ(devices.size(), 1u);
    MixDevice* d = devices.front();
    char name[kDeviceNameSize] = {};
    d->GetName(name);
    EXPECT_STREQ(name, "Halvex AV Recoder v1.5 (A/V) Encoder");
    EXPECT_EQ(d->GetVideoInputCount(), 0);
    EXPECT_EQ(d->GetVideoOutputCount(), 1);
    EXPECT_EQ(d->GetAudioInputCount(), 0);
    EXPECT_EQ(d->GetAudioOutputCount(), 2);
    char ext[8] = {};
    d->GetFileExtension(ext);
    EXPECT_STREQ(ext, ".AVI");
    EXPECT_EQ(d->Run(), E_UNEXPECTED);
    EXPECT_EQ(d->BuildGraph(nullptr, nullptr), 0);
    EXPECT_EQ(d->m_graphBuilt, kGraphBuilt);
    EXPECT_EQ(d->Run(), E_UNEXPECTED);
    EXPECT_EQ(d->Stop(), 0);
    int64_t duration = 0;
    EXPECT_EQ(d->GetFrameDuration(nullptr), E_INVALIDARG);
    EXPECT_EQ(d->GetFrameDuration(&duration), E_NOINTERFACE);
    char info[256] = {};
    EXPECT_EQ(d->GetInfoText(info), 0);
    // The levels come from the working record that SetUp reset, not from the m_settings that Init
    // loaded. The trim points are still 0, so all three timecodes are zero.
    EXPECT_STREQ(info,
                 "VideoL=64  BlackL=128  ChromaL=64  \r\n"
                 "TcIn=00:00:00:00 TcOut=00:00:00:00 Duration=00:00:00:00\r\n");
}

// Opening the dialog on an empty store must already write a complete set of values, which the
// first checks read before any control is touched.
TEST_F(AviRecode, AFreshStoreGetsAUsableRecordAndTheListsMapToIndices) {
    AviRecodeDialog dialog(nullptr, &AviWorkingRecord(), true);
    EXPECT_EQ(Stored("iVideoQuality"), 500u);  // 5120 when missing, clamped
    EXPECT_EQ(static_cast<int32_t>(Stored("FpsVal")), -1);  // 25 selects no entry
    EXPECT_EQ(Stored("OutFieldProcess"), 3u);
    EXPECT_EQ(Stored("iEnableAudio"), 1u);
    EXPECT_EQ(*store().getString(kAviRecodeKey, "szReelName"), "[HalvexConverter Reel Name]");
    // The list follows BuildAviFrameRates with two decimals, so entry 5, 23.976, reads 23.98. The
    // stored FpsVal is this index and not the rate, so reordering the list would change the
    // meaning of saved settings.
    EXPECT_EQ(dialog.FpsCombo()->itemText(8), "29.97");
    EXPECT_EQ(dialog.FpsCombo()->itemText(7), "25.00");
    EXPECT_EQ(dialog.FpsCombo()->itemText(5), "23.98");

    struct SizeCase {
        int index;
        const char* typedX;
        const char* typedY;
        uint32_t x, y;
    };
    // Entry 9 replaces the typed 5 x 5 by its own 1920 x 1080, entry 0 stores 0 x 0 whatever was
    // typed, and entry 1 keeps the typed 1000 x 562.
    for (const SizeCase c : {SizeCase{9, "5", "5", 1920, 1080}, SizeCase{0, "5", "5", 0, 0},
                             SizeCase{1, "1000", "562", 1000, 562}}) {
        dialog.DimX()->setText(c.typedX);
        dialog.DimY()->setText(c.typedY);
        dialog.SizeCombo()->setCurrentIndex(c.index);
        // Qt does not emit activated when code sets the index, so the handler is called directly
        // in place of a user's choice.
        dialog.OnSizeSelected();
        EXPECT_EQ(Stored("OutSetResize"), static_cast<uint32_t>(c.index));
        EXPECT_EQ(Stored("m_cmbResX"), c.x);
        EXPECT_EQ(Stored("m_cmbResY"), c.y);
    }
    // The bit rate is held between kAviBitRateMin and kAviBitRateMax: 0 becomes 1, 900 becomes
    // 500, and 120 passes unchanged.
    for (auto [typed, stored] : {std::pair{"0", 1u}, {"900", 500u}, {"120", 120u}}) {
        dialog.BitRateEdit()->setText(typed);
        dialog.Store();
        EXPECT_EQ(Stored("iVideoQuality"), stored) << typed;
    }
    // The stored type is 1 at this point, so 3 and then 0 each differ from the value before, and a
    // click that stored nothing would fail.
    for (int type : {3, 0}) {
        dialog.OutputType()->button(type)->click();
        EXPECT_EQ(Stored("iEnableAudio"), static_cast<uint32_t>(type));
    }
}

// The dialog and the recode tool have separate records and meet only in the settings store, so a
// value name or type changed on one side alone shows up here. The inner block destroys the dialog
// before the tool's reader runs.
TEST_F(AviRecode, WhatTheDialogSavedTheRecodeToolReadsValueForValue) {
    {
        AviRecodeDialog dialog(nullptr, &AviWorkingRecord(), true);
        dialog.SizeCombo()->setCurrentIndex(7);
        dialog.OnSizeSelected();
        dialog.FpsCombo()->setCurrentIndex(8);
        dialog.ThreadsCombo()->setCurrentIndex(3);
        dialog.BitRateEdit()->setText("250");
        dialog.OutputType()->button(2)->click();
        // These three go straight into the record without touching a control, so accept has to
        // save the record's own values as well as those on screen.
        std::strcpy(AviWorkingRecord().sLutFile, "/luts/show.cube");
        AviWorkingRecord().UseLut = 1;
        AviWorkingRecord().GainVal = 900;
        dialog.accept();
    }
    const AviDeviceConfiguration& saved = AviWorkingRecord();
    RecodeDeviceSettings read;
    // Nothing below means anything if the read fails, so the test stops here in that case.
    ASSERT_EQ(ReadAviDeviceSettings(&read), 0);
    EXPECT_EQ(read.OutSetResize, 7);
    EXPECT_EQ(read.m_cmbResX, 1280);
    EXPECT_EQ(read.m_cmbResY, 720);
    EXPECT_EQ(read.FpsVal, 8);
    EXPECT_EQ(read.iMP4TuningMode, 3);
    EXPECT_EQ(read.iVideoQuality, 250);
    EXPECT_EQ(read.iEnableAudio, 2);
    EXPECT_EQ(read.UseLut, 1);
    EXPECT_EQ(read.GainVal, 900);
    EXPECT_EQ(FieldText(read.sLutFile), "/luts/show.cube");
    // Every other shared value, one by one.
    EXPECT_EQ(read.iVideoLevel, saved.iVideoLevel);
    EXPECT_EQ(read.OutFieldProcess, saved.OutFieldProcess);
    EXPECT_EQ(read.iMP4QualityPreset, saved.iMP4QualityPreset);
    EXPECT_EQ(read.iMP4VQualSpeed, saved.iMP4VQualSpeed);
    EXPECT_EQ(read.AACFormat, saved.AACFormat);
    EXPECT_EQ(read.m_GopSize, saved.m_GopSize);
    EXPECT_EQ(read.m_VEncLevel, saved.m_VEncLevel);
    EXPECT_EQ(read.m_VGopMode, saved.m_VGopMode);
    EXPECT_EQ(read.Preallocate, saved.Preallocate);
    EXPECT_EQ(FieldText(read.szReelName), FieldText(saved.szReelName));
    EXPECT_EQ(FieldText(read.m_Cmd), FieldText(saved.m_Cmd));
    // The plug-in keeps no output path for the tool: the reader's default stays.
    EXPECT_EQ(FieldText(read.sVIDPath), "C:\\AVI\\Volume\\");
}

TEST_F(AviRecode, DefaultsPresetsAndCancel) {
    // Set before the dialog opens, so it belongs to the state that a cancel must bring back;
    // sLutFile below is set after the opening.
    std::strcpy(AviWorkingRecord().sDPSPath, "/dps/");
    AviRecodeDialog dialog(nullptr, &AviWorkingRecord(), true);
    std::strcpy(AviWorkingRecord().sLutFile, "/lut");
    dialog.SetDefaultValues();
    // The dialog's defaults are not simply the record's initial values: the output type becomes 2
    // and the interpolation 7, where a new record has 1 and 0. The LUT path survives the reset.
    EXPECT_EQ(Stored("iEnableAudio"), 2u);
    EXPECT_EQ(Stored("iVideoQuality"), 80u);
    EXPECT_EQ(Stored("OutInterpolation"), 7u);
    EXPECT_EQ(*store().getString(kAviRecodeKey, "sLutFile"), "/lut");

    // The answer must be in place before SavePresetAs asks for a file name.
    dialogs.answerFile(presets + "/Show.AviRCp");
    dialog.SavePresetAs();
    std::ifstream in(presets + "/Show.AviRCp", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    // A preset is a 4-byte length followed by the 1736-byte record, 1740 in all. The length is
    // little-endian: C8 06 is 0x06C8, or 1736. A change in the record's size therefore changes the
    // file format.
    ASSERT_EQ(bytes.size(), 1740u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0xC8, 0x06, 0x00, 0x00}));

    // Cancel puts back what the store and the record held at the opening.
    dialog.BitRateEdit()->setText("33");
    dialog.Store();
    // Confirms that the edit reached the store, so that the cancel below has something to undo.
    EXPECT_EQ(Stored("iVideoQuality"), 33u);
    dialog.reject();
    // The key did not exist when the dialog opened, so cancelling removes it altogether instead of
    // writing old values back.
    EXPECT_FALSE(store().keyExists(kAviRecodeKey));
    EXPECT_STREQ(AviWorkingRecord().sDPSPath, "/dps/");
    EXPECT_EQ(AviWorkingRecord().iVideoQuality, 80);  // the record as it came in
}
