// What a shared library of ours keeps for the life of the process, and the
// work it does when a host unloads it.
//
// Two orders meet when a library ends. At dlclose the library's finaliser
// runs first and its static objects are destroyed after it. At exit() it is
// the other way round: the static objects of every module are destroyed
// first, in an order no module controls, and the finalisers run only
// afterwards. A finaliser that used the library's statics would therefore
// work on destroyed objects at exit, and a thread of the library still
// running while exit() destroys them would too.
//
// So: state that a library's threads or its finaliser use lives in
// `Immortal` storage, which exit() never destroys, and the work of an
// unload is declared with KISO_ON_LIBRARY_UNLOAD, which runs it at dlclose
// and never at exit. What the unload work does not free explicitly is
// freed with the process.
//
// This holds for libraries a host loads with dlopen, which is how every
// library of ours that uses it is loaded. A library linked into a program
// at start is set up before the C library arms its own exit work, so at
// exit its finaliser runs before its namespace-scope statics go (the watch
// below still says "not exiting") but after the function-local statics made
// while the program ran: such a library must not be linked directly.
#pragma once

#include <new>
#include <utility>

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

// True once exit() has begun destroying this module's static objects; at
// dlclose it stays false while the finaliser runs. One flag per module:
// the macro below defines it in the library's own translation unit.
struct StaticsWatch {
    explicit StaticsWatch(bool& gone) : gone_(gone) {}
    ~StaticsWatch() { gone_ = true; }
    bool& gone_;
};

}  // namespace kiso::dynlib

// Runs `fn()` when the library holding this line is unloaded while the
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
