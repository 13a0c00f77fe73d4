// The filter graph manager: holds filters, connects their pins (directly
// or through registered transforms), moves them through their states
// downstream first, runs them on a clock, gathers their events into a queue
// with a pollable descriptor, and passes seeking, stepping, volume and
// rectangles on to the filters that handle them.
#pragma once

#include "platform/media/interfaces.h"

namespace kiso::media {

// Nested transforms Connect will try between two pins.
inline constexpr int kMaxConnectDepth = 4;

HRESULT CreateFilterGraph(const Guid& iid, void** out);

}  // namespace kiso::media
