// Every key of the program's accelerator table, every main-menu item, every
// main tool-bar button and every context menu of the timeline and repository
// windows, asked through the running program with each window active in
// turn: an entry that shows enabled has a handler on the route its command
// takes (the active window's chain, the main frame, the application); one
// nobody takes is greyed.
#include <QAction>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/trim/TrimWindowDlg.h"
#include "app/engine/AppPlayKernel.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/repository/RepositoryCommandsUi.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/MainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/ClipMenus.h"
#include "app/timeline/TimelineMenus.h"
#include "app/timeline/TimelineTool.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "common/kit/Bars.h"
#include "common/kit/KitMessages.h"
#include "common/kit/KitStyle.h"
#include "common/model/Timeline.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/QtCommands.h"

using namespace shelltest;

namespace {

class CommandRoute : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(startWithGala());
        ASSERT_TRUE(View() && repositoryFrame() && mainFrame()->TrimWindow() &&
                    mainFrame()->DmxWindow());
        mainFrame()->show();
        mainFrame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainFrame()));
        PlaceClips();
    }
    static CTimelineView* View() {
        TimelineDialog* d =
            timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
        return d ? d->View() : nullptr;
    }
    static CRepositoryView* Browser() {
        RepositoryDialog* d = repositoryFrame()->View()->GetActiveDialog();
        return d ? d->view : nullptr;
    }
    // A video, an audio and a DMX clip on the timeline, the video one
    // selected, so the clip commands have something to act on.
    void PlaceClips() {
        auto t = std::make_unique<CTimeline>();
        t->header.id = View()->timeline.header.id;
        project()->FetchTimeline(t.get());
        const int kinds[][2] = {
            {kTrackVideo, kClipVideo}, {kTrackAudio, kClipAudio}, {kTrackDmx, kClipDmx}};
        for (const auto& [track, clip] : kinds)
            for (int i = 0; i < t->tracks.GetSize(); ++i) {
                if (t->tracks.GetAt(i)->header.kind != track) continue;
                auto* c = new CComponent();
                c->header.kind = clip;
                c->header.timelineStart = 1000;
                c->header.timelineEnd = 5000;
                c->header.mediaLength = 4000;
                c->header.fileDuration = 600000;
                c->header.speed = 1.0f;
                std::snprintf(c->header.name, sizeof c->header.name, "Clip%d", clip);
                c->trackIndex = i;
                c->EnsureDefaultLevels();
                if (clip == kClipVideo) {
                    c->header.videoStreams = 1;
                    selected = c->header.id;
                }
                t->tracks.GetAt(i)->clips.Add(c);
                break;
            }
        project()->StoreTimeline(t.get());
        View()->ReloadFromProject();
        View()->SelectByIdOnAllTracks(selected, 2);
        QCoreApplication::processEvents();
    }

    struct Window {
        const char* name;
        QWidget* frame;
        std::function<void()> activate;
    };
    std::vector<Window> Windows() {
        auto focus = [](QWidget* w) {
            return [w] {
                w->window()->show();
                w->window()->activateWindow();
                ASSERT_TRUE(waitFor([w] { return w->window()->isActiveWindow(); }));
                w->setFocus(Qt::MouseFocusReason);
                ASSERT_TRUE(waitFor([w] { return QApplication::focusWidget() == w; }));
            };
        };
        QWidget* cells = Browser()->Cells()->isVisible() ? static_cast<QWidget*>(Browser()->Cells())
                                                         : Browser()->Grid();
        mainFrame()->TrimWindow()->ShowInParent(nullptr);
        mainFrame()->DmxWindow()->ShowInParent(nullptr);
        return {{"timeline", timelineFrame(), focus(View())},
                {"repository", repositoryFrame(), focus(cells)},
                {"trim", mainFrame()->TrimWindow(), focus(mainFrame()->TrimWindow())},
                {"DMX", mainFrame()->DmxWindow(), focus(mainFrame()->DmxWindow())}};
    }

    // One entry: where it came from, its command, where its command goes.
    struct Entry {
        std::string source;
        int id;
        hx::CommandTarget* target;
        QAction* action;  // a menu item as its menu shows it; null for keys and buttons
    };
    // The accelerator table's keys, the main menu and the main tool bar.
    static std::vector<Entry> MainEntries() {
        std::vector<Entry> out;
        for (QAction* a : mainFrame()->actions())
            if (const int id = hx::commandIdOf(a); id != 0 && !a->shortcut().isEmpty())
                out.push_back({"key " + a->shortcut().toString().toStdString(), id,
                               hx::commandTargetOf(a), nullptr});
        std::function<void(QMenu*, const std::string&)> walk = [&](QMenu* m,
                                                                   const std::string& path) {
            emit m->aboutToShow();
            for (QAction* a : m->actions()) {
                const std::string here = path + " > " + a->text().toStdString();
                if (a->menu()) walk(a->menu(), here);
                if (const int id = hx::commandIdOf(a))
                    out.push_back({"menu" + here, id, hx::commandTargetOf(a), a});
            }
        };
        for (QAction* top : mainFrame()->menuBar()->actions())
            if (top->menu()) walk(top->menu(), top->text().toStdString());
        for (QAction* a : mainFrame()->ToolBar()->actions())
            if (const int id = hx::commandIdOf(a))
                out.push_back({"tool bar " + a->toolTip().toStdString(), id, hx::commandTargetOf(a),
                               nullptr});
        return out;
    }
    // A context menu's items as the program shows them (owner's route).
    static void MenuEntries(QMenu* menu, hx::CommandTarget* owner, const std::string& path,
                            std::vector<Entry>* out) {
        for (QAction* a : menu->actions()) {
            const std::string here = path + " > " + a->text().toStdString();
            if (a->menu()) MenuEntries(a->menu(), owner, here, out);
            if (const int id = a->data().toInt()) out->push_back({here, id, owner, a});
        }
    }

    ObjectId selected = 0;
};

