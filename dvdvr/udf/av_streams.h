// The AV streams of the process: one write stream (the machine's only
// one, held by the writer token) that queues sectors into a 4 MiB ring in
// the caller's thread, spills into overflow files when the ring is full
// and is drained by the worker into contiguous reserved areas of the disc;
// and one read stream that the worker reads ahead into the 3 MiB read ring,
// taking sectors not yet on disc from the write ring.
#pragma once

#include "dvdvr/udf/av_extent_lists.h"
#include "dvdvr/udf/file_operations.h"
#include "dvdvr/udf/library_frame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kiso::udf {

inline constexpr uint32_t kWriteRingSectors = 2048;
inline constexpr uint32_t kStreamStep = 64;
inline constexpr uint32_t kOverflowFileSectors = 8192;
inline constexpr uint32_t kOverflowBounceSectors = 32;
inline constexpr uint32_t kMaxOverflowFiles = 100;
inline constexpr uint32_t kNoOverflowFiles = 0x100;
inline constexpr uint32_t kExtendedSetup = 0x8000;

// Keeps an error on the file's drive mount (or the process's when none).
void SetFileError(FileHandle* h, uint32_t code);

// Overflow files allowed for `free_bytes` of temporary space: half of the
// 16 MiB files that fit, at most 100.
uint32_t OverflowCap(uint64_t free_bytes);

// The handle of a request's first argument when it is an open AV file
// (error 6 when not open, 1 when not an AV file), with the context set up.
FileHandle* AvFileOf(RequestContext& ctx, FsRequest& req);
inline AvFile* AvOf(FileHandle* h) { return h && h->state ? h->state->av.get() : nullptr; }

// Reserves the free space that can take a stream at `rate` continuously.
// False when nothing can be reserved.
bool ReserveExtents(RequestContext& ctx, uint32_t rate, std::vector<ReservedEntry>& out);
// Sum of the contiguous areas at `rate`, reserved and given back at once.
uint32_t ContiguousTotal(RequestContext& ctx, uint32_t rate);

// Ends the file's write stream on the drive and writes its lists back
// (AV_Flush's request; also run when an AV file is closed).
bool FinishWriteStream(RequestContext& ctx, FileHandle* h);

class AvStreamEngine final : public StreamEngine {
public:
    explicit AvStreamEngine(Frame& frame) : frame_(frame) {}
    ~AvStreamEngine() override;

    StreamCounters Counters() override;
    void WriteBehindStep() override;
    void ReadAheadStep() override;
    void RaiseFlush() override { flush_.store(true); }
    bool FlushRaised() override { return flush_.load(); }
    uint32_t Unwritten() override;
    FileHandle* WriteStreamFile() override { return write_file_.load(); }
    FileHandle* ReadStreamFile() override { return read_file_.load(); }
    void DropWriteStream() override;
    void DropReadStream() override;
    bool CloseStreamsOf(FileHandle* h) override;
    bool StatStream(FileHandle* h, uint8_t* stat48) override;
    void RefreshStreamStat(FileHandle* h) override;
    bool TellStream(FileHandle* h, uint64_t* position) override;

    // Caller's-thread halves of the exports.
    int BeginAvWrite(FileHandle* h, uint32_t rate, void* block8, int* total_out, uint32_t flags);
    int Write(FileHandle* h, const uint8_t* data, uint32_t sectors);
    int InitRead(FileHandle* h, uint32_t sector);
    int Read(FileHandle* h, uint8_t* buffer, uint32_t sectors);
    // True when `h` is the read stream's file and no damage is listed for
    // it: the damage query needs no request then.
    bool ReadStreamUndamaged(FileHandle* h);
    // Gives up the writer token and forgets the stream file.
    void EndWriteStream(FileHandle* h);

    // Disc information while the write stream runs. The first answer the
    // request gives from the stream's record is kept; later calls for the
    // stream's drive copy it with the reservation left now, without a
    // request. False: no kept record for that drive, ask the request.
    bool DiscInfoFromStream(const char* drive, FsDiscInfo* out);
    // The count that changes whenever the kept record is forgotten; read
    // before the request whose answer is to be kept.
    uint64_t DiscInfoEpoch();
    // Keeps a request's answer for `drive` when it came from the running
    // stream and nothing forgot the record since `epoch`.
    void KeepDiscInfo(const char* drive, const FsDiscInfo& answer, uint64_t epoch);

    // Worker side, used by the requests.
    void StartReadStream(FileHandle* h, uint32_t sector);
    uint32_t buffered() const { return filled_.load() - consumed_.load(); }

    static AvStreamEngine* Of(Frame& frame);

private:
    uint32_t Pending() const { return queued_.load() - done_.load(); }
    void ForgetDiscInfo();  // stream lock held
    // Ends the stream file's run; the stream lock makes sure no call
    // without a request still looks at the handle.
    void ClearWriteStream();
    bool CreateOverflowFile();
    void StopFileBuffering();
    void DiscardUnwritten();
    void DrainStep();
    void UpdateCachedSize();
    uint32_t StreamWrite(FileHandle* h, const uint8_t* data, uint32_t sectors);  // request 261, on the worker
    std::string OverflowPath(uint32_t index);

    Frame& frame_;
    // Write stream.
    std::unique_ptr<uint8_t[]> write_ring_;
    std::atomic<FileHandle*> write_file_{nullptr};
    std::atomic<uint32_t> queued_{0}, done_{0};
    uint32_t base_sector_ = 0;
    std::atomic<bool> flush_{false};
    uint32_t overflow_cap_ = 0;
    bool no_overflow_ = false;
    std::atomic<uint32_t> files_created_{0}, files_opened_{0};
    int write_fd_ = -1;
    uint32_t fill_ = 0;
    int drain_fd_ = -1;
    uint32_t drain_position_ = 0;
    std::atomic<uint32_t> overflow_sectors_{0};  // in overflow files, not yet drained
    std::atomic<uint32_t> spilled_{0};           // put into overflow files since the stream began
    uint32_t ring_offset_ = 0;  // file sectors (after the base) before ring counter 0: the spill before the ring's run
    int flush_failures_ = 0;
    std::unique_ptr<uint8_t[]> bounce_;
    std::string folder_;
    uint8_t write_stat_[48] = {};
    // Disc information kept for calls without a request (stream lock).
    std::optional<FsDiscInfo> kept_disc_info_;
    std::string kept_volume_name_;
    uint64_t disc_info_epoch_ = 0;
    // Read stream.
    std::atomic<FileHandle*> read_file_{nullptr};
    uint32_t read_start_ = 0;
    uint32_t read_size_ = 0;  // sectors
    std::atomic<uint32_t> filled_{0}, consumed_{0}, target_{0};
    bool positioned_ = false;
    uint8_t read_stat_[48] = {};
};

// Installs the stream engine and the stream requests.
void InstallAvStreamHandlers(Frame& frame);
void InstallAvWriteHandlers(Frame& frame);
void InstallAvReadHandlers(Frame& frame);

}  // namespace kiso::udf
