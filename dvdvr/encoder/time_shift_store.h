// The time-shift store: between the capture graph and the stream output's
// two paths. Off, it passes every sample to both readers' queues. On, its
// writer thread keeps the packs in rotating segment files on the hard disk
// (a "TSV" file of packs and a "TSI" index of VOBUs per segment, both named
// by the segment's start in seconds as eight hexadecimal digits), and two
// readers play them back, each at its own delay behind real time.
//
// The segment files are outside input when read back: counts are bounded by
// the file sizes, and a cut or damaged index reads as fewer entries. A file
// that cannot be created or written ends the run and puts the stop marker
// {1, kCodeTimeShiftDiskError} into both readers' queues.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/encoder/vobu_scan.h"
#include "platform/clock/clock.h"
#include "platform/io/unique_fd.h"
#include "platform/media/allocator.h"
#include "platform/media/worker_thread.h"
#include "vr/capture_filters.h"

namespace kiso::vr {

using com::ComPtr;
using media::IMediaSample;

inline constexpr uint32_t kCodeTimeShiftDiskError = 0x87780006;
inline constexpr uint32_t kCodeRunStart = 0x87780027;
inline constexpr uint32_t kMarkerFlush = 5;
inline constexpr uint32_t kMarkerViewingOff = 4;
inline constexpr int32_t kDefaultMaxSegments = 50;
// An invalid mode request.
inline constexpr int32_t kTimeShiftRefused = 87;

using SampleQueueT = media::SampleQueue<ComPtr<IMediaSample>>;

// Segment index records, little-endian on file.
struct TsiHeader {
    uint32_t flags = 0;  // bit 0: the first segment of a run
    int64_t startMs = 0;
    static constexpr size_t kSize = 12;
    void Write(uint8_t* out) const;
    static TsiHeader Read(const uint8_t* in);
};
struct TsiEntry {
    uint8_t firstRefSize = 0;
    uint8_t fields = 0;
    uint16_t packs = 0;      // without markers
    uint16_t filePacks = 0;  // in the TSV file, markers included
    static constexpr size_t kSize = 6;
    void Write(uint8_t* out) const;
    static TsiEntry Read(const uint8_t* in);
};

// The file layer the writer creates and writes its segments through (write
// through, as each pack must be on disk before it is read back). Tests
// replace it to make creates or writes fail.
class TimeShiftFiles {
public:
    virtual ~TimeShiftFiles() = default;
    // A new empty file for writing; -1 on failure.
    virtual int Create(const std::string& path);
    // True when all bytes were written.
    virtual bool Write(int fd, const void* data, size_t length);
};

class CTimeShiftStore;

class CTimeShiftReader {
public:
    static constexpr int32_t kBuffers = 32;
    static constexpr int32_t kBufferSize = 32768;

    explicit CTimeShiftReader(CTimeShiftStore* store);
    ~CTimeShiftReader();

    SampleQueueT& Queue() { return queue_; }
    // A new delay in seconds; taken when it differs from the current one.
    void SetShift(int32_t seconds);
    // The delay in effect in whole seconds while the store is active, else -1.
    int32_t Position() const;
    int64_t ShiftMs() const { return shift_ms_.load(); }

private:
    friend class CTimeShiftStore;
    void Pump();
    void Seek(int64_t now);
    // Keeps what is open when the segment's files cannot be opened; a
    // flush marker goes first when asked.
    bool OpenSegment(uint32_t name, bool flush_first);
    void LoadNewEntries();
    void MoveToNextSegment(int64_t now);
    void ReadPacks();
    // Reads the rest of the entry begun (the store is going off).
    void FinishEntry();
    void Close();
    void PutMarker(uint32_t kind, uint32_t code);
    int64_t EntryTime() const;
    bool AtBoundary() const { return packs_read_ == 0; }

