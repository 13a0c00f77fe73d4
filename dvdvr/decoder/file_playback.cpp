// Plain-file playback: an MPEG-2 program-stream file on a local disk is
// indexed by VOBU on a thread of its own, and the command worker plays it
// VOBU by VOBU like a program, taking the packs apart itself and handing
// video and audio straight to the source's pins.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "dvdvr/plugcommon/video_timing.h"
#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/decoder/unit_walk.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/program_stream.h"

namespace kiso::playback {

using namespace com;
using media::IMediaSample;

namespace {

// The kind decides the route in DeliverFileData; packs of kFilePackOther are passed over without
// being delivered.
enum FilePackKind { kFilePackOther = 0, kFilePackVideo = 1, kFilePackAudio = 2 };
constexpr int64_t kFileEventPollPacks = 16;
// Slept at each pack header, which holds the indexer to about 1000 packs a second at most and
// leaves the disk and processor to the play running beside it.
constexpr auto kFileIndexPackPause = std::chrono::milliseconds(1);
constexpr auto kFileStepPause = std::chrono::milliseconds(2);
constexpr uint32_t kFileSampleWaitMs = 2;
// Win32 codes of a file that cannot be opened.
constexpr HRESULT kFileNotFound = 2, kPathNotFound = 3, kFileAccessDenied = 5;

// Multiplies before dividing to keep the precision: 90000 ticks give 10000000, one second. A
// remainder is cut off.
media::REFERENCE_TIME FileTicksTo100ns(int64_t ticks) { return ticks * 1000 / 9; }

// Errors without a case of their own, such as a missing permission, become access denied. Callers
// judge success by the descriptor, not by this code.
HRESULT OpenErrorCode(int error) {
    switch (error) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
            return kPathNotFound;
        default:
            return kFileAccessDenied;
    }
}

// A regular file opened for reading; -1 with the Win32 code in `*error`.
int OpenPlainFileForRead(const std::string& path, HRESULT* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = OpenErrorCode(errno);
        return -1;
    }
    struct stat st {};
    // A directory can be opened for reading, so the type is checked on the open descriptor and
    // anything but a regular file is turned down as access denied.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = kFileAccessDenied;
        return -1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *error = S_OK;
    return fd;
}

// Picks one video stream and a fixed set of audio streams. In private stream 1 only substreams 80
// and A0 count as audio, so a packet with substream 81, for example, is kFilePackOther.
int FilePackKindOf(const media::ps::PesPacket& pes) {
    using media::ps::StreamKind;
    if (pes.stream_id == 0xE0) return kFilePackVideo;
    const uint8_t id = pes.stream_id;
    if (pes.kind == StreamKind::MpegAudio && (id == 0xC0 || id == 0xC1 || id == 0xD0 || id == 0xD1))
        return kFilePackAudio;
    if (id == 0xBD && (pes.substream == 0x80 || pes.substream == 0xA0)) return kFilePackAudio;
    return kFilePackOther;
}

// Where the next pack header lies in p[0..n), n when there is none.
size_t FindPackHeader(const uint8_t* p, size_t n) {
    // Written as i + 4 <= n so that a length below 4 gives no pass at all instead of wrapping
    // below zero.
    for (size_t i = 0; i + 4 <= n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xBA) return i;
    return n;
}

}  // namespace

// ---- naming a file and indexing it ----

HRESULT CDecGraph::PlayFile(const std::string& path) {
    // The file is opened here only to report an error to the caller at once. The indexer and the
    // play each open it again for themselves, so neither depends on the other's descriptor or read
    // position.
    std::lock_guard sl(state_mu_);
    HRESULT error = S_OK;
    const int fd = OpenPlainFileForRead(path, &error);
    if (fd < 0) return error;  // the old name stays
    ::close(fd);
    if (strcasecmp(path.c_str(), file_name_.c_str()) == 0) return S_OK;
    // The old indexer is asked to end before the new one starts, because both would write the same
    // index, field total and PTS values.
    StopFileIndexer();
    {
        // io_mu_ covers the name together with the descriptor, so OpenPlainFile and FillFileWindow
        // cannot meet the new name with the old file still open.
        std::lock_guard lk(io_mu_);
        file_name_ = path;
        ClosePlainFile();  // the next range reads the new file
    }
    index_runs_.fetch_add(1);
    // The path is captured by value because the thread goes on after PlayFile has returned.
    indexer_.Start("file indexer", [this, path] { IndexFile(path); });
    return S_OK;
}

void CDecGraph::StopFileIndexer() {
    indexer_.RequestStop();
    indexer_.Join(worker_bound_ms_.load());
}

