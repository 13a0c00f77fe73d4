/*
 * Open and Create both go through Walk, which drops the old key, splits the path and descends from
 * the root one component at a time, keeping the last key only if each step succeeded. WriteDword
 * and Query then work on that kept key and answer with the invalid-handle error while there is
 * none.
 */
#include "dvdvr/plugcommon/reg_key_path.h"

#include <cstring>

namespace kiso::vr {

std::vector<std::string> CRegKeyPath::Split(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '\\') {
            ++i;
            continue;
        }
        const size_t end = path.find('\\', i);
        const size_t stop = end == std::string_view::npos ? path.size() : end;
        parts.emplace_back(path.substr(i, stop - i));
        i = stop;
    }
    return parts;
}

void CRegKeyPath::Close() {
    key_ = reg::Key();
    components_.clear();
}

long CRegKeyPath::Walk(reg::Root root, std::string_view path, bool create) {
    Close();
    std::vector<std::string> parts = Split(path);
    // A path without components, such as "" or "\", is refused, and the key held before is already
    // closed by then.
    if (parts.empty()) return reg::kInvalidParameter;
    reg::Key current;
    long rc = create ? reg::Key::Create(root, parts[0], current) : reg::Key::Open(root, parts[0], current);
    for (size_t i = 1; rc == reg::kOk && i < parts.size(); ++i) {
        reg::Key next;
        rc = create ? current.CreateSub(parts[i], next) : current.OpenSub(parts[i], next);
        current = next;
    }
    if (rc != reg::kOk) return rc;
    // Set only after the whole walk, so key and components stay empty together on failure.
    key_ = current;
    components_ = std::move(parts);
    return reg::kOk;
}

long CRegKeyPath::Open(reg::Root root, std::string_view path) { return Walk(root, path, false); }

long CRegKeyPath::Create(reg::Root root, std::string_view path) { return Walk(root, path, true); }

long CRegKeyPath::WriteDword(std::string_view name, uint32_t value) const {
    if (!key_.valid()) return reg::kInvalidHandle;
    return key_.SetDword(name, value);
}

long CRegKeyPath::Query(std::string_view name, uint32_t* type, uint8_t* buffer, uint32_t* size) const {
    if (!key_.valid()) return reg::kInvalidHandle;
    reg::ValueType t{};
    std::vector<uint8_t> data;
    long rc = key_.QueryValue(name, t, data);
    if (rc != reg::kOk) return rc;
    // Added before the size is taken, so "abc" counts as 4 bytes.
    if (t == reg::ValueType::String) data.push_back(0);
    if (type) *type = static_cast<uint32_t>(t);
    if (!size) return buffer ? reg::kInvalidParameter : reg::kOk;
    const uint32_t capacity = *size;
    *size = static_cast<uint32_t>(data.size());
    if (!buffer) return reg::kOk;
    // The needed size is already in *size, so the caller can retry with a larger buffer.
    if (capacity < data.size()) return reg::kMoreData;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return reg::kOk;
}

}  // namespace kiso::vr
