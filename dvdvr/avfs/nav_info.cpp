/*
 * Turns a navigation image into its version, disc name and the start sectors of its movie, still
 * and audio tables. ParseNavInfo checks the fixed part, then hands the two table addresses found
 * there to ParseMAvfit and ParseSAvfit, which walk variable-length records just far enough to pick
 * out the start sectors. A count or address leading past the image ends the parse with the status
 * of the part that failed. Results go into the caller's NavInfo, and no state is kept between
 * calls.
 */
#include "dvdvr/avfs/nav_info.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dvdvr/navpatch/byte_io.h"
#include "dvdvr/navpatch/nav_tables.h"

namespace kiso::avfs {

namespace np = vr::navpatch;
using np::ByteReader;

namespace {

inline constexpr uint16_t kNewestKnownVersion = 0x18;
inline constexpr size_t kStillTimeOffset = 66;
inline constexpr size_t kMAvfitSaOffset = 256;
inline constexpr size_t kSAvfitSaOffset = 260;
inline constexpr size_t kPlaylistCountOffset = 515;

// Both addends come from 32-bit fields, so the sum is taken in 64 bits and cannot wrap: 0xFFFFFFF0
// + 0x20 stays 0x100000010. A position past the end becomes size + 1, which keeps the cast exact
// where size_t has 32 bits.
ByteReader At(std::span<const uint8_t> image, uint64_t base, uint64_t offset = 0) {
    uint64_t pos = base + offset;
    return ByteReader(image, pos > image.size() ? image.size() + 1 : static_cast<size_t>(pos));
}

// Steps over count records of size bytes, checked as one run.
bool SkipRecords(ByteReader& r, uint64_t count, uint64_t size) {
    if (!r.NeedRecords(count, size)) return false;
    r.Skip(static_cast<size_t>(count * size));
    return r.ok();
}

// Reads a movie VOB's information as far as its start sector, whose place depends on two optional
// blocks: with neither flag group set in vob_ty it lies 29 bytes in, otherwise later by kSmliSize,
// kAgapiSize or both.
bool ReadMVobiStart(ByteReader& r, uint32_t& start) {
    r.Skip(1);
    const uint8_t vob_ty = r.U8();
    r.Skip(6);  // VOB_REC_TM, VOB_REC_TM_SUB
    if (r.U8() > np::kMaxStreamInfos) return false;
    r.Skip(14);  // two presentation times, reserved
    if (vob_ty & 0x80) r.Skip(np::kSmliSize);
    if (vob_ty & 0x78) r.Skip(np::kAgapiSize);
    const uint32_t time_entries = r.U16();
    const uint32_t vobu_entries = r.U16();
    r.Skip(2);
    start = r.U32();
    if (!r.Need(size_t{time_entries} * np::kTimeEntrySize + size_t{vobu_entries} * np::kVobuEntrySize)) return false;
    return r.ok();
}

bool ParseMAvfit(std::span<const uint8_t> image, uint32_t sa, std::vector<uint32_t>& starts) {
    ByteReader r = At(image, sa);
    r.Skip(2);
    const uint8_t file_infos = r.U8();
    const uint8_t stream_infos = r.U8();
    r.Skip(4);  // M_AVFIT_EA
    if (!r.ok() || file_infos > 1 || stream_infos > np::kMaxStreamInfos) return false;
    if (!SkipRecords(r, stream_infos, np::kMVobStiSize)) return false;
    // Without file information the table lists no VOBs, whatever follows.
    if (file_infos == 0) return true;
    const size_t count = r.U16();
    if (count > np::kMaxSearchPointers || !r.NeedRecords(count, 4)) return false;
    starts.resize(count);
    for (uint32_t& s : starts) {
        // Search pointers count from the start of the table, not of the image. Each record gets
        // its own reader, so r stays in the pointer list.
        ByteReader vr = At(image, sa, r.U32());
        if (!ReadMVobiStart(vr, s)) return false;
    }
    return r.ok();
}

// The top two bits of an entry's first byte give its length: 0x80 gives index 2, so 5 bytes, one
// of which U8 has already consumed. The check for 2 bytes per entry, the shortest form, turns away
// an impossible count before the walk.
bool SkipStillEntries(ByteReader& r, size_t count) {
    static constexpr size_t kLengths[4] = {2, 6, 5, 9};
    if (!r.NeedRecords(count, 2)) return false;
    for (size_t i = 0; i < count && r.ok(); ++i) r.Skip(kLengths[r.U8() >> 6] - 1);
    return r.ok();
}

// The still-picture and additional-audio parts are laid out as the
// patch library reads and writes them, so that both agree on every image.
bool ParseSAvfit(std::span<const uint8_t> image, uint32_t sa, std::vector<uint32_t>& vogs,
                 std::vector<uint32_t>& aags) {
    ByteReader r = At(image, sa);
    const uint8_t still_infos = r.U8();
    const uint8_t audio_infos = r.U8();
    const uint8_t vob_stis = r.U8();
    const uint8_t aa_stis = r.U8();
    r.Skip(4);  // S_AVFIT_EA
    if (!r.ok() || still_infos > 1 || audio_infos > 1 || vob_stis > np::kMaxStreamInfos ||
        aa_stis > np::kMaxStreamInfos)
        return false;
    if (!SkipRecords(r, vob_stis, np::kSVobStiSize)) return false;
    // next tracks where the audio part begins. It moves past the pointer list, then to the end of
    // each group in turn, so the group of the last pointer decides; with a count of 0 it stays
    // right behind the count.
    size_t next = r.pos();
    if (still_infos != 0 && vob_stis != 0) {
        const size_t count = r.U16();
        if (count > np::kMaxSearchPointers || !r.NeedRecords(count, 4)) return false;
        vogs.resize(count);
        next = r.pos() + 4 * count;
        for (uint32_t& s : vogs) {
            ByteReader gr = At(image, sa, r.U32());
            const uint8_t entries = gr.U8();
            if (entries > np::kMaxGroupEntries || gr.U8() > np::kMaxStreamInfos) return false;
            gr.Skip(10);  // first and last recording times
            s = gr.U32();
            gr.Skip(2);
            if (!SkipStillEntries(gr, entries)) return false;
            next = gr.pos();
        }
    } else if (still_infos != 0) {
        r.Skip(2);
        next = r.pos();
    }
    // Must come before r is replaced, or a failed read in the still part would be lost with the
    // old reader.
    if (!r.ok()) return false;

    r = ByteReader(image, next);
    if (!SkipRecords(r, aa_stis, np::kSAaStiSize)) return false;
    if (audio_infos != 0 && aa_stis != 0) {
        const size_t count = r.U16();
        if (count > np::kMaxSearchPointers || !SkipRecords(r, count, 4)) return false;
        aags.resize(count);
        // The groups follow one another; their search pointers are not used.
        for (uint32_t& s : aags) {
            const uint8_t entries = r.U8();
            if (entries > np::kMaxGroupEntries || r.U8() > np::kMaxStreamInfos) return false;
            s = r.U32();
            if (!SkipRecords(r, entries, np::kAudioEntrySize)) return false;
        }
    } else if (audio_infos != 0) {
        r.Skip(2);
    }
    return r.ok();
}

}  // namespace

bool CheckVersion(uint16_t version, bool allow_newer) {
    if (version < np::kMinVersion) return false;
    return version <= kNewestKnownVersion || allow_newer;
}

bool IsNavImage(std::span<const uint8_t> image) {
    return image.size() >= np::kVmgId.size() && std::equal(np::kVmgId.begin(), np::kVmgId.end(), image.begin());
}

uint16_t ImageVersion(std::span<const uint8_t> image) {
    return image.size() >= kImageVersionOffset + 2 ? kiso::bytes::LoadBE16(&image[kImageVersionOffset]) : 0;
}

Status ParseNavInfo(std::span<const uint8_t> image, NavInfo& out) {
    out = NavInfo{};
    ByteReader r(image);
    // The size check comes first because the fixed offsets below, up to the playlist count at 515,
    // index image directly.
    if (!r.Need(np::kRtrVmgiFixedSize) || !IsNavImage(image)) return kBadNavData;
    out.vern = ImageVersion(image);
    if (!CheckVersion(out.vern, true) || image[kStillTimeOffset] > np::kMaxStillTime) return kBadNavData;
    std::memcpy(out.disc_name.data(), &image[kImageDiscNameOffset], kDiscNameSize);
    const size_t playlists = image[kPlaylistCountOffset];
    ByteReader pl(image, np::kRtrVmgiFixedSize);
    if (playlists > np::kMaxPlaylists || !pl.NeedRecords(playlists, np::kPlSrpSize)) return kBadNavData;
    const uint32_t m_sa = kiso::bytes::LoadBE32(&image[kMAvfitSaOffset]);
    const uint32_t s_sa = kiso::bytes::LoadBE32(&image[kSAvfitSaOffset]);
    try {
        // The movie table is parsed first, so its status wins when both are bad. A failure can
        // leave out partly filled, for instance with movie starts but no audio starts, so use it
        // only on kOk.
        if (!ParseMAvfit(image, m_sa, out.starts[0])) return kBadMAvfit;
        if (!ParseSAvfit(image, s_sa, out.starts[1], out.starts[2])) return kBadSAvfit;
    } catch (const std::bad_alloc&) {
        return kBadNavData;
    }
    return kOk;
}

}  // namespace kiso::avfs
