/*
 * Sorts incoming packs into one queue per stream tag, then runs a round in which the scheduler
 * picks packs until it has to wait or the output is full. A round gathers unit records in output_
 * and new pack headers in header_area_, and hands both to the sink as one list. Sent packs stay in
 * their queues until the sink gives any answer but busy. While a round is refused, the calls that
 * feed or end streams deliver it again before doing anything else. A scheduling error sets
 * failed_, and only close clears it.
 */
#include "codecs/SoundCoreB/system_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "codecs/SoundCoreB/padding_pack.h"
#include "codecs/SoundCoreB/pes_pack_builder.h"

namespace kiso::mux {

namespace {

constexpr int32_t kSectorBlock = 2324;

// Keeps the padding pack the pipeline makes: its records and bytes.
struct PaddingCollector {
    std::vector<uint8_t>* bytes;
    std::vector<StreamCoreUnit>* units;
    std::vector<size_t> offsets;
    int32_t take(StreamCoreUnit* list, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // Offsets are kept instead of pointers because bytes may move as it grows; open turns
            // them into pointers once everything is collected.
            offsets.push_back(bytes->size());
            bytes->insert(bytes->end(), list[i].data, list[i].data + list[i].length);
            units->push_back(list[i]);
        }
        return 0;
    }
};

}  // namespace

