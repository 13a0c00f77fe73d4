// The board's control library, AverApi.so (also found as AVerAPI.so): the
// AVER_* calls over the process's board. Each call answers the way its
// callers read it: most setters 0 for success, the tuning, sound-level and
// video-option calls non-zero for success (see each call).
#pragma once

#include <cstddef>
#include <cstdint>

// The encoder parameters in one record, twelve 32-bit words.
struct TVAPI_MPEG_PARAM {
    int32_t word[12];
};
static_assert(sizeof(TVAPI_MPEG_PARAM) == 48);

namespace kiso::board::mpeg_param {
inline constexpr size_t kAudioRate = 1, kAudioKbps = 2, kVideoKbps = 4, kGopSize = 6, kGopM = 7, kWidth = 8,
                        kHeight = 9, kClosedGop = 11;
}  // namespace kiso::board::mpeg_param

extern "C" {
// Hardware and firmware: 0 success.
int AVER_HWInit();
int AVER_Free();
int AVER_IsFWComplete(int32_t* ready);
// Tuning: non-zero success.
int AVER_SetFreq(int32_t khz, int32_t* unused);
int AVER_IsSignalPresent(int32_t* present);
// Encoder settings (used at the next run): 0 success.
int AVER_SetTVSystem(int32_t system);
int AVER_GetTVSystem(int32_t* system);
int AVER_SetStreamType(int32_t type);
int AVER_GetStreamType(int32_t* type);
int AVER_SetVideoResolution(int32_t width, int32_t height);
int AVER_GetVideoResolution(int32_t* width, int32_t* height);
int AVER_SetVideoBitRate(int32_t variable, int32_t rates, int32_t peak_kbps);
int AVER_GetVideoBitRate(int32_t* variable, int32_t* rates, int32_t* peak_kbps);
int AVER_SetGOPStructure(int32_t size, int32_t m);
int AVER_GetGOPStructure(int32_t* size, int32_t* m);
int AVER_SetClosedGOP(int32_t closed);
int AVER_GetClosedGOP(int32_t* closed);
int AVER_SetAudioSampleRate(int32_t rate);
int AVER_GetAudioSampleRate(int32_t* rate);
int AVER_SetAudioBitRate(int32_t kbps);
int AVER_GetAudioBitRate(int32_t* kbps);
int AVER_SetAudioMode(int32_t mode);
int AVER_GetAudioMode(int32_t* mode);
int AVER_SetMPEGParam(TVAPI_MPEG_PARAM param);
int AVER_GetMPEGParam(TVAPI_MPEG_PARAM* param);
// TV sound: 0 success.
int AVER_SetTVAudioMode(int32_t mode);
int AVER_GetTVAudioMode(int32_t* mode);
int AVER_GetAvailableTVAudioMode(int32_t* modes);
int AVER_GetNEC61151Status(int32_t* status);
// Sound levels: non-zero success.
int AVER_SetVolume(int32_t volume);
int AVER_GetVolume(int32_t* volume);
int AVER_SetBalance(int32_t balance);
int AVER_GetBalance(int32_t* balance);
int AVER_SetBass(int32_t bass);
int AVER_GetBass(int32_t* bass);
int AVER_SetTreble(int32_t treble);
int AVER_GetTreble(int32_t* treble);
// Video options: non-zero success.
int AVER_Is3DYCGRAvailable(int32_t* available);
int AVER_Set3DYC(int32_t on);
int AVER_Get3DYC(int32_t* on);
int AVER_SetCombFilter(int32_t on);
int AVER_GetCombFilter(int32_t* on);
int AVER_SetGhostReducer(int32_t on);
int AVER_GetGhostReducer(int32_t* on);
// Keeps the settings on the board: non-zero success.
int AVER_SyncSettingsPCToTV();
}
