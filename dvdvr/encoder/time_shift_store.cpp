/*
 * Records a program stream into pairs of segment files, packs in TSV and an index in TSI, and
 * plays it back through two readers at a chosen distance behind the present. Configure comes
 * first; SetMode then arms the store, and the writer starts a run at the next sample that begins a
 * VOBU. Outside a run, samples go straight to the reader queues; during a run they go to disk and
 * return through the readers. WriterPass drives both sides, pumping the readers after it writes.
 * The segment list, folder and file limit are guarded by mu_, while mode, shift and position are
 * atomics.
 */
#include "dvdvr/encoder/time_shift_store.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "dvdvr/encoder/marker_sample.h"
#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/io/full_io.h"
#include "kiso/byte_order.h"
#include "platform/paths/paths.h"

namespace kiso::vr {

namespace {

using media::AM_GBF_NOWAIT;
using media::ALLOCATOR_PROPERTIES;

constexpr size_t kQueueCapacity = 1 << 16;
constexpr int32_t kMarkerBuffers = 16;
// An entry is read up to this long before it is due. At a position of 10 s, an entry of time
// 100000 ms is read once the clock reaches 109800.
constexpr int64_t kBoundaryLeadMs = 200;
// A segment that starts later than this after the end of the previous one counts as a break in the
// recording.
constexpr int64_t kGapMs = 500;
constexpr int32_t kPollCount = 20;
constexpr int64_t kMiB = 1048576;

// Looks at the first pack of the sample alone, so a VOBU that begins further inside a sample is
// not noticed.
bool IsVobuStart(IMediaSample* sample) {
    uint8_t* data = nullptr;
    if (sample->GetActualDataLength() < static_cast<int32_t>(kPackSize) || com::Failed(sample->GetPointer(&data)))
        return false;
    return CPsPackParser(data).HasSystemHeader();
}

// A segment name: exactly eight hexadecimal digits.
bool ParseSegmentName(const std::string& stem, uint32_t* value) {
    if (stem.size() != 8) return false;
    uint32_t v = 0;
    for (char c : stem) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// Returns the allocator already committed, ready for GetBuffer.
ComPtr<media::MemAllocator> MakeStoreAllocator(int32_t buffers, int32_t size) {
    auto allocator = media::MemAllocator::Create();
    ALLOCATOR_PROPERTIES want{buffers, size, 1, 0}, got{};
    allocator->SetProperties(&want, &got);
    allocator->Commit();
    return allocator;
}

// A closed descriptor or a failing fstat counts as an empty file.
int64_t FileSize(int fd) {
    struct stat st{};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

// Fixed little-endian layout: flags in bytes 0 to 3, start time in bytes 4 to 11. Read must mirror
// it, and bit 0 of the flags marks the first segment of a run.
void TsiHeader::Write(uint8_t* out) const {
    bytes::StoreLE32(out, flags);
    bytes::StoreLE64(out + 4, static_cast<uint64_t>(startMs));
}

TsiHeader TsiHeader::Read(const uint8_t* in) {
    TsiHeader h;
    h.flags = bytes::LoadLE32(in);
    h.startMs = static_cast<int64_t>(bytes::LoadLE64(in + 4));
    return h;
}

// Fixed layout of six bytes. SegmentQuery picks the field count straight from byte 1, so moving it
// here means changing it there and in Read.
void TsiEntry::Write(uint8_t* out) const {
    out[0] = firstRefSize;
    out[1] = fields;
    bytes::StoreLE16(out + 2, packs);
    bytes::StoreLE16(out + 4, filePacks);
}

TsiEntry TsiEntry::Read(const uint8_t* in) {
    TsiEntry e;
    e.firstRefSize = in[0];
    e.fields = in[1];
    e.packs = bytes::LoadLE16(in + 2);
    e.filePacks = bytes::LoadLE16(in + 4);
    return e;
}

// O_DSYNC makes a write return after the data has reached the device. The readers open these files
// by path through descriptors of their own.
int TimeShiftFiles::Create(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC | O_CLOEXEC, 0644);
}

bool TimeShiftFiles::Write(int fd, const void* data, size_t length) { return io::WriteFull(fd, data, length); }

// --- reader -------------------------------------------------------------------

CTimeShiftReader::CTimeShiftReader(CTimeShiftStore* store)
    : store_(store), queue_(kQueueCapacity), allocator_(MakeStoreAllocator(kBuffers, kBufferSize)) {
    entries_.reserve(1320);
}

CTimeShiftReader::~CTimeShiftReader() {
    // Queued samples are released before the allocator they came from is decommitted.
    queue_.Clear();
    allocator_->Decommit();
}

// Does nothing if both the position and the wanted shift already equal the request in whole
// seconds. Both are tested because Seek can clamp: asked for 600 s with 90 s recorded, the
// position becomes 90 while the shift stays 600.
void CTimeShiftReader::SetShift(int32_t seconds) {
    const int64_t position_s = position_ms_.load() / 1000, shift_s = shift_ms_.load() / 1000;
    if (seconds == position_s && seconds == shift_s) return;
    shift_ms_.store(int64_t{seconds} * 1000);
    reseek_.store(true);
}

// Whole seconds behind the present, rounded down, or -1 outside a run.
int32_t CTimeShiftReader::Position() const {
    return store_->Active() ? static_cast<int32_t>(position_ms_.load() / 1000) : -1;
}

void CTimeShiftReader::PutMarker(uint32_t kind, uint32_t code) {
    if (auto marker = store_->MarkerSample(kind, code)) queue_.Put(std::move(marker), 0);
}

// Time of the next entry: the segment start plus the length of the entries already passed.
int64_t CTimeShiftReader::EntryTime() const { return segment_start_ + store_->FieldsMs(fields_read_); }

// Forgets the files and the place in them. The queue, the position and the segment's name and
// start time stay as they are.
void CTimeShiftReader::Close() {
    tsi_.reset();
    tsv_.reset();
    entries_.clear();
    entry_index_ = 0;
    fields_read_ = 0;
    packs_read_ = 0;
    read_offset_ = 0;
    entry_end_ = 0;
}

// Opens both files before closing the old ones, so a failure leaves the reader where it was. The
// markers are queued here, ahead of any pack of the new segment, and flush comes before run start.
bool CTimeShiftReader::OpenSegment(uint32_t name, bool flush_first) {
    io::UniqueFd tsi(::open(store_->SegmentPath(name, "TSI").c_str(), O_RDONLY | O_CLOEXEC));
    io::UniqueFd tsv(::open(store_->SegmentPath(name, "TSV").c_str(), O_RDONLY | O_CLOEXEC));
    if (!tsi || !tsv) return false;  // gone from the folder: nothing changes
    Close();
    if (flush_first) PutMarker(kMarkerFlush, 0);
    tsi_ = std::move(tsi);
    tsv_ = std::move(tsv);
    segment_name_ = name;
    // The name gives whole seconds and serves if the header cannot be read; the header has the
    // exact milliseconds.
    segment_start_ = int64_t{name} * 1000;
    uint8_t head[TsiHeader::kSize];
    if (io::PreadFull(tsi_.get(), head, sizeof head, 0)) {
        const TsiHeader header = TsiHeader::Read(head);
        segment_start_ = header.startMs;
        if (header.flags & 1) PutMarker(kMarkerStopEvent, kCodeRunStart);
    }
    LoadNewEntries();
    return true;
}

// Appends the entries the writer has added since the last call. The division rounds down, so a
// partly written entry waits for a later call, and a failed read leaves the list unchanged.
void CTimeShiftReader::LoadNewEntries() {
    if (!tsi_) return;
    const int64_t size = FileSize(tsi_.get());
    const int64_t on_file = size > static_cast<int64_t>(TsiHeader::kSize)
                                ? (size - static_cast<int64_t>(TsiHeader::kSize)) / static_cast<int64_t>(TsiEntry::kSize)
                                : 0;
    const auto have = static_cast<int64_t>(entries_.size());
    if (on_file <= have) return;
    if (entries_.capacity() < static_cast<size_t>(on_file)) entries_.reserve(static_cast<size_t>(on_file) + 512);
    std::vector<uint8_t> bytes(static_cast<size_t>(on_file - have) * TsiEntry::kSize);
    const auto at = static_cast<off_t>(TsiHeader::kSize + static_cast<size_t>(have) * TsiEntry::kSize);
    if (!io::PreadFull(tsi_.get(), bytes.data(), bytes.size(), at)) return;
    for (size_t off = 0; off < bytes.size(); off += TsiEntry::kSize) entries_.push_back(TsiEntry::Read(&bytes[off]));
}

// Places the reader at the entry for now minus the shift. If the chosen segment has no such entry,
// it takes the start of the following segment, and failing that, the end of the recording with
// position 0.
void CTimeShiftReader::Seek(int64_t now) {
    uint32_t name = 0;
    int64_t wanted = shift_ms_.load();
    if (!store_->FindSegment(now - wanted, &name)) return;
    reseek_.store(false);
    // A shift longer than the store reaches starts at the oldest segment.
    const bool clamped = int64_t{name} * 1000 >= now - wanted;
    if (!OpenSegment(name, true)) return;
    if (clamped) wanted = now - segment_start_;
    int64_t offset = 0;
    // Passes entries until one starts after the wanted time. With entries of 500 ms and a target
    // 1200 ms into the segment, those at 0, 500 and 1000 are passed and the one at 1500 is chosen.
    // The offset adds up filePacks, not packs, because stored markers take up room in the file
    // too.
    while (entry_index_ < entries_.size() && now - segment_start_ - wanted >= store_->FieldsMs(fields_read_)) {
        offset += entries_[entry_index_].filePacks;
        fields_read_ += entries_[entry_index_].fields;
        ++entry_index_;
    }
    read_offset_ = offset;
    if (entry_index_ < entries_.size()) {
        entry_end_ = read_offset_ + entries_[entry_index_].filePacks;
        position_ms_.store(wanted);
        return;
    }
    uint32_t next = 0;
    if (store_->NextSegment(name, &next) && OpenSegment(next, false)) {
        entry_end_ = entries_.empty() ? 0 : entries_[0].filePacks;
        position_ms_.store(now - segment_start_);
    } else {
        position_ms_.store(0);
    }
}

void CTimeShiftReader::MoveToNextSegment(int64_t now) {
    uint32_t next = 0;
    if (!store_->NextSegment(segment_name_, &next)) return;
    // Taken before OpenSegment, whose Close resets fields_read_ and which replaces segment_start_.
    const int64_t previous_end = segment_start_ + store_->FieldsMs(fields_read_);
    if (!OpenSegment(next, false)) return;
    // Without this the reader would sit out the break. If the old segment ended at 100 s, the next
    // starts at 130 s and it is 160 s now, a shift of 60 s becomes 30 s and playback goes on at
    // once.
    if (segment_start_ > previous_end + kGapMs) {
        position_ms_.store(now - segment_start_);
        shift_ms_.store(now - segment_start_);
    }
    entry_end_ = entries_.empty() ? 0 : entries_[0].filePacks;
}

// One step of playback, called on each writer pass during a run. A new shift is taken up at an
// entry boundary, so an entry already begun is read to its end first.
void CTimeShiftReader::Pump() {
    const int64_t now = store_->NowMs();
    if (!tsv_ || (AtBoundary() && reseek_.load())) {
        Seek(now);
        if (!tsv_) return;
    }
    if (AtBoundary()) {
        if (now - position_ms_.load() < EntryTime() - kBoundaryLeadMs) return;
        LoadNewEntries();
        // A segment that is not the newest gets no more entries, so the reader moves on. In the
        // newest one it returns below and waits for the writer.
        if (entry_index_ >= entries_.size() && !store_->IsNewest(segment_name_)) {
            MoveToNextSegment(now);
            if (!tsv_) return;
            LoadNewEntries();
        }
        if (entry_index_ >= entries_.size()) return;
        entry_end_ = read_offset_ + entries_[entry_index_].filePacks;
    }
    ReadPacks();
}

// Fills up to four buffers from the current entry and stops at its end. With no free buffer it
// returns rather than waits, since it runs inside the writer's pass; the next call resumes from
// packs_read_ and read_offset_.
void CTimeShiftReader::ReadPacks() {
    constexpr int32_t kPacksPerBuffer = kBufferSize / static_cast<int32_t>(kPackSize);
    for (int buffers = 0; buffers < 4 && entry_index_ < entries_.size(); ++buffers) {
        ComPtr<IMediaSample> sample;
        if (com::Failed(allocator_->GetBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT)) || !sample) return;
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        const TsiEntry& entry = entries_[entry_index_];
        int32_t filled = 0;
        bool cut = false;
        while (filled < kPacksPerBuffer && packs_read_ < entry.packs) {
            // Markers advance read_offset_ but not packs_read_. For an entry of 10 packs and 12
            // file packs with markers third and last, a first read of 10 keeps 9, a second read of
            // 1 completes the entry, and the last marker is left over.
            const int32_t want = std::min(kPacksPerBuffer - filled, entry.packs - packs_read_);
            uint8_t* at = data + static_cast<size_t>(filled) * kPackSize;
            if (!io::PreadFull(tsv_.get(), at, static_cast<size_t>(want) * kPackSize,
                               static_cast<off_t>(read_offset_ * static_cast<int64_t>(kPackSize)))) {
                cut = true;  // the file holds less than its index says
                break;
            }
            read_offset_ += want;
            // Markers are handed on as markers; the packs behind move up.
            int32_t kept = 0;
            for (int32_t i = 0; i < want; ++i) {
                const uint8_t* pack = at + static_cast<size_t>(i) * kPackSize;
                uint32_t kind = 0, code = 0;
                if (ReadMarker(pack, static_cast<int32_t>(kPackSize), &kind, &code)) {
                    PutMarker(kind, code);
                    continue;
                }
                if (kept != i) std::memmove(at + static_cast<size_t>(kept) * kPackSize, pack, kPackSize);
                ++kept;
            }
            filled += kept;
            packs_read_ += kept;
        }
        if (filled > 0) {
            sample->SetActualDataLength(filled * static_cast<int32_t>(kPackSize));
            queue_.Put(std::move(sample), 0);
        }
        if (cut || packs_read_ >= entry.packs) {
            fields_read_ += entry.fields;
            ++entry_index_;
            packs_read_ = 0;
            // Whatever the entry held beyond its packs (trailing markers) is
            // read at the next entry; a cut file moves on past the entry.
            if (cut) read_offset_ = entry_end_;
            return;
        }
    }
}

// Reads the rest of an entry already begun, so the queue does not end in the middle of it. It
// gives up after 64 rounds, or as soon as a round makes no progress.
void CTimeShiftReader::FinishEntry() {
    for (int guard = 0; guard < 64 && tsv_ && !AtBoundary(); ++guard) {
        const size_t before = entry_index_;
        const int32_t packs_before = packs_read_;
        ReadPacks();
        if (entry_index_ == before && packs_read_ == packs_before) break;  // no free buffer
    }
}

// --- store --------------------------------------------------------------------

CTimeShiftStore::CTimeShiftStore() : CTimeShiftStore(Options{}) {}

CTimeShiftStore::CTimeShiftStore(const Options& options)
    : clock_(options.clock ? *options.clock : clock::SystemClock()),
      files_(options.files ? *options.files : default_files_),
      poll_ms_(options.poll_ms),
      writer_wait_ms_(options.writer_wait_ms),
      marker_allocator_(MakeStoreAllocator(kMarkerBuffers, static_cast<int32_t>(kPackSize))),
      input_(kQueueCapacity),
      readers_{CTimeShiftReader(this), CTimeShiftReader(this)} {
    // Started last, since the thread uses the members built above. Without it, WriterPass has to
    // be called from elsewhere.
    if (options.start_writer) writer_.Start("TimeShiftWriter", [this] { WriterLoop(); });
}

// The waits are ended first so that a writer blocked on a queue or a marker buffer can see the
// stop request. Queues and readers are emptied after the join, when the thread should no longer
// use them.
CTimeShiftStore::~CTimeShiftStore() {
    StopWaits();
    writer_.RequestStop();
    writer_.Join(media::kDefaultStopBoundMs);
    Drain();
    for (auto& reader : readers_) reader.Close();
    marker_allocator_->Decommit();
}

// The queue adopts the caller's reference to the sample; null is ignored.
void CTimeShiftStore::Input(IMediaSample* sample) {
    if (!sample) return;
    input_.Put(ComPtr<IMediaSample>::Adopt(sample), 0);
}

void CTimeShiftStore::StopWaits() {
    input_.Stop();
    for (auto& reader : readers_) reader.queue_.Stop();
    marker_allocator_->Decommit();
}

void CTimeShiftStore::Drain() {
    input_.Clear();
    for (auto& reader : readers_) reader.queue_.Clear();
}

int64_t CTimeShiftStore::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch()).count();
}