int32_t SystemStage::open(const StreamCoreOption* options, int32_t count) {
    close();
    sink_ = FindSink(options, count);
    int32_t largest = 3000, streams = 2, sector = 0, seconds = 10, millis = 0, attach_count = 0, mux_bits = 0;
    FindInt(options, count, 3006, largest);
    FindInt(options, count, 3008, streams);
    FindInt(options, count, 3011, sector);
    FindInt(options, count, 3014, seconds);
    FindInt(options, count, 3015, millis);
    FindInt(options, count, 3016, attach_count);
    const bool mux_given = FindInt(options, count, 3007, mux_bits) && mux_bits > 0;
    double unblock = 1.0;
    if (const void* p = FindOption(options, count, 3019)) std::memcpy(&unblock, p, sizeof unblock);
    unblock = std::clamp(unblock, 0.0, 1.0);
    if (!sink_ || streams < 1 || streams > 64 || largest < kPackBytes || largest > 65536) return kInvalid;
    // A nonzero key 3015, in milliseconds, replaces the seconds of key 3014: 250 gives 0.25 s. A
    // negative value is refused by the next check.
    const double queue_seconds = millis != 0 ? millis / 1000.0 : seconds;
    if (queue_seconds <= 0) return kInvalid;

    // Rates are held in bytes per second: by default 750000 for the first stream, 28000 for the
    // second and 125000 for each further one.
    std::vector<int64_t> rates(static_cast<size_t>(streams), 1000000 / 8);
    rates[0] = 6000000 / 8;
    if (streams > 1) rates[1] = 224000 / 8;
    // The array under key 3009 must hold one value in bits per second for each stream; negative
    // values count as 0.
    if (const auto* given = static_cast<const int32_t*>(FindOption(options, count, 3009)))
        for (int32_t k = 0; k < streams; ++k) rates[static_cast<size_t>(k)] = std::max(given[k], 0) / 8;
    int64_t sum = 0;
    for (int64_t r : rates) sum += r;
    // Without a given rate the program gets the sum of the streams plus a fifth: 750000 + 28000 =
    // 778000 becomes 933600 bytes per second.
    const double program_rate = mux_given ? mux_bits / 8 : static_cast<double>(std::llround(sum * 1.2));

    // The pack scheduler, attached through keys 3016 and 3017.
    if (attach_count >= 1) scheduler_ = static_cast<PackScheduler*>(const_cast<void*>(FindOption(options, count, 3017)));
    // The scheduler belongs to someone else: close only forgets the pointer, so the object must
    // outlive the use of this stage.
    if (!scheduler_) return kInvalid;
    if (int32_t rc = scheduler_->open(options, count); rc != 0) return rc;

    const int32_t half = largest / 2;
    // 0.02f widened to double lies slightly below 0.02, so a largest pack of 3000 gives 59, not
    // 60, and with the 4 added 63 units.
    const int32_t units_per_pack = static_cast<int32_t>(largest * static_cast<double>(0.02f)) + 4;
    // Rounds the largest pack up to a multiple of units_per_pack: 3000 with 63 units gives 63 * 48
    // = 3024 bytes.
    const int32_t slot_bytes = units_per_pack * ((units_per_pack + largest - 1) / units_per_pack);
    try {
        queues_.resize(static_cast<size_t>(streams));
        for (int32_t k = 0; k < streams; ++k) {
            const double bytes = static_cast<double>(rates[static_cast<size_t>(k)]) * queue_seconds;
            PackQueue& q = queues_[static_cast<size_t>(k)];
            // Slots are counted as if packs were half the largest size: 750000 bytes per second
            // over 10 s with packs of 3000 gives 7500000 / 1500 + 1 = 5001.
            if (!q.create(static_cast<int64_t>(bytes / half) + 1, units_per_pack, slot_bytes)) throw std::bad_alloc();
            // A blocked queue takes packs again once its waiting bytes fall below this share of
            // its nominal bytes, rounded to the nearest: 7500000 with 0.9 gives 6750000.
            q.unblock_threshold = static_cast<int64_t>(bytes * unblock + 0.5);
        }
        const double total = program_rate * queue_seconds;
        output_.assign(static_cast<size_t>((static_cast<int64_t>(total / half) + 1) *
                                           (static_cast<int32_t>(largest * static_cast<double>(0.02f)) + 5)),
                       StreamCoreUnit{});
        // One header byte for every 200 output bytes, rounded up, and 64 more. A total of 9336000
        // gives 46681 + 64 = 46745 bytes.
        header_area_.assign(static_cast<size_t>((static_cast<int64_t>(total) + 1 + 199) / 200) + 64, 0);
        // Caps the padding packs of one round at the number of largest packs in the queue time,
        // 9336000 / 3000 + 1 = 3113, so that padding alone cannot keep a round going.
        padding_per_round_ = static_cast<int64_t>(total / largest) + 1;
    } catch (const std::bad_alloc&) {
        close();
        return kNoMemory;
    }

    // Key 3010: tags given ahead (in eighths) take their slots at once.
    if (const auto* tags = static_cast<const int32_t*>(FindOption(options, count, 3010)))
        for (int32_t k = 0; k < streams; ++k) queues_[static_cast<size_t>(k)].tag = tags[k] / 8;

    sector_mode_ = sector != 0;
    PaddingCollector collector{&padding_bytes_, &padding_units_, {}};
    if (sector_mode_) {
        padding_bytes_.assign(kSectorBlock, 0);
        // In sector mode the padding is a single block of zeros. It is marked as a pack header
        // because queue treats that kind as the start of a pack, and round emits it without
        // writing a header over it.
        StreamCoreUnit block;
        block.length = kSectorBlock;
        block.kind = kKindPackHeader;
        padding_units_.push_back(block);
        collector.offsets.push_back(0);
    } else {
        StageSink to = SinkOf<PaddingCollector, &PaddingCollector::take>(collector);
        const StreamCoreOption list[] = {{&to, kKeyDownstream}, {kStageIdentity.data(), kKeyIdentity}};
        PaddingPackPipeline pipeline;
        int32_t rc = pipeline.open(list, 2);
        if (rc == 0) rc = pipeline.run();
        // Closed before the result is looked at, so a failed open or run is cleaned up as well.
        pipeline.close();
        if (rc != 0) {
            close();
            return rc;
        }
    }
    // padding_bytes_ has stopped growing, so pointers into it now stay valid until close.
    for (size_t i = 0; i < padding_units_.size(); ++i) padding_units_[i].data = padding_bytes_.data() + collector.offsets[i];
    return 0;
}

int32_t SystemStage::start(UnitList& out) {
    out = UnitList{output_.data(), 0, static_cast<int32_t>(output_.size())};
    return 0;
}

int32_t SystemStage::slotOf(int32_t tag) const {
    for (size_t k = 0; k < queues_.size(); ++k)
        if (queues_[k].tag == tag) return static_cast<int32_t>(k);
    return -1;
}

// Finds the slot of a tag or takes a free one, whose tag is -1. With two streams, audio arriving
// first takes slot 1 and leaves slot 0 to video, which matches the order of the default rates.
// Returns -1 when all slots belong to other tags.
int32_t SystemStage::slotFor(int32_t tag, int32_t stream_class) {
    if (int32_t k = slotOf(tag); k >= 0) {
        PackQueue& q = queues_[static_cast<size_t>(k)];
        // A slot reserved through key 3010 has a tag but no class until its stream first appears.
        if (q.stream_class == 0) q.stream_class = stream_class;
        return k;
    }
    const int32_t n = static_cast<int32_t>(queues_.size());
    // Video takes the lowest free slot, anything else the highest.
    const bool video = stream_class == 1 || stream_class == 2;
    for (int32_t i = 0; i < n; ++i) {
        PackQueue& q = queues_[static_cast<size_t>(video ? i : n - 1 - i)];
        if (q.tag != -1) continue;
        q.tag = tag;
        q.stream_class = stream_class;
        return video ? i : n - 1 - i;
    }
    return -1;
}

