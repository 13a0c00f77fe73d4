/*
 * Decides, pack by pack, which stream feeds the output by following how full each stream's decoder
 * buffer would be. trySetUp has to come first: it reads each stream's first header through
 * analyse, and setUp turns the results into the pack period, start times and system-header values.
 * From then on decide picks a stream for pack number n, and account must follow for each pack that
 * leaves, because it books the payload and access units the next decide relies on. Times are ticks
 * of a 27 MHz clock.
 */
#include "codecs/SoundCoreB/pack_scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/SoundCoreB/multiplexer.h"
#include "codecs/SoundCoreB/pes_pack_builder.h"

namespace kiso::mux {

namespace {

constexpr int32_t kPlacementError = 3029;
constexpr int32_t kKindSequence = 120;
constexpr int32_t kKindGop = 121;
constexpr int32_t kKindPicture = 122;
constexpr int32_t kKindFrame = 130;
constexpr int32_t kKindPacketHeader = 100;
constexpr int32_t kKindPadding = 110;
constexpr int64_t kDvdVideoBuffer = 232 * 1024 * 8;
constexpr int64_t kMpeg1VideoBuffer = 46 * 1024 * 8;
constexpr int64_t kAudioBuffer = 32768;
constexpr int64_t kSkipGuard = 1000000;

// A later piece of a split unit carries kStreamCoreContinuation on top of its kind, so the
// remainder gives the same base kind for first and later pieces.
int32_t BaseKind(int32_t kind) { return kind % kStreamCoreContinuation; }
bool Starts(const StreamCoreUnit& u) { return u.kind < kStreamCoreContinuation; }
bool IsPayload(int32_t base) { return base > kKindPacketHeader && base != kKindPadding; }
bool IsVideoClass(int32_t c) { return c == 1 || c == 2; }

uint8_t* Writable(const StreamCoreUnit& u) { return const_cast<uint8_t*>(u.data); }  // the queue's own copy

// The PES packet header of a pack (not a padding packet's), or -1.
int32_t PesHeaderIndex(const PackSlot& pack) {
    for (int32_t i = 0; i < pack.count; ++i) {
        const StreamCoreUnit& u = pack.units[i];
        if (u.kind == kKindPacketHeader && u.length >= 9 && u.data[3] != kPaddingStreamId) return i;
    }
    return -1;
}

double FrameRate(int code) {
    static constexpr double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    return code >= 1 && code <= 8 ? kRates[code] : 0;
}

}  // namespace

// Resets only the running state. The analysis results stay, because setUp calls this after using
// fullness as scratch space and still needs them. after_picture starts true so that the very first
// header or picture opens an access unit.
void PackScheduler::Model::clear() {
    ring.clear();
    head = 0;
    au_index = 0;
    after_picture = true;
    fullness = 0;
    pictures = PictureCounters{};
    frame_count = 0;
}

void PackScheduler::Model::push(uint64_t time) {
    // Removed entries are erased only when there are more than 4096 of them and they make up over
    // half the ring, which keeps the cost of moving the rest small per push.
    if (head > 4096 && head * 2 > ring.size()) {
        ring.erase(ring.begin(), ring.begin() + static_cast<long>(head));
        head = 0;
    }
    ring.push_back(Removal{time, 0});
}

int32_t PackScheduler::open(const StreamCoreOption* options, int32_t count) {
    streams_ = 2;
    dvd_ = 0;
    mux_rate_ = -1;
    FindInt(options, count, 3008, streams_);
    FindInt(options, count, 3021, dvd_);
    int32_t rate = 0;
    // A missing or non-positive rate leaves mux_rate_ at -1, which tells setUp to derive one from
    // the streams.
    if (FindInt(options, count, 3007, rate) && rate > 0) mux_rate_ = rate;
    if (streams_ < 1 || streams_ > 64) return 3026;
    models_.assign(static_cast<size_t>(streams_), Model{});
    ready_ = false;
    keep_pstd_ = true;
    period_ = skip_offset_ = 0;
    skip_count_ = 0;
    return 0;
}

// Returns false both when the header has not fully arrived and when it cannot be read; trySetUp
// tells the two apart by whether more packs can still come. Nothing is consumed from the queue, so
// the call can be repeated with more data.
bool PackScheduler::analyse(int32_t k, PackQueue& q) {
    Model& m = models_[static_cast<size_t>(k)];
    m.video = IsVideoClass(q.stream_class);
    // The first pack that carries elementary-stream data.
    int64_t p = 0;
    for (; p < q.waiting(); ++p) {
        const PackSlot& pack = q.at(p);
        int64_t bits = 0, payload = 0;
        for (int32_t i = 0; i < pack.count; ++i) {
            bits += 8 * int64_t{pack.units[i].length};
            // Bits of the whole pack and of its payload are kept apart, because setUp needs their
            // ratio to know the pack overhead.
            if (BaseKind(pack.units[i].kind) >= kKindSequence) payload += 8 * int64_t{pack.units[i].length};
        }
        if (payload > 0) {
            m.first_pack_bits = bits;
            m.first_payload_bits = payload;
            break;
        }
    }
    if (p == q.waiting()) return false;

    // The stream's first header, gathered from its units.
    uint8_t h[256];
    int32_t got = 0;
    const int32_t first_kind = m.video ? kKindSequence : kKindFrame;
    bool started = false;
    for (int64_t j = p; j < q.waiting() && got < 256; ++j) {
        const PackSlot& pack = q.at(j);
        for (int32_t i = 0; i < pack.count && got < 256; ++i) {
            const StreamCoreUnit& u = pack.units[i];
            if (!started) {
                if (u.kind != first_kind) continue;
                started = true;
            } else if (u.kind != first_kind + kStreamCoreContinuation) {
                // A header may be split over several packs, so packet headers and padding between
                // its pieces are stepped over, while other payload ends the search in this pack.
                if (IsPayload(BaseKind(u.kind))) break;
                continue;
            }
            int32_t n = std::min(u.length, 256 - got);
            std::memcpy(h + got, u.data, static_cast<size_t>(n));
            got += n;
        }
    }
    if (m.video) {
        if (got <= 11 || h[0] || h[1] || h[2] != 1 || h[3] != 0xB3) return false;
        double rate = FrameRate(h[7] & 0x0F);
        if (rate == 0) return false;
        // The bit rate is an 18-bit number in units of 400 bit/s: bytes 14, 166 and a top pair of
        // 0 give 14336 + 664 = 15000, which is 6,000,000 bit/s. The buffer size below it is 10
        // bits in units of 16384 bits.
        int64_t bit_rate_value = int64_t{h[8]} << 10 | h[9] << 2 | h[10] >> 6;
        int64_t vbv_value = int64_t{h[10] & 0x1F} << 5 | h[11] >> 3;
        int64_t rate_ext = 0, vbv_ext = 0, n = 0, d = 0;
        bool extension = false;
        // Looks for the MPEG-2 sequence extension, which supplies the upper bits of rate and
        // buffer size and the frame rate factors. Its absence marks an MPEG-1 stream. The bound e
        // + 10 keeps x[5], the last byte read, inside the gathered header.
        for (int32_t e = 12; e + 10 <= got; ++e) {
            if (h[e] == 0 && h[e + 1] == 0 && h[e + 2] == 1 && h[e + 3] == 0xB5 && (h[e + 4] >> 4) == 1) {
                const uint8_t* x = h + e + 4;
                rate_ext = int64_t{x[2] & 0x1F} << 7 | x[3] >> 1;
                vbv_ext = x[4];
                n = x[5] >> 5 & 3;
                d = x[5] & 0x1F;
                extension = true;
                break;
            }
        }
        m.bit_rate = static_cast<double>((bit_rate_value + (rate_ext << 18)) * 400);
        m.frame_period = static_cast<double>(d + 1) / (static_cast<double>(n + 1) * rate);
        m.vbv = (vbv_value + vbv_ext * 1024) * 16384;
        // Outside DVD mode the buffer is the stream's own size plus a margin of 1 ms of data, but
        // at least 49152 bits. At 6 Mbit/s with a size of 112 units this is 1835008 + 49152 =
        // 1884160 bits, or 230 units of 8192 in the system header.
        if (dvd_)
            m.bs = extension ? kDvdVideoBuffer : kMpeg1VideoBuffer;
        else
            m.bs = m.vbv + std::max<int64_t>(static_cast<int64_t>(m.bit_rate / 1000), 49152);
    } else {
        if (got < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
        static constexpr int32_t kRates[3] = {44100, 48000, 32000};
        int32_t fs = (h[2] >> 2) & 3;
        int32_t bit_rate = LayerTwoBitRate(h[2] >> 4);
        if (fs > 2 || bit_rate == 0) return false;
        m.bit_rate = bit_rate;
        // A Layer II frame holds 1152 samples, so at 48000 Hz it lasts 24 ms.
        m.frame_period = 1152.0 / kRates[fs];
        m.bs = kAudioBuffer;
    }
    m.analysed = true;
    return true;
}

// Zero also means that streams are still awaited, so callers check ready() to learn whether set-up
// took place. Streams already analysed or found absent keep that result, and a repeated call goes
// on with the undecided ones.
int32_t PackScheduler::trySetUp(std::span<PackQueue> queues, bool flush) {
    if (ready_) return 0;
    bool any = false;
    for (int32_t k = 0; k < streams_ && k < static_cast<int32_t>(queues.size()); ++k) {
        Model& m = models_[static_cast<size_t>(k)];
        if (m.analysed || m.absent) {
            any |= m.analysed;
            continue;
        }
        PackQueue& q = queues[static_cast<size_t>(k)];
        const bool complete = flush || q.ended;  // nothing more will come
        if (q.waiting() == 0) {
            if (!complete) return 0;
            m.absent = true;  // closed as an empty stream
            continue;
        }
        if (!analyse(k, q)) return complete ? kPlacementError : 0;
        any = true;
    }
    if (!any) return 0;
    setUp();
    return 0;
}

// Needs at least one analysed stream, which trySetUp ensures, because the first one's model is
// used without a check.
void PackScheduler::setUp() {
    int32_t first = -1;
    double s = 0;
    int video_count = 0, audio_count = 0;
    for (int32_t k = 0; k < streams_; ++k) {
        const Model& m = models_[static_cast<size_t>(k)];
        if (!m.analysed) continue;
        if (first < 0) first = k;
        // Each stream's rate is raised by its pack overhead: 16384 pack bits for 16000 payload
        // bits turn 6,000,000 into 6,144,000 bit/s.
        s += static_cast<double>(m.first_pack_bits) / static_cast<double>(m.first_payload_bits) * m.bit_rate;
    }
    if (dvd_) {
        mux_rate_ = kDvdMuxRate;
    } else if (mux_rate_ <= 0) {
        // The rate field counts units of 400 bit/s, so the sum is rounded up to a multiple:
        // 1,000,100 first rounds to 1,000,000, which is too low, and becomes 1,000,400.
        double rounded = std::round(s / 400) * 400;
        mux_rate_ = static_cast<int32_t>(rounded + (s > rounded ? 400 : 0));
    }
    const Model& lead = models_[static_cast<size_t>(first)];
    // Time one pack takes at the mux rate: 16384 bits at 10,080,000 bit/s are about 43885.71
    // ticks. The fraction is kept so that pack times do not drift.
    period_ = static_cast<double>(lead.first_pack_bits) / mux_rate_ * kSystemClock;

    // Start-up: fill the buffers with first packs, lowest slot first, until
    // none has room for another.
    int64_t slots = 0;
    // Each round stands for one pack sent before decoding starts. An audio buffer of 32768 bits
    // with 16000 payload bits per pack takes two, as the 768 bits left cannot hold a third.
    for (;; ++slots) {
        int32_t chosen = -1;
        for (int32_t k = 0; k < streams_ && chosen < 0; ++k) {
            Model& m = models_[static_cast<size_t>(k)];
            if (m.analysed && m.bs - m.fullness >= m.first_payload_bits) chosen = k;
        }
        if (chosen < 0) break;
        models_[static_cast<size_t>(chosen)].fullness += models_[static_cast<size_t>(chosen)].first_payload_bits;
    }
    if (!dvd_) ++slots;
    const double start = static_cast<double>(slots) * period_ + skip_offset_;
    for (Model& m : models_) {
        m.clear();
        if (!m.analysed) continue;
        // Streams other than video start one frame period of the first analysed stream later than
        // video does.
        m.time_base = static_cast<uint64_t>(std::llround(m.video ? start : start + lead.frame_period * kSystemClock));
    }

    rate_field_ = dvd_ ? 25200 : static_cast<uint32_t>(mux_rate_ / 400);
    video_table_.clear();
    audio_table_.clear();
    bool csps = true;
    const double pack_rate = kSystemClock / period_;
    // Packs per second may reach 300 up to 4.5 Mbit/s and grow in proportion above that, so 9
    // Mbit/s allows 600. Going over it, or over the buffer bounds checked below, clears csps.
    const double limit = mux_rate_ <= 4500000 ? 300.0 : mux_rate_ * 300.0 / 4500000.0;
    if (pack_rate > limit) csps = false;
    for (int32_t k = 0; k < streams_; ++k) {
        const Model& m = models_[static_cast<size_t>(k)];
        if (!m.analysed) continue;
        if (m.video) {
            video_table_.push_back({static_cast<uint8_t>(0xE0 + video_count++), 1, static_cast<uint16_t>(m.bs / 8192)});
            if (m.bs > std::max<int64_t>(static_cast<int64_t>(m.bit_rate / 1000), 49152) + m.vbv) csps = false;
        } else {
            audio_table_.push_back({static_cast<uint8_t>(0xC0 + audio_count++), 0, static_cast<uint16_t>(m.bs / 1024)});
            if (m.bs > kAudioBuffer) csps = false;
        }
    }
    if (dvd_) {
        video_table_.push_back({0xB9, 1, 232});
        video_table_.push_back({0xBD, 1, 58});
        video_table_.push_back({0xBF, 1, 2});
    } else if (!video_table_.empty()) {
        // Id 0xB9 stands for all video streams and 0xB8 for all audio streams; both entries repeat
        // the bound of the first stream of their type.
        video_table_.push_back({0xB9, video_table_[0].scale, video_table_[0].size_bound});
    }
    if (!audio_table_.empty()) audio_table_.push_back({0xB8, audio_table_[0].scale, audio_table_[0].size_bound});
    system_.fields = SystemHeaderFields{rate_field_,
                                        static_cast<uint8_t>(audio_count),
                                        static_cast<uint8_t>(dvd_ ? 0 : 1),
                                        static_cast<uint8_t>(csps),
                                        1,
                                        1,
                                        static_cast<uint8_t>(video_count),
                                        1};
    system_.video_table = video_table_;
    system_.audio_table = audio_table_;
    ready_ = true;
}

// Multiplies from the index instead of adding up periods, so rounding never builds up. At
// 30000/1001 frames per second a period is 900900 ticks, and index 100 lies 90,090,000 after the
// time base.
uint64_t PackScheduler::auTime(const Model& m, int64_t index) const {
    return m.time_base + static_cast<uint64_t>(std::llround(static_cast<double>(index) * m.frame_period * kSystemClock));
}

// The second cast truncates, but skip_offset_ already contains the 0.5 that makes it round once
// decide has skipped time.
uint64_t PackScheduler::packClock(int64_t n) const {
    return static_cast<uint64_t>(static_cast<double>(n) * period_ + 0.5) + static_cast<uint64_t>(skip_offset_);
}

// Takes out the access units whose decoding time has been reached. The newest entry always stays,
// because account may still add bits to it. If that entry is itself due, or the fullness drops
// below zero, the data came too late and decide reports an error.
bool PackScheduler::advance(Model& m, double t) {
    while (m.head + 1 < m.ring.size() && static_cast<double>(m.ring[m.head].time) <= t) {
        m.fullness -= m.ring[m.head].bits;
        ++m.head;
    }
    if (m.fullness < 0) return false;
    const Removal* newest = m.newest();
    return !(newest && newest->time != 0 && static_cast<double>(newest->time) <= t);
}

// Counts the access units that start in the pack without touching the model, using a copy of
// after_picture; account later makes the same walk for real. Sequence and GOP headers belong to
// the picture that follows, so sequence, GOP, picture, picture after a finished picture count as
// two.
PackScheduler::NextPack PackScheduler::inspect(const Model& m, const PackSlot& pack) const {
    NextPack next;
    bool after_picture = m.after_picture;
    for (int32_t i = 0; i < pack.count; ++i) {
        const StreamCoreUnit& u = pack.units[i];
        const int32_t base = BaseKind(u.kind);
        if (IsPayload(base)) next.payload_bits += 8 * int64_t{u.length};
        if (!Starts(u)) continue;
        if (m.video && (base == kKindSequence || base == kKindGop || base == kKindPicture)) {
            if (after_picture) ++next.completed;
            after_picture = base == kKindPicture;
        } else if (!m.video && base == kKindFrame) {
            ++next.completed;
        }
    }
    return next;
}

// A stream that is still running is present even with an empty queue, which is what lets decide
// wait for it.
bool PackScheduler::present(std::span<PackQueue> queues, int32_t k, bool flush) const {
    const Model& m = models_[static_cast<size_t>(k)];
    if (!m.analysed) return false;
    const PackQueue& q = queues[static_cast<size_t>(k)];
    // A stream that has ended takes part only while it has packs left.
    return !(flush || q.ended) || q.waiting() > q.sent;
}

PackScheduler::Choice PackScheduler::decide(std::span<PackQueue> queues, bool flush, int64_t n, int32_t& stream) {
    if (!ready_ || static_cast<int32_t>(queues.size()) < streams_) return Choice::Wait;
    // Nothing takes part (every stream has ended, or the flush has sent
    // everything): nothing to decide, and no time to skip.
    bool any = false;
    for (int32_t k = 0; k < streams_; ++k) any |= present(queues, k, flush);
    if (!any) return Choice::Wait;

    // Each further round moves the clock on by one pack period, so buffers can drain until a pack
    // fits. The guard turns an endless search into an error.
    for (int64_t guard = 0; guard < kSkipGuard; ++guard) {
        const double t = static_cast<double>(n) * period_ + skip_offset_;
        int32_t best = -1;
        uint64_t best_key = 0;
        // All models are brought to time t before any is compared, so the choice below sees them
        // at the same moment.
        for (int32_t k = 0; k < streams_; ++k) {
            if (!present(queues, k, flush)) continue;
            Model& m = models_[static_cast<size_t>(k)];
            if (!advance(m, t)) return Choice::Error;
        }
        for (int32_t k = 0; k < streams_; ++k) {
            if (!present(queues, k, flush)) continue;
            Model& m = models_[static_cast<size_t>(k)];
            PackQueue& q = queues[static_cast<size_t>(k)];
            bool eligible;
            if (q.waiting() > q.sent) {
                NextPack next = inspect(m, q.at(q.sent));
                eligible = m.bs - m.fullness >= next.payload_bits;
                // Data may not wait in the decoder for more than one second. The test uses the
                // last access unit the pack starts: with au_index 10 and two starts, that is index
                // 11.
                if (next.completed > 0 &&
                    static_cast<double>(auTime(m, m.au_index + next.completed - 1)) > t + kSystemClock)
                    eligible = false;
            } else {
                // No data yet: if it is the most urgent, the round waits for it.
                eligible = m.bs - m.fullness >= m.first_payload_bits;
            }
            if (!eligible) continue;
            const Removal* newest = m.newest();
            // The stream whose newest access unit leaves earliest is closest to running dry and
            // goes first. One with no entry gets key 0 and so precedes the others; on a tie the
            // lower slot wins.
            const uint64_t key = newest ? newest->time : 0;
            if (best < 0 || key < best_key) {
                best = k;
                best_key = key;
            }
        }
        if (best >= 0) {
            const PackQueue& q = queues[static_cast<size_t>(best)];
            // Sending a less urgent pack here would make the order depend on when input happens to
            // arrive.
            if (q.waiting() <= q.sent) return Choice::Wait;
            stream = best;
            return Choice::Send;
        }
        // When no stream can send, the gap is filled with a padding pack, except in DVD mode,
        // where the clock skips ahead and nothing is sent.
        if (!dvd_) return Choice::Padding;
        ++skip_count_;
        // Computed from the count to avoid adding up errors. The 0.5 serves packClock: one skip of
        // 43885.71 ticks gives 43886.21, which is cut to 43886.
        skip_offset_ = static_cast<double>(skip_count_) * period_ + 0.5;
    }
    return Choice::Error;
}

// Must run once per pack and in sending order, since the picture counters, frame indices and time
// stamps all move on with it. The headers are rewritten in place in the queue's copy of the bytes.
void PackScheduler::account(int32_t k, PackSlot& pack) {
    Model& m = models_[static_cast<size_t>(k)];
    m.fullness += inspect(m, pack).payload_bits;
    for (int32_t i = 0; i < pack.count; ++i) {
        const StreamCoreUnit& u = pack.units[i];
        if (u.kind != kKindSystemHeader) continue;
        RewriteSystemHeader({Writable(u), static_cast<size_t>(u.length)}, system_);
        // A video pack with a system header lets the next DVD audio pack with a PES header keep
        // its P-STD field; that pack clears the flag again.
        if (m.video) keep_pstd_ = true;
    }
    const int32_t header = PesHeaderIndex(pack);
    StampIndices s;
    if (m.video) {
        for (int32_t i = 0; i < pack.count; ++i) {
            const StreamCoreUnit& u = pack.units[i];
            const int32_t base = BaseKind(u.kind);
            if (!IsPayload(base)) continue;
            if (Starts(u) && (base == kKindSequence || base == kKindGop || base == kKindPicture)) {
                CountVideoUnit(m.pictures, base - kPackedKindRaise - kVideoPayloadKind, u.aux, s);
                // The entry is opened at the first header after a picture, so the sequence and GOP
                // header bits leave the buffer together with their picture. This has to precede
                // the bit count below, or the unit's first bytes would go to the previous entry.
                if (m.after_picture) {
                    m.push(auTime(m, m.au_index));
                    ++m.au_index;
                }
                m.after_picture = base == kKindPicture;
            }
            if (Removal* newest = m.newest()) newest->bits += 8 * int64_t{u.length};
        }
        if (header >= 0) {
            const StreamCoreUnit& h = pack.units[header];
            const uint64_t pts = auTime(m, static_cast<int64_t>(s.pts_index));
            const uint64_t dts = auTime(m, static_cast<int64_t>(s.dts_index));
            RewritePesTimestamps({Writable(h), static_cast<size_t>(h.length)}, pts, dts, s.flags, 1,
                                 static_cast<int>(m.bs / 8192), dvd());
        }
        return;
    }

    if (dvd_ && header >= 0) {
        // The audio packets are 3 bytes longer than their room: the padding
        // after them gives the 3 bytes where the P-STD field stays, the
        // P-STD field otherwise.
        StreamCoreUnit& h = pack.units[header];
        bool trimmed = false;
        if (keep_pstd_) {
            for (int32_t i = header + 1; i + 1 < pack.count && !trimmed; ++i) {
                StreamCoreUnit& pad = pack.units[i];
                if (pad.kind != kKindPacketHeader || pad.length < 6 || pad.data[3] != kPaddingStreamId) continue;
                StreamCoreUnit& body = pack.units[i + 1];
                if (BaseKind(body.kind) != kKindPadding || body.length < 3) continue;
                uint8_t* p = Writable(pad);
                // The packet's length field and the padding body shrink together so that they
                // still agree. The length is handled as one number because of the borrow: bytes 1
                // and 2 are 258, which becomes 255, stored as 0 and 255.
                const int length = (p[4] << 8 | p[5]) - 3;
                p[4] = static_cast<uint8_t>(length >> 8);
                p[5] = static_cast<uint8_t>(length);
                body.length -= 3;
                trimmed = true;
            }
        }
        // Also reached when the field was meant to stay but no padding packet had 3 bytes to give.
        if (!trimmed) {
            int header_bytes = h.length;
            if (RemovePstdExtension({Writable(h), static_cast<size_t>(h.length)}, header_bytes)) h.length = header_bytes;
        }
        keep_pstd_ = false;
    }
    for (int32_t i = 0; i < pack.count; ++i) {
        const StreamCoreUnit& u = pack.units[i];
        const int32_t base = BaseKind(u.kind);
        if (!IsPayload(base)) continue;
        if (Starts(u) && base == kKindFrame) {
            // A packet's time stamp refers to the first frame that starts in it, so later frames
            // leave the index alone. Flag value 2 announces a PTS without a DTS.
            if (s.flags == 0) {
                s.flags = 2;
                s.pts_index = static_cast<uint64_t>(m.frame_count);
            }
            m.push(auTime(m, m.frame_count));
            ++m.frame_count;
            ++m.au_index;
        }
        if (Removal* newest = m.newest()) newest->bits += 8 * int64_t{u.length};
    }
    if (header >= 0) {
        const StreamCoreUnit& h = pack.units[header];
        const uint64_t pts = auTime(m, static_cast<int64_t>(s.pts_index));
        // Audio buffer sizes use scale 0, units of 1024 bits, so 32768 bits are written as 32;
        // video above uses scale 1 with units of 8192 bits. Both match the system-header tables.
        RewritePesTimestamps({Writable(h), static_cast<size_t>(h.length)}, pts, pts, s.flags, 0,
                             static_cast<int>(m.bs / 1024), dvd());
    }
}

}  // namespace kiso::mux
