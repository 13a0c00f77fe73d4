// The routines the exported multiplexer runs with: the PES packetizers, the
// pack builder, and the system stage with its pack scheduler attached.
#include <memory>

#include "codecs/SoundCoreB/multiplexer.h"
#include "codecs/SoundCoreB/pack_scheduler.h"
#include "codecs/SoundCoreB/pes_pack_builder.h"
#include "codecs/SoundCoreB/pes_packetizer.h"
#include "codecs/SoundCoreB/system_stage.h"

namespace kiso::mux {

MuxRoutines DefaultRoutines() {
    MuxRoutines r;
    r.video = std::make_unique<VideoPesPacketizer>();
    r.audio = std::make_unique<AudioPesPacketizer>();
    r.pes_pack = std::make_unique<PesPackBuilder>();
    r.system = std::make_unique<SystemStage>();
    auto scheduler = std::make_shared<PackScheduler>();
    r.scheduler_attach = scheduler.get();
    r.keep = scheduler;
    return r;
}

}  // namespace kiso::mux
