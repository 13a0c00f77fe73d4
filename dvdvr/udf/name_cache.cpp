/*
 * Answers name and scan queries from memory and keeps the shared lock state of ICBs, both found
 * through the request context's volume. Directory scans ask for the resume position, walk the
 * cached entries up to it, then read on and register what they meet, which moves the position
 * forward. One mutex guards the whole name cache. The lock table's mutex guards the node map and
 * each node's own mutex its counters; where both are needed, the table's is taken first. Handles
 * must be attached before they can lock or share an ICB, and detaching gives back whatever they
 * still hold.
 */
#include "dvdvr/udf/name_cache.h"

#include "dvdvr/udf/udf_volume.h"

#include <algorithm>
#include <optional>

namespace kiso::udf {

// --- name cache ------------------------------------------------------------------

void NameCache::Touch(Entry& e) { recency_.splice(recency_.end(), recency_, e.recency); }

void NameCache::IndexName(Directory& d, const FidInfo& fid) {
    d.by_name.emplace(FoldedDStringName(fid.name.data(), fid.name.length()), fid.position);
}

// Must be given the stored copy of the identifier, since the key is rebuilt from its name. Names
// that fold alike share a key, so the position picks the one to erase.
void NameCache::UnindexName(Directory& d, const FidInfo& fid) {
    auto [first, last] = d.by_name.equal_range(FoldedDStringName(fid.name.data(), fid.name.length()));
    for (auto it = first; it != last; ++it) {
        if (it->second == fid.position) {
            d.by_name.erase(it);
            return;
        }
    }
}

// The index and recency links go first because both are reached through the entry. The directory's
// record stays even when it becomes empty, so references to it remain valid.
void NameCache::Remove(uint32_t directory, int64_t position) {
    auto d = cached_.find(directory);
    if (d == cached_.end()) return;
    auto e = d->second.entries.find(position);
    if (e == d->second.entries.end()) return;
    UnindexName(d->second, e->second.fid);
    recency_.erase(e->second.recency);
    d->second.entries.erase(e);
    --in_use_;
}

// False means the batch freed nothing. Skipped entries count as visited: at 16383 in use, if 28 of
// the 328 oldest belong to the directory being filled, 300 go and 16083 remain; if all 328 belong
// to it, none go.
bool NameCache::MakeRoom(uint32_t directory) {
    if (in_use_ < kMostInUse) return true;
    // The least recently used entries go, except those of the directory
    // being filled; their directories lose their resume positions.
    auto it = recency_.begin();
    for (size_t visited = 0; visited < kEvictBatch && it != recency_.end(); ++visited) {
        // Copied and stepped past before Remove erases this list node.
        Key key = *it++;
        if (key.first == directory) continue;
        // With an entry missing, the cached run from the directory's start has a gap, so it may no
        // longer be served as a complete scan.
        records_.erase(key.first);
        Remove(key.first, key.second);
    }
    return in_use_ < kMostInUse;
}

bool NameCache::RegisterLocked(uint32_t directory, const FidInfo& fid) {
    Directory& d = cached_[directory];
    auto found = d.entries.find(fid.position);
    if (found != d.entries.end()) {
        // The identifier at this position may have a new name, so the old one leaves the index
        // before it is overwritten.
        UnindexName(d, found->second.fid);
        found->second.fid = fid;
        IndexName(d, fid);
        Touch(found->second);
        return true;
    }
    if (!MakeRoom(directory)) return false;
    Directory& dir = cached_[directory];  // eviction may have rehashed the table
    // The new entry's recency iterator is unusable until it is set below; Touch and Remove depend
    // on it.
    Entry& e = dir.entries[fid.position];
    e.fid = fid;
    IndexName(dir, fid);
    e.recency = recency_.insert(recency_.end(), {directory, fid.position});
    ++in_use_;
    return true;
}

bool NameCache::LookupName(uint32_t directory, const DString& name, FidInfo& out) {
    std::lock_guard lock(mu_);
    auto d = cached_.find(directory);
    if (d == cached_.end()) return false;
    // The first entry of the name in the directory's order.
    auto [first, last] = d->second.by_name.equal_range(FoldedDStringName(name.data(), name.length()));
    // Equal keys come in no useful order, so the smallest position is searched for.
    std::optional<int64_t> at;
    for (auto it = first; it != last; ++it)
        if (!at || it->second < *at) at = it->second;
    if (!at) return false;
    Entry& e = d->second.entries.at(*at);
    Touch(e);
    out = e.fid;
    return true;
}

bool NameCache::Register(uint32_t directory, const FidInfo& fid) {
    std::lock_guard lock(mu_);
    return RegisterLocked(directory, fid);
}

// True only when the resume position moved; on false the identifier may still have been cached.
// The position moves only if the scan came directly from it, which keeps the run up to it free of
// gaps: with resume at 120, previous 120 and a new position 176 give 176, while previous 80 leaves
// 120. A record must already exist, made by ResumePosition.
bool NameCache::RegisterScanned(uint32_t directory, int64_t previous, const FidInfo& fid) {
    std::lock_guard lock(mu_);
    if (!RegisterLocked(directory, fid)) return false;
    auto r = records_.find(directory);
    if (r == records_.end()) return false;
    Directory& d = cached_[directory];
    if (d.resume == previous && fid.position > d.resume) {
        d.resume = fid.position;
        return true;
    }
    return false;
}

bool NameCache::Drop(uint32_t directory, const FidInfo& fid) {
    std::lock_guard lock(mu_);
    auto d = cached_.find(directory);
    if (d == cached_.end() || !d->second.entries.count(fid.position)) return false;
    Directory& dir = d->second;
    bool was_resume = records_.count(directory) && dir.resume == fid.position;
    Remove(directory, fid.position);
    if (was_resume) {
        // The entry is already gone, so this finds the first one after it and its predecessor
        // becomes the resume position: with 0, 40 and 96 cached and resume at 96, dropping 96
        // gives 40.
        auto before = dir.entries.lower_bound(fid.position);
        if (before == dir.entries.begin()) {
            records_.erase(directory);
            dir.resume = -1;
        } else {
            dir.resume = std::prev(before)->first;
        }
    }
    return true;
}

// Forgets only how far the scan got. The entries stay cached and LookupName still finds them.
void NameCache::DropDirectory(uint32_t directory) {
    std::lock_guard lock(mu_);
    records_.erase(directory);
    auto d = cached_.find(directory);
    if (d != cached_.end()) d->second.resume = -1;
}

int64_t NameCache::ResumePosition(uint32_t directory) {
    std::lock_guard lock(mu_);
    // Asking also creates the record that lets RegisterScanned advance. A new record starts at -1,
    // the directory's start, which clears a stale position left behind by eviction.
    if (records_.emplace(directory, true).second) cached_[directory].resume = -1;
    return cached_[directory].resume;
}

// A negative position asks for the first entry; otherwise the position itself need not be cached.
// Entries beyond the resume position are withheld because unread identifiers may lie before them,
// so false does not mean the directory has ended. Recency is left unchanged.
bool NameCache::NextInOrder(uint32_t directory, int64_t position, FidInfo& out) {
    std::lock_guard lock(mu_);
    auto d = cached_.find(directory);
    if (d == cached_.end() || !records_.count(directory)) return false;
    auto& entries = d->second.entries;
    auto next = position < 0 ? entries.begin() : entries.upper_bound(position);
    if (next == entries.end() || next->first > d->second.resume) return false;
    out = next->second.fid;
    return true;
}

size_t NameCache::in_use() const {
    std::lock_guard lock(mu_);
    return in_use_;
}

NameCache* VolumeNameCache(RequestContext& ctx) {
    UdfVolume* v = ctx.Volume();
    return v ? v->names.get() : nullptr;
}

bool CacheLookupName(RequestContext& ctx, uint32_t directory, const DString& name, FidInfo& out) {
    NameCache* c = VolumeNameCache(ctx);
    return c && c->LookupName(directory, name, out);
}
bool CacheRegister(RequestContext& ctx, uint32_t directory, const FidInfo& fid) {
    NameCache* c = VolumeNameCache(ctx);
    return c && c->Register(directory, fid);
}
bool CacheRegisterScanned(RequestContext& ctx, uint32_t directory, int64_t previous, const FidInfo& fid) {
    NameCache* c = VolumeNameCache(ctx);
    return c && c->RegisterScanned(directory, previous, fid);
}
bool CacheDrop(RequestContext& ctx, uint32_t directory, const FidInfo& fid) {
    NameCache* c = VolumeNameCache(ctx);
    return c && c->Drop(directory, fid);
}
void CacheDropDirectory(RequestContext& ctx, uint32_t directory) {
    if (NameCache* c = VolumeNameCache(ctx)) c->DropDirectory(directory);
}
int64_t CacheResumePosition(RequestContext& ctx, uint32_t directory) {
    NameCache* c = VolumeNameCache(ctx);
    return c ? c->ResumePosition(directory) : -1;
}
bool CacheNextInOrder(RequestContext& ctx, uint32_t directory, int64_t position, FidInfo& out) {
    NameCache* c = VolumeNameCache(ctx);
    return c && c->NextInOrder(directory, position, out);
}

// --- lock table ------------------------------------------------------------------

LockTable::~LockTable() = default;

// With check set, an exclusively locked ICB is refused with kErrFileLocked and a granted handle
// gets an owner number; without it, the exclusive lock is ignored and the owner stays 0.
std::unique_ptr<LockHandle> LockTable::Attach(RequestContext& ctx, uint32_t block, bool check) {
    std::lock_guard lock(mu_);
    auto& slot = nodes_[block];
    if (!slot) {
        slot = std::make_unique<IcbLockNode>();
        slot->icb_block = block;
    }
    IcbLockNode& node = *slot;
    std::lock_guard state(node.state);
    auto handle = std::make_unique<LockHandle>();
    if (check) {
        if (node.exclusive) {
            if (node.attached == 0) nodes_.erase(block);
            ctx.SetError(kErrFileLocked);
            return nullptr;
        }
        handle->owner = next_owner_++;
    }
    ++node.attached;
    handle->node = &node;
    node.handles.push_back(handle.get());
    // A new handle starts with one read and one write lock, hence the depth of 2.
    handle->reads = 1;
    handle->writes = 1;
    ++node.reads;
    ++node.writes;
    node.lock_depth += 2;
    return handle;
}

// Clamped at zero so that the unsigned depth cannot wrap.
void LockTable::Release(IcbLockNode& node, uint32_t count) { node.lock_depth -= std::min(node.lock_depth, count); }

void LockTable::Detach(std::unique_ptr<LockHandle> handle) {
    if (!handle || !handle->node) return;
    std::lock_guard lock(mu_);
    IcbLockNode& node = *handle->node;
    // Carried out of the inner scope so that the node, which contains the state mutex, is
    // destroyed only after that mutex is unlocked.
    bool gone;
    {
        std::lock_guard state(node.state);
        auto& hs = node.handles;
        hs.erase(std::remove(hs.begin(), hs.end(), handle.get()), hs.end());
        node.reads -= std::min(node.reads, handle->reads);
        node.writes -= std::min(node.writes, handle->writes);
        if (handle->exclusive) node.exclusive = false;
        // A handle with 2 reads, 1 write and the exclusive lock gives back 4.
        Release(node, handle->reads + handle->writes + (handle->exclusive ? 1 : 0));
        if (handle->holds_shared && node.icb_users > 0 && --node.icb_users == 0) node.icb.reset();
        if (node.attached > 0) --node.attached;
        gone = node.attached == 0;
    }
    if (gone) nodes_.erase(node.icb_block);
}

// Exclusive is tested first, so a refusal changes no count. It needs the caller to be the sole
// attached handle, and asking again while holding it adds nothing. Read and write requests are
// counted, not refused. All three kinds on a fresh sole handle take the depth from 2 to 5.
bool LockTable::Lock(RequestContext& ctx, LockHandle& h, uint32_t flags) {
    if (!h.node) return false;
    IcbLockNode& node = *h.node;
    std::lock_guard state(node.state);
    uint32_t granted = 0;
    if (flags & kLockExclusive) {
        if (node.attached > 1) {
            ctx.SetError(kErrFileInUse);
            return false;
        }
        if (!h.exclusive) {
            node.exclusive = h.exclusive = true;
            ++granted;
        }
    }
    if (flags & kLockWrite) {
        ++node.writes, ++h.writes, ++granted;
    }
    if (flags & kLockRead) {
        ++node.reads, ++h.reads, ++granted;
    }
    node.lock_depth += granted;
    return true;
}

// Gives back at most one lock of each requested kind and ignores kinds the handle does not hold.
// The initial read and write locks can be released this way too, while the handle stays attached.
void LockTable::Unlock(LockHandle& h, uint32_t flags) {
    if (!h.node) return;
    IcbLockNode& node = *h.node;
    std::lock_guard state(node.state);
    uint32_t released = 0;
    if ((flags & kLockExclusive) && h.exclusive) {
        h.exclusive = node.exclusive = false;
        ++released;
    }
    if ((flags & kLockWrite) && h.writes) {
        --h.writes, node.writes -= std::min(node.writes, 1u), ++released;
    }
    if ((flags & kLockRead) && h.reads) {
        --h.reads, node.reads -= std::min(node.reads, 1u), ++released;
    }
    Release(node, released);
}

IcbObject* LockTable::SharedIcb(RequestContext& ctx, LockHandle& h) {
    if (!h.node) return nullptr;
    IcbLockNode& node = *h.node;
    std::lock_guard state(node.state);
    if (!node.icb) {
        // Read under the node's mutex, so that handles arriving together wait and share one
        // object. On failure nothing is counted and a later call tries again.
        node.icb = ReadIcb(ctx, node.icb_block);
        if (!node.icb) return nullptr;
    }
    // A handle counts as one user however often it asks, matching its single release.
    if (!h.holds_shared) {
        h.holds_shared = true;
        ++node.icb_users;
    }
    return node.icb.get();
}

// The last user's release frees the object, so pointers obtained from SharedIcb must not be used
// afterwards; the next request reads the ICB again.
void LockTable::ReleaseSharedIcb(LockHandle& h) {
    if (!h.node || !h.holds_shared) return;
    IcbLockNode& node = *h.node;
    std::lock_guard state(node.state);
    h.holds_shared = false;
    if (node.icb_users > 0 && --node.icb_users == 0) node.icb.reset();
}

size_t LockTable::nodes() const {
    std::lock_guard lock(mu_);
    return nodes_.size();
}

LockTable* VolumeLockTable(RequestContext& ctx) {
    UdfVolume* v = ctx.Volume();
    return v ? v->locks.get() : nullptr;
}

// Null can mean a refused lock or a context without a lock table; the table sets an error only for
// the refusal.
std::unique_ptr<LockHandle> AttachIcbLock(RequestContext& ctx, uint32_t block, bool check) {
    LockTable* t = VolumeLockTable(ctx);
    return t ? t->Attach(ctx, block, check) : nullptr;
}
// The context must lead to the table that issued the handle, because Detach erases the node by
// block number from the table it is called on.
void DetachIcbLock(RequestContext& ctx, std::unique_ptr<LockHandle> handle) {
    if (LockTable* t = VolumeLockTable(ctx)) t->Detach(std::move(handle));
}
bool LockIcb(RequestContext& ctx, LockHandle& handle, uint32_t flags) {
    LockTable* t = VolumeLockTable(ctx);
    return t && t->Lock(ctx, handle, flags);
}
void UnlockIcb(RequestContext& ctx, LockHandle& handle, uint32_t flags) {
    if (LockTable* t = VolumeLockTable(ctx)) t->Unlock(handle, flags);
}
IcbObject* SharedIcbObject(RequestContext& ctx, LockHandle& handle) {
    LockTable* t = VolumeLockTable(ctx);
    return t ? t->SharedIcb(ctx, handle) : nullptr;
}
void ReleaseSharedIcbObject(RequestContext& ctx, LockHandle& handle) {
    if (LockTable* t = VolumeLockTable(ctx)) t->ReleaseSharedIcb(handle);
}

}  // namespace kiso::udf
