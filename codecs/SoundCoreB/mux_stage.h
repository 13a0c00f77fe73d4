// The contract between the multiplexer's stages: five entry points per
// stage, option lists that configure them, and the downstream binding that
// chains a stage to the put of the stage below it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "codecs/stream_core.h"

namespace kiso::mux {

// A stage's answer when the stage below cannot take the data now; the same
// data must be offered again.
inline constexpr int32_t kStageBusy = -10000;

inline constexpr int32_t kKeyDownstream = 2;
inline constexpr int32_t kKeyIdentity = 3;

// The put of the stage below (or of the caller's output). A stage lives in
// its multiplexer's context, so the binding carries the stage with the
// function; option key 2 points at one of these.
struct StageSink {
    int32_t (*put)(void* stage, StreamCoreUnit* units, int32_t count) = nullptr;
    void* stage = nullptr;

    explicit operator bool() const { return put != nullptr; }
    int32_t operator()(StreamCoreUnit* units, int32_t count) const { return put(stage, units, count); }
};

// The identity value that the stream table and PES/pack stages expect under
// key 3 of their lists.
using StageIdentity = std::array<uint8_t, 16>;
inline constexpr StageIdentity kStageIdentity = {0x6B, 0x69, 0x73, 0x6F, 0x2D, 0x6D, 0x75, 0x78,
                                                 0x2D, 0x73, 0x74, 0x61, 0x67, 0x65, 0x2D, 0x31};

class MuxStage {
public:
    virtual ~MuxStage() = default;
    virtual int32_t open(const StreamCoreOption* options, int32_t count) = 0;
    virtual int32_t start() = 0;
    virtual int32_t put(StreamCoreUnit* units, int32_t count) = 0;
    virtual int32_t flush() = 0;
    virtual void close() = 0;
};

// A binding to a stage's put.
template <class Stage, int32_t (Stage::*Put)(StreamCoreUnit*, int32_t)>
StageSink SinkOf(Stage& stage) {
    return StageSink{[](void* s, StreamCoreUnit* units, int32_t count) {
                         return (static_cast<Stage*>(s)->*Put)(units, count);
                     },
                     &stage};
}

// The value of the last entry with this key, or nullptr.
inline const void* FindOption(const StreamCoreOption* options, int32_t count, int32_t key) {
    const void* found = nullptr;
    for (int32_t i = 0; options && i < count; ++i)
        if (options[i].key == key) found = options[i].value;
    return found;
}

inline bool FindInt(const StreamCoreOption* options, int32_t count, int32_t key, int32_t& out) {
    const void* p = FindOption(options, count, key);
    if (!p) return false;
    std::memcpy(&out, p, sizeof out);
    return true;
}

inline StageSink FindSink(const StreamCoreOption* options, int32_t count) {
    const void* p = FindOption(options, count, kKeyDownstream);
    return p ? *static_cast<const StageSink*>(p) : StageSink{};
}

inline bool IdentityMatches(const StreamCoreOption* options, int32_t count) {
    const void* p = FindOption(options, count, kKeyIdentity);
    return p && std::memcmp(p, kStageIdentity.data(), kStageIdentity.size()) == 0;
}

// A list of unit records with its fill and room.
struct UnitList {
    StreamCoreUnit* units = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

}  // namespace kiso::mux
