#include "tv/app/guide/genres.h"

namespace kiso::guide {
namespace {

struct Entry {
    std::string_view text;
    const char* code;
};

// The guide's words, in the order they are tried. Some are written with the
// full-width hyphen "－" where others have the long-vowel mark "ー", as the
// guide writes them.
constexpr Entry kWords[] = {
    {"映画", "01"}, {"一般ドラマ", "11"}, {"時代劇", "12"}, {"外国ドラマ", "13"}, {"のドラマ", "14"},
    {"野球", "21"}, {"サッカ", "22"}, {"ゴルフ", "23"}, {"相撲", "24"}, {"陸上競技", "25"},
    {"バレ－", "26"}, {"テニス", "27"}, {"ラグビ－", "28"}, {"アメリカン", "29"}, {"バスケットボ", "30"},
    {"スキ", "31"},
    {"モ－タ－スポ－ツ", "32"}, {"水泳", "33"}, {"ボクシング", "34"}, {"プロレスリング", "35"}, {"武道", "36"},
    {"競馬", "37"}, {"その他スポ－ツ", "38"}, {"オリンピック", "50"}, {"音楽", "04"}, {"バラエティ", "62"},
    {"クイズ", "63"}, {"コ－ナ－あり", "64"}, {"コ－ナ－なし", "65"},
    {"ニュ－ス", "66"}, {"料理", "67"}, {"ドキュメンタリ－", "68"}, {"寄席", "69"}, {"アニメ", "70"},
    {"旅行", "71"}, {"趣味", "72"}, {"ファッション", "73"}, {"幼児", "74"}, {"自然", "75"}, {"皇室", "76"},
    {"劇場", "77"}, {"政治", "78"}, {"ショッピング", "79"}, {"ト－ク", "80"},
};

// Names by code, in the order the codes are tried.
constexpr Entry kNames[] = {
    {"01", "映画"}, {"11", "一般ドラマ"}, {"12", "時代劇"}, {"13", "外国ドラマ"}, {"14", "その他のドラマ"},
    {"21", "野球"}, {"22", "サッカー"}, {"23", "ゴルフ"}, {"24", "相撲"}, {"25", "陸上競技"},
    {"26", "バレー"}, {"27", "テニス"}, {"28", "ラグビー"}, {"29", "アメリカン・フットボール"},
    {"30", "バスケットボール"}, {"31", "スキー・スケート"}, {"32", "モータースポーツ"}, {"33", "水泳"},
    {"34", "ボクシング"}, {"35", "プロレスリング"}, {"36", "柔道・剣道・空手・Ｋ１"},
    {"37", "競馬・競輪・競艇・オートレース"}, {"38", "その他のスポ－ツ"},
    {"50", "オリンピック"}, {"04", "音楽"}, {"62", "バラエティ"}, {"63", "クイズ"},
    {"64", "ワイドショー,料理コーナーあり"}, {"65", "ワイドショー,料理コーナーなし"}, {"66", "ニュース・報道"},
    {"67", "料理"}, {"68", "ドキュメンタリー・ルポルタージュ"}, {"69", "寄席・演芸・能・歌舞伎"},
    {"70", "アニメ・漫画"}, {"71", "旅行・紀行・食べ歩き"}, {"72", "趣味・生活・健康・実用"},
    {"73", "ファッション"}, {"74", "幼児・子供向け"}, {"75", "自然・科学・教養"}, {"76", "皇室"},
    {"77", "劇場・舞台中継"}, {"78", "政治・経済"}, {"79", "ショッピング"}, {"80", "トーク"},
};

}  // namespace

// UTF-8 never lets a character's bytes start inside another character, so
// a byte search finds whole characters only.
const char* GetGenreCodeFromText(std::string_view text) {
    for (const Entry& e : kWords)
        if (text.find(e.text) != std::string_view::npos) return e.code;
    return "99";
}

void GetGenreNameFromCode(std::string* name, std::string_view code) {
    for (const Entry& e : kNames) {
        if (code.find(e.text) != std::string_view::npos) {
            *name = e.code;
            return;
        }
    }
    *name = "その他";
}

}  // namespace kiso::guide
