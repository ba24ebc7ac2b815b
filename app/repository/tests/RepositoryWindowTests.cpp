// The repository window over a real project: the tabs and their commands,
// the browser's grid and cells, imports, and the screenshot of a browser with
// pictures and an envelope made by the caches.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <fstream>

#include "app/model/Project.h"
#include "app/media/MediaImport.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryView.h"
#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "app/repository/tests/CacheTestSupport.h"
#include "app/windows/ModalRunner.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "common/media/tests/TestMedia.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;
using cache_test::scratch;
using cache_test::waitFor;

namespace {

// Copies text into a fixed char field and cuts what does not fit. strncpy leaves no terminator
// when the text fills the field, so the last byte is set by hand. The size must be at least 1,
// because size - 1 would wrap around for 0.
void setText(char* out, size_t size, const std::string& text) {
    std::strncpy(out, text.c_str(), size - 1);
    out[size - 1] = '\0';
}

// Builds a clip on the heap for a test. The callers hand the pointer to a clip list with Add and
// do not delete it themselves. Fields not set here keep what the constructor gave them, so a test
// sets marks, in points or the missing flag on the result.
CComponent* makeClip(int kind, const std::string& name, const std::string& path) {
    auto* c = new CComponent();
    c->header.kind = kind;
    setText(c->header.name, sizeof c->header.name, name);
    setText(c->header.mediaPath, sizeof c->header.mediaPath, path);
    // Length, file duration and timeline end agree, so the clip covers its whole file. The unit is
    // milliseconds: the grid test reads 4000 back as 00:00:04:00.
    c->header.mediaLength = 4000;
    c->header.fileDuration = 4000;
    c->header.timelineEnd = 4000;
    return c;
}

// Fixture with a fresh project of four repositories, the two caches and scripted dialogs. A test
// first changes the repositories as it needs them and then calls open(), since the window is built
// from the state found at that moment.
class RepositoryWindow : public ::testing::Test {
protected:
    // Runs before each test. The scratch folder comes first because the project and both cache
    // folders lie below it, and a project that cannot be created ends the setup at once.
    void SetUp() override {
        base = scratch("repo-window");
        ASSERT_EQ(project.New(base.string().c_str(), "Show"), 0);
        for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) add(name, name);
        thumbs.SetFolder((base / "Show" / "Tmp").string().c_str());
        waves.SetFolder((base / "Show" / "WaveForm").string().c_str());
        thumbs.Init(720, 576);
        waves.Init();
        // The configuration is global and outlives a test; the cell size test leaves another value
        // in it. Both settings are therefore written again each time. The default image size of
        // ten seconds is what the import test later finds as a still's length of 10000.
        g_ConfigStore.mainConfig.iThumbSize = 1;
        std::snprintf(g_ConfigStore.mainConfig.sDefaultImageSize,
                      sizeof g_ConfigStore.mainConfig.sDefaultImageSize, "00:00:10:00");
    }
    // Destroys the window while the project, the caches, the timeline state and the modal runner
    // still exist, as it was given pointers to all of them.
    void TearDown() override { frame.reset(); }
    // Creates a repository and hands it to the project. The returned pointer lets a caller go on
    // filling it but is not the caller's to delete.
    CRepository* add(const std::string& name, const std::string& title) {
        auto* r = new CRepository();
        setText(r->header.name, sizeof r->header.name, name);
        setText(r->header.title, sizeof r->header.title, title);
        project.AddRepository(r);
        return r;
    }
    // Saves the repositories first so that their .Hxr files exist for tests that pick or duplicate
    // one, then wires the fixture's objects into the window and shows it. The tool paths are
    // copied here, so a change to them after this call does not reach the window.
    void open() {
        project.SaveAllRepositories(nullptr);
        hx::repo::RepositoryParts parts;
        parts.project = &project;
        parts.thumbnails = &thumbs;
        parts.waveforms = &waves;
        parts.timelines = &timelineState;
        // The callback looks at the timelines member when it is called, not when it is made. A
        // test can therefore create the timeline window after open() and drop it again, and with
        // none present the call does nothing.
        parts.showTimelines = [this] {
            if (!timelines) return;
            timelines->showNormal();
            timelines->raise();
        };
        parts.modals = &modals;
        parts.tools = tools;
        frame = std::make_unique<CRepositoryFrame>(nullptr, parts);
        frame->resize(900, 520);
        frame->show();
    }
    CRepositoriesView* tabs() { return frame->View(); }
    // Asks the active tab for its view on each call, so it needs open() first. Call it again after
    // the tabs were rebuilt instead of keeping an older pointer.
    CRepositoryView* browser() { return tabs()->GetActiveDialog()->view; }
    // Reads the names from the project and not from the tabs, so a comparison proves that the
    // project itself was reordered.
    std::vector<std::string> order() {
        std::vector<std::string> names;
        for (CRepository* r : project.m_pRepositories->RawArray()) names.push_back(r->header.name);
        return names;
    }

    fs::path base;
    CProject project;
    ThumbnailServer thumbs;
    WaveFormServer waves;
    // Answers are queued before the command that asks for them, and the messages shown are read
    // back afterwards.
    hx::ScriptedDialogs dialogs;
    hx::tl::TimelineState timelineState;
    // The timeline window the tool bar's keys bring forward (none: nothing).
    std::unique_ptr<CTimelineFrame> timelines;
    // Runs the frame's dialogs; a test gives it the script that answers them.
    hx::app::ModalRunner modals;
    hx::repo::MediaToolPaths tools;
    std::unique_ptr<CRepositoryFrame> frame;
};

