// The transfer commands of the fsio table: import, export, transfer
// control and settings, for the drive ports only.
#include <cstdint>
#include <string>

#include "dvdvr/avfs/disc_transfer.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/pi_results.h"
#include "dvdvr/avfs/pi_transfer.h"
#include "dvdvr/avfs/transfer_state.h"

namespace kiso::avfs {

namespace {

constexpr int32_t kCmdImportFirst = 0x100000, kCmdImportLast = 0x100003;
constexpr int32_t kCmdImportUnchangedFirst = 0x1100000, kCmdImportUnchangedLast = 0x1100003;
constexpr int32_t kCmdExport = 0x200000, kCmdExportOverwrite = 0x200001;
constexpr int32_t kCmdControl = 0x300000, kCmdSettings = 0x400000;
constexpr uint32_t kUnchangedBit = 0x1000000;
constexpr uint32_t kWarningBits = 0xBEFF0000;

bool IsImport(int32_t c) {
    return (c >= kCmdImportFirst && c <= kCmdImportLast) || (c >= kCmdImportUnchangedFirst && c <= kCmdImportUnchangedLast);
}

uint32_t ImportFlags(int32_t command) {
    const auto c = static_cast<uint32_t>(command);
    // The flags come from single bits of the command: 0x1100003 sets all three, 0x100002 only 0x10
    // and 0x100000 none.
    return ((c & kUnchangedBit) ? kImportUnchanged : 0) | ((c & 1) ? kImportReplace : 0) | ((c & 2) ? 0x10 : 0);
}

}  // namespace

bool IsTransferCommand(int32_t command) {
    return IsImport(command) || command == kCmdExport || command == kCmdExportOverwrite || command == kCmdControl ||
           command == kCmdSettings;
}

PiResult TransferCommand(const vr::PortInfo& port, int32_t command, void* in, void* out) {
    if (IsFolderPort(port)) return kPiNotSupported;
    // Module 1 gives "A:". The folder's 100 has no drive letter, so it must be turned away first.
    const std::string drive{static_cast<char>('A' + port.moduleId - 1), ':'};
    auto* event = static_cast<sync::Event*>(out);
    const auto* folder = static_cast<const char*>(in);
    if (IsImport(command)) return TranslateB(AVFS_ImportDisc(drive.c_str(), folder, event, ImportFlags(command)));
    if (command == kCmdExport || command == kCmdExportOverwrite)
        return TranslateB(
            AVFS_ExportDisc(drive.c_str(), folder, event, command == kCmdExportOverwrite ? kExportOverwrite : 0));
    // Import and export have already returned, passing their pointers on unchecked. The remaining
    // commands read a selector through in and write through out, so both are required.
    if (!in || !out) return kPiBadArgument;
    const uint32_t selector = *static_cast<const uint32_t*>(in);
    if (command == kCmdSettings) return TranslateB(TransferSetting(selector, out));
    uint32_t answer = TransferControl(selector);
    // For selector 3 the answer is a status, translated unless all the warning bits are set.
    // 0xC0000015 masks to 0x80000000 and becomes -20, while 0xBEFF0001 passes unchanged.
    if (selector == 3 && (answer & kWarningBits) != kWarningBits) answer = static_cast<uint32_t>(TranslateB(answer));
    *static_cast<uint32_t*>(out) = answer;
    // The call itself succeeds whatever the answer, so callers must look in out for a transfer's
    // error.
    return kPiOk;
}

}  // namespace kiso::avfs
