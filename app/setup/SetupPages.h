// The settings window ("Preferences") as the rest of the shell sees it.
//
// The main frame creates the window hidden when the frame is created, shows
// it for "Preferences..." (32810) and destroys it with the frame:
//
//     m_pSetup = hx::setup::CreateSetupPages(this);   // frame creation
//     hx::setup::ShowSetupPages(m_pSetup);            // command 32810
//     hx::setup::DestroySetupPages(m_pSetup);         // frame destruction
//
// The window is a SetupMainDialog (a CChildDialog: a CommandPanel of the
// command bus). The commands its pages post ("RESTART_PREVIEW" 33209,
// "Restart DMX" 33700) go to the window and, unhandled there, on to its
// owner target when one is set (SetupMainDialog::setOwnerTarget), else to the
// application.
//
// Services of subsystems the pages call (device manager, Art-Net node list,
// screen saver, local addresses) are reached through the
// hx::setup::SetupServices (SetupServices.h) the window is made with: the
// program's, handed down by the main frame.
//
// Qt-free header: include SetupMainDialog.h for the class itself.
#pragma once

#include <vector>

class QWidget;
class SetupMainDialog;

namespace hx::setup {
class SetupServices;
}

namespace hx::accel {
struct Entry;
}

namespace hx::setup {

// Adds the texts of the settings window to the string tables (English and
// Italian). CreateSetupPages calls it; calling it again does nothing.
void RegisterSetupStrings();

// Makes the settings window, hidden, owned by the caller; its pages are
// built when it is first shown (ShowSetupPages). parent: the main frame (the
// window stays on top of it); may be null. Its hot-key page lists the
// program's accelerator table. services: what the pages ask of the program
// (null: no device manager, no node); it must outlive the window.
SetupMainDialog* CreateSetupPages(QWidget* parent, SetupServices* services = nullptr);
// Shows the window (on the page it was left on) and brings it to the front.
// Nothing for null.
void ShowSetupPages(SetupMainDialog* window);
// Hides the window; the current page is kept. Nothing for null.
void HideSetupPages(SetupMainDialog* window);
bool IsSetupPagesVisible(const SetupMainDialog* window);
// Deletes the window and its pages. Nothing for null.
void DestroySetupPages(SetupMainDialog* window);

// "Export HotKey to Txt File" (33678): asks for a file (save dialog through
// hx::chooseSaveFile, start folder the program's Data folder) and writes the
// key list of table there, tab separated, one line per shortcut. Returns 0
// when written, 1 when cancelled or table is null, -1 when the file could
// not be written (a message box says so; an existing file of that name is
// left as it was).
int ExportHotKeyList(QWidget* owner, const std::vector<hx::accel::Entry>* table);

}  // namespace hx::setup