TEST_F(RepositoryWindow, TabsShowTitlesAndWatchMarksAndReorderTheProject) {
    // Both the import switch and the empty title are set before open(), as the tab texts are first
    // made there.
    CRepository* beta = project.m_pRepositories->GetAt(1);
    beta->extension[264] = 1;  // folder import switched on
    project.m_pRepositories->GetAt(2)->header.title[0] = '\0';
    open();
    ASSERT_EQ(tabs()->TabCount(), 4);
    EXPECT_EQ(tabs()->TabText(0), "Alpha");
    EXPECT_EQ(tabs()->TabText(1), "* Beta");
    EXPECT_EQ(tabs()->TabText(2), "Gamma");  // no title: its name

    // Move Left on the third of four tabs.
    ASSERT_EQ(tabs()->ShowTab(2), 0);
    // The counter is compared with its earlier value because preparing the project may already
    // have raised it.
    const int changes = project.m_nUnsavedChanges.load();
    // Gamma goes from index 2 to 1 and Beta takes its place at 2. The current tab follows the
    // moved repository, so it is 1 afterwards.
    tabs()->OnCommand(33657);
    EXPECT_EQ(order(), (std::vector<std::string>{"Alpha", "Gamma", "Beta", "Delta"}));
    EXPECT_EQ(tabs()->CurrentTab(), 1);
    EXPECT_EQ(tabs()->TabText(1), "Gamma");
    EXPECT_EQ(tabs()->TabText(2), "* Beta");
    EXPECT_GT(project.m_nUnsavedChanges.load(), changes);
    // At the edges nothing moves.
    tabs()->ShowTab(0);
    // On the first tab both commands to the left must leave the order alone, and on the last tab
    // both commands to the right.
    tabs()->OnCommand(33656);
    tabs()->OnCommand(33657);
    tabs()->ShowTab(3);
    tabs()->OnCommand(33658);
    tabs()->OnCommand(33659);
    EXPECT_EQ(order(), (std::vector<std::string>{"Alpha", "Gamma", "Beta", "Delta"}));
    // From the last tab this one jumps to the front instead of moving one step: Delta goes from 3
    // to 0 and the other three shift right by one.
    tabs()->OnCommand(33656);
    EXPECT_EQ(order(), (std::vector<std::string>{"Delta", "Alpha", "Gamma", "Beta"}));
    EXPECT_EQ(tabs()->CurrentTab(), 0);

    // Close asks, and the last repository can be neither closed nor deleted.
    dialogs.answerMessage(hx::IDOK);
    // Delta is still the current tab after the jump, so it is the one closed, and the question has
    // to name it.
    tabs()->OnCommand(32794);
    EXPECT_EQ(project.m_pRepositories->GetSize(), 3);
    EXPECT_NE(dialogs.messages().back().text.find("Delta"), std::string::npos);
    // Two confirmed deletions bring the three remaining repositories down to one. Each round
    // queues its own answer, as each deletion asks again.
    for (int i = 0; i < 2; ++i) {
        dialogs.answerMessage(hx::IDOK);
        tabs()->OnCommand(32863);
    }
    ASSERT_EQ(project.m_pRepositories->GetSize(), 1);
    // With one repository left, none of the six commands may change anything or even ask. The
    // message count is kept to show that no question appeared.
    const size_t asked = dialogs.messages().size();
    for (int id : {32794, 32863, 33656, 33657, 33658, 33659}) tabs()->OnCommand(id);
    EXPECT_EQ(project.m_pRepositories->GetSize(), 1);
    EXPECT_EQ(dialogs.messages().size(), asked);
}

TEST_F(RepositoryWindow, OpenRefusesOpenAndDamagedFilesAndKeepsNamesInsideTheProject) {
    open();
    const std::string folder = project.RepositoryFolder();
    // Already open.
    dialogs.answerFile(folder + "Alpha.Hxr");
    tabs()->OnCommand(32793);
    // Stops the test here if no message came, because back() on an empty list is undefined.
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_EQ(dialogs.messages().back().text, "Repository already open!");
    EXPECT_EQ(project.m_pRepositories->GetSize(), 4);

    // A file the reader refuses adds nothing.
    const fs::path elsewhere = scratch("repo-elsewhere");
    // Forty equal bytes do not make a repository file. The reader's refusal must come back as -1
    // and leave the project at four repositories.
    std::ofstream(elsewhere / "Broken.Hxr", std::ios::binary) << std::string(40, '\x7f');
    EXPECT_EQ(tabs()->OpenRepositoryFile((elsewhere / "Broken.Hxr").string()), -1);
    EXPECT_EQ(project.m_pRepositories->GetSize(), 4);

    // A name that climbs out of the folder is cut to its last part; the
    // repository gets a fresh id.
    CRepository outside;
    // The name stored inside the file differs from the file's own name, Visitor.Hxr. The checks
    // below show that the stored name decides what the project calls it, after the folder parts
    // are cut off.
    setText(outside.header.name, sizeof outside.header.name, "../../Escape");
    outside.clips.Add(makeClip(kClipAudio, "a.wav", "/m/a.wav"));
    ASSERT_EQ(SaveRepositoryToFile(&outside, (elsewhere / "Visitor.Hxr").string().c_str(), 1), 0);
    ASSERT_EQ(tabs()->OpenRepositoryFile((elsewhere / "Visitor.Hxr").string()), 0);
    ASSERT_EQ(project.m_pRepositories->GetSize(), 5);
    const CRepository* added = project.m_pRepositories->GetAt(4);
    EXPECT_STREQ(added->header.name, "Escape");
    // The unary plus turns each field into a plain value, so the macro does not bind a reference
    // to the field itself. The same form is used for header fields throughout these tests.
    EXPECT_NE(+added->header.id, +outside.header.id);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "Escape.Hxr"));
    // The scratch folder above the project is where a name with leading parent steps could have
    // ended up, so it is checked as well as the proper place.
    EXPECT_FALSE(fs::exists(base / "Escape.Hxr"));
    EXPECT_EQ(tabs()->TabCount(), 5);
}

TEST_F(RepositoryWindow, DuplicateProposesTheFirstFreeNameAndNewIds) {
    open();
    const std::string folder = project.RepositoryFolder();
    std::string proposed;
    // The script stands in for the user: it gets the dialog that the command runs, fills it in and
    // returns the dialog's result. It refers to local variables, so it must not run after this
    // test ends.
    modals.SetScript([&](CCustomDialog& d, const std::string& name) {
        EXPECT_EQ(name, "NewRepositoryDialog");
        auto& dlg = static_cast<NewRepositoryDialog&>(d);
        // The first field is read before anything is changed, so it holds the name the command
        // proposed. The second field takes the title.
        proposed = dlg.Edit(0)->text().toStdString();
        dlg.Edit(1)->setText("Copy of Beta");
        // Clicking the real button with id 1 sends the input through the dialog's own check, which
        // setting a result directly would skip.
        QTest::mouseClick(static_cast<QWidget*>(dlg.GetDlgItem(1)), Qt::LeftButton);
        return d.result();
    });
    const ObjectId betaId = project.m_pRepositories->GetAt(1)->header.id;
    // The chosen file is Beta's own. Since Beta is taken, the first free name is Beta_1, and the
    // dialog is left with that name.
    dialogs.answerFiles({folder + "Beta.Hxr"});
    tabs()->OnCommand(32862);
    EXPECT_EQ(proposed, "Beta_1");
    ASSERT_EQ(project.m_pRepositories->GetSize(), 5);
    const CRepository* copy = project.m_pRepositories->GetAt(4);
    EXPECT_STREQ(copy->header.name, "Beta_1");
    EXPECT_STREQ(copy->header.title, "Copy of Beta");
    EXPECT_NE(+copy->header.id, betaId);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "Beta_1.Hxr"));

    // The dialog itself refuses a name whose file exists, and stays open.
    NewRepositoryDialog dlg(nullptr, 0);
    // Here the dialog is used without the window. The name together with the folder leads to
    // Alpha.Hxr, which open() has saved, so confirming must be refused.
    dlg.m_strName = "Alpha";
    dlg.m_strFolder = folder;
    modals.SetScript([&](CCustomDialog& d, const std::string&) {
        QTest::mouseClick(static_cast<QWidget*>(d.GetDlgItem(1)), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        // The refused click leaves the dialog open without a result of its own, so the script ends
        // the run with 2, and Run hands that value back.
        return 2;
    });
    EXPECT_EQ(modals.Run(dlg, "NewRepositoryDialog"), 2);
    EXPECT_EQ(dialogs.messages().back().text, "File already Exist!");
}

