// Test support for the viewer: message boxes caught by string identifier,
// a window of another program published from the test, and kisomain run
// as a process with its boxes written to a log.
#pragma once

#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/process/spawn.h"
#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "platform/testing/qt_run_for.h"
#include "platform/testing/xvfb_server.h"
#include "tv/app/main_module.h"
#include "tv/app/settings_sheet.h"
#include "tv/app/string_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kiso::tvapp::test {

// The identifier of a box's text: the text itself, or a text followed by an
// engine result's detail line; 0 when none.
inline uint32_t BoxTextId(const std::string& text) {
    for (uint32_t i = 57344; i < 58100; ++i)
        if (LoadString(i) == text) return i;
    for (uint32_t i = 57344; i < 58100; ++i)
        if (LoadString(i).size() > 8 && text.starts_with(LoadString(i))) return i;
    return 0;
}

// Boxes by string identifier, answered with a preset answer.
struct Boxes {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> styles;
    int answer = qt::IDOK;
    Boxes() {
        qt::SetMessageBoxHook([this](const qt::BoxRequest& r) {
            ids.push_back(BoxTextId(r.text));
            styles.push_back(r.style);
            return answer;
        });
        // The settings sheet is answered with Cancel.
        CKISO_PropertyMainWnd::SetModalHook([](CKISO_PropertyMainWnd&) { return qt::IDCANCEL; });
    }
    ~Boxes() {
        qt::SetMessageBoxHook({});
        CKISO_PropertyMainWnd::SetModalHook({});
    }
};

// A window of another program, published from this process; it counts the
// requests to come to the front and the viewer's end notices.
struct FakeWindow {
    int activations = 0;
    int main_closed = 0;
    msg::WindowId id;
    std::unique_ptr<endpoint::Endpoint> ep;
    FakeWindow(msg::MessageQueue& q, const char* cls, const char* title) {
        id = q.CreateWindow(cls, title, [this](uint32_t m, msg::WParam, msg::LParam) -> msg::LResult {
            if (m == msg::WM_ACTIVATE) ++activations;
            if (m == WM_KISO_TIMER_MAIN_CLOSED) ++main_closed;
            return 0;
        });
        EXPECT_EQ(endpoint::Endpoint::Publish(id, cls, title, {{WM_KISO_TIMER_MAIN_CLOSED}, {}}, &ep),
                  endpoint::PublishResult::Ok);
    }
    ~FakeWindow() {
        ep.reset();
        msg::DestroyWindow(id);
    }
};

// The viewer started from build/bin (on the fake engine and mixer, until
// the engines are built), its boxes logged by identifier and each held open
// for `hold_ms`.
struct ViewerProcess {
    process::Process p;
    explicit ViewerProcess(const std::string& box_log, const char* hold_ms = "0", std::vector<std::string> args = {}) {
        const char* bin = std::getenv("KISO_TEST_BIN");
        ::setenv("KISO_TEST_BOX_LOG", box_log.c_str(), 1);
        ::setenv("KISO_TEST_BOX_HOLD_MS", hold_ms, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        args.insert(args.begin(), std::string(bin ? bin : ".") + "/kisomain_fake_engine");
        EXPECT_EQ(process::Spawn(args, {}, &p), process::SpawnResult::Ok);
        ::unsetenv("KISO_TEST_BOX_LOG");
        ::unsetenv("KISO_TEST_BOX_HOLD_MS");
    }
    // Runs our loop until the viewer ends; its exit code.
    int Finish() {
        int code = -1;
        for (int i = 0; i < 400; ++i) {
            if (p.Wait(0, &code) == process::WaitResult::Exited) return code;
            testing::RunQtFor(50);
        }
        ::kill(p.pid(), SIGKILL);
        p.Wait(5000, &code);
        return -1;
    }
};

// The installation's stream configurations of the six recording qualities.
inline void WriteTestStreamConfigs() {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\Common\\StreamCfg", k),
              reg::kOk);
    for (const char* name : {"L_High", "L_Normal", "L_Economy", "T_High", "T_Normal", "T_Economy"})
        k.SetString(name, "720,480,6000,224,6500");
}

// A station of the channel-setting dialog's table, which TuneHelper.so
// gives the viewer; without one the viewer asks for the channel settings.
inline void WriteTestStation(int position = 1, uint32_t display = 1, uint32_t tuning = 1,
                             const std::string& name = "テスト局") {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine,
                               "Software\\Corvane\\KQ-Kiso\\1.0\\postable\\" + std::to_string(position), k),
              reg::kOk);
    k.SetDword("dispCh", display);
    k.SetDword("tuneCh", tuning);
    k.SetString("stName", name);
}

inline std::vector<uint32_t> ReadIds(const std::string& path) {
    std::vector<uint32_t> ids;
    std::ifstream in(path);
    for (uint32_t id; in >> id;) ids.push_back(id);
    return ids;
}

// Xvfb on a display it picks itself; Qt's loop runs while it starts.
class XvfbServer : public kiso::testing::XvfbServer {
public:
    XvfbServer(const std::string& folder, const std::string& screen)
        : kiso::testing::XvfbServer(folder, screen, [](int ms) { testing::RunQtFor(ms); }) {}
};

// Runs test `filter` of this program in a child on `display` (Qt's xcb
// platform), with `marker` set (to `value`) so that the child test runs at
// all; the child's exit code, -1 when it did not start or end within a minute.
inline int RunTestOnDisplay(const std::string& display, const std::string& filter, const char* marker,
                            const char* value = "1") {
    const char* bin = std::getenv("KISO_TEST_BIN");
    ::setenv(marker, value, 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    process::Process child;
    const auto started = process::Spawn(
        {std::string(bin ? bin : ".") + "/kisomain_tests", "--gtest_filter=" + filter}, {}, &child);
    ::unsetenv(marker);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int code = -1;
    if (started == process::SpawnResult::Ok && child.Wait(60000, &code) != process::WaitResult::Exited) {
        ::kill(child.pid(), SIGKILL);
        child.Wait(5000);
        return -1;
    }
    return code;
}

}  // namespace kiso::tvapp::test
