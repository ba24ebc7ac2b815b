// The project and application commands through the command bus.
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "app/engine/AppPlayKernel.h"
#include "app/fixtures/FixtureTabs.h"
#include "app/fixtures/file/FixFile.h"
#include "app/fixtures/library/FixtureSelection.h"
#include "app/shell/MainFrame.h"
#include "app/setup/AcceleratorTable.h"
#include "app/windows/ModalRunner.h"
#include "app/shell/Notices.h"
#include "app/shell/StartupProjectDialog.h"
#include "app/shell/WinPresetManager.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/repository/RepositoryView.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/vu/VUMeterFrame.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/devicemanager/DeviceDialogs.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "app/windows/ChildFrame.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "common/kit/KitMessages.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"
#include "app/timeline/LevelMenus.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/TimelineView.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineTabsView.h"
#include "common/kit/Bars.h"
#include "common/core/BroadCast.h"
#include "common/core/ProgramFolders.h"
#include "common/model/Component.h"
#include "common/model/FixtureKinds.h"
#include "platform/core/FixedText.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/QtCommands.h"
#include "platform/ui/UiLanguage.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiThread.h"

using namespace shelltest;

namespace {

bool send(int id) {
    return hx::CommandBus::instance().send(mainFrame(), id);
}

// The program folder of a test is its own: the shipped fixture library is
// copied in, each group keeping its time (groups list oldest first). files:
// the file names of each group's folder.
bool copyShippedLibrary(const fs::path& prog,
                        std::map<std::string, std::vector<std::string>>* files) {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    if (!bin) return false;
    const fs::path shipped = fs::path(bin) / "FixturesBase";
    const fs::path library = prog / "FixturesBase";
    fs::remove_all(library);
    fs::copy(shipped, library, fs::copy_options::recursive);
    for (const auto& g : fs::directory_iterator(shipped)) {
        fs::last_write_time(library / g.path().filename(), fs::last_write_time(g.path()));
        for (const auto& f : fs::directory_iterator(g.path()))
            (*files)[g.path().filename().string()].push_back(f.path().filename().string());
    }
    return true;
}

// A left click in the middle of a dialog's control: its own first, since a
// panel inside may use the same id.
void clickControl(QWidget& dialog, int id) {
    QWidget* w = nullptr;
    for (QWidget* c : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (hx::kit::ControlId(c) == id) w = c;
    if (!w) w = hx::kit::FindControl(&dialog, id);
    ASSERT_TRUE(w && w->isVisible()) << id;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

std::vector<std::string> fixtureNames(const CComponent& clip) {
    std::vector<std::string> names;
    for (const CFixture* f : const_cast<CComponent&>(clip).fixtures.RawArray())
        names.push_back(hx::FieldText(f->name, sizeof f->name));
    return names;
}

std::string projectSignature(const CProject& p) {
    const CDeviceModeData& m = p.m_OutputMode.data;
    return p.Name() + "|" + std::to_string(p.m_pTimelines->GetCount()) + "|" +
        std::to_string(p.m_pRepositories->GetCount()) + "|" + m.displayName + "|" +
        std::to_string(m.audioChannels);
}
}  // namespace

TEST_F(ShellTest, NewProjectGalaSavedClosedAndReopenedFromRecentIsTheSame) {
    ASSERT_TRUE(startWithGala());
    const std::string file = (shows / "Gala" / "Gala.hxpj").string();
    ASSERT_EQ(project()->ProjectFilePath(), file);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(shell->Recent()[0], file);
    // Caption and device pane follow the project's output mode.
    const std::string caption = mainFrame()->windowTitle().toStdString();
    EXPECT_EQ(caption.rfind("Halvex3D v", 0), 0u) << caption;
    EXPECT_NE(caption.find(" : Gala.hxpj / "), std::string::npos) << caption;
    EXPECT_TRUE(waitFor([] {
        return mainFrame()->StatusBar()->GetPaneText(3) ==
            QStringLiteral(" Device: Generic Renderer Device v1.3.402 (A/V) ");
    }));

    // An edit, then the automatic backup: written on its own thread, the
    // time shown in status pane 1.
    ++project()->m_nEditGeneration;
    EXPECT_TRUE(send(hx::cmd::AUTOSAVE));
    EXPECT_TRUE(waitFor([] {
        return mainFrame()->StatusBar()->GetPaneText(1).startsWith(
            QStringLiteral(" Project Backup at Time: "));
    }));
    const std::string before = projectSignature(*project());

    EXPECT_TRUE(send(hx::cmd::FILE_SAVE));
    EXPECT_TRUE(send(hx::cmd::FILE_CLOSE));
    shell->OpenDefaultProject();  // another project in between
    ASSERT_EQ(project()->Name(), "Default");
    EXPECT_TRUE(send(hx::cmd::MRU_FIRST));
    EXPECT_EQ(project()->ProjectFilePath(), file);
    EXPECT_EQ(projectSignature(*project()), before);
    EXPECT_TRUE(dialogs->messages().empty());
}

TEST_F(ShellTest, SaveQuestionCancelStopsNoGoesOnYesSavesWithCacheIndexes) {
    ASSERT_TRUE(startWithGala());
    const fs::path thumbs = fs::path(project()->ProjectFolder()) / "Tmp" / "ThumbNail.tmb";
    struct Case {
        int answer;
        bool dialogShown;
        bool saved;
    };
    for (const Case& c : {Case{hx::IDCANCEL, false, false}, Case{hx::IDNO, true, false},
                          Case{hx::IDYES, true, true}}) {
        SCOPED_TRACE(c.answer);
        char tmpFolder[260] = {}, waveFolder[260] = {};
        project()->GetTmpFolder(tmpFolder);
        project()->GetWaveFormFolder(waveFolder);
        const fs::path thumbIndex = fs::path(tmpFolder) / "ThumbNail.tmb";
        const fs::path waveIndex = fs::path(waveFolder) / "waveforms.wft";
        fs::remove(thumbIndex);
        fs::remove(waveIndex);
        project()->m_nUnsavedChanges = 1;
        const size_t asked = dialogs->messages().size();
        const size_t chosen = dialogs->fileRequests().size();
        dialogs->answerMessage(c.answer);
        if (c.dialogShown) dialogs->answerCancel();
        send(hx::cmd::FILE_OPEN);
        ASSERT_EQ(dialogs->messages().size(), asked + 1);
        EXPECT_EQ(dialogs->messages().back().text, "Would you like to save project first?");
        EXPECT_EQ(dialogs->messages().back().type & hx::mb::BUTTON_MASK, hx::mb::YESNOCANCEL);
        EXPECT_EQ(dialogs->fileRequests().size(), chosen + (c.dialogShown ? 1 : 0));
        EXPECT_EQ(project()->m_nUnsavedChanges.load() == 0, c.saved);
        EXPECT_EQ(fs::exists(thumbIndex), c.saved);
        EXPECT_EQ(fs::exists(waveIndex), c.saved);
    }
    (void)thumbs;
    // Nothing unsaved: no question at all.
    const size_t asked = dialogs->messages().size();
    dialogs->answerCancel();
    send(hx::cmd::FILE_OPEN);
    EXPECT_EQ(dialogs->messages().size(), asked);

    // Closing the frame: Cancel keeps it open, No closes without saving.
    project()->m_nUnsavedChanges = 1;
    dialogs->answerMessage(hx::IDCANCEL);
    EXPECT_FALSE(mainFrame()->close());
    EXPECT_FALSE(mainFrame()->IsClosing());
    const auto stamp = fs::last_write_time(project()->ProjectFilePath());
    dialogs->answerMessage(hx::IDNO);
    EXPECT_TRUE(mainFrame()->close());
    EXPECT_TRUE(mainFrame()->IsClosing());
    EXPECT_EQ(fs::last_write_time(project()->ProjectFilePath()), stamp);
    EXPECT_TRUE(shell->ExitNotice().IsShown());
    EXPECT_TRUE(shell->QuitRequested()) << "the closed frame ends the run";
    EXPECT_EQ(mainFrame()->DmxWindow(), nullptr);
    EXPECT_EQ(mainFrame()->TrimWindow(), nullptr);
}

TEST_F(ShellTest, AutoTileAt1203x1046GivesTheSlotTable) {
    ASSERT_TRUE(startWithGala());
    mainFrame()->showNormal();
    mainFrame()->resize(1203, 1046);
    waitFor([] { return mainFrame()->ClientSize() == QSize(1203, 1046); });
    ASSERT_EQ(mainFrame()->ClientSize(), QSize(1203, 1046));
    EXPECT_TRUE(send(32772));
    EXPECT_FLOAT_EQ(shell->Presets()->rowSplit, 450.0f);
    EXPECT_FLOAT_EQ(shell->Presets()->colSplit1, 240.0f);
    EXPECT_FLOAT_EQ(shell->Presets()->colSplit2, 750.0f);
    const ProjectFrameRect* t = project()->m_Header.m_FrameRects;
    struct Expected {
        int slot, left, right, top, bottom, reserved;
    };
    for (const Expected& e : {Expected{0, -2, 1201, 450, 971, 0}, Expected{1, 240, 750, -2, 450, 0},
                              Expected{2, 750, 1201, -2, 450, 0}, Expected{3, -2, 240, -2, 450, 0},
                              Expected{4, 240, 750, 0, 450, 1}}) {
        SCOPED_TRACE(e.slot);
        const int left = t[e.slot].left, right = t[e.slot].right, top = t[e.slot].top,
                  bottom = t[e.slot].bottom,
                  reserved = t[e.slot].reserved;  // packed record: copy before comparing
        EXPECT_EQ(left, e.left);
        EXPECT_EQ(right, e.right);
        EXPECT_EQ(top, e.top);
        EXPECT_EQ(bottom, e.bottom);
        EXPECT_EQ(reserved, e.reserved);
    }
    // The frames took their places and Auto Tile saved the default preset.
    EXPECT_EQ(repositoryFrame()->geometry(), QRect(240, -2, 510, 452));
    EXPECT_EQ(fs::file_size(WinPresetManager::DefaultPresetPath()), 460u);

    // Dragging the VU meters' right edge to x = 300 moves the first column
    // split there and re-places the frames.
    mainFrame()->VuMeterFrame()->setGeometry(-2, -2, 302, 452);
    shell->Presets()->OnChildSized(mainFrame()->VuMeterFrame());
    EXPECT_FLOAT_EQ(shell->Presets()->colSplit1, 300.0f);
    EXPECT_EQ(repositoryFrame()->geometry().left(), 300);
    send(32772);  // back to the default splits

    // A preset saved at width 1203 applied at width 603 halves the column splits.
    CWinPlacementFile preset{};
    ASSERT_EQ(WinPresetManager::ReadPresetFile(WinPresetManager::DefaultPresetPath(), &preset), 0);
    mainFrame()->resize(603, 1046);
    waitFor([] { return mainFrame()->ClientSize() == QSize(603, 1046); });
    shell->Presets()->ApplyRects(&preset);
    EXPECT_FLOAT_EQ(shell->Presets()->colSplit1, 120.0f);
    EXPECT_FLOAT_EQ(shell->Presets()->colSplit2, 375.0f);
    EXPECT_FLOAT_EQ(shell->Presets()->rowSplit, 450.0f);  // same height: the row split stays
}

// Window > VU Meters and Window > Preview bring back the main frame's own
// frames, and the preview shows the program's kernel.
TEST_F(ShellTest, WindowCommandsRestoreTheFramesOwnMeterAndPreviewFrames) {
    ASSERT_TRUE(startWithGala());
    ASSERT_NE(kernel(), nullptr);
    CPreviewTrimFrame* preview = mainFrame()->PreviewFrame();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(kernel()->m_nOwnerA, reinterpret_cast<int64_t>(preview->View()->PreviewArea()));
    const std::pair<int, QMdiSubWindow*> frames[] = {{32919, mainFrame()->VuMeterFrame()},
                                                     {32920, preview}};
    for (const auto& [command, frame] : frames) {
        ASSERT_NE(frame, nullptr) << command;
        frame->showMinimized();
        ASSERT_TRUE(waitFor([f = frame] { return f->isMinimized(); })) << command;
        EXPECT_TRUE(send(command));
        EXPECT_TRUE(waitFor([f = frame] { return !f->isMinimized() && f->isVisible(); }))
            << command;
    }
}

// The preview bar plays the timeline whose tab the operator chose: its
// buttons hand the kernel that timeline's play range and loop flag, not
// those of the timeline shown when the bar was made.
TEST_F(ShellTest, ThePreviewBarFollowsTheActiveTimelineTab) {
    ASSERT_TRUE(startWithGala());
    ASSERT_NE(kernel(), nullptr);
    ASSERT_NE(timelineFrame(), nullptr);
    CPreviewTrimFrame* preview = mainFrame()->PreviewFrame();
    ASSERT_NE(preview, nullptr);
    CPreviewTool* bar = preview->View()->Tool();
    ASSERT_NE(bar, nullptr);
    // A second timeline of 2 minutes that loops.
    auto* second = new CTimeline();
    std::snprintf(second->header.name, sizeof second->header.name, "%s", "Encore");
    second->header.length = 120000;
    second->header.loop = 1;
    second->header.zoomLevel = 8;
    auto* track = new CTrack();
    track->header.kind = kTrackVideo;
    second->tracks.Add(track);
    second->header.trackCount = 1;
    project()->AddTimeline(second);
    timelineFrame()->OnUpdate();
    CTimelineTabsView* tabs = timelineFrame()->View();
    ASSERT_EQ(tabs->DialogCount(), 2);

    tabs->Tabs()->setCurrentIndex(1);  // as a click on the tab does
    ASSERT_EQ(tabs->ActiveIndex(), 1);
    EXPECT_EQ(bar->Timeline().header.length, 120000);
    bar->Press(CPreviewTool::kPause);
    EXPECT_EQ(kernel()->m_nRangeEnd, 120000);
    EXPECT_EQ(kernel()->GetLoop(), 1);
    // The Loop button turns the active timeline's loop off.
    bar->Press(CPreviewTool::kLoop);
    EXPECT_EQ(kernel()->GetLoop(), 0);
    bar->Press(CPreviewTool::kLoop);

    // Back on the first tab: its own length and no loop.
    tabs->Tabs()->setCurrentIndex(0);
    ASSERT_EQ(tabs->ActiveIndex(), 0);
    CTimeline first;
    tabs->DialogOfTab(0)->GetTimeline(&first);
    bar->Press(CPreviewTool::kPause);
    EXPECT_EQ(kernel()->m_nRangeEnd, static_cast<int64_t>(first.header.length));
    EXPECT_EQ(kernel()->GetLoop(), first.header.loop);
}

TEST_F(ShellTest, PresetMenuListsAtMostTwentyAndRemoveRebuilds) {
    ASSERT_TRUE(startWithGala());
    for (int i = 0; i < 25; ++i) {
        // Built in steps: GCC 12 at -O3 warns (-Wrestrict) on "literal" + temporary string.
        std::string name = "P";
        name += std::to_string(100 + i);
        name += ".Prst";
        WinPresetManager::WritePresetFile(
            (fs::path(WinPresetManager::PresetFolder()) / name).string(),
            project()->m_Header.m_FrameRects);
    }
    std::unique_ptr<QMenu> menu(shell->Presets()->BuildPresetMenu(nullptr));
    int loads = 0, removes = 0;
    for (QAction* a : menu->actions())
        if (a->menu())
            (a->text() == "Load Preset" ? loads : removes) =
                static_cast<int>(a->menu()->actions().size());
    EXPECT_EQ(loads, 20);
    EXPECT_EQ(removes, 20);
    EXPECT_EQ(shell->Presets()->PresetCount(), 25);
    EXPECT_TRUE(send(WinPresetManager::kRemoveFirst));
    EXPECT_EQ(shell->Presets()->PresetCount(), 24);
    EXPECT_FALSE(fs::exists(fs::path(WinPresetManager::PresetFolder()) / "P100.Prst"));
}

TEST_F(ShellTest, RecentPathsKeepTheirCaseAndAFailedOpenKeepsTheProject) {
    const fs::path base = tmp / "MyShows" / "Live2025";
    ASSERT_TRUE(startWithGala(base));
    const std::string file = (base / "Gala" / "Gala.hxpj").string();
    EXPECT_EQ(shell->Recent()[0], file);
    // The File menu's recent list offers it as stored.
    QMenu* recent = mainFrame()->RecentMenu();
    ASSERT_NE(recent, nullptr);
    emit recent->aboutToShow();
    ASSERT_FALSE(recent->actions().isEmpty());
    EXPECT_EQ(recent->actions()[0]->text().toStdString(), "&1 " + file);

    // A file that is not a project: the message says why; project, windows
    // and recent list stay.
    const fs::path bad = tmp / "Broken.hxpj";
    std::ofstream(bad) << "not a project";
    dialogs->answerFile(bad.string());
    const void* shownTimelines = timelineFrame();
    send(hx::cmd::FILE_OPEN);
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->messages()[0].text.rfind("Cannot open specified file!", 0), 0u);
    EXPECT_NE(dialogs->messages()[0].text.find("stays open"), std::string::npos);
    // One headline, one sentence about the kept project, and the reason.
    const std::string& text = dialogs->messages()[0].text;
    EXPECT_EQ(text.find("Cannot open specified file!", 1), std::string::npos) << text;
    EXPECT_EQ(text.find("not changed"), std::string::npos) << text;
    EXPECT_NE(text.find("Broken.hxpj"), std::string::npos) << text;
    EXPECT_EQ(project()->ProjectFilePath(), file);
    EXPECT_EQ(timelineFrame(), shownTimelines);
    EXPECT_EQ(shell->Recent()[0], file);

    // The start-up dialog lists the path as stored and opens it so.
    shell->OpenDefaultProject();
    expectDialog("StartupProjectDialog", [&](CCustomDialog& d) {
        auto& s = dynamic_cast<StartupProjectDialog&>(d);
        EXPECT_TRUE(s.RecentEnabled());
        EXPECT_FALSE(s.DemoEnabled());
        EXPECT_EQ(s.m_RecentProjects.size(), 1u);
        EXPECT_EQ(*s.m_RecentProjects[0], file);
        s.OnRecentProject(StartupProjectDialog::kRecentFirst);
        return s.result();
    });
    send(hx::cmd::FILE_NEW);
    EXPECT_EQ(project()->ProjectFilePath(), file);
    EXPECT_EQ(shell->Recent()[0], file);
}

// A save that fails says so once, "Project not saved" with the reason: from
// Save, and from the question Close asks about unsaved changes.
TEST_F(ShellTest, AFailedSaveSaysProjectNotSavedOnce) {
    ASSERT_TRUE(startWithGala());
    // The timelines' folder became a file: no timeline can be written.
    const fs::path timelines = shows / "Gala" / "Database" / "Timeline";
    ASSERT_TRUE(fs::is_directory(timelines));
    fs::remove_all(timelines);
    std::ofstream(timelines) << "not a folder";
    ASSERT_TRUE(send(32808));  // Save
    ASSERT_TRUE(savesSettled());
    project()->m_nUnsavedChanges = 1;
    dialogs->answerMessage(hx::IDYES);  // Close: save the changes? Yes
    ASSERT_TRUE(send(32807));
    std::vector<std::string> errors;
    for (const hx::MessageBoxRequest& m : dialogs->messages())
        if ((m.type & hx::mb::ICON_MASK) == hx::mb::ICONERROR) errors.push_back(m.text);
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& text : errors) {
        EXPECT_EQ(text.rfind("Project not saved", 0), 0u) << text;
        EXPECT_EQ(text.find("Project not saved", 1), std::string::npos) << text;
        EXPECT_GT(text.size(), std::string("Project not saved: ").size()) << text;
    }
    EXPECT_EQ(project()->m_nUnsavedChanges.load(), 1);  // the close stopped, nothing lost
}

