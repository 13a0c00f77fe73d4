/*
 * Loads plug-ins into the process-wide list and finds the procedure tables and ports they offer.
 * Loading either adds the given names or scans a folder and replaces the list. A table request
 * goes through the plug-ins in load order until one fills the table. EnumPorts uses such a table
 * to ask for module ids and then for the port types of each; it takes no lock itself, so its
 * caller must keep the record alive.
 */
#include "dvdvr/engine/manage/plugin_management.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/common/engine_lock.h"

namespace vr {
namespace {

constexpr std::string_view kPluginSuffix = ".so";

// A scanned name is taken only when its first ".so" ends it.
bool IsPluginFileName(const std::string& name) {
    // "a.so" matches at 1, and 1 + 3 is its length, so it passes; "a.so.1" and "a.so.so" also
    // match at 1 but are longer, so they fail.
    auto at = name.find(kPluginSuffix);
    return at != std::string::npos && at + kPluginSuffix.size() == name.size();
}

// The candidate names of the folder in byte order, or false when the folder
// cannot be read.
bool ScanFolder(const char* folder, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder), ::closedir);
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (!IsPluginFileName(name)) continue;
        struct stat st {};
        // Only a confirmed directory is skipped. A name whose stat fails stays in, and loading it
        // decides.
        if (::stat((std::string(folder) + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.push_back(std::move(name));
    }
    // readdir promises no order. Sorting fixes the load order, and with it which plug-in is asked
    // first for a table.
    std::sort(names.begin(), names.end());
    return true;
}

// A plug-in that fails to load is logged and passed over, so it does not stop the others.
void AddOrLog(std::string_view folder, const std::string& name) {
    if (!PluginList().AddPlugin(folder, name)) LogError(kLogManage, "AddPlugin filename[%s]\n", name.c_str());
}

void ClearSlots(PiProcTableHeader* table, const PiProcTableHeader& header) {
    // Uses the saved header, since a plug-in may have overwritten the one in the table. Its size
    // must be at least that of the header, or the subtraction would wrap round.
    std::memset(reinterpret_cast<char*>(table) + sizeof header, 0, header.size - sizeof header);
    *table = header;
}

// Asks a count-then-fill query twice; the entries it filled, at most as many
// as it first announced.
template <typename Query>
std::vector<int32_t> QueryTable(Query query) {
    int32_t n = query(nullptr, 0);
    if (n <= 0) return {};
    std::vector<int32_t> values(size_t(n), 0);
    int32_t m = query(values.data(), n);
    // The second answer is not taken on trust: after announcing 5, an answer of 7 keeps 5 values
    // and an answer of -1 keeps none.
    values.resize(size_t(std::clamp(m, 0, n)));
    return values;
}

}  // namespace

void CopyPortName(char* to, const char* from) {
    constexpr size_t kField = sizeof(PiPortInfoEntry::moduleName);
    // Clearing the field first and copying at most one byte less than its size leaves the text
    // terminated; a null source gives an empty string.
    std::memset(to, 0, kField);
    if (from) std::memcpy(to, from, strnlen(from, kField - 1));
}

Result MgInitPluginManagement(const char* folder, std::span<const std::string> names) {
    auto lock = LockEngine();
    LogTrace(kLogManage, "MgInitPluginManagement folderName[%s]\n", folder ? folder : "(null)");
    if (!folder || !*folder) return kErrParam;
    try {
        if (!names.empty()) {
            // Given names are added to the plug-ins already loaded. Success means that the list is
            // not empty, so single failures show only in the log.
            for (const std::string& name : names) AddOrLog(folder, name);
            return PluginList().empty() ? kErrGeneral : kOk;
        }
        std::vector<std::string> found;
        // The folder is read before the list is cleared, so an unreadable folder leaves the loaded
        // plug-ins in place. A readable folder without candidates still empties the list.
        if (!ScanFolder(folder, found)) return kErrParam;
        PluginList().Clear();
        if (found.empty()) return kErrGeneral;
        for (const std::string& name : found) AddOrLog(folder, name);
        return PluginList().empty() ? kErrGeneral : kOk;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

Result MgTermPluginManagement() {
    auto lock = LockEngine();
    LogTrace(kLogManage, "MgTermPluginManagement\n");
    PluginList().Clear();
    return kOk;
}

Result MgGetPluginProcTable(uint32_t moduleType, PiProcTableHeader* table) {
    auto lock = LockEngine();
    // The size check also keeps the subtraction in ClearSlots from wrapping.
    if (!table || table->version != kProcTableVersion || table->size < sizeof(PiProcTableHeader))
        return kErrParam;
    const PiProcTableHeader header = *table;
    LogTrace(kLogManage, "MgGetPluginProcTable moduleType(0x%x) category(%d) plugType(%d)\n", moduleType,
             int(header.category), int(header.plugType));
    for (const auto& record : PluginList().records()) {
        // A plug-in that refused may have written slots: never hand them on.
        ClearSlots(table, header);
        if (record->QueryProcTable(moduleType, table) > 0) {
            *table = header;
            return kOk;
        }
    }
    // Removes what the last plug-in may have written, so after a failure the caller finds its own
    // header and zeroed slots.
    ClearSlots(table, header);
    return kErrGeneral;
}

Result GetPlugProcTbl(uint32_t moduleType, uint32_t category, uint32_t plugType, PiProcTableHeader* table) {
    // The size comes from the plug type alone, so the caller's table must be the structure of that
    // type; a smaller one would be overrun.
    uint32_t size = ProcTableSize(plugType);
    if (size == 0) return kErrGeneral;
    if (!table) return kErrParam;
    *table = PiProcTableHeader{kProcTableVersion, size, category, plugType};
    return MgGetPluginProcTable(moduleType, table);
}

// Counts the category's ports in total and, given a buffer, writes those that fit. A module id is
// written with all its port types or not at all: with capacity 4 and ids having 2 and 3 types, the
// first fills two entries, the second is skipped because only two are left, and the result is
// total 5, written 2.
PortCount EnumPorts(const CPiManage& record, uint32_t category, PiPortInfoEntry* out, int32_t capacity) {
    PortCount count;
    for (const PiPlugInInfo& info : record.infos()) {
        if (info.category != category) continue;
        const uint32_t moduleType = info.moduleType;
        PiPortProcTable port;
        if (BindProcTable(moduleType, category, port) != kOk || !port.GetModuleIdTable) continue;

        std::vector<int32_t> ids = QueryTable([&](int32_t* ids, int32_t n) {
            return port.GetModuleIdTable(moduleType, ids, n, 0);
        });
        for (int32_t id : ids) {
            std::vector<int32_t> types;
            // Without this slot the type list stays empty, and the module id adds no port.
            if (port.GetPortTypeTable) {
                types = QueryTable([&](int32_t* types, int32_t n) {
                    return port.GetPortTypeTable(moduleType, uint32_t(id), types, n, 0);
                });
            }
            const int32_t n = int32_t(types.size());
            if (out && capacity - count.written >= n) {
                for (int32_t portType : types) {
                    PiPortInfoEntry& entry = out[count.written++];
                    // Reset first, so that a name stays empty when the plug-in lacks the slot for
                    // it.
                    entry = PiPortInfoEntry{};
                    entry.port.moduleType = moduleType;
                    entry.port.moduleId = uint32_t(id);
                    entry.port.portType = uint32_t(portType);
                    int32_t error = 0;
                    if (port.GetModuleName) CopyPortName(entry.moduleName, port.GetModuleName(moduleType, id, &error, 0));
                    if (port.GetPortName)
                        CopyPortName(entry.portName, port.GetPortName(moduleType, id, portType, &error, 0));
                }
            }
            // Added even when nothing was written, so a caller can compare total with written or
            // size a buffer from a null call.
            count.total += n;
        }
    }
    return count;
}

}  // namespace vr
