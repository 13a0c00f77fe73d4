// A library with unload work, for the unload hook's tests: the work reports
// to the host whether the library's state was still alive when it ran.
#include "platform/tests/unload_probe.h"

#include <string>

#include "platform/dynlib/library_lifetime.h"

namespace {

// Set by the destructor of the probe's state (a store into the state itself
// could be dropped as dead).
bool g_state_destroyed = false;
UnloadProbeReport g_report = nullptr;

struct ProbeState {
    std::string text = "made at run time, destroyed by exit()";
    ~ProbeState() { g_state_destroyed = true; }
};

// Made on first use, as a program's state is: exit() destroys it in the
// reverse order of its making.
ProbeState& State() {
    static ProbeState state;
    return state;
}

void UnloadWork() {
    if (g_report) g_report(g_state_destroyed ? kUnloadProbeStateGone : kUnloadProbeStateAlive);
}

}  // namespace

KISO_CAPI void UnloadProbeUse(UnloadProbeReport report) {
    g_report = report;
    State().text += ".";
}

KISO_ON_LIBRARY_UNLOAD(UnloadWork)
