// The browser's commands as the program runs them: a real project, the
// repository window, its browser and command ids, the dialogs driven through
// the modal script, the tone program the build makes, and the fixture
// library's dialog over library folders on disk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "app/clipui/ClipOptionDialogs.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/engine/PlayKernel.h"
#include "app/fixtures/BrowserFixtureWindows.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/fixtures/file/FixFile.h"
#include "app/fixtures/library/FixtureDialogs.h"
#include "app/fixtures/library/FixtureSelection.h"
#include "app/model/Project.h"
#include "app/repository/GeneratedClips.h"
#include "app/repository/MediaTools.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryCommandsUi.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryToolDialogs.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/WatchFolder.h"
#include "app/repository/tests/CacheTestSupport.h"
#include "app/windows/ModalRunner.h"
#include "app/setup/SequenceConfDialog.h"
#include "app/timeline/PasteFromRepository.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "common/media/tests/TestMedia.h"
#include "common/model/FixtureKinds.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;
using cache_test::scratch;
using cache_test::waitFor;

namespace {

// Cuts text that does not fit and still ends it with a zero, so size must be the full size of the
// field.
void SetText(char* out, size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

// File length, media length and timeline end get the same value; the start keeps its initial one.
// The caller owns the raw pointer until a clip list takes it.
CComponent* MakeClip(int kind, const std::string& name, const std::string& path, double ms) {
    auto* c = new CComponent();
    c->header.kind = kind;
    SetText(c->header.name, sizeof c->header.name, name);
    SetText(c->header.mediaPath, sizeof c->header.mediaPath, path);
    c->header.mediaLength = ms;
    c->header.fileDuration = ms;
    c->header.timelineEnd = ms;
    return c;
}

template <class W>
W* Control(CCustomDialog& d, int id) {
    return qobject_cast<W*>(d.GetDlgItem(id));
}

// Runs commands against a real project on disk. A test fills the project and the members below,
// calls Open to build the window, sends command ids to the active browser and then reads the
// project's own lists to see what was stored.
class RepositoryCommandsUi : public ::testing::Test {
protected:
    void SetUp() override {
        base =
            scratch("repo-cmd-ui-" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_EQ(project.New(base.string().c_str(), "Show"), 0);
        // Tools, templates and the fixture library are then looked for below the scratch folder,
        // where the tests put what they need.
        InitProgramFolders(true, (base / "program").string());
        DefaultFrameRate = 25.0;
        std::snprintf(g_ConfigStore.mainConfig.sDefaultImageSize,
                      sizeof g_ConfigStore.mainConfig.sDefaultImageSize, "00:00:10:00");
        // Keeps a browser from starting a folder import on its own in the middle of a test. The
        // folder import test switches the watch on for a short stretch.
        g_ConfigStore.mainConfig.iDisableWatchFolder = 1;
        // "Main" becomes index 0 and "Spare" index 1, the numbers that Stored and ShowTab take.
        for (const char* name : {"Main", "Spare"}) {
            auto* r = new CRepository();
            SetText(r->header.name, sizeof r->header.name, name);
            SetText(r->header.title, sizeof r->header.title, name);
            project.AddRepository(r);
        }
        // The clip lists and the search status are shared by the whole process, so what an earlier
        // test left in them has to go.
        hx::tl::ResetClipLists();
        RepositorySearchStatus = {};
    }
    void TearDown() override { frame.reset(); }
    // Call this after the project is filled. The fixture windows and tool paths are handed over
    // with their present values, so a test must set them earlier. The modal runner and the trim
    // link go as pointers, so their scripts and openers can still be set later.
    void Open(DeviceManager* devices = nullptr) {
        project.SaveAllRepositories(nullptr);
        hx::repo::RepositoryParts parts;
        parts.project = &project;
        parts.fixtures = fixtureWindows.get();
        parts.trim = &trimWindow;
        parts.timelines = &timelines;
        parts.devices = devices;
        parts.modals = &modals;
        parts.tools = tools;
        frame = std::make_unique<CRepositoryFrame>(nullptr, parts);
        frame->resize(900, 520);
        frame->show();
    }
    // Looks up the active tab on each call, so after ShowTab the same Command goes to another
    // repository.
    CRepositoryView* Browser() { return frame->View()->GetActiveDialog()->view; }
    void Command(int id) { Browser()->handleCommand({id, 0}); }
    // Reads the project's list rather than the view's, so that a test sees what was really stored.
    CComponentList& Stored(int repository = 0) {
        return project.m_pRepositories->GetAt(repository)->clips;
    }
    std::vector<std::string> StoredNames(int repository = 0) {
        std::vector<std::string> names;
        for (int i = 0; i < Stored(repository).GetSize(); ++i)
            names.push_back(Stored(repository).GetAt(i)->header.name);
        return names;
    }
    // Selects display rows (the first one listed is the clicked one).
    void Select(std::initializer_list<int> rows) {
        CRepositoryView* v = Browser();
        // Mode 1 shows the grid and any other mode the cells. The cast gives both branches a
        // common type.
        QAbstractItemView* items =
            v->ListMode() == 1 ? static_cast<QAbstractItemView*>(v->Grid()) : v->Cells();
        items->selectionModel()->clear();
        bool first = true;
        for (int r : rows) {
            const QModelIndex index = items->model()->index(r, 0);
            items->selectionModel()->select(
                index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // Making a row current normally changes the selection too; NoUpdate keeps the rows
            // chosen so far. Select({1, 0}) thus selects both rows and leaves row 1 as the clicked
            // one.
            if (first)
                items->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            first = false;
        }
    }

    fs::path base;
    CProject project;
    // Answers message boxes and file choosers, while the modal runner below answers the custom
    // dialogs. An answer has to be queued before the command that asks for it. The messages add up
    // over a test.
    hx::ScriptedDialogs dialogs;
    // Runs the frame's dialogs and the fixture windows'; a test gives it the
    // script that answers them.
    hx::app::ModalRunner modals;
    // The program's fixture windows, as the main window hands them over,
    // their dialogs run by the same runner.
    FixtureEditorServices fixtureEditor{.modals = &modals};
    // Members are set up in the order they are declared, so this has to stay below the services it
    // is built on.
    std::unique_ptr<hx::repo::FixtureWindows> fixtureWindows =
        hx::fix::MakeBrowserFixtureWindows(&fixtureEditor);
    // The trim window the frame is handed; a test gives it an opener.
    hx::tl::TrimWindowLink trimWindow;
    hx::tl::TimelineState timelines;
    hx::repo::MediaToolPaths tools;
    // Stays the last member so that it is destroyed first: it holds the addresses of members above
    // it.
    std::unique_ptr<CRepositoryFrame> frame;
};

}  // namespace

TEST_F(RepositoryCommandsUi, LiveAndPlaceholderClipsReachTheProject) {
    hx::repo::ResetPlaceholderCounter();
    Open();
    Command(33504);
    Command(33504);
    Command(32839);
    // The placeholder goes to the active tab, but its number comes from one counter for all
    // repositories: "Main" gets "Video 01" and "Spare" gets "Video 02".
    frame->View()->ShowTab(1);
    Command(32839);
    ASSERT_EQ(Stored(0).GetSize(), 3);
    const CComponentData& live = Stored(0).GetAt(0)->header;
    EXPECT_STREQ(live.name, "Live Clip 2");
    EXPECT_EQ(live.liveInput, 1);
    CTimecode tc;
    tc.SetMs(live.fileDuration);
    EXPECT_EQ(tc.ToNominalString(), "23:59:59:00");
    // The same command twice gives two clips of the same input, which must still be told apart by
    // their ids.
    EXPECT_NE(+Stored(0).GetAt(1)->header.id, +live.id);
    EXPECT_EQ(StoredNames(0)[2], "Video 01");
    EXPECT_EQ(StoredNames(1), (std::vector<std::string>{"Video 02"}));
}

// A live clip describes the input bound by the device manager the browser
// was handed (a fake capture device of 720x576 at 25 frames a second).
TEST_F(RepositoryCommandsUi, LiveClipsDescribeTheInputOfTheHandedDeviceManager) {
    const fs::path folder = base / "devices";
    fs::create_directories(folder / "MixDevices");
    // The device manager is given this folder, so linking the fake plugin below MixDevices is what
    // makes its device available.
    fs::create_symlink(fs::path(HALVEX_FAKE_PLUGIN_DIR) / "Device_FakeB.so",
                       folder / "MixDevices" / "Device_FakeB.so");
    {
        // The manager lives in this block alone. The frame keeps a pointer to it, which is why the
        // frame is reset before the block ends.
        DeviceManager devices(folder.string());
        devices.Init();
        CDeviceMode input;
        SetText(input.data.deviceName, sizeof input.data.deviceName, "Fake B Video In");
        input.data.deviceIndex = 1;
        input.data.liveInputEnable = 1;
        // Slot 0 is bound before the window opens. Command 33503 then makes a clip of input 0,
        // whose size comes from the fake device.
        ASSERT_EQ(devices.SetupLiveInput(0, &input), 0);
        Open(&devices);
        Command(33503);  // live input 1
        frame.reset();
    }
    ASSERT_EQ(Stored(0).GetSize(), 1);
    const CComponentData& live = Stored(0).GetAt(0)->header;
    EXPECT_EQ(live.liveInput, 0);
    EXPECT_EQ(live.width, 720);
    EXPECT_EQ(live.height, 576);
}

TEST_F(RepositoryCommandsUi, CopyLaysClipsEndToEndAndDeleteOfTwoAsks) {
    CRepository* r = project.m_pRepositories->GetAt(0);
    r->clips.Add(MakeClip(kClipVideo, "two", "/m/two.mov", 2000));
    r->clips.Add(MakeClip(kClipVideo, "three", "/m/three.mov", 3000));
    r->clips.Add(MakeClip(kClipVideo, "four", "/m/four.mov", 4000));
    Open();
    Select({0, 1, 2});
    Command(57634);
    CComponentList& board = hx::tl::ClipClipboard();
    ASSERT_EQ(board.GetSize(), 3);
    // The clips last 2000, 3000 and 4000 ms, and each starts on the clipboard where the one before
    // ends.
    const double want[][2] = {{0, 2000}, {2000, 5000}, {5000, 9000}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(board.GetAt(i)->header.timelineStart, want[i][0]) << i;
        EXPECT_DOUBLE_EQ(board.GetAt(i)->header.timelineEnd, want[i][1]) << i;
    }

    Select({0, 1});
    dialogs.answerMessage(hx::IDCANCEL);
    Command(32938);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text, "object will be deleted...");
    EXPECT_EQ(Stored().GetSize(), 3);
    dialogs.answerMessage(hx::IDOK);
    // The cancelled delete has left both rows selected, so the command can be sent again without a
    // new selection.
    Command(32938);
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"four"}));
    // With the first two clips gone, "four" has moved up to row 0.
    Select({0});
    Command(32938);
    EXPECT_EQ(dialogs.messages().size(), 2u) << "one clip goes without a question";
    EXPECT_EQ(Stored().GetSize(), 0);
}

