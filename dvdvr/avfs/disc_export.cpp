// The disc export: the navigation data (rebuilt for the listed programs
// when there is a list) and the VRO data move from the disc's read stream
// into <folder>/DVD_RTAV, cut into pieces on FAT-family folders. A failed
// or cancelled export removes what it wrote; a finished one is on the
// folder's disk before it reports success.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/disc_transfer.h"
#include "dvdvr/avfs/folder_files.h"
#include "dvdvr/avfs/nav_ifo.h"
#include "dvdvr/avfs/transfer_state.h"
#include "platform/io/full_io.h"

namespace kiso::avfs {

namespace {

constexpr size_t kImageBuffer = 0x80000;
constexpr size_t kBlockBytes = size_t{kTransferBlockSectors} * kSectorBytes;
constexpr uint32_t kTypes[] = {kTypeMovie, kTypeStill, kTypeAudio};

struct ExportJob {
    uint32_t slot = 0;
    uint32_t flags = 0;
    sync::Event* done = nullptr;
    FolderFiles root;
    FolderFiles rtav;
    TransferSettings settings;
    std::vector<uint8_t> image;
    std::vector<std::string> written;  // names made in rtav, for a removal
};

// One VRO file of the folder, written whole or in pieces of at most
// `limit` sectors (0: no limit). A block that would overfill a piece
// starts the next one; the first piece is then renamed to <name>01.
class PieceWriter {
public:
    PieceWriter(ExportJob& job, const char* name, uint64_t limit) : job_(job), name_(name), limit_(limit) {}

    Status Begin() { return Open(name_); }

    Status Write(const uint8_t* data, uint32_t sectors) {
        if (limit_ && in_piece_ > 0 && in_piece_ + sectors > limit_) {
            if (Status r = NextPiece(); r != kOk) return r;
        }
        if (!io::WriteFull(fd_.get(), data, size_t{sectors} * kSectorBytes)) return kHostShortWrite;
        in_piece_ += sectors;
        total_ += sectors;
        return kOk;
    }

    // Closes the file; a file that got nothing is removed.
    Status End() {
        if (!fd_) return kHostShortWrite;
        const bool closed = ::close(fd_.release()) == 0;
        if (total_ == 0) {
            job_.rtav.Remove(name_);
            job_.written.pop_back();
        }
        return closed ? kOk : kHostShortWrite;
    }

private:
    Status Open(const std::string& name) {
        fd_ = job_.rtav.Create(name);
        if (!fd_) return kHostShortWrite;
        job_.written.push_back(name);
        return kOk;
    }

    Status NextPiece() {
        if (piece_ >= kMaxPieces) return kHostShortWrite;
        if (::close(fd_.release()) != 0) return kHostShortWrite;
        if (piece_ == 1) {
            const std::string first = PieceName(name_, 1);
            if (!job_.rtav.Rename(name_, first)) return kHostShortWrite;
            job_.written.back() = first;
        }
        in_piece_ = 0;
        return Open(PieceName(name_, ++piece_));
    }

