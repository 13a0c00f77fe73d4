// Test support: replays a program stream through the buffers of a standard
// decoder. Pack bytes of a stream enter its buffer when the pack has
// arrived (SCR plus the pack's time at the mux rate); an access unit leaves
// at its decoding time. Reports an access unit due before its bytes have
// all arrived (underflow) and a buffer holding more than its size from the
// system header (overflow).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kiso::mux::testing {

struct BufferReport {
    int packs = 0;
    int underflows = 0;
    int overflows = 0;
    int access_units = 0;
    std::string first_problem;
};

namespace detail {

struct Chunk {
    double arrival;  // seconds
    size_t end;      // elementary-stream bytes received through this chunk
};
struct Stamp {
    size_t offset;   // where the packet's payload begins in the elementary stream
    size_t end;
    double time;     // DTS, or PTS when there is no DTS
};
struct Stream {
    std::vector<Chunk> chunks;
    std::vector<Stamp> stamps;
    std::vector<uint8_t> es;
    double buffer = 0;  // bytes, from the system header
};

inline double Stamp33(const uint8_t* p) {
    uint64_t v = (uint64_t{p[0]} >> 1 & 7) << 30 | uint64_t{p[1]} << 22 | (uint64_t{p[2]} >> 1) << 15 |
                 uint64_t{p[3]} << 7 | p[4] >> 1;
    return static_cast<double>(v) / 90000.0;
}

// Access units: video from a sequence, GOP or picture start that follows a
// picture; audio at every frame header.
inline std::vector<size_t> UnitStarts(const std::vector<uint8_t>& es, bool video) {
    std::vector<size_t> starts;
    bool after_picture = true;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (video) {
            if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
            uint8_t c = es[i + 3];
            if (c != 0xB3 && c != 0xB8 && c != 0x00) continue;
            if (after_picture) starts.push_back(i);
            after_picture = c == 0x00;
        } else if (starts.empty() || i >= starts.back() + 4) {
            if (es[i] == 0xFF && (es[i + 1] & 0xE0) == 0xE0) {
                static constexpr int kKbits[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
                static constexpr int kRates[3] = {44100, 48000, 32000};
                int idx = es[i + 2] >> 4, fs = es[i + 2] >> 2 & 3;
                if (idx < 1 || idx > 14 || fs > 2) continue;
                starts.push_back(i);
                i += 144000u * kKbits[idx] / kRates[fs] + (es[i + 2] >> 1 & 1) - 1;
            }
        }
    }
    return starts;
}

}  // namespace detail

inline BufferReport CheckDecoderBuffers(const std::vector<uint8_t>& ps, double frame_seconds) {
    BufferReport report;
    std::map<uint8_t, detail::Stream> streams;
    double scr = 0, rate = 0, arrival = 0;
    size_t at = 0;
    auto problem = [&](const std::string& what) {
        if (report.first_problem.empty()) report.first_problem = what;
    };
    while (at + 4 <= ps.size()) {
        const uint8_t* p = &ps[at];
        if (p[0] || p[1] || p[2] != 1) {
            problem("lost sync at " + std::to_string(at));
            break;
        }
        if (p[3] == 0xB9) break;
        if (p[3] == 0xBA) {
            uint64_t base = (uint64_t{p[4]} >> 3 & 7) << 30 | (uint64_t{p[4]} & 3) << 28 | uint64_t{p[5]} << 20 |
                            (uint64_t{p[6]} >> 3) << 15 | (uint64_t{p[6]} & 3) << 13 | uint64_t{p[7]} << 5 | p[8] >> 3;
            uint32_t ext = (p[8] & 3) << 7 | p[9] >> 1;
            scr = static_cast<double>(base * 300 + ext) / 27000000.0;
            rate = static_cast<double>(p[10] << 14 | p[11] << 6 | p[12] >> 2) * 50.0;
            size_t pack_end = at + 14 + (p[13] & 7);
            for (size_t q = pack_end; q + 6 <= ps.size() && !(ps[q + 3] == 0xBA && !ps[q] && !ps[q + 1]);)
                q += 6 + (ps[q + 4] << 8 | ps[q + 5]), pack_end = q;
            arrival = scr + static_cast<double>(pack_end - at) / rate;
            ++report.packs;
            at += 14 + (p[13] & 7);
            continue;
        }
        const size_t length = 6 + (p[4] << 8 | p[5]);
        if (p[3] == 0xBB) {
            for (size_t e = 12; e + 3 <= length; e += 3) {
                double bound = ((p[e + 1] & 0x1F) << 8 | p[e + 2]) * ((p[e + 1] & 0x20) ? 1024.0 : 128.0);
                if (p[e] == 0xB9) streams[0xE0].buffer = std::max(streams[0xE0].buffer, bound);
                if (p[e] == 0xB8) streams[0xC0].buffer = std::max(streams[0xC0].buffer, bound);
                if (p[e] >= 0xC0 && p[e] <= 0xEF) streams[p[e]].buffer = std::max(streams[p[e]].buffer, bound);
            }
        } else if (p[3] == 0xE0 || p[3] == 0xC0) {
            detail::Stream& s = streams[p[3]];
            const size_t header = 9 + p[8];
            const int flags = p[7] >> 6;
            const size_t begin = s.es.size();
            s.es.insert(s.es.end(), p + header, p + length);
            if (flags >= 2) s.stamps.push_back({begin, s.es.size(), detail::Stamp33(p + (flags == 3 ? 14 : 9))});
            s.chunks.push_back({arrival, s.es.size()});
        }
        at += length;
    }

    for (auto& [id, s] : streams) {
        const bool video = id >= 0xE0;
        std::vector<size_t> starts = detail::UnitStarts(s.es, video);
        starts.push_back(s.es.size());
        // Decoding times: the stamp of the packet an access unit begins in,
        // else the previous one's plus a frame.
        const double period = video ? frame_seconds : 1152.0 / 48000.0;
        std::vector<double> due(starts.size() - 1);
        size_t stamp = 0;
        for (size_t u = 0; u + 1 < starts.size(); ++u) {
            while (stamp < s.stamps.size() && s.stamps[stamp].end <= starts[u]) ++stamp;
            bool stamped = stamp < s.stamps.size() && s.stamps[stamp].offset <= starts[u];
            due[u] = stamped ? s.stamps[stamp].time : (u ? due[u - 1] + period : 0);
            if (stamped) ++stamp;
        }
        report.access_units += static_cast<int>(due.size());
        // Underflow: every byte of a unit has arrived by its decoding time.
        size_t c = 0;
        for (size_t u = 0; u < due.size(); ++u) {
            while (c < s.chunks.size() && s.chunks[c].end < starts[u + 1]) ++c;
            if (c == s.chunks.size() || s.chunks[c].arrival > due[u] + 1e-6) {
                ++report.underflows;
                problem("stream " + std::to_string(id) + " unit " + std::to_string(u) + " late");
            }
        }
        // Overflow: what has arrived but not yet left, when a pack arrives.
        if (s.buffer <= 0) continue;
        size_t removed_units = 0;
        for (const detail::Chunk& ch : s.chunks) {
            while (removed_units < due.size() && due[removed_units] < ch.arrival - 1e-6) ++removed_units;
            double held = static_cast<double>(ch.end - starts[removed_units]);
            if (held > s.buffer) {
                ++report.overflows;
                problem("stream " + std::to_string(id) + " holds " + std::to_string(held) + " bytes");
            }
        }
    }
    return report;
}

}  // namespace kiso::mux::testing
