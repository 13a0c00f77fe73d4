/*
 * Decides which reservation comes next and what is to be done with it now. A changed stamp makes
 * the frame release and replan; planning then reads both trees afresh, picks one entry and copies
 * its key into the planned reservation. By the clock that entry is reported as missed and deleted,
 * started late, or armed for later. After a missed one the search starts again, so one call can
 * work through several. The planned reservation and its overlap partner stay in the planner for
 * the start steps to read and change.
 */
#include "tv/timer/reservation_plan.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/registry/registry.h"
#include "tv/timer/guide_manager.h"
#include "tv/timer/reservation_entry.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {
namespace {

// A stamp from TouchStamp fits whole: 19 characters of date and time, a '#' and up to ten digits
// of counter.
constexpr size_t kStampChars = 30;
constexpr std::time_t kStartWindow = 60;     // a start this close counts as due
constexpr std::time_t kEndMargin = 30;       // a reservation is missed 30 s before its end
constexpr int kMissedMessageMs = 30000;

// Fills each "%s" of a text, in order.
std::string FillTexts(std::string_view format, std::initializer_list<std::string_view> texts) {
    // Only the format is scanned, not the inserted texts, so a programme name that contains "%s"
    // is shown as it is. Once the texts run out, further "%s" stay in place.
    std::string out;
    auto next = texts.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != texts.end()) {
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string ChannelText(uint16_t channel) {
    if (channel == 200) return std::string(TimerString(kMsgSvideoInput));
    if (channel == 210) return std::string(TimerString(kMsgCompositeInput));
    std::string_view f = TimerString(kMsgChannelNumber);
    std::string out(f);
    if (auto at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(channel));
    return out;
}

std::string StartText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M", &tm);
    return buf;
}

// Any failure to open the key counts as absence.
bool KeyExists(const std::string& path) {
    reg::Key key;
    return reg::Key::Open(reg::Root::LocalMachine, path, key) == reg::kOk;
}

}  // namespace

// tree must be 1 or 2, since ScheduleKeyOf has no path for other values.
bool ReadScheduleStamp(int tree, std::string& out) {
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, ScheduleKeyOf(tree), key) != reg::kOk ||
        key.QueryString(kStampValue, out) != reg::kOk)
        return false;
    if (out.size() > kStampChars) out.resize(kStampChars);
    return true;
}

const EarliestReservation* ChooseBetweenTrees(const std::optional<EarliestReservation>& guide,
                                              const std::optional<EarliestReservation>& own, uint32_t respri,
                                              bool* overlap) {
    if (overlap) *overlap = false;
    // The result points into the caller's optionals and is valid only as long as they are.
    if (!guide || !own) return guide ? &*guide : own ? &*own : nullptr;
    // Touching ends do not overlap: 20:00 to 21:00 and 21:00 to 22:00 can both run.
    const bool overlaps = own->start < guide->end && guide->start < own->end;
    if (overlap) *overlap = overlaps;
    // On an overlap the priority outweighs the start time. With respri 2, an own entry from 20:30
    // beats a guide entry that runs from 20:00 to 21:00.
    const bool take_own = overlaps ? respri != 1 : own->start < guide->start;
    return take_own ? &*own : &*guide;
}

std::optional<EarliestReservation> FindEarliestReservation(int tree) {
    std::optional<EarliestReservation> best;
    // No upper bound on the start: a reservation of any year can be planned.
    for (const ReservationEntry& e : ReadTree(tree)) {
        // An entry without an id compares unequal to the number and is kept.
        if (e.cairn_id == kCairnKeptOff) continue;
        if (best && e.start > best->start) continue;
        best = EarliestReservation{std::string(ScheduleKeyOf(tree)) + "\\" + e.key_name, e.key_name, e.start, e.end(),
                                   e.number};
    }
    return best;
}

int NextStartGap(std::time_t t, int& seconds) {
    std::time_t smallest = std::numeric_limits<int>::max();
    for (int tree : {1, 2})
        // Keys without a usable date and time are not reservations here
        // either; kept-off ones still count.
        for (const ReservationEntry& e : ReadTree(tree)) {
            const std::time_t gap = e.start - t;
            if (gap < kStartWindow) {
                // The first match ends the search, so this is the gap of the first close entry
                // found, not necessarily of the nearest one.
                seconds = gap > 0 ? int(gap) : 0;
                return 1;
            }
            smallest = std::min(smallest, gap);
        }
    // The value fits, because the minimum started at the largest int.
    seconds = int(smallest);
    return 0;
}

ReservationPlanner::ReservationPlanner(clock::Clock& clock, PlanFrame& frame) : clock_(clock), frame_(frame) {
    // When the key does not open, respri_ keeps its initial 2, which favours the timer's own tree
    // on an overlap.
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, key) == reg::kOk) key.QueryDword(kRespriValue, respri_);
}

std::time_t ReservationPlanner::Now() const { return std::chrono::system_clock::to_time_t(clock_.Now()); }

void ReservationPlanner::SetRespri(uint32_t respri) {
    // The value in memory changes even when the registry cannot be written. Nothing is replanned
    // here; the next planning uses it.
    respri_ = respri;
    reg::Key key;
    if (reg::Key::Create(reg::Root::LocalMachine, kTimerCommonKey, key) == reg::kOk)
        key.SetDword(kRespriValue, respri);
}

