// A small library for the loader tests.
#include "kiso/export.h"
#include "platform/msg/message_queue.h"

#include <cstdint>

KISO_CAPI int TestModuleAnswer(int x) { return x * 2 + 1; }

// Ordinal 2 of the module, by the name an ordinal is exported under.
KISO_CAPI int test_dynlib_module_2(void) { return 2; }

// Posts the message registered under `name` to a window made elsewhere in
// the process; answers the number the name got here, or 0 when the post
// found no window.
KISO_CAPI uint32_t TestModulePostRegistered(uint64_t window, const char* name, uint64_t wparam) {
    const uint32_t message = kiso::msg::RegisterWindowMessage(name);
    return kiso::msg::PostMessage(window, message, wparam, 0) ? message : 0;
}
