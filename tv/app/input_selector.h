// CInputSelector: the inputs the installation has (the tuner, then its
// S-video inputs, then its composite video inputs) and the current one,
// which survives the process in "precinput".
#pragma once

#include "tv/app/main_members.h"

#include <string>
#include <vector>

namespace kiso::tvapp {

// Input kinds.
inline constexpr int kInputTuner = 1;
inline constexpr int kInputVideo = 2;
inline constexpr int kInputSVideo = 3;

class CInputSelector : protected MemberTrace {
public:
    explicit CInputSelector(Journal* journal);
    virtual ~CInputSelector();
    CInputSelector(const CInputSelector&) = delete;
    CInputSelector& operator=(const CInputSelector&) = delete;

    // The next input, wrapping; its kind.
    int Next();
    // The first input of that kind becomes current: 1, or 0 when there is none.
    int Select(int kind);
    int GetCurrentKind() const;
    std::string GetCurrentLabel() const;
    int Count() const { return int(kinds_.size()); }

private:
    std::vector<int> kinds_;
    std::vector<std::string> labels_;
    int current_ = 0;
};

}  // namespace kiso::tvapp
