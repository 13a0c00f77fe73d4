/*
 * Keeps one ordered list of entries per VRO file and answers lookups by id or by 1-based position.
 * Lists are filled in bulk by Rebuild or RebuildFromTest, which number the entries from 1 and set
 * them idle, and are then changed by Append, Edit, SetState and UpdateSize. Order in a list is
 * order in the file, so start sectors are summed from sizes and not stored. Public members take
 * the one mutex themselves; the private helpers rely on the caller holding it.
 */
#include "dvdvr/avfs/vob_table.h"

#include <algorithm>
#include <cstring>

#include "dvdvr/avfs/avfs_log.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {

namespace {

constexpr const char* kVroPaths[kVobTypes] = {"\\DVD_RTAV\\VR_MOVIE.VRO", "\\DVD_RTAV\\VR_STILL.VRO",
                                              "\\DVD_RTAV\\VR_AUDIO.VRO"};

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

bool IsTestImage(std::span<const uint8_t> data) {
    // The size test must come first, since memcmp reads 12 bytes. The terminating zero of the id
    // is not compared.
    return data.size() >= kTestImageIdSize && std::memcmp(data.data(), kTestImageId, kTestImageIdSize) == 0;
}

// After the id comes, for each type, a 32-bit little-endian count and then that many sizes. Bytes
// behind the last list are ignored. On failure, lists parsed before the bad one stay filled in
// `sizes`.
Status ParseTestRecord(std::span<const uint8_t> data, VobSizes& sizes) {
    if (!IsTestImage(data)) return kBadNavData;
    size_t pos = kTestImageIdSize;
    for (auto& list : sizes) {
        if (data.size() - pos < 4) return kBadNavData;
        const uint32_t count = kiso::bytes::LoadLE32(&data[pos]);
        pos += 4;
        // Counts whole entries in what is left: with 10 bytes remaining two sizes fit, so a count
        // of 3 is refused before anything is read.
        if (count > kMaxVobsPerType || (data.size() - pos) / 4 < count) return kBadNavData;
        list.resize(count);
        for (uint32_t& s : list) {
            s = kiso::bytes::LoadLE32(&data[pos]);
            pos += 4;
        }
    }
    return kOk;
}

// Takes no lock and gives null for a bad type, so callers lock first and test the result.
std::vector<VobEntry>* VobTable::Table(uint32_t type) {
    return IsVobType(type) ? &tables_[TypeIndex(type)] : nullptr;
}
const std::vector<VobEntry>* VobTable::Table(uint32_t type) const {
    return IsVobType(type) ? &tables_[TypeIndex(type)] : nullptr;
}

void VobTable::Reset() {
    Lock l(mu_);
    version_ = 0;
    disc_name_ = {};
    for (auto& t : tables_) t.clear();
}

uint16_t VobTable::version() const {
    Lock l(mu_);
    return version_;
}

void VobTable::set_version(uint16_t v) {
    Lock l(mu_);
    version_ = v;
}

std::array<uint8_t, kDiscNameSize> VobTable::disc_name() const {
    Lock l(mu_);
    return disc_name_;
}

uint32_t VobTable::Count(uint32_t type, Status* status) const {
    Lock l(mu_);
    const auto* t = Table(type);
    if (status) *status = t ? kOk : kBadArgument;
    return t ? static_cast<uint32_t>(t->size()) : 0;
}

Status VobTable::Find(uint32_t type, uint32_t id, uint32_t* position, uint32_t* size) const {
    Lock l(mu_);
    const auto* t = Table(type);
    if (!t) return kBadArgument;
    // A linear search by id is needed because ids stop matching positions once Edit has run.
    for (size_t i = 0; i < t->size(); ++i) {
        if ((*t)[i].id != id) continue;
        if (position) *position = static_cast<uint32_t>(i + 1);
        if (size) *size = (*t)[i].size;
        return kOk;
    }
    return kNotFound;
}

Status VobTable::EntryAt(uint32_t type, uint32_t position, uint32_t* id, uint32_t* size) const {
    Lock l(mu_);
    const auto* t = Table(type);
    // Position 0 is refused here because `position - 1` below would wrap.
    if (!t || position == 0 || position > t->size()) return kBadArgument;
    if (id) *id = (*t)[position - 1].id;
    if (size) *size = (*t)[position - 1].size;
    return kOk;
}

// Scans the whole list, since Edit can leave the largest id anywhere in it. An empty list or a bad
// type gives 0, which makes the next id 1.
uint32_t VobTable::LargestId(uint32_t type) const {
    Lock l(mu_);
    const auto* t = Table(type);
    uint32_t largest = 0;
    if (t)
        for (const VobEntry& e : *t) largest = std::max(largest, e.id);
    return largest;
}

// With sizes 100, 150 and 50, the third VOB starts at sector 250. A result of 0 can mean the first
// VOB, an empty list or a bad type.
uint32_t VobTable::StartSector(uint32_t type, uint32_t id) const {
    Lock l(mu_);
    const auto* t = Table(type);
    uint32_t sum = 0;
    if (!t) return 0;
    for (const VobEntry& e : *t) {
        if (e.id == id) break;
        sum += e.size;
    }
    return sum;
}

bool VobTable::IsLast(uint32_t type, uint32_t id) const {
    Lock l(mu_);
    const auto* t = Table(type);
    return t && !t->empty() && t->back().id == id;
}

bool VobTable::AllIdle() const {
    Lock l(mu_);
    for (const auto& t : tables_)
        for (const VobEntry& e : t)
            if (e.state != kVobIdle) return false;
    return true;
}

// Compares the whole state with 3, so an entry in any other non-idle state passes here but fails
// AllIdle.
bool VobTable::NoneBeingWritten() const {
    Lock l(mu_);
    for (const auto& t : tables_)
        for (const VobEntry& e : t)
            if (e.state == kVobBeingWritten) return false;
    return true;
}

// The pointer goes into the vector: use it only under the lock and before an insert or erase,
// which can move the entries.
VobEntry* VobTable::Entry(uint32_t type, uint32_t id) {
    auto* t = Table(type);
    if (!t) return nullptr;
    auto e = std::find_if(t->begin(), t->end(), [id](const VobEntry& x) { return x.id == id; });
    return e == t->end() ? nullptr : &*e;
}

bool VobTable::SetState(uint32_t type, uint32_t id, uint32_t state) {
    Lock l(mu_);
    VobEntry* e = Entry(type, id);
    if (e) e->state = state;
    return e != nullptr;
}

bool VobTable::GetState(uint32_t type, uint32_t id, uint32_t* state) const {
    Lock l(mu_);
    const auto* t = Table(type);
    if (!t) return false;
    auto e = std::find_if(t->begin(), t->end(), [id](const VobEntry& x) { return x.id == id; });
    if (e == t->end()) return false;
    if (state) *state = e->state;
    return true;
}

// The id is stored as given, without a check for duplicates; lookups would find only the first
// match.
Status VobTable::Append(uint32_t type, const VobEntry& entry) {
    Lock l(mu_);
    auto* t = Table(type);
    if (!t) return kBadArgument;
    if (t->size() >= kMaxVobsPerType) return kTableFull;
    t->push_back(entry);
    return kOk;
}

bool VobTable::UpdateSize(uint32_t type, uint32_t id, uint32_t size) {
    Lock l(mu_);
    VobEntry* e = Entry(type, id);
    if (e) e->size = size;
    return e != nullptr;
}

Status VobTable::Edit(uint32_t type, uint32_t id, uint32_t value, uint32_t mode, uint32_t* new_id) {
    Lock l(mu_);
    auto* t = Table(type);
    if (!t) return kBadArgument;
    if (new_id) *new_id = 0;
    auto e = std::find_if(t->begin(), t->end(), [id](const VobEntry& x) { return x.id == id; });
    if (e == t->end()) return kNotFound;
    // Taken before the list changes, so a resize also gets an id above its own old one. Splitting
    // VOB 2 of 1, 2, 3 by a resize and an insert after it gives 1, 4, 5, 3.
    const uint32_t next_id = LargestId(type) + 1;
    switch (mode) {
        // The old id is gone after this, so later calls must use the new one.
        case kEditResize:
            *e = {next_id, value, kVobIdle};
            break;
        case kEditRemove:
            t->erase(e);
            // Returns early so that `new_id` stays 0.
            return kOk;
        case kEditInsertAfter:
        case kEditInsertBefore:
            if (t->size() >= kMaxVobsPerType) return kTableFull;
            t->insert(mode == kEditInsertAfter ? e + 1 : e, VobEntry{next_id, value, kVobIdle});
            break;
        default:
            return kBadArgument;
    }
    if (new_id) *new_id = next_id;
    return kOk;
}

Status VobTable::Rebuild(std::span<const uint8_t> image, const std::array<uint64_t, kVobTypes>& vro_bytes,
                         bool* vro_without_vobs) {
    NavInfo nav;
    if (Status s = ParseNavInfo(image, nav); s != kOk) return s;
    // Built aside, so that a bad entry in a later file leaves the current tables untouched.
    std::array<std::vector<VobEntry>, kVobTypes> built;
    AVFS_LOG(kLogVobTables, "Navigation Info.\n");
    bool without = false;
    for (int k = 0; k < kVobTypes; ++k) {
        const auto& starts = nav.starts[k];
        AVFS_LOG(kLogVobTables, "\t%s VOB(VOG) = %3d\n", kVroPaths[k], static_cast<int>(starts.size()));
        const uint64_t file_end = vro_bytes[k] / kSectorBytes;
        built[k].reserve(starts.size());
        for (size_t n = 0; n < starts.size(); ++n) {
            // A VOB ends where the next starts, and the last at the end of the file. Starts 0,
            // 100, 250 in a file of 614400 bytes (300 sectors) give sizes 100, 150 and 50.
            const uint64_t end = n + 1 < starts.size() ? starts[n + 1] : file_end;
            // Rejects starts that do not ascend or lie beyond the file, which also keeps the
            // subtraction below from wrapping.
            if (starts[n] >= end) return kBadNavData;
            const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(end - starts[n], UINT32_MAX));
            built[k].push_back({static_cast<uint32_t>(n + 1), size, kVobIdle});
            AVFS_LOG(kLogVobTables, "\t\tVOB(VOG) : %3d, size = %8d sector\n", static_cast<int>(n + 1),
                     static_cast<int>(size));
        }
        if (starts.empty() && vro_bytes[k] != 0) without = true;
    }
    // The lock covers only the swap. Ids and states from before are replaced, so ids held from
    // earlier need not name the same VOB.
    Lock l(mu_);
    tables_ = std::move(built);
    version_ = nav.vern;
    disc_name_ = nav.disc_name;
    if (vro_without_vobs) *vro_without_vobs = without;
    return kOk;
}

