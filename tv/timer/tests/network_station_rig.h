// Test support: the network recorder's synchronisation over the scripted
// station library, on a fake clock, in a runtime home of its own. The
// station table maps display channels 5, 25 and 103 onto tuning channels 5
// (band 1, 5), 25 (band 2, 13) and 115 (band 3, 3); the frame's timers, tray
// state, list and posts to the viewer are noted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dynlib/dynlib.h"
#include "platform/registry/registry.h"
#include "platform/testing/local_time.h"
#include "tv/kiso_crnman.h"
#include "tv/timer/network_recorder.h"
#include "tv/timer/reservation_entry.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/station_table.h"
#include "tv/timer/tests/reservation_keys.h"
#include "tv/timer/tests/timer_test_home.h"

namespace kiso::timer::test {

// The folder comes from KISO_TEST_BIN, or is the current one when that is unset. Existence is not
// checked here; opening the library reports a missing file.
inline std::string TestBinFile(const char* file) {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return std::string(bin ? bin : ".") + "/" + file;
}

// Builds a recorder whose surroundings a test controls. The constructor loads the scripted
// library, writes the registry keys, then creates the recorder with callbacks that record into the
// public fields. A test adds station records or reservation keys, moves time or polls, and reads
// the fields, the registry or the station's list. The callbacks hold this and the parts hold
// addresses of members, so a rig must stay where it was built.
class StationRig {
public:
    // Monday 21 December 2026, 10:00 local time.
    explicit StationRig(std::time_t now = testing::LocalTimeAt(2026, 12, 21, 10, 0))
        : clock_(std::chrono::system_clock::from_time_t(now), 1000) {
        // EXPECT and not ASSERT, because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(lib_.Open(TestBinFile("KISO_CRNMAN.so")), dynlib::Result::Ok) << lib_.error();
        EXPECT_TRUE(crn::BindApi(lib_, api_));
        // These hooks come from the same loaded library as the API, so what a test scripts is what
        // the recorder meets.
        EXPECT_EQ(lib_.Function("FakeCrn_Reset", reset_), dynlib::Result::Ok);
        EXPECT_EQ(lib_.Function("FakeCrn_Set", set_), dynlib::Result::Ok);
        EXPECT_EQ(lib_.Function("FakeCrn_SetTime", set_time_), dynlib::Result::Ok);
        EXPECT_EQ(lib_.Function("FakeCrn_AddReserve", add_reserve_), dynlib::Result::Ok);
        EXPECT_EQ(lib_.Function("FakeCrn_AddCompleted", add_completed_), dynlib::Result::Ok);
        EXPECT_EQ(lib_.Function("FakeCrn_Calls", calls_), dynlib::Result::Ok);
        // The reset comes before anything is scripted. The station then gets the second the fake
        // clock starts at, so both agree from the beginning.
        reset_();
        set_time_(int64_t(now));

        reg::Key k;
        // Only the third row has different display and tuning channels, 103 and 115, so it alone
        // can show a mix-up of the two.
        for (auto [pos, disp, tune, name] : {std::tuple{1, 5, 5, "ステーション5"}, std::tuple{2, 25, 25, "UHF25"},
                                             std::tuple{3, 103, 115, "ケーブル3"}}) {
            reg::Key::Create(reg::Root::LocalMachine, std::string(kStationTableKey) + "\\" + std::to_string(pos), k);
            k.SetDword("dispCh", uint32_t(disp));
            k.SetDword("tuneCh", uint32_t(tune));
            k.SetString("stName", name);
        }
        reg::Key::Create(reg::Root::LocalMachine, kGuideScheduleKey, k);
        reg::Key::Create(reg::Root::LocalMachine, kTimerScheduleKey, k);
        // One key object serves all of these, and the value below goes to the key opened last.
        // This one therefore has to stay at the end.
        reg::Key::Create(reg::Root::LocalMachine, kTimerCommonKey, k);
        // Only the path is stored. The folder is not made here, so a test that puts its own files
        // there creates it first.
        k.SetString("recpath", recordings());
        SetRespri(2);

        NetworkRecorderParts parts;
        parts.clock = &clock_;
        parts.api = &api_;
        parts.guide = {&KISO_GUIDEMGR_3, &KISO_GUIDEMGR_9, &KISO_GUIDEMGR_20};
        // Timers are noted, not run: setting an id again overwrites its interval, and killing an
        // unknown id changes nothing. A test fires one by calling OnTimer itself.
        parts.set_timer = [this](uint64_t id, uint32_t ms) { timers[id] = ms; };
        parts.kill_timer = [this](uint64_t id) { timers.erase(id); };
        parts.set_tray_state = [this](int s) { tray_state = s; };
        // The field is read at each call, so a test can change it after the recorder exists. The
        // same holds for blocked.
        parts.list_shows = [this] { return list_shows; };
        // Hiding also answers later list_shows calls with false, while the counter tells one hide
        // from several.
        parts.hide_list = [this] { list_shows = false, ++list_hides; };
        parts.frame_blocked = [this] { return blocked; };
        parts.post_to_viewer = [this](uint32_t m, uintptr_t w, intptr_t l) { posts.emplace_back(m, w, l); };
        // Created last, when keys, clock and API are ready for it.
        recorder = std::make_unique<CNetworkRecorder>(std::move(parts));
    }

