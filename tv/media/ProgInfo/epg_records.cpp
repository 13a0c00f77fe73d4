/*
 * Packs an EpgInfo into fixed-size byte records and unpacks it again. One pair of templates,
 * Encode and Decode, serves both layouts: text positions come from a shared table, number
 * positions from a NumberFields value for each layout. Encoding zeroes the record before it places
 * any field, and decoding bounds each text search by its field, so a missing terminator does not
 * lead into the next one.
 */
#include "tv/media/ProgInfo/epg_records.h"

#include <algorithm>
#include <cstring>

#include "platform/text/cp932.h"

namespace kiso::proginfo {
namespace {

template <size_t N>
void PutText(std::span<uint8_t, N> rec, TextField f, const std::string& text) {
    const std::string cut = CutText(text, f.max_bytes);
    std::memcpy(rec.data() + f.offset, cut.data(), cut.size());
    // Each field has one byte more than max_bytes, so a full title of 1023 bytes ends with its
    // zero at byte 1023.
    rec[f.offset + cut.size()] = 0;
}

template <size_t N>
std::string GetText(std::span<const uint8_t, N> rec, TextField f) {
    const auto* p = reinterpret_cast<const char*>(rec.data() + f.offset);
    const size_t room = f.max_bytes + 1;
    // With no zero in the field, len is max_bytes + 1 and the cut below takes it back to the
    // limit.
    const size_t len = std::find(p, p + room, '\0') - p;
    return CutText(std::string_view(p, len), f.max_bytes);
}

template <size_t N>
void PutInt32(std::span<uint8_t, N> rec, size_t at, int32_t v) {
    const uint32_t u = uint32_t(v);
    // Going byte by byte works at unaligned offsets and on any host byte order: 5400 (0x1518)
    // becomes 18 15 00 00.
    for (int i = 0; i < 4; ++i) rec[at + i] = uint8_t(u >> (8 * i));
}

template <size_t N>
int32_t GetInt32(std::span<const uint8_t, N> rec, size_t at) {
    uint32_t u = 0;
    // The cast before the shift keeps a high top byte out of the sign bit of an int.
    for (int i = 0; i < 4; ++i) u |= uint32_t(rec[at + i]) << (8 * i);
    return int32_t(u);
}

// The text fields both records share, in one table.
struct TextSlot {
    TextField field;
    std::string EpgInfo::*member;
};
// The writer's offsets serve both records because read_record defines its text fields as the same
// ones.
constexpr TextSlot kTexts[] = {
    {write_record::kTitle, &EpgInfo::title},         {write_record::kCast, &EpgInfo::cast},
    {write_record::kStart, &EpgInfo::start_time},    {write_record::kEnd, &EpgInfo::end_time},
    {write_record::kRcx, &EpgInfo::rcx_name},        {write_record::kQuality, &EpgInfo::quality},
    {write_record::kChannelName, &EpgInfo::channel_name},
    {write_record::kNetInfo, &EpgInfo::net_info},    {write_record::kNetFileId, &EpgInfo::net_file_id},
};
// The reader's numbers start four bytes earlier than the writer's, as it has no kZero word. The
// last text's terminator falls on 5702 + 999 = 6701, just before the duration at 6702.
static_assert(read_record::kNetFileId.offset + read_record::kNetFileId.max_bytes < read_record::kDuration);

// Where a record keeps its numbers.
struct NumberFields {
    size_t duration, channel, genre, known;
};
constexpr NumberFields kWriteNumbers{write_record::kDuration, write_record::kChannel, write_record::kGenre,
                                     write_record::kKnown};
constexpr NumberFields kReadNumbers{read_record::kDuration, read_record::kChannel, read_record::kGenre,
                                    read_record::kTitleFlag};

// Every byte of the record: the texts, the numbers, zero elsewhere.
template <size_t N>
void Encode(const EpgInfo& info, std::span<uint8_t, N> out, const NumberFields& at) {
    // PutText writes a text and one zero, so without this fill the caller's old bytes would remain
    // behind short texts and in the gaps.
    std::fill(out.begin(), out.end(), 0);
    for (const auto& t : kTexts) PutText(out, t.field, info.*t.member);
    PutInt32(out, at.duration, info.duration);
    PutInt32(out, at.channel, info.channel);
    out[at.genre] = info.genre;
    PutInt32(out, at.known, info.known);
}

template <size_t N>
EpgInfo Decode(std::span<const uint8_t, N> in, const NumberFields& at) {
    EpgInfo info;
    for (const auto& t : kTexts) info.*t.member = GetText(in, t.field);
    info.duration = GetInt32(in, at.duration);
    info.channel = GetInt32(in, at.channel);
    info.genre = in[at.genre];
    info.known = GetInt32(in, at.known);
    return info;
}

}  // namespace

std::string CutText(std::string_view text, size_t max_bytes) {
    // Returns a copy of its own, since the cut view would still point into the caller's text.
    return std::string(text::CutUtf8Bytes(text, max_bytes));
}

void EncodeWriteRecord(const EpgInfo& info, std::span<uint8_t, kWriteRecordSize> out) {
    Encode(info, out, kWriteNumbers);  // the word at write_record::kZero stays 0
}

EpgInfo DecodeWriteRecord(std::span<const uint8_t, kWriteRecordSize> in) { return Decode(in, kWriteNumbers); }

void EncodeReadRecord(const EpgInfo& info, std::span<uint8_t, kReadRecordSize> out) {
    Encode(info, out, kReadNumbers);
}

EpgInfo DecodeReadRecord(std::span<const uint8_t, kReadRecordSize> in) { return Decode(in, kReadNumbers); }

}  // namespace kiso::proginfo
