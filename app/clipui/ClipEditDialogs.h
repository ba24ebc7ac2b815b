// Connects a clip editor to the program's dialogs and message boxes: the
// insert and replace dialogs a drop opens, the speed dialog of clips copied
// in from a repository, and the "Object Collision" warning, all over owner.
#pragma once

#include <functional>
#include <string>

class CCustomDialog;
class QWidget;

namespace hx::tl {
struct Hooks;
}

namespace hx::clipui {

// Runs a dialog modally: IDOK (1) or another result. The program passes its
// modal runner (tests script it); by default the dialog's own loop.
using DialogRunner = std::function<int(CCustomDialog& dialog, const std::string& name)>;

void InstallClipDialogs(hx::tl::Hooks& hooks, QWidget* owner, DialogRunner run = {});

}  // namespace hx::clipui