// Two fields make a frame and an odd field is dropped: 31 fields count as 15 frames. Callers add
// up fields and convert the sum, so the rounding does not build up from entry to entry.
int32_t CTimeShiftStore::FieldsMs(int64_t fields) const { return ProcessVideoTiming().Ms(fields / 2); }

// The name is the start second in hexadecimal: 1000 gives 000003E8.TSI. This takes mu_; code that
// already holds it formats the title itself.
std::string CTimeShiftStore::SegmentPath(uint32_t name, const char* extension) const {
    std::lock_guard lk(mu_);
    char title[16];
    std::snprintf(title, sizeof title, "%08X.", name);
    return folder_ + title + extension;
}

std::vector<uint32_t> CTimeShiftStore::Segments() const {
    std::lock_guard lk(mu_);
    return segments_;
}

int32_t CTimeShiftStore::MaxFiles() const {
    std::lock_guard lk(mu_);
    return max_files_;
}

ComPtr<IMediaSample> CTimeShiftStore::MarkerSample(uint32_t kind, uint32_t code) {
    ComPtr<IMediaSample> sample;
    if (com::Failed(marker_allocator_->GetBuffer(sample.put(), nullptr, nullptr, 0)) || !sample) return {};
    FillMarker(sample.get(), kind, code);
    return sample;
}

