// The VOB navigation model: turns a frame number counted from the start of
// a program into the place on disc where that frame lies (the VOB and its
// VOBU, or the still VOB group and its still entry), with its addresses,
// sizes, time stamps and the stream attributes the decoders need.
//
// The model keeps copies of the six lists of the engine's VOB information
// and of the program; the lists those point to (VOBU lists, still entry
// lists, audio entry lists) stay the engine's and must outlive the model's
// use. Every number taken from the lists is checked against the count of
// the list it indexes; a number out of range gives E_FAIL.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/result.h"
#include "vr/vr_tagged_list.h"

namespace kiso::playback {

using com::HRESULT;

// Where a program frame lies. Movie units are VOBUs, still units still
// entries; times are in 90 kHz ticks.
struct NavPosition {
    int64_t unitTime = 0;       // from the program's start to the unit's start
    int32_t cellNumber = 0;     // from 1
    int32_t vobNumber = 0;      // VOB or still VOB group
    int32_t unitNumber = 0;     // VOBU from 0, or still entry from 1
    int32_t isStill = 0;
    uint8_t streamBytes[5] = {};  // stream information bytes 6, 1, 2, 0, 3
    int32_t streamFlag = 0;
    int32_t attributeA = 0;
    int32_t attributeB = 0;
    int32_t unitAddress = 0;    // packs from the VOB's (group's) start
    int32_t unitSize = 0;       // packs
    int32_t firstPictureSize = 0;
    int64_t programStartPts = 0;
    int64_t unitDuration = 0;
    int32_t unitFrames = 0;
    int32_t extraAudioGroup = 0;
    int32_t extraAudioAddress = 0;
    int32_t extraAudioSize = 0;
    int32_t streamValue = 0;
    uint8_t streamInfoBlock[64] = {};
    int32_t offsetInUnit = 0;
    int32_t offsetInCell = 0;
    int32_t framesBeforeCell = 0;
    int32_t programFrame = 0;   // of the unit's first frame
    int64_t cellFirstPts = 0;
    int64_t cellEndPts = 0;
    int32_t vobByte11 = 0;
    uint8_t streamByteA = 0;
    uint8_t streamByteB = 0;
    int32_t streamWordA = 0;
    int32_t streamWordB = 0;
    int64_t fileOffset = 0;     // of the VOBU, in a plain file
};

// The additional audio part a still entry plays.
struct ExtraAudioPart {
    int32_t group = 0;    // 0: none
    int32_t address = 0;  // packs from the group's start
    int32_t size = 0;     // packs
    int32_t attribute = 0;
};

class NavModel {
public:
    // Copies the six lists and the program (a kTagProgram list of
    // VrProgramCell) and keeps the still time (seconds) and still-audio mode.
    // A null pointer, or a list whose elements are smaller than its records,
    // gives E_FAIL and leaves the model empty.
    HRESULT SetSources(const ::vr::ifo::VrIfoCaches* info, const ::vr::ifo::VrTaggedList* program, int32_t still_time,
                       int32_t still_audio_mode);

    HRESULT Locate(NavPosition* pos, int32_t frame) const;
    // The frame is taken as lying in the VOB or group of the position's
    // cell, even beyond that cell's range.
    HRESULT LocateInVob(NavPosition* pos, int32_t frame) const;
    HRESULT NextVobu(NavPosition* pos) const;
    HRESULT NextVobuInVob(NavPosition* pos) const;
    HRESULT PrevVobu(NavPosition* pos) const;
    HRESULT PrevVobuInVob(NavPosition* pos) const;

    int32_t CellCount() const;
    // First and last unit of a cell; -1 when the cell lies beyond its VOB.
    int32_t FirstUnit(int32_t cell) const;
    int32_t LastUnit(int32_t cell) const;

    // Still entry `entry` (from 1) of group `group` (from 1).
    HRESULT StillFrames(int32_t group, int32_t entry, int32_t* frames) const;
    HRESULT StillOwnAudioSize(int32_t group, int32_t entry, int32_t* packs) const;
    HRESULT StillExtraAudio(int32_t group, int32_t entry, ExtraAudioPart* part) const;
    HRESULT StillVideoSize(int32_t group, int32_t entry, int32_t* packs) const;
    // Video plus own audio part: what the entry occupies in its group.
    HRESULT StillOccupiedSize(int32_t group, int32_t entry, int32_t* packs) const;

private:
    // A copied list: its header and elements.
    using ListCopy = std::vector<uint8_t>;

    template <class T>
    bool Element(const ListCopy& list, int64_t number, T* out) const;
    bool Cell(int32_t number, ::vr::ifo::VrProgramCell* out) const;
    bool MovieVob(int32_t vob, ::vr::ifo::VrMVobi* vobi, ::vr::ifo::VrMVobSti* sti) const;
    bool StillGroup(int32_t group, ::vr::ifo::VrSVogi* svogi, ::vr::ifo::VrSVobSti* sti) const;
    bool StillEntry(int32_t group, int32_t entry, ::vr::ifo::VrStillVobEntry* out) const;
    // A number read from a still entry.
    template <class F>
    HRESULT EntryValue(int32_t group, int32_t entry, int32_t* out, F value) const;
    int64_t MovieFrameDuration(int32_t vob) const;
    int64_t StillFrameDuration(int32_t group) const;
    bool VobuFrames(int32_t vob, int32_t vobu, int32_t* frames) const;
    bool VobFrames(int32_t vob, int64_t* frames) const;
    // The first VOBU by whose end the VOB has played `frames` frames; -1.
    int32_t VobuReaching(int32_t vob, int64_t frames) const;
    bool UnitFrames(int32_t cell, int32_t unit, int32_t* frames) const;
    bool CellFrames(int32_t cell, int64_t* frames, int64_t* time) const;
    bool OwnAudioIncluded(int32_t type) const;
    bool ExtraAudioReported(int32_t type) const;
    HRESULT FillMovie(NavPosition* pos, int32_t cell, int64_t offset) const;
    HRESULT FillStill(NavPosition* pos, int32_t cell, int32_t entry) const;
    HRESULT LocateOnce(NavPosition* pos, int64_t frame, bool* hit, int64_t* total) const;
    static void Finish(NavPosition* pos, int64_t frames_before, int64_t time_before);

    bool loaded_ = false;
    ListCopy lists_[6];  // movie stream info, movie VOBs, still stream info, still groups, extra audio info, groups
    ListCopy program_;
    int32_t still_time_ = 0;
    int32_t still_audio_mode_ = 0;
};

}  // namespace kiso::playback
