// The disc import: a folder's DVD-VR set goes onto a disc, either in place
// of the disc's set or behind its programs with the two navigation images
// merged. The folder is outside input: its image must be one the patch
// library parses, and every VRO file must hold exactly the VOBs its image
// lists, back to back in table order, before a sector is written. Any
// failure cuts the disc's VRO files back to what they were and leaves its
// navigation data as it was.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/disc_transfer.h"
#include "dvdvr/avfs/folder_files.h"
#include "dvdvr/avfs/nav_ifo.h"
#include "dvdvr/avfs/nav_info.h"
#include "dvdvr/avfs/nav_texts.h"
#include "dvdvr/avfs/transfer_state.h"
#include "dvdvr/avfs/vob_objects.h"
#include "platform/io/full_io.h"

namespace kiso::avfs {

namespace {

constexpr size_t kImportBuffer = 0x80000;
constexpr size_t kMaxFolderImage = 2 * kImportBuffer;
constexpr size_t kImportBlockBytes = size_t{kTransferBlockSectors} * kSectorBytes;
constexpr uint32_t kStreamFlags = 0x102;  // no overflow files
constexpr uint32_t kVerifiedWrites = 1;
constexpr uint32_t kMediaWritable = 1;    // DVD-RAM and DVD-R
constexpr uint32_t kNotWritable = 3;
constexpr uint32_t kShortenedWarnings = 0xBEFF200F | 0xBEFF400F | 0xBEFF800F;
constexpr uint32_t kCopyOrder[] = {kTypeMovie, kTypeAudio, kTypeStill};

using PerType = std::array<uint64_t, kVobTypes>;

struct ImportJob {
    uint32_t slot = 0;
    uint32_t flags = 0;
    sync::Event* done = nullptr;
    FolderFiles root;
    TransferSettings settings;
    std::array<VroPieces, kVobTypes> sources;
    PerType recorded{};   // the disc's VRO sectors before the import
    bool disc_had_image = false;
    std::vector<uint8_t> disc_image;
    bool image_touched = false;  // the disc's navigation data was being written
};

uint64_t Sectors(uint64_t bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes; }
size_t Index(uint32_t type) { return static_cast<size_t>(TypeIndex(type)); }

// Reads the pieces of a folder VRO file one after the other.
class PieceReader {
public:
    PieceReader(const FolderFiles& dir, const VroPieces& pieces) : dir_(dir), pieces_(pieces) {}

