/*
 * Finds who handles an integer command by walking a chain of targets until one answers. The walk
 * comes in three forms: run the handler, fill in update-UI state, or only ask whether a handler
 * exists. Their order must stay the same, or a menu item could look enabled for a command nobody
 * takes. The route functions may end at the application, while the routeLocal ones stop short of
 * it. CommandBus starts the walks on the UI thread and remembers targets across threads by serial.
 * A mutex guards the serial registry; the handler tables have no lock.
 */
#include "platform/ui/CommandBus.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/ui/UiThread.h"

namespace hx {

namespace {

// Live targets by serial, so a posted command can find out whether its
// target still exists without touching freed memory.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uint64_t, CommandTarget*> live;
    std::atomic<uint64_t> nextSerial{1};
};

// Built on first use, so targets that are static objects can register during start-up in whatever
// order they are initialised.
Registry& registry() {
    static Registry* r = new Registry;  // outlives every static target
    return *r;
}

// Both ends count: first 10 and last 12 accept 10, 11 and 12.
bool inRange(int id, int first, int last) {
    return id >= first && id <= last;
}

}  // namespace

// Serials start at 1 and are not reused, which leaves 0 free to mean "no target given" in send and
// post.
CommandTarget::CommandTarget() : serial_(registry().nextSerial++) {
    std::lock_guard lock(registry().mutex);
    registry().live.emplace(serial_, this);
}

CommandTarget::~CommandTarget() {
    std::lock_guard lock(registry().mutex);
    registry().live.erase(serial_);
}

CommandTarget* CommandTarget::fromSerial(uint64_t serial) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().live.find(serial);
    return it == registry().live.end() ? nullptr : it->second;
}

// Wrapped to ignore the Command, so both overloads share one table and replace each other's entry
// for the same id.
void CommandTarget::onCommand(int id, std::function<void()> fn) {
    handlers_[id] = [fn = std::move(fn)](const Command&) { fn(); };
}

void CommandTarget::onCommand(int id, Handler fn) {
    handlers_[id] = std::move(fn);
}

// Ranges are appended, not replaced. Both searches run from the back, so the latest registration
// wins where ranges overlap.
void CommandTarget::onCommandRange(int first, int last, Handler fn) {
    ranges_.push_back({first, last, std::move(fn)});
}

void CommandTarget::onUpdateUi(int id, UiHandler fn) {
    uiHandlers_[id] = std::move(fn);
}

void CommandTarget::onUpdateUiRange(int first, int last, UiHandler fn) {
    uiRanges_.push_back({first, last, std::move(fn)});
}

// Clears only the single-id entries. A range that covers the id stays and answers for it from then
// on.
void CommandTarget::removeCommand(int id) {
    handlers_.erase(id);
    uiHandlers_.erase(id);
}

bool CommandTarget::handleCommand(const Command& cmd) {
    if (auto it = handlers_.find(cmd.id); it != handlers_.end()) {
        // Copy first: the handler may replace itself while it runs.
        Handler fn = it->second;
        fn(cmd);
        return true;
    }
    // With 10 to 20 registered first and 15 to 18 second, id 16 goes to the second range and id 12
    // to the first.
    for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
        if (inRange(cmd.id, it->first, it->last)) {
            // The copy matters here too: a handler that registers another range may make the
            // vector reallocate and move the function being run.
            Handler fn = it->fn;
            fn(cmd);
            return true;
        }
    }
    return false;
}

bool CommandTarget::handleUpdateUi(CommandUi& ui) {
    if (auto it = uiHandlers_.find(ui.id); it != uiHandlers_.end()) {
        UiHandler fn = it->second;
        fn(ui);
        // Set after the handler, so whatever the handler wrote to this field is overwritten.
        ui.handled = true;
        return true;
    }
    for (auto it = uiRanges_.rbegin(); it != uiRanges_.rend(); ++it) {
        if (inRange(ui.id, it->first, it->last)) {
            UiHandler fn = it->fn;
            fn(ui);
            ui.handled = true;
            return true;
        }
    }
    return false;
}

bool CommandTarget::hasHandler(int id) const {
    if (handlers_.count(id) != 0) return true;
    for (const auto& r : ranges_)
        if (inRange(id, r.first, r.last)) return true;
    return false;
}

bool CommandTarget::route(const Command& cmd) {
    if (handleCommand(cmd)) return true;
    // Only a link to itself is caught. A longer loop would recurse without end for an unhandled
    // id, so chains must be set up to end.
    return next_ != nullptr && next_ != this && next_->route(cmd);
}

bool CommandTarget::routeUpdateUi(CommandUi& ui) {
    if (handleUpdateUi(ui)) return true;
    return next_ != nullptr && next_ != this && next_->routeUpdateUi(ui);
}

bool CommandTarget::routeHasHandler(int id) const {
    if (hasHandler(id)) return true;
    return next_ != nullptr && next_ != this && next_->routeHasHandler(id);
}

namespace {
// Gives null when self is the application, so a frame or panel installed as the application does
// not route to itself again.
CommandTarget* appUnless(const CommandTarget* self) {
    CommandTarget* app = CommandBus::instance().application();
    return app == self ? nullptr : app;
}
}  // namespace

