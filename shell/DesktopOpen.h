// The desktop's opener for files and links (the configuration, the log, a compile report, the
// About box's addresses): xdg-open, started without waiting for it, only where a display exists.
#pragma once
#include <string>

// A display the window can use: DISPLAY or WAYLAND_DISPLAY is set.
bool HasDesktopDisplay();

// Opens a web or mail link as it stands, or a file (a GBK name of the program's folder) by its
// full path. False without a display or when the opener cannot be started.
bool OpenOnDesktop(const std::string& target);
