/*
 * Decides administrator rights by matching numeric group ids: the form without arguments gathers
 * the process's ids and hands them to the other, which looks the group names up on every call.
 */
#include "platform/user/user.h"

#include <cerrno>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace kiso::user {

namespace {

// The gid of a group by name; false when the machine has no such group.
bool GroupId(const char* name, gid_t* gid) {
    std::vector<char> buf(4096);
    group g{};
    group* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles from 4096 up to 1 MiB; any other
    // failure leaves found null.
    while (::getgrnam_r(name, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!found) return false;
    *gid = found->gr_gid;
    return true;
}

}  // namespace

bool IsAdministrator(uid_t uid, std::span<const gid_t> groups) {
    if (uid == 0) return true;
    for (const char* name : {"sudo", "wheel"}) {
        gid_t admin;
        if (!GroupId(name, &admin)) continue;
        for (gid_t g : groups)
            if (g == admin) return true;
    }
    return false;
}

bool IsAdministrator() {
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) n = ::getgroups(n, groups.data());
    groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // getgroups may leave out the effective group, so it is added here; a duplicate does no harm.
    groups.push_back(::getegid());
    return IsAdministrator(::geteuid(), groups);
}

}  // namespace kiso::user
