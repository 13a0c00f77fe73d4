/*
 * Gathers incoming units into batches of limited size, has the format routines turn each batch
 * into output records and passes those to the sink. open must succeed before anything else, put
 * then takes the input, and flush ends the stream. Units the routines have not used yet stay
 * pending between batches and are copied into the carry buffer when put returns successfully. A
 * busy sink does not lose work: put and flush remember where they stopped, and the caller repeats
 * the same call.
 */
#include "codecs/SoundCoreB/packetizer_stage.h"

#include <cstring>
#include <new>

namespace kiso::mux {

namespace {

constexpr int32_t kDefaultBlock = 2312;
constexpr int32_t kLargestBlock = 1 << 20;

// The remainder is the tail of the unit: 300 left of 1000 bytes gives a piece that starts at byte
// 700.
StreamCoreUnit ContinuationOf(const StreamCoreUnit& unit, int32_t remainder) {
    StreamCoreUnit piece = unit;
    piece.data += unit.length - remainder;
    piece.length = remainder;
    // A piece of a continuation is still just a continuation of its kind.
    if (piece.kind < kStreamCoreContinuation) piece.kind += kStreamCoreContinuation;
    return piece;
}

bool UnitReadable(const StreamCoreUnit& u) { return u.length >= 0 && (u.data || u.length == 0); }

}  // namespace

int32_t PacketizerStage::open(const StreamCoreOption* options, int32_t count) {
    close();
    if (count < 0 || (count > 0 && !options)) return shape_.invalid;
    int32_t block = kDefaultBlock;
    FindInt(options, count, shape_.block_key, block);
    sink_ = FindSink(options, count);
    if (block < 2 || block > kLargestBlock || !sink_) return shape_.invalid;

    if (shape_.video) {
        base_ = block;
        // Gathering starts at base_ and stops at limit_, so a batch holds at most their
        // difference. For the default block that is 231200 - 2312 = 228888 bytes for video and
        // 11560 - 1156 = 10404 otherwise.
        limit_ = 100 * block;
    } else {
        base_ = block - block / 2;
        limit_ = 10 * base_;
    }
    // Record room per block: 2312 gives 46 + 2 = 48, hence 4800 pending and 4900 output records
    // for video, 480 and 490 otherwise.
    const int32_t n = static_cast<int32_t>(block * static_cast<double>(0.02f)) + 2;
    const int32_t per_call = shape_.video ? 100 : 10;
    try {
        scratch_.assign(static_cast<size_t>(block / 2) * per_call, 0);
        carry_.assign(static_cast<size_t>(block), 0);
        pending_.assign(static_cast<size_t>(n) * per_call, StreamCoreUnit{});
        output_.assign(static_cast<size_t>(shape_.video ? (n + 1) * 100 : n * 10 + 10), StreamCoreUnit{});
    } catch (const std::bad_alloc&) {
        close();
        return shape_.no_memory;
    }
    pending_count_ = 0;
    output_count_ = 0;
    put_retry_ = Retry{};
    flush_phase_ = FlushPhase::Idle;

    int32_t rc = routines_.open(options, count);
    if (rc != 0) {
        close();
        return rc;
    }
    routines_open_ = true;
    opened_ = true;
    return 0;
}

// Builds the opening records without sending them. deliver has to send them before put, which
// reuses the same output buffer.
int32_t PacketizerStage::start() {
    if (!opened_) return shape_.invalid;
    UnitList out{output_.data(), 0, static_cast<int32_t>(output_.size())};
    int32_t rc = routines_.start(scratch_, out);
    output_count_ = out.count;
    return rc;
}

int32_t PacketizerStage::deliver() {
    if (output_count_ == 0) return 0;
    return sink_(output_.data(), output_count_);
}

// Moves only the records forward; the bytes they point at stay where they are.
void PacketizerStage::dropConsumed(int32_t k) {
    if (k <= 0) return;
    std::memmove(pending_.data(), pending_.data() + k,
                 static_cast<size_t>(pending_count_ - k) * sizeof(StreamCoreUnit));
    pending_count_ -= k;
}

// Copies the data of the pending units, in order, into the carry buffer and
// points them at the copies. Units already in the carry buffer only move
// towards its start, so copying front to back is safe. The buffer grows when
// more is pending than it holds.
int32_t PacketizerStage::keepPending() {
    size_t total = 0;
    for (int32_t j = 0; j < pending_count_; ++j) total += static_cast<size_t>(pending_[j].length);
    std::vector<uint8_t> grown;
    const bool grow = total > carry_.size();
    if (grow) {
        try {
            grown.resize(total);
        } catch (const std::bad_alloc&) {
            pending_count_ = 0;
            return shape_.no_memory;
        }
    }
    uint8_t* const to = grow ? grown.data() : carry_.data();
    size_t at = 0;
    for (int32_t j = 0; j < pending_count_; ++j) {
        StreamCoreUnit& u = pending_[j];
        if (u.length) std::memmove(to + at, u.data, static_cast<size_t>(u.length));
        u.data = to + at;
        at += static_cast<size_t>(u.length);
    }
    // Swapped in only after the copying, because pending units may still point into the old
    // buffer.
    if (grow) carry_.swap(grown);
    return 0;
}

int32_t PacketizerStage::put(StreamCoreUnit* units, int32_t count) {
    if (!opened_ || flush_phase_ != FlushPhase::Idle) return shape_.invalid;
    if (count < 0 || (count > 0 && !units)) return shape_.invalid;
    for (int32_t j = 0; j < count; ++j)
        if (!UnitReadable(units[j])) return shape_.invalid;

    int32_t n = pending_count_;
    int32_t i = 0;
    int32_t r = 0;
    if (put_retry_.pending) {
        // The refused batch is gathered again from its start; the records
        // must be the ones of the refused call.
        n = put_retry_.n;
        i = put_retry_.i;
        r = put_retry_.r;
        // The saved position must fit the units passed now, since the remainder is cut from
        // units[i - 1].
        if (i > count || (r > 0 && (i < 1 || r > units[i - 1].length))) return shape_.invalid;
    }
    const int32_t capacity = static_cast<int32_t>(pending_.size());

    while (i < count || r > 0) {
        // The starting position is saved because a busy sink means gathering this batch again.
        // Entries below batch_n come from before it and are not overwritten while gathering.
        const int32_t batch_n = n, batch_i = i, batch_r = r;
        int32_t level = base_;
        while (level < limit_ && n < capacity) {
            StreamCoreUnit piece;
            if (r > 0) {
                piece = ContinuationOf(units[i - 1], r);
            } else if (i < count) {
                piece = units[i++];
            } else {
                break;
            }
            r = 0;
            // A unit that reaches the limit is cut there and its tail opens the next batch: at
            // level 11000 of 11560, a 1000-byte unit gives 560 bytes now and leaves r at 440. The
            // outer loop therefore runs on while r is above zero, even after the last unit.
            if (piece.length >= limit_ - level) {
                r = piece.length - (limit_ - level);
                piece.length = limit_ - level;
                level = limit_;
            } else {
                level += piece.length;
            }
            pending_[n++] = piece;
        }

        int32_t k = 0;
        if (put_retry_.pending) {
            if (n != put_retry_.end_n || i != put_retry_.end_i || r != put_retry_.end_r) {
                // Not the records of the refused call: keep waiting for them.
                pending_count_ = batch_n;
                return shape_.invalid;
            }
            // The refused batch was already packetized and its records are still in output_, so
            // only the delivery is repeated. Running the routines again would process the same
            // data twice.
            k = put_retry_.k;
            put_retry_.pending = false;
        } else {
            UnitList out{output_.data(), 0, static_cast<int32_t>(output_.size())};
            int32_t rc = routines_.packetize(pending_.data(), n, scratch_, out, k);
            output_count_ = out.count;
            if (rc != 0) {
                pending_count_ = batch_n;
                return rc;
            }
            if (k < 0 || k > n || (k == 0 && n == capacity)) {
                // Nothing used and no room to gather more: no way forward.
                pending_count_ = batch_n;
                return shape_.invalid;
            }
        }

        int32_t rc = deliver();
        if (rc == kStageBusy) {
            // Keeps both the start of the batch, to gather it again, and its end, to recognise the
            // same units. Pending records may still point at the caller's bytes, so these must
            // stay in place until the call is repeated.
            put_retry_ = Retry{true, batch_n, batch_i, batch_r, k, n, i, r};
            pending_count_ = batch_n;
            return kStageBusy;
        }
        if (rc != 0) {
            pending_count_ = batch_n;
            return rc;
        }
        pending_count_ = n;
        dropConsumed(k);
        n = pending_count_;
    }
    pending_count_ = n;
    // What is left may still point into the caller's units, so it is copied before returning.
    return keepPending();
}

// Each phase is recorded only after its step has succeeded. When the sink refuses, a repeated
// flush delivers the records already built instead of building them again, and once Done it simply
// returns 0.
int32_t PacketizerStage::flush() {
    if (!opened_) return shape_.invalid;
    // A refused put must be repeated before the stream can end; flushing
    // now would lose its data.
    if (put_retry_.pending) return kStageBusy;
    int32_t rc = 0;
    UnitList out{output_.data(), 0, static_cast<int32_t>(output_.size())};
    switch (flush_phase_) {
        case FlushPhase::Idle: {
            int32_t k = 0;
            rc = routines_.finish(pending_.data(), pending_count_, scratch_, out, k);
            output_count_ = out.count;
            if (rc != 0) return rc;
            pending_count_ = 0;
            flush_phase_ = FlushPhase::EndBuilt;
        }
            [[fallthrough]];
        case FlushPhase::EndBuilt:
            rc = deliver();
            if (rc != 0) return rc;
            flush_phase_ = FlushPhase::EndDelivered;
            [[fallthrough]];
        case FlushPhase::EndDelivered:
            // When the phases run through in one call, out still holds the count from finish.
            out.count = 0;
            rc = routines_.end(scratch_, out);
            output_count_ = out.count;
            if (rc != 0) return rc;
            flush_phase_ = FlushPhase::FinalBuilt;
            [[fallthrough]];
        case FlushPhase::FinalBuilt:
            rc = deliver();
            if (rc != 0) return rc;
            flush_phase_ = FlushPhase::Done;
            [[fallthrough]];
        case FlushPhase::Done:
            return 0;
    }
    return 0;
}

// Can be called in any state, as open does at its start and after a failure: the routines are
// closed only if they were opened, and the rest returns to its empty state.
void PacketizerStage::close() {
    if (routines_open_) routines_.close();
    routines_open_ = false;
    opened_ = false;
    scratch_ = {};
    carry_ = {};
    pending_ = {};
    output_ = {};
    pending_count_ = 0;
    output_count_ = 0;
    put_retry_ = Retry{};
    flush_phase_ = FlushPhase::Idle;
}

}  // namespace kiso::mux