TEST_F(RepositoryCommandsUi, DescriptionAndChannelsAreCutToTheirFields) {
    CRepository* r = project.m_pRepositories->GetAt(0);
    r->clips.Add(MakeClip(kClipDmx, "a", "", 1000));
    r->clips.Add(MakeClip(kClipDmx, "b", "", 1000));
    Open();
    Select({1, 0});
    std::string prefilled;
    // The runner calls this with the dialog and its name instead of waiting for an operator. The
    // script clicks the dialog's own OK button, id 1, so that the dialog's storing code runs
    // before the result is returned.
    modals.SetScript([&](CCustomDialog& d, const std::string& name) {
        if (name == "clip-description") {
            auto* edit = d.findChild<QLineEdit*>();
            prefilled = edit->text().toStdString();
            edit->setText(QString(300, QLatin1Char('d')));
        } else {
            auto* edit = qobject_cast<hx::repo::DmxSetChDialog*>(&d)->Edit();
            // Some 400 blanks follow the two numbers, so the text is far longer than a channel
            // list needs to be, and the numbers in front must still be read.
            edit->setText(QStringLiteral("12,14") + QString(400, QLatin1Char(' ')));
        }
        qobject_cast<QPushButton*>(d.GetDlgItem(1))->click();
        return hx::IDOK;
    });
    Command(33844);
    EXPECT_EQ(prefilled, "b") << "the clicked clip's name";
    // The 300 characters typed are cut to 127 in both selected clips, not just in the clicked one.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(std::strlen(Stored().GetAt(i)->header.name), 127u);
    Select({1, 0});
    Command(32966);
    // Channels are typed from 1 and stored from 0: the base channel 12 becomes 11, and 14 becomes
    // 13 as the first group entry. One value is read from each clip, which shows that the command
    // reached both.
    EXPECT_EQ(Stored().GetAt(0)->header.dmxBaseChannel, 11);
    EXPECT_EQ(Stored().GetAt(1)->dmx.groupChannels[0], 13);
}

