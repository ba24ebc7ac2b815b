// Finding a window by its title and reading its pixels on the X server.
#pragma once

#include <QImage>
#include <string>

void* OpenX11Display();
void CloseX11Display(void* display);
// 0 when no window (no window shown, with viewable) has the title.
unsigned long FindTitledWindow(void* display, const std::string& title, bool viewable = false);
// The window's pixels as shown on the screen (null when not viewable).
QImage GrabX11Window(void* display, unsigned long window);
// Left-button clicks (2: a double click) at (x, y) of the window, sent to it
// as the server would deliver them.
void ClickX11Window(void* display, unsigned long window, int x, int y, int clicks);
