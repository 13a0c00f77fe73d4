// The channel-setting dialog offscreen, with recording fake callbacks and a
// CP932 area file: rows, the stored table read and written back (checked
// with the sqlite3 tool), both scan passes, area numbering, the OK checks
// and the store, the registration dialog driven by clicks, and the library
// loaded as the viewer loads it.
#include <dlfcn.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QScreen>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msg/message_queue.h"
#include "platform/qt/message_box.h"
#include "platform/qt/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/testing/command_output.h"
#include "platform/process/spawn.h"
#include "platform/testing/file_lines.h"
#include "platform/testing/qt_run_for.h"
#include "platform/testing/temp_home.h"
#include "platform/testing/xvfb_server.h"
#include "tv/channels/KISO_SCAN/channel_regist_dlg.h"
#include "tv/channels/KISO_SCAN/channel_setting_dlg.h"
#include "tv/channels/KISO_SCAN/scan_strings.h"
#include "tv/channels/tests/area_test_support.h"

namespace kiso::scan {
namespace {

// Two areas: Tokyo (45) with three stations, Osaka (130) with one.
const char* const kScanAreaTable =
    "地域コード\t地域名\t番号\t\n"
    "45\t東京\t1\t\n"
    "\t\t\tＮＨＫ総合\t1\t27\t1\t\n"
    "\t\t\tＮＨＫ教育\t2\t26\t2\t\n"
    "\t\t\t日本テレビ\t4\t25\t4\t\n"
    "130\t大阪\t2\t\n"
    "\t\t\tＭＢＳ\t4\t16\t4\t\n";

// Parent key of the per-position keys: position 5 lives under this path with "\5" appended. The
// area's "zipcode" is a value of this key itself.
constexpr const char* kPosTable = "Software\\Corvane\\KQ-Kiso\\1.0\\postable";
// The standard frequency the fakes give for every channel. Fine tuning moves from here in steps of
// 30 kHz, so step 149 is 91250 + 4470 = 95720.
constexpr int kStandardKhz = 91250;

// What the fake callbacks saw, in order, and what they answer.
struct ScanFakes {
    // One line per callback that acts on the tuner or the scan, in call order. The two frequency
    // getters leave no line, so tests can compare the whole list without counting queries.
    std::vector<std::string> calls;
    int startResult = 1;
    // A single frequency shared by all channels: FakeSetFrequency overwrites it and
    // FakeGetFrequency returns it whatever the channel. A value set in one registration is
    // therefore what the next one opens with.
    int inUseKhz = kStandardKhz;
    // The request handed over by the dialog, not owned here. EndPass writes its results through
    // this pointer, so a scan must have been started before it is called.
    AutoScanRequest* request = nullptr;
};
// The callbacks are plain function pointers without a context argument, so they reach the running
// test's record through this global. It has to be set before a dialog is opened and stay set until
// the dialog is destroyed.
ScanFakes* g_scanFakes = nullptr;

void Note(const std::string& s) { g_scanFakes->calls.push_back(s); }
int FakeAttach(uint64_t w) {
    // The window id differs from run to run, so the note keeps just whether it was zero.
    Note(w ? "attach" : "attach 0");
    return 1;
}
int FakeTune(int kind, int ch) {
    Note("tune " + std::to_string(kind) + " " + std::to_string(ch));
    return 1;
}
int FakeGetFrequency(int, int) { return g_scanFakes->inUseKhz; }
int FakeGetStandard(int, int) { return kStandardKhz; }
int FakeSetFrequency(int kind, int ch, int khz) {
    Note("freq " + std::to_string(kind) + " " + std::to_string(ch) + " " + std::to_string(khz));
    // Stored as the frequency in use, so a later FakeGetFrequency sees what the dialog set, as
    // with a real tuner.
    g_scanFakes->inUseKhz = khz;
    return 1;
}
int FakeDetach() {
    Note("detach");
    return 1;
}
// Starts nothing by itself: it keeps the request and returns the prepared answer. The pass stays
// open until the test ends it with EndPass; a startResult of 0 plays a scan that cannot start.
int FakeStartScan(AutoScanRequest* r) {
    Note("scan " + std::to_string(r->band) + " " + std::to_string(r->count));
    g_scanFakes->request = r;
    return g_scanFakes->startResult;
}
void FakeHook(int phase) { Note("hook " + std::to_string(phase)); }

// Value-initialised, so whatever is not set here stays null or 0. With `scan` false there is no
// startAutoScan, and the dialog then shows the stored table instead of scanning; areaCode stays 0
// unless a test sets it.
ChannelSetupTable FakeTable(bool scan) {
    ChannelSetupTable t{};
    t.attachVideo = FakeAttach;
    t.tune = FakeTune;
    t.getFrequency = FakeGetFrequency;
    t.getStandardFrequency = FakeGetStandard;
    t.setFrequency = FakeSetFrequency;
    t.detachVideo = FakeDetach;
    if (scan) {
        t.startAutoScan = FakeStartScan;
        t.autoScanHook = FakeHook;
    }
    return t;
}

// Each test gets its own home folder with registry and area file, the recording fakes, and a hook
// in place of real message boxes. A test queues Yes/No answers, opens the dialog, ends scan passes
// by hand and then compares the recorded calls and box ids.
class ChannelSetting : public ::testing::Test {
protected:
    void SetUp() override {
        g_scanFakes = &fakes_;
        const std::string data = home_.path() + "/data";
        std::filesystem::create_directories(data);
        // The area file is written in CP932, while the table above is UTF-8 source text; the
        // conversion lets the tests cover the dialog's decoding of Japanese names too.
        kiso::channels::testing::WriteBytes(data + "/GemTVCH.dat", kiso::channels::testing::ToCp932(kScanAreaTable));
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", key), reg::kOk);
        ASSERT_EQ(key.SetString("APP_PATH", data), reg::kOk);
        // Boxes are recognised by their text: one that equals string 1 to 16 is recorded under
        // that id. A text matching none of them leaves no entry, and a text shared by two ids
        // would leave two.
        qt::SetMessageBoxHook([this](const qt::BoxRequest& r) {
            for (int id = 1; id <= 16; ++id)
                if (r.text == ScanString(id)) boxes_.push_back(id);
            if (r.style & qt::MB_YESNO) {
                // Yes/No boxes use up the queued answers from the front; with none left the answer
                // is No. A scan test that queues nothing thus declines the cable pass.
                const int a = answers_.empty() ? qt::IDNO : answers_.front();
                if (!answers_.empty()) answers_.erase(answers_.begin());
                return a;
            }
            return qt::IDOK;
        });
    }
    void TearDown() override {
        qt::SetMessageBoxHook({});
        // The dialog's end calls the detach callback, which writes through g_scanFakes. It must
        // therefore be destroyed before that pointer is cleared below.
        dlg_.reset();
        reg::CloseAll();
        g_scanFakes = nullptr;
    }

