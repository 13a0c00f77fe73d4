/*
 * Runs five stages as one multiplexer and guards their calling order with a single state. Opening
 * configures them from the packetizers down, each with a sink leading to the next, and starting
 * goes the other way. Video and audio units enter at their own packetizer and meet in the stream
 * table; from there on they share one path to the caller's output. Results of the stages pass
 * through FoldResult on the way out. A busy result leaves the state as it was, so the caller can
 * repeat the call.
 */
#include "codecs/SoundCoreB/multiplexer.h"

#include <cstring>
#include <limits>
#include <vector>

namespace kiso::mux {

namespace {

constexpr int32_t kDefaultVideoRate = 1150000;
constexpr int32_t kDefaultAudioRate = 224000;

// Video packetizer keys, audio packetizer keys.
constexpr int32_t kVideoKeys[3] = {4004, 4005, 4006};
constexpr int32_t kAudioKeys[3] = {5005, 5006, 5007};
constexpr int32_t kKeyStreams = 3008;
constexpr int32_t kKeyRates = 3009;
constexpr int32_t kKeyQueueSeconds = 3014;
constexpr int32_t kKeyQueueMillis = 3015;
constexpr int32_t kKeyUnblock = 3019;
constexpr int32_t kKeySystemDvd = 3021;

struct Found {
    bool present = false;
    const void* value = nullptr;
};

// The last entry with the key wins. The present flag tells an option given with a null value from
// one not given at all.
Found Lookup(const StreamCoreOption* options, int32_t count, int32_t key) {
    Found f;
    for (int32_t i = 0; i < count; ++i)
        if (options[i].key == key) f = Found{true, options[i].value};
    return f;
}

// A 32-bit option: false when it is given without a value.
bool ReadInt(const StreamCoreOption* options, int32_t count, int32_t key, int32_t& out) {
    Found f = Lookup(options, count, key);
    // An absent option is no error and leaves out untouched, so callers set the default
    // beforehand.
    if (!f.present) return true;
    if (!f.value) return false;
    std::memcpy(&out, f.value, sizeof out);
    return true;
}

}  // namespace

// Each stage numbers its failures in its own range, and this groups them by meaning: 4007 and 9002
// both become kMuxNoMemory. Codes not listed, 0 among them, pass through unchanged.
int32_t FoldResult(int32_t code) {
    switch (code) {
        case 3025: case 4007: case 5008: case 9002: case 14005:
            return kMuxNoMemory;
        case 3026: case 4008: case 5009: case 9003: case 14006:
            return kMuxInvalid;
        case 3027: case kStageBusy:
            return kMuxBusy;
        case 3028: case 4009: case 5010: case 9004: case 14007:
            return kMuxIdentity;
        case 3029: case 3030:
            return kMuxPlacement;
        default:
            return code;
    }
}

int32_t LayerTwoBitRate(int32_t index) {
    static constexpr int32_t kKbits[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    // Index 11 gives 224 * 1000 = 224000, the same as the default audio rate. A result of 0 marks
    // an index that open must refuse.
    return index >= 1 && index <= 14 ? kKbits[index] * 1000 : 0;
}

// The stages are built on references into routines_, so that member must stay declared before
// them: it is then constructed first and destroyed last. The sinks hold addresses of stages inside
// this object, which therefore has to stay where it is.
Multiplexer::Multiplexer(MuxRoutines routines)
    : routines_(std::move(routines)),
      video_(kVideoPacketizer, *routines_.video),
      audio_(kAudioPacketizer, *routines_.audio),
      pes_pack_(*routines_.pes_pack),
      system_(*routines_.system, routines_.scheduler_attach, routines_.scheduler_release) {
    video_sink_ = SinkOf<StreamTableStage, &StreamTableStage::put>(table_);
    audio_sink_ = SinkOf<StreamTableStage, &StreamTableStage::putAudio>(table_);
    table_sink_ = SinkOf<PesPackStage, &PesPackStage::put>(pes_pack_);
    pes_pack_sink_ = SinkOf<SystemMuxStage, &SystemMuxStage::put>(system_);
    output_sink_ = StageSink{&Multiplexer::ToOutput, this};
}

Multiplexer::~Multiplexer() { close(); }

// Reads output_ at the time of the call, which is why the sink can be bound in the constructor,
// before open has stored the caller's function.
int32_t Multiplexer::ToOutput(void* self, StreamCoreUnit* units, int32_t count) {
    return static_cast<Multiplexer*>(self)->output_(units, count);
}

int32_t Multiplexer::open(const StreamCoreOption* options, int32_t count) {
    if (state_ != State::Closed) return kMuxInvalid;
    if (count < 0 || (count > 0 && !options)) return kMuxInvalid;

    Found out = Lookup(options, count, kMuxOptOutput);
    output_ = reinterpret_cast<StreamCoreOutput>(const_cast<void*>(out.value));
    if (!output_) return kMuxInvalid;

    // The audio default of -1 lies outside 1..14, and neither default is used unless its option is
    // present.
    int32_t video_units = -1, audio_index = -1;
    dvd_ = copyright_ = original_ = queue_seconds_ = queue_millis_ = 0;
    if (!ReadInt(options, count, kMuxOptVideoRate, video_units) ||
        !ReadInt(options, count, kMuxOptAudioRateIndex, audio_index) ||
        !ReadInt(options, count, kMuxOptDvd, dvd_) || !ReadInt(options, count, kMuxOptCopyright, copyright_) ||
        !ReadInt(options, count, kMuxOptOriginal, original_) ||
        !ReadInt(options, count, kMuxOptQueueSeconds, queue_seconds_) ||
        !ReadInt(options, count, kMuxOptQueueMillis, queue_millis_))
        return kMuxInvalid;
    rates_[0] = kDefaultVideoRate;
    if (Lookup(options, count, kMuxOptVideoRate).present) {
        // The option counts units of 400 bit/s: 2875 gives 1150000. The product is formed in 64
        // bits so that a large value is caught by the range test instead of overflowing; 5368709
        // is the largest accepted.
        int64_t bits = int64_t{video_units} * 400;
        if (bits < 0 || bits > std::numeric_limits<int32_t>::max()) return kMuxInvalid;
        rates_[0] = static_cast<int32_t>(bits);
    }
    bool audio_given = Lookup(options, count, kMuxOptAudioRateIndex).present;
    rates_[1] = audio_given ? LayerTwoBitRate(audio_index) : kDefaultAudioRate;

    const StreamCoreOption video_list[] = {{&dvd_, kVideoKeys[0]}, {&copyright_, kVideoKeys[1]},
                                           {&original_, kVideoKeys[2]}, {&video_sink_, kKeyDownstream}};
    int32_t rc = video_.open(video_list, 4);
    if (rc != 0) return FoldResult(rc);

    const StreamCoreOption audio_list[] = {{&dvd_, kAudioKeys[0]}, {&copyright_, kAudioKeys[1]},
                                           {&original_, kAudioKeys[2]}, {&audio_sink_, kKeyDownstream}};
    rc = audio_.open(audio_list, 4);
    if (rc != 0) {
        // The argument is the number of stages opened so far, not counting the one that failed,
        // which is not closed here.
        closeFrom(1);
        return FoldResult(rc);
    }

    const StreamCoreOption table_list[] = {{&table_sink_, kKeyDownstream},
                                           {kStageIdentity.data(), kKeyIdentity},
                                           {description_, kKeyStreamDescription}};
    rc = table_.open(table_list, 3);
    if (rc != 0) {
        closeFrom(2);
        return FoldResult(rc);
    }

    const StreamCoreOption pes_list[] = {{&dvd_, kKeyPesPackDvd},
                                         {&pes_pack_sink_, kKeyDownstream},
                                         {kStageIdentity.data(), kKeyIdentity},
                                         {&one_, kKeyVideoBound},
                                         {&one_, kKeyAudioBound}};
    rc = pes_pack_.open(pes_list, 5);
    if (rc != 0) {
        closeFrom(3);
        return FoldResult(rc);
    }

    // A bad audio rate index is reported only here, with four stages open. If one of those stages
    // fails to open, its error is returned instead.
    if (rates_[1] == 0) {
        closeFrom(4);
        return kMuxInvalid;
    }
    StreamCoreOption system_list[7] = {{&stream_count_, kKeyStreams}, {rates_, kKeyRates}, {&dvd_, kKeySystemDvd}};
    int32_t n = 3;
    // Zero queue lengths are left out, so the system stage sees no difference between an explicit
    // 0 and an absent option. With both present the list fills all 7 places.
    if (queue_seconds_ != 0) system_list[n++] = {&queue_seconds_, kKeyQueueSeconds};
    if (queue_millis_ != 0) system_list[n++] = {&queue_millis_, kKeyQueueMillis};
    system_list[n++] = {&output_sink_, kKeyDownstream};
    system_list[n++] = {&unblock_, kKeyUnblock};
    rc = system_.open(system_list, n);
    if (rc != 0) {
        closeFrom(4);
        return FoldResult(rc);
    }
    state_ = State::Open;
    lower_flushed_ = {};
    return 0;
}

int32_t Multiplexer::start() {
    if (state_ != State::Open) return kMuxInvalid;
    // Lowest stage first, so that whatever a stage sends on while starting meets a stage already
    // started.
    MuxStage* order[] = {&system_, &pes_pack_, &table_, &audio_, &video_};
    for (MuxStage* stage : order) {
        int32_t rc = stage->start();
        if (rc != 0) return FoldResult(rc);
    }
    state_ = State::Started;
    return 0;
}

int32_t Multiplexer::putVideo(StreamCoreUnit* units, int32_t count) {
    if (state_ != State::Started) return kMuxInvalid;
    return FoldResult(video_.put(units, count));
}

int32_t Multiplexer::putAudio(StreamCoreUnit* units, int32_t count) {
    if (state_ != State::Started) return kMuxInvalid;
    if (count < 0 || (count > 0 && !units)) return kMuxInvalid;
    for (int32_t i = 0; i < count; ++i) {
        // Written into the caller's own records, which is why count and units are checked before
        // the loop.
        units[i].aux = 0;
        units[i].kind = 0;
    }
    return FoldResult(audio_.put(units, count));
}

int32_t Multiplexer::flush() {
    if (state_ != State::Started) return kMuxInvalid;
    // A busy packetizer does not stop the other from being flushed, and gets a second try once the
    // other has had its turn. If it is still busy, the caller gets kMuxBusy, the state stays
    // Started and flush can be called again.
    int32_t rv = video_.flush();
    if (rv != 0 && rv != kStageBusy) return FoldResult(rv);
    int32_t ra = audio_.flush();
    if (ra != 0 && ra != kStageBusy) return FoldResult(ra);
    if (rv == kStageBusy && (rv = video_.flush()) != 0) return FoldResult(rv);
    if (ra == kStageBusy && (ra = audio_.flush()) != 0) return FoldResult(ra);

    MuxStage* lower[] = {&table_, &pes_pack_, &system_};
    for (size_t i = 0; i < 3; ++i) {
        // Remembers progress across repeated calls: if the table finished and the PES/pack stage
        // was busy, the next flush goes straight on to the PES/pack stage. Only open clears these
        // marks.
        if (lower_flushed_[i]) continue;
        int32_t rc = lower[i]->flush();
        if (rc != 0) return FoldResult(rc);
        lower_flushed_[i] = true;
    }
    // From here put, start and another flush are refused; only close leads on.
    state_ = State::Flushed;
    return 0;
}

int32_t Multiplexer::endStream(int32_t stream) {
    if (state_ != State::Started || (stream != kMuxStreamVideo && stream != kMuxStreamAudio)) return kMuxInvalid;
    const bool video = stream == kMuxStreamVideo;
    // The packetizer's end is done once; the flush at the end finds it done.
    if (int32_t rc = (video ? video_ : audio_).flush(); rc != 0) return FoldResult(rc);
    // Skips the leading stream count, then three numbers per stream: 0 lands on 65 and 1, and 1
    // lands on 68 and 3.
    const int32_t* entry = description_ + 1 + 3 * stream;  // tag, stream class
    return FoldResult(system_.endStream(entry[0], entry[1]));
}

void Multiplexer::closeFrom(int stages_open) {
    // Must list the stages in the order open uses, because the callers pass a count from the
    // front.
    MuxStage* order[] = {&video_, &audio_, &table_, &pes_pack_, &system_};
    for (int i = 0; i < stages_open && i < 5; ++i) order[i]->close();
}

int32_t Multiplexer::close() {
    // Closes all five whatever the state, also after a failed open and again from the destructor,
    // so a stage's close has to accept a stage that is not open.
    closeFrom(5);
    state_ = State::Closed;
    return 0;
}

}  // namespace kiso::mux
