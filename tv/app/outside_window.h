// Another program's window given by its X11 id: whether it exists, whether
// it is viewable and its size.
#pragma once

#include <cstdint>
#include <optional>

namespace kiso::tvapp {

struct OutsideWindow {
    bool viewable = false;
    int width = 0, height = 0;
};

// Nothing when there is no X display or no window of that id.
std::optional<OutsideWindow> QueryOutsideWindow(uint64_t id);

}  // namespace kiso::tvapp
