// What a shared library of ours keeps for the life of the process, and the
// work it does when a host unloads it.
//
// Two orders meet when a library ends. At dlclose the library's finaliser
// runs first and its static objects are destroyed after it. At exit() the
// static objects are destroyed first, newest first, and the finalisers of
// all libraries run at the point where the C library armed that work, once
// the program was set up: a library loaded with dlopen while the program
// runs has its statics destroyed before its finaliser, a library linked
// with the program (set up before that point) has its finaliser run after
// every static made while the program ran. Either way, a finaliser that did
// unload work at exit would reach objects already destroyed, and a thread
// of the library still running while exit() destroys them would too.
//
// So: state that a library's threads or its finaliser use lives in
// `Immortal` storage, which exit() never destroys, and the work of an
// unload is declared with KISO_ON_LIBRARY_UNLOAD, which runs it when
// dlclose unloads the library and never at exit. A library linked with the
// program is never unloaded before exit, so its unload work never runs.
// What the unload work does not free explicitly is freed with the process.
// Not covered: a library that another library's initialiser loads with
// dlopen while the program is still being set up.
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace kiso::dynlib {

// An object constructed in place on first use and never destroyed by
// exit(). Reset() destroys it and builds it anew (an unload calls it so that
// nothing the object holds outlives the library's code).
template <typename T>
class Immortal {
public:
    Immortal() { new (storage_) T(); }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    // No destructor on purpose: exit() must leave the object alone.

    T& operator*() { return *Get(); }
    T* operator->() { return Get(); }
    T* Get() { return std::launder(reinterpret_cast<T*>(storage_)); }

    void Reset() {
        Get()->~T();
        new (storage_) T();
    }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

namespace detail {

// A loaded object's dynamic string table. The loader rebases the table's
// address in place unless the dynamic section is read-only.
inline const char* DynamicStrings(const link_map* m) {
    for (const ElfW(Dyn)* d = m->l_ld; d && d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_STRTAB) {
            const ElfW(Addr) at = d->d_un.d_ptr;
            return reinterpret_cast<const char*>(at < m->l_addr ? at + m->l_addr : at);
        }
    return nullptr;
}

// True when the dependency `needed` names the loaded object `m`: its
// SONAME, its path, or the last part of its path.
inline bool Names(const char* needed, const link_map* m) {
    const char* path = m->l_name ? m->l_name : "";
    const char* base = std::strrchr(path, '/');
    if (std::strcmp(needed, path) == 0 || (base && std::strcmp(needed, base + 1) == 0)) return true;
    const char* strings = DynamicStrings(m);
    for (const ElfW(Dyn)* d = m->l_ld; strings && d && d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_SONAME && std::strcmp(needed, strings + d->d_un.d_val) == 0) return true;
    return false;
}

}  // namespace detail

// True when the object holding `address` was loaded with the program: the
// program needs it, directly or through another library, or it was loaded
// before such an object (a preloaded one). Objects loaded with dlopen come
// after all of these in the loader's list. Call it from the object's own
// initialisation (the loader's list does not change meanwhile).
inline bool LoadedWithProgram(const void* address) {
    Dl_info info;
    link_map* self = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&self), RTLD_DL_LINKMAP) || !self) return false;
    std::vector<const link_map*> loaded;  // the loader's list, the program first
    for (const link_map* m = self; m; m = m->l_prev) loaded.insert(loaded.begin(), m);
    for (const link_map* m = self->l_next; m; m = m->l_next) loaded.push_back(m);
    // Walk the program's dependencies from the program itself.
    std::vector<bool> needed(loaded.size(), false);
    std::vector<size_t> pending{0};
    needed[0] = true;
    size_t last = 0;
    while (!pending.empty()) {
        const link_map* m = loaded[pending.back()];
        pending.pop_back();
        const char* strings = detail::DynamicStrings(m);
        for (const ElfW(Dyn)* d = m->l_ld; strings && d && d->d_tag != DT_NULL; ++d) {
            if (d->d_tag != DT_NEEDED) continue;
            for (size_t i = 0; i < loaded.size(); ++i)
                if (!needed[i] && detail::Names(strings + d->d_un.d_val, loaded[i])) {
                    needed[i] = true;
                    pending.push_back(i);
                    last = std::max(last, i);
                    break;
                }
        }
    }
    for (size_t i = 0; i <= last; ++i)
        if (loaded[i] == self) return true;
    return false;
}

// True when this module's finaliser does not run for an unload by dlclose:
// set once exit() has begun destroying this module's static objects, and
// from the start for a library loaded with the program (only exit() ends
// it). At dlclose it stays false while the finaliser runs. One flag per
// module: the macro below defines it in the library's own translation unit.
struct StaticsWatch {
    explicit StaticsWatch(bool& gone) : gone_(gone) {
        if (LoadedWithProgram(&gone)) gone_ = true;
    }
    ~StaticsWatch() { gone_ = true; }
    bool& gone_;
};

}  // namespace kiso::dynlib

// Runs `fn()` when dlclose unloads the library holding this line while the
// process goes on, and does nothing when the process exits. Use once per
// library, at namespace scope of a source file that only the shared library
// (not its tests) compiles.
#define KISO_ON_LIBRARY_UNLOAD(fn)                                              \
    namespace {                                                                 \
    bool kisoLibraryStaticsGone = false;                                        \
    ::kiso::dynlib::StaticsWatch kisoLibraryStaticsWatch(kisoLibraryStaticsGone); \
    __attribute__((destructor)) void KisoOnLibraryUnload() {                    \
        if (!kisoLibraryStaticsGone) fn();                                      \
    }                                                                           \
    }
