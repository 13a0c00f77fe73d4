/*
 * Cuts incoming bytes into two alternating fixed-size chunks, parses the older with the newer as
 * lookahead, and hands the resulting units to a downstream callback. Open comes first, then Put
 * for each sample, then End to drain the rest. Units point into chunk memory, so Put and End reuse
 * a chunk only after downstream has taken its units. When downstream is busy the units are kept,
 * and the caller repeats the call to send them again without a second parse.
 */
#include "codecs/SoundFilterB/chunk_input.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kiso::dst {

namespace {
constexpr int32_t kBusy = kMuxBusy;
}

bool ChunkInput::Open(UnitPut downstream) {
    try {
        for (Chunk& c : chunks_) c = Chunk{nullptr, 0, false, std::vector<uint8_t>(chunk_size_)};
        units_.clear();
        units_.reserve(chunk_size_ / 4 + 4);
    } catch (const std::bad_alloc&) {
        Close();
        return false;
    }
    downstream_ = downstream;
    filling_ = older_ = complete_ = 0;
    retry_ = ended_ = final_sent_ = false;
    resume_ = 0;
    borrowed_ = 0;
    Reset();
    open_ = true;
    return true;
}

void ChunkInput::Close() {
    for (Chunk& c : chunks_) c = Chunk{};
    units_ = {};
    open_ = false;
}

int32_t ChunkInput::Send() {
    if (units_.empty()) return 0;
    return downstream_(units_.data(), static_cast<int32_t>(units_.size()));
}

// The older chunk's units were taken: it becomes the one to fill.
void ChunkInput::Retire(int index) {
    Committed();
    units_.clear();
    chunks_[index].fill = 0;
    chunks_[index].borrowed = false;
    chunks_[index].data = nullptr;
    // With both chunks complete the other one becomes the older. With only one, filling_ already
    // names the other chunk and must stay.
    if (complete_ == 2) {
        older_ = index ^ 1;
        filling_ = index;
    }
    complete_ = std::max(0, complete_ - 1);
}

// Chunks that lie in the caller's sample are copied before the call ends,
// and the units that point into them follow.
void ChunkInput::KeepChunks() {
    for (Chunk& c : chunks_) {
        if (!c.borrowed) continue;
        std::memcpy(c.own.data(), c.data, c.fill);
        // Must run before c.data changes, since the offset is taken from it. Two borrowed chunks
        // can be adjacent, and the half-open range keeps a unit at the start of the second from
        // moving with the first.
        for (StreamCoreUnit& u : units_)
            if (u.data >= c.data && u.data < c.data + chunk_size_) u.data = c.own.data() + (u.data - c.data);
        c.data = c.own.data();
        c.borrowed = false;
    }
}

int32_t ChunkInput::Put(const uint8_t* data, size_t size) {
    if (!open_) return kMuxInvalid;
    // After a busy return the caller passes the same sample again: if 2000 of 2500 bytes were
    // taken, work resumes at 2000.
    size_t pos = std::min(resume_, size);
    resume_ = 0;
    if (retry_) {
        const int32_t rc = Send();
        if (rc == kBusy) return resume_ = pos, kBusy;
        if (rc != 0) return rc;
        retry_ = false;
        Retire(older_);
    }
    for (;;) {
        // Comes before the size check, so a chunk completed by the sample's last bytes is still
        // handled in this call.
        if (complete_ == 2) {
            const Chunk& old = chunks_[older_];
            const Chunk& next = chunks_[older_ ^ 1];
            const int32_t parsed = Parse(old.data, old.fill, next.data, next.fill, false);
            if (parsed != 0) return parsed;
            const int32_t rc = Send();
            if (rc == kBusy) {
                KeepChunks();
                retry_ = true;
                resume_ = pos;
                return kBusy;
            }
            if (rc != 0) return rc;
            Retire(older_);
        }
        if (pos == size) break;
        Chunk& c = chunks_[filling_];
        // A whole chunk is used in place without copying, but only while the chunk to fill is
        // empty.
        if (c.fill == 0 && size - pos >= chunk_size_) {
            c.data = data + pos;
            c.fill = chunk_size_;
            c.borrowed = true;
            ++borrowed_;
            pos += chunk_size_;
        } else {
            const size_t n = std::min(chunk_size_ - c.fill, size - pos);
            std::memcpy(c.own.data() + c.fill, data + pos, n);
            c.data = c.own.data();
            c.fill += n;
            pos += n;
        }
        if (c.fill == chunk_size_) {
            if (complete_ == 0) older_ = filling_;
            ++complete_;
            filling_ ^= 1;
        }
    }
    KeepChunks();
    return 0;
}

int32_t ChunkInput::End() {
    if (!open_) return kMuxInvalid;
    if (ended_) return 0;
    if (retry_) {
        const int32_t rc = Send();
        if (rc != 0) return rc;
        retry_ = false;
        // Pending units from the final parse end the stream; otherwise they belong to the older
        // chunk, which is retired.
        if (final_sent_) {
            Committed();
            units_.clear();
            chunks_[filling_].fill = 0;
            ended_ = true;
            return 0;
        }
        Retire(older_);
    }
    while (complete_ > 0) {
        const Chunk& old = chunks_[older_];
        const Chunk& next = chunks_[older_ ^ 1];
        const int32_t parsed = Parse(old.data, old.fill, next.data, next.fill, false);
        if (parsed != 0) return parsed;
        const int32_t rc = Send();
        if (rc == kBusy) return retry_ = true, kBusy;
        if (rc != 0) return rc;
        Retire(older_);
    }
    Chunk& last = chunks_[filling_];
    const int32_t parsed = Parse(last.data, last.fill, nullptr, 0, true);
    if (parsed != 0) return parsed;
    // Set before sending, so that after a busy result the retry branch finishes the stream instead
    // of parsing again.
    final_sent_ = true;
    const int32_t rc = Send();
    if (rc == kBusy) return retry_ = true, kBusy;
    if (rc != 0) return rc;
    Committed();
    units_.clear();
    last.fill = 0;
    ended_ = true;
    return 0;
}

}  // namespace kiso::dst
