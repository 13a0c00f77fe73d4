// The viewer's string table: its message texts in UTF-8 by identifier, and
// the detail line added to a message that carries an engine result.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiso::tvapp {

// Captions.
inline constexpr uint32_t IDS_CAPTION_APP = 57344;      // "Lumora"
inline constexpr uint32_t IDS_CAPTION_WARNING = 57346;  // "警告"
inline constexpr uint32_t IDS_CAPTION_NOTICE = 57348;   // "お知らせ"
inline constexpr uint32_t IDS_CAPTION_CONFIRM = 57401;  // "確認"

// Texts of the mode commands.
inline constexpr uint32_t kTextNoSignalForTimeshift = 58001;
inline constexpr uint32_t kTextNoSpaceForTimeshift = 58002;
inline constexpr uint32_t kTextTimeshiftPreparing = 58003;
inline constexpr uint32_t kTextPlayFileMissing = 58004;
inline constexpr uint32_t kTextPlayFileUnplayable = 58005;
inline constexpr uint32_t kTextPlayStartFailed = 58006;
inline constexpr uint32_t kTextToDvdRam = 58007;
inline constexpr uint32_t kTextToDvdRamDone = 58008;
inline constexpr uint32_t kTextToHdd = 58009;
inline constexpr uint32_t kTextToHddDone = 58010;
inline constexpr uint32_t kTextSwitching = 58011;
// Texts of the playback commands, the engine's notices and the timers.
inline constexpr uint32_t kTextNoSignalRecordingStops = 58012;
inline constexpr uint32_t kTextNoSignalTimeshiftRecordingStops = 58013;
inline constexpr uint32_t kTextNoSignalTimeshiftStops = 58014;
inline constexpr uint32_t kTextDvdRamFull = 58015;
inline constexpr uint32_t kTextDvdRamTransferError = 57648;
inline constexpr uint32_t kTextDvdRamUnknownError = 58016;
inline constexpr uint32_t kTextStopTimerSet = 58017;
inline constexpr uint32_t kTextStopTimerOff = 58018;
inline constexpr uint32_t kTextStopTimerLeft = 58019;
inline constexpr uint32_t kTextStopTimerWarning = 58020;
inline constexpr uint32_t kTextClock = 58021;
inline constexpr uint32_t kTextBuffering = 58022;
inline constexpr uint32_t kTextTotalTime = 58023;
inline constexpr uint32_t kTextDiskFullTimeshift = 58024;
inline constexpr uint32_t kTextDiskFullRecording = 58025;
inline constexpr uint32_t kTextNetworkDiskFull = 58026;
inline constexpr uint32_t kTextNoSpaceLeft = 58027;
inline constexpr uint32_t kTextReservationRecording = 58028;
inline constexpr uint32_t kTextDvdRamSizeLimit = 58029;
inline constexpr uint32_t kTextDvdVrSizeLimit = 58030;
inline constexpr uint32_t kTextSixHourLimit = 58031;
inline constexpr uint32_t kTextMediaInfoFailed = 58032;
inline constexpr uint32_t kTextRecordableTime = 58033;
inline constexpr uint32_t kTextNetworkLost = 57528;

// The text of an identifier; empty for an unknown one.
std::string_view LoadString(uint32_t id);

// The text with each "%d" (or "%02d": two digits at least) replaced by the
// next number, in order (left over when the numbers run out, it stays).
std::string FormatNumbers(std::string_view text, std::initializer_list<int> numbers);

// The text with hours, minutes and seconds of `seconds` (none below 0).
std::string FormatHours(std::string_view text, int64_t seconds);

// "\r\n[エラー種別 %d]" with the whole result below 256, else
// "\r\n[エラー種別 %d] [エラー詳細 %02d-%02d-%02d]" with the low byte and
// bytes 3, 2 and 1 of the result.
std::string EngineResultDetail(int32_t result);

}  // namespace kiso::tvapp
