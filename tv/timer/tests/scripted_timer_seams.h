// Test support: the timer's seams scripted on a fake clock. The frame's
// timers are kept by due tick and fired in order as the test runs them;
// the viewer answers from a script and everything sent, started and shown
// is recorded.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "tv/timer/timer_seams.h"

namespace kiso::timer::test {

class ScriptedTimerSeams final : public TimerSeams {
public:
    struct SentMessage {
        uint32_t message;
        uintptr_t wparam;
        intptr_t lparam;
        uint32_t tick;
    };
    struct ShownBox {
        std::string caption, text;
        uint32_t style, timeout_ms;
        bool frame_busy;
    };

    explicit ScriptedTimerSeams(clock::FakeClock& clock) : clock_(clock) {}

    // ---- the frame's timers
    void SetTimer(uint64_t id, uint32_t ms) override { timers_[id] = {int64_t(clock_.TickMs()) + ms, ms}; }
    void KillTimer(uint64_t id) override { timers_.erase(id); }
    // Milliseconds until the timer is due; nothing when it is not set.
    std::optional<int64_t> DueIn(uint64_t id) const {
        auto it = timers_.find(id);
        if (it == timers_.end()) return std::nullopt;
        return it->second.due - int64_t(clock_.TickMs());
    }
    // Fires the due timers in order (the clock moved on to each) until
    // `done` holds or nothing is due within `limit_ms` of the start.
    void RunUntil(const std::function<bool()>& done, int64_t limit_ms) {
        const int64_t end = int64_t(clock_.TickMs()) + limit_ms;
        while (!done()) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (next == timers_.end() || it->second.due < next->second.due) next = it;
            if (next == timers_.end() || next->second.due > end) return;
            const uint64_t id = next->first;
            const int64_t wait = next->second.due - int64_t(clock_.TickMs());
            if (wait > 0) clock_.Advance(std::chrono::milliseconds(wait));
            // Periodic, as the frame's timers are, until killed or reset.
            next->second.due += std::max<uint32_t>(next->second.period, 1);
            if (on_timer) on_timer(id);
        }
    }

    // ---- the viewer and the guide
    bool ViewerExists() override { return viewer_exists; }
    intptr_t SendToViewer(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
        if (!viewer_exists) return 0;
        sent.push_back({message, wparam, lparam, clock_.TickMs()});
        if (message == 0x801 || message == 0x81B) {
            if (start_answers.empty()) return 20;
            const intptr_t answer = start_answers.front();
            start_answers.pop_front();
            return answer;
        }
        if (message == 0x806) return view_answer;
        if (message == 0x817) return release_answer;
        return 1;
    }
    bool GuideRunning() override { return guide_running; }
    bool TimerLockHeld() override {
        ++lock_probes;
        return lock_held;
    }
    bool LaunchViewer(const std::vector<std::string>& argv) override {
        launches.push_back(argv);
        launch_keep_awake.push_back(keep_awake_probe ? keep_awake_probe() : false);
        if (launch_opens_window && launch_ok) viewer_exists = true;
        return launch_ok;
    }
    // A viewer that never opens its window holds the caller for the whole
    // time allowed.
    bool WaitForViewer(uint32_t timeout_ms) override {
        waits.push_back(timeout_ms);
        if (!viewer_exists) clock_.Advance(std::chrono::milliseconds(timeout_ms));
        return viewer_exists;
    }
    int ShowBox(const std::string& caption, const std::string& text, uint32_t style, uint32_t timeout_ms) override {
        boxes.push_back({caption, text, style, timeout_ms, frame_busy ? frame_busy() : false});
        return 1;
    }
    int ManagerDelete(int, int) override { return 0; }
    int NextReservationMinutes(uint8_t respri, int32_t& minutes) override {
        guide_respri.push_back(respri);
        if (!next_minutes) return 0;
        minutes = *next_minutes;
        return 1;
    }
    bool SdConversionLoaded() override { return sd_loaded; }
    void SdCheckStartConv(int32_t seconds) override { spans.push_back(seconds); }

    int Count(uint32_t message) const {
        int n = 0;
        for (const auto& s : sent) n += s.message == message;
        return n;
    }
    std::vector<SentMessage> Sent(uint32_t message) const {
        std::vector<SentMessage> out;
        for (const auto& s : sent)
            if (s.message == message) out.push_back(s);
        return out;
    }

    // Script.
    bool viewer_exists = false;
    bool guide_running = false;
    bool lock_held = false;
    bool launch_ok = true;
    bool launch_opens_window = false;
    bool sd_loaded = true;
    std::deque<intptr_t> start_answers;  // empty: 20
    intptr_t view_answer = 0;
    intptr_t release_answer = 1;
    std::optional<int32_t> next_minutes;
    std::function<void(uint64_t)> on_timer;
    std::function<bool()> frame_busy;
    std::function<bool()> keep_awake_probe;

    // Record.
    std::vector<SentMessage> sent;
    std::vector<ShownBox> boxes;
    std::vector<std::vector<std::string>> launches;
    std::vector<bool> launch_keep_awake;
    std::vector<uint32_t> waits;
    std::vector<int32_t> spans;
    std::vector<uint8_t> guide_respri;
    int lock_probes = 0;

private:
    struct Due {
        int64_t due;
        uint32_t period;
    };
    clock::FakeClock& clock_;
    std::map<uint64_t, Due> timers_;
};

}  // namespace kiso::timer::test