    // Fills `bytes` bytes, going on into the next piece; false when the
    // pieces end first or a read fails.
    bool Read(uint8_t* out, size_t bytes) {
        while (bytes > 0) {
            if (!fd_ || left_ == 0) {
                if (next_ >= pieces_.names.size()) return false;
                fd_ = dir_.OpenForRead(pieces_.names[next_]);
                left_ = pieces_.bytes[next_++];
                if (!fd_) return false;
                // Read from start to end: the kernel may read further ahead.
                ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
                continue;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, left_));
            if (!io::ReadFull(fd_.get(), out, n)) return false;
            out += n;
            bytes -= n;
            left_ -= n;
        }
        return true;
    }

private:
    const FolderFiles& dir_;
    const VroPieces& pieces_;
    io::UniqueFd fd_;
    uint64_t left_ = 0;
    size_t next_ = 0;
};

// The VOB sizes of an image by VRO file and VOB number (0 where no
// program names the VOB), from the patch library's extent lists; the
// start of every listed extent must be its VOB's start in the table.
Status VobSizes(std::span<const uint8_t> image, const NavInfo& nav, std::array<std::vector<uint64_t>, kVobTypes>& out) {
    for (size_t k = 0; k < out.size(); ++k) out[k].assign(nav.starts[k].size(), 0);
    const NavPatchApi* api = NavPatch();
    if (!api) return kOk;
    const auto size = static_cast<uint32_t>(image.size());
    const int32_t programs = api->GetPgNum(image.data(), size, 0);
    if (programs < 0) return kHostShortRead;
    for (int32_t p = 1; p <= programs; ++p) {
        const int32_t count = api->GetVroData(image.data(), size, static_cast<uint32_t>(p), 0, nullptr, 0);
        if (count < 0) return kHostShortRead;
        std::vector<VieVroEntry> entries(static_cast<size_t>(count));
        if (count > 0 && api->GetVroData(image.data(), size, static_cast<uint32_t>(p), static_cast<uint32_t>(count),
                                         entries.data(), 0) != count)
            return kHostShortRead;
        for (const VieVroEntry& e : entries) {
            if (!IsVobType(e.kind)) return kHostShortRead;
            std::vector<uint64_t>& sizes = out[Index(e.kind)];
            const std::vector<uint32_t>& starts = nav.starts[Index(e.kind)];
            if (e.number == 0 || e.number > sizes.size() || starts[e.number - 1u] != e.start || e.sectors == 0)
                return kHostShortRead;
            uint64_t& known = sizes[e.number - 1u];
            if (known != 0 && known != e.sectors) return kHostShortRead;
            known = e.sectors;
        }
    }
    return kOk;
}

// The VOBs of an image lie back to back from sector 0 in table order and
// fill their VRO files exactly. Gives the VOB sizes back.
Status CheckLayout(std::span<const uint8_t> image, const PerType& vro_sectors,
                   std::array<std::vector<uint64_t>, kVobTypes>& sizes) {
    NavInfo nav;
    if (ParseNavInfo(image, nav) != kOk) return kHostShortRead;
    if (Status r = VobSizes(image, nav, sizes); r != kOk) return r;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::vector<uint32_t>& starts = nav.starts[k];
        if (starts.empty()) {
            if (vro_sectors[k] != 0) return kHostShortRead;
            continue;
        }
        if (starts[0] != 0) return kHostShortRead;
        for (size_t i = 0; i < starts.size(); ++i) {
            const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : vro_sectors[k];
            if (end <= starts[i]) return kHostShortRead;
            if (sizes[k][i] == 0) sizes[k][i] = end - starts[i];
            if (starts[i] + sizes[k][i] != end) return kHostShortRead;
        }
    }
    return kOk;
}

PerType DiscVroSectors(uint32_t slot) {
    PerType out{};
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        uint64_t bytes = 0;
        if (AVFS_GetFileSize(slot, type, &bytes)) out[Index(type)] = bytes / kSectorBytes;
    }
    return out;
}

// The folder's texts join the disc in one character set: a disc without
// texts outside ASCII takes the folder's set, else the folder's texts are
// written in the disc's set. A folder text the disc's set cannot hold
// refuses the import (0xC0000102) before anything is written.
Status MatchCharacterSets(std::vector<uint8_t>& disc, std::vector<uint8_t>& folder) {
    if (disc.size() <= kImageCharSetOffset || folder.size() <= kImageCharSetOffset) return kOk;
    const uint8_t disc_set = disc[kImageCharSetOffset], folder_set = folder[kImageCharSetOffset];
    std::vector<TextField> disc_texts, folder_texts;
    // Images that do not parse are left to the merge, which refuses them.
    if (disc_set == folder_set || !CharacterSetTexts(folder, folder_texts) || !CharacterSetTexts(disc, disc_texts))
        return kOk;
    if (!HoldsNonAsciiText(folder, folder_texts)) return kOk;  // ASCII reads alike in every set
    if (!HoldsNonAsciiText(disc, disc_texts)) {
        disc[kImageCharSetOffset] = folder_set;
        return kOk;
    }
    if (ConvertTexts(folder, folder_texts, disc_set)) return kOk;
    AVFS_LOG(kLogError, "Import Error : texts of character set %d cannot be written in set %d\n",
             static_cast<int>(folder_set), static_cast<int>(disc_set));
    return kHostShortRead;
}