// Save As: the project is written under its new name on the save's worker,
// and the program goes on with it once it is there (the recent list, nothing
// left unsaved). One whose folder cannot be made (a file stands in its
// place) says so once and the project keeps its old name and place.
TEST_F(ShellTest, SaveAsWritesUnderTheNewNameAndAFailedOneKeepsTheOld) {
    ASSERT_TRUE(startWithGala());
    const std::string old = project()->ProjectFilePath();
    ++project()->m_nUnsavedChanges;
    expectDialog("NewProjectDialog", newProjectNamed("Encore"));
    ASSERT_TRUE(send(33572));
    ASSERT_TRUE(savesSettled());
    const std::string file = project()->ProjectFilePath();
    EXPECT_NE(file, old);
    EXPECT_EQ(project()->Name(), "Encore");
    EXPECT_EQ(project()->m_nUnsavedChanges.load(), 0);
    EXPECT_EQ(shell->Recent()[0], file);
    EXPECT_TRUE(dialogs->messages().empty());
    {
        CProject reopened;
        ASSERT_EQ(reopened.Open(file.c_str()), 0) << reopened.GetLastError();
        EXPECT_EQ(reopened.Name(), "Encore");
    }

    // Where the dialog puts a new project: beside the one just written.
    std::ofstream(fs::path(file).parent_path().parent_path() / "Blocked") << "not a folder";
    expectDialog("NewProjectDialog", newProjectNamed("Blocked"));
    ASSERT_TRUE(send(33572));
    ASSERT_TRUE(savesSettled());
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->messages()[0].text.rfind("Project not saved", 0), 0u)
        << dialogs->messages()[0].text;
    EXPECT_EQ(project()->ProjectFilePath(), file);
    EXPECT_EQ(shell->Recent()[0], file);
}