    CChannelSettingDlg& Open(const ChannelSetupTable& table) {
        // The new dialog is constructed before the assignment destroys a previous one, and the
        // previous one's "detach" is noted before the new one is initialised. Tests that compare
        // the calls of a single dialog reset dlg_ first.
        dlg_ = std::make_unique<CChannelSettingDlg>(table);
        dlg_->Initialize();
        dlg_->show();
        return *dlg_;
    }
    // The end of a scan pass with these channel numbers found.
    void EndPass(const std::vector<int32_t>& found, int64_t lparam = 0) {
        ASSERT_NE(fakes_.request, nullptr);
        // The results go into the request before the message is sent, because the dialog reads
        // them while handling it. `found` has to fit the request's buffer; nothing here checks its
        // length.
        for (size_t i = 0; i < found.size(); ++i) fakes_.request->foundChannels[i] = found[i];
        // The same field goes both ways: the dialog starts a pass with 80 in it, and the end of
        // the pass leaves the number found.
        fakes_.request->count = int32_t(found.size());
        // The message is handled before this returns. With Yes queued, the cable question is
        // answered and the second pass already started by then, so the next EndPass fills the
        // request of band 2.
        msg::SendMessage(dlg_->messageWindow(), WM_KISO_TVAPI_TUNE_END, 0, lparam);
    }
    // Needs a filled list: QTableWidget::item gives null for a cell without an item, so this must
    // not be called while the list has no rows.
    std::string Cell(int row, int column) const { return dlg_->list()->item(row, column)->text().toStdString(); }
    std::vector<int> ViewableRows() const {
        std::vector<int> rows;
        for (int r = 0; r < kReceiveRows; ++r)
            if (dlg_->viewable(r)) rows.push_back(r);
        return rows;
    }
    void SelectRow(int row) { dlg_->list()->selectRow(row); }
    void ChooseArea(const char* name) {
        // An unknown name gives index -1, which clears the choice. OnAreaChanged is called
        // directly because Qt signals no change when the index is already the current one, and
        // tests also use this to number the rows again under the same area.
        dlg_->areaCombo()->setCurrentIndex(dlg_->areaCombo()->findText(QString::fromUtf8(name)));
        dlg_->OnAreaChanged();
    }
    // Writes a station as it lies in the registry, so `tune` is the stored number and not a row:
    // 27 is terrestrial 27 in row 26, 113 is cable 13 in row 62 (113 - 51).
    static void StoreStation(int position, uint32_t tune, uint32_t disp, const std::string& name) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, std::string(kPosTable) + "\\" + std::to_string(position), key),
                  reg::kOk);
        ASSERT_EQ(key.SetDword("tuneCh", tune), reg::kOk);
        ASSERT_EQ(key.SetDword("dispCh", disp), reg::kOk);
        ASSERT_EQ(key.SetString("stName", name), reg::kOk);
    }
    static void StoreZip(uint32_t zip) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, kPosTable, key), reg::kOk);
        ASSERT_EQ(key.SetDword("zipcode", zip), reg::kOk);
    }
    // The machine database's values as the sqlite3 tool reads them (one
    // run): a DWORD as its decimal number, a string as its text.
    void ReadWithTool() {
        // Our own keys are closed before another process opens the database, so the check rests on
        // what is in the file and not on state held here.
        reg::CloseAll();
        tool_.clear();
        // The data comes out as hex digits, so a newline or a bar inside a station name cannot be
        // mistaken for the end of a line or a field.
        const std::string out = kiso::testing::CommandOutput(
            std::string(KISO_SQLITE3) + " '" + home_.path() +
            "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT lkey, lname, type, hex(data) FROM vals;\"");
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(at, end - at);
            at = end + 1;
            // The tool prints lkey|lname|type|hex, so three bars part the four fields.
            const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
            if (c == std::string::npos) continue;
            const std::string type = line.substr(b + 1, c - b - 1), hex = line.substr(c + 1);
            std::string bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
            std::string value = bytes;
            // Type 4 is a DWORD, stored with its lowest byte first: the bytes 71 00 00 00 become
            // "113". Other types keep their bytes as text.
            if (type == "4") {
                uint32_t v = 0;
                for (size_t i = 0; i < 4 && i < bytes.size(); ++i) v |= uint32_t(uint8_t(bytes[i])) << (8 * i);
                value = std::to_string(v);
            }
            tool_[line.substr(0, a) + "|" + line.substr(a + 1, b - a - 1)] = value;
        }
    }
    // A value read by ReadWithTool, "-" when absent.
    std::string ToolValue(const std::string& key, const std::string& name) const {
        // The map's keys are taken from the database's lkey and lname columns, which hold
        // lower-case names. The name asked for is lowered in the same way, so callers can write
        // "tuneCh" as the dialog does.
        std::string k = key + "|" + name;
        for (char& ch : k) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const auto it = tool_.find(k);
        return it == tool_.end() ? "-" : it->second;
    }
    std::string PosValue(int position, const std::string& name) const {
        return ToolValue(std::string(kPosTable) + "\\" + std::to_string(position), name);
    }
    bool HaveTool() const {
        // KISO_SQLITE3 comes from the build. CMake leaves a value ending in NOTFOUND when it did
        // not find the program, and tests needing the tool are then skipped.
        return !std::string(KISO_SQLITE3).empty() && !std::string(KISO_SQLITE3).ends_with("NOTFOUND");
    }

    // Declared first and so destroyed last: the registry and the area file lie below this folder
    // and must outlast the dialog and the other members.
    kiso::testing::TempHome home_;
    ScanFakes fakes_;
    std::vector<int> boxes_;
    // Answers to coming Yes/No boxes, first one first; the hook removes each as it is used.
    std::vector<int> answers_;
    std::map<std::string, std::string> tool_;
    std::unique_ptr<CChannelSettingDlg> dlg_;
};

