/*
 * Reads a registry value into a fixed 260-byte buffer and copies it up to the first zero byte, or
 * whole without one; out is left untouched on failure.
 */
#include "tv/channels/LmraChk/registry_text.h"

#include <array>
#include <cstdint>

#include "tv/app/registry_key.h"

namespace kiso::lmrachk {

bool ReadSetupText(int root, std::string_view key, std::string_view name, std::string* out) {
    std::array<uint8_t, 260> buffer{};
    uint32_t size = 0;
    if (!tvapp::CRegistryKey(key).ReadValue(root, name, buffer, &size)) return false;
    std::string_view text(reinterpret_cast<const char*>(buffer.data()), size);
    *out = std::string(text.substr(0, text.find('\0')));
    return true;
}

}  // namespace kiso::lmrachk
