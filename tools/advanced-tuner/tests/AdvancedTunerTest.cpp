/*
 * Drives the tuner dialog and its load and save functions against a real settings store, then
 * reads that store back to see what was written. The fixture gives each test an emptied folder
 * with a new store, and a scripted dialog object that supplies the chosen folder and collects the
 * messages shown. Switches are addressed by their numeric ids, and stored values are checked
 * either by key or through ConfigStore, the way the main program's record is loaded.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/settings/ConfigStore.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"
#include "tools/advanced-tuner/TunerDialog.h"

namespace fs = std::filesystem;

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both stay at
// namespace scope.
int g_argc = 1;
char g_name[] = "advanced_tuner_tests";
char* g_argv[] = {g_name, nullptr};

class AdvancedTuner : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Widgets need an application object and a process may hold just one, so an existing one
        // is reused and a new one is left alive to the end of the process.
        if (!QApplication::instance()) new QApplication(g_argc, g_argv);
    }
    void SetUp() override {
        const char* tmp = std::getenv("HALVEX_TEST_TMP");
        // The test's own name becomes the folder, and it is wiped first: values left by an earlier
        // run would otherwise hide the first-start defaults.
        dir = fs::path(tmp ? tmp : "/tmp") /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        store = std::make_unique<hx::SettingsStore>((dir / "registry.sqlite").string());
    }
    bool checked(TunerDialog& d, int id) { return d.Switch(id)->isChecked(); }

    fs::path dir;
    std::unique_ptr<hx::SettingsStore> store;
    hx::ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(AdvancedTuner, FirstStartShowsTheDefaultsAndSaveWritesTheWholeRecord) {
    TunerDialog d(*store);
    EXPECT_TRUE(checked(d, 1007));
    EXPECT_TRUE(checked(d, 1009));
    EXPECT_FALSE(checked(d, 1011));
    EXPECT_FALSE(checked(d, 1010));
    EXPECT_FALSE(checked(d, 1004));
    EXPECT_TRUE(d.Folder()->text().endsWith("/exp/")) << d.Folder()->text().toStdString();
    // Opening the dialog only reads: the defaults are on display, yet the key is still absent.
    EXPECT_FALSE(store->getDword("DmxHalvex\\Configuration\\Player", "iUseGpuAcc"));

    d.Switch(1011)->setChecked(true);
    d.Save();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(store->getDword("DmxHalvex\\Configuration\\Player", "iUse32BitsMode"), 1u);
    // This switch was not touched, but Save stores it as well.
    EXPECT_EQ(store->getDword("DmxHalvex\\Configuration\\Player", "iUseGpuAcc"), 1u);
    // The comparison covers every field of TunerValues, the folder included.
    EXPECT_EQ(LoadTunerValues(*store), d.Values());
    EXPECT_TRUE(dialogs.messages().empty());
}

// Default sets the switches without reading the controls: the 32-bit mode
// and the folder show what was last loaded.
TEST_F(AdvancedTuner, DefaultKeepsThirtyTwoBitsAndFolderAsLoaded) {
    TunerDialog d(*store);
    d.Switch(1009)->setChecked(true);
    d.Switch(1010)->setChecked(true);
    d.Switch(1004)->setChecked(true);
    d.Switch(1007)->setChecked(false);
    d.Switch(1011)->setChecked(true);
    const QString loaded = d.Folder()->text();
    d.Folder()->setText("/elsewhere/");
    d.Defaults();
    EXPECT_TRUE(checked(d, 1007));
    // Default is not the first-start state: 1009 is checked there and cleared here.
    EXPECT_FALSE(checked(d, 1009));
    EXPECT_FALSE(checked(d, 1010));
    EXPECT_FALSE(checked(d, 1004));
    EXPECT_FALSE(checked(d, 1011));
    EXPECT_EQ(d.Folder()->text(), loaded);
}

TEST_F(AdvancedTuner, CancelLeavesTheStoreUntouchedAndTheFolderGetsItsSlash) {
    {
        TunerDialog d(*store);
        dialogs.answerFile("/data/graphs");
        d.ChooseFolder();
        // The chosen "/data/graphs" has no final slash; the dialog adds it.
        EXPECT_EQ(d.Folder()->text(), "/data/graphs/");
        d.Switch(1009)->setChecked(false);
        d.reject();
    }
    EXPECT_FALSE(store->getDword("DmxHalvex\\Configuration\\Player", "iUseGpuAcc"));
    EXPECT_FALSE(store->getString("DmxHalvex\\Configuration\\Advance", "sExternalDir"));
}

// What the main program stores while the editor is open stays after Save.
TEST_F(AdvancedTuner, SaveKeepsWhatTheMainProgramStoredMeanwhile) {
    TunerDialog d(*store);
    {
        auto main = std::make_unique<ConfigStore>();
        main->LoadMain(*store);
        // The dialog has no control for this value, so 77 can survive only if Save reads the
        // record afresh. iUseGpuAcc is also changed to 0 here, but it belongs to the dialog, which
        // loaded 1 earlier and writes that back.
        main->mainConfig.iDmxDelayShift = 77;
        main->mainConfig.iUseGpuAcc = 0;
        main->SaveMain(*store);
    }
    d.Switch(1010)->setChecked(true);
    d.Save();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    auto after = std::make_unique<ConfigStore>();
    after->LoadMain(*store);
    EXPECT_EQ(after->mainConfig.iDmxDelayShift, 77);
    EXPECT_EQ(after->mainConfig.iPreviewVmrType, 1);
    EXPECT_EQ(after->mainConfig.iUseGpuAcc, 1);  // the dialog's own value wins
}

// A write that does not take is reported and the dialog stays open; so is a
// folder longer than the record holds.
TEST_F(AdvancedTuner, FailedSaveSaysSoAndStaysOpen) {
    // A store below a plain file can never be written.
    std::ofstream(dir / "plain") << "x";
    hx::SettingsStore broken((dir / "plain" / "registry.sqlite").string());
    {
        TunerDialog d(broken);
        d.Save();
        EXPECT_NE(d.result(), QDialog::Accepted);
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_NE(dialogs.messages()[0].text.find("not saved"), std::string::npos);
    }
    TunerDialog d(*store);
    TunerValues v = d.Values();
    // 300 characters exceed the limit of 259 that the error text names.
    v.folder = std::string(300, 'a');
    std::string error;
    EXPECT_FALSE(SaveTunerValues(*store, v, &error));
    EXPECT_NE(error.find("259"), std::string::npos);
    // The refused folder keeps the whole record from being written, not just the folder value.
    EXPECT_FALSE(store->getDword("DmxHalvex\\Configuration\\Player", "iUseGpuAcc"));
}
