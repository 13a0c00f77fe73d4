#include "tv/timer/timer_strings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kiso::timer {
namespace {

constexpr std::array<std::pair<uint32_t, std::string_view>, 34> kTimerStringTable{{
    {kMsgNoProgrammeInfo, "番組情報なし"},
    {kMsgQualityHigh, "高画質"},
    {kMsgQualityNormal, "標準"},
    {kMsgQualityEconomy, "節約"},
    {kMsgQualityUnknown, "不明"},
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
    {kMsgRecordingNotice,
     "あと約%d分で録画を開始します。\r\n録画中は番組表や、他のアプリケーションが動作していると画面が乱れる場合がありますので、"
     "他のアプリケーションをすべて終了してください。\r\nまた既に立ち上がっているLumoraはロックされます。"
     "なお、正常に録画を開始出来るように、モードは「テレビを見る」に切り換えてください。"},
    {kMsgNoticeCaption, "Lumora タイマー"},
    {kMsgGuideRunningAtRecording,
     "録画予約が入っていますがG-GUIDEが動作中のため開始することが出来ません。G-GUIDEを直ちに終了してください。\n"
     "また、G-GUIDE上から現在放送中の番組を録画予約した場合も直ちにG-GUIDEを終了してください。\n"
     "終了確認後、録画を開始します。（少し時間が掛かります）\n（識別番号 T-16）"},
    {kMsgViewerNotStarted, "予約が入っていますがLumoraを起動することが出来ませんでした。\n（識別番号 T-20）"},
    {kMsgRecordingNotTVMode,
     "%sで現時刻から始まる番組の録画予約が設定されていますが、\n「テレビを見る」以外のモードになっているため"
     "実行することが出来ません。\r\n録画したい場合は「テレビを見る」モードに切り換えて、手動で実行してください。\n"
     "（識別番号 T-26）"},
    {kMsgStartChannelNumber, "%dCH"},
    {kMsgStartSvideoInput, "S-ビデオ入力"},
    {kMsgStartCompositeInput, "ビデオ入力"},
    {kMsgViewingNotTVMode,
     "%sで現時刻から始まる番組の視聴予約が設定されていますが、\n「テレビを見る」以外のモードになっているため"
     "チャンネル変更することが出来ません。\r\n視聴したい場合は「テレビを見る」モードに切り換えて、"
     "手動でチャンネル変更してください。\n（識別番号 T-27）"},
    {kMsgGuideRunningAtViewing,
     "%sで現時刻から始まる番組の視聴予約が入っていますが\nG-GUIDEが動作中のため開始することが出来ませんでした。\n"
     "視聴するには、G-GUIDEを直ちに終了して\nチャンネルを合わせてください。（識別番号 T-31）"},
}};

}  // namespace

std::string_view TimerString(uint32_t id) {
    auto it = std::find_if(kTimerStringTable.begin(), kTimerStringTable.end(),
                           [id](const auto& e) { return e.first == id; });
    return it == kTimerStringTable.end() ? std::string_view() : it->second;
}

}  // namespace kiso::timer
