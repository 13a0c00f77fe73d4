// The pack scheduler of the system multiplexer stage: it models, for every
// stream, the buffer of a standard program-stream decoder (packs enter at
// their SCR, access units leave at their decoding times), derives the mux
// rate, pack period, start-up delay and system-header values from each
// stream's first pack, chooses which pack leaves next, and writes the final
// time stamps, P-STD fields and system-header values into the packs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/SoundCoreB/pack_queue.h"
#include "codecs/SoundCoreB/pes_packetizer.h"
#include "codecs/SoundCoreB/ps_headers.h"

namespace kiso::mux {

inline constexpr double kSystemClock = 27000000.0;
inline constexpr int32_t kDvdMuxRate = 10080000;

class PackScheduler {
public:
    // Keys 3007 (mux rate in bit/s), 3008 (stream count) and 3021 (DVD).
    int32_t open(const StreamCoreOption* options, int32_t count);

    bool ready() const { return ready_; }
    // Analyses every stream's first pack and sets up once all streams have
    // one; at flush, or once it has ended, a stream that never delivered
    // anything is left out.
    // 0, or the placement error when a stream cannot be read at flush.
    int32_t trySetUp(std::span<PackQueue> queues, bool flush);

    enum class Choice { Send, Padding, Wait, Error };
    // Which pack leaves as pack number n.
    Choice decide(std::span<PackQueue> queues, bool flush, int64_t n, int32_t& stream);
    // A pack of stream k leaves: the model takes it and its headers get
    // their final values.
    void account(int32_t k, PackSlot& pack);

    uint64_t packClock(int64_t n) const;
    uint32_t rateField() const { return rate_field_; }
    bool dvd() const { return dvd_ != 0; }
    int32_t muxRate() const { return mux_rate_; }
    double packPeriod() const { return period_; }
    uint64_t timeBase(int32_t k) const { return models_[static_cast<size_t>(k)].time_base; }
    const SystemHeaderValues& systemHeader() const { return system_; }

private:
    struct Removal {
        uint64_t time = 0;
        int64_t bits = 0;
    };
    struct Model {
        std::vector<Removal> ring;  // grows as needed; head is the oldest not removed
        size_t head = 0;
        int64_t au_index = 0;
        bool after_picture = true;
        uint64_t time_base = 0;
        int64_t bs = 0;
        int64_t fullness = 0;
        bool analysed = false;
        bool absent = false;
        bool video = false;
        int64_t first_pack_bits = 0;
        int64_t first_payload_bits = 0;
        double bit_rate = 0;
        double frame_period = 0;
        int64_t vbv = 0;
        PictureCounters pictures;
        int64_t frame_count = 0;

        void clear();
        void push(uint64_t time);
        Removal* newest() { return ring.size() > head ? &ring.back() : nullptr; }
    };
    struct NextPack {
        int64_t payload_bits = 0;
        int64_t completed = 0;
    };

    bool analyse(int32_t k, PackQueue& q);
    void setUp();
    bool advance(Model& m, double t);
    NextPack inspect(const Model& m, const PackSlot& pack) const;
    uint64_t auTime(const Model& m, int64_t index) const;
    bool present(std::span<PackQueue> queues, int32_t k, bool flush) const;

    int32_t streams_ = 2;
    int32_t dvd_ = 0;
    int32_t mux_rate_ = -1;
    double period_ = 0;
    double skip_offset_ = 0;
    int64_t skip_count_ = 0;
    bool ready_ = false;
    bool keep_pstd_ = true;
    uint32_t rate_field_ = 0;
    std::vector<Model> models_;
    std::vector<SystemHeaderEntry> video_table_, audio_table_;
    SystemHeaderValues system_{};
};

}  // namespace kiso::mux
