/*
 * Builds the list of selectable inputs once, in the constructor, as two parallel vectors of kinds
 * and labels, and afterwards only moves an index through it. The index is read from the stored
 * settings at construction and written back at destruction, so a change of input is not stored
 * before the object goes away.
 */
#include "tv/app/input_selector.h"

#include "tv/app/settings_store.h"

namespace kiso::tvapp {

namespace {

// One entry for a single input, "<label>1" .. "<label>n" for several.
void AddNumberedInputs(std::vector<int>& kinds, std::vector<std::string>& labels, int kind, int count,
                       const char* label) {
    for (int i = 1; i <= count; ++i) {
        kinds.push_back(kind);
        labels.push_back(count == 1 ? std::string(label) : std::string(label) + std::to_string(i));
    }
}

}  // namespace

CInputSelector::CInputSelector(Journal* journal) : MemberTrace(journal, "CInputSelector") {
    // Two decimal digits pack the counts: 21 gives one S-video input and two composite ones, four
    // entries together with the tuner.
    const uint32_t sup = CSettingsStore::GetSupExtIn();
    kinds_.push_back(kInputTuner);
    labels_.emplace_back("チューナー入力");
    AddNumberedInputs(kinds_, labels_, kInputSVideo, int(sup % 10), "S-ビデオ入力");
    AddNumberedInputs(kinds_, labels_, kInputVideo, int(sup / 10 % 10), "ビデオ入力");
    // A stored index this installation does not have starts at the tuner.
    const uint32_t stored = CSettingsStore::Get(values::precinput);
    current_ = stored < kinds_.size() ? int(stored) : 0;
}

CInputSelector::~CInputSelector() { CSettingsStore::Set(values::precinput, uint32_t(current_)); }

int CInputSelector::Next() {
    // The tuner entry keeps Count() at 1 or more, so the remainder is defined.
    current_ = (current_ + 1) % Count();
    return kinds_[size_t(current_)];
}

int CInputSelector::Select(int kind) {
    for (size_t i = 0; i < kinds_.size(); ++i) {
        if (kinds_[i] != kind) continue;
        current_ = int(i);
        return 1;
    }
    return 0;
}

int CInputSelector::GetCurrentKind() const { return kinds_[size_t(current_)]; }
std::string CInputSelector::GetCurrentLabel() const { return labels_[size_t(current_)]; }

}  // namespace kiso::tvapp
