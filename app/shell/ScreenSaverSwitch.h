// The program's screen-saver switch: "Disable Screen Saver" holds the
// platform's inhibit (session bus or X server), enabling gives it back.
#pragma once

struct ScreenSaverControl;

// The switch to hand IsScreenSaverActive / DisableScreenSaver /
// EnableScreenSaver. The screen saver counts as active while the program
// holds no inhibit.
ScreenSaverControl& ProgramScreenSaverSwitch();
