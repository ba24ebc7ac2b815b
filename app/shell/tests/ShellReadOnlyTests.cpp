// The program installed as users have it: its program folder at another
// path and read-only, also for root (the test runs under
// cmake/read-only-program-folder, which names the folder in HALVEX_BIN_DIR
// and checks its listing after the run). A whole session works and writes
// only the user's folders and the show's.
#include <unistd.h>

#include <QAbstractButton>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/devices/link/ExtSrvSync.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/fixtures/FixtureTabs.h"
#include "app/fixtures/library/FixtureLibrary.h"
#include "app/fixtures/panels/FixtureEfBase.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/MainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "common/core/ProgramFolders.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/SingleInstance.h"
#include "platform/ui/CommandBus.h"
#include "tools/recode/ExtCliRecode.h"
#include "tools/recode/RecodeDialog.h"
#include "tools/recode/RecodeSession.h"
#include "tools/recode/RecodeStart.h"
#include "tools/recode/RecodeTargets.h"

using namespace shelltest;

namespace {

bool send(int id) {
    return hx::CommandBus::instance().send(mainFrame(), id);
}

CRepositoryView* browser() {
    RepositoryDialog* d =
        repositoryFrame() ? repositoryFrame()->View()->GetActiveDialog() : nullptr;
    return d ? d->view : nullptr;
}

int repositoryClips() {
    CRepositoryView* v = browser();
    return v ? v->m_Repository.clips.GetSize() : -1;
}

class InstalledProgram : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        prog = bin;  // the installed folder itself, not a test's own
    }
};

}  // namespace