// Picks the newest segment whose name lies strictly before the time, or else the oldest. With
// segments at 100, 200 and 300 s, 250000 ms gives 200, while 200000 and 50000 both give 100. It
// returns false when there are no segments.
bool CTimeShiftStore::FindSegment(int64_t ms, uint32_t* name) const {
    std::lock_guard lk(mu_);
    if (segments_.empty()) return false;
    *name = segments_.front();
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
        if (int64_t{*it} * 1000 < ms) {
            *name = *it;
            break;
        }
    }
    return true;
}

bool CTimeShiftStore::NextSegment(uint32_t name, uint32_t* next) const {
    std::lock_guard lk(mu_);
    // Searching by value works even if the named segment has been deleted meanwhile. It relies on
    // ascending order, which ListFolderLocked builds.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), name);
    if (it == segments_.end()) return false;
    *next = *it;
    return true;
}

bool CTimeShiftStore::IsNewest(uint32_t name) const {
    std::lock_guard lk(mu_);
    return segments_.empty() || segments_.back() == name;
}

// The caller holds mu_. The TSI file decides whether a segment is listed, so a TSV without its
// index is left out.
void CTimeShiftStore::ListFolderLocked() {
    segments_.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const auto& path = entry.path();
        uint32_t value = 0;
        if (path.extension() != ".TSI" || !ParseSegmentName(path.stem().string(), &value)) continue;
        segments_.insert(std::upper_bound(segments_.begin(), segments_.end(), value), value);
    }
}

