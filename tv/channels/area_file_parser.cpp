#include "tv/channels/area_file_parser.h"

#include <cstring>
#include <string>

#include "platform/text/cp932.h"
#include "tv/area_info_list.h"
#include "tv/channels/leading_int.h"

namespace kiso::channels {
namespace {

// Finds the next tab or line feed of a CP932 text, never the trail byte of
// a double-byte character.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    // The offset of the next `sep` at or after `from`, or npos.
    size_t Find(size_t from, char sep) const {
        if (from >= text_.size()) return std::string_view::npos;
        text::Cp932Scanner scan(text_.substr(from));
        std::string_view ch;
        for (size_t at = 0; scan.Next(&ch); at = scan.offset())
            if (ch.size() == 1 && ch[0] == sep) return from + at;
        return std::string_view::npos;
    }

    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// The tab-separated fields of one line: Next gives the text before the
// next tab of the line, false when the line holds no further tab.
class FieldReader {
public:
    FieldReader(std::string_view line) : line_(line) {}
    bool Next(std::string_view* field) {
        size_t tab = LineCursor(line_).Find(pos_, '\t');
        if (tab == std::string_view::npos) return false;
        *field = line_.substr(pos_, tab - pos_);
        pos_ = tab + 1;
        return true;
    }

private:
    std::string_view line_;
    size_t pos_ = 0;
};

// A number field: "%d" of its text, 0 when it holds no number.
int ParseNumber(std::string_view f) {
    int v = 0;
    ParseLeadingInt(f, &v);
    return v;
}

// A CP932 name field into a UTF-8 field: cut to `limit` CP932 bytes at a
// character boundary, then converted.
void StoreName(std::string_view cp932, size_t limit, char* out, size_t room) {
    std::string utf8 = text::Cp932ToUtf8Lossy(text::CutCp932Bytes(cp932, limit));
    std::string_view fit = text::CutUtf8Bytes(utf8, room - 1);
    std::memcpy(out, fit.data(), fit.size());
    out[fit.size()] = '\0';
}

enum class Row { kRead, kEnd };

Row ReadAreaRow(std::string_view line, CAreaInfoList& list, int* channelCount) {
    FieldReader fields(line);
    std::string_view code, name, number;
    if (!fields.Next(&code) || !fields.Next(&name) || !fields.Next(&number)) return Row::kEnd;
    if (name.empty()) return Row::kRead;  // the rows below continue the previous area
    if (list.m_nAreaNum >= kAreaInfoMax) return Row::kEnd;
    AREAINFO& area = list.m_pAreaInfo[list.m_nAreaNum];
    area.AreaCode = ParseNumber(code);
    StoreName(name, kNameLimitCp932, area.AreaName, sizeof area.AreaName);
    area.AreaNo = ParseNumber(number);
    ++list.m_nAreaNum;
    *channelCount = 0;
    return Row::kRead;
}

Row ReadChannelRow(std::string_view line, CAreaInfoList& list, int* channelCount) {
    FieldReader fields(line);
    std::string_view f[7];
    for (auto& field : f)
        if (!fields.Next(&field)) return Row::kEnd;
    // Fields 1 (empty), 2 and 3 carry nothing for us.
    if (list.m_nAreaNum == 0 || *channelCount >= kAreaChannelMax) return Row::kRead;
    CHANNELINFO& ch = list.m_pAreaInfo[list.m_nAreaNum - 1].ChannelInfo[*channelCount];
    StoreName(f[3], kNameLimitCp932, ch.Name, sizeof ch.Name);
    ch.DispCh = ParseNumber(f[4]);
    ch.TurnCh = ParseNumber(f[5]);
    ch.Position = ParseNumber(f[6]);
    ++*channelCount;
    return Row::kRead;
}

}  // namespace

int ParseAreaText(std::string_view cp932, CAreaInfoList& list) {
    list.m_nAreaNum = 0;
    cp932 = cp932.substr(0, cp932.find('\0'));  // the text ends at a NUL
    LineCursor cursor(cp932);
    size_t lf = cursor.Find(0, '\n');
    if (lf == std::string_view::npos) return -3;

    int channelCount = 0;
    bool first = true;
    while (lf != std::string_view::npos) {
        size_t start = lf + 1;
        lf = cursor.Find(start, '\n');
        std::string_view line = cp932.substr(start, (lf == std::string_view::npos ? cp932.size() : lf) - start);
        bool channelRow = !first && !line.empty() && line[0] == '\t';
        first = false;
        Row r = channelRow ? ReadChannelRow(line, list, &channelCount)
                           : ReadAreaRow(line, list, &channelCount);
        if (r == Row::kEnd) break;
    }
    return 1;
}

}  // namespace kiso::channels
