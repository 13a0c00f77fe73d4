// The command line of VRHost: options start with "/" or "-", a value follows
// after "=" or a blank, names are compared without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vr::service {

enum class Control { None, UnregServer, RegServer, Service, ServiceStart, ServiceStop, Terminate };

struct ShellOptions {
    // The value options in the order given: name as spelt in the table,
    // value as given.
    std::vector<std::pair<std::string, std::string>> values;
    Control control = Control::None;  // the first control option found
    int32_t error = 0;                 // 87: an unknown option or a value missing
};

ShellOptions ParseShellOptions(const std::vector<std::string>& args);

// Checks one value option: 0, 2 (a folder or file that does not exist) or
// 87 (a number out of range).
int32_t CheckValueOption(const std::string& name, const std::string& value);

// Writes the value options under HKEY_LOCAL_MACHINE "Software\<key>"; the
// first error ends it.
int32_t WriteValueOptions(const ShellOptions& options, const std::string& registryKey);

}  // namespace vr::service
