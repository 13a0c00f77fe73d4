// The parsed tables of one VR_MANGR.IFO image, as the patch library keeps
// them: numbers in native order, variable parts in owned arrays. The counts
// of the format are the sizes of those arrays; fields the library does not
// keep are absent and are written back as zeros.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vr::navpatch {

// Limits of the format.
inline constexpr std::array<uint8_t, 12> kVmgId = {'D', 'V', 'D', '_', 'R', 'T', 'R', '_', 'V', 'M', 'G', '0'};
inline constexpr uint16_t kMinVersion = 0x10;
inline constexpr uint8_t kMaxStillTime = 10;
inline constexpr size_t kMaxPlaylists = 99;       // PL_SRP_Ns, UD_PGCI_SRP_Ns
inline constexpr size_t kMaxPrograms = 99;        // PG_Ns
inline constexpr size_t kMaxCells = 1998;         // CI_SRP_Ns
inline constexpr size_t kMaxStreamInfos = 64;     // STI counts and numbers
inline constexpr size_t kMaxSearchPointers = 999; // VOB, group and audio-group counts
inline constexpr size_t kMaxEntryPoints = 999;    // per cell, and in all cells
inline constexpr size_t kMaxTextEntryPoints = 99; // in all program chains
inline constexpr size_t kMaxGroupEntries = 64;    // S_VOB_Ns, AA_ENT_Ns, still entry numbers

using Date = std::array<uint8_t, 5>;
using PrimaryText = std::array<uint8_t, 128>;

// Presentation time: a 6-byte PTM kept as its 4-byte and 2-byte parts.
struct Ptm {
    uint32_t base = 0;
    uint16_t ext = 0;
    bool operator==(const Ptm&) const = default;
};

// ---- RTR_VMGI --------------------------------------------------------------

// Resume marker and disc representative picture share this 15-byte layout.
struct MarkerInfo {
    uint8_t pgcn = 0;
    uint8_t pgn = 0;
    uint16_t cell = 0;
    Ptm pt;
    Date tm{};

    bool operator==(const MarkerInfo&) const = default;
};
inline constexpr size_t kMarkerInfoSize = 15;

struct PlSrp {
    uint8_t byte1 = 0;
    uint8_t pgcn = 0;
    Date create_tm{};
    PrimaryText prm_txti{};
    uint16_t it_txt_srpn = 0;
    uint16_t thm_cell = 0;
    Ptm thm_pt;

    bool operator==(const PlSrp&) const = default;
};
inline constexpr size_t kPlSrpSize = 146;

struct RtrVmgi {
    std::array<uint8_t, 12> vmg_id{};
    uint32_t rtr_vmg_ea = 0;
    uint32_t vmgi_ea = 0;
    uint16_t vern = 0;
    uint16_t tm_zone = 0;
    uint8_t still_tm = 0;
    uint8_t chrs = 0;
    MarkerInfo rsm_mrki;
    MarkerInfo disc_rep_picti;
    std::array<uint8_t, 128> disc_rep_nm{};
    uint32_t m_avfit_sa = 0;
    uint32_t s_avfit_sa = 0;
    std::array<uint8_t, 12> bytes_264{};
    uint16_t value_276 = 0;
    uint32_t org_pgci_sa = 0;
    uint32_t ud_pgcit_sa = 0;
    uint32_t txtdt_mg_sa = 0;
    uint32_t mnfit_sa = 0;
    uint32_t pl_srpt_ea = 0;
    std::vector<PlSrp> pl_srps;  // PL_SRP_Ns

    bool operator==(const RtrVmgi&) const = default;
};
inline constexpr size_t kVmgiMatSize = 512;
inline constexpr size_t kRtrVmgiFixedSize = 520;  // VMGI_MAT and PL_SRPTI

// ---- M_AVFIT ---------------------------------------------------------------

using MVobSti = std::array<uint8_t, 60>;  // bytes 10-11 are not kept (zero)
inline constexpr size_t kMVobStiSize = 60;

struct TimeEntry {
    uint16_t vobu_entn = 0;
    uint8_t byte2 = 0;
    uint32_t value = 0;

    bool operator==(const TimeEntry&) const = default;
};
inline constexpr size_t kTimeEntrySize = 7;

using VobuEntry = std::array<uint8_t, 3>;
inline constexpr size_t kVobuEntrySize = 3;
inline uint32_t VobuSize(const VobuEntry& e) { return (uint32_t{e[1]} << 8 | e[2]) & 0x3FF; }

