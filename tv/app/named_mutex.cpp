/*
 * Turns the int flag into a lock scope and narrows each lock call's result to yes or no, so a
 * failure reads as no.
 */
#include "tv/app/named_mutex.h"

namespace kiso::tvapp {
namespace {
ipc::Scope ScopeOf(int global) { return global ? ipc::Scope::Machine : ipc::Scope::User; }
}  // namespace

int CNamedMutex::Create(std::string_view name, int global) {
    return lock_.Take(name, ScopeOf(global)) == ipc::TakeResult::Taken ? 1 : 0;
}

bool IsNamedMutexHeld(std::string_view name, int global) {
    return ipc::ProbeNamedLock(name, ScopeOf(global)) == ipc::ProbeResult::Held;
}

}  // namespace kiso::tvapp
