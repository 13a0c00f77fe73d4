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

// The text of an identifier; empty for an unknown one.
std::string_view LoadString(uint32_t id);

// The text with each "%d" replaced by the next number, in order ("%d" left
// over when the numbers run out stays as it is).
std::string FormatNumbers(std::string_view text, std::initializer_list<int> numbers);

// "\r\n[エラー種別 %d]" with the whole result below 256, else
// "\r\n[エラー種別 %d] [エラー詳細 %02d-%02d-%02d]" with the low byte and
// bytes 3, 2 and 1 of the result.
std::string EngineResultDetail(int32_t result);

}  // namespace kiso::tvapp