// Takes a stored table through the dialog and back. Tuning number 113 must land in row 62 and 27
// in row 26, while 500 would be row 449 and has no place. Storing must give the same numbers at
// the same positions and zeros everywhere else.
TEST_F(ChannelSetting, RowsAndTheStoredTableRoundTrip) {
    if (!HaveTool()) GTEST_SKIP() << "sqlite3 not installed";
    StoreZip(45);
    StoreStation(5, 113, 13, "ケーブル 13");  // cable 13
    StoreStation(1, 27, 1, "ＮＨＫ総合");
    StoreStation(9, 500, 9, "no such row");  // names no receive channel: dropped
    Open(FakeTable(false));
    EXPECT_EQ(dlg_->list()->rowCount(), 113);
    struct RowCase { int row; const char* input; const char* channel; };
    // The two ends of both ranges, where an off-by-one would show: row 61 is the last terrestrial
    // channel, 62, and row 62 the first cable channel, 62 - 49 = 13.
    for (const RowCase& c : {RowCase{0, "アンテナ", "1"}, RowCase{61, "アンテナ", "62"}, RowCase{62, "ケーブル", "13"},
                             RowCase{112, "ケーブル", "63"}}) {
        EXPECT_EQ(Cell(c.row, kColInput), c.input) << c.row;
        EXPECT_EQ(Cell(c.row, kColChannel), c.channel) << c.row;
    }
    EXPECT_EQ(ViewableRows(), (std::vector<int>{26, 62}));
    EXPECT_EQ(dlg_->areaCombo()->currentText().toStdString(), "東京");
    EXPECT_EQ(Cell(62, kColName), "ケーブル 13");
    EXPECT_EQ(Cell(62, kColDispCh), "13");
    EXPECT_EQ(Cell(62, kColPosition), "5");
    EXPECT_FALSE(dlg_->settingButton()->isEnabled());
    // Without a scan the dialog attaches the video and does nothing more: no hook, no tuning and
    // no scan call.
    EXPECT_EQ(fakes_.calls, (std::vector<std::string>{"attach"}));

    // The guide's own area: "045" is area 45, so it stays and is not updated.
    reg::Key config;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Gemstar\\GuidePlus\\QELKISO\\CONFIG", config),
              reg::kOk);
    ASSERT_EQ(config.SetString("zipcode", "045"), reg::kOk);
    // The guide's library is the fake, logging the custom channels.
    const std::string guide = home_.path() + "/guide";
    std::filesystem::create_directories(guide);
    // The guide program's folder gets the fake under the file name the dialog loads, and APP_PATH
    // below points to it. It writes its log to the file named in the environment, which is set
    // just for the store.
    std::filesystem::copy_file(FAKE_EPGDATAENG, guide + "/epgdataeng.so");
    reg::Key app;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath", app),
              reg::kOk);
    ASSERT_EQ(app.SetString("APP_PATH", guide), reg::kOk);
    const std::string log = home_.path() + "/epg.log";
    ::setenv("KISO_FAKE_EPG_LOG", log.c_str(), 1);

    dlg_->OnOk();
    ::unsetenv("KISO_FAKE_EPG_LOG");
    EXPECT_EQ(dlg_->result(), kScanResultSaved);
    EXPECT_TRUE(boxes_.empty());
    ReadWithTool();
    EXPECT_EQ(ToolValue(kPosTable, "zipcode"), "45");
    EXPECT_EQ(PosValue(5, "tuneCh"), "113");
    EXPECT_EQ(PosValue(5, "dispCh"), "13");
    EXPECT_EQ(PosValue(5, "stName"), "ケーブル 13");
    EXPECT_EQ(PosValue(1, "tuneCh"), "27");
    // Three kinds of unused position: 2 never held a station, 9 held the one dropped on reading,
    // and 124 is the last of the table. All must exist with zeroed values, so nothing of the old
    // station at 9 survives.
    for (int unused : {2, 9, 124}) {
        EXPECT_EQ(PosValue(unused, "dispCh"), "0") << unused;
        EXPECT_EQ(PosValue(unused, "tuneCh"), "0") << unused;
        EXPECT_EQ(PosValue(unused, "stName"), "") << unused;
        EXPECT_EQ(PosValue(unused, "stCode"), "0") << unused;
    }
    // The table ends at 124, so the store must not have made a key for 125.
    EXPECT_EQ(PosValue(125, "dispCh"), "-");
    const std::string cfg = "Software\\Gemstar\\GuidePlus\\QELKISO\\CONFIG";
    // Both sides are compared as numbers, so "045" equals 45 and counts as unchanged. The flag is
    // still written, as 0.
    EXPECT_EQ(ToolValue(cfg, "zipUpdate"), "0");
    EXPECT_EQ(ToolValue(cfg, "zipcode"), "045");
    // Only ＮＨＫ総合 is a station of the area: its area display channel 1, ours 1.
    EXPECT_EQ(kiso::testing::FileLines(log), (std::vector<std::string>{"custom 1 1"}));

    // Saved again under Osaka (130): the guide's area is updated.
    dlg_.reset();
    Open(FakeTable(false));
    ChooseArea("大阪");
    dlg_->OnOk();
    EXPECT_EQ(dlg_->result(), kScanResultSaved);
    ReadWithTool();
    EXPECT_EQ(ToolValue(cfg, "zipUpdate"), "1");
    EXPECT_EQ(ToolValue(cfg, "zipcode"), "130");
    EXPECT_EQ(ToolValue(kPosTable, "zipcode"), "130");
}

