// Export to file in the running program: the timeline's Export menu, the
// export dialog as an operator who never exported sees it, the program's own
// play kernel and the WAV export device of the program folder. The file
// lands in the project's media folder; a folder that cannot take it stops
// the export with one message and leaves the program's output as it was.
#include <QAction>
#include <QComboBox>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/devicemanager/ExportToFile.h"
#include "app/engine/AppPlayKernel.h"
#include "app/shell/MainFrame.h"
#include "app/shell/tests/ModalAnswer.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timeline/TimelineView.h"
#include "common/core/ProgramFolders.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/FixedText.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/DesktopOpen.h"

using namespace shelltest;

namespace {

class ExportRoad : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The program folder holds the WAV export plug-in the program ships.
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        fs::create_directories(prog / "ExpDevices");
        fs::create_symlink(fs::path(bin) / "ExpDevices" / "Export_PcmWave.so",
                           prog / "ExpDevices" / "Export_PcmWave.so");
        // An operator who never exported: no choice stored.
        for (const char* value : {"lastExportDevice", "lastExportDeviceName"})
            hx::SettingsStore::instance().deleteValue("DmxHalvex", value);
        // The end of an export shows the file's folder: a program that does
        // nothing stands in for the file manager.
        hx::setDesktopOpenerForTests("/bin/true", false);
    }
    void TearDown() override {
        hx::setDesktopOpenerForTests({}, true);
        ShellTest::TearDown();
    }

    CTimelineView* View() {
        TimelineDialog* d =
            timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
        return d ? d->View() : nullptr;
    }
    // The active area the export takes: the first two seconds.
    void ActiveAreaOfTwoSeconds() {
        CTimeline t;
        t.header.id = View()->timeline.header.id;
        project()->FetchTimeline(&t);
        t.header.activeAreaStart = 0;
        t.header.activeAreaLength = 2000;
        project()->StoreTimeline(&t);
    }
    // The project's media folder, as the project names it (with its '/').
    std::string MediaFolder() const {
        char folder[kPathBufferSize] = {};
        project()->GetAvFolder(folder);
        return folder;
    }
    // The export dialog as it opens (the timeline runs it in its own loop):
    // what it shows, then a click on Export; before: what happens first.
    struct Shown {
        std::string device, folder, name;
    };
    static std::unique_ptr<ModalAnswer<ExportToFileDialog>>
    PressExport(Shown* shown, std::function<void()> before = {}) {
        return std::make_unique<ModalAnswer<ExportToFileDialog>>(
            [shown, before](ExportToFileDialog& e) {
                if (before) before();
                auto* combo = qobject_cast<QComboBox*>(e.GetDlgItem(ExportToFileDialog::kIdDevice));
                if (combo) shown->device = combo->currentText().toStdString();
                shown->folder = e.m_strExportDir;
                shown->name = e.m_strFileName;
                QWidget* ok = e.GetDlgItem(1);
                if (ok) QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
                return e.result();
            });
    }
};

}  // namespace

// "Export Audio Active Area..." on a first export: the dialog shows the WAV
// device and the project's media folder, and Export writes the file there.
TEST_F(ExportRoad, AFirstExportWritesItsFileIntoTheProjectsMediaFolder) {
    ASSERT_TRUE(startWithGala());
    ASSERT_TRUE(View() && kernel());
    ActiveAreaOfTwoSeconds();
    Shown shown;
    const auto answer = PressExport(&shown);
    QAction* item = menuItem(33676);
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(answer->answered);
    EXPECT_EQ(shown.device.rfind("Export Wave", 0), 0u) << shown.device;
    EXPECT_EQ(shown.folder, MediaFolder());
    const fs::path file = fs::path(MediaFolder()) / (shown.name + ".WAV");
    EXPECT_TRUE(waitFor([&] { return fs::exists(file); })) << file;
    EXPECT_TRUE(waitFor([this] { return kernel()->m_nExportFlag == 0; }));
    EXPECT_TRUE(dialogs->messages().empty())
        << (dialogs->messages().empty() ? "" : dialogs->messages()[0].text);
    EXPECT_EQ(unexpected, "");
}

// An export that cannot write stops at once with one message saying why:
// the media folder gone when Export is pressed, or an export device that
// cannot build its graph. No progress runs on, nothing is written, and the
// program keeps its own output.
TEST_F(ExportRoad, AnExportThatCannotWriteStopsWithOneMessage) {
    struct Case {
        const char* plugin;  // of the program folder's ExpDevices
        bool removeFolder;
        const char* said;  // what the message names (empty: the media folder)
    };
    const Case cases[] = {
        {nullptr, true, ""},
        {"Export_FakeBroken.so", false, "Fake Broken Writer"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.said);
        if (k.plugin) {
            fs::remove(prog / "ExpDevices" / "Export_PcmWave.so");
            fs::create_symlink(fs::path(HALVEX_FAKE_PLUGIN_DIR) / k.plugin,
                               prog / "ExpDevices" / k.plugin);
        }
        ASSERT_TRUE(startWithGala(tmp / (k.plugin ? "broken" : "gone")));
        ASSERT_TRUE(View() && kernel());
        ActiveAreaOfTwoSeconds();
        const std::string output = hx::GetText(kernel()->m_MainMode.data.deviceName);
        const std::string folder = MediaFolder();
        Shown shown;
        const auto answer = PressExport(&shown, [&] {
            if (k.removeFolder) fs::remove_all(folder);
        });
        QAction* item = menuItem(33676);
        ASSERT_NE(item, nullptr);
        item->trigger();
        ASSERT_TRUE(answer->answered);
        ASSERT_TRUE(waitFor([&] { return !dialogs->messages().empty(); }));
        // Nothing more comes.
        waitFor([] { return false; }, std::chrono::milliseconds(500));
        ASSERT_EQ(dialogs->messages().size(), 1u);
        const std::string& text = dialogs->messages()[0].text;
        EXPECT_NE(text.find(*k.said ? k.said : folder.c_str()), std::string::npos) << text;
        EXPECT_EQ(text.find(".dll"), std::string::npos) << text;
        EXPECT_EQ(kernel()->m_nExportFlag, 0);
        EXPECT_EQ(hx::GetText(kernel()->m_MainMode.data.deviceName), output);
        EXPECT_FALSE(fs::exists(fs::path(folder) / (shown.name + ".WAV")));
        EXPECT_FALSE(fs::exists(fs::path(folder) / (shown.name + ".avi")));
        EXPECT_EQ(unexpected, "");
        stop();
        dialogs.reset();  // the next start's messages on their own
        dialogs = std::make_unique<hx::ScriptedDialogs>();
    }
}
