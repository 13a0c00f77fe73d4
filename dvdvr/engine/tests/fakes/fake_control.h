// Control exports of the fake plug-ins built for the engine's tests. A test
// reaches them by loading the same library the engine loaded (see
// fake_library.h). Every fake has its own counters and faults.
#pragma once

#include <cstdint>

#include "kiso/export.h"
#include "vr/port_info.h"

// The last ExtraCommand or ControlDisc call a fake received.
struct FakeCall {
    uint32_t plugType;   // table the slot belongs to
    vr::PortInfo port;
    int32_t command;
    void* in;
    void* out;
};

// Forgets counters, faults, texts, dropped slots and the last call.
KISO_CAPI void FakeReset(void);

// After `after` normal calls of `call`, the next `times` calls (-1: every
// later call) answer `result` instead. Call names are the export names,
// "PiCmQueryPlugProcTable:0x<plug type>" for one table, slot names such as
// "PiPortGetModuleIdTable", and "ExtraCommand:0x<plug type>". An injected
// PiCmQueryPlugProcTable still fills the table; an injected
// PiCmQueryPlugTypeTbl fills as many entries as the caller's count allows
// (padded with 0); injected id and port-type queries fill their real
// entries as far as the count allows;
// an injected name query answers null with the result as its error.
KISO_CAPI void FakeInject(const char* call, int32_t result, int32_t after, int32_t times);

// How often `call` was made since the last reset.
KISO_CAPI int32_t FakeCalls(const char* call);

// Replaces a returned name: "module:<id>" or "port:<id>:<port type>".
KISO_CAPI void FakeSetText(const char* key, const char* text);

// Leaves a slot of a plug type's table null when the table is filled.
KISO_CAPI void FakeDropSlot(uint32_t plugType, int32_t slot);

KISO_CAPI void FakeLastCall(FakeCall* out);