// Runs whole scans from start to end, with the expected rows, boxes and callback order for each.
// Box 4 is the cable question, 12 follows when neither pass found a channel, and 5 asks for an
// area because none is preselected or stored.
TEST_F(ChannelSetting, ScanPassesTable) {
    struct PassCase {
        const char* what;
        std::vector<int32_t> terrestrial;
        bool cable;  // answer Yes to the cable question
        std::vector<int32_t> cableFound;
        std::vector<int> viewable;
        std::vector<int> boxes;
        std::vector<std::string> calls;
    };
    // Channels outside a band's range are ignored: terrestrial 70, and cable 64 and 12, mark no
    // row, while cable 13 and 63 mark rows 62 and 112. The hook brackets the whole scan, not each
    // pass. "tune 1 1" follows a pass once some row is viewable, even when that row is a cable
    // one.
    const std::vector<PassCase> cases = {
        {"both passes find channels", {1, 3, 12}, true, {13, 63, 64, 12}, {0, 2, 11, 62, 112}, {4, 5},
         {"hook 0", "scan 1 80", "attach", "tune 1 1", "scan 2 80", "tune 1 1", "hook 1"}},
        {"terrestrial only", {1, 3, 12}, false, {}, {0, 2, 11}, {4, 5},
         {"hook 0", "scan 1 80", "attach", "tune 1 1", "hook 1"}},
        {"nothing in both passes", {}, true, {}, {}, {4, 12, 5},
         {"hook 0", "scan 1 80", "attach", "scan 2 80", "hook 1"}},
        {"nothing, no cable pass", {}, false, {}, {}, {4, 12, 5}, {"hook 0", "scan 1 80", "attach", "hook 1"}},
        {"cable only", {70}, true, {20}, {69}, {4, 5}, {"hook 0", "scan 1 80", "attach", "scan 2 80", "tune 1 1", "hook 1"}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigned in place, so g_scanFakes still points at the record. It also drops the "detach"
        // left by the previous round's dialog.
        fakes_ = ScanFakes{};
        boxes_.clear();
        answers_ = {c.cable ? qt::IDYES : qt::IDNO};
        Open(FakeTable(true));
        EXPECT_EQ(dlg_->statusText()->text().toStdString(), ScanString(8));
        EXPECT_FALSE(dlg_->okButton()->isEnabled());
        EXPECT_FALSE(dlg_->cancelButton()->isEnabled());
        EXPECT_EQ(dlg_->areaCombo()->count(), 0);  // not filled during the scan
        // The progress message carries the bar's value in its first parameter.
        msg::SendMessage(dlg_->messageWindow(), WM_KISO_TVAPI_TUNE_PROGRESS, 42, 0);
        EXPECT_EQ(dlg_->progress()->value(), 42);
        EndPass(c.terrestrial);
        if (c.cable) {
            // The second pass has started inside the EndPass above, so status text and band must
            // already be those of the cable scan.
            EXPECT_EQ(dlg_->statusText()->text().toStdString(), ScanString(9));
            EXPECT_EQ(dlg_->scanRequest().band, 2);
            EndPass(c.cableFound);
        }
        EXPECT_EQ(ViewableRows(), c.viewable);
        EXPECT_EQ(boxes_, c.boxes);
        EXPECT_EQ(fakes_.calls, c.calls);
        EXPECT_TRUE(dlg_->okButton()->isEnabled());
        EXPECT_EQ(dlg_->statusText()->text().toStdString(), "");
        // The two areas of the test file; the list is filled after the last pass, which makes a
        // non-empty list a sign that the scan is over.
        EXPECT_EQ(dlg_->areaCombo()->count(), 2);
        // Destroyed here and not by the next Open, which would put this dialog's "detach" into the
        // next round's fresh list.
        dlg_.reset();
    }
}

TEST_F(ChannelSetting, AScanStoppedByAReservationClosesTheDialog) {
    Open(FakeTable(true));
    // The reservation flag outweighs the results: although channel 1 is reported, there is no
    // cable question and no second pass, just box 13 and the end of the dialog.
    EndPass({1}, kTuneEndReservation);
    EXPECT_EQ(boxes_, (std::vector<int>{13}));
    EXPECT_EQ(dlg_->result(), kScanResultCancelled);
    EXPECT_FALSE(dlg_->isVisible());
}

// A scan that cannot start, or an area file that cannot be read, leaves
// the dialog without rows; only Cancel leads out.
TEST_F(ChannelSetting, WithoutScanOrAreaFileOnlyCancelLeadsOut) {
    fakes_.startResult = 0;
    Open(FakeTable(true));
    EXPECT_EQ(dlg_->list()->rowCount(), 0);
    EXPECT_EQ(dlg_->areaCombo()->count(), 0);
    EXPECT_TRUE(dlg_->cancelButton()->isEnabled());
    std::filesystem::remove(home_.path() + "/data/GemTVCH.dat");
    // The programs' folder holds our own area file, which a name without a
    // folder also finds: open from a folder without one.
    const std::filesystem::path programs_folder = std::filesystem::current_path();
    std::filesystem::current_path(home_.path());
    // Forgets the first dialog's scan calls, so what is compared below starts with its destruction
    // inside Open.
    fakes_.calls.clear();
    Open(FakeTable(false));
    // Restored before any check, since the working folder belongs to the whole process and later
    // tests rely on it.
    std::filesystem::current_path(programs_folder);
    EXPECT_EQ(dlg_->list()->rowCount(), 0);
    EXPECT_EQ(dlg_->areaCombo()->count(), 0);
    EXPECT_EQ(fakes_.calls, (std::vector<std::string>{"detach"}));  // the first dialog's end only
    dlg_->OnOk();
    // The list is not cleared anywhere in this test, so a lone 6 also shows that neither failed
    // opening raised one of the numbered boxes. OK is refused because no area can be chosen.
    EXPECT_EQ(boxes_, (std::vector<int>{6}));
    QTest::mouseClick(dlg_->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dlg_->result(), kScanResultCancelled);
}

// Numbering gives the area's own stations their numbers first, here 1, 2 and 4 for rows 26, 25 and
// 24. Other viewable rows then take their own channel number if it is free, else the lowest free
// one.
TEST_F(ChannelSetting, ChoosingAnAreaNumbersTheScannedRows) {
    ChannelSetupTable table = FakeTable(true);
    table.areaCode = 45;  // preselected after the scan
    answers_ = {qt::IDYES};
    Open(table);
    // Terrestrial 27 and 20 are rows 26 and 19; cable 20 in the next pass is row 69. Both 20s want
    // the same number, and the terrestrial row comes first.
    EndPass({27, 20});
    EndPass({20});
    // Just the cable question: with area 45 preselected there is nothing to ask the user, so box 5
    // must stay away.
    EXPECT_EQ(boxes_, (std::vector<int>{4}));
    EXPECT_EQ(dlg_->areaCombo()->currentText().toStdString(), "東京");
    struct Numbered { int row; const char* name; const char* disp; const char* pos; };
    for (const Numbered& n : {Numbered{26, "ＮＨＫ総合", "1", "1"},    // the area's own station
                              Numbered{19, "アンテナ 20", "20", "20"},  // free numbers: its own
                              Numbered{69, "ケーブル 20", "3", "3"},    // 20 taken: the lowest free
                              Numbered{25, "ＮＨＫ教育", "2", "2"}}) {  // not viewable, still shown
        EXPECT_EQ(Cell(n.row, kColName), n.name) << n.row;
        EXPECT_EQ(Cell(n.row, kColDispCh), n.disp) << n.row;
        EXPECT_EQ(Cell(n.row, kColPosition), n.pos) << n.row;
    }
    // Without an area code and no stored area, the user is asked to choose.
    dlg_.reset();
    boxes_.clear();
    answers_ = {qt::IDNO};
    Open(FakeTable(true));
    EndPass({20});
    EXPECT_EQ(boxes_, (std::vector<int>{4, 5}));
    EXPECT_EQ(dlg_->areaCombo()->currentIndex(), -1);
    ChooseArea("東京");
    EXPECT_EQ(Cell(19, kColDispCh), "20");
}

// Walks through the refusals of OK by removing one cause after another, so each call meets the
// next check. The viewable rows are 26, 25 and 2; Tokyo numbers them 1, 2 and 3.
TEST_F(ChannelSetting, OkRefusesInOrderAndWritesNothing) {
    answers_ = {qt::IDNO};
    Open(FakeTable(true));
    EndPass({27, 26, 3});
    boxes_.clear();
    dlg_->OnOk();  // no area
    dlg_->areaCombo()->addItem(QStringLiteral("どこか"));
    // Index 2 is the entry just added behind Tokyo and Osaka. It has a text but no area behind it,
    // which gives box 7 instead of 6.
    dlg_->areaCombo()->setCurrentIndex(2);
    dlg_->OnOk();  // an area the list does not know
    dlg_->areaCombo()->setCurrentIndex(0);
    // Empties name and numbers of all rows while they stay viewable, so no row is complete enough
    // to store.
    for (int row = 0; row < kReceiveRows; ++row) dlg_->areas().ClearChannnelInfo(row);
    dlg_->OnOk();  // no complete row
    // Numbers the rows again after the clearing above; the clashes below are then the sole faults
    // in an otherwise valid table.
    ChooseArea("東京");
    dlg_->areas().SetChannelInfoPosition(2, 1);  // rows 26 and 2 both on position 1
    dlg_->OnOk();
    dlg_->areas().SetChannelInfoPosition(2, 3);
    dlg_->areas().SetChannelInfoPosition(24, 3);  // a row not viewable does not count
    dlg_->areas().SetChannelInfoDispCh(2, 2);     // rows 25 and 2 both on display channel 2
    dlg_->OnOk();
    EXPECT_EQ(boxes_, (std::vector<int>{6, 7, 2, 10, 11}));
    EXPECT_EQ(dlg_->result(), 0);
    EXPECT_TRUE(dlg_->isVisible());
    reg::Key none;
    // Not even the table's parent key exists, so none of the five refused calls reached the store.
    EXPECT_EQ(reg::Key::Open(reg::Root::LocalMachine, kPosTable, none), reg::kFileNotFound);
    dlg_->areas().SetChannelInfoDispCh(2, 3);
    // Row 24 still shares position 3 with row 2, and saving succeeds all the same because row 24
    // is not viewable.
    dlg_->OnOk();
    EXPECT_EQ(dlg_->result(), kScanResultSaved);
}

TEST_F(ChannelSetting, AFailedWriteKeepsTheOldTableAndGives5) {
    if (!HaveTool()) GTEST_SKIP() << "sqlite3 not installed";
    StoreZip(45);
    StoreStation(5, 113, 13, "ケーブル 13");
    StoreStation(1, 27, 1, "ＮＨＫ総合");
    // Lets go of the database before the tool changes its schema; the dialog opens it afresh,
    // triggers included.
    reg::CloseAll();
    // Position 60's "tuneCh" cannot be written.
    const std::string db = home_.path() + "/registry/HKEY_LOCAL_MACHINE.db";
    // A value may be written as a new row or over an old one, so both ways get a trigger. No
    // station sits at position 60, so the failure strikes while the unused positions are being
    // zeroed. The name is lower-case as the database keeps it.
    for (const char* when : {"INSERT", "UPDATE"})
        kiso::testing::CommandOutput(std::string(KISO_SQLITE3) + " '" + db + "' \"CREATE TRIGGER fail_" + when +
                                     " BEFORE " + when +
                                     " ON vals WHEN NEW.lkey LIKE '%postable\\60' AND NEW.lname = 'tunech' BEGIN "
                                     "SELECT RAISE(ABORT, 'injected'); END;\"");
    reg::Key config;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Gemstar\\GuidePlus\\QELKISO\\CONFIG", config),
              reg::kOk);
    // Area 13 differs from the table's 45, so a store that went on to the guide's area would leave
    // "zipUpdate" behind. Its absence at the end shows that the guide is left alone after a failed
    // write.
    ASSERT_EQ(config.SetString("zipcode", "013"), reg::kOk);
    Open(FakeTable(false));
    dlg_->OnOk();
    EXPECT_EQ(dlg_->result(), kScanResultStoreFailed);
    ReadWithTool();
    EXPECT_EQ(PosValue(5, "tuneCh"), "113");
    EXPECT_EQ(PosValue(1, "stName"), "ＮＨＫ総合");
    EXPECT_EQ(PosValue(2, "tuneCh"), "-");  // no key was made
    EXPECT_EQ(ToolValue("Software\\Gemstar\\GuidePlus\\QELKISO\\CONFIG", "zipUpdate"), "-");
}

