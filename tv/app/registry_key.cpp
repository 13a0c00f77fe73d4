/*
 * Each operation checks the root code, opens the key at path_, does its one job and lets the local
 * key go. SetKeyPath gates them all, since a refused path makes them fail before the registry is
 * asked. A bad root, a missing key and an unsuitable value all give the same 0, so a caller cannot
 * tell them apart.
 */
#include "tv/app/registry_key.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kiso/byte_order.h"

namespace kiso::tvapp {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a kana of three bytes
// counts as one. The text is not checked for validity.
size_t Utf8Chars(std::string_view text) {
    return size_t(std::count_if(text.begin(), text.end(),
                                [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// max_code lets an operation refuse the classes root: CreateKey and ReadDword pass 2, the others
// 3.
std::optional<reg::Root> CRegistryKey::RootOf(int code, int max_code) {
    if (code < 1 || code > max_code) return std::nullopt;
    switch (code) {
    case kRootCurrentUser: return reg::Root::CurrentUser;
    case kRootLocalMachine: return reg::Root::LocalMachine;
    default: return reg::Root::ClassesRoot;
    }
}

int CRegistryKey::SetKeyPath(std::string_view path) {
    // 259 bytes pass and 260 fail. An empty path passes too.
    path_ok_ = path.size() <= kMaxKeyPathBytes;
    path_ = path_ok_ ? std::string(path) : std::string();
    return path_ok_ ? 1 : 0;
}

bool CRegistryKey::OpenExisting(int root, int max_code, reg::Key& key) const {
    auto r = RootOf(root, max_code);
    // The order matters: r is dereferenced only after it is known to hold a root.
    return path_ok_ && r && reg::Key::Open(*r, path_, key) == reg::kOk;
}

int CRegistryKey::CreateKey(int root) const {
    auto r = RootOf(root, kRootLocalMachine);
    if (!path_ok_ || !r) return 0;
    reg::Key key;
    bool created = false;
    if (reg::Key::Create(*r, path_, key, created) != reg::kOk) return 0;
    return created ? 1 : 2;
}

int CRegistryKey::ReadDword(int root, std::string_view name, uint32_t& out) const {
    reg::Key key;
    if (!OpenExisting(root, kRootLocalMachine, key)) return 0;
    reg::ValueType type;
    std::vector<uint8_t> data;
    // The size is checked and not the type, so a binary value of 01 02 00 00 reads as 513. On
    // failure out is left untouched.
    if (key.QueryValue(name, type, data) != reg::kOk || data.size() != 4) return 0;
    out = bytes::LoadLE32(data.data());
    return 1;
}

int CRegistryKey::ReadValue(int root, std::string_view name, std::span<uint8_t> buffer,
                            uint32_t* size_out) const {
    reg::Key key;
    if (!OpenExisting(root, kRootClassesRoot, key)) return 0;
    reg::ValueType type;
    std::vector<uint8_t> data;
    if (key.QueryValue(name, type, data) != reg::kOk) return 0;
    // Added before the size check, so the zero counts: string data of three bytes needs a buffer
    // of four, and *size_out is then 4.
    if (type == reg::ValueType::String) data.push_back(0);
    if (data.size() > buffer.size()) return 0;
    std::copy(data.begin(), data.end(), buffer.begin());
    if (size_out) *size_out = uint32_t(data.size());
    return 1;
}

int CRegistryKey::ReadString(int root, std::string_view name, size_t max_chars,
                             std::string& out) const {
    reg::Key key;
    if (!OpenExisting(root, kRootClassesRoot, key)) return 0;
    std::string text;
    if (key.QueryString(name, text) != reg::kOk) return 0;
    // A stored terminator ends the text, as it did for the original readers.
    text.resize(std::min(text.size(), text.find('\0')));
    // Counted after the cut and in characters: with max_chars at 4, four kana of twelve bytes
    // still fit.
    if (Utf8Chars(text) > max_chars) return 0;
    out = std::move(text);
    return 1;
}

int CRegistryKey::WriteDword(int root, std::string_view name, uint32_t value) const {
    reg::Key key;
    return OpenExisting(root, kRootClassesRoot, key) && key.SetDword(name, value) == reg::kOk;
}

int CRegistryKey::WriteString(int root, std::string_view name, std::string_view text) const {
    reg::Key key;
    return OpenExisting(root, kRootClassesRoot, key) && key.SetString(name, text) == reg::kOk;
}

int CRegistryKey::DeleteValue(int root, std::string_view name) const {
    reg::Key key;
    return OpenExisting(root, kRootClassesRoot, key) && key.DeleteValue(name) == reg::kOk;
}

}  // namespace kiso::tvapp
