#include "tv/app/outside_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kiso::tvapp {

std::optional<OutsideWindow> QueryOutsideWindow(uint64_t id) {
    if (id == 0 || id > UINT32_MAX) return std::nullopt;
    const auto window = static_cast<xcb_window_t>(id);
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(xcb_connect(nullptr, nullptr), xcb_disconnect);
    if (!conn || xcb_connection_has_error(conn.get())) return std::nullopt;
    const auto attr_cookie = xcb_get_window_attributes(conn.get(), window);
    const auto geo_cookie = xcb_get_geometry(conn.get(), window);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attr(
        xcb_get_window_attributes_reply(conn.get(), attr_cookie, nullptr), std::free);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geo(
        xcb_get_geometry_reply(conn.get(), geo_cookie, nullptr), std::free);
    if (!attr || !geo) return std::nullopt;
    OutsideWindow w;
    w.viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
    w.width = geo->width;
    w.height = geo->height;
    return w;
}

}  // namespace kiso::tvapp