// The registration dialog, run in the main dialog's loop by clicks.
class ChannelRegist : public ChannelSetting {
protected:
    // Declines the cable pass and chooses Tokyo, then clears the records so tests see just their
    // own boxes and calls. Row 26 gets number 1; row 0, whose own number 1 is taken by it, gets 3,
    // the lowest one the area leaves free.
    void SetUp() override {
        ChannelSetting::SetUp();
        answers_ = {qt::IDNO};
        Open(FakeTable(true));
        EndPass({1, 27});  // rows 0 and 26 viewable
        ChooseArea("東京");
        boxes_.clear();
        fakes_.calls.clear();
    }
    // Opens the registration of `row` and runs `act` inside its loop.
    void Register(int row, std::function<void(CChannelRegistDlg&)> act) {
        SelectRow(row);
        bool ran = false;
        // The click below does not return until the registration closes, so `act` is queued
        // beforehand and runs inside that loop. It has to end with a click on register or cancel,
        // or the test hangs. Capturing by reference is fine because the locals live on until the
        // click returns.
        QTimer::singleShot(0, dlg_.get(), [&] {
            ran = true;
            act(*dlg_->registDlg());
        });
        QTest::mouseClick(dlg_->settingButton(), Qt::LeftButton);
        EXPECT_TRUE(ran);
        // The registration dialog is hidden when it ends, not destroyed, so it can still be asked
        // afterwards.
        EXPECT_FALSE(dlg_->registDlg()->isVisible());
        EXPECT_TRUE(dlg_->okButton()->isEnabled());
    }
};