struct MVobi {
    uint32_t sa = 0;  // M_VOBI_SA of its search pointer
    std::array<uint8_t, 2> vob_ty{};
    Date rec_tm{};
    uint8_t rec_tm_sub = 0;
    uint8_t m_vob_stin = 0;
    Ptm v_s_ptm;
    Ptm v_e_ptm;
    // SMLI
    Ptm prev_vob_last_scr;
    Ptm vob_first_scr;
    // AGAPI
    Ptm a_stp_ptm_0;
    Ptm a_stp_ptm_1;
    std::array<uint8_t, 4> a_gap_len{};
    // TMAP_GI
    uint16_t tm_ofs = 0;
    uint32_t adr_ofs = 0;
    std::vector<TimeEntry> time_entries;  // TM_ENT_Ns
    std::vector<VobuEntry> vobu_entries;  // VOBU_ENT_Ns

    bool HasSmli() const { return (vob_ty[1] & 0x80) != 0; }
    bool HasAgapi() const { return (vob_ty[1] & 0x78) != 0; }

    bool operator==(const MVobi&) const = default;
};
inline constexpr size_t kMVobiFixedSize = 23;
inline constexpr size_t kSmliSize = 12;
inline constexpr size_t kAgapiSize = 16;
inline constexpr size_t kTmapGiSize = 10;

struct MAvfit {
    uint8_t m_avfi_ns = 0;
    uint32_t m_avfit_ea = 0;
    std::vector<MVobSti> stis;  // M_VOB_STI_Ns
    std::vector<MVobi> vobis;   // M_VOBI_SRP_Ns

    bool operator==(const MAvfit&) const = default;
};
inline constexpr size_t kMAvfitHeaderSize = 8;

// ---- S_AVFIT ---------------------------------------------------------------

using SVobSti = std::array<uint8_t, 54>;  // bytes 4-5 are not kept (zero)
inline constexpr size_t kSVobStiSize = 54;
using SAaSti = std::array<uint8_t, 2>;
inline constexpr size_t kSAaStiSize = 2;

// One still VOB of a group; its layout follows MAP_TY (bits 7-6 of type).
struct StillVobEntry {
    uint8_t type = 0;  // S_VOB_ENT_TY
    uint8_t video_size = 0;
    uint16_t audio_size = 0;  // MAP_TY 1 and 3
    uint16_t word = 0;        // MAP_TY 1 and 3
    uint16_t aagi_number = 0; // MAP_TY 2 and 3
    uint8_t aa_entn = 0;      // MAP_TY 2 and 3

    uint8_t MapType() const { return type >> 6; }
    bool HasAudioPart() const { return MapType() == 1 || MapType() == 3; }
    bool HasAdditionalAudio() const { return MapType() == 2 || MapType() == 3; }
    size_t Length() const {
        static constexpr size_t kLengths[4] = {2, 6, 5, 9};
        return kLengths[MapType()];
    }
    uint32_t Sectors() const { return video_size + (HasAudioPart() ? audio_size : 0u); }

    bool operator==(const StillVobEntry&) const = default;
};

struct SVogi {
    uint32_t sa = 0;  // S_VOGI_SA of its search pointer
    uint8_t s_vob_stin = 0;
    Date first_vob_rec_tm{};
    Date last_vob_rec_tm{};
    uint32_t s_vog_sa = 0;
    std::vector<StillVobEntry> entries;  // S_VOB_Ns

    // The first entry with additional audio; the audio group it names is
    // the one that goes with the group. Null when no entry has any.
    const StillVobEntry* FirstWithAdditionalAudio() const {
        auto e = std::find_if(entries.begin(), entries.end(),
                              [](const StillVobEntry& x) { return x.HasAdditionalAudio(); });
        return e == entries.end() ? nullptr : &*e;
    }

    bool operator==(const SVogi&) const = default;
};
inline constexpr size_t kSVogiFixedSize = 18;

struct AudioEntry {
    uint8_t byte0 = 0;
    uint16_t size = 0;
    uint16_t word = 0;

    bool operator==(const AudioEntry&) const = default;
};
inline constexpr size_t kAudioEntrySize = 5;

struct SAagi {
    uint32_t sa = 0;  // S_AAGI_SA of its search pointer
    uint8_t s_aa_stin = 0;
    uint32_t s_aag_sa = 0;
    std::vector<AudioEntry> entries;  // AA_ENT_Ns

    bool operator==(const SAagi&) const = default;
};
inline constexpr size_t kSAagiFixedSize = 6;

struct SAvfit {
    uint8_t s_avfi_ns = 0;
    uint8_t s_aafi_ns = 0;
    uint32_t s_avfit_ea = 0;
    std::vector<SVobSti> vob_stis;  // S_VOB_STI_Ns
    std::vector<SVogi> vogis;       // S_VOGI_SRP_Ns
    std::vector<SAaSti> aa_stis;    // S_AA_STI_Ns
    std::vector<SAagi> aagis;       // S_AAGI_SRP_Ns

    bool operator==(const SAvfit&) const = default;
};
inline constexpr size_t kSAvfitHeaderSize = 8;

// ---- PGCI (ORG_PGCI and each UD_PGCI) ---------------------------------------

