/*
 * Finds the 64-byte text fields of a navigation image and rewrites them from one character set to
 * another. CharacterSetTexts walks the fixed part, the playlists and the original program chain
 * and collects the offset and size of each field; HoldsNonAsciiText and ConvertTexts then work
 * from that list. The list holds plain offsets, so it belongs to the image it was gathered from
 * and must be gathered again when the layout changes.
 */
#include "dvdvr/avfs/nav_texts.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dvdvr/avfs/nav_info.h"
#include "dvdvr/navpatch/byte_io.h"
#include "dvdvr/navpatch/nav_tables.h"

namespace kiso::avfs {

namespace np = vr::navpatch;
using np::ByteReader;

namespace {

constexpr size_t kHalf = 64;  // each half of a 128-byte primary text
constexpr size_t kTextsPlaylistCountOffset = 515;
constexpr size_t kPlaylistsOffset = 520;
constexpr size_t kPlaylistTextOffset = 8;
constexpr size_t kOrgPgciSaOffset = 304;
constexpr size_t kProgramTextOffset = 4;
constexpr uint8_t kMovieCell = 0, kStillCell = 1, kTextEntryPoint = 1;

void AddSecondHalf(size_t text_offset, std::vector<TextField>& out) { out.push_back({text_offset + kHalf, kHalf}); }

// The program texts, then the text entry points of the cells that follow
// the cell search pointers.
bool OrgPgciTexts(std::span<const uint8_t> image, size_t start, std::vector<TextField>& out) {
    ByteReader r(image, start);
    r.Skip(1);
    const size_t programs = r.U8();
    const size_t cells = r.U16();
    if (!r.NeedRecords(programs, np::kPgiSize)) return false;
    for (size_t i = 0; i < programs; ++i) {
        AddSecondHalf(r.pos() + kProgramTextOffset, out);
        r.Skip(np::kPgiSize);
    }
    if (!r.NeedRecords(cells, 4 + np::kOtherCellSize)) return false;
    r.Skip(cells * 4);
    for (size_t c = 0; c < cells && r.ok(); ++c) {
        r.Skip(1);
        // The top three bits give the type, so 0x20 is a still cell. Another type is taken to end
        // after these two bytes, and the next cell is read right behind them.
        const uint8_t type = r.U8() >> 5;
        if (type != kMovieCell && type != kStillCell) continue;
        r.Skip(2);
        const size_t points = r.U16();
        r.Skip(type == kMovieCell ? 12 : 2);
        if (!r.NeedRecords(points, 1)) return false;
        for (size_t p = 0; p < points && r.ok(); ++p) {
            const uint8_t ep = r.U8() >> 6;
            // Types 2 and 3 are a single byte. The others carry 6 more bytes in a movie cell and 1
            // in a still cell, and type 1 adds a 128-byte text, which makes 135 bytes in a movie
            // cell.
            if (ep > kTextEntryPoint) continue;
            r.Skip(type == kMovieCell ? 6 : 1);
            if (ep != kTextEntryPoint) continue;
            if (!r.Need(2 * kHalf)) return false;
            AddSecondHalf(r.pos(), out);
            r.Skip(2 * kHalf);
        }
    }
    return r.ok();
}

// The iconv name of a disc character set; null for one not known.
const char* CharsetName(uint8_t set) {
    switch (set) {
        case 0: return "ASCII";
        case 17: return "ISO-8859-1";
        case 18: return "CP932";
        case 19: return "CP949";
        default: return nullptr;
    }
}

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // The text of a half (up to its first zero) in the other set, zero
    // padded; false when a character has no form there or it does not fit.
    bool Half(const uint8_t* in, uint8_t* out) {
        // A text that fills the half has no zero; find then returns the end, and the length is 64.
        const size_t length = static_cast<size_t>(std::find(in, in + kHalf, 0) - in);
        std::string from(reinterpret_cast<const char*>(in), length);
        char to[kHalf] = {};
        char* src = from.data();
        size_t src_left = from.size();
        char* dst = to;
        size_t dst_left = sizeof(to);
        // Puts the descriptor back into its initial state, since one Converter serves the fields
        // in turn.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return false;
        // Writes out whatever closing sequence the target set needs, which has to fit in the 64
        // bytes too.
        if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
        std::memcpy(out, to, kHalf);
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

bool CharacterSetTexts(std::span<const uint8_t> image, std::vector<TextField>& out) {
    out.clear();
    ByteReader head(image, 0);
    // Covers the direct read of the count at 515 and the address at 304. The first playlist's
    // field starts at 520 + 8 + 64 = 592.
    if (!head.Need(kPlaylistsOffset)) return false;
    AddSecondHalf(kImageDiscNameOffset, out);
    const size_t playlists = image[kTextsPlaylistCountOffset];
    ByteReader lists(image, kPlaylistsOffset);
    if (!lists.NeedRecords(playlists, np::kPlSrpSize)) return false;
    for (size_t i = 0; i < playlists; ++i) AddSecondHalf(kPlaylistsOffset + i * np::kPlSrpSize + kPlaylistTextOffset, out);
    ByteReader sa(image, kOrgPgciSaOffset);
    return OrgPgciTexts(image, sa.U32(), out);
}

// Does no bounds check of its own, so the fields must come from CharacterSetTexts on the same
// image. The whole field counts, including bytes after the first zero.
bool HoldsNonAsciiText(std::span<const uint8_t> image, const std::vector<TextField>& fields) {
    return std::any_of(fields.begin(), fields.end(), [&](const TextField& f) {
        const auto* p = image.data() + f.offset;
        return std::any_of(p, p + f.size, [](uint8_t b) { return b >= 0x80; });
    });
}

bool ConvertTexts(std::vector<uint8_t>& image, const std::vector<TextField>& fields, uint8_t set) {
    if (image.size() <= kImageCharSetOffset) return false;
    const char* from = CharsetName(image[kImageCharSetOffset]);
    const char* to = CharsetName(set);
    if (!from || !to) return false;
    Converter convert(to, from);
    if (!convert.ok()) return false;
    // Texts are read from image and written to a copy, which replaces it after the last field has
    // succeeded, so a failure halfway leaves the caller's bytes alone.
    std::vector<uint8_t> out = image;
    for (const TextField& f : fields) {
        if (f.size != kHalf || f.offset + kHalf > out.size() || !convert.Half(image.data() + f.offset, out.data() + f.offset))
            return false;
    }
    out[kImageCharSetOffset] = set;
    image = std::move(out);
    return true;
}

}  // namespace kiso::avfs