// A number held by a row that is not viewable may be taken over, and that row then loses its name
// and number. One held by a viewable row is refused and nothing changes.
TEST_F(ChannelRegist, DisplayChannelTakenFromAHiddenRowRefusedFromAViewableOne) {
    EXPECT_EQ(Cell(0, kColDispCh), "3");  // numbered: 1, 2 and 4 belong to the area
    Register(0, [&](CChannelRegistDlg& r) {
        EXPECT_TRUE(r.isVisible());
        EXPECT_FALSE(dlg_->okButton()->isEnabled());
        EXPECT_TRUE(r.viewable()->isChecked());
        // Combo index and number differ by one throughout: index 3 is display channel 4.
        r.dispChCombo()->setCurrentIndex(3);  // "4", held by row 24 (not viewable)
        QTest::mouseClick(r.registerButton(), Qt::LeftButton);
    });
    EXPECT_EQ(Cell(0, kColDispCh), "4");
    EXPECT_EQ(Cell(24, kColDispCh), "");
    EXPECT_EQ(Cell(24, kColName), "");
    EXPECT_EQ(dlg_->areas().GetChannelInfoDispCh(24), 0);
    EXPECT_TRUE(boxes_.empty());

    struct Refusal { int disp, pos, box; };
    // Row 0 now has display channel 4 and position 3, and viewable row 26 holds 1 and 1. Index 0
    // picks the taken number, while 3 and 2 keep the row's own. So 16 means the display channel is
    // taken, 15 the position, and 14 both.
    for (const Refusal& c : {Refusal{0, 2, 16}, Refusal{3, 0, 15}, Refusal{0, 0, 14}}) {
        boxes_.clear();
        Register(0, [&](CChannelRegistDlg& r) {
            r.dispChCombo()->setCurrentIndex(c.disp);
            r.positionCombo()->setCurrentIndex(c.pos);
            QTest::mouseClick(r.registerButton(), Qt::LeftButton);
            EXPECT_TRUE(r.isVisible());  // still open
            QTest::mouseClick(r.cancelButton(), Qt::LeftButton);
        });
        EXPECT_EQ(boxes_, (std::vector<int>{c.box}));
        EXPECT_EQ(Cell(0, kColDispCh), "4");
    }
}

