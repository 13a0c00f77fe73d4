// The engines this library is built with. Each engine adds its factory and,
// for the DVD-VR engine, its drive query and disc check here; until an
// engine is built its type cannot be created and the drive index stays -1.
#include "tv/api/engine_factory.h"

namespace kiso::tvapi {

EngineHooks DefaultEngineHooks() { return EngineHooks{}; }

}  // namespace kiso::tvapi
