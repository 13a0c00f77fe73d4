// The plug-in manager's exports: port lists and names for the host, and the
// pass-through of extra commands and drive control to a plug-in.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"
#include "dvdvr/engine/manage/plugin_management.h"
#include "vr/vr_engine.h"

namespace vr {
namespace {

// The categories for which port names can be looked up; VRMgGetPortName turns others away before
// it asks a plug-in.
bool KnownCategory(uint32_t category) {
    return category == kCategoryFileSystem || category == kCategoryEncoder || category == kCategoryDecoder;
}

// The plug-in sees the engine's own copy of the port.
template <typename Table>
Result CallExtraCommand(uint32_t category, const PortInfo& port, int32_t command, void* in, void* out) {
    Table table;
    if (Result r = BindProcTable(port.moduleType, category, table); r != kOk) {
        LogError(kLogManage, "GetPlugProcTbl(ENC) Fail(moduleType=%d)\n", int(port.moduleType));
        return r;
    }
    if (!table.ExtraCommand) return kErrNotOffered;
    // Changes the plug-in makes to the port are lost on return; results travel through out.
    PortInfo copy = port;
    return table.ExtraCommand(&copy, command, in, out);
}

// Counts the ports of all plug-ins, then fills the buffer only if all of them fit. With plug-ins
// offering 3 and 2 ports, a capacity of 4 returns 5 and writes nothing, while a capacity of 5
// writes all five. A host can therefore call with null first to learn the size. Callers must hold
// the engine mutex.
int32_t PortInfoTable(uint32_t category, PiPortInfoEntry* entries, int32_t capacity) {
    LogTrace(kLogManage, "VRMgGetPortInfoTable numPort[%d]\n", capacity);
    const auto& records = PluginList().records();
    int32_t sum = 0;
    for (const auto& record : records) sum += EnumPorts(*record, category, nullptr, 0).total;
    if (!entries || capacity < sum) return sum;

    int32_t written = 0;
    for (const auto& record : records) {
        int32_t own = EnumPorts(*record, category, nullptr, 0).total;
        // The plug-in is asked again and may now announce more ports than in the first pass.
        // Limiting its share to the space left keeps the writes inside the buffer.
        int32_t room = std::min(own, capacity - written);
        written += EnumPorts(*record, category, entries + written, room).written;
    }
    return written;
}

}  // namespace
}  // namespace vr

using namespace vr;

KISO_CAPI int32_t VRMgGetPortInfoTable(uint32_t category, PiPortInfoEntry* entries, int32_t capacity, int32_t) {
    return RunLocked([&] { return PortInfoTable(category, entries, capacity); });
}

KISO_CAPI int32_t VRMgGetPortName(uint32_t category, const PortInfo* port, char* moduleName, char* portName,
                                  int32_t) {
    // Held across both passes below, so the plug-in list cannot change between counting and
    // filling.
    auto lock = LockEngine();
    // Tested before the pointers, so an unknown category wins over a null argument.
    if (!KnownCategory(category)) return kErrUnknownCategory;
    if (!port || !moduleName || !portName) return kErrParam;
    LogTrace(kLogManage, "VRMgGetPortName category[%d] portInfo[0x%x,%d,%d]\n", int(category), port->moduleType,
             int(port->moduleId), int(port->portType));
    try {
        int32_t n = PortInfoTable(category, nullptr, 0);
        if (n <= 0) return kErrGeneral;
        std::vector<PiPortInfoEntry> entries(static_cast<size_t>(n));
        // A different count means that a plug-in changed its answer between the two calls; the
        // lookup then fails rather than search a partial table.
        if (PortInfoTable(category, entries.data(), n) != n) return kErrGeneral;
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const PiPortInfoEntry& e) { return SamePort(e.port, *port); });
        if (found == entries.end()) return kErrGeneral;
        // CopyPortName zero-fills a whole name field, so both host buffers must be as large as the
        // name fields of PiPortInfoEntry, however short the name is.
        CopyPortName(moduleName, found->moduleName);
        CopyPortName(portName, found->portName);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

KISO_CAPI int32_t VRMgExtraCommand(uint32_t category, uint32_t plugType, const PortInfo* port, int32_t command,
                                   void* in, void* out) {
    auto lock = LockEngine();
    // A plug type without a known table size is refused here, before the port is read for the
    // trace line.
    if (ProcTableSize(plugType) == 0 || !port) return kErrParam;
    LogTrace(kLogManage, "VRMgRecExtraCommand portInfo[0x%x,%d,%d] cmd[%d]\n", port->moduleType,
             int(port->moduleId), int(port->portType), command);
    // The plug type picks the table structure, because ExtraCommand is a slot of each table and
    // has to be read through the matching type. A new plug type needs a case here as well as a
    // table size, or it ends in kErrParam.
    switch (plugType) {
    case kPlugTypePort: return CallExtraCommand<PiPortProcTable>(category, *port, command, in, out);
    case kPlugTypeFsio: return CallExtraCommand<PiFsioProcTable>(category, *port, command, in, out);
    case kPlugTypeFsed: return CallExtraCommand<PiFsedProcTable>(category, *port, command, in, out);
    case kPlugTypeFspc: return CallExtraCommand<PiFspcProcTable>(category, *port, command, in, out);
    case kPlugTypeEnc: return CallExtraCommand<PiEncProcTable>(category, *port, command, in, out);
    case kPlugTypeDec: return CallExtraCommand<PiDecProcTable>(category, *port, command, in, out);
    case kPlugTypeOvly: return CallExtraCommand<PiOvlyProcTable>(category, *port, command, in, out);
    default: return kErrParam;
    }
}

KISO_CAPI int32_t VRMgFsioControlDisc(const PortInfo* port, int32_t command, int32_t* out) {
    auto lock = LockEngine();
    if (!port) return kErrParam;
    LogTrace(kLogManage, "VRMgFsioControlDisc portInfo[0x%x,%d,%d] cmd[%d]\n", port->moduleType,
             int(port->moduleId), int(port->portType), command);
    // Drive control belongs to the file system category alone, so the host passes no category.
    PiFsioProcTable fsio;
    if (Result r = BindProcTable(port->moduleType, kCategoryFileSystem, fsio); r != kOk) {
        LogError(kLogManage, "GetPlugProcTbl(FSBASE) Fail(moduleType=%d)\n", int(port->moduleType));
        return r;
    }
    if (!fsio.ControlDisc) return kErrNotOffered;
    // As with extra commands, the plug-in gets a private copy and the host's port stays unchanged.
    PortInfo copy = *port;
    return fsio.ControlDisc(&copy, command, out);
}