TEST_F(ChannelRegist, FineTuningStopsAt150AndCancelRestores) {
    // Opens one step below the upper stop: (95720 - 91250) / 30 = 149.
    fakes_.inUseKhz = kStandardKhz + 149 * 30;
    Register(0, [&](CChannelRegistDlg& r) {
        EXPECT_EQ(r.upDown()->value(), 149);
        r.upDown()->stepBy(1);
        // The second step is beyond the stop: the value stays at 150, yet the frequency is sent
        // again, hence two equal "freq" lines below.
        r.upDown()->stepBy(1);
        EXPECT_EQ(r.upDown()->value(), 150);
        EXPECT_EQ(r.frequencyEdit()->text().toInt(), kStandardKhz + 4500);
        QTest::mouseClick(r.cancelButton(), Qt::LeftButton);
    });
    // Cancel sends back the frequency found on opening, 95720, and not the standard one.
    const std::string opened = "freq 1 1 " + std::to_string(kStandardKhz + 149 * 30);
    EXPECT_EQ(fakes_.calls, (std::vector<std::string>{"tune 1 1", "tune 1 1", "freq 1 1 95750", "freq 1 1 95750",
                                                      opened}));
    // The reset button goes back to the standard frequency.
    fakes_.calls.clear();
    // FakeSetFrequency kept the restored 95720, so this opening starts at step 149 again and the
    // reset has something to undo.
    Register(0, [&](CChannelRegistDlg& r) {
        QTest::mouseClick(r.resetButton(), Qt::LeftButton);
        EXPECT_EQ(r.upDown()->value(), 0);
        EXPECT_EQ(r.frequencyEdit()->text().toInt(), kStandardKhz);
        QTest::mouseClick(r.registerButton(), Qt::LeftButton);
    });
    // The standard frequency is the last one sent, so registering, unlike cancel, does not go back
    // to the one found on opening.
    EXPECT_EQ(fakes_.calls.back(), "freq 1 1 " + std::to_string(kStandardKhz));
}

