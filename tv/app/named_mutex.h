// The one way the viewer makes its named mutexes. A global name lives in the
// machine scope (every user of the computer sees it), any other in the
// user's runtime folder. Create takes the name in one step: either nobody
// held it and this object holds it from then on, or the answer is 0.
#pragma once

#include "platform/ipc/lock_scope.h"

#include <string_view>

namespace kiso::tvapp {

class CNamedMutex {
public:
    CNamedMutex() = default;
    ~CNamedMutex() = default;  // the held lock is released with it
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // 1 when this object now holds the name; 0 when another holder has it
    // or it cannot be made. A held name is let go first.
    int Create(std::string_view name, int global);
    // Releases the name (nothing when none is held).
    void Close() { lock_.Release(); }
    bool held() const { return lock_.held(); }

private:
    ipc::HeldNamedLock lock_;
};

// Whether another holder has the name, without taking it or making it.
bool IsNamedMutexHeld(std::string_view name, int global);

}  // namespace kiso::tvapp
