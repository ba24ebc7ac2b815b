// Finding a window by its title and reading its pixels on the X server.
#pragma once

#include <QImage>
#include <string>

void* OpenX11Display();
void CloseX11Display(void* display);
// 0 when no window has the title.
unsigned long FindTitledWindow(void* display, const std::string& title);
// The window's pixels as shown on the screen (null when not viewable).
QImage GrabX11Window(void* display, unsigned long window);
