// The vendor interfaces through which the playback graph keeps the
// InterVideo decoders in step with the plug-in's settings. Only their
// identifiers and the methods called are known here; this system's own
// decoders have neither, so on them the settings steer nothing.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace kiso::playback {

// On the InterVideo video decoder: numbered properties (14, 19, 20: the
// Y, U and V colour offsets).
class IIntervideoVideoProperties : public com::IUnknown {
public:
    static constexpr com::Guid kIid = com::MakeGuid("131D4DC1-B30D-11D2-8013-00104B9B8592");
    virtual com::HRESULT GetProperty(uint32_t property, int32_t* value) = 0;
    // The interface's fifth method.
    virtual com::HRESULT SetProperty(uint32_t property, int32_t value) = 0;
};
inline constexpr uint32_t kIntervideoYOffset = 14, kIntervideoUOffset = 19, kIntervideoVOffset = 20;

// On the InterVideo audio decoder: numbered controls; (35, 1) then (66, 0)
// when the output channel changes.
class IIntervideoAudioControl : public com::IUnknown {
public:
    static constexpr com::Guid kIid = com::MakeGuid("D9980701-AB9D-11D2-9C22-00104B3801F6");
    // The interface's seventh method.
    virtual com::HRESULT SetControl(uint32_t control, int32_t value) = 0;
};

}  // namespace kiso::playback