// Polls until the indexer thread is over or the time has passed. True means only that no indexer
// is running: the index may still be empty, as when the file could not be opened.
bool CDecGraph::WaitFileIndexed(uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (indexer_.Running()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Appends under the lock because LocateFile and StepFile may read the index while it still grows.
// The entry and the field total change together, so a reader never sees one without the other.
void CDecGraph::AppendFileEntry(const FileIndexEntry& entry) {
    std::lock_guard il(file_index_mu_);
    if (file_index_.size() == file_index_.capacity()) file_index_.reserve(file_index_.size() + kFileIndexGrowth);
    file_index_.push_back(entry);
    file_total_fields_ += entry.fields;
}

// Runs on the indexer thread. The old index and PTS values are cleared before the file is opened,
// so a failed open leaves an empty index rather than the previous file's.
void CDecGraph::IndexFile(std::string path) {
    {
        std::lock_guard il(file_index_mu_);
        file_index_.clear();
        file_index_.reserve(kFileIndexInitial);
        file_total_fields_ = 0;
    }
    file_first_pts_.store(0);
    file_last_pts_.store(0);
    HRESULT error = S_OK;
    const int fd = OpenPlainFileForRead(path, &error);
    if (fd < 0) return;
    struct stat st {};
    // A size of 0, also taken when fstat fails, makes the scan end at once with no entries.
    const int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    FileIndexHooks hooks;
    hooks.stop = [this] { return indexer_.StopRequested(); };
    hooks.on_pack = [this](int64_t packs) {
        std::this_thread::sleep_for(kFileIndexPackPause);
        if (packs % kFileEventPollPacks != 0) return;
        // Never waits for the graph: a teardown may be waiting for this thread.
        std::unique_lock gl(graph_lock(), std::try_to_lock);
        if (gl.owns_lock() && graph()) PollGraphEvents();
    };
    hooks.append = [this](const FileIndexEntry& e) { AppendFileEntry(e); };
    // The end scan comes first, so a large file has a last PTS long before its index is complete.
    hooks.end_scanned = [this](int64_t last) { file_last_pts_.store(last); };
    int64_t first = 0, last = 0;
    IndexProgramStream(fd, size, hooks, &first, &last);
    // Reached after a stop as well; the values then cover what was scanned so far.
    file_first_pts_.store(first);
    file_last_pts_.store(last);
    ::close(fd);
}

// Returns a copy, since the indexer may still append and move the vector's storage once the lock
// is released.
std::vector<CDecGraph::FileIndexEntry> CDecGraph::FileIndex() {
    std::lock_guard il(file_index_mu_);
    return file_index_;
}

int64_t CDecGraph::FileTotalFields() {
    std::lock_guard il(file_index_mu_);
    return file_total_fields_;
}

int64_t CDecGraph::FileFirstPts() { return file_first_pts_.load(); }
int64_t CDecGraph::FileLastPts() { return file_last_pts_.load(); }

bool CDecGraph::IsPlaying() { return playing_.load(); }

// ---- locating and stepping ----

void CDecGraph::FillFileCursor(NavPosition* p, size_t entry, int64_t frames_before, int64_t offset, int32_t in_unit) {
    // Needs file_index_mu_ held and a valid entry; LocateFile and StepFile see to both. Fields
    // become frames rounded up, so 31 fields count as 16 frames, and the same rounding must be
    // used wherever frames are summed, or offsets and frame numbers drift apart.
    const FileIndexEntry& e = file_index_[entry];
    FillIndexedCursor(p, {entry, frames_before, (e.fields + 1) / 2,
                          static_cast<int32_t>(std::min<uint32_t>(e.length, INT32_MAX)), e.iPicturePacks,
                          file_first_pts_.load(), (file_total_fields_ + 1) / 2, in_unit});
    p->fileOffset = offset;
}

// Finds the VOBU by adding up frames and bytes from the start of the index, so only what has been
// indexed so far can be located. With 15 frames before the found VOBU, frame 20 lies 5 frames into
// it.
HRESULT CDecGraph::LocateFile(int32_t frame) {
    vr::ProcessVideoTiming().SetNtsc();  // every plain file plays as NTSC
    std::lock_guard il(file_index_mu_);
    size_t unit = 0;
    int64_t before = 0, offset = 0;
    if (!FindUnitOfFrame(
            file_index_.size(), frame, [&](size_t i) { return (file_index_[i].fields + 1) / 2; },
            [&](size_t i) { return int64_t{file_index_[i].length}; }, &unit, &before, &offset))
        return E_FAIL;
    FillFileCursor(&cursor_, unit, before, offset, static_cast<int32_t>(std::max<int64_t>(frame - before, 0)));
    return S_OK;
}

// Moves to a neighbouring VOBU without a new search: forward adds the current entry's frames and
// bytes, backward takes off those of the entry before. From frame 30 back over an entry of 30
// fields gives frame 15. At either end of the index it returns false and leaves the cursor as it
// was.
bool CDecGraph::StepFile(NavPosition* next, bool forward) {
    std::lock_guard il(file_index_mu_);
    const auto at = static_cast<size_t>(std::max(next->unitNumber, 0));
    if (at >= file_index_.size()) return false;
    if (forward) {
        if (at + 1 >= file_index_.size()) return false;
        FillFileCursor(next, at + 1, int64_t{next->programFrame} + (file_index_[at].fields + 1) / 2,
                       next->fileOffset + file_index_[at].length, 0);
    } else {
        if (at == 0) return false;
        FillFileCursor(next, at - 1, int64_t{next->programFrame} - (file_index_[at - 1].fields + 1) / 2,
                       next->fileOffset - file_index_[at - 1].length, 0);
    }
    return true;
}

// ---- playing a range ----

HRESULT CDecGraph::OpenPlainFile() {
    std::lock_guard lk(io_mu_);
    if (play_file_fd_ >= 0) return S_OK;
    HRESULT error = S_OK;
    play_file_fd_ = OpenPlainFileForRead(file_name_, &error);
    // Counted for each attempt to open; FillFileWindow compares the count with window_open_ to
    // notice that its buffered bytes belong to an earlier descriptor.
    ++file_opens_;
    return play_file_fd_ >= 0 ? S_OK : E_FAIL;
}

// Takes no lock itself; PlayFile calls it with io_mu_ held. The descriptor is set to -1, so a
// second call does nothing and OpenPlainFile knows to open again.
void CDecGraph::ClosePlainFile() {
    if (play_file_fd_ >= 0) ::close(play_file_fd_);
    play_file_fd_ = -1;
}

// Sets up the play of a range from a command: speed, cursor, position and file first, then the
// graph runs. The clock is held at the start and released at once only when no frame step is used.
HRESULT CDecGraph::StartFileRange(const DecCommand& c) {
    clock_running_.store(false);
    control_->SetSubpictureComposite(0);
    range_start_.store(c.low);
    range_end_.store(c.high);
    requested_frame_.store(c.frame);
    current_frame_.store(c.frame);
    mode_.store(2);
    ApplySpeed(c.speed);
    control_->SetRate(rate_.load());
    control_->SetSpeed(play_.speed);
    // The code below takes the VOBU's frame, times and offset from the cursor, so a frame that
    // cannot be located ends the start here, before the file is opened.
    if (const HRESULT hr = LocateCursor(c.frame); Failed(hr)) return hr;
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    play_.vobu_start = timing.HundredNs(cursor_.programFrame);
    if (play_.speed < 0) {  // reverse play starts at the end of the VOBU
        cursor_.unitTime += cursor_.unitDuration;
        cursor_.programStartPts += cursor_.unitDuration;
    }
    // The position is that of the asked frame, while vobu_start above is that of its VOBU;
    // offsetInUnit, used below, is the distance between them in frames.
    const media::REFERENCE_TIME position = timing.HundredNs(c.frame);
    control_->SetPosition(&position, &position, 1);
    Publish();
    if (const HRESULT hr = OpenPlainFile(); Failed(hr)) return hr;
    window_bytes_ = 0;  // read from the cursor's offset
    ResetPlayStart();
    repacker_.SetMode(play_.trick_mode, 0);
    RunGraph();
    const int32_t skip = cursor_.offsetInUnit;
    play_.frames_to_skip = skip;
    ComPtr<media::IVideoFrameStep> step;
    // Stepping is for forward play below 3000 only; other plays, and a graph without the step
    // interface, start from the VOBU's data directly.
    if (skip > 0 && play_.speed > 0 && play_.speed < 3000) {
        // The graph lock covers only the lookup. The ComPtr keeps the interface alive, so the
        // pause and the Step call below run without the lock.
        std::lock_guard gl(graph_lock());
        step = graph() ? QueryAs<media::IVideoFrameStep>(graph()) : nullptr;
    }
    last_file_step_.store(step ? skip + 1 : 0);
    if (step) {
        // The frames before the asked one go by as a step; the clock runs
        // again when the step has paused the graph.
        std::this_thread::sleep_for(kFileStepPause);
        // One more than the frames to pass, so that the asked frame is the last one stepped to:
        // with 5 frames before it, the step is 6.
        step->Step(static_cast<uint32_t>(skip) + 1, nullptr);
    } else {
        clock_running_.store(true);
    }
    control_->EnableRouting(0);
    return S_OK;
}

// ---- the pump ----

bool CDecGraph::FillFileWindow(int64_t offset) {
    std::lock_guard lk(io_mu_);
    if (play_file_fd_ < 0) return false;
    // Compared by open count and not by descriptor, as a newly opened file can get the same
    // descriptor number.
    if (window_open_ != file_opens_) {  // another file, or opened again
        window_open_ = file_opens_;
        window_bytes_ = 0;
    }
    if (file_window_.empty()) file_window_.resize(kFileRoom + kFileWindow);
    const int64_t end = window_offset_ + window_bytes_;
    if (offset >= window_offset_ && offset + kFileRoom <= end) return true;
    // The unprocessed tail (less than a pack) moves to the room in front.
    int64_t keep = 0;
    if (offset >= window_offset_ && offset < end) {
        keep = end - offset;
        // The tail kept is shorter than kFileRoom, or the test above would have returned, so the
        // tail and a full read of kFileWindow fit the buffer. The two places may overlap, hence
        // memmove.
        std::memmove(file_window_.data(), file_window_.data() + (offset - window_offset_), static_cast<size_t>(keep));
    }
    window_offset_ = offset;
    window_bytes_ = keep;
    // Reads on behind the kept tail. At the end of the file nothing is added, and the result is
    // true as long as the tail holds bytes.
    const ssize_t got = ::pread(play_file_fd_, file_window_.data() + keep, kFileWindow, offset + keep);
    if (got < 0) return false;
    window_bytes_ += got;
    return window_bytes_ > 0;
}

// Plays one VOBU from the cursor: fills the window, parses one pack with its packets, delivers it
// and moves on by its size. It returns early between packs when a command or a stop waits, and the
// result is S_OK even then; E_FAIL comes only from a missing control or allocator.
HRESULT CDecGraph::PumpFileVobu(const NavPosition& cursor, int32_t flags) {
    if (!control_ || !pack_allocator_) return E_FAIL;
    play_.flushed_once = false;
    play_.first_video = play_.first_audio = play_.first_subpicture = true;
    // Every plain file shows as a 720-wide 4:3 picture.
    if (stream_resolution_.load() != 0 || stream_aspect_.load() != 0) {
        stream_resolution_.store(0);
        stream_aspect_.store(0);
        SetFormatChange(cursor.programFrame);
    }
    {
        std::lock_guard read_lock(*disc_read_lock_);
        play_.pts_base = FileTicksTo100ns(cursor.programStartPts);
        const int64_t start = cursor.programStartPts + cursor.unitTime;
        repacker_.Begin(start, start);
        control_->SetPlayWindow(FileTicksTo100ns(start), FileTicksTo100ns(start + cursor.unitDuration));
        // With a firstPictureSize of 10 the limit is 11 packs: ten units lie before the pack in
        // which the second picture starts, and that pack can still hold the end of the first.
        const bool trick = play_.trick_mode == kTrickMode;
        // Trick play needs the VOBU's first picture only (the whole VOBU when
        // the index found no second picture).
        const int64_t limit = trick && cursor.firstPictureSize > 0 ? int64_t{cursor.firstPictureSize} + 1 : INT64_MAX;
        // A position in the file, not in the buffer: FillFileWindow may move the bytes, so p is
        // worked out anew on each pass.
        int64_t at = cursor.fileOffset, packs = 0;
        const int64_t end = at + cursor.unitSize;
        while (at < end && FillFileWindow(at)) {
            // Lengths stay inside the window and the VOBU.
            const uint8_t* p = file_window_.data() + (at - window_offset_);
            const auto n = static_cast<size_t>(std::min(window_offset_ + window_bytes_, end) - at);
            media::ps::Unit unit;
            if (media::ps::ParseUnit(p, n, &unit) != media::ps::Parse::Ok || unit.type != media::ps::UnitType::Pack) {
                // The search starts one byte on, so the loop advances even when the bytes at p
                // look like a pack header that did not parse.
                at += static_cast<int64_t>(FindPackHeader(p + 1, n - 1) + 1);  // on to the next pack
                continue;
            }
            size_t size = unit.size;
            int kind = kFilePackOther;
            int64_t pts = 0;
            // Gathers the packets up to the next pack header. The first one recognised as video or
            // audio sets the kind for the whole pack; a pts left at 0 means that none was found.
            while (size < n) {
                media::ps::Unit u;
                const media::ps::Parse r = media::ps::ParseUnit(p + size, n - size, &u);
                if (r == media::ps::Parse::NeedMore) size = n;  // runs to the window's end
                if (r != media::ps::Parse::Ok || u.type == media::ps::UnitType::Pack) break;
                size += u.size;
                if (u.type == media::ps::UnitType::Pes && kind == kFilePackOther) {
                    kind = FilePackKindOf(u.pes);
                    if (u.pes.pts != media::ps::kNoPts) pts = u.pes.pts;
                }
            }
            // S_FALSE, given when a command or stop came up while waiting for a sample, ends the
            // loop just as an error does, so the test is against S_OK and not Failed.
            if (const HRESULT hr = DeliverFileData(kind, p, size, pts, flags); hr != S_OK) break;
            at += static_cast<int64_t>(size);
            ++packs;
            if (packs >= limit || commands_.size() > 0 || worker_.StopRequested()) break;
            if (!(flags & kNoEventPoll) && packs % kFileEventPollPacks == 0) PollGraphEvents();
        }
    }
    repacker_.Finish();
    repacker_.TakeResult();
    play_.vobu_start = vr::ProcessVideoTiming().HundredNs(cursor.programFrame);
    format_change_.store(false);
    return S_OK;  // a short or unreadable VOBU ends quietly
}

// Copies one pack into samples and sends them to the video or audio pin. Data that is not wanted
// returns S_OK, so the pump counts the pack and goes on.
HRESULT CDecGraph::DeliverFileData(int kind, const uint8_t* bytes, size_t length, int64_t pts, int32_t flags) {
    const bool trick = play_.trick_mode == kTrickMode;
    if (kind == kFilePackVideo && (flags & kDropVideo)) return S_OK;
    // Audio goes out at speed 1000 only and never in trick mode.
    if (kind == kFilePackAudio && ((flags & kDropAudio) || play_.speed != 1000 || trick)) return S_OK;
    if (kind == kFilePackOther) return S_OK;
    HRESULT result = S_OK;
    // A pack longer than kPackSize is split: two and a half times that length goes out as three
    // samples, the last one half full.
    for (size_t offset = 0; offset < length && Succeeded(result); offset += kPackSize) {
        const size_t chunk = std::min<size_t>(kPackSize, length - offset);
        // Waits for a free sample while no command and no stop is waiting.
        ComPtr<IMediaSample> sample;
        // Asks without blocking and sleeps in short waits between tries, because a blocking call
        // could not notice a command or a stop while the samples are all in use downstream.
        while (Failed(pack_allocator_->GetBuffer(sample.put(), nullptr, nullptr, media::AM_GBF_NOWAIT)) || !sample) {
            if (commands_.size() > 0 || worker_.StopRequested()) return S_FALSE;
            worker_wake_.Wait(kFileSampleWaitMs);
        }
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        if (!data || sample->GetSize() < static_cast<int32_t>(chunk)) return E_FAIL;
        std::memcpy(data, bytes + offset, chunk);
        sample->SetActualDataLength(static_cast<int32_t>(chunk));
        // The time belongs to the start of the pack, so later pieces go out with 0, which stands
        // for no time.
        const int64_t stamp = offset == 0 ? pts : 0;
        if (kind == kFilePackVideo) {
            if (trick) {
                // In trick mode the pack goes through the repacker, and the outcome of its
                // deliveries is picked up right after it.
                repacker_.PutPack(sample.get());
                result = repacker_.TakeResult();
            } else {
                result = DeliverFileVideo(sample.get(), stamp);
            }
        } else {
            // The pump sets first_audio again for each VOBU, so the discontinuity mark goes on one
            // audio sample per VOBU at most.
            if (play_.first_audio) {
                if (play_.discontinuity) sample->SetDiscontinuity(true);
                play_.first_audio = false;
            }
            result = control_->DeliverAudio(sample.get(), stamp);
        }
    }
    return result;
}

// Does the extra work for the first video sample of a VOBU, then delivers. The flag falls after
// one sample, so if that one has no time, later samples of this VOBU do not supply
// first_video_pts; the next VOBU's first sample may.
HRESULT CDecGraph::DeliverFileVideo(IMediaSample* sample, int64_t pts) {
    if (play_.first_video) {
        MarkFirstVideo(sample);
        if (pts != 0 && !play_.has_first_video_pts) {
            play_.first_video_pts = pts;
            play_.has_first_video_pts = true;
        }
        play_.first_video = false;
    }
    return control_->DeliverVideo(sample, pts);
}

}  // namespace kiso::playback