// Stays local all the way: calling route on the next target could bring in the application if that
// target is a frame or a panel.
bool CommandTarget::routeLocal(const Command& cmd) {
    if (handleCommand(cmd)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocal(cmd);
}

bool CommandTarget::routeLocalUpdateUi(CommandUi& ui) {
    if (handleUpdateUi(ui)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocalUpdateUi(ui);
}

bool CommandTarget::routeLocalHasHandler(int id) const {
    if (hasHandler(id)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocalHasHandler(id);
}

bool CommandFrame::routeLocal(const Command& cmd) {
    CommandTarget* view = activeView();
    // The view is asked through routeLocal. With route, a panel as the view could hand the command
    // to the application before this frame had its turn.
    if (view != nullptr && view != this && view->routeLocal(cmd)) return true;
    if (handleCommand(cmd)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocal(cmd);
}

bool CommandFrame::routeLocalUpdateUi(CommandUi& ui) {
    CommandTarget* view = activeView();
    if (view != nullptr && view != this && view->routeLocalUpdateUi(ui)) return true;
    if (handleUpdateUi(ui)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocalUpdateUi(ui);
}

bool CommandFrame::routeLocalHasHandler(int id) const {
    CommandTarget* view = activeView();
    if (view != nullptr && view != this && view->routeLocalHasHandler(id)) return true;
    if (hasHandler(id)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocalHasHandler(id);
}

bool CommandFrame::route(const Command& cmd) {
    if (routeLocal(cmd)) return true;
    CommandTarget* app = appUnless(this);
    return app != nullptr && app->route(cmd);
}

bool CommandFrame::routeUpdateUi(CommandUi& ui) {
    if (routeLocalUpdateUi(ui)) return true;
    CommandTarget* app = appUnless(this);
    return app != nullptr && app->routeUpdateUi(ui);
}

bool CommandFrame::routeHasHandler(int id) const {
    if (routeLocalHasHandler(id)) return true;
    CommandTarget* app = appUnless(this);
    return app != nullptr && app->routeHasHandler(id);
}

bool CommandPanel::route(const Command& cmd) {
    if (handleCommand(cmd)) return true;
    // An owner takes the place of the application rather than preceding it. The application is
    // then reached only if the owner's own routing leads there.
    CommandTarget* up = next_ != nullptr ? next_ : appUnless(this);
    return up != nullptr && up != this && up->route(cmd);
}

bool CommandPanel::routeUpdateUi(CommandUi& ui) {
    if (handleUpdateUi(ui)) return true;
    CommandTarget* up = next_ != nullptr ? next_ : appUnless(this);
    return up != nullptr && up != this && up->routeUpdateUi(ui);
}

bool CommandPanel::routeHasHandler(int id) const {
    if (hasHandler(id)) return true;
    CommandTarget* up = next_ != nullptr ? next_ : appUnless(this);
    return up != nullptr && up != this && up->routeHasHandler(id);
}

bool CommandPanel::routeLocal(const Command& cmd) {
    if (handleCommand(cmd)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocal(cmd);
}

bool CommandPanel::routeLocalUpdateUi(CommandUi& ui) {
    if (handleUpdateUi(ui)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocalUpdateUi(ui);
}

bool CommandPanel::routeLocalHasHandler(int id) const {
    if (hasHandler(id)) return true;
    return next_ != nullptr && next_ != this && next_->routeLocalHasHandler(id);
}

CommandBus& CommandBus::instance() {
    static CommandBus bus;
    return bus;
}

bool CommandBus::send(CommandTarget* target, int id, intptr_t param) {
    if (!isUiThread()) {
        // Like a message sent from another thread: it runs on the UI thread
        // and the caller waits for the answer. The target is looked up again
        // there, in case it went away meanwhile.
        uint64_t serial = target != nullptr ? target->serial() : 0;
        bool handled = false;
        // Capturing by reference works because the caller waits until the lambda has run. The
        // inner send is already on the UI thread, so it takes the direct path below.
        runOnUiThread([&] {
            CommandTarget* t = serial != 0 ? CommandTarget::fromSerial(serial) : app_;
            handled = t != nullptr && send(t, id, param);
        });
        return handled;
    }
    if (target == nullptr) target = app_;
    bool handled = target != nullptr && target->route(Command{id, param});
    // Reported after the handlers return, so a command sent from inside a handler reaches the
    // monitor before the outer one.
    if (monitor_) monitor_(id, handled);
    return handled;
}

void CommandBus::post(CommandTarget* target, int id, intptr_t param) {
    // Resolved now (the application may change later only at shutdown);
    // a null application at delivery time drops the command.
    uint64_t serial = target != nullptr ? target->serial() : 0;
    // Captures by value, since post returns before this runs and its locals are gone by then.
    postToUiThread([serial, id, param] {
        CommandBus& bus = CommandBus::instance();
        CommandTarget* t = serial != 0 ? CommandTarget::fromSerial(serial) : bus.application();
        if (t == nullptr) {
            if (bus.monitor_) bus.monitor_(id, false);
            return;
        }
        bus.send(t, id, param);
    });
}

CommandUi CommandBus::queryUi(CommandTarget* target, int id) {
    if (target == nullptr) target = app_;
    CommandUi ui;
    ui.id = id;
    if (target == nullptr) {
        ui.enabled = false;
        return ui;
    }
    // An update handler has the last word, even when it disables a command that has a handler.
    // Only without one does the search for a command handler decide.
    if (target->routeUpdateUi(ui)) return ui;
    ui.enabled = target->routeHasHandler(id);
    ui.handled = ui.enabled;
    return ui;
}

}  // namespace hx