TEST_F(ShellTest, RestoreFromBackupAsksToSaveAndStopsPlaybackFirst) {
    ASSERT_TRUE(startWithGala());
    project()->m_nUnsavedChanges = 1;
    kernel()->m_nPlayState = 1;
    dialogs->answerMessage(hx::IDCANCEL);
    shell->Modals().TakeLog();
    send(33214);
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->messages()[0].text, "Would you like to save project first?");
    EXPECT_NE(kernel()->m_nPlayState.load(), 1);
    EXPECT_EQ(shell->Modals().TakeLog(), "");  // cancelled before the restore dialog
    EXPECT_EQ(project()->m_nUnsavedChanges.load(), 1);

    // No: the restore dialog runs on the backups of the project.
    dialogs->answerMessage(hx::IDNO);
    expectDialog("ProjectRestoreDialog", cancel);
    send(33214);
}

TEST_F(ShellTest, RecodeReportIsImportedOnlyForARegularFileWithACleanPath) {
    ASSERT_TRUE(startWithGala());
    const fs::path media = tmp / "clip.wav";
    writeToneWav(media);
    fs::create_directories(tmp / "folder.avi");
    // What the repository window imported: the clips of its active repository.
    auto appended = [] {
        RepositoryDialog* d =
            repositoryFrame() ? repositoryFrame()->View()->GetActiveDialog() : nullptr;
        return d && d->view ? d->view->m_Repository.clips.GetSize() : -1;
    };
    const int before = appended();
    ASSERT_GE(before, 0);
    struct Case {
        std::string path;
        int16_t kind;
        int32_t code;
        bool imported;
    };
    const Case cases[] = {
        {media.string(), 10, 15005, true},
        {(tmp / "folder.avi").string(), 10, 15005, false},  // not a regular file
        {"clip.wav", 10, 15005, false},  // relative
        {(tmp / ".." / tmp.filename() / "clip.wav").string(), 10, 15005, false},  // ".." component
        {(tmp / "missing.avi").string(), 10, 15005, false},
        {media.string(), 10, 15006, false},  // another request
        {media.string(), 11, 15005, false},  // another kind
    };
    int expected = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char packet[ExtSrvSync::kDatagramSize] = {};
        const int32_t group = 10000;
        std::memcpy(packet, &c.kind, 2);
        std::memcpy(packet + 8, &group, 4);
        std::memcpy(packet + 12, &c.code, 4);
        std::memcpy(packet + 20, c.path.data(), c.path.size());
        // The link's receiving thread delivers it; the window is reached on
        // the UI thread meanwhile.
        std::atomic<bool> done{false};
        std::thread link([&] {
            shell->ViewerLink()->OnDatagram(packet, sizeof packet);
            done = true;
        });
        waitFor([&] { return done.load(); });
        link.join();
        if (c.imported) ++expected;
        // Imports are queued for the UI thread: wait for one, or long enough
        // to see a wrong one.
        if (c.imported)
            waitFor([&] { return appended() == expected; });
        else
            waitFor([&] { return appended() != expected; }, std::chrono::milliseconds(200));
        EXPECT_EQ(appended(), expected);
    }
    // The clip refers to the file, with the case of its name kept.
    RepositoryDialog* active = repositoryFrame()->View()->GetActiveDialog();
    const CComponent* last = active->view->m_Repository.clips.GetAt(expected - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(last->header.mediaPath), media.string());
    EXPECT_EQ(+last->header.kind, kClipAudio);
    // A short datagram is dropped before anything reads it.
    char small[100] = {};
    EXPECT_EQ(shell->ViewerLink()->OnDatagram(small, sizeof small), -1);
    // A text field without its terminator is read within the datagram.
    char full[ExtSrvSync::kDatagramSize];
    std::memset(full, 'a', sizeof full);
    const int16_t kind = 10;
    const int32_t group = 10000, code = 15005;
    std::memcpy(full, &kind, 2);
    std::memcpy(full + 8, &group, 4);
    std::memcpy(full + 12, &code, 4);
    EXPECT_EQ(CDmxHalvexApp::OnViewerLinkRequest(full, 10, shell.get()), 0);
    waitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(appended(), expected);

    // Through the socket from a loopback sender, on the port the program
    // listens on (its own when another program holds the fixed one).
    ASSERT_TRUE(shell->ViewerLink()->IsListening());
    {
        char packet[ExtSrvSync::kDatagramSize] = {};
        std::memcpy(packet, &kind, 2);
        std::memcpy(packet + 8, &group, 4);
        std::memcpy(packet + 12, &code, 4);
        std::memcpy(packet + 20, media.c_str(), media.string().size());
        CBroadCast sender(1, 0, "127.0.0.1");
        ASSERT_EQ(sender.Start(), 0);
        ASSERT_EQ(sender.SendTo(packet, sizeof packet, "127.0.0.1",
                                shell->ViewerLink()->ReceiveWirePort()),
                  0);
        EXPECT_TRUE(waitFor([&] { return appended() == expected + 1; }));
    }
}

