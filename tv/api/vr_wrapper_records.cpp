/*
 * Translates between the engine and the service: the Map functions turn service answers into
 * notification values or engine error words, and the builders fill fixed-size byte records for
 * commands. Each builder starts from a zeroed array, so any offset it does not write goes out as
 * zero. The functions share no state and can be called in any order. RecMode alone can refuse its
 * input, by returning false.
 */
#include "tv/api/vr_wrapper_records.h"

#include <cstring>

#include "vr/vr_service.h"

namespace kiso::tvapi::vrwrap {

namespace {

// Keeps the low 32 bits of the value, so negative numbers go out in two's complement and one
// signature serves signed, unsigned and size_t arguments. The caller must keep offset + 4 within
// N; the assertion only rules out records too short for a single word.
template <size_t N>
void VrPutWord(std::array<uint8_t, N>& r, size_t offset, int64_t value) {
    static_assert(N >= 4);
    ::vr::service::Put32(r.data(), offset, static_cast<uint32_t>(value));
}

// The text of a fixed field up to its terminator, never past the field.
size_t VrFieldLength(const char* field, size_t size) { return ::strnlen(field, size); }

}  // namespace

int32_t MapRecordingEnd(int32_t value) {
    switch (value) {
        case kVrRecEndUserStop: return 1;
        case kVrRecEndDiscFull: return 3;
        case kVrRecEndSignalLost: return 4;
        case kVrRecEndTimeUp: return 5;
        case kVrRecEndNormal: return 0;
        case kVrRecEndIgnored: return -1;
        // An unlisted value still yields a notification, unlike kVrRecEndIgnored, whose -1
        // suppresses it.
        default: return 6;
    }
}

// Service codes have the top bit set, so they are compared as unsigned; the small Win32 codes are
// compared as they come. For example 0x8778000A becomes step 0x6015, detail 9, reason 0xA1, that
// is 0x601509A1.
int32_t MapRecordingStartFailure(int32_t r) {
    const uint32_t u = static_cast<uint32_t>(r);
    if (u == 0x8778000Au) return VrError(kStepStartRecording, kReasonDisc, 9);
    if (u == 0x87780015u) return VrError(kStepStartRecording, kReasonDisc, 3);
    if (u >= 0x87780018u && u <= 0x8778001Bu) return VrError(kStepStartRecording, kReasonDisc, 5);
    if (u == 0x8778001Cu) return VrError(kStepStartRecording, kReasonRecordRefused, 6);
    if (r == kWin32WriteProtect) return VrError(kStepStartRecording, kReasonDisc, 4);
    if (r == kWin32NoMedium) return VrError(kStepStartRecording, kReasonDrive, 2);
    if (r == kWin32UnrecognisedMedium) return VrError(kStepStartRecording, kReasonDisc, 6);
    return VrError(kStepStartRecording, kReasonStart);
}

int32_t MapMountFailure(int32_t r) {
    const uint32_t u = static_cast<uint32_t>(r);
    if (r == kWin32WriteProtect) return VrError(kStepMountDisc, kReasonDisc, 4);
    if (r == kWin32MountAnswer167) return VrError(kStepMountDisc, kReasonDrive, 10);
    if (r == kWin32NoMedium) return VrError(kStepMountDisc, kReasonDrive, 2);
    // 0x8778001C counts as an unusable disc here, while MapRecordingStartFailure gives the same
    // code its own reason, kReasonRecordRefused.
    if (r == kWin32UnrecognisedMedium || u == 0x8778001Cu || u == 0x87780016u)
        return VrError(kStepMountDisc, kReasonDisc, 6);
    if (u >= 0x87780018u && u <= 0x8778001Bu) return VrError(kStepMountDisc, kReasonDisc, 5);
    return VrError(kStepMountDisc, kReasonCommand);
}

OverlayWindowRecord OverlayWindow(uint32_t owner, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    OverlayWindowRecord r{};
    VrPutWord(r, 0, 0x43);
    VrPutWord(r, 4, owner);
    VrPutWord(r, 8, 5);
    VrPutWord(r, 40, left);
    VrPutWord(r, 44, top);
    VrPutWord(r, 48, right);
    VrPutWord(r, 52, bottom);
    return r;
}

ColorParamRecord ColorParam(const int32_t (&property)[4]) {
    // Properties: 0 brightness, 1 contrast, 2 hue, 3 saturation.
    ColorParamRecord r{};
    VrPutWord(r, 0, 0);
    VrPutWord(r, 4, property[0]);
    VrPutWord(r, 8, property[1]);
    // The record wants saturation before hue, the reverse of the property order.
    VrPutWord(r, 12, property[3]);
    // Hue is sent relative to its middle: 128 becomes 0 and 0 becomes -128. The 64-bit subtraction
    // cannot overflow for any int32_t.
    VrPutWord(r, 16, int64_t(property[2]) - 128);
    return r;
}

VideoOptionRecord VideoOption(int32_t effect1, int32_t effect2, int32_t effect3) {
    VideoOptionRecord r{};
    VrPutWord(r, 0, (effect3 ? 2 : 0) | (effect2 ? 1 : 0));
    // The first effect is inverted: on writes 0 and off writes 2, so three zero arguments do not
    // give an all-zero record.
    r[4] = effect1 ? 0 : 2;
    return r;
}

// Writes *out only on success; for an unknown quality the caller's record keeps its old content.
bool RecMode(int32_t quality, RecModeRecord* out) {
    // {mode, minutes, resolution}: XP, SP, LP at half width.
    uint32_t mode = 0, resolution = 0;
    switch (quality) {
        case 1: mode = 2; break;
        case 4: mode = 1; break;
        case 7: mode = 0, resolution = 2; break;
        default: return false;
    }
    RecModeRecord r{};
    VrPutWord(r, 0, mode);
    VrPutWord(r, 4, 0);
    VrPutWord(r, 8, resolution);
    *out = r;
    return true;
}

PreviewBlockRecord PreviewBlock() {
    PreviewBlockRecord r{};
    VrPutWord(r, 4, 1000);
    return r;
}

ColorKeyRecord ColorKey() {
    ColorKeyRecord r{};
    VrPutWord(r, 0, 2);
    VrPutWord(r, 4, 0);
    VrPutWord(r, 8, 0x100010);
    VrPutWord(r, 12, 0x100010);
    return r;
}

SelectStreamsRecord SelectStreams(uint32_t selection) {
    SelectStreamsRecord r{};
    VrPutWord(r, 0, 8);
    VrPutWord(r, 12, selection);
    return r;
}

ThumbnailRequestRecord ThumbnailRequest() {
    ThumbnailRequestRecord r{};
    VrPutWord(r, 0, 5);  // the current picture
    // Height comes before width in this record.
    VrPutWord(r, 20, 480);
    VrPutWord(r, 24, 720);
    return r;
}

BoardParamRecord BoardParam(int32_t channel, bool cable, int32_t frequencyKhz) {
    BoardParamRecord r{};
    VrPutWord(r, 0, channel);
    VrPutWord(r, 4, cable ? 1 : 0);
    // Widened before multiplying because the product in Hz passes the int32_t limit above 2147483
    // kHz. For example 91250 kHz is sent as 91250000.
    VrPutWord(r, 8, int64_t(frequencyKhz) * 1000);
    return r;
}

ItemInfoExRecord RecordingItemInfo(uint32_t programCount, const TVAPI_REC_INFO& info) {
    ItemInfoExRecord r{};
    VrPutWord(r, 0, 1);                 // a program
    // Programs are indexed from zero, so a count of 5 selects 4. The count must be at least 1,
    // since 0 would wrap to 0xFFFFFFFF.
    VrPutWord(r, 4, programCount - 1);  // the newest one
    VrPutWord(r, 12, 2);                // change its text
    const size_t title = VrFieldLength(info.title, sizeof info.title);
    std::memcpy(r.data() + 20, info.title, title);
    uint32_t flags = 0x02 | 0x20;
    // Kind 14 leaves both flag 0x10 and the word at 148 unset; any other kind sets the two
    // together. The flags are stored after this choice because only then are they complete.
    if (info.kind != 14) {
        flags |= 0x10;
        VrPutWord(r, 148, info.kind);
    }
    VrPutWord(r, 144, flags);
    VrPutWord(r, 152, 1);
    const size_t text = VrFieldLength(info.text, sizeof info.text);
    // The length counts the terminator, which the zeroed record supplies, so an empty text is sent
    // as 1.
    VrPutWord(r, 156, text + 1);
    std::memcpy(r.data() + 160, info.text, text);
    return r;
}

}  // namespace kiso::tvapi::vrwrap
