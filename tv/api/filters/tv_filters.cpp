/*
 * Ties five filter class ids to the functions that create them, and enters the whole table in the
 * object model's class registry or takes it out again. Acquire and release keep a user count and
 * hold its mutex while the table is walked, so a second user returns only after the first one's
 * registration is done.
 */
#include "tv/api/filters/tv_filters.h"

#include <mutex>

#include "platform/com/factory.h"
#include "tv/api/filters/corvane_audio_filters.h"
#include "tv/api/filters/corvane_reader.h"
#include "tv/api/filters/corvane_video_decoder.h"
#include "tv/api/filters/corvane_writer.h"

namespace kiso::tvapi {

namespace {

struct TvFilterClass {
    const com::Guid* clsid;
    KisoCreateFn create;
};

const TvFilterClass kTvFilterClasses[] = {
    {&CLSID_CorvaneWriterFilter, com::CreateOf<CorvaneWriter>},
    {&CLSID_CorvaneReader, com::CreateOf<CorvaneReader>},
    {&CLSID_CorvaneVideoDecoder, com::CreateOf<CorvaneVideoDecoder>},
    {&CLSID_CorvaneMpeg2ToMpeg1Audio, com::CreateOf<CorvaneMpegAudioPass>},
    {&CLSID_CorvaneAuralis, com::CreateOf<CorvaneAuralis>},
};

std::mutex tv_filter_users_mu;
int tv_filter_users = 0;

}  // namespace

void AcquireTvFilters() {
    std::lock_guard lk(tv_filter_users_mu);
    if (tv_filter_users++ == 0) RegisterTvFilters();
}

void ReleaseTvFilters() {
    std::lock_guard lk(tv_filter_users_mu);
    // A release with no acquisition before it leaves the count at 0 and unregisters nothing, so
    // the next acquisition still registers.
    if (tv_filter_users > 0 && --tv_filter_users == 0) UnregisterTvFilters();
}

void RegisterTvFilters() {
    for (const TvFilterClass& c : kTvFilterClasses) KisoCom_RegisterClass(c.clsid, c.create);
}

void UnregisterTvFilters() {
    for (const TvFilterClass& c : kTvFilterClasses) KisoCom_UnregisterClass(c.clsid, c.create);
}

}  // namespace kiso::tvapi