TEST_F(RepositoryWindow, GridShowsItsKindsMissingRowsAndKeepsColumnWidths) {
    CRepository* alpha = project.m_pRepositories->GetAt(0);
    // The stored list mode is set before open(), so the browser starts in the grid without a
    // command.
    alpha->header.savedListMode = 1;
    // Ten clips of different kinds go in and seven rows come out: 6, 7 and 11 are not shown in the
    // grid. A list of kinds in the order added also proves that the rows keep the repository's
    // order.
    for (int kind : {1, 2, 3, 4, 5, 6, 7, 9, 11, 13})
        alpha->clips.Add(makeClip(kind, "kind" + std::to_string(kind),
                                  "/media/clip" + std::to_string(kind) + ".mov"));
    // The first clip has kind 1 and so becomes row 0. Its frame duration of 400000 gives 25.00
    // frames per second, since 10000000 / 400000 = 25.
    CComponent* missing = alpha->clips.GetAt(0);
    missing->header.mediaMissing = 1;
    missing->header.frameDuration = 400000;
    missing->header.fieldOrder = 2;
    open();
    CRepositoryView* v = browser();
    ASSERT_EQ(v->ListMode(), 1);
    QTableView* grid = v->Grid();
    ASSERT_EQ(grid->model()->rowCount(), 7);  // kinds 1, 2, 3, 4, 5, 9, 13
    std::vector<int> kinds;
    for (int r = 0; r < 7; ++r) kinds.push_back(v->GridModel()->RowAt(r).header.kind);
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 3, 4, 5, 9, 13}));
    // Reads the text a cell displays through the model, so these checks do not depend on what is
    // scrolled into view.
    auto text = [&](int row, int col) {
        return grid->model()->index(row, col).data().toString().toStdString();
    };
    EXPECT_EQ(text(0, 10), "mov");
    EXPECT_EQ(text(0, 11), "25.00");
    EXPECT_EQ(text(0, 14), "Field2");
    // Row 1 was left without a frame duration, and its rate is shown empty and not as zero.
    EXPECT_EQ(text(1, 11), "");
    EXPECT_EQ(text(0, 5), "00:00:04:00");

    // Pixel check: the missing clip's row is drawn on its warning colour.
    QApplication::processEvents();
    // Positions are taken after the pending events have run, so that the layout and the first
    // painting are done.
    const QRect cell = grid->visualRect(grid->model()->index(0, 2));
    const QImage shot = grid->viewport()->grab().toImage();
    // The sample point lies about five sixths of the way across the cell, where a short text is
    // less likely to cover the background. Row 1 serves as the counter-check, as its clip is not
    // missing.
    EXPECT_EQ(shot.pixelColor(cell.center() + QPoint(cell.width() / 3, 0)), QColor(127, 40, 46));
    const QRect other = grid->visualRect(grid->model()->index(1, 2));
    EXPECT_NE(shot.pixelColor(other.center() + QPoint(other.width() / 3, 0)), QColor(127, 40, 46));

    // Shift-click selects the range between the two rows.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(1, 3)).center());
    // The plain click on row 1 sets the start and this one extends to row 4, which makes four
    // clips.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      grid->visualRect(grid->model()->index(4, 3)).center());
    CComponentList selected;
    EXPECT_EQ(v->CollectClips(&selected, false), 4);
    // The value 2 marks the clicked clip and 1 a clip that is merely selected. After the
    // Shift-click the start of the range is still the clicked one.
    EXPECT_EQ(selected.GetAt(0)->selection, 2);
    EXPECT_EQ(selected.GetAt(3)->selection, 1);

    // A width set by the user comes back after the tabs are rebuilt.
    grid->horizontalHeader()->resizeSection(2, 333);
    // Rebuilding the tabs must carry the width over. It is checked in the new view, fetched again
    // through browser(), and in the project's repository.
    tabs()->OnUpdate();
    EXPECT_EQ(browser()->Grid()->columnWidth(2), 333);
    EXPECT_EQ(+project.m_pRepositories->GetAt(0)->header.columnWidths[2], 333);
}

TEST_F(RepositoryWindow, CellsFollowTheSizeSettingAndTheStatusLineCounts) {
    struct Size {
        int setting, width, height;
    };
    // The four settings have their own sizes, and 7, which is out of range, falls back to the size
    // of setting 1.
    for (const Size& s : {Size{0, 119, 82}, Size{1, 140, 95}, Size{2, 175, 108}, Size{3, 210, 129},
                          Size{7, 140, 95}})
        EXPECT_EQ(CRepositoryView::CellSize(s.setting), QSize(s.width, s.height)) << s.setting;
    open();
    browser()->handleCommand({33839, 0});  // Extra Large
    // The command has to change the stored setting as well as the visible grid, so both are
    // checked.
    EXPECT_EQ(g_ConfigStore.mainConfig.iThumbSize, 3);
    EXPECT_EQ(browser()->Cells()->gridSize(), QSize(210, 129));
    browser()->handleCommand({33087, 0});
    EXPECT_EQ(browser()->Cells()->gridSize(), QSize(119, 82));

    // The first number is padded to three digits, 12 to 012. The position counts from zero inside
    // and from one on screen, so 2 of 7 reads 03/07. With no matches it stays 00 instead of
    // becoming 01.
    RepositorySearchStatus = {12, 2, 7};
    tabs()->Tool()->UpdateSearchDisplay();
    EXPECT_EQ(tabs()->Tool()->Status()->text(), "012    03/07");
    RepositorySearchStatus = {0, 0, 0};
    tabs()->Tool()->UpdateSearchDisplay();
    EXPECT_EQ(tabs()->Tool()->Status()->text(), "000    00/00");
    // Enter in the search box takes the text and resets the matches.
    RepositorySearchStatus.matchCount = 4;
    QLineEdit* search = tabs()->Tool()->Search();
    search->setFocus();
    QTest::keyClicks(search, "intro");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_STREQ(RepositorySearchText, "intro");
    // The count was set to 4 before the key press so that this zero can be told from a value that
    // was never touched.
    EXPECT_EQ(RepositorySearchStatus.matchCount, 0);
}