// The navigation image the disc gets: the folder's, or the disc's with
// the folder's programs appended and the manufacturer id set.
Status DiscImage(const ImportJob& job, const std::vector<uint8_t>& folder_source, std::vector<uint8_t>& out) {
    if ((job.flags & kImportUnchanged) || !job.disc_had_image) {
        out = folder_source;
        return kOk;
    }
    const NavPatchApi* api = NavPatch();
    if (!api) return kBadArgument;
    std::vector<uint8_t> disc_image = job.disc_image, folder_image = folder_source;
    if (Status r = MatchCharacterSets(disc_image, folder_image); r != kOk) return r;
    out.assign(kImportBuffer, 0);
    uint32_t size = kImportBuffer;
    const auto r = static_cast<uint32_t>(api->AppendIfo(disc_image.data(), static_cast<uint32_t>(disc_image.size()),
                                                        folder_image.data(), static_cast<uint32_t>(folder_image.size()),
                                                        out.data(), &size, 0));
    const bool shortened =
        (r | kShortenedWarnings) == kShortenedWarnings && (r & 0xBEFF000F) == 0xBEFF000F && (r & 0xE000) != 0;
    if (r != 0 && !(shortened && (job.flags & kImportReplace))) return r;
    if (const int32_t m = api->SetMNF_IDBounded(out.data(), &size, kImportBuffer, job.settings.manufacturer.data(), 0))
        return static_cast<Status>(m);
    out.resize(size);
    return kOk;
}

bool WriteFails() {
    std::atomic<int32_t>& countdown = TransferHooks().write_failure_countdown;
    int32_t n = countdown.load();
    while (n > 0 && !countdown.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

// Copies one folder VRO file onto the end of the disc's, in `units`
// (sectors each; a still file is copied VOB group by VOB group, each
// starting in one contiguous area).
Status CopyVro(const ImportJob& job, uint32_t type, const std::vector<uint64_t>& units, uint8_t* buffer) {
    uint32_t id = 0;
    if (AVFS_OpenFile(job.slot, FileTypePath(type), kFileWrite | kFileStream, &id) != kOk) return kHostOpenFailed;
    FsFile* file = FileOf(job.slot, id);
    const uint32_t rate = type == kTypeMovie ? kMovieRate : kStillRate;
    const uint32_t flags = kStreamFlags | ((job.flags & kImportUnchanged) ? kVerifiedWrites : 0);
    int reserved = 0;
    Status r = file && AV_InitWrite(file, rate, &reserved, flags) ? kOk : kHostShortWrite;
    PieceReader source(job.root, job.sources[Index(type)]);
    for (const uint64_t unit : units) {
        if (r != kOk) break;
        if (type == kTypeStill) {
            int ahead = 0;
            const auto length = static_cast<uint32_t>(std::min<uint64_t>(unit, UINT32_MAX));
            if (!AV_CheckCDA(file, length, &ahead, 0) &&
                (!AV_Flush(file, 2) || !AV_InitWrite(file, rate, &reserved, flags)))
                r = kHostShortWrite;
        }
        for (uint64_t left = unit; r == kOk && left > 0;) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(kTransferBlockSectors, left));
            if (!source.Read(buffer, size_t{n} * kSectorBytes)) {
                r = kHostShortWrite;  // the folder file ended early
            } else if (TransferCancelled()) {
                r = kCancelled;
            } else if (WriteFails() || AV_Write(file, buffer, n) != static_cast<int>(n)) {
                r = kShortAvWrite;
            } else {
                AddTransferred(n);
                left -= n;
                TransferCheckpoint();
            }
        }
    }
    if (file && !AV_Flush(file, 2) && r == kOk) r = kHostShortWrite;
    AVFS_CloseFile(job.slot, id);
    if (r == kOk) AVFS_LOG(kLogSuccess, "AV Write VRO(%s) success\n", FileTypePath(type));
    return r;
}

Status WriteDiscImage(uint32_t slot, const std::vector<uint8_t>& image) {
    Status st = kOk;
    std::unique_ptr<RtrIfo> ifo = AVFS_OpenIFO(slot, kIfoWrite, &st);
    if (!ifo) return kHostShortWrite;
    const uint32_t n = AVFS_WriteIFO(ifo.get(), image.data(), static_cast<uint32_t>(image.size()));
    const bool ok = n == image.size() && ifo->last_error == kOk;
    const bool closed = AVFS_CloseIFO(ifo) == kOk;
    if (!ok || !closed) return kHostShortWrite;
    AVFS_LOG(kLogSuccess, "Write IFO(%s) success : %d bytes\n", kIfoPath, static_cast<int>(image.size()));
    return kOk;
}

