// The process's one system clock: made on demand, held weakly here, and
// gone with its last user, so nothing of it outlives the library.
#include <mutex>

#include "platform/dynlib/library_lifetime.h"

#include "platform/media/kiso_media.h"
#include "platform/media/reference_clock.h"

namespace kiso::media {
namespace {

struct Slot {
    std::mutex mu;
    class SharedClock* clock = nullptr;
};

// Never destroyed: the clock's last holder may let it go during exit.
Slot& TheSlot() {
    static dynlib::Immortal<Slot> slot;
    return *slot;
}

class SharedClock final : public SystemClock {
protected:
    void Destroy() override {
        {
            Slot& s = TheSlot();
            std::lock_guard lk(s.mu);
            if (s.clock == this) s.clock = nullptr;
        }
        delete this;
    }
};

}  // namespace
}  // namespace kiso::media

KISO_CAPI int32_t KisoMedia_GetSystemClock(void** clock) {
    using namespace kiso::media;
    if (!clock) return kiso::com::E_POINTER;
    Slot& s = TheSlot();
    std::lock_guard lk(s.mu);
    if (!s.clock || !s.clock->TryAddRef()) {
        s.clock = new SharedClock();
        s.clock->AddRef();
    }
    *clock = static_cast<IReferenceClock*>(s.clock);
    return kiso::com::S_OK;
}