class RepositoryImport : public RepositoryWindow {
protected:
    // Runs once before the first test of the suite, as making media with ffmpeg takes time. It is
    // static, so it can reach the media folder but not the project or the window.
    static void SetUpTestSuite() {
        media() = scratch("import-media");
        media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                            (media() / "Still.png").string()});
        // Three letters are enough as content, as the import is expected to make a DMX clip from
        // it all the same.
        std::ofstream(media() / "lights.dmx") << "dmx";
        media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-an",
                            "-c:v", "mjpeg", (media() / "Small.avi").string()});
        std::ofstream(media() / "Take.mov") << "not played: its AVI copy is";
        cache_test::writeSineWav(media() / "converted.wav", 0.5, 1000, 1000, 1000);
        // Two sources with the same file name in different folders; their converted files would
        // overwrite each other if the target were built from the name alone.
        for (const char* d : {"one", "two"}) {
            fs::create_directories(media() / d);
            std::ofstream(media() / d / "song.mp3") << "mp3";
        }
    }
    // Returns a reference to a static path, which lets the suite setup assign it and the tests
    // read it.
    static fs::path& media() {
        static fs::path p;
        return p;
    }
    // A stand-in for the wave extraction tool: records its arguments, then
    // writes the prepared WAV to the destination, or fails with exitCode.
    std::string fakeTool(int exitCode) {
        // The script's path is fixed within the test's folder, so a second call replaces the first
        // script and the open window picks up the new behaviour.
        const fs::path tool = base / "fake-wavextr.sh";
        // Each argument is written on a line of its own and appended, so several runs add up in
        // one file. The stream is a temporary and closes at the end of this statement, so the
        // script is complete before it is run. With a failing exit code the copy step is left out.
        std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '"
                            << (base / "argv.txt").string() << "'\n"
                            << (exitCode == 0
                                    ? "cp '" + (media() / "converted.wav").string() + "' \"$2\"\n"
                                    : "")
                            << "exit " << exitCode << "\n";
        // A newly written file is normally not executable, and the window could not start the
        // script without this.
        fs::permissions(tool, fs::perms::owner_all);
        return tool.string();
    }
    // The window runs the stand-in wherever fakeTool last wrote it.
    void SetUp() override {
        // The base setup must run first because it creates the folder the tool path is built from.
        // The script itself need not exist yet.
        RepositoryWindow::SetUp();
        tools.waveExtract = (base / "fake-wavextr.sh").string();
    }
    // Returns the recorded arguments of all runs so far, one per entry. If the tool never ran
    // there is no file, and the list is empty.
    std::vector<std::string> argv() {
        std::ifstream f(base / "argv.txt");
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);) lines.push_back(l);
        return lines;
    }
};

TEST_F(RepositoryImport, StillsDocumentsAndConvertedAudioBecomeClips) {
    open();
    CRepositoryView* v = browser();
    const std::string still = (media() / "Still.png").string();
    const std::string dmx = (media() / "lights.dmx").string();
    // The same DMX file is given twice on purpose: both are taken, and the check on ids further
    // down shows that they are separate clips.
    EXPECT_EQ(v->ImportFiles({still, dmx, dmx}), 3);
    const CRepository* master = project.m_pRepositories->GetAt(0);
    ASSERT_EQ(master->clips.GetSize(), 3);
    const CComponentData& image = master->clips.GetAt(0)->header;
    EXPECT_EQ(+image.kind, kClipImage);
    // Ten seconds, from the default image size the fixture configures; a still has no length of
    // its own.
    EXPECT_EQ(+image.mediaLength, 10000);
    EXPECT_EQ(+image.fileDuration, 40);
    EXPECT_EQ(+image.frameDuration, 0);
    EXPECT_STREQ(image.mediaPath, still.c_str());  // the case is kept
    EXPECT_STREQ(image.name, "Still.png");
    EXPECT_EQ(+master->clips.GetAt(1)->header.kind, kClipDmx);
    EXPECT_NE(+master->clips.GetAt(1)->header.id, +master->clips.GetAt(2)->header.id);

    // A video whose AVI copy the recode tool wrote into the project plays from it.
    char av[260] = {};
    // The folder is asked from the project instead of being spelled out, and the copy is named
    // after the source with the extension .AVI. Since Take.mov holds plain text, the clip can only
    // be a working video through that copy.
    project.GetAvFolder(av);
    fs::create_directories(av);
    fs::copy_file(media() / "Small.avi", fs::path(av) / "Take.AVI");
    EXPECT_EQ(v->ImportFiles({(media() / "Take.mov").string()}), 1);
    ASSERT_EQ(master->clips.GetSize(), 4);
    EXPECT_EQ(std::string(master->clips.GetAt(3)->header.mediaPath),
              (fs::path(av) / "Take.AVI").string());
    EXPECT_EQ(+master->clips.GetAt(3)->header.kind, kClipVideo);
    CComponentList drop;
    // The clip is taken out again through a copy of it. This returns the repository to three
    // clips, so the songs below land at 3 and 4.
    auto* taken = new CComponent();
    taken->CopyFrom(*master->clips.GetAt(3));
    drop.Add(taken);
    v->RemoveClips(&drop);

    // Two song.mp3 from two folders: two conversions, two WAVs.
    g_ConfigStore.mainConfig.iUseMp3Conversion = 1;
    fakeTool(0);
    const std::string one = (media() / "one" / "song.mp3").string();
    const std::string two = (media() / "two" / "song.mp3").string();
    EXPECT_EQ(v->ImportFiles({one, two}), 2);
    // Two runs with a source and a destination each give four lines: the sources at 0 and 2, the
    // destinations at 1 and 3.
    const auto args = argv();
    ASSERT_EQ(args.size(), 4u);
    char audio[260] = {};
    project.GetAudioFolder(audio);
    EXPECT_EQ(args[0], one);
    EXPECT_EQ(args[1], ConversionTarget(audio, one));
    EXPECT_EQ(args[2], two);
    EXPECT_NE(args[1], args[3]);
    ASSERT_EQ(master->clips.GetSize(), 5);
    EXPECT_EQ(+master->clips.GetAt(3)->header.kind, kClipAudio);
    EXPECT_STREQ(master->clips.GetAt(3)->header.mediaPath, args[1].c_str());
    // The clip shows the source's name with the new extension, while the two media paths differ.
    EXPECT_STREQ(master->clips.GetAt(3)->header.name, "song.wav");
    EXPECT_STRNE(master->clips.GetAt(3)->header.mediaPath,
                 master->clips.GetAt(4)->header.mediaPath);

    // A failed conversion is reported; the WAV of an earlier run is not taken.
    fakeTool(1);
    // The WAV from the successful run still lies at the same target. An import that merely looked
    // for the file would find it and miss the failure, so the exit code has to count.
    ASSERT_TRUE(fs::exists(args[1]));
    const size_t asked = dialogs.messages().size();
    EXPECT_EQ(v->ImportFiles({one}), 0);
    EXPECT_EQ(master->clips.GetSize(), 5);
    ASSERT_EQ(dialogs.messages().size(), asked + 1);
    EXPECT_EQ(dialogs.messages().back().caption, " Invalid Format File");
}

