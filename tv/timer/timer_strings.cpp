/*
 * Turns a message number into the Japanese text stored for it. The texts sit in one constant
 * table, compiled in as string literals, and TimerString walks that table from the front until a
 * number matches. The numbers come from the constants in timer_strings.h, so a new text needs a
 * constant there and a row here. Nothing is formatted, copied or allocated on the way: rows with
 * placeholders go out as they are, and filling them is left to the caller. There is no state to
 * set up first, so lookups can run in any order and from several threads at once.
 */
#include "tv/timer/timer_strings.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kiso::timer {
namespace {

// Rows need not be in numeric order: 61274 stands before 61204, so a binary search would miss
// entries unless the table were sorted first. Two rows with one number would compile, and the
// later one would be unreachable. The placeholders are a contract with the formatting call:
// kMsgMissedReservation takes four strings, kMsgListDateTime five integers, and kMsgDateFormat
// holds strftime-style date conversions. A changed count or order here has to be matched where the
// text is formatted. Some texts, such as the exit question, mix CR LF with bare LF breaks.
constexpr std::pair<uint32_t, std::string_view> kTimerStringTable[] = {
    {kMsgNoProgrammeInfo, "番組情報なし"},
    {kMsgInfoQualityHigh, "高画質"},
    {kMsgInfoQualityNormal, "標準"},
    {kMsgInfoQualityEconomy, "節約"},
    {kMsgInfoQualityUnknown, "不明"},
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
    // The manual reservation dialog.
    {kMsgOverSixHours, "６時間を越える予約を設定することは出来ません。（識別番号 T-3）"},
    {kMsgBadStartTime, "開始時刻の設定が正しくありません。もう一度確認してください。\n（識別番号 T-4）"},
    {kMsgChannelInvalid, "指定したチャンネルは現在無効です。Lumoraのチャンネル設定を確認してください。\n（識別番号 T-5）"},
    {kMsgNoDiskRoom, "ディスクの残り容量が不足しているため予約を登録することが出来ません。\n（識別番号 T-6）"},
    {kMsgInternalError, "内部エラーのため予約の登録に失敗しました。\n（識別番号 T-7）"},
    {kMsgOverlap, "予約が重なるため登録することが出来ません。\n（識別番号 T-22）"},
    {kMsgTooMany, "登録されている予約数が上限に達しているため新たに登録することが出来ません。\n（識別番号 T-9）"},
    {kMsgWriteFailed,
     "録画の登録に失敗しました。制限ユーザーの場合、登録に失敗する可能性があります。\n（識別番号 T-8）"},
    {kMsgStartPassed, "過去の番組または現在放送中の番組を予約することは出来ません。\n（識別番号 T-10）"},
    {kMsgGuideDelete,
     "G-GUIDEで登録した予約はここから削除することは出来ません。番組表を起動して削除してください。\n"
     "（識別番号 T-11）"},
    {kMsgZeroTotal, "総時間が0分になっています。終了時刻を正しく設定してください。\n（識別番号 T-12）"},
    {kMsgNoName, "番組名の欄に少なくとも1文字以上入力してください。\n（識別番号 T-14）"},
    {kMsgNotInstalled, "Lumoraが正しくインストールされていません。\n（識別番号 T-17）"},
    {kMsgHoursMinutes, "%d時間%2d分"},
    {kMsgNoFreeSpace,
     "空き容量が取得できません。録画先に指定しているパスが削除されている可能性があります。\n（識別番号 T-19）"},
    {kMsgChannelGone, "現在無効なチャンネル"},
    {kMsgListDateTime, "%04d年%2d月%2d日 %2d時%2d分"},
    {kMsgNoValue, "---"},
    {kMsgListRecord, "録画"},
    {kMsgListView, "視聴"},
    {kMsgQualityHigh, "高画質"},
    {kMsgQualityStandard, "標準"},
    {kMsgQualitySaving, "節約"},
    {kMsgQualityUnknown, "不明"},
    {kMsgSourceGuide, "G-GUIDE"},
    {kMsgSourceOther, "その他"},
    {kMsgColumnName, "番組名"},
    {kMsgColumnChannel, "チャンネル"},
    {kMsgColumnDate, "日時"},
    {kMsgColumnLength, "長さ（分）"},
    {kMsgColumnKind, "種類"},
    {kMsgColumnQuality, "画質"},
    {kMsgColumnSource, "方式"},
    {kMsgDateFormat, "%Y年 %#m月 %#d日"},
    {kMsgNotUpdated,
     "予約を更新することが出来ませんでした。予約設定時刻を過ぎてしまった可能性があります。\n（識別番号 T-23）"},
    {kMsgSunday, "日"},
    {kMsgSunday + 1, "月"},
    {kMsgSunday + 2, "火"},
    {kMsgSunday + 3, "水"},
    {kMsgSunday + 4, "木"},
    {kMsgSunday + 5, "金"},
    {kMsgSunday + 6, "土"},
    {kMsgColumnWeekly, "毎週実行"},
    {kMsgOnceOnly, " 一度だけ実行"},
    {kMsgNoDay, "＿"},
    {kMsgEditedStarted, "編集中の予約の実行時間になりました。キャンセルしてください。"},
    {kMsgDeleteQuestion, "本当に削除してもよろしいですか？"},
    {kMsgYes, "はい"},
    {kMsgNo, "いいえ"},
    {kMsgNotRegistered, "未登録"},
    {kMsgOverSixHoursStatus, "６時間を越える予約を設定することは出来ません。"},
    {kMsgScreenSaverPassword,
     "スクリーンセーバーのパスワード保護が有効になっています。予約の時刻にパスワードの入力を求められると、"
     "Lumoraが正しく予約を実行できない場合があります。\n（識別番号 T-24）"},
    {kMsgGuideNotInstalled, "G-GUIDEが正しくインストールされていません。\n（識別番号 T-28）"},
    {kMsgGuideCannotRun,
     "現在Lumoraが動作中で、かつG-GUIDEが動作できない状態になっているため、移動することが出来ません。\n"
     "（識別番号 T-29）"},
    {kMsgDvdRamTooLong,
     "指定した画質と録画時間の組み合わせでは、DVD-RAMディスクに収まりません。画質を落とすか、録画時間を短くするか、"
     "録画先を「HDD」にしてください。（識別番号 T-30）"},
    {kMsgDvdRamTooLongStatus, "指定した画質と録画時間ではDVD-RAMディスクに収まりません"},
    {kMsgQualityXP, "XP"},
    {kMsgQualityXP + 1, "SP"},
    {kMsgQualityXP + 2, "LP"},
    {kMsgQualityHddHigh, "高画質"},
    {kMsgQualityHddHigh + 1, "標準"},
    {kMsgQualityHddHigh + 2, "節約"},
    {kMsgDestinationHdd, "HDD"},
    {kMsgDestinationDvdRam, "DVD-RAM"},
    {kMsgDvdRamOneHour, "約１時間"},
    {kMsgDvdRamOneHour + 1, "約２時間"},
    {kMsgDvdRamOneHour + 2, "約４時間"},
    {kMsgDvdRamFreeSpace,
     "DVD-RAMディスクに録画します。予約の時刻までに、録画に十分な空き容量のあるDVD-RAMディスクを"
     "ドライブに入れておいてください。\n（識別番号 T-32）"},
};

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and the caller frees
// nothing. For a row found in the table a terminator follows the text, so data() can serve as a C
// string. The empty view from a miss has a null data(), so check empty() before handing data() to
// a printf-style call.
std::string_view TimerString(uint32_t id) {
    // The comparison looks at the number alone, and the scan stops at the first match. Blocks such
    // as the weekdays need no special case, since kMsgSunday + 3 is stored as its own row under
    // 61262.
    auto it = std::find_if(std::begin(kTimerStringTable), std::end(kTimerStringTable),
                           [id](const auto& e) { return e.first == id; });
    // The end test has to come before it->second, because end points past the last row and must
    // not be dereferenced. As an example, 61257 lies between two used numbers but has no row, so
    // it yields the empty view instead of a neighbour's text.
    return it == std::end(kTimerStringTable) ? std::string_view() : it->second;
}

}  // namespace kiso::timer
