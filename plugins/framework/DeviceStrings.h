// The string table every device plug-in shares (ids 59000 to 59035, English
// and Italian) and the framework's error box.
#pragma once

#include <string>

#include "plugins/framework/MixDevice.h"

inline constexpr unsigned kDeviceStringFirst = 59000;
inline constexpr unsigned kDeviceStringLast = 59035;

// True when the user-interface language is Italian (a plug-in decides it as
// the program does at start-up).
bool DeviceUiItalian();
// The text of id in the user-interface language; empty when the table has none.
std::string DeviceString(unsigned id);

// Loads text and caption from the table (the defaults when missing or empty),
// logs the text and shows a modal message box; the box's result. Off the UI
// thread the box is a notice that nobody waits for (IDOK).
int ShowErrorBox(DeviceWindow owner, unsigned textId, unsigned captionId, const char* defaultText,
                 const char* defaultCaption, unsigned style);
