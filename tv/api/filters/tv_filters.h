// The TV engine's own filters, made by class id through the object model
// while they are registered.
#pragma once

namespace kiso::tvapi {

// Registers (again) every filter class of the engine; idempotent.
void RegisterTvFilters();
// Takes them off again, so that no creator of an unloaded library stays
// behind.
void UnregisterTvFilters();

// Counted use, for several users at once (the engines' graph managers):
// the first acquisition registers the classes, the last release takes
// them off.
void AcquireTvFilters();
void ReleaseTvFilters();

}  // namespace kiso::tvapi