    ExportJob& job_;
    const char* name_;
    uint64_t limit_;
    io::UniqueFd fd_;
    uint32_t piece_ = 1;
    uint64_t in_piece_ = 0;
    uint64_t total_ = 0;
};

uint64_t PieceLimit(const FolderFiles& dir) {
    if (const uint64_t forced = TransferHooks().piece_sectors.load()) return forced;
    return dir.OnFatFamily() ? kPieceSectors : 0;
}

// Copies `sectors` sectors from `start` of a disc file into the writer;
// damaged sectors arrive as zeros.
Status CopyRange(FsFile* file, uint32_t start, uint32_t sectors, uint8_t* buffer, PieceWriter& out) {
    if (!AV_InitRead(file, start)) return kHostShortRead;
    for (uint32_t done = 0; done < sectors;) {
        if (TransferCancelled()) return kCancelled;
        const uint32_t n = std::min(kTransferBlockSectors, sectors - done);
        const uint32_t got = ReadRepaired(file, uint64_t{start} + done, buffer, n, kFillZeros, nullptr, nullptr);
        // A read that brings nothing would ask for the same range again.
        if (got == 0) return TransferCancelled() ? kCancelled : kHostShortRead;
        AddTransferred(got);
        if (Status r = out.Write(buffer, got); r != kOk) return r;
        done += got;
        TransferCheckpoint();
    }
    return kOk;
}

struct Range {
    uint32_t start;
    uint32_t sectors;
};

// Copies ranges of one VRO file of the disc into the folder file of the
// same name; a disc file that does not open is left out.
Status CopyVro(ExportJob& job, uint32_t type, const std::vector<Range>* ranges, uint64_t limit, uint8_t* buffer) {
    uint32_t id = 0;
    if (AVFS_OpenFile(job.slot, FileTypePath(type), kFileRead | kFileStream, &id) != kOk) return kOk;
    std::vector<Range> whole;
    if (!ranges) {
        uint64_t bytes = 0;
        AVFS_GetFileSize(job.slot, type, &bytes);
        whole.push_back({0, static_cast<uint32_t>(std::min<uint64_t>(bytes / kSectorBytes, UINT32_MAX))});
        ranges = &whole;
    }
    PieceWriter out(job, VroName(type), limit);
    Status r = out.Begin();
    FsFile* file = FileOf(job.slot, id);
    if (r == kOk && !file) r = kHostOpenFailed;
    for (const Range& range : *ranges) {
        if (r != kOk) break;
        r = CopyRange(file, range.start, range.sectors, buffer, out);
    }
    if (file) AV_Flush(file, 2);
    AVFS_CloseFile(job.slot, id);
    if (const Status e = out.End(); r == kOk) r = e;
    if (r == kOk) AVFS_LOG(kLogSuccess, "AV Read VRO(%s) success\n", FileTypePath(type));
    return r;
}

// The listed programs' extents by VRO file, in list order.
Status ListedRanges(const ExportJob& job, std::array<std::vector<Range>, kVobTypes>& out) {
    const NavPatchApi* api = NavPatch();
    if (!api) return kBadArgument;
    const auto size = static_cast<uint32_t>(job.image.size());
    for (uint32_t i = 0; i < job.settings.program_count; ++i) {
        const uint32_t program = job.settings.programs[i];
        const int32_t count = api->GetVroData(job.image.data(), size, program, 0, nullptr, 0);
        if (count < 0) return kHostShortRead;
        std::vector<VieVroEntry> entries(static_cast<size_t>(count));
        if (count > 0 &&
            api->GetVroData(job.image.data(), size, program, static_cast<uint32_t>(count), entries.data(), 0) != count)
            return kHostShortRead;
        for (const VieVroEntry& e : entries)
            if (IsVobType(e.kind)) out[static_cast<size_t>(TypeIndex(e.kind))].push_back({e.start, e.sectors});
    }
    return kOk;
}

// The navigation image the folder gets: the disc's, or one rebuilt from
// the listed programs with the manufacturer id.
Status JobFolderImage(const ExportJob& job, std::vector<uint8_t>& out) {
    if (job.settings.program_count == 0) {
        out = job.image;
        return kOk;
    }
    const NavPatchApi* api = NavPatch();
    if (!api) return kBadArgument;
    std::vector<uint8_t> merged(kImageBuffer), single(kImageBuffer), next(kImageBuffer);
    const auto size = static_cast<uint32_t>(job.image.size());
    uint32_t merged_size = kImageBuffer;
    if (api->CopyPgIfo(job.image.data(), size, job.settings.programs[0], merged.data(), &merged_size, 0) != 0)
        return kHostShortWrite;
    for (uint32_t i = 1; i < job.settings.program_count; ++i) {
        uint32_t single_size = kImageBuffer, next_size = kImageBuffer;
        if (api->CopyPgIfo(job.image.data(), size, job.settings.programs[i], single.data(), &single_size, 0) != 0 ||
            api->AppendIfo(merged.data(), merged_size, single.data(), single_size, next.data(), &next_size, 0) != 0)
            return kHostShortWrite;
        std::swap(merged, next);
        merged_size = next_size;
    }
    if (api->SetMNF_IDBounded(merged.data(), &merged_size, kImageBuffer, job.settings.manufacturer.data(), 0) != 0)
        return kHostShortWrite;
    merged.resize(merged_size);
    out = std::move(merged);
    return kOk;
}

Status WriteNavigation(ExportJob& job) {
    std::vector<uint8_t> image;
    if (Status r = JobFolderImage(job, image); r != kOk) return kHostShortWrite;
    for (const char* name : {kIfoName, kBupName}) {
        job.written.emplace_back(name);
        if (job.rtav.WriteWhole(name, image.data(), image.size()) != kOk) return kHostShortWrite;
        AVFS_LOG(kLogSuccess, "Write IFO(%s) success : %d bytes\n", name, static_cast<int>(image.size()));
    }
    SetTransferIfoBytes(static_cast<uint32_t>(image.size()));
    return kOk;
}

Status CopyData(ExportJob& job) {
    if (job.settings.program_count && job.settings.nav_only) return kOk;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBlockBytes]);
    if (!buffer) return kNoMemory;
    const uint64_t limit = PieceLimit(job.rtav);
    std::array<std::vector<Range>, kVobTypes> listed;
    if (job.settings.program_count)
        if (Status r = ListedRanges(job, listed); r != kOk) return r;
    for (const uint32_t type : kTypes) {
        const std::vector<Range>* ranges = nullptr;
        if (job.settings.program_count) {
            ranges = &listed[static_cast<size_t>(TypeIndex(type))];
            if (ranges->empty()) continue;
        }
        if (Status r = CopyVro(job, type, ranges, limit, buffer.get()); r != kOk) return r;
    }
    return kOk;
}

