/*
 * Holds the state of the single transfer and hands it from the starting thread to the worker and
 * back. A start claims the transfer, then either launches the worker or gives the claim back; the
 * worker reports through the setters, polls for a cancel and finishes with EndTransfer. start_mu
 * serialises starts, joins and settings, while control queries read the atomics without it. The
 * worker's own calls take no lock, because a claim or a shutdown may be joining it with start_mu
 * held.
 */
#include "dvdvr/avfs/transfer_state.h"

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/nav_info.h"
#include "platform/dynlib/library_lifetime.h"

namespace kiso::avfs {

namespace {

struct TransferState {
    std::mutex start_mu;  // starts, joins and the settings
    std::thread worker;
    // True from the claim on, before a thread exists, until EndTransfer() or FailTransferStart().
    std::atomic<bool> running{false};
    std::atomic<uint32_t> flags{0};
    // 0 until the transfer names its disc, and again once it ends.
    std::atomic<uint32_t> slot{0};
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> transferred{0};
    std::atomic<Status> last_error{kOk};
    std::atomic<uint32_t> ifo_bytes{0};
    TransferSettings settings;  // under start_mu
    TransferTestHooks hooks;
};

// Never destroyed: a worker still running at exit must find it.
TransferState& State() {
    static dynlib::Immortal<TransferState> state;
    return *state;
}

// Call with start_mu held. An ended thread stays joinable, and assigning a new std::thread over it
// would terminate the process.
void JoinEnded(TransferState& s) {
    if (s.worker.joinable()) s.worker.join();
}

// The transfer's disc already holds a DVD-VR file.
bool DiscHoldsFiles(uint32_t slot) {
    uint8_t stat[kFileStatSize] = {};
    for (const char* path : {kIfoPath, kBupPath, FileTypePath(kTypeMovie), FileTypePath(kTypeStill),
                             FileTypePath(kTypeAudio)})
        if (AVFS_StatFile(slot, path, stat) == kOk) return true;
    return false;
}

}  // namespace

Status ClaimTransfer(uint32_t flags, TransferSettings* settings) {
    TransferState& s = State();
    std::lock_guard l(s.start_mu);
    if (s.running.load()) return kBusy;
    JoinEnded(s);
    s.last_error = kOk;
    s.ifo_bytes = 0;
    s.slot = 0;
    s.total = 0;
    s.transferred = 0;
    s.flags = flags;
    // The settings are copied, not cleared, so they also apply to later transfers until changed.
    if (settings) *settings = s.settings;
    // Set last: a query that sees this claim running also sees the cleared counters.
    s.running = true;
    return kOk;
}

Status FailTransferStart(Status code, sync::Event* done) {
    TransferState& s = State();
    s.last_error = code;
    s.slot = 0;
    s.running = false;
    if (done) done->Set();
    return code;
}

Status LaunchTransfer(std::function<void()> work) {
    TransferState& s = State();
    std::lock_guard l(s.start_mu);
    try {
        s.worker = std::thread(std::move(work));
    } catch (const std::system_error&) {
        return kNotFound;
    }
    return kOk;
}

void EndTransfer(sync::Event* done) {
    TransferState& s = State();
    s.slot = 0;
    s.running = false;
    if (done) done->Set();
}

void TransferShutdown() {
    TransferState& s = State();
    std::lock_guard l(s.start_mu);
    // Cancelling overwrites the start flags. It comes before the wake-up below so that a worker
    // held in TransferCheckpoint() finds the cancel when it goes on.
    if (s.running.load()) s.flags = kCancelFlags;
    s.hooks.resume.Set();
    JoinEnded(s);
}

void SetTransferSlot(uint32_t slot) { State().slot = slot; }
void SetTransferTotal(uint64_t sectors) { State().total = sectors; }
void AddTransferred(uint64_t sectors) { State().transferred += sectors; }
void SetTransferError(Status code) { State().last_error = code; }
Status TransferError() { return State().last_error.load(); }
void SetTransferIfoBytes(uint32_t bytes) { State().ifo_bytes = bytes; }
// An exact comparison, not a bit test: start flags with further bits set do not read as a cancel.
bool TransferCancelled() { return State().flags.load() == kCancelFlags; }

uint32_t TransferProgress(uint64_t transferred, uint64_t total) {
    // Multiplying first keeps the fraction: 50 of 200 gives 26. The count runs from 1 at the start
    // to 101 when all is moved.
    return total == 0 ? 0 : static_cast<uint32_t>(transferred * 100 / total + 1);
}

uint32_t TransferControl(uint32_t query) {
    TransferState& s = State();
    const bool running = s.running.load();
    switch (query) {
        case 1:
            if (running) s.flags = kCancelFlags;
            return 0;
        case 2: return running ? static_cast<uint32_t>(s.total.load()) : 0;
        // Answered after the end too; the error and the IFO byte count stay until the next claim.
        case 3: return s.last_error.load();
        case 4: {
            if (!running) return 0;
            const uint32_t slot = s.slot.load();
            // The transfer runs but has not named its disc yet.
            if (slot == 0) return kNotFound;
            return DiscHoldsFiles(slot) ? kTargetExists : kOk;
        }
        case 5: return s.ifo_bytes.load();
        // Every other query number asks for progress.
        default: return running ? TransferProgress(s.transferred.load(), s.total.load()) : 0;
    }
}

Status TransferSetting(uint32_t selector, const void* data) {
    TransferState& s = State();
    std::lock_guard l(s.start_mu);
    if (s.running.load()) return kBusy;
    if ((selector != kSetManufacturerId && selector != kSetProgram) || !data) return kBadArgument;
    if (selector == kSetManufacturerId) {
        // `data` must hold 32 bytes for this selector, and one byte for the program selector.
        std::memcpy(s.settings.manufacturer.data(), data, kManufacturerIdSize);
        return kOk;
    }
    const uint8_t value = *static_cast<const uint8_t*>(data);
    TransferSettings& t = s.settings;
    // 0xFF and 0xFE switch navigation only off and on, 0 empties the list, and 1 to 0xFD are
    // appended. Sending 0, 3, 7 leaves a list of 3 and 7.
    switch (value) {
        case 0xFF: t.nav_only = false; break;
        case 0xFE: t.nav_only = true; break;
        case 0:
            t.programs.fill(0);
            t.program_count = 0;
            break;
        default:
            if (t.program_count >= kMaxListedPrograms) return kBadArgument;
            t.programs[t.program_count++] = value;
    }
    return kOk;
}

TransferTestHooks& TransferHooks() { return State().hooks; }

void TransferCheckpoint() {
    TransferState& s = State();
    uint64_t at = s.hooks.pause_at.load();
    if (at == UINT64_MAX || s.transferred.load() < at) return;
    // The exchange disarms the pause, so one setting of pause_at stops the worker once and later
    // blocks pass.
    if (!s.hooks.pause_at.compare_exchange_strong(at, UINT64_MAX)) return;
    s.hooks.paused.Set();
    s.hooks.resume.Wait();
}

}  // namespace kiso::avfs
