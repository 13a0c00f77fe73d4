// Inside of the fake plug-ins: what a fake offers (Offer, defined once
// per fake) and the fault hooks its slots consult.
#pragma once

#include <cstdint>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_control.h"
#include "vr/plugin_interface.h"
#include "vr/vr_result.h"

namespace fake {

struct Port {
    uint32_t type;
    const char* name;
};

struct Module {
    uint32_t id;
    const char* name;
    std::vector<Port> ports;
    bool listed = true;  // false: named and mounted, but not in the module table
};

struct Offer {
    uint32_t category;
    uint32_t moduleType;
    const char* description;
    std::vector<uint32_t> plugTypes;
    std::vector<Module> modules;
    // Fills the slots of a table of the fake's own kind (every plug type
    // but PORT); false for a plug type it has no table for.
    bool (*fillTable)(vr::PiProcTableHeader* table);
};

// Defined by each fake.
const Offer& ThisFake();

// Counts the call; true with the injected result when a fault is due.
bool Hit(const char* call, int32_t* result);

// Records a pass-through call for FakeLastCall.
void Record(uint32_t plugType, const vr::PortInfo* port, int32_t command, void* in, void* out);

// Sets the ExtraCommand slot of any table: it records the call and answers
// plug type + command unless "ExtraCommand:0x<plug type>" is injected.
// A fake whose tables hold nothing else uses it as its fillTable.
bool FillExtraCommand(vr::PiProcTableHeader* table);

}  // namespace fake