// Removes the files but not the list entry, which callers take care of under mu_. A reader that
// has the files open can read on until it closes them.
void CTimeShiftStore::DeleteSegmentLocked(uint32_t name) {
    char title[16];
    std::snprintf(title, sizeof title, "%08X.", name);
    ::unlink((folder_ + title + "TSV").c_str());
    ::unlink((folder_ + title + "TSI").c_str());
}

HRESULT CTimeShiftStore::Configure(const std::string& folder, media::IMemAllocator* allocator,
                                   int32_t packs_per_file, int32_t max_files) {
    std::lock_guard lk(mu_);
    segments_.clear();
    std::string bare = folder;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    std::error_code ec;
    if (bare.empty() || !std::filesystem::is_directory(bare, ec)) return com::E_FAIL;
    sample_allocator_ = allocator;
    packs_per_file_.store(std::max(packs_per_file, 1));
    max_files_ = max_files;
    folder_ = bare == "/" ? bare : bare + "/";
    ListFolderLocked();
    // The reserve grows with the request. For 100 files of 8192 packs (16 MiB each) it is 200 MiB;
    // with 1000 MiB free, (1000 - 200) / 16 limits the store to 50 files. Free space at or below
    // the reserve gives 2, and unknown free space leaves the request as it is.
    const int64_t reserve = (int64_t{max_files_} + 100) * kMiB;
    if (const auto available = paths::FreeBytes(folder_); available && static_cast<int64_t>(*available) > reserve) {
        const int64_t fit = (static_cast<int64_t>(*available) - reserve) / (int64_t{packs_per_file_.load()} * 2048);
        if (fit < max_files_) max_files_ = static_cast<int32_t>(fit);
    } else if (available) {
        max_files_ = 2;
    }
    // Rotation keeps maximum - 1 segments: at least the one being written.
    max_files_ = std::max(max_files_, 2);
    for (auto& reader : readers_) reader.position_ms_.store(0);
    return com::S_OK;
}