TEST_F(CommandRoute, NoEntryIsEnabledWithoutAHandlerOnItsRoute) {
    std::vector<std::string> faults;
    int checked = 0;
    for (const Window& w : Windows()) {
        w.activate();
        ASSERT_EQ(mainFrame()->ActiveCommandWindow(), w.frame) << w.name;
        std::vector<Entry> entries = MainEntries();
        std::vector<std::unique_ptr<QMenu>> menus;
        for (int id : {147, 154, 174, 178, 180, 181}) {
            menus.emplace_back(BuildTimelineMenu(id, View()));
            ASSERT_NE(menus.back(), nullptr);
            hx::kit::RefreshMenuCommands(menus.back().get(), View());
            MenuEntries(menus.back().get(), View(), "timeline menu " + std::to_string(id),
                        &entries);
        }
        menus.emplace_back(hx::repo::BuildClipMenu(*Browser()));
        MenuEntries(menus.back().get(), Browser(), "repository menu", &entries);
        for (const Entry& e : entries) {
            ++checked;
            // Keys and buttons take their state from the route as they are
            // pressed (keys) or on idle (buttons): the route's answer is it.
            const bool handled = hx::CommandBus::instance().queryUi(e.target, e.id).enabled;
            const bool enabled = e.action ? e.action->isEnabled() : handled;
            const hx::CommandTarget* to =
                e.target ? e.target : hx::CommandBus::instance().application();
            const bool reaches = to != nullptr && to->routeHasHandler(e.id);
            if ((enabled || handled) && !reaches)
                faults.push_back(std::string(w.name) + ": " + e.source + " (" +
                                 std::to_string(e.id) + ") enabled without a handler");
        }
    }
    EXPECT_GT(checked, 400);
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " entries:\n" << all;
}

// The clip menus of the timeline (video, audio and DMX clips) offer only
// commands something on the view's route carries out: greyed for lack of a
// handler is never an entry's normal state. The video clip menu holds the
// macro effect commands.
TEST_F(CommandRoute, EveryTimelineClipMenuItemHasItsHandler) {
    Windows()[0].activate();
    std::vector<std::unique_ptr<QMenu>> menus;
    menus.emplace_back(BuildTimelineMenu(178, View()));
    menus.emplace_back(CreateLevelClipMenu(179, View()));
    menus.emplace_back(CreateLevelClipMenu(148, View()));
    std::vector<Entry> entries;
    for (size_t i = 0; i < menus.size(); ++i) {
        ASSERT_NE(menus[i], nullptr);
        MenuEntries(menus[i].get(), View(), "menu " + std::to_string(i), &entries);
    }
    std::string faults;
    std::set<int> ids;
    for (const Entry& e : entries) {
        ids.insert(e.id);
        if (!View()->routeHasHandler(e.id))
            faults += e.source + " (" + std::to_string(e.id) + ")\n";
    }
    EXPECT_TRUE(faults.empty()) << "entries nobody carries out:\n" << faults;
    for (int id : {33439, 33437, 33441}) EXPECT_TRUE(ids.count(id)) << id << " is not offered";
}

// Every key the main menu names next to an item is the accelerator table's
// key for that item's command (File > Open Project and Save have ids of
// their own that run what Ctrl+O and Ctrl+S run).
TEST_F(CommandRoute, TheKeysTheMainMenuNamesRunItsCommands) {
    const std::map<int, int> sameCommand = {{32806, hx::cmd::FILE_OPEN},
                                            {32808, hx::cmd::FILE_SAVE}};
    std::vector<std::string> faults;
    int named = 0;
    for (const Entry& e : MainEntries()) {
        if (!e.action || !e.action->text().contains(QLatin1Char('\t'))) continue;
        ++named;
        const QKeySequence key = QKeySequence::fromString(e.action->text().section('\t', 1));
        bool bound = false;
        const auto alias = sameCommand.find(e.id);
        const int also = alias == sameCommand.end() ? e.id : alias->second;
        for (QAction* a : mainFrame()->actions())
            if (a->shortcut() == key && (hx::commandIdOf(a) == e.id || hx::commandIdOf(a) == also))
                bound = true;
        if (!bound) faults.push_back(e.source);
    }
    EXPECT_GT(named, 10);
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << "keys named but not bound:\n" << all;
}

