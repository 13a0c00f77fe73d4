/*
 * Fills the disc information and disc contents records as little-endian values at fixed offsets,
 * and keeps one process-wide binding to the patch library. The information record is written in a
 * single call. The contents record takes two: BeginContents clears and tags it, then
 * FillContentsFromImage adds what the navigation image yields, stopping at the first check that
 * fails and leaving later fields as they were. Its program list comes through the call table that
 * BindNavPatch fills and NavPatch hands out, and one mutex guards changes to that table.
 */
#include "dvdvr/avfs/disc_records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "dvdvr/avfs/nav_info.h"
#include "dvdvr/avfs/transfer_state.h"
#include "kiso/byte_order.h"
#include "platform/dynlib/bind_list.h"
#include "platform/dynlib/library_lifetime.h"

namespace kiso::avfs {

namespace {

constexpr char kNavPatchLibrary[] = "VRNavPatch.so";
// With at least 512 bytes, the fixed reads at 67, 256..259 and 356..359 need no check of their
// own.
constexpr size_t kMinImage = 512;
constexpr size_t kCharSetByte = 67;
constexpr size_t kMovieTableAddress = 256;
constexpr size_t kManufacturerAddress = 356;
constexpr size_t kStreamInfoSize = 60;
constexpr size_t kRecordedSize = 5;

struct Binding {
    std::mutex mu;
    dynlib::Library library;
    NavPatchApi api;
    bool bound = false;
};

dynlib::Immortal<Binding>& BindingStore() {
    static dynlib::Immortal<Binding> binding;
    return binding;
}

Binding& Bound() { return *BindingStore(); }

// True when [at, at + n) lies inside the image.
bool Inside(std::span<const uint8_t> image, uint64_t at, uint64_t n) { return at + n <= image.size(); }

void Put32(uint8_t* record, size_t at, uint32_t v) { kiso::bytes::StoreLE32(record + at, v); }

// The recording time of the first movie VOB: behind the stream
// information of the movie AV file table and the VOB count.
void FillRecorded(std::span<const uint8_t> image, uint8_t* record) {
    uint8_t* out = record + contents::kRecorded;
    // Every early return below leaves these five bytes at 0xFF, which tells a missing time from a
    // zero one.
    std::memset(out, 0xFF, kRecordedSize);
    const uint64_t a = kiso::bytes::LoadBE32(image.data() + kMovieTableAddress);
    if (!Inside(image, a, 4) || image[a + 2] != 1 || image[a + 3] == 0) return;
    // The sums are 64-bit, so a large 32-bit address cannot wrap past the bounds check. With a =
    // 512 and two stream entries, counts = 512 + 8 + 120 = 640.
    const uint64_t counts = a + 8 + uint64_t{image[a + 3]} * kStreamInfoSize;
    if (!Inside(image, counts, 2)) return;
    const uint64_t vobs = kiso::bytes::LoadBE16(image.data() + counts);
    if (vobs == 0) return;
    // Steps over the count, four bytes per VOB and two more bytes: counts = 640 with 3 VOBs gives
    // 640 + 2 + 12 + 2 = 656.
    const uint64_t at = counts + 2 + vobs * 4 + 2;
    if (Inside(image, at, kRecordedSize)) std::memcpy(out, image.data() + at, kRecordedSize);
}

void FillPrograms(std::span<const uint8_t> image, const NavPatchApi& api, uint8_t* record) {
    const auto size = static_cast<uint32_t>(image.size());
    const int32_t count = api.GetPgNum(image.data(), size, 0);
    if (count < 0) return;
    // The cap keeps the last entry inside the record and the count inside its single byte.
    const int32_t listed = std::min<int32_t>(count, contents::kMaxPrograms);
    std::vector<VieVroEntry> cells;
    for (int32_t p = 1; p <= listed; ++p) {
        VieProgramInfo pg{};
        // A program that cannot be read ends the list; the entries before it stay and are already
        // counted.
        if (api.GetPgInfo(image.data(), size, static_cast<uint32_t>(p), &pg, 0) != 0) return;
        // Programs count from 1 and entries from 0, so program 3 starts at 229572 + 2 * 152 =
        // 229876.
        uint8_t* e = record + contents::kProgramList + static_cast<size_t>(p - 1) * contents::kProgramSize;
        std::memcpy(e + contents::kFirstText, pg.ascii_text, sizeof pg.ascii_text);
        std::memcpy(e + contents::kSecondText, pg.other_text, sizeof pg.other_text);
        std::memcpy(e + contents::kProgramRecorded, pg.recorded, sizeof pg.recorded);
        Put32(e, contents::kTotalSectors, pg.sectors);
        if (p == 1) record[contents::kVersionByte] = pg.reserved1[0];
        record[contents::kPrograms] = static_cast<uint8_t>(p);
        // The first call passes no buffer and just asks how many entries there are; the second
        // fills a buffer of that size. If either gives nothing, the program stays listed with its
        // object fields untouched.
        const int32_t n = api.GetVroData(image.data(), size, static_cast<uint32_t>(p), 0, nullptr, 0);
        if (n <= 0) continue;
        cells.assign(static_cast<size_t>(n), VieVroEntry{});
        if (api.GetVroData(image.data(), size, static_cast<uint32_t>(p), 0, cells.data(), 0) <= 0) continue;
        Put32(e, contents::kObjectKind, cells[0].kind);
        Put32(e, contents::kObjectNumber, cells[0].number);
        Put32(e, contents::kAttribute, cells[0].attribute);
    }
}

}  // namespace

bool BindNavPatch(const std::string& folder) {
    Binding& b = Bound();
    std::lock_guard lock(b.mu);
    // The earlier binding goes first, so a failed rebind leaves nothing bound rather than the old
    // library.
    b.library.Close();
    b.api = NavPatchApi{};
    b.bound = false;
    if (b.library.OpenIn(folder, kNavPatchLibrary) != dynlib::Result::Ok) return false;
    // Binding into a local table keeps a partly filled one from reaching the shared state when a
    // call is missing.
    NavPatchApi api;
    const dynlib::Binding list[] = {
        dynlib::Bind("VIE_AppendIfo", api.AppendIfo), dynlib::Bind("VIE_CopyPgIfo", api.CopyPgIfo),
        dynlib::Bind("VIE_GetVroData", api.GetVroData), dynlib::Bind("VIE_GetPgNum", api.GetPgNum),
        dynlib::Bind("VIE_GetPgInfo", api.GetPgInfo),   dynlib::Bind("VIE_SetMNF_ID", api.SetMNF_ID),
        dynlib::Bind("VIE_SetMNF_IDBounded", api.SetMNF_IDBounded),
    };
    if (dynlib::BindAll(b.library, list) != dynlib::Result::Ok) {
        b.library.Close();
        return false;
    }
    b.api = api;
    b.bound = true;
    return true;
}

void ReleaseNavPatch() {
    {
        // The inner block ends the lock before Reset is called on the store that holds this mutex.
        Binding& b = Bound();
        std::lock_guard lock(b.mu);
        b.api = NavPatchApi{};
        b.bound = false;
        b.library.Close();
    }
    // Nothing the binding held outlives the plug-in's unload.
    BindingStore().Reset();
}

// The lock covers just the check. The pointer leads to the shared table, which BindNavPatch and
// ReleaseNavPatch clear, so callers must be done with it before either runs.
const NavPatchApi* NavPatch() {
    Binding& b = Bound();
    std::lock_guard lock(b.mu);
    return b.bound ? &b.api : nullptr;
}

void WriteDiscInfo(uint8_t* out, const FsDiscInfo& fs, const char* volume_name, bool with_rate, uint32_t rate_kind,
                   int32_t rate, int32_t peak) {
    std::memset(out, 0, kDiscInfoSize);
    Put32(out, 0, kDiscInfoTag);
    Put32(out, 4, kDiscInfoSize);
    Put32(out, info::kMediaKind, fs.media_kind);
    Put32(out, info::kFlags, fs.flags);
    Put32(out, info::kSectorSize, fs.block_size);
    Put32(out, info::kTotal, fs.partition_blocks);
    Put32(out, info::kFree, fs.free_blocks);
    Put32(out, info::kRateKind, rate_kind);
    Put32(out, info::kRate, static_cast<uint32_t>(rate));
    Put32(out, info::kPeak, static_cast<uint32_t>(peak));
    Put32(out, info::kContiguous, with_rate ? fs.contiguous_blocks : 0);
    Put32(out, info::kSerial, fs.volume_set_serial);
    // At most 255 bytes are copied, so the cleared last byte still ends a longer name.
    if (volume_name)
        std::memcpy(out + info::kVolumeName, volume_name, strnlen(volume_name, info::kVolumeNameSize - 1));
    Put32(out, info::kFsType, fs.fs_type);
    Put32(out, info::kMinRead, fs.min_read_revision);
    Put32(out, info::kMinWrite, fs.min_write_revision);
    Put32(out, info::kMaxWrite, fs.max_write_revision);
}

void BeginContents(uint8_t* record) {
    std::memset(record, 0, kContentsSize);
    Put32(record, 0, kContentsTag);
    Put32(record, 4, kContentsSize);
    // A starting value: FillPrograms replaces it with a byte from the first program, if there is
    // one.
    record[contents::kVersionByte] = 0x10;
}

void FillContentsFromImage(std::span<const uint8_t> image, bool programs, const NavPatchApi* api, uint8_t* record) {
    if (image.size() < kMinImage || !IsNavImage(image)) return;
    record[contents::kCharSet] = image[kCharSetByte];
    const uint64_t a = kiso::bytes::LoadBE32(image.data() + kMovieTableAddress);
    // Stopping here leaves just the character set filled in; even the recording time stays as
    // BeginContents left it.
    if (a + 8 >= image.size()) return;
    FillRecorded(image, record);
    std::memcpy(record + contents::kDiscName, image.data() + kImageDiscNameOffset, kDiscNameSize);
    const uint64_t m = kiso::bytes::LoadBE32(image.data() + kManufacturerAddress);
    // The identifier lies 6 bytes in and is 32 long, hence 38. Address 0 passes this check and
    // skips just the copy, while an address too near the end also gives up the program list.
    if (m + 38 > image.size()) return;
    if (m != 0) std::memcpy(record + contents::kManufacturer, image.data() + m + 6, kManufacturerIdSize);
    if (programs && api) FillPrograms(image, *api, record);
}

}  // namespace kiso::avfs
