// Test stand-in for the guide program's data library: answers the text in
// $KISO_FAKE_EPG_TEXT (0 when unset) and writes each call's channel and
// start text as a line to the file $KISO_FAKE_EPG_LOG, when set; the custom
// display channels it is told are logged there as "custom <area's> <own>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kiso/export.h"

KISO_CAPI uint16_t de_GetProgramDetails(uint16_t channel, const char* start, char* buffer, int size) {
    if (const char* log = std::getenv("KISO_FAKE_EPG_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%u %s\n", channel, start ? start : "(none)");
            std::fclose(f);
        }
    }
    const char* text = std::getenv("KISO_FAKE_EPG_TEXT");
    if (!text || size <= 0) return 0;
    std::strncpy(buffer, text, static_cast<size_t>(size));
    return 1;
}

KISO_CAPI int de_SetCustomChannel(int32_t areaDispCh, int32_t dispCh) {
    if (const char* log = std::getenv("KISO_FAKE_EPG_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "custom %d %d\n", areaDispCh, dispCh);
            std::fclose(f);
        }
    }
    return 1;
}
