// Runs the shell's modal dialogs. Tests install a script that receives each
// dialog once it is built and shown, acts on it (fills fields, presses
// buttons) and returns the dialog's result; without a script the dialog runs
// its own modal loop.
#pragma once

#include <functional>
#include <string>

class CCustomDialog;

namespace hx::app {

using ModalScript = std::function<int(CCustomDialog& dialog, const std::string& name)>;

// IDOK (1), IDCANCEL (2) or what the script returns.
int RunModal(CCustomDialog& dialog, const std::string& name);
void SetModalScript(ModalScript script);
bool HasModalScript();
// Ends every modal dialog of the shell that is running (as Cancel): used when
// the program is asked to end from outside (SIGTERM).
void CancelAllModals();
// Names of the dialogs run since the last call (tests), oldest first.
std::string TakeModalLog();

}  // namespace hx::app
