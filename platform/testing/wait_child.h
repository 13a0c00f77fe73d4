// Test support: waits for a forked child and gives back its exit code, or -1
// when it did not exit normally.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

namespace kiso::testing {

inline int WaitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace kiso::testing
