// The WAV export's settings: the store's values, preset files and the
// dialog's menu, Cancel and timecode edits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/core/Timecode.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"
#include "plugins/ExportSettings/PresetFiles.h"
#include "plugins/Export_PcmWave/PcmWaveExport.h"
#include "plugins/Export_PcmWave/WavSettingsDialog.h"

namespace fs = std::filesystem;

namespace {

// The static pointer creates one QApplication on the first call and hands the same one to later
// calls. argc and argv are static too, because Qt keeps references to them for as long as the
// application lives. It is never deleted.
QApplication& App() {
    static int argc = 1;
    static char name[] = "wav_settings_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Reads to the end of the stream. A file that cannot be opened gives an empty vector, so a missing
// file shows up as a wrong size in the caller.
std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The length prefix is written as given and is independent of size, so a caller can make a file
// whose prefix disagrees with the bytes that follow.
void WriteRaw(const std::string& path, int32_t length, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&length), 4);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Each test starts from an empty settings store, an empty preset folder and a default working
// record. All three outlive a single test, so without the reset one test's values would leak into
// the next.
class WavSettings : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // At 25 fps a frame lasts 40 ms, which fixes the milliseconds behind the timecodes below.
        DefaultFrameRate = 25.0;
        hx::SettingsStore::resetInstance();
        hx::SettingsStore::instance().deleteKey("HALVEX");
        // The user's presets (the test's home is its own).
        presets = ExportPresetFolder();
        fs::remove_all(presets);
        fs::create_directories(presets);
        WavWorkingRecord() = WavDeviceConfiguration{};
    }

    hx::ScriptedDialogs dialogs;
    std::string presets;
};

}  // namespace

TEST_F(WavSettings, PresetFilesHoldTheLengthThenTheRecord) {
    WavDeviceConfiguration r;
    r.bitRate = 777;
    ASSERT_EQ(SavePresetFile(presets + "/A.WavPst", &r, sizeof r), 0);
    const std::vector<uint8_t> bytes = Bytes(presets + "/A.WavPst");
    // 4 bytes of length plus 1088 bytes of record. 1088 is 0x440, stored low byte first as 40 04
    // 00 00.
    ASSERT_EQ(bytes.size(), 1092u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0x40, 0x04, 0x00, 0x00}));
    // A single directory entry means that saving left no helper file beside the preset.
    EXPECT_EQ(std::distance(fs::directory_iterator(presets), fs::directory_iterator()), 1);

    // A shorter record keeps the defaults of what it lacks; a longer one is refused.
    WavDeviceConfiguration source;
    // Apart from the bit rate, these values differ from the defaults and lie beyond the 500 bytes
    // written to the short file, so none of them may turn up in the target.
    source.bitRate = 1234;
    source.preallocate = 0;
    std::strcpy(source.reelName, "Reel");
    source.useDifferentPath = 1;
    WriteRaw(presets + "/short.WavPst", 500, &source, 500);
    // The prefix claims 1089, one more than the record holds, while 1088 bytes follow.
    WriteRaw(presets + "/long.WavPst", 1089, &source, sizeof source);
    WavDeviceConfiguration target;
    // Neither the source's 0 nor this 5 may survive: the expected 1 is the default, so the reader
    // resets the target before it copies the stored part.
    target.preallocate = 5;
    std::strcpy(target.reelName, "Mine");
    FILE* f = std::fopen((presets + "/short.WavPst").c_str(), "rb");
    ASSERT_TRUE(ReadWavePreset(&target, f));
    std::fclose(f);
    EXPECT_EQ(target.bitRate, 1234);
    EXPECT_EQ(target.preallocate, 1);
    EXPECT_STREQ(target.reelName, "[RevorUvodevavu Reel Name]");
    EXPECT_EQ(target.useDifferentPath, 0);
    f = std::fopen((presets + "/long.WavPst").c_str(), "rb");
    EXPECT_FALSE(ReadWavePreset(&target, f));
    std::fclose(f);
    // The refused file left the target as the previous read had filled it.
    EXPECT_EQ(target.bitRate, 1234);
}

