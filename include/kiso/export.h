// Marks the C interface a shared library exports; everything else is built
// with hidden visibility and stays inside its library.
#pragma once

#define KISO_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define KISO_CAPI extern "C" KISO_EXPORT
#else
#define KISO_CAPI KISO_EXPORT
#endif