TEST_F(RepositoryCommandsUi, ClipInfoStoresTheClickedClipsEditsOnlyOnOk) {
    CRepository* r = project.m_pRepositories->GetAt(0);
    r->clips.Add(MakeClip(kClipVideo, "first", "/media/a.mp4", 2000));
    r->clips.Add(MakeClip(kClipVideo, "second", "/media/b.mp4", 2000));
    Open();
    int shown = 0;
    std::string name;
    modals.SetScript([&](CCustomDialog& d, const std::string& dialog) {
        EXPECT_EQ(dialog, "clip-info");
        ++shown;
        auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(1160));
        name = edit->text().toStdString();
        edit->setText(QStringLiteral("renamed"));
        // The first run types a name and leaves by Cancel without pressing OK, so nothing may be
        // stored. The second run presses OK with the same text.
        if (shown == 1) return hx::IDCANCEL;
        qobject_cast<QPushButton*>(d.GetDlgItem(1))->click();
        return hx::IDOK;
    });
    Select({1, 0});
    Command(32925);
    EXPECT_EQ(name, "second") << "the clicked clip";
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"first", "second"}));
    Select({1, 0});
    Command(32925);
    EXPECT_EQ(shown, 2);
    // Both clips were selected, but the edit belongs to the clicked one, so "first" keeps its
    // name.
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"first", "renamed"}));
}

TEST_F(RepositoryCommandsUi, OpenCommandsHandTheClickedClipToTheTrimWindow) {
    CRepository* r = project.m_pRepositories->GetAt(0);
    r->clips.Add(MakeClip(kClipVideo, "movie", "/media/a.mp4", 2000));
    r->clips.Add(MakeClip(kClipFirework, "rocket", "", 2000));
    Open();
    std::vector<std::pair<std::string, bool>> opened;
    // The frame holds a pointer to the link, so an opener set after Open still takes effect.
    trimWindow.opener = [&](CComponent& buffer, bool play, hx::CommandTarget* owner) {
        // The trim window must get the shared trim buffer, not the clip in the repository's list.
        EXPECT_EQ(&buffer, &RepositoryTrimClip());
        EXPECT_EQ(owner, Browser());  // its trims come back to this browser
        // The name is copied at once because the next command fills the same buffer again.
        opened.emplace_back(buffer.header.name, play);
        return true;
    };
    Select({0});
    Command(42769);
    Command(33720);
    Select({1});
    Command(42769);
    // 42769 opens the clip without playing and 33720 opens it to play. The same 42769 on the
    // firework clip never reaches the opener, so two entries remain from three commands.
    EXPECT_EQ(opened,
              (std::vector<std::pair<std::string, bool>>{{"movie", false}, {"movie", true}}));
}

// Records what a browser hands the fixture side; the editor's answer and
// the edited clip's name are the test's.
class RecordingFixtureWindows : public hx::repo::FixtureWindows {
public:
    bool ChooseLibraryFixture(QWidget*, CComponent*) override {
        calls.push_back("library");
        return false;
    }
    // Fills in the edited clip whatever the answer is. That lets the test prove that the browser
    // drops the result after Cancel instead of storing whatever it was given.
    int EditFixtureClip(QWidget*, const CComponent& clip, CComponent* edited, int*, int*) override {
        calls.push_back(std::string("edit ") + clip.header.name);
        edited->CopyFrom(clip);
        SetText(edited->header.name, sizeof edited->header.name, "edited");
        return answer;
    }
    int OpenManualControl(QWidget*, const CComponent& clip, int command) override {
        calls.push_back("manual " + std::string(clip.header.name) + " " + std::to_string(command));
        return 0;
    }
    std::vector<std::string> calls;
    int answer = hx::IDCANCEL;
};

// A browser's fixture commands reach the fixture windows its frame was
// handed, with the clicked DMX clip, and only a kept edit is stored; a
// browser handed none leaves them without effect.
TEST_F(RepositoryCommandsUi, FixtureCommandsGoToTheFixtureWindowsTheFrameWasHanded) {
    CRepository* r = project.m_pRepositories->GetAt(0);
    CComponent* rig = MakeClip(kClipDmx, "rig", "", 1000);
    auto fixture = CreateFixtureOfKind(110);
    fixture->CreateChannels(1000);
    rig->fixtures.Add(fixture.release());
    r->clips.Add(rig);
    r->clips.Add(MakeClip(kClipVideo, "movie", "/media/a.mp4", 1000));
    auto recording = std::make_unique<RecordingFixtureWindows>();
    // The reference is taken before the move. Ownership passes to the fixture's member, but the
    // recorder itself stays at the same address, so its calls can still be read.
    RecordingFixtureWindows& seen = *recording;
    // Has to come before Open, which hands the pointer of that moment to the frame.
    fixtureWindows = std::move(recording);
    Open();
    Select({0});
    Command(33771);  // pan/tilt only
    Command(33720);  // open: the editor, cancelled
    EXPECT_STREQ(Stored().GetAt(0)->header.name, "rig");
    seen.answer = hx::IDOK;
    Command(33720);
    EXPECT_STREQ(Stored().GetAt(0)->header.name, "edited");
    Command(33721);
    Select({1});
    Command(33766);  // not a DMX clip: nothing handed over
    // The edit appears twice, once cancelled and once kept. The library command is recorded
    // although it adds no clip, and 33766 on the video clip leaves no entry.
    EXPECT_EQ(seen.calls,
              (std::vector<std::string>{"manual rig 33771", "edit rig", "edit rig", "library"}));

    seen.calls.clear();
    hx::repo::RepositoryParts bare;
    bare.project = &project;
    // The new frame is complete before the assignment destroys the old one. It is given no fixture
    // windows, so the recorder must see nothing more.
    frame = std::make_unique<CRepositoryFrame>(nullptr, bare);
    frame->show();
    Select({0});
    for (int id : {33771, 33720, 33721}) Command(id);
    EXPECT_TRUE(seen.calls.empty());
}

