// The C interface of kiso_media.so, which holds the process-wide tables of
// the media framework: the filter registry with its categories, and the
// shared system clock. The class-factory table is in platform/com/factory.h.
#pragma once

#include <cstdint>

#include "kiso/export.h"
#include "platform/com/guid.h"

extern "C" {

// A major type and subtype a pin takes; a null identifier takes any.
struct KisoRegPinType {
    kiso::com::Guid major;
    kiso::com::Guid minor;
};

struct KisoRegPin {
    int32_t output;  // 0 input, 1 output
    uint32_t type_count;
    const KisoRegPinType* types;
};

// A filter of a category. `name` is the entry's friendly name (UTF-8);
// `instance` (may be null) tells entries of one class apart, such as the
// devices one capture class serves, and is handed to the filter when it is
// bound.
struct KisoRegFilter {
    kiso::com::Guid clsid;
    const char* name;
    const char* instance;
    uint32_t merit;
    uint32_t pin_count;
    const KisoRegPin* pins;
};

// Merits.
#define KISO_MERIT_PREFERRED 0x800000u
#define KISO_MERIT_NORMAL 0x600000u
#define KISO_MERIT_UNLIKELY 0x400000u
#define KISO_MERIT_DO_NOT_USE 0x200000u

// Adds or replaces the entry (category, clsid, instance); a null category
// is the general filter category.
KISO_CAPI int32_t KisoMedia_RegisterFilter(const kiso::com::Guid* category, const KisoRegFilter* filter);
// Removes every entry of the class in the category; S_FALSE when none.
KISO_CAPI int32_t KisoMedia_UnregisterFilter(const kiso::com::Guid* category, const kiso::com::Guid* clsid);

// Classes of the general category with merit >= min_merit that have an
// input pin taking one of `inputs` (none: any) and an output pin giving one
// of `outputs` (none: any), highest merit first. Writes up to `capacity`
// identifiers and the number found to `count`.
KISO_CAPI int32_t KisoMedia_FindFilters(uint32_t min_merit, const KisoRegPinType* inputs, uint32_t input_count,
                                        const KisoRegPinType* outputs, uint32_t output_count,
                                        kiso::com::Guid* clsids, uint32_t capacity, uint32_t* count);

// The index-th entry of a category in registration order: its class,
// merit, friendly name and instance, each copied with a terminating NUL
// and cut to the capacity. S_FALSE past the end.
KISO_CAPI int32_t KisoMedia_EnumCategory(const kiso::com::Guid* category, uint32_t index, kiso::com::Guid* clsid,
                                         uint32_t* merit, char* name, uint32_t name_capacity, char* instance,
                                         uint32_t instance_capacity);

// The process's system clock (an IReferenceClock with a reference for the
// caller); it lives while someone holds it.
KISO_CAPI int32_t KisoMedia_GetSystemClock(void** clock);
}