TEST_F(WavSettings, TheMenuListsTheFirstTwentyPresetsByName) {
    WavDeviceConfiguration r;
    // The two-digit numbers make name order equal number order, so a limit of twenty ends at P19.
    for (int i = 0; i < 25; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "P%02d.WavPst", i);
        ASSERT_EQ(SavePresetFile(presets + "/" + name, &r, sizeof r), 0);
    }
    ASSERT_EQ(SavePresetFile(presets + "/Stage.Mix.WavPst", &r, sizeof r), 0);
    // This name sorts before P00, so P00 in first place below shows that files with another
    // extension are left out.
    ASSERT_EQ(SavePresetFile(presets + "/Other.AviRCp", &r, sizeof r), 0);
    WavSettingsDialog dialog(nullptr, &WavWorkingRecord(), true);
    QMenu menu;
    dialog.FillPresetMenu(&menu);
    QMenu* load = menu.actions()[0]->menu();
    QMenu* remove = menu.actions()[1]->menu();
    ASSERT_EQ(load->actions().size(), 20);
    ASSERT_EQ(remove->actions().size(), 20);
    EXPECT_EQ(load->actions()[0]->text(), "P00");
    EXPECT_EQ(load->actions()[19]->text(), "P19");

    fs::remove_all(presets);
    fs::create_directories(presets);
    // With one preset left the limit plays no part, and the entry shows that just the last
    // extension is cut from the name.
    ASSERT_EQ(SavePresetFile(presets + "/Stage.Mix.WavPst", &r, sizeof r), 0);
    QMenu again;
    dialog.FillPresetMenu(&again);
    ASSERT_EQ(again.actions()[0]->menu()->actions().size(), 1);
    EXPECT_EQ(again.actions()[0]->menu()->actions()[0]->text(), "Stage.Mix");

    fs::remove_all(presets);  // no folder at all: empty sub-menus
    QMenu none;
    dialog.FillPresetMenu(&none);
    EXPECT_TRUE(none.actions()[0]->menu()->actions().isEmpty());
}

TEST_F(WavSettings, SavingTakesOnlyAPlainNameAndReplacesWhole) {
    WavWorkingRecord().bitRate = 300;
    WavSettingsDialog dialog(nullptr, &WavWorkingRecord(), true);
    fs::remove_all(presets);  // a user's first preset: the folder is made for it
    dialogs.answerFile(presets + "/*.WavPst");  // the proposed wildcard, confirmed as it is
    // Both answers are queued before the call, since SavePresetAs asks for the file and reports
    // the refused name before it returns.
    dialogs.answerMessage(hx::IDOK);
    dialog.SavePresetAs();
    ASSERT_TRUE(fs::is_directory(presets));
    EXPECT_TRUE(fs::is_empty(presets));
    ASSERT_EQ(dialogs.messages().size(), 1u);

    dialogs.answerFile(presets + "/Stage");
    dialog.SavePresetAs();
    EXPECT_EQ(Bytes(presets + "/Stage").size(), 1092u);  // no extension is added
    EXPECT_EQ(std::distance(fs::directory_iterator(presets), fs::directory_iterator()), 1);
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "x?"})
        EXPECT_FALSE(IsPlainPresetName(name)) << name;
    EXPECT_TRUE(IsPlainPresetName("Stage.Mix.WavPst"));
}

TEST_F(WavSettings, CancelPutsTheWorkingRecordAndTheStoreBack) {
    // The store holds a bit rate the field cannot take: the dialog opens
    // with it clamped, and Cancel leaves the store as it was.
    auto& store = hx::SettingsStore::instance();
    // 70000 lies above the field's limit of 50000. Store, preset and working record hold three
    // different bit rates, so each check below tells which of them a value came from.
    ASSERT_TRUE(store.setDword(kWavExportKey, "iVideoQuality", 70000));
    ASSERT_TRUE(store.setString(kWavExportKey, "szReelName", "Before"));
    WavDeviceConfiguration preset;
    preset.bitRate = 42;
    std::strcpy(preset.reelName, "From preset");
    ASSERT_EQ(SavePresetFile(presets + "/P.WavPst", &preset, sizeof preset), 0);
    WavWorkingRecord().bitRate = 99;
    {
        WavSettingsDialog dialog(nullptr, &WavWorkingRecord(), true);
        EXPECT_EQ(dialog.BitRate()->value(), 50000);
        dialog.LoadPreset(0);
        EXPECT_EQ(dialog.BitRate()->value(), 42);
        // Loading a preset writes to the store at once, before Apply, so Cancel has to put the
        // store back as well as the record.
        EXPECT_EQ(*store.getDword(kWavExportKey, "iVideoQuality"), 42u);
        dialog.reject();
        EXPECT_EQ(dialog.result(), 2);
    }
    EXPECT_EQ(WavWorkingRecord().bitRate, 99);
    // The value from before the dialog returns, not the 50000 it was clamped to on opening.
    EXPECT_EQ(*store.getDword(kWavExportKey, "iVideoQuality"), 70000u);
    EXPECT_EQ(*store.getString(kWavExportKey, "szReelName"), "Before");

    // On a fresh store Cancel leaves no key behind; Apply keeps the change.
    store.deleteKey("HALVEX");
    {
        WavSettingsDialog dialog(nullptr, &WavWorkingRecord(), true);
        dialog.reject();
    }
    EXPECT_FALSE(store.keyExists(kWavExportKey));
    {
        WavSettingsDialog dialog(nullptr, &WavWorkingRecord(), true);
        dialog.LoadPreset(0);
        dialog.accept();
        EXPECT_EQ(dialog.result(), 1);
    }
    EXPECT_EQ(WavWorkingRecord().bitRate, 42);
    EXPECT_EQ(*store.getString(kWavExportKey, "szReelName"), "From preset");
}

