// The one transfer of the process (a disc export to a folder or an import
// from one): its worker thread, progress, last error and cancel, the
// settings the next transfer takes (manufacturer id, program list,
// navigation only), and the transfer commands of the fsio table. Every
// field another thread reads is an atomic; the settings change only while
// no transfer runs and each transfer works on a copy of them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "dvdvr/avfs/avfs_status.h"
#include "platform/sync/event.h"

namespace kiso::avfs {

inline constexpr Status kCancelled = 0xC0000131;
inline constexpr Status kShortAvWrite = 0xC0000021;
inline constexpr Status kTargetExists = kTableFull;  // 0xC0000014
inline constexpr Status kNoSpace = kWriteNotBegun;   // 0xC0000050
inline constexpr uint32_t kCancelFlags = 0xC0000000;

inline constexpr size_t kManufacturerIdSize = 32;
inline constexpr uint32_t kMaxListedPrograms = 99;

// Transfer-settings selectors.
inline constexpr uint32_t kSetManufacturerId = 0x10000001;
inline constexpr uint32_t kSetProgram = 0x10000000;

// What one transfer takes of the settings when it starts.
struct TransferSettings {
    std::array<uint8_t, kManufacturerIdSize> manufacturer{};
    std::array<uint8_t, kMaxListedPrograms> programs{};
    uint32_t program_count = 0;
    bool nav_only = false;
};

// Claims the transfer for a start in the caller's thread: kBusy while one
// runs (its state is left alone), else the worker of an ended transfer is
// joined, the progress, last error and IFO byte count are cleared, and the
// settings are copied out. The caller then launches the worker or gives
// the claim back with its failure.
Status ClaimTransfer(uint32_t flags, TransferSettings* settings);
// Gives a claim back after a start that failed: the code becomes the last
// error and the event, when given, is set.
Status FailTransferStart(Status code, sync::Event* done);
// Runs the worker; kNotFound when the thread cannot be made (the caller
// then gives the claim back).
Status LaunchTransfer(std::function<void()> work);
// The worker's last act: the transfer is marked ended, then the event set.
void EndTransfer(sync::Event* done);
// Cancels a running transfer and joins its worker (plug-in unload).
void TransferShutdown();

void SetTransferSlot(uint32_t slot);
void SetTransferTotal(uint64_t sectors);
void AddTransferred(uint64_t sectors);
void SetTransferError(Status code);
Status TransferError();
void SetTransferIfoBytes(uint32_t bytes);
bool TransferCancelled();

// Percent done as the control command answers it: transferred x 100 /
// total + 1 (0 for a total of 0).
uint32_t TransferProgress(uint64_t transferred, uint64_t total);
// PIFSIO_CMD_TRANSFER_CONTROL: the answer to a query (internal code for
// query 3).
uint32_t TransferControl(uint32_t query);
// PIFSIO_CMD_TRANSFER_SETTINGS: 0 or an internal code.
Status TransferSetting(uint32_t selector, const void* data);

// Largest VRO piece an export writes on a FAT-family folder.
inline constexpr uint64_t kPieceSectors = 1000000;
// Test seams: a piece size used on every file system (0: the real rule),
// and a pause once the transferred count reaches `pause_at`: the worker
// sets `paused` and waits for `resume`.
struct TransferTestHooks {
    std::atomic<uint64_t> piece_sectors{0};
    std::atomic<uint64_t> pause_at{UINT64_MAX};
    sync::Event paused{true};
    sync::Event resume{true};
    std::atomic<int32_t> write_failure_countdown{0};
};
TransferTestHooks& TransferHooks();
// The worker's check after every block it moved.
void TransferCheckpoint();

}  // namespace kiso::avfs
