// Test support: a fresh runtime home for one test. Creates a temporary
// folder, points KISO_HOME at it, and removes it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kiso::testing {

class TempHome {
public:
    TempHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiso-test-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
        const char* old = std::getenv("KISO_HOME");
        had_old_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("KISO_HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (had_old_) ::setenv("KISO_HOME", old_.c_str(), 1);
        else ::unsetenv("KISO_HOME");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string old_;
    bool had_old_ = false;
};

}  // namespace kiso::testing
