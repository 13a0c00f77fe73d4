/*
 * Keeps a table of channel entries and a current index into it. Reload fills the table through the
 * given filler or the TuneHelper library; until it has succeeded the table is empty and the walks
 * find nothing. An entry is usable when its tuning channel is non-zero, while filled_ counts
 * names, so the two measures can differ. Walks and searches by number move the current index, the
 * search by name does not. The index is read from the settings on construction and written back on
 * destruction.
 */
#include "tv/app/channel_list.h"

#include "platform/dynlib/bind_list.h"
#include "tv/app/guide/guide_settings.h"
#include "tv/app/settings_store.h"

#include <cstring>

namespace kiso::tvapp {

namespace {

// The table as the guide's custom channels see it.
class GuideViewOfChannels final : public guide::GuideChannelList {
public:
    explicit GuideViewOfChannels(CChannelList& list) : list_(list) {}
    int FindByName(std::string_view name) override {
        int next = 0;
        // The list reports a match as index + 1, so a hit at index 4 arrives as 5 and leaves as 4.
        return list_.FindByName(name, nullptr, &next, nullptr) ? next - 1 : -1;
    }
    int DisplayChannel(int index) override {
        TuneHelperEntry table[kChannelPositions];
        list_.CopyTable(table);
        return index >= 0 && index < kChannelPositions ? table[index].display : -1;
    }
    void Reload() override { list_.Reload(); }

private:
    CChannelList& list_;
};

template <typename T>
void SetIf(T* out, T value) {
    // Null out-parameters are skipped, so callers ask only for what they need.
    if (out) *out = std::move(value);
}

}  // namespace

CChannelList::CChannelList(Journal* journal, Filler filler)
    : MemberTrace(journal, "CChannelList"), filler_(std::move(filler)) {
    const uint32_t stored = CSettingsStore::Get(values::prevchpos);
    // The comparison is unsigned, so a stored negative number shows up as a huge one and falls
    // back to 0.
    current_ = stored <= uint32_t(kChannelPositions) ? int(stored) : 0;
}

CChannelList::~CChannelList() { CSettingsStore::Set(values::prevchpos, uint32_t(current_)); }

int CChannelList::FillFromTuneHelper(TuneHelperEntry* table) {
    dynlib::Library lib;
    TuneHelperFillTableFn* fill = nullptr;
    const std::string name = dynlib::OrdinalName("TuneHelper.dll", 1);
    dynlib::Binding b[] = {dynlib::Bind(name.c_str(), fill)};
    if (lib.Open("TuneHelper.dll") != dynlib::Result::Ok || dynlib::BindAll(lib, b) != dynlib::Result::Ok) return 0;
    return fill(table);
}

int CChannelList::Reload() {
    Call("Reload");
    table_ = {};
    const int ok = filler_ ? filler_(table_.data()) : FillFromTuneHelper(table_.data());
    if (!ok) {
        // A failed fill may have written some entries already; they are dropped so that no
        // half-filled table is used. The current index stays as it was.
        table_ = {};
        filled_ = 0;
        return 0;
    }
    // A library's name without its terminator is cut at the field's end.
    for (TuneHelperEntry& e : table_) e.name[TUNEHELPER_NAME_BYTES - 1] = '\0';
    CountFilled();
    return 1;
}

std::string CChannelList::NameAt(int index) const { return table_[size_t(index)].name; }

int CChannelList::CountFilled() {
    filled_ = 0;
    for (const TuneHelperEntry& e : table_)
        if (e.name[0] != '\0') ++filled_;
    return filled_;
}

bool CChannelList::Step(int step) {
    int at = current_ >= 0 && current_ < kChannelPositions ? current_ : 0;
    for (int i = 0; i < kChannelPositions; ++i) {
        // Adding the table size keeps the left side from going negative: from 0 with step -1, (0 -
        // 1 + 124) % 124 is 123. The last of the 124 tries is the starting entry itself, so a lone
        // usable entry is its own neighbour.
        at = (at + step + kChannelPositions) % kChannelPositions;
        if (Usable(at)) {
            current_ = at;
            return true;
        }
    }
    return false;
}

int CChannelList::Walk(int step, std::string* name, int* position, int* display) {
    // On -1 the out-parameters are left untouched.
    if (filled_ == 0 || !Step(step)) return -1;
    SetIf(name, NameAt(current_));
    SetIf(position, current_ + 1);
    SetIf(display, int(table_[size_t(current_)].display));
    return table_[size_t(current_)].tuning;
}

int CChannelList::Next(std::string* name, int* position, int* display) { return Walk(1, name, position, display); }
int CChannelList::Prev(std::string* name, int* position, int* display) { return Walk(-1, name, position, display); }

int CChannelList::GetCurrent(std::string* name, int* index, int* display) {
    if (filled_ == 0) return -1;
    if (current_ < 0 || current_ >= kChannelPositions || !Usable(current_)) {
        // This moves the current index, so a mere query can change the entry that later walks
        // start from.
        if (!Step(1)) return -1;
    }
    SetIf(name, NameAt(current_));
    SetIf(index, current_);
    SetIf(display, int(table_[size_t(current_)].display));
    return table_[size_t(current_)].tuning;
}

int CChannelList::SelectPosition(int position, std::string* name, int* tuning, int* display) {
    if (position < 1 || position > kChannelPositions) return 0;
    if (filled_ == 0) return -1;
    const int i = position - 1;
    if (!Usable(i)) return 0;
    SetIf(name, NameAt(i));
    SetIf(tuning, int(table_[size_t(i)].tuning));
    SetIf(display, int(table_[size_t(i)].display));
    // Set last, so a refused position leaves the current one alone.
    current_ = i;
    return 1;
}

int CChannelList::First(std::string* name, int* next_index, int* display) {
    Call("First");
    for (int i = 0; i < kChannelPositions; ++i) {
        if (!Usable(i)) continue;
        current_ = i;
        SetIf(name, NameAt(i));
        SetIf(next_index, i + 1);
        SetIf(display, int(table_[size_t(i)].display));
        return table_[size_t(i)].tuning;
    }
    return -1;
}

int CChannelList::FindByTuning(int tuning, std::string* name, int* index, int* display) {
    for (int i = 0; i < kChannelPositions; ++i) {
        // Zero marks an empty entry; without this test a search for 0 would stop at the first
        // empty one.
        if (tuning == 0 || table_[size_t(i)].tuning != tuning) continue;
        current_ = i;
        SetIf(name, NameAt(i));
        SetIf(index, i);
        SetIf(display, int(table_[size_t(i)].display));
        return 1;
    }
    return 0;
}

int CChannelList::FindByDisplay(int display, std::string* name, int* tuning, int* index) {
    for (int i = 0; i < kChannelPositions; ++i) {
        // Entries without a tuning channel are passed over even when their number matches; with
        // duplicates the lowest position wins.
        if (!Usable(i) || table_[size_t(i)].display != display) continue;
        current_ = i;
        SetIf(name, NameAt(i));
        SetIf(tuning, int(table_[size_t(i)].tuning));
        SetIf(index, i);
        return 1;
    }
    return 0;
}

int CChannelList::FindByName(std::string_view name, int* tuning, int* next_index, int* display) const {
    for (int i = 0; i < kChannelPositions; ++i) {
        // Goes by the name alone, exact to the byte, so an entry without a tuning channel can
        // match too.
        if (table_[size_t(i)].name[0] == '\0' || NameAt(i) != name) continue;
        SetIf(tuning, int(table_[size_t(i)].tuning));
        SetIf(next_index, i + 1);
        SetIf(display, int(table_[size_t(i)].display));
        return 1;
    }
    return 0;
}

int CChannelList::TuningOfDisplay(int display) const {
    for (const TuneHelperEntry& e : table_)
        if (e.tuning != 0 && e.display == display) return e.tuning;
    return -1;
}

int CChannelList::DisplayOfTuning(int tuning) const {
    for (const TuneHelperEntry& e : table_)
        if (e.tuning != 0 && e.tuning == tuning) return e.display;
    return -1;
}

int CChannelList::TuningAt(int position) const {
    if (position < 1 || position > kChannelPositions) return 0;
    return table_[size_t(position - 1)].tuning;
}

void CChannelList::Validate() {
    Call("Validate");
    if (filled_ == 0) return;
    if (current_ < 0 || current_ >= kChannelPositions) current_ = 0;
    const TuneHelperEntry& e = table_[size_t(current_)];
    // Stricter than Usable, as name and display number must be present too. When First finds
    // nothing, the index stays.
    if (e.tuning == 0 || e.name[0] == '\0' || e.display == 0) First(nullptr, nullptr, nullptr);
}

void CChannelList::CopyTable(TuneHelperEntry* destination) const {
    // The destination must have room for the whole table of kChannelPositions entries.
    std::memcpy(destination, table_.data(), sizeof(TuneHelperEntry) * kChannelPositions);
}

int CChannelList::GetChannelPairs(std::vector<TileChannel>* pairs) const {
    pairs->clear();
    for (const TuneHelperEntry& e : table_)
        if (e.tuning != 0) pairs->push_back({e.display, e.tuning});
    return int(pairs->size());
}

void CChannelList::ApplyGuideCustomChannels() {
    Call("ApplyGuideCustomChannels");
    GuideViewOfChannels view(*this);
    guide::ApplyGuideCustomChannels(view);
}

}  // namespace kiso::tvapp
