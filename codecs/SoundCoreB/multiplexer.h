// The multiplexer context: the five stages chained video/audio packetizer ->
// stream table -> PES/pack -> system multiplexer -> caller's output, the
// open sequence that configures them from the caller's option list, the
// calling order, and the folding of stage codes into the public results.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "codecs/SoundCoreB/packetizer_stage.h"
#include "codecs/SoundCoreB/pes_pack_stage.h"
#include "codecs/SoundCoreB/stream_table_stage.h"
#include "codecs/SoundCoreB/system_mux_stage.h"

namespace kiso::mux {

class PackScheduler;

// The routines that do the work inside the stages.
struct MuxRoutines {
    std::unique_ptr<PacketizerRoutines> video;
    std::unique_ptr<PacketizerRoutines> audio;
    std::unique_ptr<PesPackRoutines> pes_pack;
    std::unique_ptr<SystemStageRoutines> system;
    std::shared_ptr<void> keep;                // what the attach tables point into
    const void* scheduler_attach = nullptr;   // handed on under key 3017
    const void* scheduler_release = nullptr;  // handed on under key 3018
};

// The routines the exported interface runs with.
MuxRoutines DefaultRoutines();

// Stage code -> public result.
int32_t FoldResult(int32_t stage_code);

// Layer II bit rate in bit/s of index 1..14, 0 outside.
int32_t LayerTwoBitRate(int32_t index);

inline constexpr int32_t kVideoStreamTag = 65;
inline constexpr int32_t kAudioStreamTag = 68;

class Multiplexer {
public:
    explicit Multiplexer(MuxRoutines routines);
    ~Multiplexer();
    Multiplexer(const Multiplexer&) = delete;
    Multiplexer& operator=(const Multiplexer&) = delete;

    int32_t open(const StreamCoreOption* options, int32_t count);
    int32_t start();
    int32_t putVideo(StreamCoreUnit* units, int32_t count);
    int32_t putAudio(StreamCoreUnit* units, int32_t count);
    int32_t flush();
    // One stream (kMuxStreamVideo or kMuxStreamAudio) has ended; the other
    // goes on.
    int32_t endStream(int32_t stream);
    int32_t close();

    PacketizerStage& videoStage() { return video_; }
    PacketizerStage& audioStage() { return audio_; }

private:
    enum class State { Closed, Open, Started, Flushed };

    static int32_t ToOutput(void* self, StreamCoreUnit* units, int32_t count);
    void closeFrom(int stages_open);

    MuxRoutines routines_;
    PacketizerStage video_;
    PacketizerStage audio_;
    StreamTableStage table_;
    PesPackStage pes_pack_;
    SystemMuxStage system_;
    State state_ = State::Closed;
    std::array<bool, 3> lower_flushed_{};

    // Values the stages' option lists point at while they open.
    StreamCoreOutput output_ = nullptr;
    StageSink video_sink_, audio_sink_, table_sink_, pes_pack_sink_, output_sink_;
    int32_t dvd_ = 0, copyright_ = 0, original_ = 0;
    int32_t stream_count_ = 2;
    int32_t rates_[2] = {};
    int32_t queue_seconds_ = 0, queue_millis_ = 0;
    int32_t one_ = 1;
    double unblock_ = 0.9;
    int32_t description_[7] = {2, kVideoStreamTag, 1, 0, kAudioStreamTag, 3, 0};
};

}  // namespace kiso::mux
