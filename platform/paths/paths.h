// Stands in for the Windows path helpers and special folders the system
// used: paths are joined with "/", "the same drive" is the same file system
// (st_dev), and the "c:\" defaults for recordings and still pictures become
// the user's XDG videos and pictures folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiso::paths {

// Joins two parts with exactly one "/" between them (the shell's path-append
// rule with "/"): an empty part gives the other one unchanged.
std::string Join(std::string_view base, std::string_view more);

// Makes the folder and every missing level above it with the given mode
// (before the umask); true when it is a folder afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

// True when both paths lie on one file system. A path that does not exist
// yet is judged by its nearest existing parent.
bool SameDrive(const std::string& a, const std::string& b);

// Bytes free for an unprivileged user on the file system that holds the
// path (or its nearest existing parent); nullopt when it cannot be read.
std::optional<uint64_t> FreeBytes(const std::string& path);

// The user's videos and pictures folders: $XDG_VIDEOS_DIR /
// $XDG_PICTURES_DIR when set, else the entry of user-dirs.dirs in
// $XDG_CONFIG_HOME (~/.config), else ~/Videos and ~/Pictures.
std::string VideosDir();
std::string PicturesDir();

}  // namespace kiso::paths
