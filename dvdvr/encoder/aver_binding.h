// The board control library bound by the board encoder module: the library
// ("AverApi.dll", here AverApi.so) loaded from a folder, and one entry for
// each AVER_* call it uses, bound name by name. A name the library lacks
// leaves its entry empty, and a call through an empty entry answers the
// call's failure value instead of calling anything.
#pragma once

#include <memory>
#include <string>

#include "platform/board/aver_api.h"
#include "platform/dynlib/dynlib.h"

namespace kiso::vr {

// The answers a call gives when its entry is empty: the setters and getters
// that succeed with 0 fail with 1, those that succeed with non-zero fail
// with 0.
inline constexpr int kAverZeroFail = 1;
inline constexpr int kAverTrueFail = 0;

struct AverEntries {
    decltype(&::AVER_Free) Free = nullptr;
    decltype(&::AVER_Get3DYC) Get3DYC = nullptr;
    decltype(&::AVER_GetAudioBitRate) GetAudioBitRate = nullptr;
    decltype(&::AVER_GetAudioMode) GetAudioMode = nullptr;
    decltype(&::AVER_GetAudioSampleRate) GetAudioSampleRate = nullptr;
    decltype(&::AVER_GetBalance) GetBalance = nullptr;
    decltype(&::AVER_GetBass) GetBass = nullptr;
    decltype(&::AVER_GetClosedGOP) GetClosedGOP = nullptr;
    decltype(&::AVER_GetGOPStructure) GetGOPStructure = nullptr;
    decltype(&::AVER_GetGhostReducer) GetGhostReducer = nullptr;
    decltype(&::AVER_GetMPEGParam) GetMPEGParam = nullptr;
    decltype(&::AVER_GetNEC61151Status) GetNEC61151Status = nullptr;
    decltype(&::AVER_GetStreamType) GetStreamType = nullptr;
    decltype(&::AVER_GetTVSystem) GetTVSystem = nullptr;
    decltype(&::AVER_GetTreble) GetTreble = nullptr;
    decltype(&::AVER_GetVideoBitRate) GetVideoBitRate = nullptr;
    decltype(&::AVER_GetVideoResolution) GetVideoResolution = nullptr;
    decltype(&::AVER_GetVolume) GetVolume = nullptr;
    decltype(&::AVER_HWInit) HWInit = nullptr;
    decltype(&::AVER_Is3DYCGRAvailable) Is3DYCGRAvailable = nullptr;
    decltype(&::AVER_IsSignalPresent) IsSignalPresent = nullptr;
    decltype(&::AVER_Set3DYC) Set3DYC = nullptr;
    decltype(&::AVER_SetAudioBitRate) SetAudioBitRate = nullptr;
    decltype(&::AVER_SetAudioMode) SetAudioMode = nullptr;
    decltype(&::AVER_SetAudioSampleRate) SetAudioSampleRate = nullptr;
    decltype(&::AVER_SetBalance) SetBalance = nullptr;
    decltype(&::AVER_SetBass) SetBass = nullptr;
    decltype(&::AVER_SetClosedGOP) SetClosedGOP = nullptr;
    decltype(&::AVER_SetFreq) SetFreq = nullptr;
    decltype(&::AVER_SetGOPStructure) SetGOPStructure = nullptr;
    decltype(&::AVER_SetGhostReducer) SetGhostReducer = nullptr;
    decltype(&::AVER_SetMPEGParam) SetMPEGParam = nullptr;
    decltype(&::AVER_SetStreamType) SetStreamType = nullptr;
    decltype(&::AVER_SetTVSystem) SetTVSystem = nullptr;
    decltype(&::AVER_SetTreble) SetTreble = nullptr;
    decltype(&::AVER_SetVideoBitRate) SetVideoBitRate = nullptr;
    decltype(&::AVER_SetVideoResolution) SetVideoResolution = nullptr;
    decltype(&::AVER_SetVolume) SetVolume = nullptr;
    decltype(&::AVER_SyncSettingsPCToTV) SyncSettingsPCToTV = nullptr;
    decltype(&::AVER_SetCombFilter) SetCombFilter = nullptr;
    decltype(&::AVER_GetCombFilter) GetCombFilter = nullptr;
    decltype(&::AVER_GetAvailableTVAudioMode) GetAvailableTVAudioMode = nullptr;
    decltype(&::AVER_GetTVAudioMode) GetTVAudioMode = nullptr;
    decltype(&::AVER_SetTVAudioMode) SetTVAudioMode = nullptr;
};

// The number of AVER_* calls bound.
inline constexpr int kAverEntryCount = 44;

class AverBinding {
public:
    // Loads "AverApi.dll" from the folder and binds every entry it has;
    // null when the library cannot be loaded.
    static std::unique_ptr<AverBinding> Create(const std::string& folder);

    AverBinding(const AverBinding&) = delete;
    AverBinding& operator=(const AverBinding&) = delete;
    // Frees the library.
    ~AverBinding() = default;

    // The entry's answer, or `fail` when the entry is empty.
    template <typename Fn, typename... A>
    int Call(Fn* entry, int fail, A... args) const {
        return entry ? entry(args...) : fail;
    }

    const AverEntries& fn() const { return entries_; }
    // How many entries the library filled.
    int bound() const { return bound_; }

private:
    AverBinding() = default;

    dynlib::Library library_;
    AverEntries entries_;
    int bound_ = 0;
};

}  // namespace kiso::vr
