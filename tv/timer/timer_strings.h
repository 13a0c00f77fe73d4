// The reservation timer's own texts, looked up by their numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiso::timer {

inline constexpr uint32_t kMsgExitQuestion = 61204;
inline constexpr uint32_t kMsgDoneCaption = 61219;
inline constexpr uint32_t kMsgTimerCaption = 61205;
inline constexpr uint32_t kMsgWarningCaption = 61207;
inline constexpr uint32_t kMsgMissedReservation = 61220;
inline constexpr uint32_t kMsgKindRecording = 61221;
inline constexpr uint32_t kMsgKindViewing = 61222;
inline constexpr uint32_t kMsgMissedCaption = 61223;
inline constexpr uint32_t kMsgNoExitWhileRecording = 61227;
inline constexpr uint32_t kMsgMenuList = 61235;
inline constexpr uint32_t kMsgMenuCancel = 61236;
inline constexpr uint32_t kMsgChannelNumber = 61238;
inline constexpr uint32_t kMsgConfirmCaption = 61271;
inline constexpr uint32_t kMsgNoProgrammeInfo = 61274;
inline constexpr uint32_t kMsgQualityHigh = 61275;
inline constexpr uint32_t kMsgQualityNormal = 61276;
inline constexpr uint32_t kMsgQualityEconomy = 61277;
inline constexpr uint32_t kMsgQualityUnknown = 61278;
inline constexpr uint32_t kMsgStationUnreachable = 61279;
inline constexpr uint32_t kMsgMenuResetStation = 61280;
inline constexpr uint32_t kMsgResetStationQuestion = 61282;
inline constexpr uint32_t kMsgResetStationDone = 61283;
inline constexpr uint32_t kMsgCompositeInput = 61288;
inline constexpr uint32_t kMsgSvideoInput = 61289;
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

// The tray icon's tip and the frame's title.
inline constexpr const char* kTimerTitle = "Lumora タイマー";

// The text of a number; empty for a number the table does not hold.
std::string_view TimerString(uint32_t id);

}  // namespace kiso::timer