// The image sequence is imported with what the operator set in "Sequence
// Settings"; a frame count past the sequence's end keeps the sequence's.
TEST_F(RepositoryCommandsUi, SequenceSettingsReachTheImportedClip) {
    const fs::path seq = base / "seq";
    fs::create_directories(seq);
    // Writes 30 frames numbered from 000, the count the dialog is expected to offer.
    ASSERT_TRUE(media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x18:rate=25", "-frames:v",
                                    "30", "-start_number", "0", (seq / "shot_%03d.png").string()}));
    Open();
    struct Case {
        int format;
        const char *frames, *aspectX, *aspectY, *tcIn;
        double frameDuration, length, timecode;
        int fieldOrder, ax, ay;
    };
    // The frame duration is in units of 100 ns: 200000 is 20 ms, so 20 frames last 400 ms. In the
    // second row a frame is 400000, or 40 ms; 99 frames are more than exist, so 30 count and give
    // 1200 ms. "junk" is no timecode and yields 0. An aspect of -1 in the table means that it is
    // not compared.
    const Case cases[] = {
        {8, "20", "16", "9", "00:00:10:00", 200000, 400, 10000, 0, 16, 9},
        {0, "99", "300", "9", "junk", 400000, 1200, 0, 1, -1, -1},
    };
    for (const Case& c : cases) {
        // Both cases import into the same repository, so the size before the command is also the
        // index of the new clip.
        const int before = Stored().GetSize();
        std::string frames, tape;
        modals.SetScript([&](CCustomDialog& d, const std::string& name) {
            EXPECT_EQ(name, "sequence-settings");
            auto& s = static_cast<SequenceConfDialog&>(d);
            // Reads what the dialog offers before anything is overwritten; these two values are
            // compared after the command has finished.
            frames = s.m_strFrames.toStdString();
            tape = s.m_strTape.toStdString();
            s.m_nFormat = c.format;
            s.m_strFrames = QString::fromLatin1(c.frames);
            s.m_strAspectX = QString::fromLatin1(c.aspectX);
            s.m_strAspectY = QString::fromLatin1(c.aspectY);
            s.m_strTapeTcIn = QString::fromLatin1(c.tcIn);
            return hx::IDOK;
        });
        // Choosing one frame is enough: the other frames of the sequence are found from it.
        dialogs.answerFile((seq / "shot_000.png").string());
        Command(33473);
        EXPECT_EQ(frames, "30");
        EXPECT_EQ(tape, "[Created with halvex]");
        ASSERT_EQ(Stored().GetSize(), before + 1);
        const CComponentData& h = Stored().GetAt(before)->header;
        EXPECT_DOUBLE_EQ(h.frameDuration, c.frameDuration) << c.format;
        EXPECT_EQ(h.fieldOrder, c.fieldOrder);
        EXPECT_DOUBLE_EQ(h.mediaLength, c.length);
        EXPECT_DOUBLE_EQ(h.timelineEnd, c.length);
        EXPECT_DOUBLE_EQ(h.mediaTimecode, c.timecode);
        if (c.ax > 0) {
            EXPECT_EQ(h.aspectX, c.ax);
            EXPECT_EQ(h.aspectY, c.ay);
        }
        EXPECT_STREQ(h.reelName, "[Created with halvex]");
    }
}

