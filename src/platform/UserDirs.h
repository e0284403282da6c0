// Per-user folders, each overridable through its environment variable. Results have no
// trailing '/'; they are not created here. On Windows (UserDirs_win.cpp): LOCALAPPDATA,
// APPDATA, the temporary folder and USERPROFILE, else the known folders, with '/' separators.
#pragma once

#include <string>

namespace platform {

// ${XDG_STATE_HOME:-$HOME/.local/state}
std::string GetUserStateDir();
// ${XDG_CONFIG_HOME:-$HOME/.config}
std::string GetUserConfigDir();
// ${XDG_RUNTIME_DIR:-/tmp}
std::string GetUserRuntimeDir();
// $HOME, else the password database's home, else /tmp.
std::string GetUserHomeDir();

}  // namespace platform
