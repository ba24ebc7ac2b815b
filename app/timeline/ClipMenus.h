// Context menus of the level clip views, built from tables of command ids
// and texts (English, shown in the program's language).
#pragma once

class QMenu;
class QWidget;

// Menus by resource number: 148 DMX clip on a timeline, 150 DMX clip in a
// repository, 155 effect-edit envelope, 156 a level handle of an audio clip
// on a timeline, 175 audio clip in a repository, 179 audio clip on a
// timeline, 203 / 204 firework in a repository / on a timeline. Null for
// another number.
QMenu* CreateLevelClipMenu(int number, QWidget* parent);
// Registers the Italian of the menus' texts (idempotent).
void RegisterClipMenuTexts();
