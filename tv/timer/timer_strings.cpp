#include "tv/timer/timer_strings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kiso::timer {
namespace {

constexpr std::array<std::pair<uint32_t, std::string_view>, 7> kTimerStringTable{{
    {kMsgMissedReservation,
     "予約設定時刻が過ぎてしまったため予約処理が出来ませんでした。\r\n\r\n    [%s] %s　%s\r\n    %s ～      "
     "（識別番号 T-13）"},
    {kMsgKindRecording, "録画予約"},
    {kMsgKindViewing, "視聴予約"},
    {kMsgMissedCaption, "予約処理の失敗"},
    {kMsgChannelNumber, "%d CH"},
    {kMsgCompositeInput, "ビデオ入力"},
    {kMsgSvideoInput, "S-ビデオ入力"},
}};

}  // namespace

std::string_view TimerString(uint32_t id) {
    auto it = std::find_if(kTimerStringTable.begin(), kTimerStringTable.end(),
                           [id](const auto& e) { return e.first == id; });
    return it == kTimerStringTable.end() ? std::string_view() : it->second;
}

}  // namespace kiso::timer
