// CCairnAdapter: the network recorder's manager library, loaded by name and
// bound all or none (nineteen functions).
#pragma once

#include <string>

#include "platform/dynlib/dynlib.h"
#include "tv/kiso_crnman.h"

namespace kiso::tvapp {

class CCairnAdapter {
public:
    CCairnAdapter() = default;
    virtual ~CCairnAdapter();
    CCairnAdapter(const CCairnAdapter&) = delete;
    CCairnAdapter& operator=(const CCairnAdapter&) = delete;

    // 1 with every function bound; else nothing stays loaded and 0. A name
    // with a folder is loaded from there (tests), a bare one as usual.
    int Load(const std::string& library = crn::kLibraryName);
    bool IsLoaded() const { return lib_.loaded() && api_.GetLastError != nullptr; }
    void Unload();

    // The manager's own start; non-zero for success.
    int Initialize();
    // Whether the network recorder is recording a reservation now.
    bool IsRecordingReservation() const;
    const crn::ViewerApi& Api() const { return api_; }

private:
    dynlib::Library lib_;
    crn::ViewerApi api_;
};

}  // namespace kiso::tvapp
