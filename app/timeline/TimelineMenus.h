// The context menus of the timeline windows, built from their item tables
// in the user's language: 147 the active-area clip, 174 a repository cell,
// 178 a timeline clip, 180 a track row, 181 the marker menu. Each item
// carries its command id; a chosen item reaches the owner window like any
// menu command.
#pragma once

class QMenu;
class QWidget;

// The menu (deleted when it closes), named "menu<id>"; null for other ids.
QMenu* BuildTimelineMenu(int menuId, QWidget* parent);
// Shows it at the pointer for owner: 181 as a plain menu, the others as the
// framework's popup. Returns at once for the framework popup.
void ShowTimelineMenu(int menuId, QWidget* owner);
