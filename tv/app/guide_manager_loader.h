// The reservation manager library as the viewer uses it: loaded by name for
// as long as the object lives (a missing library is no error), asked for
// the minutes to the next reservation of either reservation tree.
#pragma once

#include "platform/dynlib/dynlib.h"

#include <cstdint>

namespace kiso::tvapp {

class CGuideManagerLoader {
public:
    CGuideManagerLoader();
    CGuideManagerLoader(const CGuideManagerLoader&) = delete;
    CGuideManagerLoader& operator=(const CGuideManagerLoader&) = delete;

    // 1 with the minutes to the next reservation; 0 when there is none, the
    // library or its function is missing, or no out value is given.
    int GetNextReservationSpan(int32_t* minutes);

private:
    dynlib::Library lib_;
    bool loaded_ = false;
};

}  // namespace kiso::tvapp
