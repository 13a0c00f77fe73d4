// kiso_media.so registers the framework's own filters when it is loaded.
#include "platform/media/reference_filters.h"

namespace {
__attribute__((constructor)) void RegisterAtLoad() { kiso::media::RegisterReferenceFilters(); }
}  // namespace
