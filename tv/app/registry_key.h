// The viewer's one registry access class: a key path and one value
// operation per call. Roots are small numbers: 1 the user's root
// (HKEY_CURRENT_USER), 2 the machine root (HKEY_LOCAL_MACHINE), 3 the classes
// root (HKEY_CLASSES_ROOT). Every operation answers 1 for success and 0 for
// failure unless said otherwise; nothing stays open between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace kiso::tvapp {

inline constexpr int kRootCurrentUser = 1;
inline constexpr int kRootLocalMachine = 2;
inline constexpr int kRootClassesRoot = 3;

// Longest key path, in bytes (the fixed buffer held 260 with its terminator).
inline constexpr size_t kMaxKeyPathBytes = 259;

class CRegistryKey {
public:
    CRegistryKey() = default;
    explicit CRegistryKey(std::string_view path) { SetKeyPath(path); }
    virtual ~CRegistryKey() = default;

    // Replaces the path; 0 when it is longer than kMaxKeyPathBytes, and then
    // every operation fails until a usable path is set.
    int SetKeyPath(std::string_view path);
    const std::string& KeyPath() const { return path_; }

    // Creates or opens the key (roots 1 and 2): 1 created, 2 already there,
    // 0 failed.
    int CreateKey(int root) const;
    // The 4 bytes of a value of any type (roots 1 and 2). Reads never ask for
    // more than read access.
    int ReadDword(int root, std::string_view name, uint32_t& out) const;
    // A value of any type into the caller's buffer (roots 1, 2, 3); a string
    // gets its terminating zero. 0 when it does not fit. *size_out, when
    // given, receives the bytes stored.
    int ReadValue(int root, std::string_view name, std::span<uint8_t> buffer,
                  uint32_t* size_out = nullptr) const;
    // A string value of at most max_chars characters (roots 1, 2, 3); a
    // longer one fails the read.
    int ReadString(int root, std::string_view name, size_t max_chars, std::string& out) const;
    // Writes into an existing key; the key is never created (roots 1, 2, 3).
    int WriteDword(int root, std::string_view name, uint32_t value) const;
    int WriteString(int root, std::string_view name, std::string_view text) const;
    int DeleteValue(int root, std::string_view name) const;

    // The registry root of a root code, for the codes an operation takes
    // (1..max_code); nothing for any other.
    static std::optional<reg::Root> RootOf(int code, int max_code);

private:
    // Opens the existing key for one operation.
    bool OpenExisting(int root, int max_code, reg::Key& key) const;

    std::string path_;
    bool path_ok_ = false;
};

// Number of characters of a UTF-8 text.
size_t Utf8Chars(std::string_view text);

}  // namespace kiso::tvapp
