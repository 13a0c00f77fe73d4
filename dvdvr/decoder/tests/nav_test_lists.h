// Lists of the engine's VOB information built in tests: a list made with
// the engine's list handles from given records, and a program of cells.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tagged_list.h"

namespace kiso::playback::testing {

// The records' nested lists are copied with them and freed here.
template <class T>
void NavListFill(::vr::ifo::VrTaggedList*& slot, uint32_t tag, const std::vector<T>& items) {
    using namespace ::vr::ifo;
    const VrListKind& kind = *FindListKind(tag);
    ASSERT_EQ(kind.elementSize, sizeof(T));
    const auto n = static_cast<uint32_t>(items.size());
    auto* raw = static_cast<VrTaggedList*>(std::calloc(1, 16 + n * sizeof(T)));
    *raw = VrTaggedList{tag, static_cast<uint32_t>(16 + n * sizeof(T)), n, sizeof(T)};
    if (n) std::memcpy(reinterpret_cast<uint8_t*>(raw) + 16, items.data(), n * sizeof(T));
    ASSERT_EQ(VrTaggedListRef(kind, slot).Assign(raw), ::vr::kOk);
    VrTaggedListRef(kind, raw).Free();
}

struct NavTestProgram {
    std::vector<uint8_t> bytes;
    explicit NavTestProgram(const std::vector<::vr::ifo::VrProgramCell>& cells) {
        using namespace ::vr::ifo;
        const auto n = static_cast<uint32_t>(cells.size());
        bytes.resize(16 + n * sizeof(VrProgramCell));
        const VrTaggedList head{kTagProgram, static_cast<uint32_t>(bytes.size()), n, sizeof(VrProgramCell)};
        std::memcpy(bytes.data(), &head, 16);
        if (n) std::memcpy(bytes.data() + 16, cells.data(), n * sizeof(VrProgramCell));
    }
    const ::vr::ifo::VrTaggedList* list() const { return reinterpret_cast<const ::vr::ifo::VrTaggedList*>(bytes.data()); }
};

}  // namespace kiso::playback::testing
