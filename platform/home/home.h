// The runtime home: the one folder under which all runtime state lives
// (registry databases, runtime sockets and lock files, caches). It stands in
// for the scattered Windows places (registry hives, the system's named
// objects) that the system used.
#pragma once

#include <string>

namespace kiso::home {

// $KISO_HOME when set, else $XDG_CONFIG_HOME/kiso, else $HOME/.config/kiso;
// empty when none of them is set (there is no shared fallback).
// Read afresh on every call so that tests can point it elsewhere.
std::string HomeDir();

// HomeDir()/run: runtime sockets and lock files (empty without a home).
std::string RunDir();

// Creates the folder and its parents (mode 0700 for new ones); true when it
// exists afterwards. The runtime home and every folder below it are trusted
// only when they are real folders (not links) of this user that nobody
// else may write to, as ssh does with its files; otherwise false, and
// *why (when asked) names the folder and what is wrong with it.
bool MakeDirs(const std::string& path, std::string* why = nullptr);

}  // namespace kiso::home
