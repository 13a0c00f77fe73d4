/*
 * Plays the host for a filter module. The callbacks that keep anything share one HostState for the
 * whole process, which tests preset and read through TestHost_State. Adding a pin yields its
 * index, the handle for later calls. A sample then goes through three calls: get a buffer, deliver
 * it, release it. Delivery copies the bytes and leaves the buffer outstanding, so entries left in
 * that map are buffers not yet released.
 */
#include "codecs/FilterShared/tests/test_host.h"

#include <cstring>

#include "kiso/export.h"

using kiso::dst::SampleProperties;
using kiso::dst::testing::HostState;

namespace {
HostState& State() {
    static HostState state;
    return state;
}
bool ValidPin(int32_t pin) { return pin >= 0 && static_cast<size_t>(pin) < State().pins.size(); }
int32_t AddPin(const char16_t* name, bool output) {
    State().pins.push_back({name ? name : u"", output, {}});
    return static_cast<int32_t>(State().pins.size() - 1);
}
}  // namespace

KISO_CAPI HostState* TestHost_State() { return &State(); }

KISO_CAPI int32_t Dst_AddInputPin(const char16_t* name) { return AddPin(name, false); }
KISO_CAPI int32_t Dst_AddOutputPin(const char16_t* name) { return AddPin(name, true); }
KISO_CAPI int32_t Dst_CurrentMediaType(int32_t pin, uint8_t* buffer, int32_t size) {
    if (!ValidPin(pin) || State().pins[static_cast<size_t>(pin)].media_type.empty()) return 1;
    const auto& t = State().pins[static_cast<size_t>(pin)].media_type;
    // Copies no more than the caller's size, so a long type is cut short. With a null buffer the
    // call only tells whether the pin has a type.
    if (buffer && size > 0) std::memcpy(buffer, t.data(), std::min<size_t>(t.size(), static_cast<size_t>(size)));
    return 0;
}
KISO_CAPI int32_t Dst_ChangeMediaType(int32_t pin, const uint8_t* type, int32_t size) {
    if (!ValidPin(pin) || !type || size < 64) return 1;
    // Recorded before the accept switch is read, so tests can also see a type that was refused.
    State().changed_type.assign(type, type + size);
    if (!State().accept_media_change) return 1;
    State().pins[static_cast<size_t>(pin)].media_type = State().changed_type;
    return 0;
}
KISO_CAPI void Dst_Disconnect(int32_t pin) {
    ++State().disconnects;
    if (ValidPin(pin)) State().pins[static_cast<size_t>(pin)].media_type.clear();
}
KISO_CAPI int32_t Dst_GetDeliveryBuffer(int32_t pin, uint8_t** buffer, int32_t* size) {
    if (!ValidPin(pin) || !buffer || !size) return 1;
    auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(State().buffer_size));
    *buffer = block.get();
    *size = State().buffer_size;
    // The map entry owns the block until its release. std::move is only a cast here, so
    // block.get() is still valid whichever argument is evaluated first.
    State().outstanding.emplace(block.get(), std::move(block));
    return 0;
}
KISO_CAPI int32_t Dst_Deliver(int32_t pin, uint8_t* buffer, int32_t count, const SampleProperties* props) {
    HostState& s = State();
    if (!ValidPin(pin) || !s.outstanding.count(buffer) || count < 0 || count > s.buffer_size || !props) return 1;
    // Counts refused deliveries too, but not calls rejected above. With fail_deliver_at at 2 the
    // third delivery fails; -1 never matches.
    if (s.deliveries++ == s.fail_deliver_at) return 1;
    s.samples.emplace_back(buffer, buffer + count);
    s.props.push_back(*props);
    return 0;
}
KISO_CAPI int32_t Dst_ReleaseDeliveryBuffer(int32_t, uint8_t* buffer) { return State().outstanding.erase(buffer) ? 0 : 1; }
KISO_CAPI int32_t Dst_AddRef() { return 1; }
KISO_CAPI int32_t Dst_Release() { return 1; }
KISO_CAPI int32_t Dst_DeleteInputPin(int32_t) { return 0; }
KISO_CAPI int32_t Dst_DeleteOutputPin(int32_t) { return 0; }
KISO_CAPI int32_t Dst_XRetryBufferEnable(int32_t) { return 0; }
#ifndef TEST_HOST_WITHOUT_NOTIFY
KISO_CAPI int32_t Dst_NotifyEvent(int32_t, intptr_t, intptr_t) { return 0; }
#endif