void CTimeShiftStore::ClearFolder() {
    std::string folder;
    {
        std::lock_guard lk(mu_);
        folder = folder_;
    }
    std::error_code ec;
    // Names are gathered first and deleted after the scan, so the folder does not change while it
    // is listed. Files without an eight-digit name are left alone, and a pair shows up twice,
    // which does no harm.
    std::vector<uint32_t> titles;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto& path = entry.path();
        uint32_t value = 0;
        if ((path.extension() == ".TSV" || path.extension() == ".TSI") &&
            ParseSegmentName(path.stem().string(), &value))
            titles.push_back(value);
    }
    std::lock_guard lk(mu_);
    for (uint32_t title : titles) DeleteSegmentLocked(title);
    ListFolderLocked();
}

// Null queries the mode. From 0, mode 1 empties the folder first and mode 2 keeps what is there;
// from a running mode, 0 is the one value accepted. Starting is refused until Configure has
// supplied a folder and an allocator.
int32_t CTimeShiftStore::SetMode(const uint32_t* mode) {
    if (!mode) return static_cast<int32_t>(mode_.load());
    const uint32_t m = *mode;
    const uint32_t current = mode_.load();
    if (m > 2) return kTimeShiftRefused;
    if (current == 0 && m != 0) {
        {
            std::lock_guard lk(mu_);
            if (folder_.empty() || !sample_allocator_) return kTimeShiftRefused;
        }
        if (m == 1) ClearFolder();
        mode_.store(m);
        for (int i = 0; i < kPollCount && active_.load(); ++i) clock_.Sleep(std::chrono::milliseconds(poll_ms_));
    } else if (current != 0) {
        if (m != 0) return kTimeShiftRefused;
        mode_.store(0);
        for (int i = 0; i < kPollCount && !active_.load(); ++i) clock_.Sleep(std::chrono::milliseconds(poll_ms_));
    }
    return static_cast<int32_t>(mode_.load());
}

