// The TV engine's own filters, made by class id through the object model
// while they are registered.
#pragma once

namespace kiso::tvapi {

// Registers (again) every filter class of the engine; idempotent.
void RegisterTvFilters();
// Takes them off again, so that no creator of an unloaded library stays
// behind.
void UnregisterTvFilters();

}  // namespace kiso::tvapi
