// The two records of the programme-information library: the one a writer
// hands over (6719 bytes) and the one a reader gets (6716 bytes). Both are
// read and written field by field, little-endian, texts zero-terminated and
// cut at a character boundary to the room their field gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kiso::proginfo {

inline constexpr size_t kWriteRecordSize = 6719;
inline constexpr size_t kReadRecordSize = 6716;

// The genre shown as "other" and used when a genre cannot be read.
inline constexpr int kGenreOther = 99;

// What one programme-information file says.
struct EpgInfo {
    std::string title;
    std::string cast;
    std::string start_time;  // "%Y:%m:%d:%H:%M", local time
    std::string end_time;
    std::string rcx_name;    // the side file's name, no folder
    std::string quality;
    std::string channel_name;
    std::string net_info;     // "CAIRN,1,Tessari" on the network station model
    std::string net_file_id;
    int32_t duration = 0;     // seconds
    int32_t channel = 0;      // display channel, 0 for the outside inputs
    uint8_t genre = kGenreOther;
    int32_t known = 0;        // 1: the programme came from the guide
};

// A text field: where it lies and how many bytes of text it holds at most.
struct TextField {
    size_t offset;
    size_t max_bytes;
};

namespace write_record {
inline constexpr TextField kTitle{0, 1023};
inline constexpr TextField kCast{3072, 1023};
inline constexpr TextField kStart{4096, 29};
inline constexpr TextField kEnd{4126, 29};
inline constexpr TextField kRcx{4156, 259};
inline constexpr TextField kQuality{4416, 29};
inline constexpr TextField kChannelName{4446, 255};
inline constexpr TextField kNetInfo{4702, 999};
inline constexpr TextField kNetFileId{5702, 999};
inline constexpr size_t kZero = 6702;
inline constexpr size_t kDuration = 6706;
inline constexpr size_t kChannel = 6710;
inline constexpr size_t kGenre = 6714;
inline constexpr size_t kKnown = 6715;
static_assert(kKnown + 4 == kWriteRecordSize);
}  // namespace write_record

namespace read_record {
// Title, start, side file, quality, channel and the network texts lie where
// the writer's record has them; cast and end time are ours to place, and
// sit where the writer's record has them too.
inline constexpr TextField kTitle = write_record::kTitle;
inline constexpr TextField kCast = write_record::kCast;
inline constexpr TextField kStart = write_record::kStart;
inline constexpr TextField kEnd = write_record::kEnd;
inline constexpr TextField kRcx = write_record::kRcx;
inline constexpr TextField kQuality = write_record::kQuality;
inline constexpr TextField kChannelName = write_record::kChannelName;
inline constexpr TextField kNetInfo = write_record::kNetInfo;
inline constexpr TextField kNetFileId = write_record::kNetFileId;
inline constexpr size_t kDuration = 6702;
inline constexpr size_t kChannel = 6706;
inline constexpr size_t kGenre = 6710;
inline constexpr size_t kTitleFlag = 6711;  // unaligned
static_assert(kTitleFlag + 4 <= kReadRecordSize);
}  // namespace read_record

// The writer's record: every byte set (zero where nothing is given).
void EncodeWriteRecord(const EpgInfo& info, std::span<uint8_t, kWriteRecordSize> out);
EpgInfo DecodeWriteRecord(std::span<const uint8_t, kWriteRecordSize> in);

// The reader's record: every byte of the 6716 set, nothing past them.
void EncodeReadRecord(const EpgInfo& info, std::span<uint8_t, kReadRecordSize> out);
EpgInfo DecodeReadRecord(std::span<const uint8_t, kReadRecordSize> in);

// Cuts a UTF-8 text to at most max_bytes without splitting a character.
std::string CutText(std::string_view text, size_t max_bytes);

}  // namespace kiso::proginfo
