// Binds a list of exports of a library all or none, as the system's callers
// of optional libraries expect: a library that lacks one of the functions
// is not used at all. An export that the original platform bound by ordinal
// n is exported here under the name "<Library>_<n>".
#pragma once

#include "platform/dynlib/dynlib.h"

#include <span>
#include <string>
#include <string_view>

namespace kiso::dynlib {

// One export to bind: its name and where its address goes.
struct Binding {
    const char* name;
    void** slot;
};

// Template form of a binding for a typed function pointer.
template <typename Fn>
Binding Bind(const char* name, Fn*& slot) {
    return Binding{name, reinterpret_cast<void**>(&slot)};
}

// Looks every name up. Ok: every slot is filled. Otherwise every slot is
// null, *missing (when given) names the first export that was not found,
// and the result says why.
Result BindAll(const Library& lib, std::span<const Binding> bindings, std::string* missing = nullptr);

// The export name of ordinal n of a library: "TuneHelper.dll", 2 →
// "TuneHelper_2". Any folder and a ".dll" or ".so" ending are dropped.
std::string OrdinalName(std::string_view library, unsigned n);

}  // namespace kiso::dynlib