TEST_F(ShellTest, NoticesAreShownOnTheUiThreadFromAnyThread) {
    ASSERT_TRUE(startWithGala());
    std::atomic<bool> started{false};
    ExitDialog& notice = shell->ExitNotice();
    std::thread worker([&] {
        notice.Start();
        started = true;
    });
    waitFor([&] { return started.load(); });
    worker.join();
    // The worker's wait for the UI thread is bounded; on a loaded machine the
    // notice may show after it gave up, so wait for the notice itself.
    ASSERT_TRUE(waitFor([&] { return notice.Window() && notice.Window()->isVisible(); }));
    EXPECT_EQ(notice.Window()->thread(), QCoreApplication::instance()->thread());
    EXPECT_TRUE(notice.Window()->isVisible());
    notice.Stop();
    EXPECT_FALSE(notice.Window()->isVisible());
    notice.Stop();  // a second Stop does nothing

    // Two warnings from a playback thread: the second text in the same window.
    std::thread player([] {
        mainFrame()->WarningWindow()->ShowWarning(QStringLiteral("Invalid Selection!"));
        mainFrame()->WarningWindow()->ShowWarning(QStringLiteral("Play Stopped on Frame Lost."));
    });
    player.join();
    EXPECT_TRUE(waitFor([] {
        return mainFrame()->WarningWindow()->ShownText() ==
            QStringLiteral("Play Stopped on Frame Lost.");
    }));
    EXPECT_TRUE(mainFrame()->WarningWindow()->isVisible());
    mainFrame()->WarningWindow()->Hide();
    EXPECT_FALSE(mainFrame()->WarningWindow()->isVisible());
}

