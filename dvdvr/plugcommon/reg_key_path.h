// A registry key named by a backslash-separated path below a root, opened
// (or created) one component at a time, with its values read and written.
// Leading, repeated and trailing backslashes are skipped. Results are Win32
// error numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kiso::vr {

class CRegKeyPath {
public:
    // Opens an existing key; a missing component ends the walk with its
    // error and leaves no key open. Closes a key opened before.
    long Open(reg::Root root, std::string_view path);
    // The same, creating missing components.
    long Create(reg::Root root, std::string_view path);
    void Close();

    bool IsOpen() const { return key_.valid(); }
    const std::vector<std::string>& Components() const { return components_; }
    const reg::Key& key() const { return key_; }

    long WriteDword(std::string_view name, uint32_t value) const;
    // As the Windows value query: writes the type, and up to *size bytes of
    // data (strings with their terminating NUL); *size becomes the value's
    // byte count. ERROR_MORE_DATA when the buffer is too small.
    long Query(std::string_view name, uint32_t* type, uint8_t* buffer, uint32_t* size) const;

    static std::vector<std::string> Split(std::string_view path);

private:
    long Walk(reg::Root root, std::string_view path, bool create);

    std::vector<std::string> components_;
    reg::Key key_;
};

}  // namespace kiso::vr