// Unchecking "viewable" blanks the row in the list but not its station data: name, display channel
// 1 and position 1 stay in the area data. The choice of index 40, which is channel 41, must not
// survive the unchecking.
TEST_F(ChannelRegist, UncheckingACompleteRowKeepsItsSlot) {
    Register(26, [&](CChannelRegistDlg& r) {
        r.dispChCombo()->setCurrentIndex(40);  // put back by the unchecking
        r.viewable()->setChecked(false);
        EXPECT_FALSE(r.dispChCombo()->isEnabled());
        EXPECT_EQ(r.dispChCombo()->currentText().toStdString(), "1");
        EXPECT_TRUE(r.registerButton()->isEnabled());
        QTest::mouseClick(r.registerButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(dlg_->viewable(26));
    EXPECT_EQ(Cell(26, kColName), "");
    EXPECT_EQ(Cell(26, kColDispCh), "");
    EXPECT_EQ(std::string(dlg_->areas().GetChannelInfoName(26)), "ＮＨＫ総合");
    EXPECT_EQ(dlg_->areas().GetChannelInfoDispCh(26), 1);
    EXPECT_EQ(dlg_->areas().GetChannelInfoPosition(26), 1);
}

TEST_F(ChannelRegist, DraggingSwapsTwoRows) {
    SelectRow(26);
    // The stations change places, and the registration dialog's row moves along to the row dragged
    // onto.
    dlg_->SwapRows(26, 0);
    EXPECT_EQ(Cell(0, kColName), "ＮＨＫ総合");
    EXPECT_EQ(Cell(26, kColName), "アンテナ 1");
    EXPECT_TRUE(dlg_->viewable(0));
    EXPECT_EQ(dlg_->registDlg()->m_nRow, 0);
}

// The scan in the caller's engine reports from a thread of its own: the
// progress and the end arrive as posted messages, the buffer is read at the
// end message.
struct ScanThreadFake {
    // Has to be joined before the struct goes away, as destroying a std::thread that is still
    // joinable ends the program.
    std::thread worker;
    std::vector<int32_t> terrestrial;
};
ScanThreadFake* g_scanThreadFake = nullptr;

int ThreadedStartScan(AutoScanRequest* r) {
    Note("scan " + std::to_string(r->band));
    // Assigning to a joinable std::thread ends the program too, so the thread of an earlier pass
    // is joined first.
    if (g_scanThreadFake->worker.joinable()) g_scanThreadFake->worker.join();
    // The channel list is copied into the thread, but the request is used through its pointer, so
    // the dialog owning it must outlive the thread.
    g_scanThreadFake->worker = std::thread([r, found = g_scanThreadFake->terrestrial] {
        const msg::WindowId to = r->notifyWindow;
        for (int p : {10, 50, 100}) msg::PostMessage(to, WM_KISO_TVAPI_TUNE_PROGRESS, msg::WParam(p), 0);
        for (size_t i = 0; i < found.size(); ++i) r->foundChannels[i] = found[i];
        // Buffer and count are complete before the end message is posted. The dialog reads them
        // when that message arrives, and this order is what keeps the two threads apart without a
        // lock.
        r->count = int32_t(found.size());
        msg::PostMessage(to, WM_KISO_TVAPI_TUNE_END, 0, 0);
    });
    return 1;
}

TEST_F(ChannelSetting, ScanThreadsReportByPostedMessages) {
    ScanThreadFake fake;
    fake.terrestrial = {1, 27};
    g_scanThreadFake = &fake;
    ChannelSetupTable table = FakeTable(true);
    table.startAutoScan = ThreadedStartScan;
    table.areaCode = 45;
    answers_ = {qt::IDNO};
    Open(table);
    // Runs the Qt loop so the posted messages get delivered, for at most 500 turns. The area list
    // stays empty during the scan, so its first entry marks the end.
    for (int i = 0; i < 500 && dlg_->areaCombo()->count() == 0; ++i) kiso::testing::RunQtFor(10);
    if (fake.worker.joinable()) fake.worker.join();
    g_scanThreadFake = nullptr;
    EXPECT_EQ(ViewableRows(), (std::vector<int>{0, 26}));
    EXPECT_EQ(boxes_, (std::vector<int>{4}));
    EXPECT_EQ(dlg_->areaCombo()->currentText().toStdString(), "東京");
    // Back at 0 although the last progress posted was 100: the end of the scan clears the bar.
    EXPECT_EQ(dlg_->progress()->value(), 0);
    EXPECT_TRUE(dlg_->okButton()->isEnabled());
}

// The library as the viewer loads it: the one export, a null table, the
// dialog closed by its Cancel button.
TEST_F(ChannelSetting, TheLibraryRunsTheDialog) {
    // RTLD_NOW makes a missing symbol fail here with a message instead of in the middle of the
    // dialog; RTLD_LOCAL keeps the library's symbols out of the reach of others.
    void* lib = ::dlopen(KISO_SCAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto* run = reinterpret_cast<KisoScanDoModalFn*>(::dlsym(lib, "KISO_SCANDoModal"));
    ASSERT_NE(run, nullptr);
    bool closed = false;
    // The call below blocks in the dialog's own loop, so the click is queued first. The test has
    // no pointer to that dialog and finds it by its window title, and its Cancel button by object
    // name.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("チャンネル設定")) {
                auto* cancel = w->findChild<QPushButton*>(QStringLiteral("ctl2"));
                if (cancel) {
                    QTest::mouseClick(cancel, Qt::LeftButton);
                    closed = true;
                }
            }
    });
    EXPECT_EQ(run(nullptr, nullptr), 0);
    EXPECT_TRUE(closed);
    ::dlclose(lib);
}

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with a macro, Clang through __has_feature. The latter is tested in
// a nested #if, because a preprocessor without it could not parse the call in the same condition.
#define KISO_SCAN_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KISO_SCAN_UNDER_TSAN 1
#endif
#endif

// Under a real X server the video window shows the colour key (0x100010
// when none is set) inside its place in the dialog. The dialog is shown by
// a child run of this program on Xvfb, which reads the screen back.
TEST(ScanScreenshot, VideoWindowShowsTheColourKeyUnderXvfb) {
#ifdef KISO_SCAN_UNDER_TSAN
    GTEST_SKIP() << "Qt's xcb plug-in under ThreadSanitizer";
#endif
    kiso::testing::TempHome home;
    const kiso::testing::XvfbServer xvfb(home.path(), "1024x768x24", kiso::testing::RunQtFor);
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
    process::Process child;
    // Starts this same program again with one test selected, which its DISABLED_ name keeps out of
    // normal runs. QT_QPA_PLATFORM must be set here, since main falls back to "offscreen" when it
    // is absent.
    ASSERT_EQ(process::Spawn({"env", "DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0",
                              std::filesystem::read_symlink("/proc/self/exe").string(),
                              "--gtest_also_run_disabled_tests", "--gtest_filter=ScanScreenshot.DISABLED_ShowAndRead"},
                             {}, &child),
              process::SpawnResult::Ok);
    int code = -1;
    EXPECT_EQ(child.Wait(120000, &code), process::WaitResult::Exited);
    // Failed checks in the child reach this test just as a non-zero exit code.
    EXPECT_EQ(code, 0);
}

TEST(ScanScreenshot, DISABLED_ShowAndRead) {
    kiso::testing::TempHome home;
    CChannelSettingDlg dlg(ChannelSetupTable{});
    dlg.Initialize();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Being exposed does not yet mean being painted, so the loop runs a little longer before the
    // screen is read.
    kiso::testing::RunQtFor(300);
    // Window 0 is the whole screen, so what is read is what the X server really shows, the
    // separate video window included. Points in the dialog must be shifted by its origin.
    const QImage shot = dlg.screen()->grabWindow(0).toImage();
    const QPoint origin = dlg.mapToGlobal(QPoint(0, 0));
    const QColor key(0x10, 0x00, 0x10);
    int inside = 0;
    // Samples a grid instead of every pixel and stays 2 pixels off the edges, where a border could
    // show.
    for (int y = CChannelSettingDlg::kVideoTop + 2; y < CChannelSettingDlg::kVideoBottom - 2; y += 7)
        for (int x = CChannelSettingDlg::kVideoLeft + 2; x < CChannelSettingDlg::kVideoRight - 2; x += 9) {
            const QColor c = shot.pixelColor(origin + QPoint(x, y));
            // The mask drops the alpha byte, which plays no part in the comparison.
            EXPECT_EQ(c.rgb() & 0xFFFFFF, key.rgb() & 0xFFFFFF) << x << "," << y;
            ++inside;
            // One wrong pixel usually means that all are wrong, so the test stops at the first
            // instead of reporting hundreds.
            if (::testing::Test::HasFailure()) return;
        }
    // Guards against a loop that hardly ran: with an empty or tiny video area the colour checks
    // would pass without having looked at anything.
    EXPECT_GT(inside, 500);
    // Just outside the window the dialog's own background shows.
    EXPECT_NE(shot.pixelColor(origin + QPoint(CChannelSettingDlg::kVideoLeft - 3, 100)).rgb() & 0xFFFFFF,
              key.rgb() & 0xFFFFFF);
}

}  // namespace
}  // namespace kiso::scan

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Created after the platform default is set, because Qt reads that variable when the
    // application object is constructed.
    QApplication app(argc, argv);
    kiso::msg::MessageQueue queue;
    // Ties the message queue to Qt's loop, so messages posted by a scan thread are delivered while
    // the tests run Qt. It refers to the queue, which is declared before it and so outlives it.
    kiso::qt::QtMessageLoop loop(queue);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
