/*
 * Opens the reservation manager's library by name and fills a table of function pointers from its
 * numbered exports, so that callers hold either the whole table or an empty one.
 */
#include "tv/timer/guide_manager_api.h"

#include "platform/dynlib/bind_list.h"

namespace kiso::timer {

bool BindGuideManager(dynlib::Library& lib, const std::string& name, GuideManagerApi& api) {
    api = {};
    if (lib.Open(name) != dynlib::Result::Ok) return false;
    const dynlib::Binding bindings[] = {
        dynlib::Bind("KISO_GUIDEMGR_2", api.remove),       dynlib::Bind("KISO_GUIDEMGR_3", api.station),
        dynlib::Bind("KISO_GUIDEMGR_7", api.last_reason),  dynlib::Bind("KISO_GUIDEMGR_8", api.channel_valid),
        dynlib::Bind("KISO_GUIDEMGR_10", api.read),        dynlib::Bind("KISO_GUIDEMGR_11", api.replace),
        dynlib::Bind("KISO_GUIDEMGR_12", api.recordable_minutes),
        dynlib::Bind("KISO_GUIDEMGR_13", api.add),         dynlib::Bind("KISO_GUIDEMGR_14", api.first),
        dynlib::Bind("KISO_GUIDEMGR_15", api.next)};
    if (dynlib::BindAll(lib, bindings) != dynlib::Result::Ok) {
        // bound() tests only `remove`, so a table left half filled could pass for a complete one.
        api = {};
        return false;
    }
    return true;
}

}  // namespace kiso::timer
