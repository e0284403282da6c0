// The tooltips of the window's buttons, the same in the Qt window and the Win32 one: a name
// line, then what the button does; the start button's names the window title (its trailing
// spaces included).
#pragma once

#include <string>

// The tip of the button with control id (app/ControlIds.h); "" for any other id.
std::string ButtonTip(int id, const std::string& windowTitle);