    CTimeShiftStore* store_;
    SampleQueueT queue_;
    ComPtr<media::MemAllocator> allocator_;
    std::atomic<int64_t> shift_ms_{0};
    std::atomic<int64_t> position_ms_{0};
    std::atomic<bool> reseek_{false};
    std::vector<TsiEntry> entries_;
    size_t entry_index_ = 0;
    int32_t fields_read_ = 0;
    io::UniqueFd tsi_, tsv_;
    uint32_t segment_name_ = 0;
    int64_t segment_start_ = 0;
    int32_t packs_read_ = 0;   // of the current entry, markers not counted
    int64_t read_offset_ = 0;  // packs into the TSV file
    int64_t entry_end_ = 0;    // where the current entry ends in the file
};

class CTimeShiftStore {
public:
    struct Options {
        clock::Clock* clock = nullptr;    // the system clock when null
        TimeShiftFiles* files = nullptr;  // plain files when null
        bool start_writer = true;         // tests drive WriterPass themselves
        uint32_t writer_wait_ms = 1000;
        uint32_t poll_ms = 100;           // mode switch polls, 20 at most
    };

    CTimeShiftStore();
    explicit CTimeShiftStore(const Options& options);
    ~CTimeShiftStore();
    CTimeShiftStore(const CTimeShiftStore&) = delete;
    CTimeShiftStore& operator=(const CTimeShiftStore&) = delete;

    // Takes over the caller's reference.
    void Input(IMediaSample* sample);
    // E_FAIL when the folder does not exist.
    HRESULT Configure(const std::string& folder, media::IMemAllocator* allocator, int32_t packs_per_file,
                      int32_t max_files);
    // Null reads the mode; kTimeShiftRefused for an invalid request.
    int32_t SetMode(const uint32_t* mode);
    uint32_t Mode() const { return mode_.load(); }
    bool Active() const { return active_.load(); }
    // Duration in ms of the segment that holds the time (ms since 1970;
    // null: the oldest).
    HRESULT SegmentQuery(const int64_t* time_ms, uint32_t* duration_ms);
    void StopWaits();
    void Drain();

    CTimeShiftReader& RecordingReader() { return readers_[0]; }
    CTimeShiftReader& ViewingReader() { return readers_[1]; }
    SampleQueueT& InputQueue() { return input_; }

    // One pass of the writer: waits up to `wait_ms` for a sample.
    void WriterPass(uint32_t wait_ms);

    // The folder's segment names, oldest first.
    std::vector<uint32_t> Segments() const;
    std::string SegmentPath(uint32_t name, const char* extension) const;
    int32_t MaxFiles() const;

private:
    friend class CTimeShiftReader;
    void WriterLoop();
    // False when the file layer failed.
    bool WriteSample(IMediaSample* sample);
    void OnVobuStart(IMediaSample* sample, bool* passed);
    bool WriteEntry();
    bool Rotate();
    void EndRun(bool failed);
    void PassThrough(IMediaSample* sample);
    void PumpReaders();
    void ListFolderLocked();
    void DeleteSegmentLocked(uint32_t name);
    void ClearFolder();
    int64_t NowMs() const;
    int32_t FieldsMs(int64_t fields) const;
    // Newest segment starting before `ms`, else the oldest; false when none.
    bool FindSegment(int64_t ms, uint32_t* name) const;
    bool NextSegment(uint32_t name, uint32_t* next) const;
    bool IsNewest(uint32_t name) const;
    ComPtr<IMediaSample> MarkerSample(uint32_t kind, uint32_t code);

    clock::Clock& clock_;
    TimeShiftFiles default_files_;
    TimeShiftFiles& files_;
    uint32_t poll_ms_;
    uint32_t writer_wait_ms_;

    mutable std::mutex mu_;  // folder, settings, segment list
    std::string folder_;     // ends with "/" once configured
    ComPtr<media::IMemAllocator> sample_allocator_;
    std::atomic<int32_t> packs_per_file_{0};
    int32_t max_files_ = kDefaultMaxSegments;
    std::vector<uint32_t> segments_;

    ComPtr<media::MemAllocator> marker_allocator_;
    std::atomic<bool> active_{false};
    std::atomic<uint32_t> mode_{0};
    SampleQueueT input_;
    std::array<CTimeShiftReader, 2> readers_;

    // The writer's own state.
    VobuScanner scan_;
    int32_t written_packs_ = 0;  // of the VOBU being written, markers included
    int32_t entries_ = 0;
    int32_t segment_packs_ = 0;
    int32_t segment_fields_ = 0;
    int64_t segment_start_ = 0;
    bool segment_open_ = false;
    io::UniqueFd tsv_, tsi_;

    media::WorkerThread writer_;
};

}  // namespace kiso::vr
