// The tab view with a project of three timelines: tabs, forwarding, tab
// order, undo across tabs, the timeline file commands and the new-timeline
// dialog's name check.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>
#include <QTest>
#include <fstream>
#include <functional>
#include <utility>

#include "app/engine/AppPlayKernel.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineTool.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/windows/ModalRunner.h"
#include "common/core/MemFileStream.h"
#include "common/core/Timecode.h"
#include "platform/ui/CommandBus.h"
#include "app/timeline/tests/TimelineTestSupport.h"

using namespace tltest;
namespace fs = std::filesystem;

namespace {

// Stands in for the main frame and logs the id of each command that reaches it, so a test can see
// what the tabs pass on.
class CommandLogFrame : public hx::CommandTarget {
public:
    CommandLogFrame() {
        onCommandRange(1, 65535, [this](const hx::Command& c) { ids.push_back(c.id); });
    }
    std::vector<int> ids;
};

// Builds the tab view over a project whose timelines each have a track of kind 1 and one of kind
// 2. Links and the kernel lambda hold addresses inside the fixture, so it must stay where it was
// built.
struct TabFixture {
    explicit TabFixture(int timelines = 3)
        : project(std::vector<std::vector<int>>(timelines, {1, 2})) {
        app();
        hx::installDialogProvider(&dialogs);
        hx::tl::TimelineLinks links = project.Links();
        // Looked up at each call rather than stored, so a test can make the kernel after the tabs
        // exist. Until then the answer is null.
        links.kernel = [this] { return kernel.get(); };
        links.modals = &modals;
        tabs = std::make_unique<CTimelineTabsView>(nullptr, &frame, links);
        tabs->resize(900, 400);
        tabs->OnInitialUpdate();
        tabs->show();
    }
    ~TabFixture() {
        // The tabs go first, while the frame, modals and dialogs they were given still exist. Then
        // the global provider is cleared, because it points at a member that is about to be
        // destroyed.
        tabs.reset();
        hx::installDialogProvider(nullptr);
    }
    // Reads the id from the timeline the dialog hands out, not from the project, so that tests can
    // compare the two sides.
    ObjectId TabTimelineId(int tab) {
        CTimeline t;
        tabs->DialogOfTab(tab)->GetTimeline(&t);
        return IdOf(&t);
    }
    ProjectFixture project;
    hx::ScriptedDialogs dialogs;
    CommandLogFrame frame;
    // The kernel the tabs play with, for the tests that make one.
    std::unique_ptr<AppPlayKernel> kernel;
    // Runs the tabs' dialogs; a test gives it the script that answers them.
    hx::app::ModalRunner modals;
    std::unique_ptr<CTimelineTabsView> tabs;
};

}  // namespace

TEST(TimelineTabs, TabsShowTheProjectAndCommandsReachTheSelectedTab) {
    TabFixture fx;
    ASSERT_EQ(fx.tabs->DialogCount(), 3);
    EXPECT_EQ(fx.tabs->TabTexts(), QStringList({"Timeline1", "Timeline2", "Timeline3"}));
    for (int t = 0; t < 3; ++t) EXPECT_EQ(fx.TabTimelineId(t), IdOf(fx.project.Timeline(t))) << t;

    // Each view counts the command it is sent; only the selected tab's hears it.
    std::vector<int> heard(3, 0);
    // Every tab is visited before handlers are added, since View() is needed for each of them in
    // the next loop.
    for (int t = 0; t < 3; ++t) {
        fx.tabs->ActivateTimeline(t);  // a dialog builds its view when first shown
        ASSERT_NE(fx.tabs->DialogOfTab(t)->View(), nullptr);
    }
    // The tab number is captured by value, as the loop changes t; the counters are captured by
    // reference so that the test sees the increments.
    for (int t = 0; t < 3; ++t)
        fx.tabs->DialogOfTab(t)->View()->onCommand(33043, [&heard, t] { ++heard[t]; });
    // Three commands, one per tab. Were they sent to each view, every counter would reach 3
    // instead of 1. The order ends on tab 1, which the visibility checks below rely on.
    for (int tab : {0, 2, 1}) {
        fx.tabs->ActivateTimeline(tab);
        EXPECT_TRUE(hx::CommandBus::instance().send(fx.tabs.get(), 33043));
    }
    EXPECT_EQ(heard, std::vector<int>({1, 1, 1}));
    EXPECT_TRUE(fx.tabs->DialogOfTab(1)->isVisible());
    EXPECT_FALSE(fx.tabs->DialogOfTab(0)->isVisible());

    // A title renames the tab in place; the dialogs stay.
    TimelineDialog* kept = fx.tabs->DialogOfTab(2);
    // The title is empty until now and the tab shows the name, Timeline3. Once a title is set, the
    // tab text comes from it.
    std::snprintf(fx.project.Timeline(2)->header.title, 128, "%s", "Finale");
    hx::CommandBus::instance().send(fx.tabs.get(), 33211);
    EXPECT_EQ(fx.tabs->Tabs()->tabText(2), QStringLiteral("Finale"));
    // Comparing addresses shows that the dialog was not rebuilt for the new text.
    EXPECT_EQ(fx.tabs->DialogOfTab(2), kept);

    // The autosave request goes on to the frame as 33215.
    hx::CommandBus::instance().send(fx.tabs.get(), 33217);
    ASSERT_TRUE(ProcessUntil(
        [&] { return std::count(fx.frame.ids.begin(), fx.frame.ids.end(), 33215) == 1; }));

    // Without dialogs the index is stale: the command is dropped.
    fx.tabs->DeleteAllDialogs();
    // Callers must expect null here: the tab view can exist without a dialog.
    EXPECT_EQ(fx.tabs->GetActiveTimelineDialog(), nullptr);
    hx::CommandBus::instance().send(fx.tabs.get(), 33043);
}

