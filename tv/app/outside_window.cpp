/*
 * Asks a newly opened X connection about one window, failing as a whole.
 */
#include "tv/app/outside_window.h"

#include "platform/x11/x_window.h"

namespace kiso::tvapp {

std::optional<OutsideWindow> QueryOutsideWindow(uint64_t id) {
    // X ids have 32 bits; the cast would turn larger values into other ids.
    if (id == 0 || id > UINT32_MAX) return std::nullopt;
    const auto window = static_cast<uint32_t>(id);
    const auto x = x11::XConnection::Open();
    if (!x) return std::nullopt;
    OutsideWindow w;
    if (!x->WindowViewable(window, &w.viewable) || !x->WindowSize(window, &w.width, &w.height)) return std::nullopt;
    return w;
}

}  // namespace kiso::tvapp
