// The binding of the board's control library "AVerAPI.dll" (AVerAPI.so
// beside the program): loaded by name, each entry point looked up by name
// at every call, its answers turned into what the TV engine reads. A call
// on a library that is not loaded, or whose entry point is missing, gets
// the answer its caller reads as a failure. The operations the capture
// graph builds on it (open and close the board, tune, TV sound, encoder
// parameters) follow the class.
#pragma once

#include <cstdint>
#include <string>

#include "platform/board/aver_api.h"
#include "platform/clock/clock.h"
#include "platform/com/result.h"
#include "platform/dynlib/dynlib.h"

namespace kiso::tvapi {

inline constexpr const char* kAverLibraryName = "AVerAPI.dll";

class CAverApi {
public:
    explicit CAverApi(clock::Clock& clock = clock::SystemClock()) : clock_(clock) {}
    CAverApi(const CAverApi&) = delete;
    CAverApi& operator=(const CAverApi&) = delete;
    ~CAverApi() = default;  // the library object unloads what it holds

    // 1 when the named library was loaded; 0 for no name, a failed load, or
    // a library already loaded.
    int Load(const char* name);
    // 1 when nothing was loaded or the library was let go.
    int Unload();
    bool loaded() const { return lib_.loaded(); }

    // 0 = success; waits 1000 ms after the call.
    int HWInit();
    // Waits 1000 ms after the call.
    void Free();
    // 1 when the query worked; then `ready` non-zero = the firmware runs.
    int IsFWComplete(int32_t* ready);
    // Non-zero = success.
    int SetFreq(int32_t khz);
    // Non-zero = the query worked; then `present` non-zero = a signal.
    int IsSignalPresent(int32_t* present);
    // 0 = success.
    int SetTVSystem(int32_t system);
    int SetStreamType(int32_t type);
    int SetAudioSampleRate(int32_t rate);
    int SetAudioMode(int32_t mode);
    int SetAudioBitRate(int32_t kbps);
    int SetClosedGOP(int32_t closed);
    int SetVideoResolution(int32_t width, int32_t height);
    int SetGOPStructure(int32_t size, int32_t m);
    int SetVideoBitRate(int32_t variable, int32_t average, int32_t peak);
    int SetMPEGParam(const TVAPI_MPEG_PARAM& param);
    // 1 = success; mode 1 (mono) is asked of the library as 2 (stereo).
    int SetTVAudioMode(int32_t mode);
    // Non-zero = success.
    int SyncSettingsPCToTV();
    // Non-zero = the query worked; then `available` is the answer.
    int Is3DYCGRAvailable(int32_t* available);

    // The encoder's defaults, in order, up to the first call that does not
    // answer 0, whose answer is returned.
    int SetDefaults();
    // An effect flag the board takes as it is: always success (1).
    int SetEffect(int32_t flag);

private:
    // The entry point, or null when no library is loaded or it lacks it.
    template <class Fn>
    Fn* Entry(const char* name) const {
        Fn* fn = nullptr;
        if (!lib_.loaded() || lib_.Function(name, fn) != dynlib::Result::Ok) return nullptr;
        return fn;
    }
    int CallSetter(const char* name, int32_t value);

    clock::Clock& clock_;
    dynlib::Library lib_;
};

// ---- the board operations of the capture graph ----

// The TV sound modes.
inline constexpr int32_t kTvAudioMono = 1, kTvAudioStereo = 2, kTvAudioLangA = 16, kTvAudioLangB = 32,
                         kTvAudioLangC = 64;

// Loads the library (the board's own unless another is named), initialises the hardware, waits for the firmware (60
// polls, 500 ms after each that does not report it ready) and sets the
// encoder's defaults; E_FAIL when any step fails.
com::HRESULT OpenBoard(CAverApi& api, clock::Clock& clock, const char* library = kAverLibraryName);
// Frees the board and the library; E_FAIL when the library stays.
com::HRESULT CloseBoard(CAverApi& api);
// Tunes and looks for a signal: up to 5 times, 100 ms and a query. E_FAIL
// when the tuning fails; otherwise S_OK, `signal` 1 when one was found.
com::HRESULT Tune(CAverApi& api, clock::Clock& clock, int32_t khz, int32_t* signal);
// Mono, stereo and the three language modes; E_INVALIDARG for any other.
com::HRESULT SetTVAudioMode(CAverApi& api, int32_t mode);
// E_FAIL unless the capture graph has its graph and builder; E_POINTER
// without a record.
com::HRESULT SetMpegParam(CAverApi& api, bool graph_built, const TVAPI_MPEG_PARAM* param);

// The record the engine passes for a recording size and video rate: the
// rate in both 16-bit halves of its word 4.
TVAPI_MPEG_PARAM MakeMpegParam(int32_t width, int32_t height, int32_t video_kbps);

}  // namespace kiso::tvapi
