// The exported calls over the library's two image slots. Every call loads
// its first image into slot 0 and, where it needs a second one, uses slot
// 1; both are empty again when it returns. Calls run one at a time, and no
// exception leaves the library: running out of memory is a failed load.
#include <algorithm>
#include <exception>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "dvdvr/navpatch/nav_append.h"
#include "dvdvr/navpatch/nav_lengths.h"
#include "dvdvr/navpatch/nav_parser.h"
#include "dvdvr/navpatch/nav_rebuild.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "dvdvr/navpatch/nav_vro_list.h"
#include "dvdvr/navpatch/nav_writer.h"
#include "dvdvr/navpatch/vie_api.h"

namespace vr::navpatch {

namespace {

constexpr Result kBadProgram = -2;
constexpr Result kRebuildRefused = -1;
constexpr uint32_t kNewManufacturerTableGrowth = 78;

std::mutex g_lock;
ImageSlot g_slots[2];

// Holds the library for one call and empties both slots at its end.
class SlotsForCall {
public:
    SlotsForCall() : hold_(g_lock) {}
    ~SlotsForCall() {
        ReleaseSlot(g_slots[0]);
        ReleaseSlot(g_slots[1]);
    }
    SlotsForCall(const SlotsForCall&) = delete;
    SlotsForCall& operator=(const SlotsForCall&) = delete;

private:
    std::lock_guard<std::mutex> hold_;
};

// A table that does not parse is a broken image; a validating load also
// returns the validation's result.
Result Load(ImageSlot& slot, const uint8_t* image, uint32_t size, LoadMode mode) {
    ReleaseSlot(slot);
    if (image == nullptr) return kBadLayout;
    if (ParseImage(slot, std::span<const uint8_t>(image, size), mode) != kOk) return kBadImage;
    return mode == LoadMode::kValidating ? ValidateImage(slot.image) : kOk;
}

// The program a caller names, 1-based from the low byte; 0 when there is
// no such program.
size_t ProgramNumber(const NavImage& img, uint32_t program) {
    size_t k = program & 0xFF;
    return k >= 1 && k <= img.org_pgci.pgis.size() ? k : 0;
}

// Loads the image without validating it into slot 0 and lists the VRO
// extents of the program the caller names.
Result LoadProgramExtents(const uint8_t* image, uint32_t image_size, uint32_t program, size_t& k,
                          std::vector<VieVroEntry>& extents) {
    if (Result r = Load(g_slots[0], image, image_size, LoadMode::kPlain); r != kOk) return r;
    k = ProgramNumber(g_slots[0].image, program);
    if (k == 0) return kBadProgram;
    return BuildVroList(g_slots[0].image, k, extents);
}

// A call that writes nothing says so: no length of an output image.
Result Refused(Result r, uint32_t& out_size) {
    out_size = 0;
    return r;
}

template <typename Call>
Result Guarded(Call call) {
    try {
        return call();
    } catch (const std::exception&) {
        return kBadImage;
    }
}

}  // namespace

}  // namespace vr::navpatch

using namespace vr::navpatch;
using vr::Result;
using vr::kOk;

KISO_CAPI int32_t VIE_GetPgNum(const uint8_t* image, uint32_t image_size, uint32_t /*reserved*/) {
    return Guarded([&]() -> Result {
        SlotsForCall call;
        if (Result r = Load(g_slots[0], image, image_size, LoadMode::kValidating); r != kOk) return r;
        return static_cast<int32_t>(g_slots[0].image.org_pgci.pgis.size());
    });
}

KISO_CAPI int32_t VIE_GetPgInfo(const uint8_t* image, uint32_t image_size, uint32_t program, VieProgramInfo* out,
                                uint32_t /*reserved*/) {
    return Guarded([&]() -> Result {
        if (out == nullptr) return kBadLayout;
        SlotsForCall call;
        size_t k = 0;
        std::vector<VieVroEntry> extents;
        if (Result r = LoadProgramExtents(image, image_size, program, k, extents); r != kOk) return r;
        const NavImage& img = g_slots[0].image;
        ProgramCellRange cells = ProgramCells(img.org_pgci, k);
        const Pgi& pgi = img.org_pgci.pgis[k - 1];

        VieProgramInfo info{};
        info.program = static_cast<uint8_t>(k);
        std::memcpy(info.ascii_text, pgi.prm_txti.data(), 64);
        std::memcpy(info.other_text, pgi.prm_txti.data() + 64, 64);
        for (const VieVroEntry& e : extents) info.sectors += e.sectors;
        if (cells.first < cells.end) {
            const Cell& c = img.org_pgci.cells[cells.first];
            if (c.IsMovie() && c.vob_srpn >= 1 && c.vob_srpn <= img.m_avfit.vobis.size())
                std::memcpy(info.recorded, img.m_avfit.vobis[c.vob_srpn - 1].rec_tm.data(), 5);
            if (c.IsStill() && c.vob_srpn >= 1 && c.vob_srpn <= img.s_avfit.vogis.size())
                std::memcpy(info.recorded, img.s_avfit.vogis[c.vob_srpn - 1].first_vob_rec_tm.data(), 5);
        }
        info.cells = pgi.c_ns;
        size_t entry_points = 0;
        for (size_t i = cells.first; i < cells.end; ++i) {
            const Cell& c = img.org_pgci.cells[i];
            if (c.IsMovie() || c.IsStill()) entry_points += c.entry_points.size();
        }
        info.entry_points = static_cast<uint16_t>(entry_points);
        *out = info;
        return kOk;
    });
}

