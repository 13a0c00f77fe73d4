// Test doubles for the multiplexer's stages: packetizing routines that cut
// fixed-size packets out of the gathered units, and a sink that records what
// reaches it and refuses chosen deliveries.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codecs/SoundCoreB/packetizer_stage.h"

namespace kiso::mux::testing {

// Each packet: a 2-byte header record (kind 0) holding the packet number,
// then the payload pieces (kind + 20). At the end of the stream a last short
// packet, and an "END" record (kind 4) as the final item.
class ChunkPacketizer final : public PacketizerRoutines {
public:
    explicit ChunkPacketizer(int32_t packet = 1000, bool hold_all = false) : packet_(packet), hold_all_(hold_all) {}

    int32_t open(const StreamCoreOption* options, int32_t count) override {
        ++opens;
        for (int32_t i = 0; i < count; ++i)
            if (options[i].key != kKeyDownstream && options[i].value)
                ints[options[i].key] = *static_cast<const int32_t*>(options[i].value);
        offset_ = 0;
        number_ = 0;
        return 0;
    }
    int32_t start(std::span<uint8_t>, UnitList&) override { return 0; }
    int32_t packetize(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers, UnitList& out,
                      int32_t& consumed) override {
        ++packetize_calls;
        for (int32_t i = 0; i < count; ++i) seen_kinds.push_back(units[i].kind);
        return make(units, count, headers, out, consumed, false);
    }
    int32_t finish(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers, UnitList& out,
                   int32_t& consumed) override {
        ++finish_calls;
        if (log) log->push_back("finish " + name);
        return make(units, count, headers, out, consumed, true);
    }
    int32_t end(std::span<uint8_t>, UnitList& out) override {
        ++end_calls;
        if (log) log->push_back("end " + name);
        out.units[out.count++] = StreamCoreUnit{reinterpret_cast<const uint8_t*>("END"), 3, 0, 4};
        return 0;
    }
    void close() override { ++closes; }

    int opens = 0, closes = 0, packetize_calls = 0, finish_calls = 0, end_calls = 0;
    std::vector<int32_t> seen_kinds;
    std::map<int32_t, int32_t> ints;  // the 32-bit options given to open
    std::vector<std::string>* log = nullptr;
    std::string name;

private:
    int32_t make(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers, UnitList& out,
                 int32_t& consumed, bool last) {
        consumed = 0;
        int32_t avail = -offset_;
        for (int32_t i = 0; i < count; ++i) avail += units[i].length;
        size_t header_at = 0;
        int32_t unit = 0;
        while (!hold_all_ || last) {
            int32_t take = avail >= packet_ ? packet_ : (last ? avail : 0);
            if (take <= 0 || out.count + 1 + count > out.capacity || header_at + 2 > headers.size()) break;
            headers[header_at] = static_cast<uint8_t>(number_ >> 8);
            headers[header_at + 1] = static_cast<uint8_t>(number_);
            out.units[out.count++] = StreamCoreUnit{headers.data() + header_at, 2, 0, 0};
            header_at += 2;
            ++number_;
            avail -= take;
            while (take > 0) {
                int32_t left = units[unit].length - offset_;
                int32_t piece = left < take ? left : take;
                StreamCoreUnit u = units[unit];
                u.data += offset_;
                u.length = piece;
                u.kind += 20;
                if (piece) out.units[out.count++] = u;
                take -= piece;
                offset_ += piece;
                if (offset_ == units[unit].length) {
                    offset_ = 0;
                    ++unit;
                }
            }
            if (last && avail == 0) break;
        }
        while (unit < count && units[unit].length == offset_) {  // empty units at the front
            offset_ = 0;
            ++unit;
        }
        consumed = last ? count : unit;
        if (last) offset_ = 0;
        return 0;
    }

    int32_t packet_;
    bool hold_all_;
    int32_t offset_ = 0;
    int32_t number_ = 0;
};

// Records every delivery it accepts; refuses the deliveries whose numbers
// (counting every call from 0) are in refuse.
struct RecordingSink {
    std::set<int> refuse;
    int calls = 0;
    std::string payload;              // bytes of the records of kind >= 20 and not 0/4
    std::vector<int> packet_numbers;  // from the header records
    int end_items = 0;

    int32_t take(StreamCoreUnit* units, int32_t count) {
        if (refuse.count(calls++)) return kStageBusy;
        for (int32_t i = 0; i < count; ++i) {
            const StreamCoreUnit& u = units[i];
            if (u.kind == 0 && u.length == 2)
                packet_numbers.push_back(u.data[0] << 8 | u.data[1]);
            else if (u.kind == 4)
                ++end_items;
            else
                payload.append(reinterpret_cast<const char*>(u.data), static_cast<size_t>(u.length));
        }
        return 0;
    }
    StageSink sink() { return SinkOf<RecordingSink, &RecordingSink::take>(*this); }
};

inline std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace kiso::mux::testing