// Splits the list into packs, each starting at a pack header unit, and queues all of them or none.
// If the third push fails, the two already taken are dropped again, so the caller can offer the
// whole list once more without duplicates.
int32_t SystemStage::queue(StreamCoreUnit* units, int32_t count, int32_t slot) {
    PackQueue& q = queues_[static_cast<size_t>(slot)];
    if (q.blocked) return kStageBusy;
    int64_t taken = 0;
    for (int32_t i = 0; i < count;) {
        int32_t end = i + 1;
        while (end < count && units[end].kind != kKindPackHeader) ++end;
        PackQueue::Push r = q.push(units + i, end - i);
        if (r != PackQueue::Push::Ok) {
            q.dropNewest(taken);
            // Waiting would not make this pack fit, so the queue is not blocked and the result is
            // an error, not busy.
            if (r == PackQueue::Push::TooLarge) return kTooManyUnits;
            q.blocked = true;
            return kStageBusy;
        }
        ++taken;
        i = end;
    }
    return 0;
}

bool SystemStage::roomFor(const PackSlot& pack) const {
    return output_count_ + pack.count <= static_cast<int32_t>(output_.size()) &&
           writer_.position() + kPackHeaderBytes <= header_area_.data() + header_area_.size() - 8;
}

// Copies the pack's records to the output and, if asked, points the first record at a new header
// in header_area_. The queued pack itself is not changed. A pack of one unit keeps its record as
// it is.
bool SystemStage::emit(const PackSlot& pack, bool rewrite) {
    if (!roomFor(pack)) return false;
    StreamCoreUnit* out = output_.data() + output_count_;
    std::copy(pack.units, pack.units + pack.count, out);
    if (rewrite && pack.count > 1) {
        uint8_t* at = writer_.position();
        // The clock comes from the number of packs emitted so far, so this must run before
        // emitted_ is raised.
        WritePackHeader(writer_, scheduler_->packClock(emitted_), scheduler_->rateField(), 0);
        out[0].data = at;
        out[0].length = kPackHeaderBytes;
    }
    output_count_ += pack.count;
    ++emitted_;
    return true;
}

void SystemStage::releaseSent() {
    for (PackQueue& q : queues_) {
        q.release(q.sent);
        q.sent = 0;
    }
}

int32_t SystemStage::deliverPending() {
    int32_t rc = output_count_ ? sink_(output_.data(), output_count_) : 0;
    // Only busy keeps the round for another try. Any other result, errors included, drops the list
    // and releases the packs.
    if (rc == kStageBusy) return rc;
    pending_ = false;
    output_count_ = 0;
    releaseSent();
    return rc;
}

void SystemStage::unblockDrained() {
    for (PackQueue& q : queues_)
        if (q.blocked && q.waitingBytes() < q.unblock_threshold) q.blocked = false;
}

bool SystemStage::anyEnded() const {
    return std::any_of(queues_.begin(), queues_.end(), [](const PackQueue& q) { return q.ended; });
}

// Runs the scheduler over the queues and delivers what it chose. Callers must have delivered a
// pending round first, because this one starts output_ and header_area_ from the beginning and
// would overwrite it.
int32_t SystemStage::round(bool flush) {
    unblockDrained();
    if (int32_t rc = scheduler_->trySetUp(queues_, flush); rc != 0) {
        failed_ = true;
        return rc;
    }
    output_count_ = 0;
    writer_.bind(header_area_.data(), header_area_.data() + header_area_.size(), scheduler_->dvd());
    PackSlot padding{padding_units_.data(), static_cast<int32_t>(padding_units_.size()), padding_bytes_.data(), 0};
    int64_t paddings = 0;
    bool error = false;
    // Until the scheduler is ready nothing is chosen and the packs simply gather in their queues.
    while (scheduler_->ready()) {
        int32_t k = -1;
        PackScheduler::Choice choice = scheduler_->decide(queues_, flush, emitted_, k);
        if (choice == PackScheduler::Choice::Wait) break;
        if (choice == PackScheduler::Choice::Error) {
            error = true;
            break;
        }
        if (choice == PackScheduler::Choice::Padding) {
            if (paddings >= padding_per_round_ || !emit(padding, !sector_mode_)) break;
            ++paddings;
            continue;
        }
        PackQueue& q = queues_[static_cast<size_t>(k)];
        // Packs already chosen in this round are still at the front of the queue, so the index
        // sent is the next one to leave.
        PackSlot& pack = q.at(q.sent);
        if (!roomFor(pack)) break;  // the rest leaves in the next round
        // Accounted only after the room check, so the scheduler never counts a pack that stays
        // behind.
        scheduler_->account(k, pack);
        emit(pack, true);
        ++q.sent;
    }
    writer_.flush();
    if (error) {
        // A decoder buffer would run empty: the stream cannot go on. The
        // round's packs are not delivered, and every later call says so.
        releaseSent();
        output_count_ = 0;
        failed_ = true;
        return kPlacement;
    }
    // Set before the attempt; deliverPending clears it unless the sink is busy.
    pending_ = true;
    return deliverPending();
}