// Each window's keys reach its own chain first: the same Edit > Undo is
// enabled while the timeline is active (it has an undo step) and greyed in
// the repository, whose chain has no undo.
TEST_F(CommandRoute, TheActiveWindowAnswersFirst) {
    View()->SelectByIdOnAllTracks(selected, 2);
    ASSERT_TRUE(hx::CommandBus::instance().send(View(), 32938));  // an undo step
    auto windows = Windows();
    windows[0].activate();
    EXPECT_TRUE(hx::CommandBus::instance().queryUi(mainFrame(), 57643).enabled);
    windows[1].activate();
    EXPECT_FALSE(hx::CommandBus::instance().queryUi(mainFrame(), 57643).enabled);
    // The Timeline menu addresses the timelines whichever window is active.
    QAction* zoom = nullptr;
    for (const Entry& e : MainEntries())
        if (e.id == 33311 && e.action) zoom = e.action;
    ASSERT_NE(zoom, nullptr);
    EXPECT_TRUE(zoom->isEnabled());
}

// The transport bar's find: the text typed in its box is what Find Next looks
// for; each press selects the next clip whose name holds it and the bar shows
// its place among the matches.
TEST_F(CommandRoute, FindNextSelectsEachMatchingClipInTurnAndCountsThem) {
    auto t = std::make_unique<CTimeline>();
    t->header.id = View()->timeline.header.id;
    project()->FetchTimeline(t.get());
    std::vector<ObjectId> alphas;
    for (int i = 0; i < t->tracks.GetSize() && alphas.empty(); ++i) {
        if (t->tracks.GetAt(i)->header.kind != kTrackVideo) continue;
        for (const double start : {8000.0, 12000.0}) {
            auto* c = new CComponent();
            c->header.kind = kClipVideo;
            c->header.timelineStart = start;
            c->header.timelineEnd = start + 2000;
            c->header.mediaLength = 2000;
            c->header.fileDuration = 600000;
            c->header.speed = 1.0f;
            c->header.videoStreams = 1;
            std::snprintf(c->header.name, sizeof c->header.name, "Stage Alpha %d", int(start));
            c->trackIndex = i;
            c->EnsureDefaultLevels();
            t->tracks.GetAt(i)->clips.Add(c);
            const ObjectId id = c->header.id;  // the header is packed
            alphas.push_back(id);
        }
    }
    ASSERT_EQ(alphas.size(), 2u);
    project()->StoreTimeline(t.get());
    View()->ReloadFromProject();

    CTimelineTool* bar = timelineFrame()->View()->TransportBar();
    ASSERT_NE(bar, nullptr);
    QLineEdit *box = nullptr, *count = nullptr;
    QToolButton* next = nullptr;
    for (QLineEdit* e : bar->findChildren<QLineEdit*>())
        if (hx::kit::ControlId(e) == 1077)
            box = e;
        else if (e->isReadOnly() && !count && e->maxLength() != 100)
            count = e;
    for (QToolButton* b : bar->findChildren<QToolButton*>())
        if (hx::kit::ControlId(b) == 1079) next = b;
    ASSERT_TRUE(box && next && count);
    box->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(box, "alpha");

    auto selected = [](ObjectId want) {
        CComponentList clips;
        View()->CollectSelectedClips(&clips);
        for (int i = 0; i < clips.GetSize(); ++i)
            if (clips.GetAt(i)->header.id == want) return true;
        return false;
    };
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return selected(alphas[0]); })) << "first match selected";
    EXPECT_TRUE(waitFor([&] { return count->text() == QStringLiteral("1/2"); }))
        << count->text().toStdString();
    // The play cursor went to the found clip, so the next press goes on.
    EXPECT_TRUE(waitFor([this] { return kernel() && kernel()->GetPositionMs() >= 8000; }));
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return selected(alphas[1]); })) << "second match selected";
    EXPECT_TRUE(waitFor([&] { return count->text() == QStringLiteral("2/2"); }))
        << count->text().toStdString();
}

// The running program's kernel plays the project the program opened: the
// clip edges it steps to are those stored there (the clips placed at
// 1000..5000 ms), one edge per step.
TEST_F(CommandRoute, TheKernelStepsThroughTheOpenProjectsClipEdges) {
    AppPlayKernel* k = kernel();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Project(), project());
    k->SeekFrames(0);
    ASSERT_TRUE(waitFor([k] { return k->GetPositionMs() < 1; }));
    for (const double edge : {1000.0, 5000.0}) {
        EXPECT_NE(k->GoToNextEdit(), -1);
        EXPECT_TRUE(waitFor([k, edge] { return std::fabs(k->GetPositionMs() - edge) < 1; }))
            << "not at " << edge << " ms but " << k->GetPositionMs();
    }
}

}  // namespace