// The transport bar's segment and go-to-mark buttons step through the active
// timeline view: the kernel pauses on the neighbouring clip edge or the mark
// (one step per click), the view's cursor frame follows a segment step and
// the bar shows Play again.
TEST(TimelineTabs, TransportStepButtonsGoThroughTheActiveView) {
    TabFixture fx(1);
    DefaultFrameRate = 25.0;
    CTimeline* t = fx.project.Timeline(0);
    // Marks and clip edges are in milliseconds, the cases below in frames. At 25 fps the marks are
    // frames 50 and 200, and the clips cover 0 to 100 and 150 to 225.
    t->header.markIn = 2000;
    t->header.markOut = 8000;
    t->tracks.GetAt(0)->clips.Add(MakeClip(kClipVideo, 0, 4000));
    t->tracks.GetAt(0)->clips.Add(MakeClip(kClipVideo, 6000, 9000));
    fx.kernel = fx.project.MakeKernel();
    AppPlayKernel& kernel = *fx.kernel;
    // The kernel keeps a timeline of its own; it gets the id of the project's timeline so that the
    // two match.
    kernel.m_Timeline.header.id = IdOf(t);
    fx.tabs->ActivateTimeline(0);
    CTimelineView* view = fx.tabs->DialogOfTab(0)->View();
    ASSERT_NE(view, nullptr);
    std::vector<int> heard;
    view->commandTrace = [&](int id) { heard.push_back(id); };
    CTimelineTool* bar = fx.tabs->TransportBar();
    ASSERT_NE(bar, nullptr);
    struct Case {
        int button;
        int64_t fromFrame, toFrame;
        // From frame 10 the next edge is 100, the end of the first clip; from 175 the previous
        // edge is 150, the start of the second. The other two buttons go to the marks at 50 and
        // 200.
        bool segment;
    } cases[] = {{1070, 10, 100, true},
                 {1062, 175, 150, true},
                 {1073, 10, 50, false},
                 {1074, 10, 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        kernel.SeekFrames(c.fromFrame);
        // -1 is a marker no step produces, so it shows whether the click wrote the cursor frame: a
        // segment step does, a go-to-mark step leaves it alone.
        hx::tl::DragContext().cursorFrame = -1;
        heard.clear();
        auto* button = qobject_cast<QAbstractButton*>(bar->GetDlgItem(c.button));
        ASSERT_NE(button, nullptr);
        button->click();
        Flush();
        EXPECT_EQ(kernel.GetFrame(), c.toFrame);
        EXPECT_DOUBLE_EQ(hx::tl::DragContext().cursorFrame,
                         c.segment ? static_cast<double>(c.toFrame) : -1.0);
        // The button's id is also the id of the command the view receives. A count of 1 rules out
        // a click that is delivered twice.
        EXPECT_EQ(std::count(heard.begin(), heard.end(), c.button), 1);
        EXPECT_TRUE(bar->PlayShown());
    }
    // The trace refers to the local list heard, which is destroyed before the fixture and its
    // view, so it is removed first.
    view->commandTrace = nullptr;
}

// Clips sent to the timeline while another window is in front: once they
// are placed the timeline window comes to the front, and "Show Timeline
// window" restores it when minimised and shows it when hidden, keeping its
// place and size.
TEST(TimelineTabs, PlacedClipsBringTheTimelineWindowToTheFront) {
    ProjectFixture project(std::vector<std::vector<int>>(1, {1, 2}));
    app();
    DefaultFrameRate = 25.0;
    // The clip lists are shared by the whole program. They are emptied here and again at the end
    // so that clips do not leak from one test into another.
    hx::tl::ResetClipLists();
    QMdiArea area;
    area.resize(1000, 700);
    CommandLogFrame frame;
    auto* tabs = new CTimelineTabsView(nullptr, &frame, project.Links());
    // The sub-window takes over the tab view and the area owns the sub-window, so neither is
    // deleted by hand.
    QMdiSubWindow* timelines = area.addSubWindow(tabs);
    timelines->setGeometry(10, 10, 900, 400);
    QMdiSubWindow* other = area.addSubWindow(new QWidget);
    other->setGeometry(50, 50, 300, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    tabs->OnInitialUpdate();
    tabs->ActivateTimeline(0);
    ASSERT_NE(tabs->GetActiveTimelineDialog(), nullptr);
    // Remembered after the layout has settled; every later step must end with exactly this
    // rectangle.
    const QRect place = timelines->geometry();

    // Another window has to be in front first, or the check that the timeline window becomes
    // active would hold from the start.
    area.setActiveSubWindow(other);
    {
        CComponentList l;
        l.Add(MakeClip(kClipVideo, 0, 2000, "Shot"));
        // The command is sent without data, so the clips wait in the shared selection list. The
        // local list is gone before the command runs.
        hx::tl::SelectedClipList().CopyFrom(l);
        hx::tl::DragContext().externalSource = 1;
    }
    hx::CommandBus::instance().send(tabs, 33610);  // "CopyFromRepository"
    ASSERT_TRUE(ProcessUntil([&] { return area.activeSubWindow() == timelines; }));
    EXPECT_EQ(project.Timeline(0)->tracks.GetAt(0)->clips.GetSize(), 1);
    EXPECT_EQ(timelines->geometry(), place);

    // Three ways of losing sight of the window, undone by the same command.
    const std::vector<std::pair<const char*, std::function<void()>>> away = {
        {"behind", [&] { area.setActiveSubWindow(other); }},
        {"minimised", [&] { timelines->showMinimized(); }},
        {"hidden", [&] { timelines->hide(); }},
    };
    for (const auto& [name, putAway] : away) {
        putAway();
        Flush();
        // Makes sure the window really was put away; otherwise the checks after the command would
        // pass without it doing anything.
        ASSERT_TRUE(!timelines->isVisible() || timelines->isMinimized() ||
                    area.activeSubWindow() != timelines)
            << name;
        hx::CommandBus::instance().send(tabs, 32924);
        Flush();
        EXPECT_TRUE(timelines->isVisible()) << name;
        EXPECT_FALSE(timelines->isMinimized()) << name;
        EXPECT_EQ(area.activeSubWindow(), timelines) << name;
        EXPECT_EQ(timelines->geometry(), place) << name;
    }
    hx::tl::ResetClipLists();
}

TEST(TimelineTabs, LastPositionReordersProjectAndTabs) {
    TabFixture fx;
    // The timeline is followed by id, because its index is what the command changes.
    const ObjectId first = IdOf(fx.project.Timeline(0));
    fx.tabs->ActivateTimeline(0);
    hx::CommandBus::instance().send(fx.tabs.get(), 33667);
    EXPECT_EQ(IdOf(fx.project.Timeline(2)), first);
    // Moving the first to the end shifts the others up: 1, 2, 3 becomes 2, 3, 1. The selection
    // stays with the moved timeline and so goes from index 0 to 2.
    EXPECT_EQ(fx.tabs->TabTexts(), QStringList({"Timeline2", "Timeline3", "Timeline1"}));
    EXPECT_EQ(fx.tabs->ActiveIndex(), 2);
    EXPECT_EQ(fx.TabTimelineId(2), first);
    hx::CommandBus::instance().send(fx.tabs.get(), 33661);  // and back to the front
    EXPECT_EQ(IdOf(fx.project.Timeline(0)), first);
    EXPECT_EQ(fx.tabs->ActiveIndex(), 0);
}

TEST(TimelineTabs, UndoOfAnEditOnAnotherTabSwitchesToIt) {
    TabFixture fx;
    CTimeline* third = fx.project.Timeline(2);
    // Recorded before the title changes, so the undo step holds the state with the empty title.
    fx.project.project->RecordUndo(third, "Edit", true);
    std::snprintf(third->header.title, 128, "%s", "Changed");
    // The edit was on tab 2. Leaving it first makes the switch back visible in ActiveIndex.
    fx.tabs->ActivateTimeline(0);
    hx::CommandBus::instance().send(fx.tabs.get(), 57643);
    EXPECT_EQ(fx.tabs->ActiveIndex(), 2);
    EXPECT_STREQ(fx.project.Timeline(2)->header.title, "");
    // What was undone can be redone.
    char name[120] = {};
    int tag = 0;
    EXPECT_TRUE(fx.project.project->PeekRedo(name, &tag));
    EXPECT_STREQ(name, "Edit");
    // The menu text is put together from the name given to RecordUndo, "Edit". If no text were
    // set, value_or would give an empty string and the comparison would fail.
    const hx::CommandUi ui = hx::CommandBus::instance().queryUi(fx.tabs.get(), 57644);
    EXPECT_TRUE(ui.enabled);
    EXPECT_EQ(ui.text.value_or(""), "&Redo Edit\tCTRL+Y");
}

TEST(TimelineTabs, DuplicateProposesAFreeNameAndCancelAddsNothing) {
    TabFixture fx(1);
    // The picked file is the one the project already uses, so the name Timeline1 is taken and the
    // dialog has to propose Timeline1_1.
    const std::string own = fx.project.project->TimelineFolder() + "Timeline1.Hxt";
    ASSERT_TRUE(fs::exists(own));
    std::string proposed;
    // Plays the user in the modal dialog: it notes the proposed name and returns 2 to cancel. It
    // treats the dialog as a NewTimelineDialog, which the name check above the cast confirms.
    fx.modals.SetScript([&](CCustomDialog& d, const std::string& name) {
        EXPECT_EQ(name, "NewTimelineDialog");
        d.show();
        proposed = static_cast<NewTimelineDialog&>(d).Edit(0)->text().toStdString();
        return 2;
    });
    // The file answer must be queued before the command is sent, since the command asks for the
    // file while it runs.
    fx.dialogs.answerFiles({own});
    hx::CommandBus::instance().send(fx.tabs.get(), 32857);
    EXPECT_EQ(proposed, "Timeline1_1");
    EXPECT_EQ(fx.project.project->m_pTimelines->GetCount(), 1);

    // OK with the proposed name adds it under that name with new ids.
    fx.modals.SetScript([](CCustomDialog& d, const std::string&) {
        d.show();
        d.accept();
        return d.result();
    });
    // The cancelled attempt added nothing, so the same file leads to the same proposal,
    // Timeline1_1, once more.
    fx.dialogs.answerFiles({own});
    hx::CommandBus::instance().send(fx.tabs.get(), 32857);
    ASSERT_EQ(fx.project.project->m_pTimelines->GetCount(), 2);
    EXPECT_STREQ(fx.project.Timeline(1)->header.name, "Timeline1_1");
    EXPECT_NE(IdOf(fx.project.Timeline(1)), IdOf(fx.project.Timeline(0)));
    EXPECT_EQ(fx.tabs->DialogCount(), 2);
}

TEST(TimelineTabs, RefusedTimelineFilesChangeNothingAndSayWhy) {
    TabFixture fx(2);
    const std::string broken = fx.project.base + "Broken.Hxt";
    {
        std::ofstream out(broken, std::ios::binary);
        // The inner block closes the stream, so the text is on disk before a command opens the
        // file.
        out << "not a timeline at all";
    }
    const ObjectId firstId = IdOf(fx.project.Timeline(0));
    for (int command : {32788, 32857, 32834}) {
        // Messages pile up over the three commands, so each one is checked against the count just
        // before it.
        const size_t before = fx.dialogs.messages().size();
        fx.dialogs.answerFiles({broken});
        hx::CommandBus::instance().send(fx.tabs.get(), command);
        EXPECT_EQ(fx.project.project->m_pTimelines->GetCount(), 2) << command;
        EXPECT_EQ(IdOf(fx.project.Timeline(0)), firstId) << command;
        // Exactly one message per refusal. ASSERT, because back() needs an element to read.
        ASSERT_EQ(fx.dialogs.messages().size(), before + 1) << command;
        EXPECT_NE(fx.dialogs.messages().back().text.find("Broken.Hxt"), std::string::npos);
        EXPECT_NE(fx.dialogs.messages().back().text.find("Nothing was changed"), std::string::npos);
    }
}

TEST(TimelineTabs, MulticamExportWritesTheActiveTimelineAndImportAsksAndUndoes) {
    TabFixture fx(2);
    const std::string file = fx.project.base + "cams.Hxml";
    {
        // An older, longer file at the same place.
        std::ofstream out(file, std::ios::binary);
        // Far longer than the timeline written over it, so bytes left behind at the end would show
        // in the file size and in the cursor check.
        out << std::string(200000, 'x');
    }
    // Gives the second timeline a mark of its own, so the file shows which of the two was
    // exported.
    std::snprintf(fx.project.Timeline(1)->header.title, 128, "%s", "Cameras");
    fx.tabs->ActivateTimeline(1);
    fx.dialogs.answerFile(file);
    hx::CommandBus::instance().send(fx.tabs.get(), 32835);
    CTimeline written;
    ASSERT_EQ(LoadTimelineFile(&written, file.c_str()), 0);
    EXPECT_STREQ(written.header.title, "Cameras");
    EXPECT_LT(fs::file_size(file), 200000u);
    {
        CMemFileStream check;
        ASSERT_EQ(check.Load(file.c_str(), true), 0);
        CTimeline again;
        ASSERT_EQ(again.Read(&check), 0);
        // Reading one timeline has to use up the file: the cursor stands at its end.
        EXPECT_EQ(check.GetCursor(), check.GetLength());  // nothing after the record
    }

    // The import replaces the first timeline only after OK, and undo brings it back.
    const ObjectId firstId = IdOf(fx.project.Timeline(0));
    fx.dialogs.answerFile(file);
    // Files and messages are answered separately: first the file is picked, then the question is
    // declined, and the first timeline keeps its empty title.
    fx.dialogs.answerMessage(hx::IDCANCEL);
    hx::CommandBus::instance().send(fx.tabs.get(), 32834);
    EXPECT_STREQ(fx.project.Timeline(0)->header.title, "");
    fx.dialogs.answerFile(file);
    fx.dialogs.answerMessage(hx::IDOK);
    hx::CommandBus::instance().send(fx.tabs.get(), 32834);
    // The imported timeline takes the id and name of the one it replaces, not those in the file,
    // which came from the second timeline.
    EXPECT_EQ(IdOf(fx.project.Timeline(0)), firstId);
    EXPECT_STREQ(fx.project.Timeline(0)->header.name, "Timeline1");
    EXPECT_EQ(fx.project.Timeline(0)->tracks.GetCount(), 2);
    hx::CommandBus::instance().send(fx.tabs.get(), 57643);
    EXPECT_EQ(IdOf(fx.project.Timeline(0)), firstId);
    // Tab 1 was activated at the start; after the undo the first tab, whose timeline changed, is
    // the active one.
    EXPECT_EQ(fx.tabs->ActiveIndex(), 0);
}

TEST(NewTimeline, ExistingFileIsLookedForInTheTimelineFolder) {
    ProjectFixture fx(std::vector<std::vector<int>>{{1}});
    hx::ScriptedDialogs dialogs;
    hx::installDialogProvider(&dialogs);
    // The current directory belongs to the whole process, so it is remembered here and set back at
    // the end for later tests.
    const fs::path cwd = fs::current_path();
    const std::string elsewhere = FreshFolder();
    fs::current_path(elsewhere);
    // The temporary stream closes at the end of the statement, so the file exists before the
    // dialog looks for it.
    std::ofstream(fx.project->TimelineFolder() + "Taken.Hxt") << "x";
    std::ofstream(elsewhere + "Free.Hxt") << "x";  // in the current directory only
    struct Case {
        const char* name;
        int result;
        size_t messages;
    };
    // The message count runs on across both cases: "Taken" is refused with one message, and "Free"
    // is accepted without adding a second. A lookup by bare name in the current directory would
    // refuse "Free" too.
    for (const Case& c : {Case{"Taken", 0, 1}, Case{"Free", 1, 1}}) {
        NewTimelineDialog d(nullptr, 0);
        d.m_strFolder = fx.project->TimelineFolder();
        d.m_strName = c.name;
        d.show();
        d.accept();
        EXPECT_EQ(d.result(), c.result) << c.name;
        EXPECT_EQ(dialogs.messages().size(), c.messages) << c.name;
    }
    EXPECT_EQ(dialogs.messages().at(0).text, "File already Exist!");
    EXPECT_EQ(dialogs.messages().at(0).caption, "Warning");
    // Editing an open timeline makes no check.
    NewTimelineDialog edit(nullptr, 1);
    edit.m_strName = "Taken";
    edit.show();
    // With mode 1 the name field is locked, so the name stays "Taken" and accepting gives 1
    // although that file exists.
    EXPECT_TRUE(edit.Edit(0)->isReadOnly());
    edit.accept();
    EXPECT_EQ(edit.result(), 1);
    fs::current_path(cwd);
    hx::installDialogProvider(nullptr);
}
