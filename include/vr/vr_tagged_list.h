// The engine's tagged lists as both the engine and the decoder plug-in
// read them: the 16-byte list header, the list tags and the records the
// lists hold, the six cached lists of stream and VOB information, and the
// program cells the engine hands to the decoder.
//
// One list is one heap block: a 16-byte header {tag, total byte size,
// element count, element byte size} followed by the elements. Records with
// nested lists hold native pointers, so their sizes are those of this
// build (the other records keep their given sizes); readers step by the
// header's element size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr::ifo {

struct VrTaggedList {
    uint32_t tag;
    uint32_t totalSize;
    uint32_t count;
    uint32_t elementSize;
    // elements follow
};
static_assert(sizeof(VrTaggedList) == 16);

inline constexpr uint32_t kTagMVobSti = 0x80001011;
inline constexpr uint32_t kTagSVobSti = 0x80001012;
inline constexpr uint32_t kTagSAaSti = 0x80001013;
inline constexpr uint32_t kTagTmapEntry = 0x80001021;
inline constexpr uint32_t kTagVobuEntry = 0x80001022;
inline constexpr uint32_t kTagMVobi = 0x80001023;
inline constexpr uint32_t kTagStillVobEntry = 0x80001031;
inline constexpr uint32_t kTagSVogi = 0x80001032;
inline constexpr uint32_t kTagAaEntry = 0x80001041;
inline constexpr uint32_t kTagSAagi = 0x80001042;

// ------------------------------------------------------------ the records
// In-memory records of one process; fields in their given order.

struct VrVideoAttr8 {
    uint8_t VdCompMode, TvSystem, AspectRatio, AppFlag, L21Swt1, L21Swt2, VdResolution, reserved;
};
static_assert(sizeof(VrVideoAttr8) == 8);

struct VrPaletteEntry4 {
    uint8_t Y, Cr, Cb, zero;
};
static_assert(sizeof(VrPaletteEntry4) == 4);

struct VrMVobAudioAttr {
    uint8_t AcMode, AppFlag, QuantDRC, NumChannel, Bitrate, zero[3];
};
static_assert(sizeof(VrMVobAudioAttr) == 8);

struct VrMVobSti {
    VrVideoAttr8 video;
    uint32_t numAudioStreams;
    uint32_t numSubPictureStreams;
    VrMVobAudioAttr audio[2];
    VrPaletteEntry4 palette[16];
};
static_assert(sizeof(VrMVobSti) == 96);

struct VrSVobSti {
    VrVideoAttr8 video;
    uint8_t AcMode, zero1, QuantDRC, NumChannel;
    uint8_t zero2[4];
    VrPaletteEntry4 palette[16];
};
static_assert(sizeof(VrSVobSti) == 80);

struct VrSAaSti {
    uint8_t AcMode, zero1, QuantDRC, NumChannel;
    uint8_t zero2[4];
};
static_assert(sizeof(VrSAaSti) == 8);

struct VrTmapEntry {
    uint16_t vobuEntryNumber;
    uint16_t timeDiff;
    uint32_t vobuAddress;
};
static_assert(sizeof(VrTmapEntry) == 8);

struct VrVobuEntry {
    uint8_t FIRSTREF_SZ;
    uint8_t VOBU_PB_TM;
    uint16_t VOBU_SZ;
};
static_assert(sizeof(VrVobuEntry) == 4);

struct VrMVobi {
    uint16_t M_VOB_STIN;
    uint16_t recYear;
    uint8_t recMonth, recDay, recHour, recMinute, recSecond;
    uint8_t VOB_REC_TM_SUB;
    uint8_t TE, SML_FLG, A0_STATUS, A1_STATUS, A0_GAP_LOC, A1_GAP_LOC;
    uint32_t vStartPtmBase, vStartPtmExt, vEndPtmBase, vEndPtmExt;
    uint32_t reserved1, reserved2;
    uint32_t firstScrBase, firstScrExt, prevLastScrBase, prevLastScrExt;       // SMLI
    uint32_t aStopPtm0Base, aStopPtm0Ext, aStopPtm1Base, aStopPtm1Ext;         // AGAPI
    uint32_t aGapLen0, aGapLen1;
    uint32_t TM_OFS;
    uint32_t ADR_OFS;
    VrTaggedList* tmap;   // owned, kTagTmapEntry
    VrTaggedList* vobu;   // owned, kTagVobuEntry
};
static_assert(offsetof(VrMVobi, tmap) == 88);
static_assert(sizeof(VrMVobi) == 88 + 2 * sizeof(void*));

struct VrStillVobEntry {
    uint16_t MAP_TY;
    uint16_t TE;
    uint16_t SPST_Ns;
    uint8_t videoSize;
    uint8_t zero;
    uint16_t audioSize;
    uint16_t audioPlaybackTime;
    uint16_t aaGroupNumber;
    uint16_t aaEntryNumber;
};
static_assert(sizeof(VrStillVobEntry) == 16);

struct VrSVogi {
    uint16_t firstYear, lastYear;
    uint8_t firstMonth, lastMonth, firstDay, lastDay, firstHour, lastHour;
    uint8_t firstMinute, lastMinute, firstSecond, lastSecond;
    uint16_t S_VOB_STIN;
    uint32_t S_VOG_SA;
    VrTaggedList* entries;  // owned, kTagStillVobEntry
    uint32_t zero1, zero2;
};
static_assert(offsetof(VrSVogi, S_VOG_SA) == 16);
static_assert(offsetof(VrSVogi, entries) == (sizeof(void*) == 8 ? 24 : 20));

struct VrAaEntry {
    uint16_t TE;
    uint16_t zero[3];
    uint16_t value1, value2;
    uint16_t reserved[2];  // the header's element size is 16
};
static_assert(sizeof(VrAaEntry) == 16);

struct VrSAagi {
    uint16_t S_AA_STIN;
    uint16_t zero;
    uint32_t S_AAG_SA;
    VrTaggedList* entries;  // owned, kTagAaEntry
};
static_assert(offsetof(VrSAagi, entries) == 8);

// The six lists of stream and VOB information kept beside the navigation
// tree; each slot is the sole owner of its list.
struct VrIfoCaches {
    VrTaggedList* mVobSti = nullptr;  // kTagMVobSti
    VrTaggedList* mVobi = nullptr;    // kTagMVobi
    VrTaggedList* sVobSti = nullptr;  // kTagSVobSti
    VrTaggedList* sVogi = nullptr;    // kTagSVogi
    VrTaggedList* sAaSti = nullptr;   // kTagSAaSti
    VrTaggedList* sAagi = nullptr;    // kTagSAagi
};

// A program handed to the decoder: a list (kTagProgram) of cells, each a
// frame range of one movie VOB (type 0) or a range of still pictures of one
// still VOB group (any other type). A movie cell covers the frames
// start .. end - 1 counted from the VOB's first frame; a still cell the
// still entries start .. end, both included.
inline constexpr uint32_t kTagProgram = 0x80002020;

struct VrProgramCell {
    int32_t cellType;
    int32_t vobNumber;  // VOB or still VOB group, from 1
    int32_t start;
    int32_t end;
};
static_assert(sizeof(VrProgramCell) == 16);

}  // namespace vr::ifo
