// The library's unload: cancels and waits for running jobs, frees records
// and jobs.
#include "platform/dynlib/library_lifetime.h"
#include "tv/media/ClipFile/clip_library.h"

KISO_ON_LIBRARY_UNLOAD(kiso::clipfile::ResetLibrary)