// Gives the length of the segment found for the time, summed from the field counts in its index; a
// null time means the oldest segment. With no segments the length is 0 and the result still S_OK.
// A segment being written counts up to its last finished entry.
HRESULT CTimeShiftStore::SegmentQuery(const int64_t* time_ms, uint32_t* duration_ms) {
    uint32_t name = 0;
    if (!FindSegment(time_ms ? *time_ms : 0, &name)) {
        if (duration_ms) *duration_ms = 0;
        return com::S_OK;
    }
    if (!duration_ms) return com::S_OK;
    io::UniqueFd tsi(::open(SegmentPath(name, "TSI").c_str(), O_RDONLY | O_CLOEXEC));
    const int64_t size = FileSize(tsi.get());
    int64_t fields = 0;
    if (size > static_cast<int64_t>(TsiHeader::kSize)) {
        const size_t count = static_cast<size_t>(size - static_cast<int64_t>(TsiHeader::kSize)) / TsiEntry::kSize;
        std::vector<uint8_t> bytes(count * TsiEntry::kSize);
        if (io::PreadFull(tsi.get(), bytes.data(), bytes.size(), TsiHeader::kSize))
            for (size_t off = 0; off < bytes.size(); off += TsiEntry::kSize) fields += bytes[off + 1];
    }
    *duration_ms = static_cast<uint32_t>(FieldsMs(fields));
    return com::S_OK;
}

