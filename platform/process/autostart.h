// Stands in for the shortcuts of the Startup folders: an XDG autostart entry
// (a desktop entry file in an autostart folder) starts a program when the
// user logs in. The user's folder is $XDG_CONFIG_HOME/autostart
// (~/.config/autostart); the all-users one is the first folder of
// $XDG_CONFIG_DIRS (/etc/xdg) with /autostart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiso::process {

enum class AutostartScope { User, AllUsers };

struct AutostartEntry {
    std::string name;               // shown to the user; any UTF-8 text
    std::vector<std::string> exec;  // program and arguments, as for Spawn
    std::string comment;            // optional
    std::string icon;               // optional: a path or an icon name
};

std::string AutostartDir(AutostartScope scope);

// <folder>/<id>.desktop; characters of the id outside [A-Za-z0-9._-]
// become '_'.
std::string AutostartPath(std::string_view id, AutostartScope scope);

// The Exec value of a desktop entry that runs exactly this argument vector
// (quoting and escaping of the Desktop Entry format).
std::string DesktopExecLine(const std::vector<std::string>& argv);

// Writes the entry (whole, through a temporary file and a rename), making
// the folder when it is missing. false when it cannot be written.
bool WriteAutostartEntry(std::string_view id, const AutostartEntry& entry, AutostartScope scope);
bool HasAutostartEntry(std::string_view id, AutostartScope scope);
// true when no entry is left.
bool RemoveAutostartEntry(std::string_view id, AutostartScope scope);

}  // namespace kiso::process
