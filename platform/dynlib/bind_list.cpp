/*
 * Fills function-pointer slots from one loaded library, all or none, and builds the names under
 * which ordinal exports are found.
 */
#include "platform/dynlib/bind_list.h"

#include <strings.h>

namespace kiso::dynlib {

namespace {

bool HasSuffixNoCase(std::string_view s, std::string_view end) {
    return s.size() >= end.size() &&
           ::strncasecmp(s.data() + s.size() - end.size(), end.data(), end.size()) == 0;
}

}  // namespace

Result BindAll(const Library& lib, std::span<const Binding> bindings, std::string* missing) {
    Result result = Result::Ok;
    for (const Binding& b : bindings) {
        void* p = nullptr;
        result = lib.Symbol(b.name, &p);
        if (result != Result::Ok) {
            if (missing) *missing = b.name;
            break;
        }
        *b.slot = p;
    }
    if (result != Result::Ok) {
        // Clears the slots already filled as well: with three bindings and the second missing, all
        // three end null.
        for (const Binding& b : bindings) *b.slot = nullptr;
    } else if (missing) {
        missing->clear();
    }
    return result;
}

std::string OrdinalName(std::string_view library, unsigned n) {
    if (size_t slash = library.find_last_of('/'); slash != std::string_view::npos) library.remove_prefix(slash + 1);
    for (std::string_view ext : {".dll", ".so"}) {
        if (HasSuffixNoCase(library, ext)) {
            // One ending at most is dropped: "a.so.dll" with n = 2 gives "a.so_2".
            library.remove_suffix(ext.size());
            break;
        }
    }
    return std::string(library) + "_" + std::to_string(n);
}

}  // namespace kiso::dynlib
