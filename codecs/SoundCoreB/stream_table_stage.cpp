/*
 * Copies a table of stream entries out of one option at open, then writes an entry's three words
 * over those of every unit put for that stream. The units are changed in place, in the caller's
 * own array, and the same array goes on to the sink, whose result is returned. Puts are refused
 * until an open has succeeded and again after close.
 */
#include "codecs/SoundCoreB/stream_table_stage.h"

#include <cstring>

namespace kiso::mux {

int32_t StreamTableStage::open(const StreamCoreOption* options, int32_t count) {
    opened_ = false;
    entries_ = {};
    if (count < 0 || (count > 0 && !options)) return kInvalid;
    sink_ = FindSink(options, count);
    const auto* description = static_cast<const uint8_t*>(FindOption(options, count, kKeyStreamDescription));
    int32_t streams = 0;
    if (description) std::memcpy(&streams, description, sizeof streams);
    if (streams < 0 || streams > kStreamTableMaxStreams) return kInvalid;
    if (!IdentityMatches(options, count)) return kIdentity;
    if (!sink_) return kInvalid;
    for (int32_t j = 0; j < streams; ++j) {
        int32_t words[3];
        // The description is an int32 count followed by three int32 words per stream, so entry j
        // starts at byte 4 + 12 * j, entry 1 at byte 16. Copying with memcpy asks no alignment of
        // the option's value.
        std::memcpy(words, description + sizeof(int32_t) + sizeof words * static_cast<size_t>(j), sizeof words);
        entries_[static_cast<size_t>(j)] = StreamEntry{words[0], words[1], words[2]};
    }
    opened_ = true;
    return 0;
}

int32_t StreamTableStage::putStream(int entry, StreamCoreUnit* units, int32_t count) {
    if (!opened_ || entry < 0 || entry >= kStreamTableMaxStreams || count < 0 || (count > 0 && !units))
        return kInvalid;
    const StreamEntry& e = entries_[static_cast<size_t>(entry)];
    for (int32_t j = 0; j < count; ++j) {
        units[j].tag = e.tag;
        units[j].streamClass = e.stream_class;
        units[j].word32 = e.word;
    }
    return sink_(units, count);
}

}  // namespace kiso::mux
