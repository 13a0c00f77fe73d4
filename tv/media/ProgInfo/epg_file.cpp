/*
 * Turns programme information into tagged text lines and back, and moves such text to and from
 * disk. Reading goes from ReadEpgFile, which caps each line, to ParseEpgFile, which splits the
 * text, looks for the version line and picks the scrambled or plain reading of title and genre.
 * Writing goes from FormatEpgFile or ReplaceTitle to ReplaceFile. The split lines are views into
 * the caller's text, which must outlive them; nothing is kept between calls.
 */
#include "tv/media/ProgInfo/epg_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/io/full_io.h"

namespace kiso::proginfo {
namespace {

struct Line {
    std::string_view tag;    // with its brackets; empty when the line has none
    std::string_view value;
    std::string_view whole;  // without its line end
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view whole = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and a last line without LF would be read
        // for ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
        Line l{{}, {}, whole};
        // A line that opens with '<' but has no '>' keeps an empty tag, so no lookup finds it, yet
        // ReplaceTitle still copies it.
        if (whole.starts_with('<')) {
            if (size_t close = whole.find('>'); close != std::string_view::npos) {
                l.tag = whole.substr(0, close + 1);
                l.value = whole.substr(close + 1);
            }
        }
        lines.push_back(l);
    }
    return lines;
}

// The value of the first line with the tag.
const Line* Find(const std::vector<Line>& lines, std::string_view tag) {
    // The first of several equal tags wins. The pointer goes into the vector, and ReplaceTitle
    // relies on that to recognise the line by its address.
    for (const auto& l : lines)
        if (l.tag == tag) return &l;
    return nullptr;
}

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
    // from_chars takes a minus sign but no plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be used up: "12x" fails although 12 was parsed.
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

int32_t NumberOr0(std::string_view s) {
    int32_t v = 0;
    return ParseNumber(s, v) ? v : 0;
}

// A genre value as written with "%d": signed, though the scrambled value is
// an unsigned 32-bit number.
std::optional<uint32_t> GenreValue(std::string_view s) {
    int64_t v = 0;
    // Both spellings of a 32-bit number pass: "-1" and "4294967295" both give 0xFFFFFFFF.
    if (!ParseNumber(s, v) || v < INT32_MIN || v > UINT32_MAX) return std::nullopt;
    return uint32_t(v);
}

int ReadGenre(std::string_view value, bool scrambled) {
    auto v = GenreValue(value);
    if (!v) return kGenreOther;
    if (scrambled) return DecodeGenre(*v).value_or(kGenreOther);
    // A plain genre must lie in 0 to 254. "-1" has become 4294967295 by now and so reads as other.
    return *v <= 254 ? int(*v) : kGenreOther;
}

std::string ReadTitle(std::string_view value, bool scrambled) {
    if (!scrambled) return std::string(value);
    return DecodeTitle(value).value_or(std::string());
}

bool IsScrambled(const std::vector<Line>& lines) {
    // The version line may stand anywhere, and its value must be exactly "2"; anything else means
    // plain.
    const Line* v = Find(lines, tags::kVersion);
    return v && v->value == kVersion2;
}

std::string TitleLineValue(std::string_view title, bool scrambled, const CProgramTitleEncoder& encoder) {
    return scrambled ? encoder.EncodeText(title) : std::string(title);
}

}  // namespace

void AppendTagLine(std::string& out, std::string_view tag, std::string_view value) {
    out += tag;
    // A line break inside a value would start a new line that the parser could take for another
    // tag. With no break, find_first_of gives npos and the whole value is kept.
    out += value.substr(0, value.find_first_of("\r\n"));
    out += kLineEnd;
}

std::string FormatEpgFile(const EpgInfo& info, const CProgramTitleEncoder& encoder) {
    std::string out;
    auto text = [&](std::string_view tag, const std::string& v) {
        // An empty text gets no line; the parser reads a missing line as empty, so the round trip
        // holds.
        if (!v.empty()) AppendTagLine(out, tag, v);
    };
    AppendTagLine(out, tags::kVersion, kVersion2);
    text(tags::kTitle, encoder.EncodeText(info.title));
    // A genre the encoder refuses, such as 255, gets no line and reads back as kGenreOther. Values
    // above INT32_MAX are written negative, which GenreValue undoes.
    if (uint32_t g = 0; encoder.EncodeGenre(info.genre, g)) AppendTagLine(out, tags::kGenre, std::to_string(int32_t(g)));
    text(tags::kRcx, info.rcx_name);
    text(tags::kStartTime, info.start_time);
    text(tags::kEndTime, info.end_time);
    AppendTagLine(out, tags::kDuration, std::to_string(info.duration));
    AppendTagLine(out, tags::kChannel, std::to_string(info.channel));
    text(tags::kChannelName, info.channel_name);
    text(tags::kQuality, info.quality);
    text(tags::kNetInfo, info.net_info);
    text(tags::kNetFileId, info.net_file_id);
    text(tags::kCast, info.cast);
    if (info.known != 0) AppendTagLine(out, tags::kKnown, std::to_string(info.known));
    return out;
}