// --- writer -------------------------------------------------------------------

void CTimeShiftStore::WriterLoop() {
    while (!writer_.StopRequested()) WriterPass(writer_wait_ms_);
}

// Both readers get the same sample, not copies of its data.
void CTimeShiftStore::PassThrough(IMediaSample* sample) {
    for (auto& reader : readers_) reader.queue_.Put(ComPtr<IMediaSample>(sample), 0);
}

void CTimeShiftStore::PumpReaders() {
    for (auto& reader : readers_) reader.Pump();
}

// Takes at most one sample. A run that is on pumps the readers even when none arrived, so shifted
// playback goes on while the input is silent.
void CTimeShiftStore::WriterPass(uint32_t wait_ms) {
    ComPtr<IMediaSample> sample;
    const bool got = input_.Get(&sample, wait_ms) == media::QueueWait::Ok && sample;
    if (!active_.load()) {
        if (!got) return;
        if (mode_.load() != 0 && IsVobuStart(sample.get())) {
            // Set before Rotate, because EndRun returns at once when no run is active and would
            // then leave the mode on after a failure.
            active_.store(true);
            for (auto& reader : readers_) reader.reseek_.store(true);
            scan_.Reset();
            written_packs_ = 0;
            if (!Rotate()) {
                EndRun(true);
                PassThrough(sample.get());
                return;
            }
            if (!WriteSample(sample.get())) {
                EndRun(true);
                PassThrough(sample.get());
                return;
            }
            PumpReaders();
            return;
        }
        PassThrough(sample.get());
        return;
    }
    if (got) {
        bool passed = false;
        if (IsVobuStart(sample.get())) OnVobuStart(sample.get(), &passed);
        if (!passed && !WriteSample(sample.get())) {
            EndRun(true);
            PassThrough(sample.get());
        }
    }
    if (active_.load()) PumpReaders();
}

// Closes the VOBU just ended before the new one is written. The order matters: the entry goes out
// first, so a stop or a change of segment falls between two complete VOBUs. passed tells
// WriterPass that the sample has already gone to the readers.
void CTimeShiftStore::OnVobuStart(IMediaSample* sample, bool* passed) {
    if (!WriteEntry()) {
        EndRun(true);
        PassThrough(sample);
        *passed = true;
        return;
    }
    if (mode_.load() == 0) {
        EndRun(false);
        PassThrough(sample);
        *passed = true;
        return;
    }
    // The limit is tested at VOBU starts, so a segment runs over it: with a limit of 1000 and
    // VOBUs of 300 packs, the change comes after the fourth, at 1200.
    if (segment_packs_ > packs_per_file_.load() && !Rotate()) {
        EndRun(true);
        PassThrough(sample);
        *passed = true;
        return;
    }
    // Reset after WriteEntry, which takes its figures from both.
    scan_.Reset();
    written_packs_ = 0;
}

// Written after the packs it describes, so a reader that finds the entry also finds its packs in
// the TSV file.
bool CTimeShiftStore::WriteEntry() {
    TsiEntry entry;
    const EncVobuInfo info = scan_.Info();
    entry.firstRefSize = info.firstRefSize;
    entry.fields = info.fields;
    entry.packs = info.packs;
    // The field on disk has 16 bits, so larger counts are held at 65535.
    entry.filePacks = static_cast<uint16_t>(std::min(written_packs_, 0xFFFF));
    uint8_t bytes[TsiEntry::kSize];
    entry.Write(bytes);
    if (!files_.Write(tsi_.get(), bytes, sizeof bytes)) return false;
    ++entries_;
    segment_packs_ += scan_.Packs();
    segment_fields_ += scan_.Fields();
    return true;
}

