#include "tv/timer/timer_strings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kiso::timer {
namespace {

constexpr std::array<std::pair<uint32_t, std::string_view>, 19> kTimerStringTable{{
    {kMsgExitQuestion,
     "Lumora タイマーを終了すると正常に予約処理することが出来ません。\r\nLumoraおよびEPGも起動することは出来ません。\r\n"
     "以後正常に動作させるためには再起動するかログインしなおす必要があります。\r\n終了しますか？\n（識別番号 T-1）"},
    {kMsgTimerCaption, "Lumora タイマー"},
    {kMsgWarningCaption, "警告"},
    {kMsgDoneCaption, "確認"},
    {kMsgMissedReservation,
     "予約設定時刻が過ぎてしまったため予約処理が出来ませんでした。\r\n\r\n    [%s] %s　%s\r\n    %s ～      "
     "（識別番号 T-13）"},
    {kMsgKindRecording, "録画予約"},
    {kMsgKindViewing, "視聴予約"},
    {kMsgMissedCaption, "予約処理の失敗"},
    {kMsgNoExitWhileRecording, "予約録画中はLumora タイマーを終了することはできません。"},
    {kMsgMenuList, "予約一覧"},
    {kMsgMenuCancel, "キャンセル"},
    {kMsgChannelNumber, "%d CH"},
    {kMsgConfirmCaption, "確認"},
    {kMsgStationUnreachable, "ﾜｲﾔﾚｽTVｽﾃｰｼｮﾝと通信できません。予約録画設定機能は利用できません"},
    {kMsgMenuResetStation, "ワイヤレスTVステーションのネットワーク設定を初期状態に戻す"},
    {kMsgResetStationQuestion,
     "お客様の設定変更に不整合があった場合や一旦設定後、ワイヤレスTVステーションやＰＣの設定を一方だけ、\n"
     "工場出荷時に戻すと、通信ができなくなる場合があります。\nＰＣとワイヤレスＴＶステーションの設定を工場出荷時に戻す"
     "ことができます。\n詳しくはワイヤレスＴＶステーションの取扱説明書をご覧ください。\n設定を初期化しますか？"},
    {kMsgResetStationDone,
     "設定を初期化しました。\nワイヤレスTVステーションの設定も工場出荷時に戻してください。\n"
     "詳しくはワイヤレスTVステーションの取扱説明書をご覧ください。"},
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
