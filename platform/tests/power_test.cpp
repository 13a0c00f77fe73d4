/*
 * Tests keep-awake, suspend refusal, power events and wake alarms, first against mocked D-Bus
 * services, then without a bus and with in-process fakes. PowerBus starts a private bus for a
 * test; the test changes the mocks through control_ and checks what the classes under test made of
 * it, or reads back from the mocks what those classes asked for. Events and alarms share one
 * pattern: poll the descriptor from fd(), then collect with Dispatch or TakeFired.
 */
#include "platform/power/fakes.h"
#include "platform/power/inhibit.h"
#include "platform/power/power_events.h"
#include "platform/power/wake_alarm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

#include "platform/testing/dbusmock_bus.h"
#include "platform/testing/temp_home.h"
#include "platform/tests/scoped_env.h"

namespace power = kiso::power;
using power::PowerEventKind;
using namespace std::chrono_literals;

namespace {

// A private bus that stands in for both the system and the session bus,
// with python-dbusmock's logind and upower templates and a screen saver on it.
class PowerBus : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine without the mock tools skips these tests, and the skip message says what is
        // missing.
        if (const std::string missing = kiso::testing::DbusMockBus::MissingTools(); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(bus_.Start(home_.path()));
        // The connection belongs to bus_ and is there after Start; the fixture borrows it and must
        // not close it.
        control_ = bus_.control();
        ASSERT_TRUE(bus_.AddTemplate("logind", "org.freedesktop.login1"));
        ASSERT_TRUE(bus_.AddTemplate("upower", "org.freedesktop.UPower"));
        ASSERT_TRUE(bus_.AddTemplate(std::string(KISO_TEST_DATA) + "/screensaver_mock.py",
                                     "org.freedesktop.ScreenSaver"));
    }

    bool Eventually(const std::function<bool()>& done) { return kiso::testing::EventuallyOnBus(done); }
    std::vector<std::string> Inhibitors() { return bus_.Inhibitors(); }

    // Asks the mock's test interface how often something was called or is held. `method` names the
    // counter, such as InhibitCount.
    uint32_t ScreenSaverCount(const char* method) {
        // 999 stays when the call fails, so a failed call can't pass for a true count of 0.
        uint32_t n = 999;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(control_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                               "org.kiso.TestScreenSaver", method, nullptr, &reply, "") >= 0)
            sd_bus_message_read(reply, "u", &n);
        // Unref takes a null message too, so the failed call needs no branch of its own.
        sd_bus_message_unref(reply);
        return n;
    }

    // Collects events until `count` have come or 10 s have passed.
    std::vector<PowerEventKind> Collect(power::PowerEvents& ev, size_t count) {
        std::vector<power::PowerEvent> got;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            // The poll ends after 100 ms at the latest, so the deadline is looked at even when
            // nothing comes.
            pollfd p{ev.fd(), POLLIN, 0};
            ::poll(&p, 1, 100);
            // Dispatch has to append, since `got` gathers the events of several rounds. One round
            // may bring more than `count`; the surplus is returned as well, and the caller's
            // comparison then fails.
            ev.Dispatch(&got);
        }
        std::vector<PowerEventKind> kinds;
        for (const auto& e : got) kinds.push_back(e.kind);
        return kinds;
    }

    // Members are destroyed in reverse order, so the bus goes before the folder it was started in.
    kiso::testing::TempHome home_;
    kiso::testing::DbusMockBus bus_;
    sd_bus* control_ = nullptr;
};