// Returns false for a failed write alone; samples with nothing to store count as done. Bytes
// beyond the last whole pack are not written.
bool CTimeShiftStore::WriteSample(IMediaSample* sample) {
    uint8_t* data = nullptr;
    const int32_t length = sample->GetActualDataLength();
    if (com::Failed(sample->GetPointer(&data)) || !data) return true;
    if (length < static_cast<int32_t>(kPackSize)) {
        uint32_t kind = 0, code = 0;
        if (!ReadMarker(data, length, &kind, &code) || kind == kMarkerViewingOff) return true;
        // A marker is padded to a full pack, which keeps the TSV addressable in packs. It counts
        // in written_packs_ but is not scanned, and this is why filePacks can exceed packs.
        uint8_t pack[kPackSize] = {};
        std::memcpy(pack, data, 12);
        if (!files_.Write(tsv_.get(), pack, kPackSize)) return false;
        ++written_packs_;
        return true;
    }
    const int32_t packs = length / static_cast<int32_t>(kPackSize);
    if (!files_.Write(tsv_.get(), data, static_cast<size_t>(packs) * kPackSize)) return false;
    written_packs_ += packs;
    for (int32_t i = 0; i < packs; ++i) scan_.AddPack(data + static_cast<size_t>(i) * kPackSize);
    return true;
}

bool CTimeShiftStore::Rotate() {
    TsiHeader header;
    if (segment_open_) {
        tsv_.reset();
        tsi_.reset();
        // Within a run the start follows from the fields recorded, not the clock, so segments join
        // without a gap: 100000 ms plus 600000 ms recorded gives 700000, name 000002BC. The first
        // segment of a run takes the clock and the run-start flag.
        segment_start_ += FieldsMs(segment_fields_);
    } else {
        header.flags = 1;
        segment_start_ = NowMs();
    }
    header.startMs = segment_start_;
    segment_fields_ = 0;
    std::string tsv, tsi;
    {
        std::lock_guard lk(mu_);
        // A name still listed or on disk (a restart within the second, a
        // clock set back) is not written over: the next free one is taken.
        auto name = static_cast<uint32_t>(segment_start_ / 1000);
        char title[16];
        for (;; ++name) {
            std::snprintf(title, sizeof title, "%08X.", name);
            std::error_code ec;
            const bool listed = std::find(segments_.begin(), segments_.end(), name) != segments_.end();
            if (!listed && !std::filesystem::exists(folder_ + title + "TSV", ec) &&
                !std::filesystem::exists(folder_ + title + "TSI", ec))
                break;
        }
        segments_.push_back(name);
        if (static_cast<int32_t>(segments_.size()) >= max_files_) {
            // Leaves max_files_ - 1 segments, the new one included: with a limit of 5 and 5
            // listed, one is dropped and 4 stay.
            const size_t drop = segments_.size() - static_cast<size_t>(max_files_) + 1;
            for (size_t i = 0; i < drop; ++i) DeleteSegmentLocked(segments_[i]);
            segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        // title still holds the name at which the search above stopped.
        tsv = folder_ + title + "TSV";
        tsi = folder_ + title + "TSI";
    }
    entries_ = 0;
    segment_packs_ = 0;
    segment_open_ = true;
    tsv_.reset(files_.Create(tsv));
    tsi_.reset(files_.Create(tsi));
    if (!tsv_ || !tsi_) return false;
    uint8_t head[TsiHeader::kSize];
    header.Write(head);
    return files_.Write(tsi_.get(), head, sizeof head);
}

void CTimeShiftStore::EndRun(bool failed) {
    if (!active_.load()) return;
    // Has to come before Close, which forgets the entry each reader is in.
    for (auto& reader : readers_) reader.FinishEntry();
    active_.store(false);
    tsv_.reset();
    tsi_.reset();
    segment_open_ = false;
    for (auto& reader : readers_) reader.Close();
    if (!failed) return;
    // The disk failed: the run ends, what comes next passes through, and a
    // recording from the store stops.
    mode_.store(0);
    // Queued after the recorded data, so a consumer gets what was read before it sees the error.
    for (auto& reader : readers_) reader.PutMarker(kMarkerStopEvent, kCodeTimeShiftDiskError);
}

}  // namespace kiso::vr
