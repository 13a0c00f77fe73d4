// Test support for the timer's dialogs: a fresh runtime home with the suite
// installed and two stations, the real KISO_GUIDEMGR.so bound as the timer
// binds it, a fake clock, and message boxes answered by a hook that records
// them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dynlib/dynlib.h"
#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "platform/testing/local_time.h"
#include "tv/timer/guide_manager_api.h"
#include "tv/timer/manual_reserve_dlg.h"
#include "tv/timer/tests/timer_test_home.h"

namespace kiso::timer::test {

inline constexpr const char* kRigStationTable = "Software\\Corvane\\KQ-Kiso\\1.0\\postable";
inline constexpr const char* kRigCommon = "Software\\Corvane\\KQ-Kiso\\Common";

class DialogRig {
public:
    // The fake clock starts at a local time (the test program runs in JST).
    explicit DialogRig(std::time_t now) : clock(std::chrono::system_clock::from_time_t(now), 1000) {
        home = std::make_unique<TimerTestHome>();
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", k);
        k.SetString("APP_PATH", home->path());
        AddStation(4, 4, 4, "東都テレビ");
        AddStation(8, 8, 8, "関東放送");
        const char* bin = std::getenv("KISO_TEST_BIN");
        if (bin) BindGuideManager(lib, std::string(bin) + "/KISO_GUIDEMGR.so", api);
        qt::SetMessageBoxHook([this](const qt::BoxRequest& r) {
            boxes.push_back(r);
            return answer;
        });
    }
    ~DialogRig() { qt::SetMessageBoxHook({}); }
    DialogRig(const DialogRig&) = delete;
    DialogRig& operator=(const DialogRig&) = delete;

    static void AddStation(int position, int display, int tuning, const std::string& name) {
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, std::string(kRigStationTable) + "\\" + std::to_string(position), k);
        k.SetDword("dispCh", uint32_t(display));
        k.SetDword("tuneCh", uint32_t(tuning));
        k.SetString("stName", name);
    }
    static void SetCommon(const char* name, uint32_t value) {
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, kRigCommon, k);
        k.SetDword(name, value);
    }
    // DVD-RAM recording offered: the switch, the DVD editing tool and the
    // recorder's client library.
    void OfferDvdRam() {
        SetCommon("useDR", 1);
        const std::string tool = home->path() + "/reelbook";
        std::ofstream(tool) << "#!/bin/sh\n";
        std::ofstream(home->path() + "/VrClient.so") << "";
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\DVD-ReelbookSE\\Settings", k);
        k.SetString("KQC_Program_Path", home->path());
        k.SetString("KQC_Program_EXE", "reelbook");
    }

    ReservationDialogParts Parts() {
        ReservationDialogParts p;
        p.clock = &clock;
        p.manager = &api;
        p.dvd_ram_available = [this] { return dvd_ram; };
        return p;
    }

    std::unique_ptr<TimerTestHome> home;
    clock::FakeClock clock;
    dynlib::Library lib;
    GuideManagerApi api;
    bool dvd_ram = false;
    std::vector<qt::BoxRequest> boxes;
    int answer = qt::IDOK;
};

}  // namespace kiso::timer::test
