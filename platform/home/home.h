// The runtime home: the one folder under which all runtime state lives
// (registry databases, runtime sockets and lock files, caches). It stands in
// for the scattered Windows places (registry hives, the system's named
// objects) that the system used.
#pragma once

#include <string>

namespace kiso::home {

// $KISO_HOME when set, else $XDG_CONFIG_HOME/kiso, else $HOME/.config/kiso.
// Read afresh on every call so that tests can point it elsewhere.
std::string HomeDir();

// HomeDir()/run: runtime sockets and lock files.
std::string RunDir();

// Creates the folder and its parents (mode 0700 for new ones); true when it
// exists afterwards.
bool MakeDirs(const std::string& path);

}  // namespace kiso::home
