// The exported interface of the multiplexer core. The interface carries no
// handle, so the process has one current multiplexer: created by the open,
// destroyed by the close. Calls out of order are refused with 202.
#include <memory>
#include <mutex>
#include <new>

#include "codecs/SoundCoreB/multiplexer.h"
#include "codecs/stream_core.h"

namespace {

std::mutex g_lock;
std::unique_ptr<kiso::mux::Multiplexer> g_mux;

template <class Call>
int32_t WithMux(Call call) {
    std::lock_guard lock(g_lock);
    if (!g_mux) return kMuxInvalid;
    return call(*g_mux);
}

}  // namespace

KISO_CAPI int32_t KVK202000(const StreamCoreOption* options, int32_t count) {
    std::lock_guard lock(g_lock);
    if (g_mux) return kMuxInvalid;
    try {
        g_mux = std::make_unique<kiso::mux::Multiplexer>(kiso::mux::DefaultRoutines());
    } catch (const std::bad_alloc&) {
        return kMuxNoMemory;
    }
    int32_t rc = g_mux->open(options, count);
    if (rc != 0) g_mux.reset();
    return rc;
}

KISO_CAPI int32_t KVK202010() {
    return WithMux([](kiso::mux::Multiplexer& m) { return m.start(); });
}

KISO_CAPI int32_t KVK202020(StreamCoreUnit* units, int32_t count) {
    return WithMux([&](kiso::mux::Multiplexer& m) { return m.putVideo(units, count); });
}

KISO_CAPI int32_t KVK202030(StreamCoreUnit* units, int32_t count) {
    return WithMux([&](kiso::mux::Multiplexer& m) { return m.putAudio(units, count); });
}

KISO_CAPI int32_t KVK202040() {
    return WithMux([](kiso::mux::Multiplexer& m) { return m.flush(); });
}

KISO_CAPI int32_t KisoMuxEndStream(int32_t stream) {
    return WithMux([&](kiso::mux::Multiplexer& m) { return m.endStream(stream); });
}

KISO_CAPI int32_t KVK202050() {
    std::lock_guard lock(g_lock);
    g_mux.reset();
    return 0;
}