TEST_F(RepositoryImport, ClipsSplitAtTheirMarks) {
    CRepository* alpha = project.m_pRepositories->GetAt(0);
    CComponent* take = makeClip(kClipVideo, "TAKE.MOV", "/m/TAKE.MOV");
    // The file is longer than the clip's media length of 4000. The expected last part shows that
    // the split runs to the file's end: marks at 2000 and 5000 give 0 to 2000, 2000 to 5000 and
    // 5000 to 9000.
    take->header.fileDuration = 9000;
    for (int64_t t : {2000, 5000}) {
        auto mark = std::make_unique<CMarkerPoint>();
        mark->time = t;
        take->marks.InsertSorted(std::move(mark));
    }
    alpha->clips.Add(makeClip(kClipAudio, "KEEP.WAV", "/m/KEEP.WAV"));
    alpha->clips.Add(take);
    open();
    // The id is noted before the split, because the original clip is replaced and its pointer must
    // not be used afterwards.
    const ObjectId takeId = take->header.id;
    CComponentList list;
    auto* copy = new CComponent();
    copy->CopyFrom(*take);
    list.Add(copy);
    browser()->SplitClipsAtMarks(&list);
    const CRepository* master = project.m_pRepositories->GetAt(0);
    // KEEP.WAV stays in front and three parts replace the original, hence four clips and the
    // offset of one in the loop below.
    ASSERT_EQ(master->clips.GetSize(), 4);
    struct Part {
        const char* name;
        double start, length;
    };
    const Part parts[] = {
        {"TAKE_S001.MOV", 0, 2000}, {"TAKE_S002.MOV", 2000, 3000}, {"TAKE_S003.MOV", 5000, 4000}};
    EXPECT_STREQ(master->clips.GetAt(0)->header.name, "KEEP.WAV");
    for (int i = 0; i < 3; ++i) {
        const CComponent* c = master->clips.GetAt(i + 1);
        EXPECT_STREQ(c->header.name, parts[i].name);
        EXPECT_EQ(+c->header.mediaIn, parts[i].start);
        EXPECT_EQ(+c->header.mediaLength, parts[i].length);
        // The marks have served as cutting points and do not go into the parts, and each part gets
        // an id other than the original's.
        EXPECT_EQ(c->marks.GetSize(), 0);
        EXPECT_NE(+c->header.id, takeId);
    }
}

TEST_F(RepositoryImport, RemovalKeepsWhatWasStoredMeanwhileAndCancelStopsAnImport) {
    CRepository* alpha = project.m_pRepositories->GetAt(0);
    alpha->clips.Add(makeClip(kClipAudio, "A.WAV", "/m/A.WAV"));
    alpha->clips.Add(makeClip(kClipAudio, "B.WAV", "/m/B.WAV"));
    open();
    CRepositoryView* v = browser();
    // Another route stores a clip into the master after the browser fetched.
    {
        // A local repository with just the id filled in is enough to fetch the stored state. After
        // the store the project holds A, B and C, while the browser still shows A and B.
        CRepository fresh;
        fresh.header.id = alpha->header.id;
        project.FetchRepository(&fresh);
        fresh.clips.Add(makeClip(kClipAudio, "C.WAV", "/m/C.WAV"));
        project.StoreRepository(&fresh);
    }
    CComponentList gone;
    auto* first = new CComponent();
    first->CopyFrom(*alpha->clips.GetAt(0));
    gone.Add(first);
    // The removal must be applied to what the project holds now. Writing the browser's own older
    // list back would lose C.WAV.
    v->RemoveClips(&gone);
    const CRepository* master = project.m_pRepositories->GetAt(0);
    ASSERT_EQ(master->clips.GetSize(), 2);
    EXPECT_STREQ(master->clips.GetAt(0)->header.name, "B.WAV");
    EXPECT_STREQ(master->clips.GetAt(1)->header.name, "C.WAV");

    // Several files show a progress dialog; Cancel stops before the next file.
    bool sawProgress = false;
    // Queued before the import because ImportFiles does not return until it is done. The timer
    // fires when the import lets events run, which is while its progress dialog is up.
    QTimer::singleShot(0, [&] {
        // The dialog is created inside the import and no pointer to it is available here, so it is
        // searched for among the top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) {
                sawProgress = true;
                p->cancel();
            }
    });
    const std::string still = (media() / "Still.png").string();
    EXPECT_EQ(v->ImportFiles({still, still, still}), 0);
    // A result of 0 could also mean that the files were refused, so the test makes sure the dialog
    // was really seen and cancelled.
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(master->clips.GetSize(), 2);
}

