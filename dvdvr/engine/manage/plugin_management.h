// The plug-in manager: loads the plug-ins from a list of names or from every
// "*.so" of the plug-in folder, binds procedure tables by module type,
// category and plug type, and enumerates the ports of a category.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dvdvr/engine/manage/pi_manage.h"
#include "vr/plugin_interface.h"
#include "vr/vr_result.h"

namespace vr {

// Loads the plug-ins. With names, each is loaded in order (a bare name from
// the folder, a name with "/" as a path) and plug-ins already loaded stay;
// without, every plug-in loaded so far is unloaded and the folder scanned.
// 0 when at least one plug-in is loaded afterwards; kErrParam without a
// folder or when the folder cannot be read; kErrGeneral when no plug-in is
// loaded or the folder holds no candidate.
Result MgInitPluginManagement(const char* folder, std::span<const std::string> names = {});

// Unloads every plug-in.
Result MgTermPluginManagement();

// Lets the first plug-in that offers the header's category and plug type
// for the module type fill the table. 0 when one did; kErrParam for a bad
// header; kErrGeneral when none could. Slots stay null on failure.
Result MgGetPluginProcTable(uint32_t moduleType, PiProcTableHeader* table);

// Writes the header {1, size of the plug type's table, category, plug type}
// and binds the table; kErrGeneral for a plug type without a table. The
// table must hold ProcTableSize(plugType) bytes.
Result GetPlugProcTbl(uint32_t moduleType, uint32_t category, uint32_t plugType, PiProcTableHeader* table);

// Zeroes a typed table and binds it.
template <typename Table>
Result BindProcTable(uint32_t moduleType, uint32_t category, Table& table) {
    table = Table{};
    return GetPlugProcTbl(moduleType, category, Table::kPlugType, &table.header);
}

// Copies a name a plug-in returned into a 64-byte field: zero-filled, at
// most 63 characters; a null name leaves the field empty.
void CopyPortName(char* to, const char* from);

struct PortCount {
    int32_t total = 0;     // ports of the category this plug-in offers
    int32_t written = 0;   // entries written to the output
};

// The ports of one plug-in's modules of the category; entries are written
// module by module while the remaining capacity holds all of a module's
// ports.
PortCount EnumPorts(const CPiManage& record, uint32_t category, PiPortInfoEntry* out, int32_t capacity);

}  // namespace vr
