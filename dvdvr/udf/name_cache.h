// Per-volume services of the directory layer: the name cache, which
// remembers the file identifiers met in directories (so that a path step
// finds a name without reading the directory again and a scan resumes
// where an earlier one stopped), and the lock table, which gives every ICB
// in use one node shared by all handles that reach it: the file's one
// shared `IcbObject`, its attachment count and its read, write and
// exclusive locks.
#pragma once

#include "dvdvr/udf/dstring.h"
#include "dvdvr/udf/file_entry.h"
#include "dvdvr/udf/request_context.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kErrFileInUse = 0x1016;
inline constexpr uint32_t kErrFileLocked = 0x1017;

// One file identifier of a directory.
struct FidInfo {
    uint16_t version = 1;
    uint8_t characteristics = 0;
    uint32_t icb_length = 0;
    uint32_t icb_block = 0;
    uint32_t unique_id = 0;
    int64_t position = -1;  // byte offset of the identifier in its directory
    DString name;
};

class NameCache {
public:
    static constexpr size_t kCapacity = 16384;
    static constexpr size_t kMostInUse = kCapacity - 1;
    static constexpr size_t kEvictBatch = 328;

    bool LookupName(uint32_t directory, const DString& name, FidInfo& out);
    bool Register(uint32_t directory, const FidInfo& fid);
    bool RegisterScanned(uint32_t directory, int64_t previous, const FidInfo& fid);
    bool Drop(uint32_t directory, const FidInfo& fid);
    void DropDirectory(uint32_t directory);
    int64_t ResumePosition(uint32_t directory);
    bool NextInOrder(uint32_t directory, int64_t position, FidInfo& out);
    size_t in_use() const;

private:
    struct Entry;
    using Key = std::pair<uint32_t, int64_t>;  // directory block, position
    struct Entry {
        FidInfo fid;
        std::list<Key>::iterator recency;
    };
    struct Directory {
        int64_t resume = -1;
        std::map<int64_t, Entry> entries;  // by position
        // Positions by folded name, so that a lookup does not walk the
        // entries.
        std::unordered_multimap<std::u16string, int64_t> by_name;
    };
    static void IndexName(Directory& d, const FidInfo& fid);
    static void UnindexName(Directory& d, const FidInfo& fid);
    bool RegisterLocked(uint32_t directory, const FidInfo& fid);
    bool MakeRoom(uint32_t directory);
    void Touch(Entry& e);
    void Remove(uint32_t directory, int64_t position);

    mutable std::mutex mu_;
    size_t in_use_ = 0;
    std::list<Key> recency_;  // least recently used first
    std::unordered_map<uint32_t, Directory> cached_;  // every cached entry, by directory
    std::unordered_map<uint32_t, bool> records_;      // directories with a resume position
};

// The name cache of the context's volume (none when there is no volume).
NameCache* VolumeNameCache(RequestContext& ctx);

bool CacheLookupName(RequestContext& ctx, uint32_t directory, const DString& name, FidInfo& out);
bool CacheRegister(RequestContext& ctx, uint32_t directory, const FidInfo& fid);
bool CacheRegisterScanned(RequestContext& ctx, uint32_t directory, int64_t previous, const FidInfo& fid);
bool CacheDrop(RequestContext& ctx, uint32_t directory, const FidInfo& fid);
void CacheDropDirectory(RequestContext& ctx, uint32_t directory);
int64_t CacheResumePosition(RequestContext& ctx, uint32_t directory);
bool CacheNextInOrder(RequestContext& ctx, uint32_t directory, int64_t position, FidInfo& out);

// Lock kinds.
inline constexpr uint32_t kLockRead = 1, kLockWrite = 2, kLockExclusive = 4;

struct IcbLockNode;

struct LockHandle {
    IcbLockNode* node = nullptr;
    uint32_t reads = 0;
    uint32_t writes = 0;
    bool exclusive = false;
    uint64_t owner = 0;
    bool holds_shared = false;  // counted as a user of the node's IcbObject
};

struct IcbLockNode {
    uint32_t icb_block = 0;
    uint32_t attached = 0;
    uint32_t reads = 0;
    uint32_t writes = 0;
    bool exclusive = false;
    std::unique_ptr<IcbObject> icb;  // read once, shared by every handle
    uint32_t icb_users = 0;
    std::vector<LockHandle*> handles;
    std::mutex state;
    uint32_t lock_depth = 0;  // one for every lock granted
};

class LockTable {
public:
    ~LockTable();
    std::unique_ptr<LockHandle> Attach(RequestContext& ctx, uint32_t block, bool check);
    void Detach(std::unique_ptr<LockHandle> handle);
    bool Lock(RequestContext& ctx, LockHandle& handle, uint32_t flags);
    void Unlock(LockHandle& handle, uint32_t flags);
    IcbObject* SharedIcb(RequestContext& ctx, LockHandle& handle);
    void ReleaseSharedIcb(LockHandle& handle);
    size_t nodes() const;

private:
    void Release(IcbLockNode& node, uint32_t count);

    mutable std::mutex mu_;
    std::map<uint32_t, std::unique_ptr<IcbLockNode>> nodes_;  // by ICB block
    uint64_t next_owner_ = 1;
};

// The lock table of the context's volume.
LockTable* VolumeLockTable(RequestContext& ctx);

std::unique_ptr<LockHandle> AttachIcbLock(RequestContext& ctx, uint32_t block, bool check);
void DetachIcbLock(RequestContext& ctx, std::unique_ptr<LockHandle> handle);
bool LockIcb(RequestContext& ctx, LockHandle& handle, uint32_t flags);
void UnlockIcb(RequestContext& ctx, LockHandle& handle, uint32_t flags);
IcbObject* SharedIcbObject(RequestContext& ctx, LockHandle& handle);
void ReleaseSharedIcbObject(RequestContext& ctx, LockHandle& handle);

}  // namespace kiso::udf
