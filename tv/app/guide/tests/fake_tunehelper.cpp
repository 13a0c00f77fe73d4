// Test stand-in for TuneHelper: ordinal 2 (set the display channel of a
// position) writes "position channel" as a line to $KISO_FAKE_TUNEHELPER_LOG.
#include <cstdio>
#include <cstdlib>

#include "kiso/export.h"

KISO_CAPI int TuneHelper_2(int position, int dispCh) {
    if (const char* log = std::getenv("KISO_FAKE_TUNEHELPER_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%d %d\n", position, dispCh);
            std::fclose(f);
        }
    }
    return 1;
}