// The browser with real pictures and an envelope, grabbed from the X server.
TEST_F(RepositoryImport, BrowserShowsPicturesAndEnvelopesScreenshot) {
    media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v",
                        "mjpeg", (media() / "Intro.avi").string()});
    // A loud tone, so that the envelope is tall enough for the pixel count at the end of this
    // test.
    cache_test::writeSineWav(media() / "Tone.wav", 2.0, 1000, 20000, 20000);
    open();
    CRepositoryView* v = browser();
    EXPECT_EQ(v->ImportFiles({(media() / "Intro.avi").string(), (media() / "Still.png").string(),
                              (media() / "Tone.wav").string()}),
              3);
    // A fourth clip whose file does not exist goes in through AddClips, since an import would need
    // the file.
    CComponentList missing;
    missing.Add(makeClip(kClipVideo, "Lost.avi", "/nowhere/Lost.avi"));
    missing.GetAt(0)->header.mediaMissing = 1;
    v->AddClips(&missing);
    RepositoryClipModel* cells = browser()->CellModel();
    ASSERT_EQ(cells->rowCount(), 4);
    // repaint() draws at once instead of waiting for the event loop, so the cells have been
    // painted before the wait begins.
    browser()->Cells()->viewport()->repaint();
    // State 3 is the finished one. Events are run on each poll so the window keeps working while
    // the caches do. Cells without an envelope return null for it and wait for their picture
    // alone.
    ASSERT_TRUE(waitFor([&] {
        QApplication::processEvents();
        for (int r = 0; r < cells->rowCount(); ++r) {
            if (thumbs.GetThumbnailState(cells->Thumb(r)) != 3) return false;
            if (CWaveForm* w = cells->Wave(r); w && waves.GetWaveFormState(w) != 3) return false;
        }
        return true;
    }));
    EXPECT_EQ(cells->Thumb(0)->Picture().height(), 173);
    ASSERT_NE(cells->Wave(2), nullptr);
    EXPECT_TRUE(cells->Wave(2)->HasData());
    const QImage shot = frame->grab().toImage();
    // The picture goes to the folder named by the environment variable, or to /tmp without it, so
    // that it can be looked at after the run.
    const fs::path out =
        fs::path(std::getenv("HALVEX_TEST_TMP") ? std::getenv("HALVEX_TEST_TMP") : "/tmp") /
        "repo-browser.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(out.string())));
    // The envelope column in the middle of the audio cell is drawn.
    const QRect audio = browser()->Cells()->visualRect(cells->index(2, 0));
    const QImage cellsShot = browser()->Cells()->viewport()->grab().toImage();
    int wavePixels = 0;
    // Goes down the centre column of the audio cell and counts pixels of exactly the envelope's
    // colour. Asking for more than ten rules out a bare centre line.
    for (int y = audio.top(); y < audio.bottom(); ++y)
        if (cellsShot.pixelColor(audio.center().x(), y) == QColor(90, 90, 180)) ++wavePixels;
    EXPECT_GT(wavePixels, 10);
}

// ---- clip exchange, selection services, sorting and keys --------------------------

CComponent* copyOf(const CComponent* c) {
    auto* copy = new CComponent();
    copy->CopyFrom(*c);
    return copy;
}

TEST_F(RepositoryWindow, PasteTimelineSyncAndTheTrimWindowUpdateChangeTheRepository) {
    open();
    CRepositoryView* v = browser();
    // The clipboard is shared by reference with everything else in the process, so it is emptied
    // before use and again after the last paste check.
    CComponentList& clipboard = hx::tl::ClipClipboard();
    clipboard.RemoveAll();
    CComponent* placed = makeClip(kClipVideo, "Placed", "/m/placed.mov");
    placed->header.timelineStart = 5000;
    placed->header.timelineEnd = 9000;
    clipboard.Add(placed);
    CComponent* linked = makeClip(kClipAudio, "Linked", "/m/placed.mov");
    // The link to the first clip's id is what makes the paste leave this one out.
    linked->header.linkId = placed->header.id;
    clipboard.Add(linked);
    // Pasting twice shows that the clipboard survives a paste and that each paste gives out new
    // ids. The clip placed at 5000 to 9000 arrives as 0 to 4000, keeping its length.
    v->handleCommand({57637, 0});
    v->handleCommand({57637, 0});
    const CRepository* master = project.m_pRepositories->GetAt(0);
    ASSERT_EQ(master->clips.GetSize(), 2);  // twice the unlinked clip
    for (int i = 0; i < 2; ++i) {
        const CComponentData& h = master->clips.GetAt(i)->header;
        EXPECT_STREQ(h.name, "Placed");
        EXPECT_EQ(+h.timelineStart, 0);
        EXPECT_EQ(+h.timelineEnd, 4000);
        EXPECT_NE(+h.id, +placed->header.id);
    }
    EXPECT_NE(+master->clips.GetAt(0)->header.id, +master->clips.GetAt(1)->header.id);
    EXPECT_EQ(+placed->header.timelineStart, 0);  // the clipboard keeps the move
    clipboard.RemoveAll();

    // A timeline edit that puts the clip's media on a track marks it used.
    EXPECT_EQ(+master->clips.GetAt(0)->header.used, 0);
    auto* show = new CTimeline();
    auto* track = new CTrack();
    track->header.kind = 1;
    // Name and id differ from the repository's clip and the media path is the same, so a match can
    // only come from the media.
    track->clips.Add(makeClip(kClipVideo, "On stage", "/m/placed.mov"));
    show->tracks.Add(track);
    project.AddTimeline(show);
    // A selection is made first so that the sync can be shown to update the rows without losing
    // it.
    v->SelectOnly(1);
    frame->SyncShownBrowser();
    EXPECT_EQ(v->ClickedIndex(), 1);  // the selection stays
    EXPECT_EQ(+master->clips.GetAt(0)->header.used, 1);
    EXPECT_EQ(+v->CellModel()->RowAt(0).header.used, 1);

    // The trim window's trims and marks go into the clip with its id.
    CComponent& trim = RepositoryTrimClip();
    // The copy carries the clip's id, which is how the update finds its target. Both pasted clips
    // use the same media, so a match by path would change clip 0 too.
    trim.CopyFrom(*master->clips.GetAt(1));
    trim.header.mediaIn = 1000;
    trim.header.mediaLength = 2000;
    auto mark = std::make_unique<CMarkerPoint>();
    mark->time = 1500;
    trim.marks.InsertSorted(std::move(mark));
    v->handleCommand({33028, 0});
    const CComponentData& trimmed = master->clips.GetAt(1)->header;
    EXPECT_EQ(+trimmed.mediaIn, 1000);
    // The timeline end follows the new length, 0 + 2000, while the in point of 1000 does not shift
    // the start.
    EXPECT_EQ(+trimmed.mediaLength, 2000);
    EXPECT_EQ(+trimmed.timelineStart, 0);
    EXPECT_EQ(+trimmed.timelineEnd, 2000);
    EXPECT_EQ(master->clips.GetAt(1)->marks.GetSize(), 1);
    EXPECT_EQ(+master->clips.GetAt(0)->header.mediaIn, 0);
    EXPECT_EQ(+v->CellModel()->RowAt(1).header.mediaLength, 2000);
    // A clip that left the repository is not brought back.
    trim.header.id = 0;
    // An id of 0 belongs to no clip in the repository, so the update has no target and must not
    // add one.
    v->handleCommand({33028, 0});
    EXPECT_EQ(master->clips.GetSize(), 2);
}

