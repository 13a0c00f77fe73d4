// The viewer's check that the computer is ready for it: the account on the
// network TV station model, the screen, and the maker's other tools that
// must not run beside it.
#pragma once

#include "tv/app/screen_source.h"

#include <cstdint>
#include <functional>

class QWidget;

namespace kiso::tvapp {

// Start flags the check reads.
inline constexpr uint32_t kStartIgnoreMediaLibrary = 0x1000000;  // -castlane
inline constexpr uint32_t kStartByTimer = 0x2000000;             // -tmr

struct EnvironmentInputs {
    uint32_t flags = 0;
    bool network_model = false;          // CSettingsStore::IsModelCairn
    std::function<bool()> is_admin;      // empty: user::IsAdministrator
    const ScreenSource* screen = nullptr;  // null: the primary QScreen
    QWidget* owner = nullptr;            // the main window
};

// 1 to go on; 0 to stop, after a warning box. The sibling tools' locks are
// only probed, never taken, so a tool starting meanwhile is not misled.
int CheckEnvironment(const EnvironmentInputs& in);

}  // namespace kiso::tvapp
