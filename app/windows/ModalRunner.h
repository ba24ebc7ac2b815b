// Runs the shell's modal dialogs. The program owns one runner and hands it to
// the windows that open dialogs; it keeps the dialogs that run, so that all
// of them can be ended at once. Tests give a runner a script that receives
// each dialog once it is built and shown, acts on it (fills fields, presses
// buttons) and returns the dialog's result; without a script the dialog runs
// its own modal loop. UI thread.
#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class CCustomDialog;

namespace hx::app {

using ModalScript = std::function<int(CCustomDialog& dialog, const std::string& name)>;

class ModalRunner {
public:
    ModalRunner();
    ~ModalRunner();
    ModalRunner(const ModalRunner&) = delete;
    ModalRunner& operator=(const ModalRunner&) = delete;

    // IDOK (1), IDCANCEL (2) or what the script returns.
    int Run(CCustomDialog& dialog, const std::string& name);
    // Empty: the dialogs run their own modal loops again.
    void SetScript(ModalScript script) { script_ = std::move(script); }
    // Ends every dialog this runner runs (as Cancel): used when the program
    // is asked to end from outside (SIGTERM).
    void CancelAll();
    // Names of the dialogs run since the last call (tests), oldest first.
    std::string TakeLog();

private:
    ModalScript script_;
    std::vector<QPointer<CCustomDialog>> running_;
    std::string log_;
};

// Runs dialog through runner; without one (a window handed none) in the
// dialog's own modal loop.
int RunModal(ModalRunner* runner, CCustomDialog& dialog, const std::string& name);

}  // namespace hx::app
