// Our TuneHelper over the station table that the channel-setting dialog
// writes: ordinal 1 copies positions 1..124 into the viewer's table, ordinal
// 2 changes the display channel of one position.
#include "tv/tune_helper.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/text/cp932.h"
#include "tv/timer/station_table.h"

namespace {

void FillTuneHelperEntry(TuneHelperEntry& e, const kiso::timer::Station& s) {
    e.tuning = s.tuning;
    e.display = s.display;
    // The name keeps room for its terminator and never ends inside a character.
    const std::string_view name = kiso::text::CutUtf8Bytes(s.name, TUNEHELPER_NAME_BYTES - 1);
    std::memcpy(e.name, name.data(), name.size());
}

}  // namespace

KISO_CAPI int TuneHelper_1(TuneHelperEntry* table) {
    if (!table) return 0;
    std::memset(table, 0, sizeof(TuneHelperEntry) * TUNEHELPER_POSITIONS);
    for (int p = 1; p <= TUNEHELPER_POSITIONS; ++p)
        if (auto s = kiso::timer::StationAt(p)) FillTuneHelperEntry(table[p - 1], *s);
    return 1;
}

KISO_CAPI int TuneHelper_2(int position, int display) {
    namespace reg = kiso::reg;
    if (position < 1 || position > TUNEHELPER_POSITIONS || display < 1 || display > 0xFFFF) return 0;
    if (!kiso::timer::StationAt(position)) return 0;
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine,
                       std::string(kiso::timer::kStationTableKey) + "\\" + std::to_string(position),
                       key) != reg::kOk)
        return 0;
    return key.SetDword("dispCh", static_cast<uint32_t>(display)) == reg::kOk ? 1 : 0;
}