TEST_F(PowerBus, KeepAwakeAndSuspendRefusalHoldInhibitors) {
    power::DbusKeepAwake awake("kisoTimer");
    ASSERT_TRUE(awake.Start("recording at 21:00"));
    EXPECT_TRUE(awake.active());
    // Each entry reads what|who|why|mode. Keep-awake blocks both sleep and idle, under the name
    // given to the constructor and the reason given to Start.
    EXPECT_EQ(Inhibitors(), std::vector<std::string>{"sleep:idle|kisoTimer|recording at 21:00|block"});
    EXPECT_EQ(ScreenSaverCount("InhibitCount"), 1u);
    awake.Renew();
    awake.Renew();
    // Each Renew reaches the screen saver as one activity call, so two calls count 2.
    EXPECT_EQ(ScreenSaverCount("ActivityCount"), 2u);
    EXPECT_TRUE(awake.Start("again")) << "starting twice holds nothing more";
    EXPECT_EQ(ScreenSaverCount("InhibitCount"), 1u);

    // The refusal is an inhibitor of its own and blocks sleep but not idle, so two are now held
    // side by side.
    power::DbusSuspendRefusal refusal("kisoTimer");
    ASSERT_TRUE(refusal.Refuse("reservation near"));
    EXPECT_TRUE(Eventually([&] { return Inhibitors().size() == 2; }));

    // Stop must give up both holds, the logind inhibitor and the screen saver's, and leave the
    // refusal untouched.
    awake.Stop();
    EXPECT_FALSE(awake.active());
    EXPECT_EQ(ScreenSaverCount("InhibitCount"), 0u);
    // The service notices a closed descriptor a little later, so the list is asked for again until
    // it fits.
    EXPECT_TRUE(Eventually([&] {
        return Inhibitors() == std::vector<std::string>{"sleep|kisoTimer|reservation near|block"};
    })) << "closing the descriptor drops the inhibitor";
    refusal.Allow();
    EXPECT_FALSE(refusal.refusing());
    EXPECT_TRUE(Eventually([&] { return Inhibitors().empty(); }));
}