// The scene-change detector the build makes, run from the program's tool
// folder on a worker: the clip takes a mark at each new scene.
TEST_F(RepositoryCommandsUi, SceneChangesBecomeMarkPoints) {
    // The name holds a space, so the path has to reach the tool in one piece.
    const fs::path media = base / "media" / "three scenes.mp4";
    fs::create_directories(media.parent_path());
    // Three colours of one second each, so the scene changes at about 1000 and 2000 ms. That is
    // why two marks are expected from three scenes.
    ASSERT_TRUE(
        media_test::ffmpeg({"-f", "lavfi", "-i",
                            "color=c=red:s=64x36:r=25:d=1[a];color=c=blue:s=64x36:r=25:d=1[b];"
                            "color=c=white:s=64x36:r=25:d=1[c];[a][b][c]concat=n=3",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", media.string()}));
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const fs::path tool = base / "program" / "ExtPlugBin" / "SceeneMrk" / "RECODE.BIN";
    fs::create_directories(tool.parent_path());
    // The program folder of this test is empty, so the tool that was built is linked to the place
    // where the program looks for it.
    fs::create_symlink(fs::path(bin) / "ExtPlugBin" / "SceeneMrk" / "RECODE.BIN", tool);

    CRepository* r = project.m_pRepositories->GetAt(0);
    r->clips.Add(MakeClip(kClipVideo, "scenes", media.string(), 3000));
    r->clips.Add(MakeClip(kClipAudio, "sound", (base / "media" / "a.wav").string(), 3000));
    Open();
    Select({0, 1});
    Command(33491);
    // The detector works in the background and Command returns before it is done. The marks may
    // not be read until the count of finished runs has reached 1.
    ASSERT_TRUE(waitFor([&] { return hx::repo::SceneMarkerRuns(*Browser()) == 1; }));
    ASSERT_EQ(Stored().GetAt(0)->marks.GetSize(), 2);
    // The tolerance of 40 ms is one frame at 25 frames a second.
    EXPECT_NEAR(static_cast<double>(Stored().GetAt(0)->marks.GetAt(0)->time), 1000, 40);
    // The header carries its own count, which must agree with the list of marks.
    EXPECT_EQ(Stored().GetAt(0)->header.markCount, 2);
    EXPECT_EQ(Stored().GetAt(1)->marks.GetSize(), 0) << "sound clips are left alone";
    EXPECT_TRUE(fs::exists(base / "media" / "three scenes.Mrk"));
    // The command also puts the whole selection on the clipboard, including the sound clip that it
    // does not scan.
    EXPECT_EQ(hx::tl::ClipClipboard().GetSize(), 2);
    EXPECT_EQ(dialogs.messages().size(), 0u);
}

TEST_F(RepositoryCommandsUi, RelinkAsksOncePerFolderAndRetryAsksAgain) {
    const fs::path moved = base / "moved";
    CRepository* r = project.m_pRepositories->GetAt(0);
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) {
        fs::create_directories(moved);
        std::ofstream(moved / n) << "x";
        r->clips.Add(MakeClip(kClipAudio, n, (base / "gone" / n).string(), 1000));
    }
    // This folder is remembered beyond a single test, so it is set to one that does not exist;
    // otherwise the clips might be found without a question.
    hx::repo::SetLastVirtualClipFolder((base / "nowhere").string());
    Open();
    std::vector<std::string> folders;
    int asked = 0;
    modals.SetScript([&](CCustomDialog& d, const std::string& name) {
        EXPECT_EQ(name, "clip-restore");
        auto& restore = static_cast<hx::clipui::ClipRestoreDialog&>(d);
        folders.push_back(restore.m_strDirectory);
        // The first answer is a folder without the files, the second the right one. The text goes
        // into both the member and the edit field, so that they agree when OK is pressed.
        restore.m_strDirectory = (++asked == 1 ? base / "wrong" : moved).string();
        qobject_cast<QLineEdit*>(d.GetDlgItem(1114))
            ->setText(QString::fromStdString(restore.m_strDirectory));
        qobject_cast<QPushButton*>(d.GetDlgItem(1))->click();
        return hx::IDOK;
    });
    Command(33190);
    // a.wav causes both questions, the second because it is not in "wrong". Once "moved" is
    // remembered, b.wav and c.wav are found there.
    ASSERT_EQ(asked, 2) << "Retry asks again, the other clips follow the folder";
    EXPECT_EQ(folders[1], (base / "wrong").string());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fs::path(Stored().GetAt(i)->header.mediaPath).parent_path(), moved) << i;
    EXPECT_EQ(Stored().GetAt(0)->header.mediaMissing, 0);
}

TEST_F(RepositoryCommandsUi, SearchWorksInTheGridAndClipUseCounts) {
    CRepository* r = project.m_pRepositories->GetAt(0);
    for (const char* n : {"Intro 1", "Verse", "INTRO_B"})
        r->clips.Add(MakeClip(kClipVideo, n, std::string("/m/") + n + ".mov", 1000));
    // Set before Open so that the browser comes up in the grid; the later check of ListMode relies
    // on it.
    r->header.savedListMode = 1;  // the grid
    auto* tl = new CTimeline();
    SetText(tl->header.title, sizeof tl->header.title, "Main");
    tl->tracks.Add(new CTrack());
    // The starts are out of order on purpose. The listing sorts them, so entry 001 has to be the
    // use at 2000 ms.
    for (double at : {10000.0, 2000.0, 30000.0}) {
        CComponent* c = MakeClip(kClipVideo, "use", "/m/verse.mov", 1000);
        c->header.timelineStart = at;
        c->header.timelineEnd = at + 1000;
        tl->tracks.GetAt(0)->clips.Add(c);
    }
    project.AddTimeline(tl);
    Open();
    ASSERT_EQ(Browser()->ListMode(), 1);
    std::snprintf(RepositorySearchText, sizeof RepositorySearchText, "intro");
    Select({0});
    // The search ignores letter case and finds rows 0 and 2. Row 0 is clicked and nothing matches
    // before it, so the command moves on to "INTRO_B".
    Command(33703);  // FoundPrev on the first match acts as FoundNext
    CComponent clicked;
    ASSERT_TRUE(Browser()->GetClickedClip(&clicked));
    EXPECT_STREQ(clicked.header.name, "INTRO_B");
    EXPECT_EQ(RepositorySearchStatus.matchCount, 2);
    Command(33705);
    CComponentList sel;
    // Command 33705 selects the matches, so the two intro clips are collected and "Verse" is not.
    EXPECT_EQ(Browser()->CollectClips(&sel, false), 2);

    // This clip's path differs from that of the timeline clips in one capital letter and still has
    // to match them.
    Select({1});
    std::string text;
    modals.SetScript([&](CCustomDialog& d, const std::string&) {
        text = static_cast<hx::clipui::ClipUseLog&>(d).m_strText;
        return hx::IDOK;
    });
    Command(33814);
    // The total line is 15 characters long. With a shorter text the subtraction below would wrap
    // round and substr would throw, so the test stops here first.
    ASSERT_GE(text.size(), 15u);
    EXPECT_EQ(text.substr(text.size() - 15), " TOT FOUND :003");
    EXPECT_NE(text.find("001) In: 00:00:02:00"), std::string::npos);
}

TEST_F(RepositoryCommandsUi, ToneAndTitleMakeTheirFilesThroughTheDialogs) {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    ASSERT_TRUE(bin);
    // Has to be set before Open, which passes the tool paths to the window.
    tools.tone = (fs::path(bin) / "Tonesmith").string();
    Open();
    modals.SetScript([&](CCustomDialog& d, const std::string& name) {
        if (name == "tone-export") {
            auto& t = static_cast<hx::repo::ExportToneDialog&>(d);
            t.FileNameEdit()->setText(QStringLiteral("Beep"));
            t.DurationEdit()->setText(QStringLiteral("2.5"));
            t.FrequencyEdit()->setText(QStringLiteral("440"));
            t.LevelCombo()->setCurrentIndex(0);
            qobject_cast<QPushButton*>(d.GetDlgItem(1))->click();
            // Returns what the dialog itself decided rather than a fixed OK, so an entry that the
            // dialog refuses makes the test fail instead of passing unnoticed.
            return d.result();
        }
        auto& t = static_cast<hx::repo::NewTitleDialog&>(d);
        t.FileNameEdit()->setText(QStringLiteral("x"));
        qobject_cast<QPushButton*>(d.GetDlgItem(4))->click();
        return d.result();
    });
    Command(33564);
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    // The duration is typed in seconds and kept in milliseconds, so 2.5 is stored as 2500.
    EXPECT_EQ(reg.ReadDword("DmxHalvex", "ToneDuration", 0), 2500u);
    EXPECT_EQ(reg.ReadDword("DmxHalvex", "ToneFrequence", 0), 440u);
    EXPECT_EQ(reg.ReadDword(hx::repo::TonePeakKey(), "TonePeakValue", 0), 4130u);
    char audio[260] = {};
    project.GetAudioFolder(audio);
    EXPECT_TRUE(fs::exists(fs::path(audio) / "Beep.wav"));
    ASSERT_EQ(Stored().GetSize(), 1);
    EXPECT_EQ(Stored().GetAt(0)->header.kind, kClipAudio);
    // The length comes from the file that was made, so it is allowed to differ by up to 100 ms
    // from the 2500 asked for.
    EXPECT_NEAR(Stored().GetAt(0)->header.mediaLength, 2500, 100);

    // An existing tone is not replaced without asking.
    dialogs.answerMessage(hx::IDNO);
    // The file would exist whether or not it was replaced, so its write time is what shows that
    // the answer No was respected.
    const auto before = fs::last_write_time(fs::path(audio) / "Beep.wav");
    Command(33564);
    EXPECT_EQ(fs::last_write_time(fs::path(audio) / "Beep.wav"), before);
    EXPECT_EQ(Stored().GetSize(), 1);

    fs::create_directories(GetProgramFolders().data);
    // The new title is made from this page and its thumbnail in the program's data folder. They
    // have to be there before the command, and both must turn up in the project's graphics folder
    // under the typed name.
    std::ofstream(fs::path(GetProgramFolders().data) / "default_Roll.PAG") << "page";
    std::ofstream(fs::path(GetProgramFolders().data) / "default_Roll.THM") << "thumb";
    Command(33184);
    char graphics[260] = {};
    project.GetGraphicsFolder(graphics);
    EXPECT_TRUE(fs::exists(fs::path(graphics) / "x.PAG"));
    EXPECT_TRUE(fs::exists(fs::path(graphics) / "x.THM"));
}

TEST_F(RepositoryCommandsUi, FolderImportSettingsAndRepeatedImport) {
    const fs::path in = base / "in";
    fs::create_directories(in);
    // Makes one second of sound under an upper-case extension, which the type pattern must match
    // regardless of letter case.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 '" +
                           (in / "Tone.WAV").string() + "'")
                              .c_str()),
              0);
    // An extension that also comes earlier in the name, and a file of the
    // type that holds no sound.
    fs::copy_file(in / "Tone.WAV", in / "Tone.wave.wav");
    std::ofstream(in / "tone.wav.bak") << "x";
    // Has the right extension, so it passes the pattern and is turned down later for holding no
    // sound. The .bak file above already fails on its type.
    std::ofstream(in / "broken.wav") << "not a sound";
    Open();
    modals.SetScript([&](CCustomDialog& d, const std::string&) {
        auto& s = static_cast<hx::repo::ImportFolderSettingsDialog&>(d);
        s.FolderEdit()->setText(QString::fromStdString(in.string()));
        s.SecondsEdit()->setText(QStringLiteral("3"));
        s.AutoCheck()->setChecked(true);
        s.TypeCombo()->setCurrentIndex(6);  // WAV files
        qobject_cast<QPushButton*>(d.GetDlgItem(1))->click();
        return hx::IDOK;
    });
    Command(33095);
    // Applying the settings rebuilds the repository window.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const hx::repo::WatchFolderSettings s =
        hx::repo::ReadWatchFolderSettings(*project.m_pRepositories->GetAt(0));
    // 3 seconds were typed; the settings hold 10, the shortest interval the dialog lets through.
    EXPECT_EQ(s.seconds, 10);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.patterns, "*.Wav;");
    // The folder is stored with a separator at the end although it was typed without one.
    EXPECT_EQ(s.folder, in.string() + "/");

    // The import runs on after the command returns, so results may be read only once it has
    // stopped.
    auto run = [&] {
        Command(33645);
        EXPECT_TRUE(waitFor([&] { return !hx::repo::FolderImportRunning(*Browser()); }));
    };
    // Sorted so that the test does not depend on the order in which the folder's files are read.
    auto sortedNames = [&] {
        std::vector<std::string> names = StoredNames();
        std::sort(names.begin(), names.end());
        return names;
    };
    run();
    EXPECT_EQ(hx::repo::LastFolderImportResult(*Browser()), hx::repo::FolderImportOutcome::kDone);
    EXPECT_EQ(sortedNames(), (std::vector<std::string>{"Tone.WAV", "Tone.wave.wav"}));
    // Four files are in the folder: two are taken, tone.wav.bak is of another type, and broken.wav
    // has the type but no sound.
    EXPECT_EQ(hx::repo::LastFolderImportSummary(*Browser()),
              " Import From DIR: 2 new clips, 0 removed, 2 files skipped (1 of another type, 1 "
              "without usable picture or sound)");
    const ObjectId id = Stored().GetAt(0)->header.id;
    run();
    EXPECT_EQ(hx::repo::LastFolderImportResult(*Browser()),
              hx::repo::FolderImportOutcome::kNothing);
    EXPECT_EQ(sortedNames(), (std::vector<std::string>{"Tone.WAV", "Tone.wave.wav"}));
    // An unchanged id shows that the clip was kept; removing and importing it again would give the
    // same names but a new id.
    EXPECT_EQ(+Stored().GetAt(0)->header.id, +id);
    // The file without sound is still reported.
    EXPECT_EQ(hx::repo::LastFolderImportSummary(*Browser()),
              " Import From DIR: 0 new clips, 0 removed, 2 files skipped (1 of another type, 1 "
              "without usable picture or sound)");

    // The watch folder: the browser's own check starts the next import when
    // a file comes in.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=880:duration=1 '" +
                           (in / "Second.wav").string() + "'")
                              .c_str()),
              0);
    hx::repo::WatchFolderSettings watch =
        hx::repo::ReadWatchFolderSettings(*project.m_pRepositories->GetAt(0));
    // Written directly to the settings, past the dialog's lower limit, so that the check comes
    // round without a wait of ten seconds. The watch is switched on after this, once the new
    // interval is in place.
    watch.seconds = 0;
    hx::repo::WriteWatchFolderSettings(*project.m_pRepositories->GetAt(0), watch);
    g_ConfigStore.mainConfig.iDisableWatchFolder = 0;
    EXPECT_TRUE(waitFor([&] { return Stored().GetSize() == 3; }));
    // Turned off as soon as the clip has arrived, so that no further import starts. The wait that
    // follows lets the running one finish before the window is taken down.
    g_ConfigStore.mainConfig.iDisableWatchFolder = 1;
    EXPECT_TRUE(waitFor([&] { return !hx::repo::FolderImportRunning(*Browser()); }));
    EXPECT_EQ(StoredNames().back(), "Second.wav");
}

