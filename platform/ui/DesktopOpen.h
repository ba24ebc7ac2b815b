// Handing a folder or a document to the desktop: the file manager shows a
// folder (the freedesktop FileManager1 service on the session bus, else
// xdg-open), xdg-open opens a document with the application for its type.
// The path always travels as one argument, never through a shell.
#pragma once

#include <string>

namespace hx {

// False, with *error saying why, when nothing took the folder.
bool showFolderInFileManager(const std::string& folder, std::string* error);
// False, with *error saying why, when the document could not be handed on.
bool openWithDesktop(const std::string& path, std::string* error);

// For tests: the program run in place of xdg-open (empty: xdg-open), and
// whether the session bus's file manager is asked first.
void setDesktopOpenerForTests(const std::string& program, bool askFileManager);

}  // namespace hx
