/*
 * Finds a frame by walking the program cell by cell and then unit by unit, taking each length off
 * the frame number until the rest falls inside a unit. SetSources must succeed first, since
 * lookups in the copied lists fail until then. Locate and LocateInVob do the walking, FillMovie or
 * FillStill writes the position relative to the cell, and Finish shifts it by what came before.
 * The stepping methods keep no state of their own: they work out a new frame from the position
 * passed in and locate again.
 */
#include "dvdvr/decoder/nav_model.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kiso::playback {

using namespace vr::ifo;
using com::E_FAIL;
using com::S_OK;

namespace {

// Indexes into lists_. The order must match the sources and records arrays in SetSources, which
// fill the slots by position.
enum Slot { kMovieSti, kMovieVob, kStillSti, kStillGroup, kExtraSti, kExtraGroup };
constexpr size_t kHeader = sizeof(VrTaggedList);
// Time stamp base for stills, one second at 90 kHz. FillStill adds one frame duration, so a still
// with 3000-tick frames starts at 93000.
constexpr int64_t kStillPtsBase = 90000;

// The element of a list the engine owns, index from 0; false when the list
// is missing, the index out of range or the elements smaller than T.
template <class T>
bool ReadEngineList(const VrTaggedList* list, int64_t index, T* out) {
    // The comparison is made in 64 bits, so a negative index or a large unsigned count cannot wrap
    // into range. Elements larger than T are accepted: the stride is the list's own element size
    // and only the leading sizeof(T) bytes are read.
    if (!list || index < 0 || index >= int64_t{list->count} || list->elementSize < sizeof(T)) return false;
    const auto* base = reinterpret_cast<const uint8_t*>(list) + kHeader;
    std::memcpy(out, base + static_cast<size_t>(index) * list->elementSize, sizeof(T));
    return true;
}

// Two fields make a frame and an odd field counts as a whole one: 4 fields give 2 frames, 5 give
// 3.
int32_t FramesOfFields(int64_t fields) { return static_cast<int32_t>((fields + 1) / 2); }

// Copies a list whole (header and count x element size bytes); a null list
// is an empty copy. False when its elements are smaller than `record`.
bool CopyList(const VrTaggedList* list, size_t record, std::vector<uint8_t>* out) {
    out->clear();
    if (!list) return true;
    // An empty list passes whatever its element size, because no element of it will be read.
    if (list->count && list->elementSize < record) return false;
    const size_t bytes = kHeader + size_t{list->count} * list->elementSize;
    const auto* p = reinterpret_cast<const uint8_t*>(list);
    out->assign(p, p + bytes);
    return true;
}

// Results too large for a 32-bit position field stop at the limit instead of wrapping to the other
// sign.
int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// A null list inside `info` is no error here: it is copied as empty, and lookups in it fail later.
// Only the lists themselves are copied, so the pointers within their records still lead to the
// engine's memory.
HRESULT NavModel::SetSources(const VrIfoCaches* info, const VrTaggedList* program, int32_t still_time,
                             int32_t still_audio_mode) {
    if (!info || !program) return E_FAIL;
    still_time_ = still_time;
    still_audio_mode_ = still_audio_mode;
    // Stays false until every copy has succeeded, so after a failure below Element and CellCount
    // treat the model as empty even if some slots are already filled.
    loaded_ = false;
    // Swapping with a fresh vector also gives back the old memory, which clear() would keep.
    for (ListCopy& l : lists_) ListCopy().swap(l);
    ListCopy().swap(program_);
    const VrTaggedList* sources[6] = {info->mVobSti, info->mVobi, info->sVobSti, info->sVogi, info->sAaSti, info->sAagi};
    const size_t records[6] = {sizeof(VrMVobSti), sizeof(VrMVobi), sizeof(VrSVobSti),
                               sizeof(VrSVogi),   sizeof(VrSAaSti), sizeof(VrSAagi)};
    try {
        for (int i = 0; i < 6; ++i)
            if (!CopyList(sources[i], records[i], &lists_[i])) return E_FAIL;
        // The tag is tested before copying, so a list of another kind is not read as program
        // cells.
        if (program->tag != kTagProgram || !CopyList(program, sizeof(VrProgramCell), &program_)) return E_FAIL;
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an ordinary E_FAIL, and the copies made so far are
        // released.
        for (ListCopy& l : lists_) ListCopy().swap(l);
        ListCopy().swap(program_);
        return E_FAIL;
    }
    loaded_ = true;
    return S_OK;
}

// ------------------------------------------------------------ list access

template <class T>
bool NavModel::Element(const ListCopy& list, int64_t number, T* out) const {
    // List numbers count from 1 and become an index here, so number 0 turns into -1 and is refused
    // like one past the end. A copy shorter than a header stands for a null list.
    if (!loaded_ || list.size() < kHeader) return false;
    return ReadEngineList(reinterpret_cast<const VrTaggedList*>(list.data()), number - 1, out);
}

int32_t NavModel::CellCount() const {
    if (!loaded_ || program_.size() < kHeader) return 0;
    // The count is unsigned, so it is capped before it becomes a signed cell number.
    return static_cast<int32_t>(std::min<uint32_t>(reinterpret_cast<const VrTaggedList*>(program_.data())->count,
                                                   INT32_MAX));
}

bool NavModel::Cell(int32_t number, VrProgramCell* out) const { return Element(program_, number, out); }

bool NavModel::MovieVob(int32_t vob, VrMVobi* vobi, VrMVobSti* sti) const {
    // Two steps: the VOB record, then the stream record it names. The number is read as signed, so
    // 0xFFFF becomes -1 and fails the lookup. `vobi` may already be written when the result is
    // false.
    return Element(lists_[kMovieVob], vob, vobi) && Element(lists_[kMovieSti], int16_t(vobi->M_VOB_STIN), sti);
}

bool NavModel::StillGroup(int32_t group, VrSVogi* svogi, VrSVobSti* sti) const {
    return Element(lists_[kStillGroup], group, svogi) && Element(lists_[kStillSti], int16_t(svogi->S_VOB_STIN), sti);
}

bool NavModel::StillEntry(int32_t group, int32_t entry, VrStillVobEntry* out) const {
    VrSVogi g;
    // The group record is a local copy, but its entries pointer leads to the engine's list, which
    // must still exist.
    return Element(lists_[kStillGroup], group, &g) && ReadEngineList(g.entries, int64_t{entry} - 1, out);
}

int64_t NavModel::MovieFrameDuration(int32_t vob) const {
    VrMVobi vobi;
    VrMVobSti sti;
    if (!MovieVob(vob, &vobi, &sti)) return 0;
    // 90 kHz ticks per frame: 90000 x 1001 / 30000 = 3003 for TV system 0 and 90000 / 25 = 3600
    // for 1. Another system, or a VOB that cannot be read, gives 0, which turns times into 0
    // without failing the caller.
    return sti.video.TvSystem == 0 ? 3003 : sti.video.TvSystem == 1 ? 3600 : 0;
}

int64_t NavModel::StillFrameDuration(int32_t group) const {
    VrSVogi g;
    VrSVobSti sti;
    if (!StillGroup(group, &g, &sti)) return 0;
    // Stills count an even 30 frames a second in TV system 0, so 3000 ticks and not the 3003 of
    // movies. The two must not be swapped when times are summed over a mixed program.
    return sti.video.TvSystem == 0 ? 3000 : sti.video.TvSystem == 1 ? 3600 : 0;
}

// VOBUs are numbered from 0, unlike VOBs, cells and still entries, so the number is used as the
// index unchanged.
bool NavModel::VobuFrames(int32_t vob, int32_t vobu, int32_t* frames) const {
    VrMVobi vobi;
    VrVobuEntry e;
    if (!Element(lists_[kMovieVob], vob, &vobi) || !ReadEngineList(vobi.vobu, vobu, &e)) return false;
    *frames = FramesOfFields(e.VOBU_PB_TM);
    return true;
}

bool NavModel::VobFrames(int32_t vob, int64_t* frames) const {
    VrMVobi vobi;
    if (!Element(lists_[kMovieVob], vob, &vobi) || !vobi.vobu) return false;
    *frames = 0;
    VrVobuEntry e;
    // Each VOBU is rounded up by itself, as in FillMovie and VobuReaching: two VOBUs of 5 fields
    // make 6 frames, not 5. Summing the fields first would disagree with those walks. The failed
    // read past the last VOBU ends the loop.
    for (uint32_t i = 0; ReadEngineList(vobi.vobu, i, &e); ++i) *frames += FramesOfFields(e.VOBU_PB_TM);
    return true;
}

// ---------------------------------------------------------- still entries

bool NavModel::OwnAudioIncluded(int32_t type) const {
    // True in the same type and mode pairs in which StillFrames takes the length from the entry's
    // own audio. Change the two together, or an entry's size and playing time will disagree.
    switch (still_audio_mode_) {
        case 0: return type == 1;
        case 1:
        case 4: return type == 1 || type == 3;
        default: return false;
    }
}

bool NavModel::ExtraAudioReported(int32_t type) const {
    // Counterpart for additional audio, matching the kExtra places in the StillFrames table: type
    // 2 in modes 0, 2 and 4, type 3 in modes 0 and 2.
    const int32_t m = still_audio_mode_;
    if (type == 2) return m == 0 || m == 2 || m == 4;
    if (type == 3) return m == 0 || m == 2;
    return false;
}

HRESULT NavModel::StillFrames(int32_t group, int32_t entry, int32_t* frames) const {
    VrStillVobEntry e;
    if (!frames || !StillEntry(group, entry, &e)) return E_FAIL;
    enum Source { kNone, kTime, kOwn, kExtra };
    // By entry type (rows) and still-audio mode (columns).
    static constexpr Source kTable[4][5] = {
        {kTime, kTime, kTime, kTime, kTime},
        {kOwn, kOwn, kTime, kTime, kOwn},
        {kExtra, kTime, kExtra, kTime, kExtra},
        {kExtra, kOwn, kExtra, kTime, kOwn},
    };
    const int32_t type = e.MAP_TY, mode = still_audio_mode_;
    // Type 3 in mode 4, for example, takes its own audio's length. A type or mode outside the
    // table gives 0 frames with S_OK, so a walk passes over such an entry instead of failing.
    const Source source = type >= 0 && type < 4 && mode >= 0 && mode < 5 ? kTable[type][mode] : kNone;
    switch (source) {
        case kNone: *frames = 0; return S_OK;
        case kOwn: *frames = FramesOfFields(e.audioPlaybackTime); return S_OK;
        // With a still time of 5 seconds this gives 5 x 90000 / 3000 = 150 frames, or 125 at 3600
        // ticks a frame.
        case kTime: {
            // A TV system other than 525/60 or 625/50 has no still frame duration.
            const int64_t duration = StillFrameDuration(group);
            *frames = duration ? Clamp32(int64_t{still_time_} * 90000 / duration) : 0;
            return S_OK;
        }
        // A group or entry number that leads nowhere is an error, not a length of 0, and it also
        // fails CellFrames for a cell holding this entry.
        case kExtra: {
            VrSAagi g;
            VrAaEntry a;
            if (!Element(lists_[kExtraGroup], int16_t(e.aaGroupNumber), &g) ||
                !ReadEngineList(g.entries, int64_t{int16_t(e.aaEntryNumber)} - 1, &a))
                return E_FAIL;
            *frames = FramesOfFields(a.value2);
            return S_OK;
        }
    }
    return E_FAIL;
}

template <class F>
HRESULT NavModel::EntryValue(int32_t group, int32_t entry, int32_t* out, F value) const {
    VrStillVobEntry e;
    // The output is written only when the entry exists; on failure the caller's value stays as it
    // was.
    if (!out || !StillEntry(group, entry, &e)) return E_FAIL;
    *out = value(e);
    return S_OK;
}

HRESULT NavModel::StillOwnAudioSize(int32_t group, int32_t entry, int32_t* packs) const {
    return EntryValue(group, entry, packs, [&](const VrStillVobEntry& e) {
        return OwnAudioIncluded(e.MAP_TY) ? int32_t{e.audioSize} : 0;
    });
}

HRESULT NavModel::StillExtraAudio(int32_t group, int32_t entry, ExtraAudioPart* part) const {
    VrStillVobEntry e;
    if (!part || !StillEntry(group, entry, &e)) return E_FAIL;
    *part = ExtraAudioPart{};
    // The part has been zeroed by now, so an entry without additional audio in this mode succeeds
    // with group 0.
    if (!ExtraAudioReported(e.MAP_TY)) return S_OK;
    const int32_t number = int16_t(e.aaGroupNumber), named = int16_t(e.aaEntryNumber);
    VrSAagi g;
    VrAaEntry a;
    VrSAaSti sti;
    if (!Element(lists_[kExtraGroup], number, &g) || !ReadEngineList(g.entries, int64_t{named} - 1, &a) ||
        !Element(lists_[kExtraSti], int16_t(g.S_AA_STIN), &sti))
        return E_FAIL;
    int64_t address = 0;
    VrAaEntry before;
    // Entries lie one after another, so the address is the sum of the sizes before the named one.
    // With sizes 10, 20 and 30 and entry 3 named, the address is 30 and the size 30.
    for (int32_t i = 0; i + 1 < named && ReadEngineList(g.entries, i, &before); ++i) address += before.value1;
    *part = ExtraAudioPart{number, Clamp32(address), a.value1, sti.NumChannel};
    return S_OK;
}

HRESULT NavModel::StillVideoSize(int32_t group, int32_t entry, int32_t* packs) const {
    return EntryValue(group, entry, packs, [](const VrStillVobEntry& e) { return int32_t{e.videoSize}; });
}

HRESULT NavModel::StillOccupiedSize(int32_t group, int32_t entry, int32_t* packs) const {
    // The own audio counts here whatever the still-audio mode, because it takes up room in the
    // group even when it is not played. Addresses depend on this; StillOwnAudioSize answers what
    // is played.
    return EntryValue(group, entry, packs,
                      [](const VrStillVobEntry& e) { return int32_t{e.videoSize} + e.audioSize; });
}

// ------------------------------------------------------------------ units

int32_t NavModel::VobuReaching(int32_t vob, int64_t frames) const {
    int64_t total = 0;
    int32_t f = 0;
    // With VOBUs of 15 frames, 15 frames are reached in VOBU 0 and 16 in VOBU 1. Running out of
    // VOBUs first gives -1.
    for (int32_t u = 0; VobuFrames(vob, u, &f); ++u) {
        total += f;
        if (total >= frames) return u;
    }
    return -1;
}

int32_t NavModel::FirstUnit(int32_t cell) const {
    VrProgramCell c;
    if (!Cell(cell, &c)) return -1;
    // A movie cell's start is the number of VOB frames before it, so its first frame is number
    // start + 1. With 15-frame VOBUs a start of 15 gives VOBU 1; without the added 1 it would give
    // VOBU 0. For stills, start and end are entry numbers already.
    return c.cellType != 0 ? c.start : VobuReaching(c.vobNumber, int64_t{c.start} + 1);
}

int32_t NavModel::LastUnit(int32_t cell) const {
    VrProgramCell c;
    if (!Cell(cell, &c)) return -1;
    // The end is exclusive, so no 1 is added: an end of 30 with 15-frame VOBUs gives VOBU 1, the
    // last one played.
    return c.cellType != 0 ? c.end : VobuReaching(c.vobNumber, c.end);
}

bool NavModel::UnitFrames(int32_t cell, int32_t unit, int32_t* frames) const {
    VrProgramCell c;
    if (!Cell(cell, &c)) return false;
    if (c.cellType == 0) return VobuFrames(c.vobNumber, unit, frames);
    return StillFrames(c.vobNumber, unit, frames) == S_OK;
}

// Frames and 90 kHz time of a whole cell.
bool NavModel::CellFrames(int32_t cell, int64_t* frames, int64_t* time) const {
    VrProgramCell c;
    if (!Cell(cell, &c)) return false;
    // A movie cell lasts at least one frame even if its end is not past its start. LocateOnce
    // applies the same minimum; the two must agree, or Locate and LocateInVob would place later
    // cells differently.
    if (c.cellType == 0) {
        *frames = std::max<int64_t>(int64_t{c.end} - c.start, 1);
        *time = *frames * MovieFrameDuration(c.vobNumber);
        return true;
    }
    VrSVogi g;
    // Checks the entry range before the loop walks it. An end below the start is allowed and makes
    // an empty cell of 0 frames.
    if (!Element(lists_[kStillGroup], c.vobNumber, &g) || c.start < 1 || !g.entries ||
        (c.end >= c.start && int64_t{c.end} > int64_t{g.entries->count}))
        return false;
    *frames = 0;
    for (int32_t k = c.start; k <= c.end; ++k) {
        int32_t d = 0;
        if (StillFrames(c.vobNumber, k, &d) != S_OK) return false;
        *frames += d;
    }
    *time = *frames * StillFrameDuration(c.vobNumber);
    return true;
}

// ---------------------------------------------------------------- filling

HRESULT NavModel::FillMovie(NavPosition* p, int32_t cell, int64_t offset) const {
    VrProgramCell c;
    VrMVobi vobi;
    VrMVobSti sti;
    if (!Cell(cell, &c) || !MovieVob(c.vobNumber, &vobi, &sti)) return E_FAIL;
    // The offset counts from the cell's start and may be negative when LocateInVob looks ahead of
    // the cell, but not past the VOB's start. Example with 15-frame VOBUs, start 20 and offset 15:
    // d is 35, VOBUs 0 and 1 are passed, and VOBU 2 is found with before = 30 and d = 5.
    int64_t d = int64_t{c.start} + offset;
    if (d < 0) return E_FAIL;
    int64_t before = 0, address = 0;
    VrVobuEntry e;
    int32_t unit = 0;
    for (;; ++unit) {
        if (!ReadEngineList(vobi.vobu, unit, &e)) return E_FAIL;
        const int32_t f = FramesOfFields(e.VOBU_PB_TM);
        // Strictly greater, so a VOBU without frames is passed over.
        if (f > d) break;
        d -= f;
        before += f;
        address += e.VOBU_SZ;
    }
    const int64_t duration = MovieFrameDuration(c.vobNumber);
    const int32_t frames = FramesOfFields(e.VOBU_PB_TM);
    const auto* raw = reinterpret_cast<const uint8_t*>(&sti);
    *p = NavPosition{};
    // Negative when the cell starts inside the unit: with before = 15 and start = 20 the unit
    // begins 5 frames before the cell.
    p->unitTime = (before - c.start) * duration;
    p->cellNumber = cell;
    p->vobNumber = c.vobNumber;
    p->unitNumber = unit;
    p->isStill = 0;
    const uint8_t bytes[5] = {raw[6], raw[1], raw[2], raw[0], raw[3]};
    std::memcpy(p->streamBytes, bytes, 5);
    p->streamFlag = sti.numAudioStreams > 1 && vobi.A1_STATUS != 2;
    p->attributeA = sti.audio[0].NumChannel;
    p->attributeB = sti.audio[1].NumChannel;
    p->unitAddress = Clamp32(address);
    p->unitSize = e.VOBU_SZ;
    p->firstPictureSize = e.FIRSTREF_SZ;
    p->cellFirstPts = int64_t{vobi.vStartPtmBase} + int64_t{c.start} * duration;
    // Right only for the first cell; Finish takes off the time of what precedes it.
    p->programStartPts = p->cellFirstPts;
    p->unitDuration = frames * duration;
    p->unitFrames = frames;
    p->streamValue = static_cast<int32_t>(sti.numSubPictureStreams);
    // Reads by byte offset, so the layout of the stream record matters: it must hold at least 96
    // bytes, 32 before the block and 64 in it.
    std::memcpy(p->streamInfoBlock, raw + 32, sizeof p->streamInfoBlock);
    p->offsetInUnit = Clamp32(d);
    p->offsetInCell = Clamp32(offset);
    // Held at the cell's first frame when the unit begins before the cell. The callers add the
    // frames before the cell.
    p->programFrame = Clamp32(std::max<int64_t>(before - c.start, 0));
    p->cellEndPts = p->cellFirstPts + (int64_t{c.end} - c.start) * duration;
    p->vobByte11 = vobi.SML_FLG;
    p->streamByteA = sti.audio[0].AcMode;
    p->streamByteB = sti.audio[1].AcMode;
    p->streamWordA = sti.audio[0].Bitrate;
    p->streamWordB = sti.audio[1].Bitrate;
    return S_OK;
}

HRESULT NavModel::FillStill(NavPosition* p, int32_t cell, int32_t entry) const {
    VrProgramCell c;
    VrSVogi g;
    VrSVobSti sti;
    VrStillVobEntry e;
    // Everything that can fail is done before the position is cleared, so a failed fill leaves the
    // caller's position as it was.
    if (!Cell(cell, &c) || !StillGroup(c.vobNumber, &g, &sti) || !StillEntry(c.vobNumber, entry, &e)) return E_FAIL;
    int32_t frames = 0, own = 0;
    ExtraAudioPart extra;
    if (StillFrames(c.vobNumber, entry, &frames) != S_OK || StillOwnAudioSize(c.vobNumber, entry, &own) != S_OK ||
        StillExtraAudio(c.vobNumber, entry, &extra) != S_OK)
        return E_FAIL;
    int64_t address = 0;
    // Sums the full size of the earlier entries, unplayed audio included. Entries of 10 + 4 and 12
    // + 0 packs put entry 3 at address 26.
    for (int32_t k = 1; k < entry; ++k) {
        int32_t size = 0;
        if (StillOccupiedSize(c.vobNumber, k, &size) != S_OK) return E_FAIL;
        address += size;
    }
    const int64_t duration = StillFrameDuration(c.vobNumber);
    const auto* raw = reinterpret_cast<const uint8_t*>(&sti);
    *p = NavPosition{};
    p->cellNumber = cell;
    p->vobNumber = c.vobNumber;
    p->unitNumber = entry;
    p->isStill = 1;
    const uint8_t bytes[5] = {raw[6], raw[1], raw[2], raw[0], raw[3]};
    std::memcpy(p->streamBytes, bytes, 5);
    p->attributeA = sti.NumChannel;
    p->attributeB = extra.attribute;
    p->unitAddress = Clamp32(address);
    // Unlike the address, the size to read leaves out own audio that this mode does not play.
    p->unitSize = int32_t{e.videoSize} + own;
    p->firstPictureSize = e.videoSize;
    p->cellFirstPts = kStillPtsBase + duration;
    p->programStartPts = p->cellFirstPts;
    p->unitDuration = frames * duration;
    p->unitFrames = frames;
    p->extraAudioGroup = extra.group;
    p->extraAudioAddress = extra.address;
    p->extraAudioSize = extra.size;
    std::memcpy(p->streamInfoBlock, raw + 16, sizeof p->streamInfoBlock);
    // For a still this is the end of the entry, not of the whole cell, since each entry's time
    // stamps start again from the same base.
    p->cellEndPts = p->cellFirstPts + p->unitDuration;
    p->vobByte11 = 1;
    p->streamByteA = sti.AcMode;
    p->streamWordA = raw[12];
    return S_OK;
}

void NavModel::Finish(NavPosition* p, int64_t frames_before, int64_t time_before) {
    // Must run once after each fill. It makes unitTime count from the program's start and moves
    // programStartPts back to match: with a first stamp of 93000 and 450000 ticks before it, the
    // program's start is -357000. A negative value is normal here.
    p->framesBeforeCell = Clamp32(frames_before);
    p->unitTime += time_before;
    p->programStartPts -= time_before;
}

// ---------------------------------------------------------------- locating

HRESULT NavModel::LocateOnce(NavPosition* p, int64_t frame, bool* hit, int64_t* total) const {
    *hit = false;
    // A negative frame is taken as frame 0. `rest` is what is still to be walked; `before` and
    // `time_before` are what has been passed.
    int64_t rest = std::max<int64_t>(frame, 0), before = 0, time_before = 0;
    const int32_t cells = CellCount();
    for (int32_t n = 1; n <= cells; ++n) {
        VrProgramCell c;
        if (!Cell(n, &c)) return E_FAIL;
        if (c.cellType == 0) {
            const int64_t frames = std::max<int64_t>(int64_t{c.end} - c.start, 1);
            if (frames > rest) {
                *hit = true;
                if (HRESULT hr = FillMovie(p, n, rest); hr != S_OK) return hr;
                p->programFrame = Clamp32(p->programFrame + before);
                Finish(p, before, time_before);
                return S_OK;
            }
            rest -= frames;
            before += frames;
            // Time is summed cell by cell because the frame duration can change between movie and
            // still cells.
            time_before += frames * MovieFrameDuration(c.vobNumber);
            continue;
        }
        int64_t frames = 0, time = 0;
        if (!CellFrames(n, &frames, &time)) return E_FAIL;  // checks the entry range
        const int64_t cell_start = before;
        const int64_t duration = StillFrameDuration(c.vobNumber);
        for (int32_t k = c.start; k <= c.end; ++k) {
            int32_t d = 0;
            // The result needs no check, since CellFrames has just read the same entries
            // successfully.
            StillFrames(c.vobNumber, k, &d);
            if (d > rest) {
                *hit = true;
                if (HRESULT hr = FillStill(p, n, k); hr != S_OK) return hr;
                p->programFrame = Clamp32(p->programFrame + before);
                // `before` already includes this cell's earlier entries, so the difference is the
                // entry's own start within the cell. After 300 movie frames, with 150-frame
                // stills, frame 500 falls in the second entry: programFrame 450, offsetInCell 150.
                p->offsetInCell = Clamp32(p->offsetInCell + before - cell_start);
                Finish(p, before, time_before);
                return S_OK;
            }
            rest -= d;
            before += d;
            time_before += d * duration;
        }
    }
    *total = before;  // past the end
    // Success without a hit means the frame lies past the end; only then is `total` set.
    return S_OK;
}

HRESULT NavModel::Locate(NavPosition* p, int32_t frame) const {
    if (!p || CellCount() == 0) return E_FAIL;
    bool hit = false;
    int64_t total = 0;
    // A frame past the end is answered with the last one: in a program of 300 frames, frame 1000
    // gives frame 299.
    if (HRESULT hr = LocateOnce(p, frame, &hit, &total); hr != S_OK || hit) return hr;
    // Once more at the program's last frame; a program whose cells yield no
    // frame fails instead of walking again.
    if (HRESULT hr = LocateOnce(p, total - 1, &hit, &total); hr != S_OK || hit) return hr;
    return E_FAIL;
}

HRESULT NavModel::LocateInVob(NavPosition* p, int32_t frame) const {
    if (!p) return E_FAIL;
    // The cell number is the only input taken from the position, and it is read before a fill
    // overwrites it.
    const int32_t n = p->cellNumber;
    VrProgramCell c;
    if (n < 1 || n > CellCount() || !Cell(n, &c)) return E_FAIL;
    int64_t before = 0, time_before = 0;
    for (int32_t k = 1; k < n; ++k) {
        int64_t frames = 0, time = 0;
        if (!CellFrames(k, &frames, &time)) return E_FAIL;
        before += frames;
        time_before += time;
    }
    // Negative when the frame lies before the cell, which is allowed here as long as the VOB or
    // group reaches back that far.
    int64_t rest = int64_t{frame} - before;
    if (c.cellType == 0) {
        int64_t vob_frames = 0;
        if (!VobFrames(c.vobNumber, &vob_frames) || rest >= vob_frames) return E_FAIL;
        // Fails if start plus rest lies before the VOB or past its last VOBU.
        if (HRESULT hr = FillMovie(p, n, rest); hr != S_OK) return hr;
        p->programFrame = Clamp32(p->programFrame + before);
        Finish(p, before, time_before);
        return S_OK;
    }
    VrSVogi g;
    if (!Element(lists_[kStillGroup], c.vobNumber, &g) || !g.entries) return E_FAIL;
    const int32_t last = static_cast<int32_t>(std::min<uint32_t>(g.entries->count, INT32_MAX));
    const int64_t duration = StillFrameDuration(c.vobNumber);
    // Counted from the group's first entry.
    int64_t lead = 0;
    for (int32_t k = 1; k < c.start && k <= last; ++k) {
        int32_t d = 0;
        if (StillFrames(c.vobNumber, k, &d) != S_OK) return E_FAIL;
        lead += d;
    }
    // Now counted from the group's first entry. With 150-frame entries and a cell starting at
    // entry 3, the lead is 300, so a rest of -100 becomes 200 and falls in entry 2. A rest still
    // below 0 stops at entry 1.
    rest += lead;
    int64_t walked = 0;
    for (int32_t k = 1; k <= last; ++k) {
        int32_t d = 0;
        if (StillFrames(c.vobNumber, k, &d) != S_OK) return E_FAIL;
        if (d > rest) {
            if (HRESULT hr = FillStill(p, n, k); hr != S_OK) return hr;
            // The entry's start relative to the cell, negative ahead of it: 150 - 300 = -150 in
            // that example. Frames and time are both shifted by it, so they stay in step.
            const int64_t in_group = walked - lead;
            p->programFrame = Clamp32(p->programFrame + before + in_group);
            p->offsetInCell = Clamp32(p->offsetInCell + in_group);
            Finish(p, before + in_group, time_before + in_group * duration);
            return S_OK;
        }
        rest -= d;
        walked += d;
    }
    // Past the group's last entry this fails, where Locate would settle on the last frame.
    return E_FAIL;
}

HRESULT NavModel::NextVobu(NavPosition* p) const {
    const int32_t cells = CellCount();
    if (!p || p->cellNumber < 1 || p->cellNumber > cells) return E_FAIL;
    // Locate answers a frame past the end with the last unit, so without this test a caller
    // stepping forward would get that unit again and never see the end.
    if (p->cellNumber == cells && p->unitNumber >= LastUnit(cells)) return E_FAIL;
    return Locate(p, Clamp32(int64_t{p->programFrame} + p->unitFrames));
}

HRESULT NavModel::NextVobuInVob(NavPosition* p) const {
    if (!p || p->cellNumber < 1 || p->cellNumber > CellCount()) return E_FAIL;
    // No end test is needed, because LocateInVob itself fails beyond the VOB or group.
    return LocateInVob(p, Clamp32(int64_t{p->programFrame} + p->unitFrames));
}

HRESULT NavModel::PrevVobu(NavPosition* p) const {
    if (!p || p->cellNumber < 1 || p->cellNumber > CellCount()) return E_FAIL;
    int32_t frames = 0;
    // Stepping back needs the length of the unit before, which the position does not hold. At a
    // cell's first unit it comes from the last unit of the cell before; in cell 1 there is none,
    // so the call fails.
    if (p->unitNumber > FirstUnit(p->cellNumber)) {
        if (!UnitFrames(p->cellNumber, p->unitNumber - 1, &frames)) return E_FAIL;
    } else {
        if (p->cellNumber == 1) return E_FAIL;
        if (!UnitFrames(p->cellNumber - 1, LastUnit(p->cellNumber - 1), &frames)) return E_FAIL;
    }
    return Locate(p, Clamp32(int64_t{p->programFrame} - frames));
}

HRESULT NavModel::PrevVobuInVob(NavPosition* p) const {
    if (!p || p->cellNumber < 1 || p->cellNumber > CellCount()) return E_FAIL;
    // VOBUs count from 0 and still entries from 1. The limit is the first unit of the VOB or
    // group, not of the cell, so stepping back may leave the cell's range.
    const int32_t first = p->isStill ? 1 : 0;
    int32_t frames = 0;
    if (p->unitNumber <= first || !UnitFrames(p->cellNumber, p->unitNumber - 1, &frames)) return E_FAIL;
    return LocateInVob(p, Clamp32(int64_t{p->programFrame} - frames));
}

}  // namespace kiso::playback
