// A small library for the loader tests.
#include "kiso/export.h"

KISO_CAPI int TestModuleAnswer(int x) { return x * 2 + 1; }