EpgInfo ParseEpgFile(std::string_view text) {
    const auto lines = SplitLines(text);
    const bool scrambled = IsScrambled(lines);
    EpgInfo info;
    auto value = [&](std::string_view tag) {
        const Line* l = Find(lines, tag);
        return l ? l->value : std::string_view();
    };
    info.title = ReadTitle(value(tags::kTitle), scrambled);
    info.genre = uint8_t(ReadGenre(value(tags::kGenre), scrambled));
    // Assigning the view copies it, so info does not depend on the text afterwards. Texts are not
    // cut here; that happens when a record is filled.
    info.rcx_name = value(tags::kRcx);
    info.start_time = value(tags::kStartTime);
    info.end_time = value(tags::kEndTime);
    info.duration = NumberOr0(value(tags::kDuration));
    info.channel = NumberOr0(value(tags::kChannel));
    info.channel_name = value(tags::kChannelName);
    info.quality = value(tags::kQuality);
    info.net_info = value(tags::kNetInfo);
    info.net_file_id = value(tags::kNetFileId);
    info.cast = value(tags::kCast);
    info.known = NumberOr0(value(tags::kKnown));
    return info;
}

std::string ReplaceTitle(std::string_view text, std::string_view title, const CProgramTitleEncoder& encoder) {
    const auto lines = SplitLines(text);
    const bool scrambled = IsScrambled(lines);
    const Line* old = Find(lines, tags::kTitle);
    // The decoded titles are compared, because scrambling the same title twice can give different
    // bytes. A damaged old title counts as empty.
    const bool changed = ReadTitle(old ? old->value : std::string_view(), scrambled) != title;
    const std::string new_value = TitleLineValue(title, scrambled, encoder);

    std::string out;
    bool title_written = false;
    for (const auto& l : lines) {
        // Just the line Find returned is replaced; a later duplicate is copied as it is and stays
        // ignored by the parser.
        if (&l == old) {
            AppendTagLine(out, tags::kTitle, new_value);
            title_written = true;
            continue;
        }
        // A missing known line reads as 0, so dropping it clears the mark.
        if (changed && l.tag == tags::kKnown) continue;
        // Lines with unknown tags or none are kept too, but each now ends in CR LF whatever it
        // ended in before.
        out += l.whole;
        out += kLineEnd;
        // With no title line to replace, the new one goes right after the version line, which
        // keeps its place.
        if (!title_written && !old && l.tag == tags::kVersion) {
            AppendTagLine(out, tags::kTitle, new_value);
            title_written = true;
        }
    }
    // Neither a title nor a version line was found, so the title goes on top.
    if (!title_written) {
        std::string head;
        AppendTagLine(head, tags::kTitle, new_value);
        out.insert(0, head);
    }
    return out;
}

bool ReadEpgFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    text.clear();
    char buf[65536];
    // Counts across reads, since a line may span two buffers.
    size_t line = 0;
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // The LF is kept even after an overlong line was cut, so the next line still starts
            // afresh.
            if (buf[i] == '\n') {
                text += '\n';
                line = 0;
            } else if (line < kMaxLineBytes) {
                text += buf[i];
                ++line;
            }
        }
    }
    ::close(fd);
    return ok;
}

bool ReplaceFile(const std::string& path, std::string_view text) {
    // The temporary file lies in the same folder because rename cannot cross file systems.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    struct stat st {};
    mode_t mode = 0644;
    // mkstemp creates the file readable and writable by its owner alone, so the mode has to be set
    // explicitly.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The data is synced before the rename, so that a crash does not leave the name on a file with
    // missing content.
    bool ok = ::fchmod(fd, mode) == 0 && io::WriteFull(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    // The close comes first in the expression so that it runs even after a failure.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace kiso::proginfo
