/*
 * Works out how long a disc can still record, which encoder settings fit a total bit rate, and one
 * status bit of the encoder. Disc and encoder are reached through query functions the caller
 * passes in. Only the remaining time keeps results in the service state, one slot per recording
 * mode.
 */
#include "dvdvr/service/core/rec_computations.h"

#include <cstring>

#include "dvdvr/service/core/result_map.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

constexpr size_t kDiscInfoSize = 328;
constexpr size_t kDiscFlags = 16;
constexpr size_t kRecordableSectors = 44;

enum Row : size_t { kLP, kSP, kXP, kXP2 };
enum Field : size_t { kTotal, kPeak, kAverage, kAudio };

}  // namespace

int32_t RemainingRecordableTime(ServiceState& state, VrDiscHandle* disc, bool readOnly, bool recording,
                                int32_t& seconds, DiscInfoQuery query) {
    seconds = 0;
    if (!disc) return kNoDiscForRemainingTime;
    // Modes past the end share the last slot. A negative slot holds no result yet, so the disc is
    // queried; while recording it is queried every time.
    int32_t& slot = state.remainingSeconds[state.recordingMode < kRemainingSlots - 1 ? state.recordingMode
                                                                                    : kRemainingSlots - 1];
    if (slot >= 0 && !recording) {
        seconds = slot;
        return kOk;
    }
    const int32_t rate = int32_t(state.totalBitRate);
    uint8_t info[kDiscInfoSize] = {};
    if (const int32_t rc = query(disc, 0, rate, rate, info, nullptr); rc != 0) {
        // A failed query hands back the slot's old value, which may be negative.
        seconds = slot;
        return MapEngineResult(rc, readOnly);
    }
    if (Get32(info, kDiscFlags) & 1) {
        state.freeSpaceKiB = 0;
        return kWriteProtected;
    }
    const int64_t sectors = int64_t(Get32(info, kRecordableSectors));
    if (sectors <= kReservedSectors) {
        state.freeSpaceKiB = 0;
        slot = 0;
        return kOk;
    }
    const int64_t above = sectors - kReservedSectors;
    state.freeSpaceKiB = uint32_t(2 * above);
    // A mode without a bit rate has no recordable time.
    if (rate <= 0) return kInvalidParameter;
    // 16384 is the bits in a 2048-byte sector: 1,000,000 sectors at 8,000,000 bit/s give 2048
    // seconds. The 64-bit product keeps this from overflowing.
    const int64_t s = above * 16384 / rate;
    seconds = s < 0 ? 0 : s > INT32_MAX ? INT32_MAX : int32_t(s);
    slot = seconds;
    return kOk;
}

int32_t ChooseEncoderSettings(const BitrateRows& rows, uint32_t totalRate, EncoderSettings& out) {
    if (totalRate < kLowestTotalRate || totalRate > kHighestTotalRate) return kInvalidParameter;
    const uint32_t m1 = (rows[kLP][kTotal] + rows[kSP][kTotal]) / 2;
    const uint32_t m2 = (rows[kXP][kTotal] + rows[kSP][kTotal]) / 2;
    auto take = [&](uint32_t resolution, Row audioRow, Row peakRow) {
        out.resolution = resolution;
        out.audio = rows[audioRow][kAudio];
        out.peakVideo = rows[peakRow][kPeak];
    };
    // Between the LP total and m1, audio already comes from the SP row while resolution and peak
    // stay at LP.
    if (totalRate <= rows[kLP][kTotal]) take(2, kLP, kLP);
    else if (totalRate < m1) take(2, kSP, kLP);
    else if (totalRate < m2) take(1, kSP, kSP);
    else if (totalRate <= rows[kXP2][kTotal]) take(1, kXP2, kXP2);
    else take(1, kXP, kXP);
    // Total 5,000,000 with audio 256,000: 4,761,904 less audio is 4,505,904, rounded down to
    // 4,505,600, a multiple of 400.
    const int64_t video = int64_t(uint64_t(totalRate) * 100 / 105) - int64_t(out.audio);
    out.averageVideo = video > 0 ? uint32_t(video / 400 * 400) : 0;
    return kOk;
}

uint32_t EncoderStatusBit(VrRecResource* rec, bool encoderInterface, RecStatusQuery query) {
    if (!rec || !encoderInterface) return 0;
    PiStatusRecord status{};
    uint8_t extra[16] = {};
    if (query(rec, &status, extra) < 0) return 0;
    const uint32_t s = status.state;
    const bool canEncode = s == 2 || (s >= 4 && s <= 12) || s == 16 || s == 17;
    // Outside these states the bit reads 0, whatever the extra data holds.
    return canEncode ? (Get32(extra, 0) >> 16) & 1 : 0;
}

}  // namespace vr::service
