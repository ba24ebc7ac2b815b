// Wires the repository browser's clip commands, media tools, relinking,
// search and folder import to a browser's command ids, with their dialogs,
// progress and the watch folder's check. Installed by the browser itself.
#pragma once

#include <functional>
#include <string>

class CRepositoryView;
class CComponent;
class QMenu;
class QWidget;

namespace hx::repo {

void InstallRepositoryCommands(CRepositoryView& view);
// The browser's clip context menu (the caller owns it): each item carries
// its command id as data, greyed when the browser does not take it.
QMenu* BuildClipMenu(CRepositoryView& view);

// The folder import of a browser: running (its progress shown over the view).
bool FolderImportRunning(const CRepositoryView& view);
// The result of the browser's last finished import (100 when none ran).
int LastFolderImportResult(const CRepositoryView& view);
// What the status bar showed at the end of that import (empty when nothing).
std::string LastFolderImportSummary(const CRepositoryView& view);
// Scene-change detections of the browser that have reached its clips.
int SceneMarkerRuns(const CRepositoryView& view);

}  // namespace hx::repo