TEST_F(PowerBus, EventsArriveInOrderOnThePollableDescriptor) {
    sd_bus_message* reply = nullptr;
    // The session has to exist before DbusPowerEvents is built, as its state is expected right
    // after construction. The arguments are id, seat, user id, user name and active.
    ASSERT_GE(sd_bus_call_method(control_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.DBus.Mock", "AddSession", nullptr, &reply, "ssusb", "c1", "seat0",
                                 uint32_t(1000), "kiso", 1),
              0);
    sd_bus_message_unref(reply);

    power::DbusPowerEvents events;
    ASSERT_TRUE(events.logind_on());
    ASSERT_TRUE(events.upower_on());
    EXPECT_TRUE(events.clock_watch_on());
    // The state is filled in by the constructor, before a signal has come or Dispatch has run.
    EXPECT_FALSE(events.state().on_battery);
    EXPECT_TRUE(events.state().session_active);
    std::vector<power::PowerEvent> none;
    // The starting state is not reported as events; those tell of changes.
    EXPECT_EQ(events.Dispatch(&none), 0u);

    // PrepareForSleep carries true before the suspend and false after the wake. The signature
    // "sssav" stands for interface, signal name, signal signature and an array of variants, here a
    // single boolean. A failed ASSERT in here leaves the lambda, not the test.
    auto emit_sleep = [&](int start) {
        ASSERT_GE(sd_bus_call_method(control_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.DBus.Mock", "EmitSignal", nullptr, nullptr, "sssav",
                                     "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1, "b", start),
                  0);
    };
    const char* session = "/org/freedesktop/login1/session/c1";
    const char* login = "org.freedesktop.login1";
    // Ten bus changes follow, in the order that the list `want` below expects.
    emit_sleep(1);
    emit_sleep(0);
    ASSERT_GE(sd_bus_set_property(control_, login, session, "org.freedesktop.login1.Session", "Active", nullptr, "b",
                                  0),
              0);
    ASSERT_GE(sd_bus_call_method(control_, login, session, "org.freedesktop.login1.Session", "Lock", nullptr,
                                 nullptr, ""),
              0);
    ASSERT_GE(sd_bus_call_method(control_, login, session, "org.freedesktop.login1.Session", "Unlock", nullptr,
                                 nullptr, ""),
              0);
    ASSERT_GE(sd_bus_set_property(control_, login, session, "org.freedesktop.login1.Session", "Active", nullptr, "b",
                                  1),
              0);
    const char* upower = "org.freedesktop.UPower";
    const char* display = "/org/freedesktop/UPower/devices/DisplayDevice";
    ASSERT_GE(sd_bus_set_property(control_, upower, "/org/freedesktop/UPower", upower, "OnBattery", nullptr, "b", 1),
              0);
    // The value goes through a variadic call, so its C type must fit the signature: 9.0 for "d",
    // where a plain 9 would be passed as an int. The uint32_t casts below serve the same purpose
    // for "u".
    ASSERT_GE(sd_bus_set_property(control_, upower, display, "org.freedesktop.UPower.Device", "Percentage", nullptr,
                                  "d", 9.0),
              0);
    // Level 3 is low and level 4 critical. The step into low gives BatteryLow, and the further
    // step to 4 gives nothing.
    ASSERT_GE(sd_bus_set_property(control_, upower, display, "org.freedesktop.UPower.Device", "WarningLevel",
                                  nullptr, "u", uint32_t(3)),
              0);
    ASSERT_GE(sd_bus_set_property(control_, upower, display, "org.freedesktop.UPower.Device", "WarningLevel",
                                  nullptr, "u", uint32_t(4)),
              0);

    // Ten changes make nine events: OnBattery and Percentage give one BatteryChanged each, level 3
    // gives BatteryLow, and level 4 is swallowed.
    const std::vector<PowerEventKind> want = {
        PowerEventKind::Suspending,     PowerEventKind::Resumed,        PowerEventKind::SessionAway,
        PowerEventKind::SessionLocked,  PowerEventKind::SessionUnlocked, PowerEventKind::SessionBack,
        PowerEventKind::BatteryChanged, PowerEventKind::BatteryChanged,  PowerEventKind::BatteryLow};
    EXPECT_EQ(Collect(events, want.size()), want);
    std::vector<power::PowerEvent> more;
    EXPECT_EQ(events.Dispatch(&more), 0u) << "critical after low is no second warning";
    // After all events are dispatched, the state shows the last value of each property. The
    // session is active again because Active was set back to 1.
    const power::PowerState s = events.state();
    EXPECT_TRUE(s.on_battery);
    EXPECT_EQ(s.battery_percent, 9.0);
    EXPECT_TRUE(s.battery_low);
    EXPECT_TRUE(s.session_active);
}

TEST(PowerOff, WithoutABusEveryFacilityIsOffAndSaysSo) {
    kiso::testing::TempHome home;
    // Nobody listens at this path, so connecting fails and each class has to cope with having no
    // bus.
    kiso::testing::ScopedEnv sys("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.path() + "/none");
    kiso::testing::ScopedEnv ses("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/none");
    power::DbusKeepAwake awake("kisoTimer");
    EXPECT_FALSE(awake.Start("x"));
    EXPECT_FALSE(awake.active());
    // Renew must also be callable after a Start that failed.
    awake.Renew();
    power::DbusSuspendRefusal refusal("kisoTimer");
    EXPECT_FALSE(refusal.Refuse("x"));
    power::DbusPowerEvents events;
    EXPECT_FALSE(events.logind_on());
    EXPECT_FALSE(events.upower_on());
    std::vector<power::PowerEvent> got;
    // With no source connected, Dispatch returns 0 and doesn't wait.
    EXPECT_EQ(events.Dispatch(&got), 0u);
}

TEST(WakeAlarm, FiresWherePermittedElseSaysItCannotWake) {
    kiso::testing::TempHome home;
    const std::string rtc = home.path() + "/wakealarm";
    std::ofstream(rtc) << "0\n";
    struct Case {
        power::WakeAlarmOptions options;
        bool rtc_used;
    };
    const Case cases[] = {
        // Whatever this machine permits, but never its real RTC.
        {{.try_alarm_clock = true, .rtc_wakealarm = ""}, false},
        {{.try_alarm_clock = false, .rtc_wakealarm = rtc}, true},         // a writable RTC alarm
        {{.try_alarm_clock = false, .rtc_wakealarm = home.path() + "/none"}, false},  // neither
    };
    for (const Case& c : cases) {
        // The mode is settled in the constructor: it is read here before an alarm has been armed.
        power::TimerWakeAlarm alarm(c.options);
        SCOPED_TRACE(int(alarm.mode()));
        // With the alarm clock allowed, the mode depends on the rights of the test process, so the
        // first case just checks that can_wake agrees with the mode.
        if (!c.options.try_alarm_clock) {
            EXPECT_EQ(alarm.mode(), c.rtc_used ? power::WakeMode::Rtc : power::WakeMode::NoWake);
        }
        EXPECT_EQ(alarm.can_wake(), alarm.mode() != power::WakeMode::NoWake);

        // An alarm an hour away is armed, written to the RTC, then withdrawn.
        const auto later = std::chrono::system_clock::now() + 1h;
        // Arm succeeds in the NoWake mode too: such an alarm can't wake the machine but still
        // fires while it runs.
        ASSERT_TRUE(alarm.Arm(later));
        std::string first_line;
        if (c.rtc_used) {
            // std::ws skips blank space and empty lines in front of the number.
            std::getline(std::ifstream(rtc) >> std::ws, first_line);
            // The RTC counts whole seconds, so the time is cut to seconds and one is added: 1000.4
            // becomes 1001. The machine thus never wakes before the time asked for.
            EXPECT_EQ(first_line, std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                     later.time_since_epoch()).count() + 1));
        }
        EXPECT_FALSE(alarm.TakeFired());
        alarm.Cancel();
        if (c.rtc_used) {
            // Cancel writes 0, which switches the alarm off in the RTC file.
            std::getline(std::ifstream(rtc), first_line);
            EXPECT_EQ(first_line, "0");
        }

        // Arming again after Cancel must work. The alarm is due in 20 ms; the 10 s limit just
        // keeps a failing test from hanging.
        ASSERT_TRUE(alarm.Arm(std::chrono::system_clock::now() + 20ms));
        pollfd p{alarm.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        EXPECT_TRUE(alarm.TakeFired());
        EXPECT_FALSE(alarm.TakeFired()) << "fired once";
    }
}

TEST(PowerFakes, EventsPushedFromAnotherThreadWakeThePoller) {
    power::FakePowerEvents events;
    power::PowerState battery;
    battery.on_battery = true;
    std::thread pusher([&] {
        events.Push(PowerEventKind::Suspending);
        events.Push(PowerEventKind::BatteryChanged, battery);
    });
    std::vector<power::PowerEvent> got;
    // The two pushes may show up in one wake or in two, so the loop runs until both events are
    // there.
    while (got.size() < 2) {
        pollfd p{events.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        events.Dispatch(&got);
    }
    pusher.join();
    EXPECT_EQ(got[0].kind, PowerEventKind::Suspending);
    EXPECT_EQ(got[1].kind, PowerEventKind::BatteryChanged);
    // The state handed to Push along with the event is what state() returns afterwards.
    EXPECT_TRUE(events.state().on_battery);

    power::FakeWakeAlarm alarm;
    // Nothing is armed yet, so there is nothing to fire.
    EXPECT_FALSE(alarm.Fire());
    alarm.Arm(std::chrono::system_clock::time_point{} + 5s);
    // The fake goes off through this call, made from another thread to show that it wakes a poll
    // already waiting.
    std::thread firer([&] { alarm.Fire(); });
    pollfd p{alarm.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    firer.join();
    EXPECT_TRUE(alarm.TakeFired());
    // Firing also disarms: no time is left in armed_at.
    EXPECT_FALSE(alarm.armed_at().has_value());
}

}  // namespace
