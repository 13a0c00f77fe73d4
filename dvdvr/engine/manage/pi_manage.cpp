/*
 * Loads plug-in libraries and asks them which procedure tables they offer. AddPlugin opens a
 * library and hands it to a new record, whose LoadPlugin resolves the entry points and reads the
 * information records; only a record that passes joins the list. QueryProcTable relies on those
 * pointers, so it may be called only after LoadPlugin has succeeded.
 */
#include "dvdvr/engine/manage/pi_manage.h"

#include <algorithm>
#include <array>

#include "dvdvr/engine/common/dbg_log.h"

namespace vr {

Result CPiManage::LoadPlugin(kiso::dynlib::Library library, std::string_view path) {
    LogTrace(kLogManage, "CPiManage::LoadPlugin fileNmae[%.*s]\n", int(path.size()), path.data());
    // The record takes ownership first, so the library stays loaded as long as the pointers found
    // in it.
    library_ = std::move(library);
    using kiso::dynlib::Result;
    if (library_.Function(kPiCmQueryPlugInInfo, queryPlugInInfo_) != Result::Ok ||
        library_.Function(kPiCmQueryPlugTypeTbl, queryPlugTypeTbl_) != Result::Ok ||
        library_.Function(kPiCmQueryPlugProcTable, queryPlugProcTable_) != Result::Ok)
        return kErrGeneral;

    int32_t n = queryPlugInInfo_(nullptr, 0);
    if (n < 0) return n;
    // Zero records are accepted: the plug-in stays loaded, but QueryProcTable finds no match and
    // returns 0.
    std::vector<PiPlugInInfo> infos(size_t(n), PiPlugInInfo{});
    int32_t filled = queryPlugInInfo_(infos.data(), n);
    if (filled < 0) return filled;
    if (filled != n) return kErrGeneral;
    infos_ = std::move(infos);
    path_ = path;
    return kOk;
}

bool CPiManage::ListsPlugType(uint32_t category, uint32_t plugType) const {
    int32_t n = queryPlugTypeTbl_(category, nullptr, 0);
    // The upper limit protects the fixed array below: a plug-in announcing 33 types is treated as
    // listing none.
    if (n <= 0 || n > kMaxPlugTypes) return false;
    std::array<int32_t, kMaxPlugTypes> types{};
    if (queryPlugTypeTbl_(category, types.data(), n) != n) return false;
    return std::find(types.begin(), types.begin() + n, int32_t(plugType)) != types.begin() + n;
}

int32_t CPiManage::QueryProcTable(uint32_t moduleType, PiProcTableHeader* table) const {
    // Copied because the plug-in writes into the table and could alter the size it is checked
    // against.
    const PiProcTableHeader header = *table;
    bool offered = std::any_of(infos_.begin(), infos_.end(), [&](const PiPlugInInfo& info) {
        return info.moduleType == moduleType && info.category == header.category;
    });
    if (!offered || !ListsPlugType(header.category, header.plugType)) return 0;
    int32_t r = queryPlugProcTable_(table);
    // A partly filled table counts as refused: for a requested size of 64, an answer of 60 gives
    // 0.
    return r > 0 && uint32_t(r) == header.size ? r : 0;
}

CPiManage* CPiManageList::AddPlugin(std::string_view folder, std::string_view name) {
    if (name.empty()) return nullptr;
    kiso::dynlib::Library library;
    kiso::dynlib::Result loaded = name.find('/') != std::string_view::npos || folder.empty()
                                      ? library.Open(name)
                                      : library.OpenIn(folder, name);
    if (loaded != kiso::dynlib::Result::Ok) return nullptr;
    void* info = nullptr;
    if (library.Symbol(kPiCmQueryPlugInInfo, &info) != kiso::dynlib::Result::Ok) return nullptr;

    // Copied before the move below, which hands the library and its path over to the record.
    std::string path = library.path();
    auto record = std::make_unique<CPiManage>();
    if (record->LoadPlugin(std::move(library), path) != kOk) return nullptr;
    records_.push_back(std::move(record));
    return records_.back().get();
}

void CPiManageList::Clear() {
    // Resetting one by one fixes the unload order, which clear() alone does not promise.
    for (auto& record : records_) record.reset();
    records_.clear();
}

CPiManageList& PluginList() {
    static CPiManageList list;
    return list;
}

}  // namespace vr
