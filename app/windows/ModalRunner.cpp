#include "app/windows/ModalRunner.h"

#include <QPointer>
#include <vector>

#include "common/kit/KitWindows.h"
#include "common/core/TraceLog.h"

namespace hx::app {
namespace {
ModalScript g_script;
std::vector<QPointer<CCustomDialog>> g_running;
std::string g_log;
}  // namespace

void SetModalScript(ModalScript script) {
    g_script = std::move(script);
}
bool HasModalScript() {
    return static_cast<bool>(g_script);
}

std::string TakeModalLog() {
    std::string s;
    s.swap(g_log);
    return s;
}

int RunModal(CCustomDialog& dialog, const std::string& name) {
    g_log += name + ";";
    AddTrace("Dialog: " + name + "\r\n", 1, 40);
    if (g_script) {
        dialog.show();  // builds the controls (OnInitDialog) and runs the data exchange
        const int result = g_script(dialog, name);
        dialog.hide();
        return result;
    }
    g_running.emplace_back(&dialog);
    const int result = dialog.DoModal();
    std::erase_if(g_running, [&](const QPointer<CCustomDialog>& p) {
        return p.isNull() || p.data() == &dialog;
    });
    return result;
}

void CancelAllModals() {
    for (auto it = g_running.rbegin(); it != g_running.rend(); ++it)
        if (!it->isNull()) (*it)->EndDialog(2);
}

}  // namespace hx::app
