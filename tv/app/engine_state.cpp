/*
 * Keeps the single engine state and video hole rectangle that the whole program shares. The
 * playing calls take the engine handle from that state and pass their result through Ok, which
 * stores it as last_result, so a later call overwrites an earlier failure.
 */
#include "tv/app/engine_state.h"

namespace kiso::tvapp {

namespace {

EngineState g_state;
HoleRect g_hole;
EngineSurroundings g_no_surroundings;

}  // namespace

EngineState& CTVApiBase::State() { return g_state; }

bool CTVApiBase::Ok(int32_t result) {
    g_state.last_result = result;
    return result == TVAPI_OK;
}

clock::Clock& CTVApiBase::Clock() { return g_state.clock ? *g_state.clock : clock::SystemClock(); }

EngineSurroundings& CTVApiBase::Surroundings() {
    return g_state.surroundings ? *g_state.surroundings : g_no_surroundings;
}

void CTVApiBase::SleepMs(uint32_t ms) {
    if (ms > 0) Clock().Sleep(std::chrono::milliseconds(ms));
}

// For kind 1 the tuning number decides: 99 gives 0 and 100 gives 3. An unknown kind gives -1.
int CTVApiBase::InputModeOf(int input_kind, int32_t tuning_channel) {
    switch (input_kind) {
    case 1: return tuning_channel >= 100 ? 3 : 0;
    case 2: return 1;
    case 3: return 2;
    default: return -1;
    }
}

// The engine takes the position in two halves: 0x100000002 goes in as low 2 and high 1.
int CTVApiBase::SetPlayingPosition100ns(int64_t position) {
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
    const auto high = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
    return Ok(::SetPlayingPosition(g_state.handle, low, high, 1, 1)) ? 1 : 0;
}

int CTVApiBase::GetPlayingPosition100ns(int64_t* position) {
    return Ok(::GetPlayingPosition(g_state.handle, position)) ? 1 : 0;
}

int CTVApiBase::GetDuration100ns(int64_t* duration) { return Ok(::GetDuration(g_state.handle, duration)) ? 1 : 0; }

void EngineStateAccess::Reset() {
    g_state = EngineState{};
    g_hole = HoleRect{};
}

void PlaceVideoHoleRect(const HoleRect& rect) { g_hole = rect; }
HoleRect GetVideoHoleRect() { return g_hole; }

}  // namespace kiso::tvapp