struct Pgi {
    uint8_t byte1 = 0;
    uint16_t c_ns = 0;
    PrimaryText prm_txti{};
    uint16_t it_txt_srpn = 0;
    uint16_t thm_cell = 0;  // THM_PTRI
    Ptm thm_pt;

    bool operator==(const Pgi&) const = default;
};
inline constexpr size_t kPgiSize = 142;

enum class EpType : uint8_t { kPlain = 0, kText = 1 };

struct EntryPoint {
    uint8_t ep_ty = 0;
    Ptm ptm;                // movie cells
    uint8_t s_vob_entn = 0; // still cells
    PrimaryText text{};     // text entry points

    uint8_t Type() const { return ep_ty >> 6; }

    bool operator==(const EntryPoint&) const = default;
};

enum class CellType : uint8_t { kMovie = 0, kStill = 1 };

struct Cell {
    uint32_t sa = 0;  // CI_SA of its search pointer
    uint8_t c_ty = 0;
    uint16_t vob_srpn = 0;  // M_VOBI_SRPN or S_VOGI_SRPN
    Ptm c_v_s_ptm;          // movie
    Ptm c_v_e_ptm;          // movie
    uint8_t s_s_vob_entn = 0;  // still
    uint8_t e_s_vob_entn = 0;  // still
    std::vector<EntryPoint> entry_points;  // C_EPI_Ns

    uint8_t Type() const { return c_ty >> 5; }
    bool IsMovie() const { return Type() == static_cast<uint8_t>(CellType::kMovie); }
    bool IsStill() const { return Type() == static_cast<uint8_t>(CellType::kStill); }

    bool operator==(const Cell&) const = default;
};
inline constexpr size_t kMovieCellFixedSize = 18;
inline constexpr size_t kStillCellFixedSize = 8;
inline constexpr size_t kOtherCellSize = 2;

struct Pgci {
    uint32_t sa = 0;  // UD_PGCI_SA for a user-defined chain; unused for ORG_PGCI
    std::vector<Pgi> pgis;    // PG_Ns
    std::vector<Cell> cells;  // CI_SRP_Ns

    bool operator==(const Pgci&) const = default;
};
inline constexpr size_t kPgciHeaderSize = 4;

struct UdPgcit {
    uint32_t ud_pgcit_ea = 0;
    std::vector<Pgci> pgcis;  // UD_PGCI_SRP_Ns

    bool operator==(const UdPgcit&) const = default;
};
inline constexpr size_t kUdPgcitHeaderSize = 6;

// ---- TXTDT_MG --------------------------------------------------------------

struct ItemText {
    uint16_t sa = 0;            // IT_TXT_SA
    std::vector<uint8_t> text;  // IT_TXT_SZ bytes

    bool operator==(const ItemText&) const = default;
};

struct TxtdtMg {
    uint8_t byte0 = 0;
    uint32_t txtdt_mg_ea = 0;
    std::vector<ItemText> items;  // IT_TXT_SRP_Ns

    bool operator==(const TxtdtMg&) const = default;
};
inline constexpr size_t kTxtdtHeaderSize = 8;
inline constexpr size_t kTxtdtMaxSize = 0x8000;

// ---- MNFIT -----------------------------------------------------------------

using ManufacturerId = std::array<uint8_t, 32>;

struct Mnfi {
    uint16_t sa = 0;  // MNFI_SA, from the MNFIT start
    ManufacturerId mnf_id{};
    Date date{};
    std::vector<uint8_t> data;  // MNFI_DT

    bool operator==(const Mnfi&) const = default;
};
inline constexpr size_t kMnfiFixedSize = 37;
inline constexpr size_t kMnfiMaxDataSize = 10240;

struct Mnfit {
    uint32_t mnfit_ea = 0;
    ManufacturerId last_mnf_id{};
    std::vector<Mnfi> items;  // MNFI_Ns

    bool operator==(const Mnfit&) const = default;
};
inline constexpr size_t kMnfitHeaderSize = 38;

// ---- the image -------------------------------------------------------------

// RTR_VMGI, M_AVFIT, S_AVFIT and ORG_PGCI are always there once an image
// is parsed or an empty one set up; the other three are optional.
struct NavImage {
    RtrVmgi vmgi;
    MAvfit m_avfit;
    SAvfit s_avfit;
    Pgci org_pgci;
    std::optional<UdPgcit> ud_pgcit;
    std::optional<TxtdtMg> txtdt_mg;
    std::optional<Mnfit> mnfit;

    bool operator==(const NavImage&) const = default;
};

// The image a slot holds; status -1 free, 0 in use.
inline constexpr int32_t kSlotFree = -1;
inline constexpr int32_t kSlotInUse = 0;

struct ImageSlot {
    int32_t status = kSlotFree;
    NavImage image;
};

}  // namespace vr::navpatch