// A start from another thread while the UI thread is busy gives up its wait;
// the notice freed before the UI thread comes to the start is not reached
// then, and no notice window is made.
TEST_F(ShellTest, ANoticeStartThatGaveUpWaitingFindsNoNoticeOnceItWent) {
    auto notice = std::make_unique<ExitDialog>();
    std::thread worker([&] { notice->Start(); });
    worker.join();  // this UI thread runs no events meanwhile
    notice.reset();
    hx::drainUiQueue();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_NE(label->text(), QStringLiteral("Closing Application... Wait..."));
        }
    }
}

// The engine reports a frame loss from its own threads: the main window's
// warning window shows it. The program's end frees the window, and a report
// the engine still had queued then finds no window instead of a freed one.
TEST_F(ShellTest, EngineFrameLossWarnsInTheMainWindowWhileItLives) {
    ASSERT_TRUE(startWithGala());
    ASSERT_NE(shell->RunningKernel(), nullptr);
    const EngineReport report = shell->RunningKernel()->Parts().report;
    std::thread engine([&] { report.Message("Play Stopped on Frame Lost."); });
    engine.join();
    ASSERT_TRUE(waitFor([] { return mainFrame()->WarningWindow()->isVisible(); }));
    EXPECT_EQ(mainFrame()->WarningWindow()->ShownText(),
              QStringLiteral("Play Stopped on Frame Lost."));
    const QPointer<CMainFrame> frame = mainFrame();
    stop();
    EXPECT_TRUE(frame.isNull());
    std::thread late([&] { report.Message("Play Stopped on Frame Lost."); });
    late.join();
    hx::drainUiQueue();
}

TEST_F(ShellTest, FixtureEditorMainTabIsTheLibraryPanelWhoseEditsRebuildTheTabs) {
    expectDialog("StartupProjectDialog", chooseExit);
    ASSERT_TRUE(start());
    ASSERT_TRUE(WriteDefaultFixtureCue(prog, 8000));
    int seen = 0;
    expectDialog("FixtureMainDialog", [&seen](CCustomDialog& d) {
        auto& f = dynamic_cast<FixtureMainDialog&>(d);
        auto* panel = dynamic_cast<hx::fixtures::FixtureSelection*>(f.LibraryPage().widget);
        if (!panel) return 2;
        seen = 1;
        EXPECT_TRUE(panel->isVisible());  // the first tab
        EXPECT_EQ(panel->ClipFixtures()->count(), 2);
        EXPECT_EQ(f.Tabs().FixtureTabCount(), 2);
        // The panel removes a fixture: the editor takes its clip and builds
        // its tabs again.
        panel->ClipFixtures()->setCurrentRow(0);
        panel->Remove();
        EXPECT_EQ(f.Tabs().FixtureTabCount(), 1);
        EXPECT_EQ(const_cast<CComponent&>(f.Clip()).fixtures.GetSize(), 1);
        return 2;
    });
    EXPECT_TRUE(send(32909));
    EXPECT_EQ(seen, 1);
}

