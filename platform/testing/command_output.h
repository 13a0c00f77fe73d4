// Test support: runs a shell command and gives what it wrote to standard
// output, for tests that check their files with outside tools.
#pragma once

#include <cstdio>
#include <string>

namespace kiso::testing {

// The command's standard output; empty when the shell cannot be started.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Standard output and error together, followed by "(exit status not 0)"
// when the command failed.
inline std::string CommandReport(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        if (::pclose(p) != 0) out += "(exit status not 0)";
    }
    return out;
}

}  // namespace kiso::testing
