// Test support: a runtime home of its own for one timer test, with its own
// folder of machine-wide locks. The timer's single-instance lock is
// machine-wide; left in the system's folder it would be shared with every
// other test (and every timer) running on the machine at the same moment,
// and a second timer started by another test would find it taken.
#pragma once

#include "platform/testing/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kiso::timer::test {

class TimerTestHome {
public:
    TimerTestHome() {
        std::filesystem::create_directories(machine_locks_);
        ::setenv("KISO_MACHINE_LOCKS", machine_locks_.c_str(), 1);
    }
    ~TimerTestHome() { ::unsetenv("KISO_MACHINE_LOCKS"); }
    TimerTestHome(const TimerTestHome&) = delete;
    TimerTestHome& operator=(const TimerTestHome&) = delete;

    const std::string& path() const { return home_.path(); }

private:
    testing::TempHome home_;
    std::string machine_locks_ = home_.path() + "/machine-locks";
};

}  // namespace kiso::timer::test