// Removes a disc file; one that is not there counts as removed.
void RemoveDiscFile(uint32_t slot, const char* path) {
    uint8_t stat[kFileStatSize] = {};
    if (AVFS_StatFile(slot, path, stat) == kOk) AVFS_RemoveFile(slot, path);
}

// Cuts the disc's VRO files back to their sizes before the import and
// puts its navigation data back.
void RollBack(const ImportJob& job) {
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        const uint64_t sectors = job.recorded[Index(type)];
        if (sectors == 0) {
            RemoveDiscFile(job.slot, FileTypePath(type));
            continue;
        }
        uint32_t id = 0;
        if (AVFS_OpenFile(job.slot, FileTypePath(type), kFileWrite | kFileStream, &id) != kOk) continue;
        const uint64_t bytes = sectors * kSectorBytes;
        if (!AVFS_SetFileSize(job.slot, id, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32)))
            AVFS_LOG(kLogError, "_AVFS_SetFileSize() Error : vro file %d\n", static_cast<int>(type - 1));
        AVFS_CloseFile(job.slot, id);
    }
    if (!job.disc_had_image) {
        RemoveDiscFile(job.slot, kIfoPath);
        RemoveDiscFile(job.slot, kBupPath);
    } else if (job.image_touched && WriteDiscImage(job.slot, job.disc_image) != kOk) {
        AVFS_LOG(kLogError, "_AVFS_WriteIfo() Error : navigation data not restored\n");
    }
}


Status CopyAll(const ImportJob& job, const std::array<std::vector<uint64_t>, kVobTypes>& vob_sizes) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kImportBlockBytes]);
    if (!buffer) return kNoMemory;
    for (const uint32_t type : kCopyOrder) {
        const VroPieces& source = job.sources[Index(type)];
        if (source.total == 0) continue;
        const std::vector<uint64_t> whole{source.total / kSectorBytes};
        const std::vector<uint64_t>& units = type == kTypeStill ? vob_sizes[Index(type)] : whole;
        if (Status r = CopyVro(job, type, units, buffer.get()); r != kOk) return r;
    }
    return kOk;
}

Status Import(ImportJob& job) {
    std::vector<uint8_t> folder_image;
    if (job.root.ReadWhole(kIfoName, kMaxFolderImage, folder_image) != kOk || !IsNavImage(folder_image))
        return kHostShortRead;
    AVFS_LOG(kLogInfo, "Read IFO success : %d bytes\n", static_cast<int>(folder_image.size()));
    if (NavPatch() && NavPatch()->GetPgNum(folder_image.data(), static_cast<uint32_t>(folder_image.size()), 0) < 0)
        return kHostShortRead;
    PerType folder_sectors{};
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        const uint64_t bytes = job.sources[Index(type)].total;
        if (bytes % kSectorBytes != 0) return kHostShortRead;
        folder_sectors[Index(type)] = bytes / kSectorBytes;
    }
    std::array<std::vector<uint64_t>, kVobTypes> folder_vobs, disc_vobs;
    if (Status r = CheckLayout(folder_image, folder_sectors, folder_vobs); r != kOk) return r;
    // Appended VOBs are addressed from the end of the disc's VOBs.
    if (job.disc_had_image)
        if (Status r = CheckLayout(job.disc_image, job.recorded, disc_vobs); r != kOk) return r;
    std::vector<uint8_t> image;
    if (Status r = DiscImage(job, folder_image, image); r != kOk) return r;
    if (Status r = CopyAll(job, folder_vobs); r != kOk) return r;
    job.image_touched = true;
    return WriteDiscImage(job.slot, image);
}

void ImportWorker(ImportJob& job) {
    if (Status r = Import(job); r != kOk) {
        SetTransferError(r);
        RollBack(job);
    }
    if (DiscSlot* slot = MountedSlot(job.slot)) slot->vobs.Reset();
    SetTransferSlot(0);
    AVFS_Terminate(job.slot);
    EndTransfer(job.done);
}