    // Writes to the key that also holds recpath and leaves that value in place. It can be called
    // again later to change the setting.
    static void SetRespri(uint32_t respri) {
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, kTimerCommonKey, k);
        k.SetDword(kRespriValue, respri);
    }

    std::string recordings() const { return home_.path() + "/recordings/network"; }
    std::time_t now() const { return std::chrono::system_clock::to_time_t(clock_.Now()); }
    clock::FakeClock& clock() { return clock_; }
    const std::string& home() const { return home_.path(); }

    // The frame's clock and the station's move on together.
    void Advance(std::time_t seconds) {
        clock_.Advance(std::chrono::seconds(seconds));
        // now() reads the clock moved just above, so this line must stay second; before it, the
        // station would get the old time. Neither line fires a timer.
        set_time_(int64_t(now()));
    }

    // A recording reservation of a tree: start minutes from now, length in minutes.
    std::string AddKey(int tree, const std::string& name, int start_minutes, int minutes, uint32_t channel = 5) {
        ReservationKeyValues v;
        // Counted from the fake clock, so 600 minutes at 10:00 is 36000 seconds and gives 20:00. A
        // negative value gives a start in the past.
        v.start = now() + std::time_t(start_minutes) * 60;
        v.duration = uint32_t(minutes) * 60;
        v.channel = channel;
        const std::string path = std::string(ScheduleKeyOf(tree)) + "\\" + name;
        WriteReservationKey(path, v);
        // The full key path, in the form the info file writer and StationIdOf take.
        return path;
    }

    // A change of a tree as the guide or the dialogs make it, then the poll.
    void Poll(int tree) {
        // The stamp goes first, so the poll finds the change. Two polls without Advance between
        // them pass the same time.
        TouchStamp(tree, now());
        recorder->OnTimer(kTimerRecorderPollId);
    }

    std::vector<crn::CairnReserveRecord> StationList() {
        // The API fills a whole fixed-size list image, so the buffer has the full size however few
        // records are held.
        std::vector<uint8_t> image(crn::kCairnReserveListBytes);
        std::vector<crn::CairnReserveRecord> out;
        // Asks the station directly and not the recorder, so a test sees what really arrived
        // there. A failed read is noted as a test failure, and the test goes on.
        EXPECT_TRUE(api_.GetReserveList(image.data()));
        EXPECT_TRUE(crn::LoadCairnList(image, crn::kCairnReserveListMax, out));
        return out;
    }
    std::vector<int32_t> StationIds() {
        std::vector<int32_t> ids;
        for (const auto& r : StationList()) ids.push_back(r.station_id);
        return ids;
    }

    // "CAIRNID" of a key; -1 when it has none.
    static int64_t StationIdOf(const std::string& path) {
        reg::Key k;
        uint32_t v = 0;
        // The query runs only when the key opened. The wide return type keeps -1 apart from stored
        // values: even 0xFFFFFFFF comes back as 4294967295.
        if (reg::Key::Open(reg::Root::LocalMachine, path, k) != reg::kOk || k.QueryDword("CAIRNID", v) != reg::kOk)
            return -1;
        return v;
    }

    int32_t AddStationReserve(const crn::CairnReserveRecord& r) {
        // Records cross into the library as raw bytes in the station's own layout, not as C++
        // objects. The result is whatever the library answers.
        std::array<uint8_t, crn::kCairnReserveRecordBytes> image{};
        crn::StoreCairnReserveRecord(r, image.data());
        return add_reserve_(image.data());
    }
    // Gives the station a finished recording, the kind WriteNetworkInfoFiles makes files for.
    void AddCompleted(const crn::CairnReserveRecord& r) {
        std::array<uint8_t, crn::kCairnReserveRecordBytes> image{};
        crn::StoreCairnReserveRecord(r, image.data());
        add_completed_(image.data());
    }
    // Switches are chosen by text, for example "unplugged" with 1 for a lost station. The string
    // must match the library's own spelling.
    void Script(const char* name, int64_t value) { set_(name, value); }
    int64_t Calls(const char* name) { return calls_(name); }

    static constexpr uint64_t kTimerRecorderPollId = 10;

    const crn::TimerApi& api() const { return api_; }

    std::unique_ptr<CNetworkRecorder> recorder;
    std::map<uint64_t, uint32_t> timers;
    int tray_state = 0;
    bool list_shows = true;
    int list_hides = 0;
    bool blocked = false;
    // Kept in the order of posting, one entry per message.
    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> posts;

private:
    TimerTestHome home_;
    clock::FakeClock clock_;
    dynlib::Library lib_;
    crn::TimerApi api_;
    // These point into lib_, are null until the constructor fills them, and are usable only while
    // the library stays open.
    void (*reset_)() = nullptr;
    void (*set_)(const char*, int64_t) = nullptr;
    void (*set_time_)(int64_t) = nullptr;
    int32_t (*add_reserve_)(const uint8_t*) = nullptr;
    void (*add_completed_)(const uint8_t*) = nullptr;
    int64_t (*calls_)(const char*) = nullptr;
};

}  // namespace kiso::timer::test
