/*
 * Keeps the message texts in a constant table of ids and texts and finds them by linear search.
 * FormatString builds on LoadString: it fetches the template and fills its placeholders in one
 * pass. The views LoadString returns point at string literals, so they stay valid for the whole
 * run.
 */
#include "tv/channels/LmraChk/lmra_strings.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace kiso::lmrachk {
namespace {

// The array size is written out and must grow with the rows; too few rows would leave entries with
// a null text.
constexpr std::array<std::pair<uint32_t, const char*>, 19> kLmraStrings = {{
    {57745, "Lumora タイマー がスタートアップに登録されていなければ、Lumoraを起動することは出来ません。"
            "再登録しますか？"},
    {57746, "Lumora 設定チェック"},
    {57748, "Lumora タイマー のスタートアップ登録に失敗しました。"},
    {57749, "Lumora タイマー をスタートアップに登録しました。"},
    {57750, "Lumora が正しくインストールされていません。"},
    {57751, "スタートメニューに表示されている「%s」を実行するまでLumoraを起動することは出来ません。"
            "まず「%s」を実行してください。"},
    {57752, " %s ( %s )  [ %s ]\n"},
    {57753, "再生"},
    {57754, "録音"},
    {57755, "ボリュームコントロールの次の音量が 0 になっています。\n適切な音量に設定してください。\n\n%s"},
    {57756, "全モードで音声が出力されなくなります。"},
    {57757, "ライブモード（録画）・タイムシフトモードで音声が録音されなくなります。"},
    {57758, "ライブモードでテレビ放送の音声が出力されなくなります。"},
    {57759, "ライブモードで S-ビデオ・ビデオの音声が録音されなくなります。"},
    {57760, "ライブモードで S-ビデオ・ビデオの音声が出力されなくなります。"},
    {57761, "タイムシフトモード・プレイモードで音声が出力されなくなります。"},
    {57762, "ライブモード（録画）・タイムシフトモードで音声が録音されなくなります。"},
    {57763, "ライブモードで音声が出力されなくなります。"},
    {57764, "タイムシフトモード・プレイモードで音声が出力されなくなります。"},
}};

}  // namespace

std::string_view LoadString(uint32_t id) {
    for (const auto& [key, text] : kLmraStrings) {
        if (key == id) return text;
    }
    return {};
}

std::string FormatString(uint32_t id, std::initializer_list<std::string_view> args) {
    const std::string_view format = LoadString(id);
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            // Placeholders beyond the last argument become empty, and surplus arguments are
            // ignored.
            if (next != args.end()) out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace kiso::lmrachk
