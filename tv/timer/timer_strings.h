// The reservation timer's own texts, looked up by their numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiso::timer {

// These numbers are the lookup keys of the string table, and the list is not in numeric order.
// Before adding one, search the whole list for it: the compiler accepts two constants with the
// same value, and the lookup would then give both the text of the earlier row.
inline constexpr uint32_t kMsgExitQuestion = 61204;
inline constexpr uint32_t kMsgDoneCaption = 61219;
inline constexpr uint32_t kMsgTimerCaption = 61205;
inline constexpr uint32_t kMsgWarningCaption = 61207;
// Needs four string arguments; the first is printed inside the square brackets.
inline constexpr uint32_t kMsgMissedReservation = 61220;
inline constexpr uint32_t kMsgKindRecording = 61221;
inline constexpr uint32_t kMsgKindViewing = 61222;
inline constexpr uint32_t kMsgMissedCaption = 61223;
inline constexpr uint32_t kMsgNoExitWhileRecording = 61227;
inline constexpr uint32_t kMsgMenuList = 61235;
inline constexpr uint32_t kMsgMenuCancel = 61236;
// Takes an integer and puts a space before the unit: 12 gives "12 CH". kMsgStartChannelNumber
// gives "12CH" for the same value, so the two are not interchangeable.
inline constexpr uint32_t kMsgChannelNumber = 61238;
inline constexpr uint32_t kMsgConfirmCaption = 61271;
inline constexpr uint32_t kMsgNoProgrammeInfo = 61274;
inline constexpr uint32_t kMsgInfoQualityHigh = 61275;
inline constexpr uint32_t kMsgInfoQualityNormal = 61276;
inline constexpr uint32_t kMsgInfoQualityEconomy = 61277;
inline constexpr uint32_t kMsgInfoQualityUnknown = 61278;
inline constexpr uint32_t kMsgStationUnreachable = 61279;
inline constexpr uint32_t kMsgMenuResetStation = 61280;
inline constexpr uint32_t kMsgResetStationQuestion = 61282;
inline constexpr uint32_t kMsgResetStationDone = 61283;
// Composite comes before S-video here, but kMsgStartSvideoInput and kMsgStartCompositeInput have
// the reverse order, so an offset worked out for one pair picks the wrong input in the other.
inline constexpr uint32_t kMsgCompositeInput = 61288;
inline constexpr uint32_t kMsgSvideoInput = 61289;
// Takes one integer, the minutes left before recording starts.
inline constexpr uint32_t kMsgRecordingNotice = 61225;
inline constexpr uint32_t kMsgNoticeCaption = 61226;
inline constexpr uint32_t kMsgGuideRunningAtRecording = 61229;
inline constexpr uint32_t kMsgViewerNotStarted = 61234;
inline constexpr uint32_t kMsgRecordingNotTVMode = 61290;
inline constexpr uint32_t kMsgStartChannelNumber = 61291;
inline constexpr uint32_t kMsgStartSvideoInput = 61292;
inline constexpr uint32_t kMsgStartCompositeInput = 61293;
inline constexpr uint32_t kMsgViewingNotTVMode = 61294;
inline constexpr uint32_t kMsgGuideRunningAtViewing = 61313;
// The manual reservation and reservation list dialogs.
inline constexpr uint32_t kMsgOverSixHours = 61208;
inline constexpr uint32_t kMsgBadStartTime = 61209;
inline constexpr uint32_t kMsgChannelInvalid = 61210;
inline constexpr uint32_t kMsgNoDiskRoom = 61211;
inline constexpr uint32_t kMsgInternalError = 61212;
inline constexpr uint32_t kMsgOverlap = 61213;
inline constexpr uint32_t kMsgTooMany = 61214;
inline constexpr uint32_t kMsgWriteFailed = 61215;
inline constexpr uint32_t kMsgStartPassed = 61216;
inline constexpr uint32_t kMsgGuideDelete = 61217;
inline constexpr uint32_t kMsgZeroTotal = 61218;
inline constexpr uint32_t kMsgNoName = 61224;
inline constexpr uint32_t kMsgNotInstalled = 61230;
// Takes hours, then minutes, with the minutes padded to two places by a space: 65 minutes passed
// as 1 and 5 gives "1時間 5分".
inline constexpr uint32_t kMsgHoursMinutes = 61231;
inline constexpr uint32_t kMsgNoFreeSpace = 61233;
inline constexpr uint32_t kMsgChannelGone = 61237;
// Takes year, month, day, hour and minute as integers, space-padded after the year: 2 March 2024,
// 9:05 gives "2024年 3月 2日  9時 5分".
inline constexpr uint32_t kMsgListDateTime = 61239;
inline constexpr uint32_t kMsgNoValue = 61240;
inline constexpr uint32_t kMsgListRecord = 61241;
inline constexpr uint32_t kMsgListView = 61242;
inline constexpr uint32_t kMsgQualityHigh = 61243;
inline constexpr uint32_t kMsgQualityStandard = 61244;
inline constexpr uint32_t kMsgQualitySaving = 61245;
inline constexpr uint32_t kMsgQualityUnknown = 61246;
inline constexpr uint32_t kMsgSourceGuide = 61247;
inline constexpr uint32_t kMsgSourceOther = 61248;
inline constexpr uint32_t kMsgColumnName = 61249;
inline constexpr uint32_t kMsgColumnChannel = 61250;
inline constexpr uint32_t kMsgColumnDate = 61251;
inline constexpr uint32_t kMsgColumnLength = 61252;
inline constexpr uint32_t kMsgColumnKind = 61253;
inline constexpr uint32_t kMsgColumnQuality = 61254;
inline constexpr uint32_t kMsgColumnSource = 61255;
inline constexpr uint32_t kMsgDateFormat = 61256;
inline constexpr uint32_t kMsgNotUpdated = 61258;
// Add a weekday counted from Sunday as 0: Wednesday is 3, giving 61262 and 水. The offset must stay
// within 0..6, as 7 gives 61266, the caption of the weekly column.
inline constexpr uint32_t kMsgSunday = 61259;  // 61259..61265: 日 月 火 水 木 金 土
inline constexpr uint32_t kMsgColumnWeekly = 61266;
inline constexpr uint32_t kMsgOnceOnly = 61267;
inline constexpr uint32_t kMsgNoDay = 61268;
inline constexpr uint32_t kMsgEditedStarted = 61269;
inline constexpr uint32_t kMsgDeleteQuestion = 61270;
inline constexpr uint32_t kMsgYes = 61272;
inline constexpr uint32_t kMsgNo = 61273;
inline constexpr uint32_t kMsgNotRegistered = 61284;
// Same sentence as kMsgOverSixHours without the identification number at its end, so a change of
// the limit has to be made in both.
inline constexpr uint32_t kMsgOverSixHoursStatus = 61285;
inline constexpr uint32_t kMsgScreenSaverPassword = 61286;
inline constexpr uint32_t kMsgGuideNotInstalled = 61295;
inline constexpr uint32_t kMsgGuideCannotRun = 61296;
inline constexpr uint32_t kMsgDvdRamTooLong = 61297;
inline constexpr uint32_t kMsgDvdRamTooLongStatus = 61298;
// Offsets run from 0 to 2; 3 would run on into 61302 and return the first HDD quality name.
inline constexpr uint32_t kMsgQualityXP = 61299;       // 61299..61301: XP SP LP
inline constexpr uint32_t kMsgQualityHddHigh = 61302;  // 61302..61304: 高画質 標準 節約
inline constexpr uint32_t kMsgDestinationHdd = 61308;
inline constexpr uint32_t kMsgDestinationDvdRam = 61309;
// Offsets run from 0 to 2; 3 gives 61313, the long kMsgGuideRunningAtViewing message, rather than
// an empty text.
inline constexpr uint32_t kMsgDvdRamOneHour = 61310;  // 61310..61312: 約１時間 約２時間 約４時間
inline constexpr uint32_t kMsgDvdRamFreeSpace = 61314;

// The tray icon's tip and the frame's title.
inline constexpr const char* kTimerTitle = "Lumora タイマー";

// The text of a number; empty for a number the table does not hold.
std::string_view TimerString(uint32_t id);

}  // namespace kiso::timer
