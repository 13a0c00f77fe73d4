#include "tv/api/filters/tv_filters.h"

#include "platform/com/factory.h"
#include "tv/api/filters/corvane_writer.h"

namespace kiso::tvapi {

void RegisterTvFilters() {
    KisoCom_RegisterClass(&CLSID_CorvaneWriterFilter, com::CreateOf<CorvaneWriter>);
}

void UnregisterTvFilters() {
    KisoCom_UnregisterClass(&CLSID_CorvaneWriterFilter, com::CreateOf<CorvaneWriter>);
}

}  // namespace kiso::tvapi
