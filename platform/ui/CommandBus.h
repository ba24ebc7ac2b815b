// Command routing. Every window (or window-less object) that takes commands
// is a CommandTarget: a table of handlers by id or id range, plus optional
// update-UI handlers that decide whether a menu item or button is enabled,
// checked and what it says.
//
// Routing follows the class library the program was designed around:
//   - CommandFrame: its active view first, then the frame's own handlers,
//     then the application (the main frame's active view is the child
//     window the operator last activated, so its chain comes first);
//   - CommandPanel (a modeless tool window): its own handlers, then its
//     owner target when one is set, else the application;
//   - any other target: its own handlers, then next() when set.
// The application is the target installed with CommandBus::setApplication.
//
// send() runs the handlers at once on the UI thread (from another thread it
// hands over and waits) and returns whether someone handled the command. post() may be called from any thread: the command is delivered
// later on the UI thread, and dropped when the target has been destroyed in
// between (targets are tracked by serial number, not by address).
//
// No Qt here: window-less objects and tests without a QApplication use it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hx {

struct Command {
    int id = 0;
    intptr_t param = 0;  // free for the sender (0 for menu commands)
};

// Update-UI state of one command (menu item, tool-bar button, tab).
struct CommandUi {
    int id = 0;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> text;  // set by a handler that renames the item
    bool handled = false;  // an update handler (or a command handler) was found
};

class CommandTarget {
public:
    using Handler = std::function<void(const Command&)>;
    using UiHandler = std::function<void(CommandUi&)>;

    CommandTarget();
    virtual ~CommandTarget();
    CommandTarget(const CommandTarget&) = delete;
    CommandTarget& operator=(const CommandTarget&) = delete;

    // Handler tables. A later registration for the same id replaces the
    // earlier one; single ids win over ranges.
    void onCommand(int id, std::function<void()> fn);
    void onCommand(int id, Handler fn);
    void onCommandRange(int first, int last, Handler fn);
    void onUpdateUi(int id, UiHandler fn);
    void onUpdateUiRange(int first, int last, UiHandler fn);
    void removeCommand(int id);

    // Own handlers only (no routing). Subclasses may override to handle
    // commands without the tables; call the base when they do not.
    virtual bool handleCommand(const Command& cmd);
    virtual bool handleUpdateUi(CommandUi& ui);
    virtual bool hasHandler(int id) const;

    // Full routing as described above.
    virtual bool route(const Command& cmd);
    virtual bool routeUpdateUi(CommandUi& ui);
    virtual bool routeHasHandler(int id) const;

    // The target's own chain without the application: a frame's active view
    // and the frame, a panel and its owner, a target and its next. A frame
    // asks its active view this way, so the view's chain never reaches the
    // application before the frame itself has answered.
    virtual bool routeLocal(const Command& cmd);
    virtual bool routeLocalUpdateUi(CommandUi& ui);
    virtual bool routeLocalHasHandler(int id) const;

    // Plain chaining for targets that are neither frames nor panels.
    void setNext(CommandTarget* next) { next_ = next; }
    CommandTarget* next() const { return next_; }

    uint64_t serial() const { return serial_; }
    // The live target with this serial, or null once it has been destroyed.
    // The lookup is thread-safe; use the target on the UI thread.
    static CommandTarget* fromSerial(uint64_t serial);

protected:
    CommandTarget* next_ = nullptr;

private:
    struct Range {
        int first, last;
        Handler fn;
    };
    struct UiRange {
        int first, last;
        UiHandler fn;
    };
    std::map<int, Handler> handlers_;
    std::vector<Range> ranges_;
    std::map<int, UiHandler> uiHandlers_;
    std::vector<UiRange> uiRanges_;
    uint64_t serial_;
};

// A frame: active view, then itself, then the application.
class CommandFrame : public CommandTarget {
public:
    void setActiveView(CommandTarget* view) { activeView_ = view; }
    // The view asked first: the one set, unless a frame follows its active
    // view itself (the active tab's browser, the last activated window).
    virtual CommandTarget* activeView() const { return activeView_; }

    bool route(const Command& cmd) override;
    bool routeUpdateUi(CommandUi& ui) override;
    bool routeHasHandler(int id) const override;
    bool routeLocal(const Command& cmd) override;
    bool routeLocalUpdateUi(CommandUi& ui) override;
    bool routeLocalHasHandler(int id) const override;

private:
    CommandTarget* activeView_ = nullptr;
};

// A modeless panel: itself, then its owner when set, else the application.
class CommandPanel : public CommandTarget {
public:
    void setOwnerTarget(CommandTarget* owner) { next_ = owner; }

    bool route(const Command& cmd) override;
    bool routeUpdateUi(CommandUi& ui) override;
    bool routeHasHandler(int id) const override;
    bool routeLocal(const Command& cmd) override;
    bool routeLocalUpdateUi(CommandUi& ui) override;
    bool routeLocalHasHandler(int id) const override;
};

class CommandBus {
public:
    static CommandBus& instance();

    void setApplication(CommandTarget* app) { app_ = app; }
    CommandTarget* application() const { return app_; }

    // Routes the command through target's chain now. A null target means
    // the application. True when a handler ran. From another thread it runs
    // on the UI thread and waits for it there (the UI thread must not be
    // waiting for the caller meanwhile).
    bool send(CommandTarget* target, int id, intptr_t param = 0);
    // Queues the command for target (null: the application) on the UI
    // thread. Safe from any thread; a target destroyed before delivery never
    // sees it.
    void post(CommandTarget* target, int id, intptr_t param = 0);
    // Update-UI query through target's chain. When no update handler
    // answers, the command is enabled exactly when some target in the chain
    // handles it (menu items without a handler are greyed out).
    CommandUi queryUi(CommandTarget* target, int id);

    // Commands seen by send/post delivery (for the trace log and tests);
    // called on the UI thread with the id and whether it was handled.
    void setMonitor(std::function<void(int id, bool handled)> monitor) {
        monitor_ = std::move(monitor);
    }

private:
    CommandTarget* app_ = nullptr;
    std::function<void(int, bool)> monitor_;
};

}  // namespace hx