TEST_F(WavSettings, TimecodeEditsKeepOutAfterIn) {
    WavSettingsDialog dialog(nullptr, &WavWorkingRecord(), true, "x.WAV", "/tmp/", 1000, 3000);
    EXPECT_EQ(dialog.DurationEdit()->text(), "00:00:02:00");
    // Ten frames are 400 ms, before the in point of 1000 ms. The edit is refused and the field
    // shows the old out point again.
    dialog.TcOutEdit()->setText("00:00:00:10");
    // setText does not emit editingFinished, so the test calls the handler itself.
    dialog.OnTcOut();
    EXPECT_EQ(dialog.TcOutMs(), 3000);
    EXPECT_EQ(dialog.TcOutEdit()->text(), "00:00:03:00");
    // A duration of zero would put out on in, so it is refused too.
    dialog.DurationEdit()->setText("00:00:00:00");
    dialog.OnDuration();
    EXPECT_EQ(dialog.TcOutMs(), 3000);
    // Duration moves the out point and leaves in alone: 1000 + 5000 = 6000.
    dialog.DurationEdit()->setText("00:00:05:00");
    dialog.OnDuration();
    EXPECT_EQ(dialog.TcOutMs(), 6000);
    // Moving in keeps out at 6000, so the duration shrinks to 4 seconds.
    dialog.TcInEdit()->setText("00:00:02:00");
    dialog.OnTcIn();
    EXPECT_EQ(dialog.TcInMs(), 2000);
    EXPECT_EQ(dialog.DurationEdit()->text(), "00:00:04:00");
}

TEST_F(WavSettings, TheDevicesModalDialogTakesTheTargetBackOnlyOnApply) {
    WavExportDevice device;
    std::strcpy(device.m_folder, "/tmp/a/");
    std::strcpy(device.m_fileName, "take");
    device.m_exportIn = 0;
    device.m_exportOut = 4000;
    // Cancel runs first, so the second pass still starts from an out point of 4000.
    for (const bool apply : {false, true}) {
        // ShowExportSettings blocks until the dialog closes. The timer is set beforehand and fires
        // inside the dialog's own event loop, where the dialog is the active modal widget.
        QTimer::singleShot(0, [apply] {
            auto* d = qobject_cast<WavSettingsDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->TcOutEdit()->setText("00:00:08:00");
            d->OnTcOut();
            if (apply)
                d->accept();
            else
                d->reject();
        });
        const int result = device.ShowExportSettings(nullptr);
        EXPECT_EQ(result, apply ? 1 : 2);
        EXPECT_EQ(device.m_exportOut, apply ? 8000 : 4000);
    }
    // Folder, file name and extension joined, as the record holds them after the applied pass.
    EXPECT_STREQ(WavWorkingRecord().outputPath, "/tmp/a/take.WAV");
}

TEST_F(WavSettings, OpensOverItsOwnerAndEscapeCancels) {
    QWidget owner;
    owner.setGeometry(200, 150, 900, 600);
    owner.show();
    WavWorkingRecord().bitRate = 7;
    WavSettingsDialog dialog(&owner, &WavWorkingRecord(), true);
    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(owner.frameGeometry().contains(dialog.frameGeometry().center()));
    dialog.LoadPreset(0);  // none there: nothing changes
    // Changed behind the dialog's back: getting 7 again shows that Escape restores the copy taken
    // when the dialog was made.
    WavWorkingRecord().bitRate = 11;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the dialog, so the result does not depend on which window has the keyboard
    // focus.
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_EQ(dialog.result(), 2);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(WavWorkingRecord().bitRate, 7);
}
