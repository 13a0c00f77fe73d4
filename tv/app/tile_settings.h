// The remembered settings of the multi-channel display: the tiles' display
// type and the interval between two tiles' pictures. Loaded when made (a
// missing value is written with its default first) and saved when it goes.
#pragma once

#include "tv/app/main_members.h"

namespace kiso::tvapp {

class CTileSettings : protected MemberTrace {
public:
    explicit CTileSettings(Journal* j);
    virtual ~CTileSettings();

    void SetTileMode(int type) { display_type = type; }
    void SetInterval(int ms) { interval_ms = ms; }
    int GetTileMode() const { return display_type; }
    int GetInterval() const { return interval_ms; }
    void Save() const;

    int display_type = 0x10003;  // the tiles' arrangement
    int interval_ms = 1000;      // between two tiles' pictures
    int last_chosen = 0;         // the display channel of the tile last clicked
};

}  // namespace kiso::tvapp
