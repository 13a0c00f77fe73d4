// What the encoder plug-in's stream output tells others about the stream it
// records and shows: the per-VOBU values, the picture format, the viewer's
// notify object (the decoder plug-in's live sink) and the DVD-VR service's
// three notify hooks.
#pragma once

#include <cstdint>

#include "platform/media/interfaces.h"
#include "vr/vr_record.h"

namespace kiso::vr {

// The recording information handed to the engine and the viewer at a stop.
using EncRecordInfo = ::vr::VrRecStopInfo;

// One written VOBU: the 1-based pack in which the first picture that is
// not an I picture begins (0 when none), its display fields and its packs.
struct EncVobuInfo {
    uint8_t firstRefSize = 0;
    uint8_t fields = 0;
    uint16_t packs = 0;
};
static_assert(sizeof(EncVobuInfo) == 4);

// Picture format of the stream: width, height and aspect (4:3 or 16:9).
struct EncFormatInfo {
    uint32_t width = 720;
    uint32_t height = 480;
    uint32_t aspectX = 4;
    uint32_t aspectY = 3;
};
static_assert(sizeof(EncFormatInfo) == 16);

// The viewer's notify object: five operations in this order. The stream
// output neither counts references on it nor looks at any result.
class IEncoderStreamNotify {
public:
    // `zero` points at two zero words.
    virtual void Format(const uint32_t* zero, const EncFormatInfo* format) = 0;
    // Packs or a 16-byte marker; the caller releases the sample afterwards.
    virtual void Sample(media::IMediaSample* sample) = 0;
    virtual void RecordInfo(const EncRecordInfo* info) = 0;
    virtual void VobuWritten(const EncVobuInfo* info) = 0;
    virtual void RecordEnded() = 0;

protected:
    ~IEncoderStreamNotify() = default;
};

// The DVD-VR service's hooks: stop hook 1 and 2 (stop cause, frames, 0) and
// the event hook (code, 0, 0). Any may be null.
using EncNotifyHookFn = void(uint32_t, uint32_t, uint32_t);
struct EncNotifyHooks {
    EncNotifyHookFn* stop1 = nullptr;
    EncNotifyHookFn* stop2 = nullptr;
    EncNotifyHookFn* event = nullptr;
};

}  // namespace kiso::vr
