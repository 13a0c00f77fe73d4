// A small library for the loader tests.
#include "kiso/export.h"

KISO_CAPI int TestModuleAnswer(int x) { return x * 2 + 1; }

// Ordinal 2 of the module, by the name an ordinal is exported under.
KISO_CAPI int test_dynlib_module_2(void) { return 2; }
