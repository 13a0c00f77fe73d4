// Program-stream headers of the multiplexer: pack header, system header,
// PES packet header with its optional fields, padding packet header and
// program end code, written through a MuxBitWriter; and the finders and
// rewriters that give already written headers their final values. Every
// writer returns the number of bits it wrote (a multiple of 8). Clock
// values are 27 MHz ticks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/SoundCoreB/mux_bit_writer.h"

namespace kiso::mux {

inline constexpr int kPackHeaderBytes = 14;
inline constexpr int kPaddingHeaderBytes = 6;
inline constexpr uint8_t kPaddingStreamId = 0xBE;

// 0xFF bytes for the bodies of padding packets (up to one pack).
extern const std::array<uint8_t, 2048> kPaddingFill;

struct SystemHeaderEntry {
    uint8_t stream_id = 0;
    uint8_t scale = 0;        // P-STD_buffer_bound_scale
    uint16_t size_bound = 0;  // P-STD_buffer_size_bound, 13 bits
};

struct SystemHeaderFields {
    uint32_t rate_bound = 0;  // 22 bits
    uint8_t audio_bound = 0;  // 6 bits
    uint8_t fixed = 0;
    uint8_t csps = 0;
    uint8_t audio_lock = 0;
    uint8_t video_lock = 0;
    uint8_t video_bound = 0;  // 5 bits
    uint8_t packet_rate_restriction = 0;
};

struct PesTrickMode {
    uint8_t control = 0;  // trick_mode_control, 3 bits
    uint8_t field_id = 0;
    uint8_t intra_slice_refresh = 0;
    uint8_t frequency_truncation = 0;
    uint8_t rep_cntrl = 0;
};

struct PesExtension {
    bool private_data = false;
    bool pack_header_field = false;
    bool sequence_counter = false;
    bool pstd_buffer = false;
    bool extension2 = false;
    std::array<uint8_t, 16> private_bytes{};
    // pack_header_field: a pack header, followed by a system header when asked.
    uint64_t pack_clock = 0;
    uint32_t pack_mux_rate = 0;
    int pack_stuffing = 0;
    bool pack_system_header = false;
    SystemHeaderFields system_header{};
    std::span<const SystemHeaderEntry> system_entries{};
    uint8_t sequence_counter_value = 0;  // 7 bits
    uint8_t mpeg1_mpeg2_identifier = 0;
    uint8_t original_stuff_length = 0;   // 6 bits
    uint8_t pstd_scale = 0;
    uint16_t pstd_size = 0;              // 13 bits
    uint8_t extension_field_length = 0;  // 7 bits, that many 0xFF bytes
};

struct PesHeaderFields {
    uint8_t stream_id = 0;
    int packet_bytes = 0;  // whole packet; PES_packet_length = this - 6
    uint8_t scrambling = 0;
    uint8_t priority = 0;
    uint8_t data_alignment = 0;
    uint8_t copyright = 0;
    uint8_t original = 0;
    uint8_t pts_dts_flags = 0;
    bool escr_flag = false;
    bool es_rate_flag = false;
    bool trick_mode_flag = false;
    bool copy_info_flag = false;
    bool crc_flag = false;
    bool extension_flag = false;
    uint8_t header_data_length = 0;
    uint64_t pts = 0;
    uint64_t dts = 0;
    uint64_t escr = 0;
    uint32_t es_rate = 0;
    PesTrickMode trick{};
    uint8_t copy_info = 0;
    uint16_t previous_crc = 0;
    PesExtension ext{};
};

int WritePackHeader(MuxBitWriter& w, uint64_t clock, uint32_t mux_rate, int stuffing);
int WriteSystemHeader(MuxBitWriter& w, const SystemHeaderFields& f,
                      std::span<const SystemHeaderEntry> entries);
int WritePesHeader(MuxBitWriter& w, const PesHeaderFields& f);
int WritePaddingHeader(MuxBitWriter& w, int packet_bytes);
int WriteEndCode(MuxBitWriter& w);

// True for the stream ids whose PES header ends after PES_packet_length.
bool PesHeaderIsShort(uint8_t stream_id);

// Byte offsets of the timestamp and P-STD buffer fields of a written PES
// packet (start code at byte 0); -1 where there is none or the packet is
// too short to hold it.
struct PesFieldPositions {
    int pts = -1;
    int pts_dts = -1;
    int pstd = -1;
};
PesFieldPositions LocatePesFields(std::span<const uint8_t> pes);

// Gives the found fields their values: the PTS field, or both values of a
// PTS+DTS field (none when flags is 0), and '01', scale and size of the
// P-STD buffer field. False when the packet's header cannot be read.
bool RewritePesTimestamps(std::span<uint8_t> pes, uint64_t pts, uint64_t dts, int pts_dts_flags,
                          int pstd_scale, int pstd_size, bool dvd);

// Drops a P-STD extension that is the last 3 bytes of the header:
// PES_packet_length and PES_header_data_length 3 less, the extension flag
// cleared, header_bytes 3 less. False when there is no such extension.
bool RemovePstdExtension(std::span<uint8_t> pes, int& header_bytes);

// Final values of a written system header: the fields and, for each entry,
// the bound from the matching table entry; audio_bound and video_bound
// become the number of entries looked up in each table, or the given bounds
// when the 0xB8 / 0xB9 wildcard entry is present.
struct SystemHeaderValues {
    SystemHeaderFields fields{};
    std::span<const SystemHeaderEntry> video_table{};
    std::span<const SystemHeaderEntry> audio_table{};
};
bool RewriteSystemHeader(std::span<uint8_t> header, const SystemHeaderValues& v);

}  // namespace kiso::mux
