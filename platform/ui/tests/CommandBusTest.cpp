/*
 * Checks how the command bus picks a handler, how it works out a command's update-UI state, and
 * how posted or waited-for work crosses threads. The fixture links a view to a frame and an
 * application to the bus singleton, and its handlers write to a shared log, so a test sees both
 * who answered and that nobody else did. No QCoreApplication is created, so posted work stays
 * queued until a test drains it on its own thread, which the fixture marks as the UI thread first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/UiThread.h"

namespace {

using hx::CommandBus;
using hx::CommandFrame;
using hx::CommandPanel;
using hx::CommandTarget;

// Application, frame and active view, each recording what it handled.
struct Chain : ::testing::Test {
    CommandTarget app;
    CommandFrame frame;
    CommandTarget view;
    std::vector<std::string> log;

    void SetUp() override {
        // Must come before a test starts a worker: the first thread to ask would otherwise become
        // the UI thread, and a worker's posts and waits would be judged from the wrong side.
        hx::setUiThread();
        CommandBus::instance().setApplication(&app);
        frame.setActiveView(&view);
    }
    // The bus is shared by the whole program while app dies with the fixture, so the pointer is
    // taken back before the next test.
    void TearDown() override { CommandBus::instance().setApplication(nullptr); }

    // The handler keeps the pointer who, not a copy of the text, so pass a string literal or
    // something else that outlives the target.
    void handle(CommandTarget& t, const char* who, int id) {
        t.onCommand(id, [this, who] { log.push_back(who); });
    }
};

TEST_F(Chain, SendGoesFrameViewThenFrameThenApplication) {
    // 1: view and frame both handle it -> the view; 2: frame and app -> frame;
    // 3: only the app; 4: nobody.
    handle(view, "view", 1);
    handle(frame, "frame", 1);
    handle(frame, "frame", 2);
    handle(app, "app", 2);
    handle(app, "app", 3);
    struct Case {
        int id;
        bool handled;
        const char* who;
    } cases[] = {{1, true, "view"}, {2, true, "frame"}, {3, true, "app"}, {4, false, nullptr}};
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(CommandBus::instance().send(&frame, c.id), c.handled) << c.id;
        if (c.who != nullptr) {
            // Comparing the whole log, not just its last entry, proves that exactly one handler
            // ran. For id 2 the view has no handler, so the frame answers and the application's
            // handler stays silent.
            EXPECT_EQ(log, std::vector<std::string>{c.who}) << c.id;
        } else {
            EXPECT_TRUE(log.empty());
        }
    }
    // Without an active view the frame itself comes first.
    frame.setActiveView(nullptr);
    log.clear();
    CommandBus::instance().send(&frame, 1);
    EXPECT_EQ(log, std::vector<std::string>{"frame"});
}

// The main frame's active view is a child frame: the child's view, the
// child, then the main frame and only then the application, for commands
// and update-UI alike.
TEST_F(Chain, AChildFrameAsActiveViewAnswersBeforeTheMainFrame) {
    CommandFrame child;
    CommandTarget childView;
    child.setActiveView(&childView);
    frame.setActiveView(&child);
    handle(childView, "childView", 1);
    handle(child, "child", 1);
    handle(child, "child", 2);
    handle(frame, "frame", 2);
    handle(frame, "frame", 3);
    handle(app, "app", 3);
    handle(app, "app", 4);
    const std::pair<int, const char*> cases[] = {
        {1, "childView"}, {2, "child"}, {3, "frame"}, {4, "app"}};
    for (const auto& [id, who] : cases) {
        log.clear();
        EXPECT_TRUE(CommandBus::instance().send(&frame, id)) << id;
        EXPECT_EQ(log, std::vector<std::string>{who}) << id;
    }
    // The child's update handler answers before the application's.
    child.onUpdateUi(3, [](hx::CommandUi& ui) { ui.enabled = false; });
    app.onUpdateUi(3, [](hx::CommandUi& ui) { ui.enabled = true; });
    EXPECT_FALSE(CommandBus::instance().queryUi(&frame, 3).enabled);
    EXPECT_TRUE(CommandBus::instance().queryUi(&frame, 4).enabled);
    EXPECT_FALSE(CommandBus::instance().queryUi(&frame, 5).enabled);
    // child and childView are locals that end before the fixture's frame, so the frame is pointed
    // back at a target that lives as long as it does.
    frame.setActiveView(&view);
}

TEST_F(Chain, RangesParamsAndNamedIds) {
    std::vector<int> got;
    std::vector<intptr_t> params;
    app.onCommandRange(hx::cmd::MRU_FIRST, hx::cmd::MRU_LAST, [&](const hx::Command& c) {
        got.push_back(c.id);
        params.push_back(c.param);
    });
    // The negated id shows which handler ran: offset 1 goes to the range and logs 57617, offset 3
    // goes to the single id and logs -57619. Only the range handler stores params, so params holds
    // just the 42.
    app.onCommand(hx::cmd::MRU_FIRST + 3, [&](const hx::Command& c) { got.push_back(-c.id); });
    EXPECT_TRUE(CommandBus::instance().send(&frame, hx::cmd::MRU_FIRST + 1, 42));
    // A null target still reaches the application, where both handlers are registered.
    EXPECT_TRUE(
        CommandBus::instance().send(nullptr, hx::cmd::MRU_FIRST + 3));  // single id beats the range
    EXPECT_FALSE(CommandBus::instance().send(&frame, hx::cmd::MRU_LAST + 1));
    EXPECT_EQ(got, (std::vector<int>{57617, -57619}));
    EXPECT_EQ(params.front(), 42);

    EXPECT_EQ(hx::commandName(hx::cmd::AUTOSAVE), "AUTOSAVE");
    EXPECT_EQ(hx::commandName(33217), "AUTOSAVE_TIMER");
    EXPECT_EQ(hx::commandName(33784), "IMPORT_DMX");
    EXPECT_EQ(hx::commandName(33011), "EffectCurLevelChange");
    // One name can belong to several ids, so the lookup returns a list.
    EXPECT_EQ(hx::commandIdsByName("STARTMOVE"), (std::vector<int>{32945, 33257}));
    EXPECT_EQ(hx::commandIdsByName("Restart DMX"), std::vector<int>{33700});
    EXPECT_TRUE(hx::commandName(12345).empty());
}

TEST_F(Chain, PanelPassesUnhandledCommandsToTheApplication) {
    CommandPanel panel;
    handle(panel, "panel", hx::cmd::UpdateCursor);
    handle(app, "app", hx::cmd::RESTART_PREVIEW);
    handle(app, "app", hx::cmd::Restart_DMX);
    // Registered on the frame as well, so that an "app" entry in the log proves the panel's chain
    // passed the frame by.
    handle(frame, "frame", hx::cmd::Restart_DMX);
    EXPECT_TRUE(CommandBus::instance().send(&panel, hx::cmd::UpdateCursor));
    EXPECT_TRUE(CommandBus::instance().send(&panel, hx::cmd::RESTART_PREVIEW));
    // The panel's parent frame is not in its chain: the application is.
    EXPECT_TRUE(CommandBus::instance().send(&panel, hx::cmd::Restart_DMX));
    EXPECT_EQ(log, (std::vector<std::string>{"panel", "app", "app"}));

    // With an owner target the owner gets it instead.
    log.clear();
    panel.setOwnerTarget(&frame);
    CommandBus::instance().send(&panel, hx::cmd::Restart_DMX);
    EXPECT_EQ(log, std::vector<std::string>{"frame"});
}

TEST_F(Chain, UpdateUiStateFollowsHandlersAndRouting) {
    bool zoomOn = false;
    handle(app, "app", hx::cmd::ID_ZOOM_SETVAL);
    // Handler and update handler share zoomOn by reference: the send below flips it, and the next
    // query reports the new check mark and text. The bus state read before the send is a copy and
    // does not change.
    view.onCommand(32921, [&] { zoomOn = !zoomOn; });
    view.onUpdateUi(32921, [&](hx::CommandUi& ui) {
        ui.checked = zoomOn;
        ui.text = zoomOn ? "Zoom (on)" : "Zoom";
    });
    frame.onUpdateUi(hx::cmd::AUTOSAVE, [](hx::CommandUi& ui) { ui.enabled = false; });
    // The application can handle AUTOSAVE, but the frame's update handler still disables it: a
    // command handler alone enables a command only where no update handler speaks against it.
    handle(app, "app", hx::cmd::AUTOSAVE);

    auto& bus = CommandBus::instance();
    hx::CommandUi ui = bus.queryUi(&frame, 32921);
    EXPECT_TRUE(ui.enabled);
    EXPECT_FALSE(ui.checked);
    bus.send(&frame, 32921);
    ui = bus.queryUi(&frame, 32921);
    EXPECT_TRUE(ui.checked);
    EXPECT_EQ(ui.text.value_or(""), "Zoom (on)");

    EXPECT_FALSE(bus.queryUi(&frame, hx::cmd::AUTOSAVE).enabled);  // update handler says no
    EXPECT_TRUE(bus.queryUi(&frame, hx::cmd::ID_ZOOM_SETVAL).enabled);  // a handler exists
    hx::CommandUi none = bus.queryUi(&frame, 4242);  // nobody handles it
    EXPECT_FALSE(none.enabled);
    EXPECT_FALSE(none.handled);
}

TEST_F(Chain, PostFromWorkerArrivesOnUiThreadAndSkipsDeadTargets) {
    // No QApplication in this program: posts wait in the fallback queue.
    std::thread::id ranOn;
    int count = 0;
    auto panel = std::make_unique<CommandPanel>();
    panel->onCommand(hx::cmd::AUTOSAVE_TIMER, [&] {
        ranOn = std::this_thread::get_id();
        ++count;
    });
    auto dead = std::make_unique<CommandTarget>();
    int deadCount = 0;
    dead->onCommand(hx::cmd::AUTOSAVE, [&] { ++deadCount; });

    CommandTarget* live = panel.get();
    // Kept as a raw pointer because the worker posts to it while the target lives, and the target
    // is destroyed before the queue is drained.
    CommandTarget* gone = dead.get();
    std::thread worker([&] {
        EXPECT_FALSE(hx::isUiThread());
        for (int i = 0; i < 100; ++i) CommandBus::instance().post(live, hx::cmd::AUTOSAVE_TIMER);
        CommandBus::instance().post(gone, hx::cmd::AUTOSAVE);
    });
    worker.join();
    EXPECT_EQ(count, 0) << "a post never runs inline";
    dead.reset();  // destroyed before delivery
    // 100 posts to the panel plus 1 to the destroyed target make 101. The dead target's item is
    // still taken from the queue and counted, but its handler does not run, so deadCount stays 0.
    EXPECT_EQ(hx::drainUiQueue(), 101);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(deadCount, 0);
}

TEST_F(Chain, RunOnUiThreadWaitsForTheUiThreadOrTimesOut) {
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    // The worker blocks until this thread runs its work, so the loop below must drain before the
    // join; joining first would leave the worker waiting until its 10000 ms ran out. result is
    // read after the join because done turns true before the worker has returned.
    std::thread worker([&] { result = hx::runOnUiThread([&] { done = true; }, 10000); });
    while (!done) hx::drainUiQueue();
    worker.join();
    EXPECT_TRUE(result);

    // Nobody drains: the caller gets false after its time-out, and the work
    // still runs later without touching freed state.
    auto flag = std::make_shared<std::atomic<int>>(0);
    // The shared pointer is captured by value since the work runs after this thread has ended. The
    // join returns once the 50 ms have passed, with the item still queued, so the drain finds
    // exactly 1.
    std::thread late([flag] { EXPECT_FALSE(hx::runOnUiThread([flag] { ++*flag; }, 50)); });
    late.join();
    EXPECT_EQ(hx::drainUiQueue(), 1);
    EXPECT_EQ(*flag, 1);
}

}  // namespace