TEST_F(RepositoryWindow, SelectionServicesAndArrowKeysFollowTheCells) {
    CRepository* alpha = project.m_pRepositories->GetAt(0);
    // Enough cells to overflow the window, which the scrolling checks need.
    constexpr int kCells = 60;
    for (int i = 0; i < kCells; ++i)
        alpha->clips.Add(makeClip(kClipImage, "still" + std::to_string(i),
                                  "/m/still" + std::to_string(i) + ".png"));
    open();
    CRepositoryView* v = browser();
    // Lets the layout settle first, because the number of cells per row depends on the window's
    // real width.
    QApplication::processEvents();
    const int perRow = v->ItemsPerRow();
    // The later steps rely on this: cell 2 has to lie in the first row, and a step down must
    // differ from a step to the right.
    ASSERT_GT(perRow, 2);
    ASSERT_EQ(v->ClickedIndex(), -1);
    auto ids = [&](int row) { return v->CellModel()->RowAt(row).header.id; };

    // The search marks a clip as clicked; the old one stays selected.
    EXPECT_EQ(v->MarkClickedClip(alpha->clips.GetAt(5)), 5);
    EXPECT_EQ(v->MarkClickedClip(alpha->clips.GetAt(7)), 7);
    EXPECT_EQ(v->SelectState(5), 1);
    EXPECT_EQ(v->ClickedIndex(), 7);
    CComponent clicked;
    ASSERT_TRUE(v->GetClickedClip(&clicked));
    EXPECT_STREQ(clicked.header.name, "still7");
    // A null clip clears the clicked mark but leaves the selection as it is.
    EXPECT_EQ(v->MarkClickedClip(nullptr), -1);
    EXPECT_EQ(v->ClickedIndex(), -1);
    EXPECT_FALSE(v->GetClickedClip(&clicked));  // selected, but none clicked

    // Ranges, also with a clip that is not shown.
    v->SelectRange(ids(12), ids(9));
    // The two ends were given in reverse, 12 and then 9, and still select 9 to 12.
    EXPECT_EQ(v->FirstSelectedIndex(), 9);
    EXPECT_EQ(v->LastSelectedIndex(), 12);
    // No clip has the id -5. With one end unknown the range runs from the known clip to the last
    // cell, here 37 to 59.
    v->SelectRange(-5, ids(37));
    EXPECT_EQ(v->FirstSelectedIndex(), 37);
    EXPECT_EQ(v->LastSelectedIndex(), kCells - 1);
    CComponentList listed;
    listed.Add(copyOf(alpha->clips.GetAt(2)));
    // Adds to the selection instead of replacing it: the first selected cell becomes 2 while the
    // last stays 59.
    v->SelectClips(&listed);
    EXPECT_EQ(v->FirstSelectedIndex(), 2);
    EXPECT_EQ(v->LastSelectedIndex(), kCells - 1);

    // Arrow keys select one cell; Up and Down go a whole row.
    v->UnselectAllItems();
    struct Key {
        Qt::Key key;
        int selected;
    };
    // Each entry starts from the cell the one before it left. Nothing is selected at first, so
    // Left picks cell 0. The second Up is pressed in the first row at cell 1 and goes to 0 instead
    // of staying.
    const Key keys[] = {
        {Qt::Key_Left, 0},     {Qt::Key_Right, 1}, {Qt::Key_Down, 1 + perRow},
        {Qt::Key_Up, 1},       {Qt::Key_Up, 0},    {Qt::Key_End, 0},  // scrolls only
        {Qt::Key_Down, perRow}};
    // Clicked, first and last index being equal proves that exactly one cell is selected after
    // each key.
    for (const Key& k : keys) {
        QTest::keyClick(v->Cells(), k.key);
        EXPECT_EQ(v->ClickedIndex(), k.selected) << k.key;
        EXPECT_EQ(v->FirstSelectedIndex(), k.selected) << k.key;
        EXPECT_EQ(v->LastSelectedIndex(), k.selected) << k.key;
    }
    // End, Home and the page keys scroll without selecting.
    QScrollBar* bar = v->Cells()->verticalScrollBar();
    // Without room to scroll, the comparisons below would say nothing.
    ASSERT_GT(bar->maximum(), 0);
    QTest::keyClick(v->Cells(), Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(v->Cells(), Qt::Key_PageUp);
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_EQ(v->ClickedIndex(), perRow);
    QTest::keyClick(v->Cells(), Qt::Key_Home);
    EXPECT_EQ(v->Cells()->verticalScrollBar()->value(), 0);
    // At the last cell both Right and Down have nowhere to go and must keep the selection instead
    // of clearing it.
    v->SelectOnly(kCells - 1);
    QTest::keyClick(v->Cells(), Qt::Key_Right);  // on the last cell: nothing
    EXPECT_EQ(v->ClickedIndex(), kCells - 1);
    QTest::keyClick(v->Cells(), Qt::Key_Down);
    EXPECT_EQ(v->ClickedIndex(), kCells - 1);
    EXPECT_EQ(v->SelectOnly(kCells), -1);

    // Space and a double click open the clicked clip.
    std::vector<int> opened;
    // Both handlers record which cell was clicked at the time. The expected list has one entry for
    // Space and one for the double click, so the single click before it must add none.
    v->onCommand(33720, [&] { opened.push_back(v->ClickedIndex()); });
    v->onCommand(42769, [&] { opened.push_back(v->ClickedIndex()); });
    QTest::keyClick(v->Cells(), Qt::Key_Space);
    // The last cell was selected just before, so the view may be scrolled down; cell 2 has to be
    // visible for its rectangle to be a usable mouse target.
    v->Cells()->scrollToTop();
    const QRect cell = v->Cells()->visualRect(v->CellModel()->index(2, 0));
    QTest::mouseClick(v->Cells()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(v->Cells()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(opened, (std::vector<int>{kCells - 1, 2}));
    // A cell clicked with the mouse is what the clip commands act on.
    CComponentList chosen;
    ASSERT_EQ(v->CollectClips(&chosen, false), 1);
    EXPECT_STREQ(chosen.GetAt(0)->header.name, "still2");
    EXPECT_EQ(chosen.GetAt(0)->selection, 2);

    // The clicked cell's row scrolls to the top: rows times the cell height.
    v->SelectOnly(3 * perRow + 1);
    // Index 3 * perRow + 1 is in the row with index 3. With the fixture's cell height of 95 the
    // scroll position becomes 3 * 95 = 285.
    v->ScrollToClicked();
    EXPECT_EQ(v->Cells()->verticalScrollBar()->value(), 3 * v->Cells()->gridSize().height());

    // Dropping the pictures of a clip's media makes them again.
    thumbs.StopWorker();
    // With the worker stopped, requests are handled by the loop below on this thread, so nothing
    // can finish the picture again between the drop and the check.
    CThumbnail* picture = thumbs.GetThumbnail("/m/still2.png", 0, kClipImage, false);
    // The limit of 200 keeps a picture that never gets done from hanging the test; the check after
    // it then fails.
    for (int i = 0; i < 200 && thumbs.GetThumbnailState(picture) != 3; ++i) thumbs.ProcessRequest();
    ASSERT_EQ(thumbs.GetThumbnailState(picture), 3);
    // The list still holds the copy of clip 2, whose media path is the one the picture was made
    // for.
    v->DropClipThumbnails(&listed);
    EXPECT_LT(thumbs.GetThumbnailState(picture), 3);
    // Gives back the picture obtained from GetThumbnail above.
    thumbs.ReleaseThumbnail(&picture);
}

TEST_F(RepositoryWindow, SortCommandsOrderAndStoreTheRepository) {
    CRepository* alpha = project.m_pRepositories->GetAt(0);
    struct Clip {
        const char* name;
        const char* path;
        int kind;
        double in, length;
    };
    // The values are picked so that the sorts give different results. Names and paths mix upper
    // and lower case, so a plain byte comparison would put C.wav and Alpha in the wrong or a
    // merely lucky place.
    for (const Clip& c :
         {Clip{"beta", "/m/C.wav", 2, 300, 100}, Clip{"Alpha", "/m/b.mov", 1, 100, 500},
          Clip{"gamma", "/m/a.png", 4, 200, 50}}) {
        CComponent* clip = makeClip(c.kind, c.name, c.path);
        clip->header.mediaIn = c.in;
        clip->header.mediaLength = c.length;
        alpha->clips.Add(clip);
    }
    open();
    struct Sort {
        int command, code;
        std::vector<std::string> order;
    };
    // The out point is in plus length: 250 for gamma, 400 for beta and 600 for Alpha. Creation
    // comes last because it restores the order of adding, which no other sort here gives, so it
    // cannot pass by leaving the list alone.
    const Sort sorts[] = {
        {33078, 0, {"gamma", "Alpha", "beta"}},  // path, case-insensitive
        {33079, 1, {"Alpha", "beta", "gamma"}},  // name
        {33080, 2, {"Alpha", "beta", "gamma"}},  // kind
        {33082, 4, {"Alpha", "gamma", "beta"}},  // in point
        {33083, 5, {"gamma", "beta", "Alpha"}},  // out point
        {33085, 6, {"gamma", "beta", "Alpha"}},  // duration
        {33081, 3, {"beta", "Alpha", "gamma"}},  // creation
    };
    // Each sort has to show up in three places: the stored setting, the project's clip list and
    // the cells. The setting's code does not follow the command numbers, so both are listed.
    for (const Sort& s : sorts) {
        browser()->handleCommand({s.command, 0});
        EXPECT_EQ(g_ConfigStore.mainConfig.iThumbSort, s.code);
        std::vector<std::string> names, shown;
        for (const CComponent* c : project.m_pRepositories->GetAt(0)->clips.RawArray())
            names.push_back(c->header.name);
        for (int r = 0; r < browser()->CellModel()->rowCount(); ++r)
            shown.push_back(browser()->CellModel()->RowAt(r).header.name);
        EXPECT_EQ(names, s.order) << s.command;
        EXPECT_EQ(shown, s.order) << s.command;
    }
}

// Select All, Used, Unused and Invert end a drag left over from a timeline.
TEST_F(RepositoryWindow, SelectionCommandsEndADragUnderWay) {
    project.m_pRepositories->GetAt(0)->clips.Add(makeClip(kClipImage, "still", "/m/still.png"));
    open();
    // The leftover drag is set up again in each round, because the command before has already
    // cleared it.
    for (int command : {57642, 33383, 33385, 33387}) {
        hx::tl::DragContext().status = 2;
        hx::tl::DragContext().cursorTrack = 5;
        timelineState.editState = 4;
        browser()->handleCommand({command, 0});
        EXPECT_EQ(hx::tl::DragContext().status, 0) << command;
        EXPECT_EQ(hx::tl::DragContext().cursorTrack, 0) << command;
        EXPECT_EQ(timelineState.editState.load(), 0) << command;
    }
}

TEST_F(RepositoryWindow, ToolBarKeysEndGesturesAndBringTheTimelinesForward) {
    open();
    CRepositoryTool* tool = tabs()->Tool();
    // Any value other than 0 stands for a gesture under way; Escape on the tool bar must bring it
    // back to 0.
    timelineState.editState = 6;
    QTest::keyClick(tool, Qt::Key_Escape);
    EXPECT_EQ(timelineState.editState.load(), 0);

    // Made after open(), which works because the window's callback looks the member up at the
    // moment of the call.
    timelines = std::make_unique<CTimelineFrame>(nullptr);
    timelines->showMinimized();
    // Minimizing goes through the window system and may take effect later, so the state is waited
    // for instead of read at once.
    ASSERT_TRUE(waitFor([&] { return timelines->isMinimized(); }));
    // T types into the search box...
    QLineEdit* search = tool->Search();
    search->setFocus();
    // The word begins with T on purpose: in the search box the key must arrive as text and leave
    // the timeline window minimized.
    QTest::keyClicks(search, "Take");
    EXPECT_EQ(search->text(), "Take");
    EXPECT_TRUE(timelines->isMinimized());
    // ...and brings the timelines forward elsewhere, as F5 does everywhere.
    for (auto [target, key] :
         {std::pair<QWidget*, Qt::Key>{tool, Qt::Key_T}, {search, Qt::Key_F5}}) {
        // Minimized anew for each key, as the one before has restored the window. The key goes to
        // the tool bar for T and to the search box for F5.
        timelines->showMinimized();
        ASSERT_TRUE(waitFor([&] { return timelines->isMinimized(); }));
        QTest::keyClick(target, key);
        EXPECT_TRUE(waitFor([&] { return !timelines->isMinimized(); })) << key;
    }
    // Dropping the window first leaves the callback with a null pointer, and the key press must
    // then pass without effect.
    timelines.reset();
    QTest::keyClick(tool, Qt::Key_F5);  // without timelines: nothing
}

}  // namespace
