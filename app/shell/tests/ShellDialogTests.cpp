// The project dialogs and the start-up dialog on their own.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <fstream>
#include "common/kit/Controls.h"

#include "app/windows/ModalRunner.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/StartupProjectDialog.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "common/core/RegistryAccess.h"

using namespace shelltest;

// Drives three project dialogs through their modal runs without an operator. Each test prepares
// the dialog's inputs, registers a handler with expectDialog, then calls modals.Run under the same
// name. The handler acts on the dialog as a user would and returns its result, so it has to be
// registered before Run. The dialog object outlives the run, and the tests read the outcome from
// its public members afterwards.
TEST_F(ShellTest, NewProjectNameIsCheckedAsFinallyEntered) {
    fs::create_directories(shows / "Taken");
    fs::create_directories(shows / "Project1");
    struct Case {
        const char* name;
        bool accepted;
        const char* message;
    };
    const Case cases[] = {
        {"", false, "Invalid project name!"},
        {"a/b", false, "Invalid project name!"},
        {"a\\b", false, "Invalid project name!"},
        {"..", false, "Invalid project name!"},
        {"x..y", false, "Invalid project name!"},
        // Typed over the proposal (Project2) without leaving the field: the
        // folder checked is the typed one.
        {"Taken", false, "System folder already Exist!"},
        {"Fresh", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewProjectDialog dlg(nullptr, nullptr);
        // The message list keeps growing across the cases, so the count is taken per case to prove
        // that a refused name adds exactly one message.
        const size_t asked = dialogs->messages().size();
        expectDialog("NewProjectDialog", [&](CCustomDialog& d) {
            auto& n = dynamic_cast<NewProjectDialog&>(d);
            EXPECT_EQ(n.m_strProjectName, "Project2");  // Project1 exists
            EXPECT_EQ(n.m_strProjectDir, shows.string() + "/Project2/");
            n.NameEdit()->setText(QString::fromUtf8(c.name));
            // Index 2 is the entry for 8 channels, which the accepted case checks in both
            // m_nChannels and the device mode.
            n.ChannelCombo()->setCurrentIndex(2);
            n.OnSave();
            return n.result();
        });
        const int result = modals.Run(dlg, "NewProjectDialog");
        EXPECT_EQ(result == 1, c.accepted);
        // A null message marks the accepted case. The else branch compares with the literal
        // "Fresh", so a second accepted name would need its own expected values.
        if (c.message) {
            ASSERT_EQ(dialogs->messages().size(), asked + 1);
            // rfind with position 0 can match only at the start, so this is a prefix test and the
            // message may go on after the expected words.
            EXPECT_EQ(dialogs->messages().back().text.rfind(c.message, 0), 0u);
        } else {
            EXPECT_EQ(dlg.m_strProjectName, "Fresh");
            EXPECT_EQ(dlg.m_strBaseFolder, shows.string() + "/");
            EXPECT_EQ(dlg.m_nChannels, 8);
            EXPECT_EQ(dlg.m_DeviceMode.data.audioChannels, 8);
            EXPECT_EQ(std::string(dlg.m_DeviceMode.data.deviceName),
                      "");  // no device manager: defaults
        }
    }
}

TEST_F(ShellTest, StartupDialogChoicesAndMenus) {
    StartupProjectDialog dlg(nullptr);
    for (int i = 0; i < 120; ++i)
        dlg.m_DemoProjects.push_back(
            std::make_unique<std::string>("/demo/D" + std::to_string(i) + "/Concert.hxpj"));
    // Lands at index 120, past the 100 entries the menu holds, so its display name is checked by a
    // direct call further down.
    dlg.m_DemoProjects.push_back(std::make_unique<std::string>("/demo/X/.hxpj"));
    expectDialog("StartupProjectDialog", [](CCustomDialog& d) {
        auto& s = dynamic_cast<StartupProjectDialog&>(d);
        EXPECT_FALSE(s.RecentEnabled());  // no recent project
        EXPECT_TRUE(s.DemoEnabled());
        std::unique_ptr<QMenu> menu(s.BuildDemoMenu());
        EXPECT_EQ(menu->actions().size(), 100);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("&1 Concert"));
        EXPECT_EQ(menu->actions()[99]->data().toInt(), StartupProjectDialog::kDemoLast);
        // Every numbered demo displays as "Concert", so only the path tells them apart: offset 1
        // from kDemoFirst must give /demo/D1.
        s.OnDemoProject(StartupProjectDialog::kDemoFirst + 1);
        return s.result();
    });
    modals.Run(dlg, "StartupProjectDialog");
    EXPECT_EQ(dlg.m_nStartChoice, StartupProjectDialog::StartChoiceDemo);
    EXPECT_EQ(dlg.m_strProjectPath, "/demo/D1/Concert.hxpj");
    EXPECT_EQ(StartupProjectDialog::DemoDisplayName("/demo/X/.hxpj"), ".hxpj");

    // Esc leaves the choice "New Project".
    StartupProjectDialog esc(nullptr);
    expectDialog("StartupProjectDialog", [](CCustomDialog& d) {
        d.reject();
        return d.result();
    });
    modals.Run(esc, "StartupProjectDialog");
    EXPECT_EQ(esc.m_nStartChoice, StartupProjectDialog::StartChoiceNew);
}

TEST_F(ShellTest, RestoreDialogListsBackupsNewestFirstAndNeedsASelection) {
    const fs::path folder = shows / "Gala";
    fs::create_directories(folder);
    for (int i = 1; i <= 3; ++i) {
        const fs::path p = folder / ("Gala.Bk" + std::to_string(i));
        // The temporary stream closes at the end of this statement, so the write is finished
        // before the file time is set.
        std::ofstream(p) << i;
        // Gives ages of 9, 8 and 7 hours for Bk1 to Bk3, making Bk3 the newest whatever the speed
        // of the loop.
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    ProjectRestoreDialog dlg(nullptr);
    // The member works both ways: it names the project going in and holds the chosen backup's path
    // after the run.
    dlg.m_strPath = (folder / "Gala.hxpj").string();
    expectDialog("ProjectRestoreDialog", [](CCustomDialog& d) {
        auto& r = dynamic_cast<ProjectRestoreDialog&>(d);
        EXPECT_EQ(r.Tree()->topLevelItemCount(), 3);
        EXPECT_TRUE(r.Tree()->topLevelItem(0)->text(0).endsWith(QStringLiteral("   Gala.Bk3")));
        r.accept();  // nothing selected: ends as Cancel
        EXPECT_EQ(r.result(), 2);
        // Newest first puts Bk3 in row 0, so row 1 is Bk2, the path expected at the end.
        r.Tree()->setCurrentItem(r.Tree()->topLevelItem(1));
        r.accept();
        return r.result();
    });
    EXPECT_EQ(modals.Run(dlg, "ProjectRestoreDialog"), 1);
    EXPECT_EQ(dlg.m_strPath, (folder / "Gala.Bk2").string());
}