// The editor of fixture files has no Apply: it is hidden, and its command
// does nothing there.
TEST_F(ShellTest, FixtureEditorOfFilesShowsNoApply) {
    expectDialog("StartupProjectDialog", chooseExit);
    ASSERT_TRUE(start());
    int seen = 0;
    expectDialog("FixtureMainDialog", [&seen](CCustomDialog& d) {
        seen = 1;
        EXPECT_TRUE(d.isVisible());
        const QWidget* apply = d.GetDlgItem(3);
        EXPECT_TRUE(apply == nullptr || !apply->isVisible());
        for (int id : {11, 19, 10, 2}) {
            const QWidget* b = d.GetDlgItem(id);
            EXPECT_TRUE(b && b->isVisible()) << id;
        }
        hx::CommandBus::instance().send(&d, 3);
        EXPECT_TRUE(d.isVisible());
        return 2;
    });
    EXPECT_TRUE(send(32909));
    EXPECT_EQ(seen, 1);
}

// The fixture library the program ships: the Fixture Editor lists every
// group in its order and every file of it, and adds each one to the cue it
// edits (its first fixture, as "Add To Fixture" does), one tab each.
TEST_F(ShellTest, FixtureEditorListsAndAddsEveryShippedLibraryFixture) {
    std::map<std::string, std::vector<std::string>> files;
    ASSERT_TRUE(copyShippedLibrary(prog, &files));
    ASSERT_EQ(files.size(), 8u);
    expectDialog("StartupProjectDialog", chooseExit);
    ASSERT_TRUE(start());
    std::vector<std::string> groups;
    int added = 0;
    expectDialog("FixtureMainDialog", [&](CCustomDialog& d) {
        auto& editor = dynamic_cast<FixtureMainDialog&>(d);
        auto* panel = dynamic_cast<hx::fixtures::FixtureSelection*>(editor.LibraryPage().widget);
        if (!panel) return 2;
        for (int g = 0; g < panel->Groups()->count(); ++g) {
            groups.push_back(panel->Groups()->item(g)->text().toStdString());
            panel->Groups()->setCurrentRow(g);
            EXPECT_TRUE(waitFor([&] { return !panel->GroupLoading(); }));
            const std::string folder =
                fs::path(panel->GroupList()[static_cast<size_t>(g)].folder).filename().string();
            QListView* cells = panel->View()->Cells();
            EXPECT_EQ(cells->model()->rowCount(), static_cast<int>(files[folder].size())) << folder;
            for (int row = 0; row < cells->model()->rowCount(); ++row) {
                cells->selectionModel()->setCurrentIndex(cells->model()->index(row, 0),
                                                         QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
                CComponent item;
                EXPECT_TRUE(panel->GetClickedLibraryClip(&item)) << folder << " " << row;
                EXPECT_EQ(item.header.kind, kClipDmx);
                if (item.fixtures.GetSize() == 0) {
                    ADD_FAILURE() << folder << " " << row << " holds no fixture";
                    return 2;
                }
                const std::string first = item.fixtures.GetAt(0)->name;
                const char* shots = std::getenv("HALVEX_SHOT_DIR");
                if (shots && folder == "[04]Moving Heads" && row == 0) {
                    panel->RefreshInfo(true);
                    fs::create_directories(shots);
                    d.grab().save(
                        QString::fromStdString(std::string(shots) + "/fixture-editor-library.png"));
                }
                panel->AddToFixture();
                ++added;
                if (panel->ClipFixtures()->count() != added) {
                    ADD_FAILURE() << folder << " " << row << " was not added";
                    return 2;
                }
                EXPECT_EQ(panel->ClipFixtures()->item(added - 1)->text().toStdString(), first);
                EXPECT_EQ(editor.Tabs().FixtureTabCount(), added);
            }
        }
        return 2;
    });
    EXPECT_TRUE(send(32909));
    EXPECT_EQ(groups,
              (std::vector<std::string>{"Dimmers", "Pars", "LED Bars", "Moving Heads", "Strobes",
                                        "Atmosphere", "Fireworks", "Controls"}));
    size_t total = 0;
    for (const auto& [group, names] : files) total += names.size();
    EXPECT_EQ(added, static_cast<int>(total));
}

// Fixtures added from the library in the Fixture Editor are in the files
// its Save and Save As write: opened again (Load), the editor shows them.
TEST_F(ShellTest, LibraryFixturesAddedInTheEditorAreInTheFilesItSaves) {
    std::map<std::string, std::vector<std::string>> files;
    ASSERT_TRUE(copyShippedLibrary(prog, &files));
    expectDialog("StartupProjectDialog", chooseExit);
    ASSERT_TRUE(start());
    const fs::path first = tmp / "first.FIX", second = tmp / "second.FIX";
    dialogs->answerFile(first.string());  // the first Save asks where: a new file
    dialogs->answerFile(second.string());  // Save As
    std::vector<std::string> savedFirst, savedSecond;
    expectDialog("FixtureMainDialog", [&](CCustomDialog& d) {
        auto& editor = dynamic_cast<FixtureMainDialog&>(d);
        auto* panel = dynamic_cast<hx::fixtures::FixtureSelection*>(editor.LibraryPage().widget);
        if (!panel) {
            ADD_FAILURE() << "the editor has no library page";
            return 2;
        }
        // The operator picks a group, clicks its first fixture, then Add To
        // Fixture.
        auto addFromLibrary = [&](int group) {
            panel->Groups()->setCurrentRow(group);
            ASSERT_TRUE(waitFor([&] { return !panel->GroupLoading(); }));
            QListView* cells = panel->View()->Cells();
            ASSERT_GT(cells->model()->rowCount(), 0) << group;
            const QRect cell = cells->visualRect(cells->model()->index(0, 0));
            QTest::mouseClick(cells->viewport(), Qt::LeftButton, {}, cell.center());
            const int before = panel->ClipFixtures()->count();
            clickControl(*panel, 8);
            EXPECT_EQ(panel->ClipFixtures()->count(), before + 1) << group;
        };
        addFromLibrary(0);
        clickControl(d, 19);  // Save
        addFromLibrary(1);
        clickControl(d, 19);  // Save, into the file chosen before
        savedFirst = fixtureNames(editor.Clip());
        addFromLibrary(2);
        clickControl(d, 10);  // Save As
        savedSecond = fixtureNames(editor.Clip());
        EXPECT_EQ(editor.Tabs().FixtureTabCount(), 3);
        return 2;
    });
    EXPECT_TRUE(send(32909));
    ASSERT_EQ(savedFirst.size(), 2u);
    ASSERT_EQ(savedSecond.size(), 3u);
    for (const auto& [file, names] : {std::pair{first, savedFirst}, {second, savedSecond}}) {
        dialogs->answerFile(file.string());
        std::vector<std::string> loaded;
        int tabs = 0;
        expectDialog("FixtureMainDialog", [&](CCustomDialog& d) {
            clickControl(d, 11);  // Load
            auto& editor = dynamic_cast<FixtureMainDialog&>(d);
            loaded = fixtureNames(editor.Clip());
            tabs = editor.Tabs().FixtureTabCount();
            return 2;
        });
        EXPECT_TRUE(send(32909));
        EXPECT_EQ(loaded, names) << file;
        EXPECT_EQ(tabs, static_cast<int>(names.size())) << file;
    }
    EXPECT_TRUE(dialogs->messages().empty());
}

TEST_F(ShellTest, FixtureEditorOpensOnAScratchDmxCueEvenWithADamagedDefaultFile) {
    expectDialog("StartupProjectDialog", chooseExit);
    ASSERT_TRUE(start());
    std::ofstream(prog / "DEFAULT.FIX") << "damaged";
    expectDialog("FixtureMainDialog", [](CCustomDialog& d) {
        auto& f = dynamic_cast<FixtureMainDialog&>(d);
        EXPECT_EQ(f.m_nMode, 0);
        EXPECT_EQ(f.m_nLeft, 100);
        EXPECT_EQ(f.m_nTop, 10);
        f.m_nLeft = 321;  // the editor was moved
        return 1;
    });
    EXPECT_TRUE(send(32909));
    EXPECT_EQ(FixtureEditorClip().header.kind, 6);
    EXPECT_EQ(std::string(FixtureEditorClip().header.mediaPath),
              GetProgramFolders().fixturesCustom + "/NONAME.FIX");
    expectDialog("FixtureMainDialog", [](CCustomDialog& d) {
        EXPECT_EQ(dynamic_cast<FixtureMainDialog&>(d).m_nLeft, 321);  // kept between runs
        return 2;
    });
    EXPECT_TRUE(send(32909));
}

TEST_F(ShellTest, NewTimelineTakesTheDialogTimesAndZoomToolToggles) {
    ASSERT_TRUE(startWithGala());
    const int before = project()->m_pTimelines->GetCount();
    expectDialog("NewTimelineDialog", [](CCustomDialog& d) {
        auto& t = dynamic_cast<NewTimelineDialog&>(d);
        EXPECT_EQ(t.Edit(0)->text().toStdString(), "Timeline2");  // the next free name
        t.Edit(1)->setText(QStringLiteral("Opening"));
        t.Edit(3)->setText(QStringLiteral("00:00:00:00"));
        t.Edit(4)->setText(QStringLiteral("00:10:00:00"));
        t.accept();
        return t.result();
    });
    EXPECT_TRUE(send(32784));
    ASSERT_EQ(project()->m_pTimelines->GetCount(), before + 1);
    CTimeline* added = project()->m_pTimelines->GetAt(before);
    EXPECT_STREQ(added->header.title, "Opening");
    const double start = added->header.timecodeOffset, length = added->header.length;
    EXPECT_DOUBLE_EQ(start, 0.0);
    EXPECT_DOUBLE_EQ(length, 600000.0);
    EXPECT_GT(added->tracks.GetCount(), 0);
    waitFor([this] { return shell->m_nAutoSaveWorkers.load() == 0; });

    // Z twice: the zoom tool on, then off.
    EXPECT_TRUE(send(32921));
    EXPECT_EQ(mainFrame()->Timelines().editState.load(), 10);
    EXPECT_TRUE(send(32921));
    EXPECT_EQ(mainFrame()->Timelines().editState.load(), 0);
}

// Commands whose windows are not built yet are greyed, through the same
// update-UI query the menus and the tool bar ask; a command that runs and
// fails says why; the fixture folder goes to the desktop's opener as one
// argument.
TEST_F(ShellTest, CommandsThatCannotWorkAreGreyedAndFailuresAreSaid) {
    ASSERT_TRUE(startWithGala());
    struct Case {
        int id;
        const char* what;
    } greyed[] = {
        {33675, "Export DMX Tracks"},
        {33824, "Open External 3D Viewer"},
        {42778, "3D viewer button"},
    };
    for (const Case& c : greyed)
        EXPECT_FALSE(hx::CommandBus::instance().queryUi(mainFrame(), c.id).enabled) << c.what;
    // The timeline and repository windows and the frame export are real:
    // enabled; so are the timeline view's information, zoom and export commands.
    for (int id : {32787, 32806, 32808, 33723, hx::cmd::HELP, 42773, 32788, 32916, 32836, 33311,
                   33312, 33676})
        EXPECT_TRUE(hx::CommandBus::instance().queryUi(mainFrame(), id).enabled) << id;
    // The Repository menu addresses the repository window.
    EXPECT_TRUE(hx::CommandBus::instance().queryUi(repositoryFrame(), 32793).enabled);

    // Run anyway (a key still reaches them): the viewer says it is not
    // installed; the missing user guide says so.
    dialogs->answerMessage(1);
    send(33824);
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_NE(dialogs->messages()[0].text.find("not installed"), std::string::npos)
        << dialogs->messages()[0].text;
    dialogs->answerMessage(1);
    send(hx::cmd::HELP);
    ASSERT_EQ(dialogs->messages().size(), 2u);
    EXPECT_NE(dialogs->messages()[1].text.find("halvex_UserGuide.pdf"), std::string::npos);

    // The fixture folder: the opener gets the folder, whatever it is called.
    const fs::path record = tmp / "opened.txt";
    const fs::path opener = tmp / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << record.string()
                          << "'\nexit ${OPENER_EXIT:-0}\n";
    fs::permissions(opener, fs::perms::owner_all);
    hx::setDesktopOpenerForTests(opener.string(), false);
    send(33723);
    char fixtures[kPathBufferSize] = {};
    GetFixturesFolder(fixtures);
    std::string seen;
    std::getline(std::ifstream(record), seen);
    EXPECT_EQ(seen, std::string(fixtures) + "|");
    EXPECT_EQ(dialogs->messages().size(), 2u);  // nothing to say
    // An opener that fails: the message says the folder and why.
    hx::setDesktopOpenerForTests((tmp / "no-such-opener").string(), false);
    dialogs->answerMessage(1);
    send(33723);
    hx::setDesktopOpenerForTests({}, true);
    ASSERT_EQ(dialogs->messages().size(), 3u);
    EXPECT_NE(dialogs->messages()[2].text.find("could not be started"), std::string::npos)
        << dialogs->messages()[2].text;
}

// The program's keys for the level, fade and clip-setting commands reach the
// active timeline view; one the media repository shares goes to the
// repository while it is the active window.
TEST_F(ShellTest, LevelKeysReachTheActiveTimelineView) {
    ASSERT_TRUE(startWithGala());
    ASSERT_NE(timelineFrame(), nullptr);
    TimelineDialog* d = timelineFrame()->View()->GetActiveTimelineDialog();
    ASSERT_TRUE(d && d->View());
    std::vector<int> heard;
    d->View()->commandTrace = [&](int id) { heard.push_back(id); };
    QMdiArea* area = timelineFrame()->mdiArea();
    ASSERT_NE(area, nullptr);
    area->setActiveSubWindow(timelineFrame());
    const std::vector<int>& ids = LevelCommandIds();
    std::vector<int> keyed;
    for (const hx::accel::Entry& e : hx::accel::ProgramTable())
        if (std::find(ids.begin(), ids.end(), e.command) != ids.end() &&
            std::find(keyed.begin(), keyed.end(), e.command) == keyed.end())
            keyed.push_back(e.command);
    ASSERT_GE(keyed.size(), 10u);  // Alt+A, Shift+B, Ctrl+B, Shift+F, ...
    for (int id : keyed) {
        heard.clear();
        send(id);  // nothing is selected: no dialog opens
        EXPECT_EQ(heard, std::vector<int>{id}) << id;
    }
    EXPECT_EQ(unexpected, "");
    // Alt+C sets the base channels of the repository's clips there.
    ASSERT_NE(repositoryFrame(), nullptr);
    RepositoryDialog* repository = repositoryFrame()->View()->GetActiveDialog();
    ASSERT_TRUE(repository && repository->view && repository->view->hasHandler(32966));
    area->setActiveSubWindow(repositoryFrame());
    ASSERT_EQ(area->activeSubWindow(), repositoryFrame());
    heard.clear();
    send(32966);
    EXPECT_TRUE(heard.empty());
    area->setActiveSubWindow(timelineFrame());
    send(32966);
    EXPECT_EQ(heard, std::vector<int>{32966});
    d->View()->commandTrace = nullptr;
}

// The main tool bar's Variable Speed button: a drawn icon with its tool tip,
// greyed until a clip of the active timeline is selected (as are the other
// clip tools of the bar), and a click arms that view's variable-speed edge
// drag.
TEST_F(ShellTest, VariableSpeedButtonArmsTheSpeedDragOfTheActiveView) {
    ASSERT_TRUE(startWithGala());
    ASSERT_NE(timelineFrame(), nullptr);
    CTimeline* t = project()->m_pTimelines->GetAt(0);
    ASSERT_NE(t, nullptr);
    CTrack* track = nullptr;
    for (CTrack* k : t->tracks.RawArray())
        if (!track && k->header.kind == 1) track = k;
    ASSERT_NE(track, nullptr);
    auto* c = new CComponent();
    c->header.kind = kClipVideo;
    c->header.speed = 1.0f;
    c->header.timelineStart = 2000.0;
    c->header.timelineEnd = 9000.0;
    c->header.mediaLength = 7000.0;
    track->clips.Add(c);
    const ObjectId id = c->header.id;
    timelineFrame()->View()->RefreshActiveTimeline();
    TimelineDialog* d = timelineFrame()->View()->GetActiveTimelineDialog();
    ASSERT_TRUE(d && d->View());
    // The timeline windows work on the program's one shared state.
    EXPECT_EQ(&d->View()->Shared(), &mainFrame()->Timelines());
    QMdiArea* area = timelineFrame()->mdiArea();
    ASSERT_NE(area, nullptr);
    area->setActiveSubWindow(timelineFrame());

    QAction* button = nullptr;
    for (QAction* a : mainFrame()->ToolBar()->actions())
        if (hx::commandIdOf(a) == 32908) button = a;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->icon().name(), QStringLiteral("halvex-variable-speed"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Variable Speed"));
    const uint16_t language = g_nUiLanguage.load();
    g_nUiLanguage = hx::kLangItalian;
    EXPECT_EQ(hx::toolTipOf(hx::loadString(32908)), "Velocità variabile");
    g_nUiLanguage = language;
    EXPECT_TRUE(waitFor([&] { return !button->isEnabled(); }));

    d->View()->SelectByIdOnAllTracks(id, 2);
    ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }));
    // Its neighbours, the other clip tools of the view, follow the same way.
    for (QAction* a : mainFrame()->ToolBar()->actions()) {
        const int tool = hx::commandIdOf(a);
        if (tool == 32811 || (tool >= 32812 && tool <= 32813) || tool == 32933 ||
            (tool >= 32912 && tool <= 32913)) {
            EXPECT_TRUE(a->isEnabled()) << tool;
        }
    }
    std::vector<int> heard;
    d->View()->commandTrace = [&](int command) { heard.push_back(command); };
    d->View()->Shared().varTrimMode = 0;
    button->trigger();
    EXPECT_TRUE(waitFor([&] { return d->View()->Shared().varTrimMode != 0; }));
    EXPECT_EQ(heard, std::vector<int>{32908});
    d->View()->commandTrace = nullptr;
    d->View()->Shared().varTrimMode = 0;
}