// One sync at the end: every file written, then the folder's entries.
Status SyncWritten(const ExportJob& job) {
    for (const std::string& name : job.written) {
        io::UniqueFd f = job.rtav.OpenForRead(name);
        if (!f || ::fdatasync(f.get()) != 0) return kHostShortWrite;
    }
    return ::fsync(job.rtav.fd()) == 0 ? kOk : kHostShortWrite;
}

void ExportWorker(ExportJob& job) {
    Status r = WriteNavigation(job);
    if (r == kOk) r = CopyData(job);
    if (r == kOk) r = SyncWritten(job);
    if (r != kOk) {
        SetTransferError(r);
        for (const std::string& name : job.written) job.rtav.Remove(name);
    }
    SetTransferSlot(0);
    AVFS_Terminate(job.slot);
    EndTransfer(job.done);
}

// The names of a DVD-VR set in a folder, VRO pieces up to `pieces`.
std::vector<std::string> SetNames(uint32_t pieces) {
    std::vector<std::string> names{kIfoName, kBupName};
    for (const uint32_t type : kTypes) {
        names.emplace_back(VroName(type));
        for (uint32_t n = 1; n <= pieces; ++n) names.push_back(PieceName(VroName(type), n));
    }
    return names;
}

// The target already holds a file of a DVD-VR set with data.
bool TargetHoldsFiles(const FolderFiles& root) {
    FolderFiles rtav;
    if (!rtav.OpenExisting(root, kRtavName)) return false;
    for (const std::string& name : SetNames(3))
        if (rtav.Size(name) > 0) return true;
    return false;
}

// An overwritten set goes whole: no VRO file or piece of it stays beside
// the new navigation data.
void RemoveOldSet(const FolderFiles& rtav) {
    for (const std::string& name : SetNames(kMaxPieces))
        if (rtav.Size(name) >= 0) rtav.Remove(name);
}

// Sectors the export needs in the folder.
Status NeededSectors(const ExportJob& job, uint64_t* needed) {
    uint64_t total = 2 * (job.image.size() / kSectorBytes);
    if (job.settings.program_count) {
        const NavPatchApi* api = NavPatch();
        if (!api) return kBadArgument;
        for (uint32_t i = 0; i < job.settings.program_count; ++i) {
            VieProgramInfo info{};
            if (api->GetPgInfo(job.image.data(), static_cast<uint32_t>(job.image.size()), job.settings.programs[i],
                               &info, 0) != 0)
                return kBadArgument;
            total += info.sectors;
        }
    } else {
        for (const uint32_t type : kTypes) {
            uint64_t bytes = 0;
            if (AVFS_GetFileSize(job.slot, type, &bytes)) total += bytes / kSectorBytes;
        }
    }
    if (total == 0) return kBadArgument;
    *needed = total;
    return kOk;
}

