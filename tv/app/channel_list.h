// CChannelList: the viewer's channel table of 124 positions, filled by the
// channel-setting library TuneHelper, and the walks over it (next and
// previous channel, a position, a search by number or name). Its current
// position survives the process in "prevchpos".
#pragma once

#include "tv/app/main_members.h"
#include "tv/app/preview_libraries.h"
#include "tv/tune_helper.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kiso::tvapp {

inline constexpr int kChannelPositions = TUNEHELPER_POSITIONS;

class CChannelList : protected MemberTrace {
public:
    // Fills the 124 entries; non-zero on success.
    using Filler = std::function<int(TuneHelperEntry* table)>;

    // Without a filler the table comes from TuneHelper.so (ordinal 1).
    explicit CChannelList(Journal* journal, Filler filler = {});
    virtual ~CChannelList();
    CChannelList(const CChannelList&) = delete;
    CChannelList& operator=(const CChannelList&) = delete;

    // Clears and refills the table and counts it; 0 when the fill failed.
    int Reload();
    // The next (previous) entry with a tuning channel after (before) the
    // current one, wrapping: its name, 1-based position and display channel;
    // returns its tuning channel, -1 with no filled entries.
    int Next(std::string* name, int* position, int* display);
    int Prev(std::string* name, int* position, int* display);
    // The current entry (moved on as Next does when it is empty): name,
    // 0-based index, display channel; its tuning channel, -1 when empty.
    int GetCurrent(std::string* name, int* index, int* display);
    // Makes position 1..124 current: 1; 0 outside the range or for an empty
    // entry; -1 with no filled entries.
    int SelectPosition(int position, std::string* name, int* tuning, int* display);
    // The first entry with a tuning channel becomes current; its tuning
    // channel, or -1. `next_index` is its index + 1.
    int First(std::string* name, int* next_index, int* display);
    // The first match becomes current: 1, or 0 when none.
    int FindByTuning(int tuning, std::string* name, int* index, int* display);
    int FindByDisplay(int display, std::string* name, int* tuning, int* index);
    // The first entry of that name (the current position stays): 1 or 0.
    int FindByName(std::string_view name, int* tuning, int* next_index, int* display) const;
    int TuningOfDisplay(int display) const;
    int DisplayOfTuning(int tuning) const;
    // The tuning channel of a 1-based position, 0 outside 1..124.
    int TuningAt(int position) const;
    // Puts the current position on a usable entry.
    void Validate();
    // Recounts the entries with a name.
    int CountFilled();
    void CopyTable(TuneHelperEntry* destination) const;
    // {display, tuning} of every entry with a tuning channel, in table order.
    int GetChannelPairs(std::vector<TileChannel>* pairs) const;

    // The current 0-based position.
    int CurrentPosition() const { return current_; }
    int filled() const { return filled_; }
    // The guide program's own display channels, through TuneHelper ordinal 2.
    void ApplyGuideCustomChannels();
    void SetFiller(Filler filler) { filler_ = std::move(filler); }

private:
    bool Usable(int index) const { return table_[size_t(index)].tuning != 0; }
    std::string NameAt(int index) const;
    // Steps from the current position by `step` until an entry has a tuning
    // channel; false when none has.
    bool Step(int step);
    int Walk(int step, std::string* name, int* position, int* display);
    static int FillFromTuneHelper(TuneHelperEntry* table);

    Filler filler_;
    std::array<TuneHelperEntry, kChannelPositions> table_{};
    int filled_ = 0;
    int current_ = 0;
};

}  // namespace kiso::tvapp
