// Programme-information files (.epg): one "<TAG>value" a line, lines ending
// in CR LF. A file that starts with "<VERSION>2" holds its title and genre
// scrambled; the timer's files have no version line and hold them plain.
#pragma once

#include <string>
#include <string_view>

#include "tv/media/ProgInfo/epg_records.h"
#include "tv/media/ProgInfo/title_encoder.h"

namespace kiso::proginfo {

namespace tags {
inline constexpr std::string_view kVersion = "<VERSION>";
inline constexpr std::string_view kTitle = "<TITLE>";
inline constexpr std::string_view kGenre = "<GENRE>";
inline constexpr std::string_view kRcx = "<RCX>";
inline constexpr std::string_view kNetInfo = "<NETINFO>";
inline constexpr std::string_view kNetFileId = "<NETFILEID>";
inline constexpr std::string_view kStartTime = "<STARTTIME>";
inline constexpr std::string_view kEndTime = "<ENDTIME>";
inline constexpr std::string_view kDuration = "<DURATION>";
inline constexpr std::string_view kChannel = "<CHANNEL>";
inline constexpr std::string_view kChannelName = "<CHANNELNAME>";
inline constexpr std::string_view kContents = "<CONTENTS>";
inline constexpr std::string_view kQuality = "<QUALITY>";
inline constexpr std::string_view kCast = "<CAST>";
// Ours: 1 when the programme was known from the guide.
inline constexpr std::string_view kKnown = "<PROGKNOWN>";
}  // namespace tags

inline constexpr std::string_view kVersion2 = "2";
inline constexpr std::string_view kLineEnd = "\r\n";

// Appends "<TAG>value" and CR LF; the value stops at its first CR or LF.
void AppendTagLine(std::string& out, std::string_view tag, std::string_view value);

// The text of a file in the scrambled form (version 2) for what info holds.
std::string FormatEpgFile(const EpgInfo& info, const CProgramTitleEncoder& encoder);

// Reads a file's text in either form. Damaged values read as empty (title)
// or as kGenreOther (genre); numbers that are not numbers read as 0.
EpgInfo ParseEpgFile(std::string_view text);

// The same text with a new title; the "known" mark is cleared when the
// title changes. The form (scrambled or plain) is kept.
std::string ReplaceTitle(std::string_view text, std::string_view title, const CProgramTitleEncoder& encoder);

// Reads a file of any size; each line keeps at most kMaxLineBytes, more
// than any field holds (a scrambled title takes twice its room).
inline constexpr size_t kMaxLineBytes = 4096;
bool ReadEpgFile(const std::string& path, std::string& text);
// Writes the file anew through a temporary file renamed over it, with the
// old file's permissions when there was one.
bool ReplaceFile(const std::string& path, std::string_view text);

}  // namespace kiso::proginfo