// The part of the start that runs with the disc mounted.
Status PrepareMounted(ExportJob& job) {
    bool present = false;
    if (Status r = ReadDiscImage(job.slot, job.image, &present); r != kOk) return r;
    if (!present) return kBadArgument;
    uint64_t needed = 0;
    if (Status r = NeededSectors(job, &needed); r != kOk) return r;
    if (job.root.FreeSectors() < needed) return kNoSpace;
    SetTransferTotal(needed);
    if (!job.rtav.OpenSub(job.root, kRtavName)) return kHostShortWrite;
    if (job.flags & kExportOverwrite) RemoveOldSet(job.rtav);
    return kOk;
}

}  // namespace

Status ReadDiscImage(uint32_t slot, std::vector<uint8_t>& image, bool* present) {
    image.clear();
    *present = false;
    uint8_t stat[kFileStatSize] = {};
    if (AVFS_StatFile(slot, kIfoPath, stat) != kOk && AVFS_StatFile(slot, kBupPath, stat) != kOk) return kOk;
    Status st = kOk;
    std::unique_ptr<RtrIfo> ifo = AVFS_OpenIFO(slot, kIfoRead, &st);
    if (!ifo) return kHostShortRead;
    const uint64_t size = ifo->size();
    Status r = kOk;
    if (size > kImageBuffer * 2) {
        r = kHostShortRead;
    } else if (size > 0) {
        try {
            image.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            r = kNoMemory;
        }
        if (r == kOk && (AVFS_ReadIFO(ifo.get(), image.data(), static_cast<uint32_t>(size)) != size ||
                         (ifo->last_error != kOk && ifo->last_error != kVroWithoutNavData)))
            r = kHostShortRead;
    }
    AVFS_CloseIFO(ifo);
    // The image read leaves the VRO files open for its table rebuild.
    for (const uint32_t type : kTypes)
        if (const uint32_t id = OpenFileId(slot, FileTypePath(type)); id && AVFS_CloseFile(slot, id) != kOk)
            AVFS_LOG(kLogError, "_readExportIFOData() Error : vro file %d\n", static_cast<int>(type - 1));
    if (r != kOk) {
        image.clear();
        return r;
    }
    *present = !image.empty();
    return kOk;
}

Status AVFS_ExportDisc(const char* device, const char* folder, sync::Event* done, uint32_t flags) {
    auto job = std::make_unique<ExportJob>();
    if (Status r = ClaimTransfer(flags, &job->settings); r != kOk) {
        if (done) done->Set();
        return r;
    }
    if (!device || !device[0] || !folder || !folder[0] || (job->settings.program_count && !NavPatch()))
        return FailTransferStart(kBadArgument, done);
    AVFS_LOG(kLogEntry, "AVFS_ExportDisc(device = %s, dirPath = %s)\n", device, folder);
    job->flags = flags;
    job->done = done;
    if (!job->root.Open(folder)) return FailTransferStart(kBadArgument, done);
    if (!(flags & kExportOverwrite) && TargetHoldsFiles(job->root)) return FailTransferStart(kTargetExists, done);
    if (Status r = AVFS_Initalize(device, kMountRead, &job->slot, nullptr); r != kOk)
        return FailTransferStart(r, done);
    SetTransferSlot(job->slot);
    Status r = PrepareMounted(*job);
    const uint32_t slot = job->slot;
    if (r == kOk) {
        r = LaunchTransfer([j = std::shared_ptr<ExportJob>(std::move(job))] { ExportWorker(*j); });
        if (r != kOk) AVFS_LOG(kLogError, "AVFS_ExportDisc() Error : Create Thread\n");
    }
    if (r != kOk) {
        AVFS_Terminate(slot);
        return FailTransferStart(r, done);
    }
    AVFS_LOG(kLogSuccess, "AVFS_ExportDisc() Success\n");
    return kOk;
}

}  // namespace kiso::avfs
