/*
 * Runs a dialog through the script or in its own modal loop, logging its name first either way.
 * Only dialogs in their own loop enter running_, the list CancelAll walks. RunModal without a
 * runner still traces the name, but leaves nothing to cancel or to take from the log.
 */
#include "app/windows/ModalRunner.h"

#include "common/kit/KitWindows.h"
#include "common/core/TraceLog.h"

namespace hx::app {

ModalRunner::ModalRunner() = default;
ModalRunner::~ModalRunner() = default;

std::string ModalRunner::TakeLog() {
    std::string s;
    s.swap(log_);
    return s;
}

int ModalRunner::Run(CCustomDialog& dialog, const std::string& name) {
    log_ += name + ";";
    AddTrace("Dialog: " + name + "\r\n", 1, 40);
    if (script_) {
        dialog.show();  // builds the controls (OnInitDialog) and runs the data exchange
        const int result = script_(dialog, name);
        dialog.hide();
        return result;
    }
    running_.emplace_back(&dialog);
    const int result = dialog.DoModal();
    // Removal goes by address and also sweeps out entries whose dialog has been destroyed.
    std::erase_if(running_, [&](const QPointer<CCustomDialog>& p) {
        return p.isNull() || p.data() == &dialog;
    });
    return result;
}

void ModalRunner::CancelAll() {
    // Newest first, so nested dialogs are ended from the innermost outwards.
    for (auto it = running_.rbegin(); it != running_.rend(); ++it)
        if (!it->isNull()) (*it)->EndDialog(2);
}

int RunModal(ModalRunner* runner, CCustomDialog& dialog, const std::string& name) {
    if (runner) return runner->Run(dialog, name);
    AddTrace("Dialog: " + name + "\r\n", 1, 40);
    return dialog.DoModal();
}

}  // namespace hx::app