TEST_F(RepositoryCommandsUi, FixtureLibraryAddsTheChosenFixtureFile) {
    const fs::path fixtures(GetProgramFolders().fixtures);
    // The number in brackets serves to order the groups and is not part of the name shown.
    fs::create_directories(fixtures / "[01]Spots");
    fs::create_directories(fixtures / "Custom");
    auto rig = std::make_unique<CComponent>();
    rig->header.kind = kClipDmx;
    rig->header.mediaLength = 4000;
    auto f = CreateFixtureOfKind(110);
    f->CreateChannels(4000);
    rig->fixtures.Add(f.release());
    // The file name carries a number in brackets and a second dot. The info line must show "
    // Moving Head", without the number and without what follows the first dot. 0 means that the
    // file was written.
    ASSERT_EQ(hx::fixtures::WriteFixFile(
                  *rig, (fixtures / "[01]Spots" / "[05]Moving Head.Old.FIX").string()),
              0);
    Open();
    std::vector<std::string> groups;
    modals.SetScript([&](CCustomDialog& d, const std::string& name) {
        EXPECT_EQ(name, "fixture-selection");
        auto& sel = static_cast<hx::fixtures::FixtureSelectionDialog&>(d);
        hx::fixtures::FixtureSelection* panel = sel.Panel();
        // The group's files are read in the background, so the cells may not be counted or chosen
        // before loading has ended.
        EXPECT_TRUE(waitFor([&] { return !panel->GroupLoading(); }));
        for (int i = 0; i < panel->Groups()->count(); ++i)
            groups.push_back(panel->Groups()->item(i)->text().toStdString());
        QListView* cells = panel->View()->Cells();
        EXPECT_EQ(cells->model()->rowCount(), 1);
        cells->selectionModel()->setCurrentIndex(cells->model()->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
        panel->RefreshInfo(true);
        EXPECT_EQ(panel->InfoLine()->text().toStdString(), " Moving Head    Channels: 1");
        // A picture for a reader of the change, only where one is asked for.
        if (const char* shots = std::getenv("HALVEX_SHOT_DIR")) {
            d.resize(1000, 640);
            d.grab().save(QString::fromStdString(std::string(shots) + "/repo-cmd-library.png"));
        }
        // Apply adds the chosen fixture to the repository as a DMX clip, which is checked after
        // the command returns.
        sel.Apply();
        return hx::IDOK;
    });
    Command(33721);
    // The numbered group comes first although "Custom" precedes "Spots" in the alphabet.
    EXPECT_EQ(groups, (std::vector<std::string>{"Spots", "Custom"}));
    ASSERT_EQ(Stored().GetSize(), 1);
    EXPECT_EQ(Stored().GetAt(0)->header.kind, kClipDmx);
    EXPECT_EQ(Stored().GetAt(0)->fixtures.GetSize(), 1);
}

// However the library dialog ends, the play kernel is left without a mark
// (a pending end limit would stop the next play short), and the dialog
// keeps the place it was closed at.
TEST_F(RepositoryCommandsUi, FixtureLibraryDialogClearsTheKernelsMarkHoweverItEnds) {
    PlayKernel kernel;
    const std::vector<std::pair<const char*, std::function<void(CCustomDialog&)>>> ends = {
        {"Cancel", [](CCustomDialog& d) { qobject_cast<QPushButton*>(d.GetDlgItem(2))->click(); }},
        {"Escape", [](CCustomDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](CCustomDialog& d) { d.close(); }},
        {"Apply", [](CCustomDialog& d) { qobject_cast<QPushButton*>(d.GetDlgItem(3))->click(); }},
        {"destroyed", [](CCustomDialog&) {}},
    };
    for (const auto& [name, end] : ends) {
        // Planted again in each round, because the round before must have cleared it. Mark() reads
        // -1 when no mark is left.
        kernel.m_fEndLimit = 3000;
        {
            hx::repo::RepositoryParts browser;
            browser.timelines = &timelines;
            // Lives in the inner block so that its destructor has run before the kernel's mark is
            // checked. In the "destroyed" round that is the sole way it ends.
            hx::fixtures::FixtureSelectionDialog d(nullptr, nullptr, browser);
            d.SetKernel(&kernel);
            d.show();
            d.move(120, 80);
            ASSERT_TRUE(waitFor([&] { return !d.Panel()->GroupLoading(); })) << name;
            // A library item dragged towards a timeline when the dialog ends.
            timelines.editState = TimelineEdit::Move;
            // Together with the edit state set above, this imitates a drag that is still under
            // way. Ending the dialog has to reset both, or the timeline would go on waiting for a
            // drop.
            hx::tl::DragContext().externalSource = 1;
            end(d);
            // In the "destroyed" round nothing has ended the dialog yet, so it is still visible
            // here and these checks do not apply.
            if (std::string(name) != "destroyed") {
                EXPECT_FALSE(d.isVisible()) << name;
                EXPECT_EQ(QPoint(d.m_nX, d.m_nY), d.pos()) << name;
                EXPECT_EQ(timelines.editState.load(), TimelineEdit::Idle) << name;
                EXPECT_EQ(hx::tl::DragContext().externalSource, 0) << name;
            }
        }
        EXPECT_EQ(kernel.Mark(), -1.0) << name;
    }
}

TEST_F(RepositoryCommandsUi, PasteSpecialIsStoredOnlyOnApplyAndTypeDialogLocksTheType) {
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    const char* key = hx::fixtures::FixturePasteSpDialog::kRegistryKey;
    {
        hx::fixtures::FixturePasteSpDialog d(nullptr);
        d.show();
        EXPECT_TRUE(d.Radios()[0]->isChecked()) << "first run: Main Level Value";
        d.Radios()[8]->click();
        qobject_cast<QPushButton*>(d.GetDlgItem(1))->click();
    }
    // The default of 99 is no possible choice, so it would show that nothing had been stored.
    EXPECT_EQ(reg.ReadDword(key, "m_ReplaceMode", 99), 8u);
    {
        hx::fixtures::FixturePasteSpDialog d(nullptr);
        d.show();
        EXPECT_TRUE(d.Radios()[8]->isChecked());
        // The choice is changed before Cancel is pressed, so the stored 8 proves that the dialog
        // dropped it.
        d.Radios()[2]->click();
        qobject_cast<QPushButton*>(d.GetDlgItem(2))->click();
    }
    EXPECT_EQ(reg.ReadDword(key, "m_ReplaceMode", 99), 8u) << "Cancel stores nothing";

    hx::fixtures::FixtureNewDialog d(nullptr);
    // Set before the dialog is shown: it then describes an existing fixture, so the type is
    // displayed but cannot be changed.
    d.m_nChangeExisting = 1;
    d.m_nType = hx::fixtures::FixtureKindToTypeIndex(0);
    d.show();
    EXPECT_EQ(d.TypeCombo()->currentText(), "DMX Channel");
    EXPECT_FALSE(d.TypeCombo()->isEnabled());
    EXPECT_FALSE(d.ForceTabNameCheck()->isVisible());
    // Kinds and positions in the type list are two separate numberings, so one must be converted
    // to the other: kind 110 is entry 8, and entry 45 is kind 129.
    EXPECT_EQ(hx::fixtures::FixtureKindToTypeIndex(110), 8);
    EXPECT_EQ(hx::fixtures::FixtureTypeIndexToKind(45), 129);
}

// A press on a selected cell and a move past the drag distance carry the
// selection out as a clip drag; a drag that ends nowhere leaves no timeline
// waiting for it.
TEST_F(RepositoryCommandsUi, DraggingSelectedCellsCarriesThemOutAsClipDrag) {
    CRepository* r = project.m_pRepositories->GetAt(0);
    r->clips.Add(MakeClip(kClipVideo, "two", "/m/two.mov", 2000));
    r->clips.Add(MakeClip(kClipAudio, "three", "/m/three.wav", 3000));
    r->clips.Add(MakeClip(kClipVideo, "four", "/m/four.mov", 4000));
    Open();
    CRepositoryView* v = Browser();
    ASSERT_EQ(v->ListMode(), 0);
    Select({0, 1});
    QListView* cells = v->Cells();
    // Presses on the second of the two selected cells, so the test also shows that a press inside
    // a selection does not reduce it to one clip.
    const QPoint at = cells->visualRect(cells->model()->index(1, 0)).center();
    ASSERT_TRUE(cells->indexAt(at).isValid());
    int drags = 0, carried = 0;
    bool mime = false;
    auto saved = ClipDragRunner();
    // Takes the place of the real drag, which would wait for the mouse. It notes what is carried
    // while the drag is under way, since that state is cleared afterwards.
    ClipDragRunner() = [&](QDrag& d) {
        ++drags;
        mime = d.mimeData()->hasFormat(QString::fromLatin1(kClipDragMimeType));
        carried = hx::tl::SelectedClipList().GetSize();
        EXPECT_EQ(hx::tl::DragContext().externalSource, 1);
        timelines.editState = hx::tl::kEditMove;  // as a timeline that heard of it
        // Reports that the drop was taken nowhere. The browser then has to set the timeline back
        // to idle by itself, although the line above left it in the move state.
        return Qt::IgnoreAction;
    };
    QTest::mousePress(cells->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseMove(cells->viewport(), at + QPoint(1, 0));
    EXPECT_EQ(drags, 0);  // not yet past the drag distance
    // Two pixels past the platform's drag distance, so the drag starts whatever that distance is
    // set to.
    QTest::mouseMove(cells->viewport(), at + QPoint(QApplication::startDragDistance() + 2, 0));
    // The runner is shared, and this one refers to local variables of the test, so the saved one
    // has to be put back before they go.
    ClipDragRunner() = saved;
    EXPECT_EQ(drags, 1);
    EXPECT_TRUE(mime);
    EXPECT_EQ(carried, 2);  // both selected clips, not only the pressed one
    EXPECT_EQ(timelines.editState.load(), hx::tl::kEditIdle);
    EXPECT_EQ(hx::tl::DragContext().externalSource, 0);
    QTest::mouseRelease(cells->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}
