// Gives the users of the computer access to a file or folder the viewer
// shares with other programs. Nothing is granted yet: the folder and file
// security helpers fill this in.
#pragma once

#include <string_view>

namespace kiso::tvapp {

inline void GrantUsersAccessToFile(std::string_view /*path*/) {}

}  // namespace kiso::tvapp