KISO_CAPI int32_t VIE_GetVroData(const uint8_t* image, uint32_t image_size, uint32_t program, uint32_t /*unused*/,
                                 VieVroEntry* out, uint32_t /*reserved*/) {
    return Guarded([&]() -> Result {
        SlotsForCall call;
        size_t k = 0;
        std::vector<VieVroEntry> extents;
        if (Result r = LoadProgramExtents(image, image_size, program, k, extents); r != kOk) return r;
        if (out != nullptr) std::copy(extents.begin(), extents.end(), out);
        return static_cast<int32_t>(extents.size());
    });
}

KISO_CAPI int32_t VIE_AppendIfo(const uint8_t* image, uint32_t image_size, const uint8_t* second,
                                uint32_t second_size, uint8_t* out, uint32_t* out_size, uint32_t /*reserved*/) {
    return Guarded([&]() -> Result {
        if (out_size == nullptr) return kBadLayout;
        SlotsForCall call;
        NavImage& d = g_slots[0].image;
        const NavImage& s = g_slots[1].image;
        Result r = Load(g_slots[0], image, image_size, LoadMode::kValidating);
        if (r == kOk) r = Load(g_slots[1], second, second_size, LoadMode::kValidating);
        if (r == kOk) r = CheckAppendLimits(s, d);
        if (r != kOk) return Refused(r, *out_size);
        MovePrograms(s, d);
        Result rebuilt = RebuildImage(d);
        if (Result w = WriteImage(d, out, *out_size); w != kOk) return w;
        return rebuilt;
    });
}

KISO_CAPI int32_t VIE_CopyPgIfo(const uint8_t* image, uint32_t image_size, uint32_t program, uint8_t* out,
                                uint32_t* out_size, uint32_t /*reserved*/) {
    return Guarded([&]() -> Result {
        if (out_size == nullptr) return kBadLayout;
        SlotsForCall call;
        if (Result r = Load(g_slots[0], image, image_size, LoadMode::kValidating); r != kOk)
            return Refused(r, *out_size);
        const NavImage& s = g_slots[0].image;
        size_t k = ProgramNumber(s, program);
        if (k == 0) return Refused(kBadProgram, *out_size);
        ImageSlot& dest = g_slots[1];
        dest.status = kSlotInUse;
        InitEmptyDestination(dest.image);
        CopyProgram(s, dest.image, k);
        if (RebuildImage(dest.image) != kOk) return Refused(kRebuildRefused, *out_size);
        return WriteImage(dest.image, out, *out_size);
    });
}

namespace vr::navpatch {
namespace {

// Sets the manufacturer id and writes the image back over itself, into at
// most capacity bytes; without a capacity, into the room the plain call
// promises: the image's size, and 78 bytes more when the manufacturer table
// is created.
Result SetManufacturerId(uint8_t* image, uint32_t* image_size, std::optional<uint32_t> capacity,
                         const uint8_t* manufacturer_id) {
    if (image_size == nullptr || manufacturer_id == nullptr) return kBadLayout;
    SlotsForCall call;
    if (Result r = Load(g_slots[0], image, *image_size, LoadMode::kValidating); r != kOk) return r;
    NavImage& img = g_slots[0].image;
    ManufacturerId id;
    std::memcpy(id.data(), manufacturer_id, id.size());
    bool created = !img.mnfit;
    if (created) {
        Mnfit& t = img.mnfit.emplace();
        t.mnfit_ea = static_cast<uint32_t>(kMnfitHeaderSize - 1);
        AddManufacturerId(img, id, LocalDateNow());
    }
    img.mnfit->last_mnf_id = id;
    if (RebuildImage(img, Markers::kKeep) != kOk) return kRebuildRefused;
    uint32_t room = capacity.value_or(*image_size + (created ? kNewManufacturerTableGrowth : 0));
    Result r = WriteImage(img, image, room);
    *image_size = room;
    return r;
}

}  // namespace
}  // namespace vr::navpatch

KISO_CAPI int32_t VIE_SetMNF_ID(uint8_t* image, uint32_t* image_size, const uint8_t* manufacturer_id,
                                uint32_t /*reserved*/) {
    return Guarded([&]() -> Result {
        return SetManufacturerId(image, image_size, std::nullopt, manufacturer_id);
    });
}

KISO_CAPI int32_t VIE_SetMNF_IDBounded(uint8_t* image, uint32_t* image_size, uint32_t buffer_size,
                                       const uint8_t* manufacturer_id, uint32_t /*reserved*/) {
    return Guarded([&]() -> Result {
        return SetManufacturerId(image, image_size, buffer_size, manufacturer_id);
    });
}