TEST_F(InstalledProgram, ASessionWorksAndWritesOnlyTheUsersFolders) {
    // Nobody can write the folder, root included.
    ASSERT_NE(::access(prog.c_str(), W_OK), 0) << prog << " is writable";
    const fs::path home = std::getenv("HOME");

    // Start, and a new project.
    ASSERT_TRUE(startWithGala());
    EXPECT_EQ(GetProgramFolders().program, prog.string());

    // Import: a sound into the active repository, through its file chooser.
    const fs::path tone = shows / "tone.wav";
    writeToneWav(tone);
    ASSERT_NE(browser(), nullptr);
    const int clips = repositoryClips();
    dialogs->answerFiles({tone.string()});
    EXPECT_TRUE(hx::CommandBus::instance().send(browser(), 32895));
    EXPECT_TRUE(waitFor([&] { return repositoryClips() == clips + 1; }));

    // Fixture Editor: a shipped fixture loaded, saved, and its panel
    // exported. Saves start in the user's own "Custom" group and the shipped
    // file is never written.
    const fs::path shipped = prog / "Fixtures" / "[01]Generic" / "Dimmer.FIX";
    const fs::path custom = GetProgramFolders().fixturesCustom;
    ASSERT_TRUE(fs::is_regular_file(shipped));
    dialogs->answerFile(shipped.string());  // Load
    dialogs->answerFile((custom / "My Dimmer.FIX").string());  // Save goes to Save As
    dialogs->answerFile((custom / "Dimmer Panel.FIX").string());  // the panel's export
    int tabs = 0;
    expectDialog("FixtureMainDialog", [&](CCustomDialog& d) {
        auto& editor = dynamic_cast<FixtureMainDialog&>(d);
        // Load, then Save: the commands of the editor's buttons.
        for (int id : {11, 19}) hx::CommandBus::instance().send(&d, id);
        tabs = editor.Tabs().FixtureTabCount();
        if (tabs > 0) {
            editor.SelectTab(editor.Tabs().Offset());
            if (hx::fix::WinFixtureContext* c = editor.Tabs().Current())
                hx::CommandBus::instance().send(c->panel, 1281);
        }
        return 2;
    });
    EXPECT_TRUE(send(32909));
    EXPECT_EQ(tabs, 1);
    ASSERT_EQ(dialogs->fileRequests().size(), 4u);
    for (size_t i : {2u, 3u}) EXPECT_EQ(dialogs->fileRequests()[i].folder, custom.string()) << i;
    for (const char* name : {"My Dimmer.FIX", "Dimmer Panel.FIX"})
        EXPECT_TRUE(fs::is_regular_file(custom / name)) << name;
    const std::vector<hx::fixtures::LibraryGroup> groups = hx::fixtures::LibraryGroups(1);
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.back().folder, custom.string());
    EXPECT_EQ(hx::fixtures::ListGroupFiles(groups.back().folder).size(), 2u);

    char folder[kPathBufferSize] = {};
    project()->GetAvInFolder(folder);
    std::string avIn = folder;
    while (avIn.size() > 1 && avIn.back() == '/') avIn.pop_back();
    // Recode: the repository starts the installed tool, handed this
    // program's link: the tool is this program's own (its instance is named
    // after this program's port).
    EXPECT_TRUE(hx::CommandBus::instance().send(browser(), 32973));
    const fs::path toolLock = hx::SingleInstanceLock::lockPath(
        RecodeInstanceName(shell->ViewerLink()->ReceiveWirePort()));
    EXPECT_TRUE(waitFor([&] { return fs::exists(toolLock); })) << toolLock;
    EXPECT_TRUE(EndStarted(prog / "HalvexRecode64", avIn))
        << "the recode tool did not end on SIGTERM";
    // A clip converted as the tool converts it, with the installed folder's
    // encoder and plug-in, on the link this program hands its tool: the
    // written file comes back into the repository.
    hx::SpawnOptions handed;
    const uint16_t toolPort = shell->ViewerLink()->HandOverToRecodeTool(&handed);
    ASSERT_NE(toolPort, 0);
    ASSERT_EQ(handed.handDown.size(), 1u);
    RecodeDialogSetup setup;
    setup.commandLine = ParseRecodeCommandLine(avIn);
    setup.logFile = RecodeLogFile();
    setup.targets = [this] { return LoadRecodeTargetsFrom(prog.string()); };
    setup.readSettings = &ReadRecodeSettings;
    setup.linkSocket = ::dup(handed.handDown[0].first);
    setup.peerPort = shell->ViewerLink()->ReceiveWirePort();
    const fs::path clip = shows / "clip.mov";
    ASSERT_EQ(hx::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                              "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", clip.string()},
                             120000),
              0);
    const int beforeRecode = repositoryClips();
    {
        CHalvexRecodeDlg tool(std::move(setup));
        tool.show();
        ASSERT_TRUE(tool.Link() && tool.Link()->IsListening());
        tool.AddFiles({clip.string()});
        tool.OnStartRecode();
        ASSERT_TRUE(waitFor([&] { return tool.IsIdle(); }));
        ASSERT_FALSE(tool.Session().WrittenFiles().empty());
        const int written = static_cast<int>(tool.Session().WrittenFiles().size());
        EXPECT_TRUE(waitFor([&] { return repositoryClips() == beforeRecode + written; }));
        tool.done(1);
    }
    UnloadRecodeTargets();
    // Its log is the user's.
    EXPECT_EQ(fs::path(RecodeLogFile()).parent_path(), home / ".local/state/DmxHalvex");
    char month[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(month, sizeof month, "_%m_%Y.Log", std::localtime(&now));
    EXPECT_TRUE(
        fs::exists(home / ".local/state/DmxHalvex" / ("HalvexRecode" + std::string(month))));

    // The 3D viewer: started from the installed folder, it reports to this
    // program.
    EXPECT_TRUE(send(33824));
    EXPECT_TRUE(waitFor([&] { return shell->ViewerLink()->ViewerAlive(); }));
    EXPECT_TRUE(EndStarted(prog / "OrvaneViewer", shows.string()))
        << "the viewer did not end on SIGTERM";

    // Exit.
    stop();
}
