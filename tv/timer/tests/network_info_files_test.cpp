// The programme-information files of the station's recordings, byte for
// byte, through later passes, read back by the programme-information
// library as the recordings list reads them, and beside the viewer's own
// files, which they leave alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tv/proginfo.h"
#include "tv/media/ProgInfo/epg_records.h"
#include "tv/timer/tests/network_station_rig.h"

namespace kiso::timer {
namespace {

using test::StationRig;
namespace fs = std::filesystem;

// Binary mode keeps the CR LF pairs as stored, so comparisons see the real line ends. A path that
// cannot be opened gives an empty string, not an error of its own.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The unnamed stream closes at the end of the statement, so the bytes
// are on file before the next line of the test runs. The folder must exist already; a failed write
// is not reported.
void PutFile(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Recording 1001: Monday 21 December 2026 20:00-20:30, band 1 channel 5.
crn::CairnReserveRecord Recording(uint32_t quality = crn::kCairnQualityHigh) {
    crn::CairnReserveRecord r;
    r.number = 1001;
    r.start = {2026, 12, 21, 20, 0, 0, 0};
    r.end = {2026, 12, 21, 20, 30, 0, 0};
    r.amount48 = 1;
    r.quality = quality;
    r.band = crn::kCairnBandLow;
    r.channel = 5;
    return r;
}

// The block both writers put between genre and cast. It fits Recording() with its default quality
// only: 20:00 to 20:30 is 1800 seconds, 5 and its name come from the first row of the rig's
// station table, and 1001 is the record's number.
constexpr std::string_view kStationLines =
    "<STARTTIME>2026:12:21:20:00\r\n<ENDTIME>2026:12:21:20:30\r\n<DURATION>1800\r\n<CHANNEL>5\r\n"
    "<CHANNELNAME>ステーション5\r\n<CONTENTS>\r\n<QUALITY>高画質\r\n<NETINFO>CAIRN,1,Tessari\r\n<NETFILEID>1001\r\n";

TEST(NetworkInfoFiles, BothWritersByteForByte) {
    StationRig rig;
    rig.AddCompleted(Recording());
    // No reservation is given to this writer, so the file gets the placeholder title, genre 99 and
    // an empty cast.
    ASSERT_EQ(rig.recorder->WriteNetworkInfoFiles(), 1);
    const std::string file = rig.recordings() + "/1001.epg";
    EXPECT_EQ(FileText(file), "<TITLE>番組情報なし\r\n<GENRE>99\r\n" + std::string(kStationLines) + "<CAST>\r\n");

    // The reservation's title, genre and cast.
    test::ReservationKeyValues v;
    // Start and length agree with Recording(): 20:00 plus 1800 seconds is 20:30. The key is filled
    // by hand because the rig's AddKey leaves title, genre and cast at their defaults.
    v.start = testing::LocalTimeAt(2026, 12, 21, 20, 0);
    v.duration = 1800;
    v.name = "夜のドラマ";
    v.genre = "連続のドラマ";
    v.cast = "出演者";
    const std::string key = std::string(kTimerScheduleKey) + "\\4";
    test::WriteReservationKey(key, v);
    // The second writer targets the same 1001.epg and replaces all of it; nothing of the
    // placeholder text may remain.
    ASSERT_EQ(rig.recorder->WriteReservationInfoFile(1001, key, Recording()), 1);
    EXPECT_EQ(FileText(file), "<TITLE>夜のドラマ\r\n<GENRE>14\r\n" + std::string(kStationLines) + "<CAST>出演者\r\n");

    // Without the manager's duration the block is the two time lines.
    rig.Script("no_byte_to_time", 1);
    // The key "none" was never written, so this one call also covers a reservation that cannot be
    // read: title and cast stay empty and the genre falls back to 99.
    ASSERT_EQ(rig.recorder->WriteReservationInfoFile(1001, std::string(kTimerScheduleKey) + "\\none", Recording()), 1);
    EXPECT_EQ(FileText(file),
              "<TITLE>\r\n<GENRE>99\r\n<STARTTIME>2026:12:21:20:00\r\n<ENDTIME>2026:12:21:20:30\r\n<CAST>\r\n");

    // No recording folder.
    reg::Key k;
    reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, k);
    // The rig's constructor set this value, and both writers need it, so the removal has to come
    // last. They report it differently: the pass with -2, the single file with 0.
    k.DeleteValue("recpath");
    EXPECT_EQ(rig.recorder->WriteNetworkInfoFiles(), -2);
    EXPECT_EQ(rig.recorder->WriteReservationInfoFile(1001, key, Recording()), 0);
}

TEST(NetworkInfoFiles, LaterPassesKeepTheTitleUntilTheEndChanges) {
    StationRig rig;
    rig.AddCompleted(Recording());
    const std::string file = rig.recordings() + "/1001.epg";
    // 600 minutes after the rig's 10:00 is 20:00, and 30 minutes more give 20:30, the times of
    // Recording(). The title expected below is the default one of the key values.
    const std::string key = rig.AddKey(2, "4", 600, 30);
    ASSERT_EQ(rig.recorder->WriteReservationInfoFile(1001, key, Recording()), 1);
    // The pass finds a file whose end, 20:30, equals the station's, so the reservation's title
    // survives instead of turning into the placeholder.
    ASSERT_EQ(rig.recorder->WriteNetworkInfoFiles(), 1);
    std::string title;
    EXPECT_EQ(ReadInfoTag(file, "<TITLE>", title), 1);
    EXPECT_EQ(title, "ニュース7");

    // The station now holds recording 1001 with another end.
    StationRig changed;
    crn::CairnReserveRecord longer = Recording();
    longer.end.minute = 45;
    changed.AddCompleted(longer);
    fs::create_directories(changed.recordings());
    // The copy still says 20:30 while this station says 20:45. Number and start are unchanged, so
    // the differing end alone causes the rewrite, which drops the old title.
    fs::copy_file(file, changed.recordings() + "/1001.epg");
    ASSERT_EQ(changed.recorder->WriteNetworkInfoFiles(), 1);
    std::string end;
    EXPECT_EQ(ReadInfoTag(changed.recordings() + "/1001.epg", "<TITLE>", title), 1);
    EXPECT_EQ(ReadInfoTag(changed.recordings() + "/1001.epg", "<ENDTIME>", end), 1);
    EXPECT_EQ(title, "番組情報なし");
    EXPECT_EQ(end, "2026:12:21:20:45");

    // A tag no line holds leaves the value alone; a missing file reads 0.
    title = "unchanged";
    EXPECT_EQ(ReadInfoTag(file, "<RCX>", title), 1);
    EXPECT_EQ(title, "unchanged");
    EXPECT_EQ(ReadInfoTag(rig.recordings() + "/9.epg", "<TITLE>", title), 0);
}

TEST(NetworkInfoFiles, GenreCodes) {
    // Code 99 answers for the empty name and for names such as スポーツ, so it cannot be turned back
    // into one name. The last entry is spelled with a full-width minus, not the long-vowel mark;
    // retyping it would test another string.
    const std::pair<const char*, const char*> cases[] = {
        {"連続のドラマ", "14"}, {"スポーツ", "99"}, {"サッカー", "22"}, {"一般ドラマ", "11"},
        {"その他", "99"},       {"", "99"},         {"ト－ク番組", "80"},
    };
    for (auto [name, code] : cases) EXPECT_EQ(GenreCodeOf(name), code) << name;
}

TEST(NetworkInfoFiles, TheRecordingsListReadsThemThroughTheLibrary) {
    StationRig rig;
    // Economy instead of the default, so that the quality line is checked with a second value.
    rig.AddCompleted(Recording(crn::kCairnQualityEconomy));
    ASSERT_EQ(rig.recorder->WriteNetworkInfoFiles(), 1);
    // The function pointer fetched below is valid only while this object keeps the library open.
    dynlib::Library lib;
    ASSERT_EQ(lib.Open(test::TestBinFile("KISO_PROGINFO.so")), dynlib::Result::Ok) << lib.error();
    EPGINFO_GetEPGInfo_fn get = nullptr;
    ASSERT_EQ(lib.Function("EPGINFO_GetEPGInfo", get), dynlib::Result::Ok);
    // The caller owns the buffer and the library fills it. Its size and the version passed with
    // the call must belong together, or the decoding would read the wrong layout.
    std::array<uint8_t, KISO_PROGINFO_READ_RECORD_SIZE> record{};
    ASSERT_EQ(get((rig.recordings() + "/1001.epg").c_str(), KISO_PROGINFO_CALLER, KISO_PROGINFO_RECORD_VERSION,
                  record.data()),
              KISO_PROGINFO_OK);
    const proginfo::EpgInfo info = proginfo::DecodeReadRecord(record);
    EXPECT_EQ(info.title, "番組情報なし");
    EXPECT_EQ(info.quality, "節約");
    // substr(0, 5) is valid on an empty string too, so a missing value fails the comparison
    // instead of throwing.
    EXPECT_EQ(info.net_info.substr(0, 5), "CAIRN");
    EXPECT_EQ(info.net_file_id, "1001");
    EXPECT_EQ(info.duration, 1800);
    EXPECT_EQ(info.channel, 5);
    EXPECT_EQ(info.genre, 99);
}

TEST(NetworkInfoFiles, ThePassRemovesOnlyItsOwnFiles) {
    StationRig rig;
    const std::string dir = rig.recordings();
    fs::create_directories(dir);
    const std::string viewer_file = "<VERSION>2\r\n<TITLE>x\r\n<ENDTIME>2026:12:21:20:30\r\n";
    PutFile(dir + "/savebuffer.epg", viewer_file);
    // This name is all digits, like the station's 1001.epg, but the contents are the viewer's. A
    // pass that went by digits alone would delete it.
    PutFile(dir + "/261221200000.epg", viewer_file);
    // The station holds no recording 77, which makes this the one file due for removal.
    PutFile(dir + "/77.epg", "<TITLE>番組情報なし\r\n<ENDTIME>2026:12:01:20:30\r\n");
    PutFile(dir + "/notes.txt", "");

    // Nothing held by the station: only the station's old file goes.
    ASSERT_EQ(rig.recorder->WriteNetworkInfoFiles(), 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"261221200000.epg", "notes.txt", "savebuffer.epg"}));
    EXPECT_EQ(FileText(dir + "/savebuffer.epg"), viewer_file);

    // A file that cannot be written ends the pass and leaves no part behind.
    rig.AddCompleted(Recording());
    // A directory under the target's name makes the write fail whatever the user's rights are.
    fs::create_directory(dir + "/1001.epg");
    EXPECT_EQ(rig.recorder->WriteNetworkInfoFiles(), 0);
    // Without this the second listing would be added to the first.
    names.clear();
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // 1001.epg is the directory made above; any temporary file left by the failed write would show
    // up as an extra name.
    EXPECT_EQ(names, (std::vector<std::string>{"1001.epg", "261221200000.epg", "notes.txt", "savebuffer.epg"}));

    // A lost station: -1.
    fs::remove(dir + "/1001.epg");
    rig.Script("unplugged", 1);
    EXPECT_EQ(rig.recorder->WriteNetworkInfoFiles(), -1);
    EXPECT_EQ(rig.tray_state, 1);
}

}  // namespace
}  // namespace kiso::timer
