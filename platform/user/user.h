// Stands in for the check that the user is a member of the local
// Administrators group: here the user is an administrator when it is root
// or a member of the group "sudo" or "wheel".
#pragma once

#include <span>
#include <sys/types.h>

namespace kiso::user {

// The running process: effective uid 0, or "sudo" or "wheel" among its
// effective and supplementary groups.
bool IsAdministrator();

// The same rule for a given uid and group list.
bool IsAdministrator(uid_t uid, std::span<const gid_t> groups);

}  // namespace kiso::user