// Sizes past the 999th of a type are dropped, and the disc name is left as it was.
void VobTable::RebuildFromTest(const VobSizes& sizes) {
    Lock l(mu_);
    version_ = 0x10;
    for (int k = 0; k < kVobTypes; ++k) {
        tables_[k].clear();
        for (size_t n = 0; n < sizes[k].size() && n < kMaxVobsPerType; ++n)
            tables_[k].push_back({static_cast<uint32_t>(n + 1), sizes[k][n], kVobIdle});
    }
}

std::vector<uint8_t> VobTable::TestRecord() const {
    Lock l(mu_);
    size_t total = 0;
    for (const auto& t : tables_) total += t.size();
    // The id, one count per type and one word per VOB: three empty tables take 24 bytes. Only
    // sizes are stored, so ids 1, 4, 5, 3 come back as 1, 2, 3, 4.
    std::vector<uint8_t> out(kTestImageIdSize + 4 * (kVobTypes + total));
    std::memcpy(out.data(), kTestImageId, kTestImageIdSize);
    size_t pos = kTestImageIdSize;
    for (const auto& t : tables_) {
        kiso::bytes::StoreLE32(&out[pos], static_cast<uint32_t>(t.size()));
        pos += 4;
        for (const VobEntry& e : t) {
            kiso::bytes::StoreLE32(&out[pos], e.size);
            pos += 4;
        }
    }
    return out;
}

}  // namespace kiso::avfs