// Sectors of the folder's set, each file rounded up to whole sectors.
uint64_t SourceSectors(ImportJob& job) {
    uint64_t total = 0;
    for (const char* name : {kIfoName, kBupName}) {
        const int64_t bytes = job.root.Size(name);
        if (bytes <= 0) continue;
        total += Sectors(static_cast<uint64_t>(bytes));
        AVFS_LOG(kLogInfo, "File size(%s) = %d sectors\n", name, static_cast<int>(Sectors(static_cast<uint64_t>(bytes))));
    }
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        VroPieces& pieces = job.sources[Index(type)];
        pieces = FindVroPieces(job.root, VroName(type));
        for (size_t i = 0; i < pieces.names.size(); ++i) {
            total += Sectors(pieces.bytes[i]);
            AVFS_LOG(kLogInfo, "File size(%s) = %d sectors\n", pieces.names[i].c_str(),
                     static_cast<int>(Sectors(pieces.bytes[i])));
        }
    }
    return total;
}

// The part of the start that runs with the disc mounted.
Status PrepareMounted(ImportJob& job, uint64_t source) {
    FsDiscInfo info{};
    if (Status r = AVFS_GetDiscInfo(job.slot, kMovieRate, &info); r != kOk) return r;
    if (!(info.media_kind & kMediaWritable) || (info.flags & kNotWritable)) return 0xC0000032;
    job.recorded = DiscVroSectors(job.slot);
    bool present = false;
    if (Status r = ReadDiscImage(job.slot, job.disc_image, &present); r != kOk) return r;
    uint64_t vro = 0;
    for (const uint64_t s : job.recorded) vro += s;
    if (job.flags & kImportReplace) {
        if (source > info.contiguous_blocks + vro) return kNoSpace;
        if (Status r = AVFS_InitializeDisc(job.slot, 0); r != kOk) return r;
        if (AVFS_CreateDirectory(job.slot, kRtavDir) != kOk) return kTargetExists;
        job.recorded = {};
        job.disc_image.clear();
        present = false;
    } else {
        // Navigation data taken unchanged fits only a disc without data.
        if ((job.flags & kImportUnchanged) && (present || vro != 0)) return kBadArgument;
        if (source > info.contiguous_blocks) return kNoSpace;
        AVFS_CreateDirectory(job.slot, kRtavDir);
    }
    job.disc_had_image = present;
    SetTransferTotal(source);
    return kOk;
}

}  // namespace

Status AVFS_ImportDisc(const char* device, const char* folder, sync::Event* done, uint32_t flags) {
    auto job = std::make_shared<ImportJob>();
    if (Status r = ClaimTransfer(flags, &job->settings); r != kOk) {
        if (done) done->Set();
        return r;
    }
    if (!device || !device[0] || !folder || !folder[0]) return FailTransferStart(kBadArgument, done);
    AVFS_LOG(kLogEntry, "AVFS_ImportDisc(device = %s, dirPath = %s)\n", device, folder);
    job->flags = flags;
    job->done = done;
    if (!(flags & kImportReplace) && !NavPatch()) return FailTransferStart(kBadArgument, done);
    if (!job->root.Open(folder)) return FailTransferStart(kBadArgument, done);
    const uint64_t source = SourceSectors(*job);
    if (source == 0) return FailTransferStart(kBadArgument, done);
    if (Status r = AVFS_Initalize(device, kMountReadWrite, &job->slot, nullptr); r != kOk)
        return FailTransferStart(r, done);
    SetTransferSlot(job->slot);
    Status r = PrepareMounted(*job, source);
    if (r == kOk) {
        r = LaunchTransfer([job] { ImportWorker(*job); });
        if (r != kOk) AVFS_LOG(kLogError, "AVFS_ImportDisc() Error : Create Thread\n");
    }
    if (r != kOk) {
        AVFS_Terminate(job->slot);
        return FailTransferStart(r, done);
    }
    AVFS_LOG(kLogSuccess, "AVFS_ImportDisc() Success\n");
    return kOk;
}

}  // namespace kiso::avfs
