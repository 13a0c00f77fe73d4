// One loaded plug-in (CPiManage) and the process-wide list of them
// (CPiManageList). A record holds the library, its three PiCm entry points
// and its information records; destroying it unloads the library.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynlib/dynlib.h"
#include "vr/plugin_interface.h"
#include "vr/vr_result.h"

namespace vr {

// The most plug types a plug-in may list; a plug-in that announces more
// offers none.
inline constexpr int32_t kMaxPlugTypes = 32;

class CPiManage {
public:
    CPiManage() = default;
    CPiManage(const CPiManage&) = delete;
    CPiManage& operator=(const CPiManage&) = delete;

    // Takes the loaded library, finds the three entry points and reads the
    // information records. 0, or a negative count the plug-in answered, or
    // kErrGeneral (an export missing, an inconsistent count).
    Result LoadPlugin(kiso::dynlib::Library library, std::string_view path);

    // Fills the table (header written by the caller) when this plug-in has
    // an information record of the module type and the header's category,
    // lists the plug type and answers exactly the header's size. Returns
    // that size, or 0 when this plug-in does not fill the table.
    int32_t QueryProcTable(uint32_t moduleType, PiProcTableHeader* table) const;

    const std::vector<PiPlugInInfo>& infos() const { return infos_; }
    const std::string& path() const { return path_; }

private:
    bool ListsPlugType(uint32_t category, uint32_t plugType) const;

    std::string path_;
    kiso::dynlib::Library library_;
    PiCmQueryPlugInInfoFn* queryPlugInInfo_ = nullptr;
    PiCmQueryPlugTypeTblFn* queryPlugTypeTbl_ = nullptr;
    PiCmQueryPlugProcTableFn* queryPlugProcTable_ = nullptr;
    std::vector<PiPlugInInfo> infos_;
};

class CPiManageList {
public:
    // Loads a plug-in and appends its record. A name holding "/" is a path;
    // a bare name is taken from the folder. Null when the library cannot be
    // loaded or is not a plug-in (nothing is kept then).
    CPiManage* AddPlugin(std::string_view folder, std::string_view name);

    // Unloads every plug-in, first loaded first.
    void Clear();

    const std::vector<std::unique_ptr<CPiManage>>& records() const { return records_; }
    bool empty() const { return records_.empty(); }

private:
    std::vector<std::unique_ptr<CPiManage>> records_;
};

// The process's plug-in list. Guarded by the engine mutex.
CPiManageList& PluginList();

}  // namespace vr