bool ReservationPlanner::PollStamps() {
    for (int tree : {1, 2}) {
        std::string stamp;
        // The cached copies start empty, so the first stamp with any text counts as a change. A
        // stamp that cannot be read leaves the cached copy alone.
        if (!ReadScheduleStamp(tree, stamp) || stamp == stamps_[tree - 1]) continue;
        // Stored before the frame acts, so that a poll made during the replanning does not see the
        // same change again.
        stamps_[tree - 1] = stamp;
        frame_.ReleaseAndReplan();
        // A change in the second tree stays pending until the next poll.
        return true;
    }
    return false;
}

void ReservationPlanner::TouchGuideStamp() { TouchStamp(1, Now()); }

void ReservationPlanner::DeleteReservation(const std::string& key_path, bool update_stamp, int tree, int number) {
    reg::Key key;
    // ShowRecordingNotice skips its message while this value exists, so a key that outlives the
    // deletion can show its notice again.
    if (reg::Key::Open(reg::Root::LocalMachine, key_path, key) == reg::kOk) key.DeleteValue("ShPrepareMsg");
    // On 0 from the manager the key is removed directly, and only then is the stamp written from
    // here.
    if (frame_.ManagerDelete(tree == 2 ? 2 : 1, number) == 0) {
        reg::DeleteTree(reg::Root::LocalMachine, key_path);
        if (update_stamp) TouchGuideStamp();
    }
    frame_.RefreshListDialog();
}

bool ReservationPlanner::ReadPlanned(const EarliestReservation& found, int tree) {
    reg::Key schedule;
    ReservationEntry e;
    if (reg::Key::Open(reg::Root::LocalMachine, ScheduleKeyOf(tree), schedule) != reg::kOk ||
        !ReadReservation(schedule, found.key_name, tree, e))
        return false;
    PlannedReservation p;
    p.recording = e.recording() ? 1 : 0;
    p.dvdram = e.kind == 3 ? 1 : 0;
    p.channel = uint16_t(e.channel);
    p.name = e.name.empty() ? planned_.name : e.name;
    p.start = e.start;
    // Capped at the largest int, since the later steps calculate with a signed duration. A missing
    // duration becomes 0.
    p.duration = int(std::min<uint32_t>(e.duration.value_or(0), uint32_t(std::numeric_limits<int>::max())));
    p.quality = uint8_t(e.quality);
    p.number = uint16_t(found.number);
    p.tree = uint8_t(tree);
    p.key_path = found.key_path;
    p.cast = e.cast;
    p.genre = e.genre;
    p.recorder_id = e.cairn_id ? int(*e.cairn_id) : -1;
    planned_ = std::move(p);
    return true;
}

std::string ReservationPlanner::MissedText() const {
    // The message text must name its "%s" in this order: kind, channel, name, start.
    return FillTexts(TimerString(kMsgMissedReservation),
                     {TimerString(planned_.recording ? kMsgKindRecording : kMsgKindViewing),
                      ChannelText(planned_.channel), planned_.name, StartText(planned_.start)});
}

int ReservationPlanner::PlanNextReservation() {
    // While the missed message is open, a nested call must not plan again over the reservation
    // being reported.
    if (missed_open_) return 1;
    for (;;) {
        const auto guide = FindEarliestReservation(1);
        const auto own = FindEarliestReservation(2);
        if (!guide && !own) {
            frame_.ReportSpan(kNoReservationSpan);
            return 0;
        }
        bool overlap = false;
        const EarliestReservation* chosen = ChooseBetweenTrees(guide, own, respri_, &overlap);
        // chosen points into one of the two optionals, so comparing addresses tells which tree
        // won.
        const bool take_own = chosen == (own ? &*own : nullptr);
        const int tree = take_own ? 2 : 1;
        if (guide && own) {
            partner_ = {};
            const EarliestReservation& loser = take_own ? *guide : *own;
            // The loser is remembered so that the start steps can delete it together with the
            // winner.
            if (overlap) partner_ = {loser.key_path, uint16_t(loser.number), uint8_t(take_own ? 1 : 2)};
        }
        // The search kept only times and names, so the key is read again; it may have gone in
        // between.
        if (!ReadPlanned(*chosen, tree)) return 0;

        const std::time_t now = Now();
        const std::time_t start = planned_.start;
        // An hour from 20:00 counts as missed from 20:59:30. The first condition matters for
        // durations under 30 s, which would otherwise be missed before they begin.
        if (now >= start && now >= start + planned_.duration - kEndMargin) {
            missed_open_ = true;
            frame_.ShowTimedMessage(std::string(TimerString(kMsgMissedCaption)), MissedText(), kMissedMessageMs);
            missed_open_ = false;
            DeleteReservation(planned_.key_path, false, planned_.tree, planned_.number);
            // A key that would not go away would be reported again and
            // again: leave it to the next change.
            if (KeyExists(planned_.key_path)) return 1;
            continue;
        }
        if (now >= start) {
            frame_.ReportSpan(0);
            late_start_ = true;
            // The end stays where it was: an hour from 20:00 seen at 20:10 becomes 3000 s from
            // 20:10. More than 30 s are left here, as the check above took the rest.
            planned_.duration = int(start + planned_.duration - now);
            planned_.start = now;
            frame_.EnableListDialog(false);
            frame_.StartReservation(planned_.duration, true);
            frame_.EnableListDialog(true);
            return 1;
        }
        frame_.ArmReservation(start - now);
        late_start_ = false;
        return 1;
    }
}

}  // namespace kiso::timer
