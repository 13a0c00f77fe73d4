// The filter registry: entries by category, searched by pin types and
// merit. Filled by modules when they are loaded.
#include <algorithm>

#include "platform/dynlib/library_lifetime.h"
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/result.h"
#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"

namespace kiso::media {
namespace {

using com::Guid;

// Holds copies of the types, so a module's own arrays need not live past the registering call.
struct PinEntry {
    bool output = false;
    std::vector<KisoRegPinType> types;
};

// Category, clsid and instance together identify an entry; name, merit and pins are what a second
// registration replaces.
struct Entry {
    Guid category;
    Guid clsid;
    std::string name;
    std::string instance;
    uint32_t merit = 0;
    std::vector<PinEntry> pins;
};

struct Registry {
    // Guards entries; the exported functions hold it while they read or change the list.
    std::mutex mu;
    std::vector<Entry> entries;  // in registration order
};

// Never destroyed: a module may still remove its filters while the
// process's static objects are being destroyed at exit.
Registry& Reg() {
    // Built on the first call, so a module that registers during its own static initialisation
    // finds the registry ready.
    static dynlib::Immortal<Registry> r;
    return *r;
}

// A null identifier on either side matches anything, major and minor being judged apart. A pin
// registered with a video major and a null minor thus matches a request for video with any minor.
bool TypeMatches(const KisoRegPinType& a, const KisoRegPinType& b) {
    return (a.major.IsNull() || b.major.IsNull() || a.major == b.major) &&
           (a.minor.IsNull() || b.minor.IsNull() || a.minor == b.minor);
}

// A pin of the wanted direction takes one of the asked types (none asked:
// any filter qualifies).
bool HasPin(const Entry& e, bool output, const KisoRegPinType* asked, uint32_t count) {
    if (count == 0) return true;
    // The asked types are alternatives: one match on one pin is enough. A pin registered without
    // types never matches here.
    for (const PinEntry& p : e.pins) {
        if (p.output != output) continue;
        for (const KisoRegPinType& t : p.types)
            for (uint32_t i = 0; i < count; ++i)
                if (TypeMatches(t, asked[i])) return true;
    }
    return false;
}

void CopyText(const std::string& s, char* out, uint32_t capacity) {
    // The zero test also keeps capacity - 1 below from wrapping round.
    if (!out || capacity == 0) return;
    // Text that is too long is cut to leave room for the terminator: "Video" with capacity 4
    // becomes "Vid".
    const size_t n = std::min<size_t>(s.size(), capacity - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

}  // namespace
}  // namespace kiso::media

using kiso::com::Guid;
using namespace kiso::media;

// The entry is built completely before the lock is taken, so a bad pin array returns an error with
// the registry unchanged.
KISO_CAPI int32_t KisoMedia_RegisterFilter(const Guid* category, const KisoRegFilter* filter) {
    if (!filter) return kiso::com::E_POINTER;
    if (filter->pin_count && !filter->pins) return kiso::com::E_POINTER;
    Entry e;
    e.category = category ? *category : CLSID_LegacyAmFilterCategory;
    e.clsid = filter->clsid;
    e.name = filter->name ? filter->name : "";
    e.instance = filter->instance ? filter->instance : "";
    e.merit = filter->merit;
    for (uint32_t i = 0; i < filter->pin_count; ++i) {
        const KisoRegPin& p = filter->pins[i];
        // A null array is accepted with a count of zero and gives an empty type list.
        if (p.type_count && !p.types) return kiso::com::E_POINTER;
        e.pins.push_back({p.output != 0, std::vector<KisoRegPinType>(p.types, p.types + p.type_count)});
    }
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    // A repeated registration overwrites the old entry where it stands, so its place in the
    // enumeration order is kept. S_FALSE, still a success code, tells the caller it was a
    // replacement.
    for (Entry& old : r.entries) {
        if (old.category == e.category && old.clsid == e.clsid && old.instance == e.instance) {
            old = std::move(e);
            return kiso::com::S_FALSE;
        }
    }
    r.entries.push_back(std::move(e));
    return kiso::com::S_OK;
}

KISO_CAPI int32_t KisoMedia_UnregisterFilter(const Guid* category, const Guid* clsid) {
    if (!clsid) return kiso::com::E_POINTER;
    const Guid cat = category ? *category : CLSID_LegacyAmFilterCategory;
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    const size_t before = r.entries.size();
    // The instance is not compared, so one call removes every instance of the class in that
    // category.
    std::erase_if(r.entries, [&](const Entry& e) { return e.category == cat && e.clsid == *clsid; });
    return r.entries.size() < before ? kiso::com::S_OK : kiso::com::S_FALSE;
}

KISO_CAPI int32_t KisoMedia_FindFilters(uint32_t min_merit, const KisoRegPinType* inputs, uint32_t input_count,
                                        const KisoRegPinType* outputs, uint32_t output_count, Guid* clsids,
                                        uint32_t capacity, uint32_t* count) {
    // A null clsids is allowed with capacity 0, which lets a caller ask for the count alone.
    if (!count || (input_count && !inputs) || (output_count && !outputs) || (capacity && !clsids))
        return kiso::com::E_POINTER;
    // These point into the registry's vector and are valid only while the lock below is held, so
    // sorting and copying finish before it is released.
    std::vector<const Entry*> found;
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    for (const Entry& e : r.entries) {
        // Only the default filter category is searched; entries of other categories are reached
        // through KisoMedia_EnumCategory.
        if (e.category != CLSID_LegacyAmFilterCategory || e.merit < min_merit) continue;
        if (!HasPin(e, false, inputs, input_count) || !HasPin(e, true, outputs, output_count)) continue;
        found.push_back(&e);
    }
    // Highest merit first, and stable, so equal merits keep registration order: merits 100, 200,
    // 100 come out as second, first, third.
    std::stable_sort(found.begin(), found.end(), [](const Entry* a, const Entry* b) { return a->merit > b->merit; });
    *count = static_cast<uint32_t>(found.size());
    // The count already stored is the full number of matches, not the number copied: 5 matches
    // with capacity 2 report 5 and write two identifiers.
    for (uint32_t i = 0; i < capacity && i < found.size(); ++i) clsids[i] = found[i]->clsid;
    return kiso::com::S_OK;
}

// Keeps no state between calls: the caller raises index from 0 until S_FALSE. The lock covers one
// call, so a removal between two calls shifts the later indices. Unlike registration, a null
// category is an error here.
KISO_CAPI int32_t KisoMedia_EnumCategory(const Guid* category, uint32_t index, Guid* clsid, uint32_t* merit,
                                         char* name, uint32_t name_capacity, char* instance,
                                         uint32_t instance_capacity) {
    if (!category) return kiso::com::E_POINTER;
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    uint32_t n = 0;
    for (const Entry& e : r.entries) {
        if (e.category != *category) continue;
        // n counts only entries of the category: with categories A, B, A, index 1 in A is the
        // third entry.
        if (n++ != index) continue;
        if (clsid) *clsid = e.clsid;
        if (merit) *merit = e.merit;
        CopyText(e.name, name, name_capacity);
        CopyText(e.instance, instance, instance_capacity);
        return kiso::com::S_OK;
    }
    return kiso::com::S_FALSE;
}
