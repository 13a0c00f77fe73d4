// The channel-setting library KISO_SCAN.so: one modal dialog in which the
// user picks the reception area, scans for receivable channels, assigns a
// station, display channel and position to each and saves the station
// table. Everything that touches the tuner is done by the caller through
// the table of callbacks handed in; the library only shows, checks and
// stores.
//
// Both records stay inside one process and are native: pointers and
// window ids are 64-bit. Windows are identified by 64-bit numbers: the
// video window by its X11 window id, the dialog that receives the scan's
// messages by its platform/msg window id.
#pragma once

#include <cstdint>

#include "kiso/export.h"

// The scan's messages to `notifyWindow`: progress (wParam percent done)
// and the end of a pass (lParam 114: stopped because a reservation began).
inline constexpr uint32_t WM_KISO_TVAPI_TUNE_END = 0x0400 + 4099;       // 5123
inline constexpr uint32_t WM_KISO_TVAPI_TUNE_PROGRESS = 0x0400 + 4100;  // 5124
inline constexpr int64_t kTuneEndReservation = 114;

// Size of the dialog's video window, in which the caller shows its picture.
inline constexpr int kScanVideoWidth = 282;
inline constexpr int kScanVideoHeight = 198;

// Room of the scan's buffer of found channel numbers.
inline constexpr int32_t kAutoScanRoom = 80;

#pragma pack(push, 1)
// One scan pass, byte-packed: the window follows the band byte directly.
struct AutoScanRequest {
    int32_t* foundChannels;  // kAutoScanRoom entries, zeroed before each pass
    int32_t count;           // room on the way in, channels found at the end
    uint8_t band;            // 1 terrestrial, 2 cable
    uint64_t notifyWindow;   // the dialog's msg window
};
#pragma pack(pop)
static_assert(sizeof(AutoScanRequest) == 21, "the scan request is byte-packed");

// Input kinds of the callbacks: 1 antenna (terrestrial), 2 cable.
// Frequencies are in kHz. A null entry is skipped, except that
// autoScanHook is called whenever startAutoScan is set.
struct ChannelSetupTable {
    int (*attachVideo)(uint64_t videoWindow);                  // 0
    int (*tune)(int kind, int channel);                        // 1
    int (*getFrequency)(int kind, int channel);                // 2: 0 none
    int (*getStandardFrequency)(int kind, int channel);        // 3: 0 none
    int (*setFrequency)(int kind, int channel, int frequency); // 4
    int (*detachVideo)();                                      // 5
    intptr_t reserved;                                         // 6: 0
    int (*startAutoScan)(AutoScanRequest* request);            // 7: non-zero when started
    void (*autoScanHook)(int ended);                           // 8: 0 before, 1 after a scan
    int (*repaintVideo)(uint64_t videoWindow, void* dc);       // 9
    intptr_t areaCode;                                         // 10: area to preselect, 0 none
};
static_assert(sizeof(ChannelSetupTable) == 11 * sizeof(void*), "eleven entries");

// Results of KISO_SCANDoModal (low 16 bits).
inline constexpr int kScanResultCancelled = 0;
inline constexpr int kScanResultSaved = 1;
inline constexpr int kScanResultStoreFailed = 5;

// Runs the dialog modally on the calling thread (Qt's GUI thread; a
// QApplication must exist). `table` may be null (all entries 0); `unused`
// is not read.
KISO_CAPI int32_t KISO_SCANDoModal(const ChannelSetupTable* table, void* unused);
typedef int32_t KisoScanDoModalFn(const ChannelSetupTable* table, void* unused);