// Busy has two meanings here that the caller cannot tell apart. Either the list was not queued, or
// it was queued and its round was refused. In both cases the caller offers the same list again,
// and requeued_tag_ keeps the second kind from being queued twice.
int32_t SystemStage::put(StreamCoreUnit* units, int32_t count) {
    if (failed_) return kPlacement;
    if (count <= 0) return 0;
    if (pending_) {
        // This may be the put of another stream. requeued_tag_ then stays set until the refused
        // stream offers its list again.
        int32_t rc = deliverPending();
        if (rc != 0) return rc;
    }
    const int32_t tag = units[0].tag;
    if (tag == requeued_tag_) {
        requeued_tag_ = -1;  // the list of the refused round, queued already
    } else {
        int32_t slot = slotFor(tag, units[0].streamClass);
        if (slot < 0) return kNoSlot;
        if (queues_[static_cast<size_t>(slot)].blocked && anyEnded()) {
            // No other stream's put will come to drain this one: the round
            // runs on its own retries.
            if (int32_t rc = round(false); rc != 0) return rc;
            unblockDrained();
        }
        if (int32_t rc = queue(units, count, slot); rc != 0) return rc;
    }
    int32_t rc = round(false);
    if (rc == kStageBusy) requeued_tag_ = tag;
    return rc;
}

// Marks the stream as ended, taking a slot for it even if it never delivered a pack. Repeating the
// call after busy is harmless: the flag is set again and another round runs.
int32_t SystemStage::endStream(int32_t tag, int32_t stream_class) {
    if (failed_) return kPlacement;
    if (pending_) {
        int32_t rc = deliverPending();
        if (rc != 0) return rc;
    }
    const int32_t slot = slotFor(tag, stream_class);
    if (slot < 0) return kNoSlot;
    queues_[static_cast<size_t>(slot)].ended = true;
    // What waited for this stream may leave now.
    return round(false);
}

int32_t SystemStage::endOfStream() {
    if (failed_) return kPlacement;
    if (pending_) {
        int32_t rc = deliverPending();
        if (rc != 0) return rc;
    }
    // Rounds until nothing more leaves (a round stops when its output is
    // full); a refused delivery resumes here on the next call.
    while (!flush_round_done_) {
        const int64_t before = emitted_;
        int32_t rc = round(true);
        if (rc != 0) return rc;
        // A round that emitted nothing is the sign that the queues have given all they can. The
        // flag outlasts the call, so later calls run no further rounds.
        if (emitted_ == before) flush_round_done_ = true;
    }
    return 0;
}

int32_t SystemStage::closing(UnitList& out) {
    out = UnitList{output_.data(), 0, static_cast<int32_t>(output_.size())};
    if (failed_) return kPlacement;
    if (!scheduler_->ready() || scheduler_->dvd()) return 0;
    // The end code is written over the headers of the last round, so that round must have been
    // delivered before. endOfStream returns 0 only after that.
    writer_.bind(header_area_.data(), header_area_.data() + header_area_.size(), false);
    StreamCoreUnit end;
    end.data = writer_.position();
    end.length = WriteEndCode(writer_) / 8;
    end.kind = 1;
    writer_.flush();
    output_[0] = end;
    out.count = 1;
    return 0;
}

// Frees the buffers and clears all round state, the failure included, so the stage can be opened
// again. The scheduler is neither closed nor freed.
void SystemStage::close() {
    queues_ = {};
    padding_bytes_ = {};
    padding_units_ = {};
    output_ = {};
    header_area_ = {};
    output_count_ = 0;
    emitted_ = 0;
    failed_ = pending_ = flush_round_done_ = false;
    requeued_tag_ = -1;
    scheduler_ = nullptr;
}

}  // namespace kiso::mux
