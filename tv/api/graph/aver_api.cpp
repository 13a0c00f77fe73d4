/*
 * Calls the board's library through entry points looked up by name, and builds the board
 * operations of the capture graph on those calls. Some entries answer 0 for success and others
 * non-zero, so each wrapper picks its own answer for a missing entry, and the free functions turn
 * both conventions into HRESULTs. OpenBoard has to succeed before tuning or encoder settings can
 * reach the board, and CloseBoard undoes it.
 */
#include "tv/api/graph/aver_api.h"

namespace kiso::tvapi {

using namespace std::chrono_literals;
using com::HRESULT;

namespace {

constexpr auto kBoardPause = 1000ms;
constexpr int kFirmwarePolls = 60;
constexpr auto kFirmwarePollPause = 500ms;
constexpr int kSignalPolls = 5;
constexpr auto kSignalPollPause = 100ms;

using Void0 = int();
using Int1 = int(int32_t);
using Int2 = int(int32_t, int32_t);
using Int3 = int(int32_t, int32_t, int32_t);
using Out1 = int(int32_t*);

}  // namespace

int CAverApi::Load(const char* name) {
    // A second Load is refused even for the same name, so Unload has to come before a reload.
    if (name == nullptr || lib_.loaded()) return 0;
    return lib_.Open(name) == dynlib::Result::Ok ? 1 : 0;
}

int CAverApi::Unload() {
    lib_.Close();
    return 1;
}

int CAverApi::HWInit() {
    auto* fn = Entry<Void0>("AVER_HWInit");
    // Success is 0 here, so a missing entry has to answer 1.
    if (!fn) return 1;
    const int answer = fn();
    clock_.Sleep(kBoardPause);
    return answer;
}

void CAverApi::Free() {
    if (auto* fn = Entry<Void0>("AVER_Free")) {
        fn();
        clock_.Sleep(kBoardPause);
    }
}

int CAverApi::IsFWComplete(int32_t* ready) {
    auto* fn = Entry<Out1>("AVER_IsFWComplete");
    if (!fn || !ready) return 0;
    // The library answers 0 for success; this turns it into the 1 that OpenBoard tests for.
    return fn(ready) == 0 ? 1 : 0;
}

int CAverApi::SetFreq(int32_t khz) {
    // A library without the entry cannot tune: a failure, never success.
    auto* fn = Entry<int(int32_t, int32_t*)>("AVER_SetFreq");
    if (!fn) return 0;
    // The entry demands a second, output argument; its value is dropped.
    int32_t unused = 0;
    return fn(khz, &unused);
}

int CAverApi::IsSignalPresent(int32_t* present) {
    auto* fn = Entry<Out1>("AVER_IsSignalPresent");
    if (!fn || !present) return 0;
    return fn(present);
}

int CAverApi::CallSetter(const char* name, int32_t value) {
    auto* fn = Entry<Int1>(name);
    // Setters succeed with 0, so the 1 for a missing entry makes SetDefaults stop and OpenBoard
    // fail.
    return fn ? fn(value) : 1;
}

int CAverApi::SetTVSystem(int32_t v) { return CallSetter("AVER_SetTVSystem", v); }
int CAverApi::SetStreamType(int32_t v) { return CallSetter("AVER_SetStreamType", v); }
int CAverApi::SetAudioSampleRate(int32_t v) { return CallSetter("AVER_SetAudioSampleRate", v); }
int CAverApi::SetAudioMode(int32_t v) { return CallSetter("AVER_SetAudioMode", v); }
int CAverApi::SetAudioBitRate(int32_t v) { return CallSetter("AVER_SetAudioBitRate", v); }
int CAverApi::SetClosedGOP(int32_t v) { return CallSetter("AVER_SetClosedGOP", v); }

int CAverApi::SetVideoResolution(int32_t width, int32_t height) {
    auto* fn = Entry<Int2>("AVER_SetVideoResolution");
    return fn ? fn(width, height) : 1;
}

int CAverApi::SetGOPStructure(int32_t size, int32_t m) {
    auto* fn = Entry<Int2>("AVER_SetGOPStructure");
    return fn ? fn(size, m) : 1;
}

int CAverApi::SetVideoBitRate(int32_t variable, int32_t average, int32_t peak) {
    auto* fn = Entry<Int3>("AVER_SetVideoBitRate");
    return fn ? fn(variable, average, peak) : 1;
}

int CAverApi::SetMPEGParam(const TVAPI_MPEG_PARAM& param) {
    auto* fn = Entry<int(TVAPI_MPEG_PARAM)>("AVER_SetMPEGParam");
    return fn ? fn(param) : 1;
}

int CAverApi::SetTVAudioMode(int32_t mode) {
    auto* fn = Entry<Int1>("AVER_SetTVAudioMode");
    if (!fn) return 0;
    // The library's 0 becomes 1, so here a missing entry must answer 0, unlike in the setters
    // above.
    return fn(mode == kTvAudioMono ? kTvAudioStereo : mode) == 0 ? 1 : 0;
}

int CAverApi::SyncSettingsPCToTV() {
    auto* fn = Entry<Void0>("AVER_SyncSettingsPCToTV");
    return fn ? fn() : 0;
}

int CAverApi::Is3DYCGRAvailable(int32_t* available) {
    auto* fn = Entry<Out1>("AVER_Is3DYCGRAvailable");
    if (!fn || !available) return 0;
    return fn(available);
}

int CAverApi::SetDefaults() {
    if (int r = SetTVSystem(0)) return r;
    if (int r = SetStreamType(0)) return r;
    if (int r = SetVideoResolution(720, 480)) return r;
    if (int r = SetGOPStructure(15, 3)) return r;
    if (int r = SetVideoBitRate(0, 4000, 4000)) return r;
    if (int r = SetAudioSampleRate(48000)) return r;
    if (int r = SetAudioMode(0)) return r;
    if (int r = SetAudioBitRate(224)) return r;
    return SetClosedGOP(1);
}

int CAverApi::SetEffect(int32_t) { return 1; }

HRESULT OpenBoard(CAverApi& api, clock::Clock& clock, const char* library) {
    if (!api.Load(library)) return com::E_FAIL;
    if (api.HWInit() != 0) return com::E_FAIL;
    bool ready = false;
    // At most 60 pauses of 500 ms, about 30 seconds in all. A query that fails ends the wait at
    // once; only a "not ready" answer is polled again. These pauses use the clock passed in, while
    // HWInit pauses on the clock the api was built with.
    for (int poll = 0; poll < kFirmwarePolls && !ready; ++poll) {
        int32_t complete = 0;
        if (!api.IsFWComplete(&complete)) return com::E_FAIL;
        ready = complete != 0;
        if (!ready) clock.Sleep(kFirmwarePollPause);
    }
    if (!ready) return com::E_FAIL;
    return api.SetDefaults() == 0 ? com::S_OK : com::E_FAIL;
}

HRESULT CloseBoard(CAverApi& api) {
    // Free looks its entry up in the loaded library, so it must run before Unload.
    api.Free();
    return api.Unload() ? com::S_OK : com::E_FAIL;
}

HRESULT Tune(CAverApi& api, clock::Clock& clock, int32_t khz, int32_t* signal) {
    // Cleared before tuning, so a failed tune also leaves 0 in the caller's variable.
    if (signal) *signal = 0;
    if (!api.SetFreq(khz)) return com::E_FAIL;
    for (int poll = 0; poll < kSignalPolls; ++poll) {
        clock.Sleep(kSignalPollPause);
        int32_t present = 0;
        // A failed query counts as no signal and the loop goes on. Finding nothing after about 500
        // ms still gives S_OK, since the tuning itself worked.
        if (api.IsSignalPresent(&present) && present) {
            if (signal) *signal = 1;
            break;
        }
    }
    return com::S_OK;
}

HRESULT SetTVAudioMode(CAverApi& api, int32_t mode) {
    switch (mode) {
        case kTvAudioMono:
        case kTvAudioStereo:
        case kTvAudioLangA:
        case kTvAudioLangB:
        case kTvAudioLangC: return api.SetTVAudioMode(mode) ? com::S_OK : com::E_FAIL;
        default: return com::E_INVALIDARG;
    }
}

HRESULT SetMpegParam(CAverApi& api, bool graph_built, const TVAPI_MPEG_PARAM* param) {
    // Checked before the pointer, so a null record without a graph gives E_FAIL, not E_POINTER.
    if (!graph_built) return com::E_FAIL;
    if (!param) return com::E_POINTER;
    return api.SetMPEGParam(*param) == 0 ? com::S_OK : com::E_FAIL;
}

TVAPI_MPEG_PARAM MakeMpegParam(int32_t width, int32_t height, int32_t video_kbps) {
    namespace w = board::mpeg_param;
    TVAPI_MPEG_PARAM p{};
    p.word[w::kAudioRate] = 48000;
    p.word[w::kAudioKbps] = 224;
    // The mask keeps high bits from spilling into the upper half, and the unsigned type keeps the
    // shift defined for rates above 32767. For 4000 (0x0FA0) the word becomes 0x0FA00FA0.
    const auto kbps = static_cast<uint32_t>(video_kbps) & 0xFFFF;
    p.word[w::kVideoKbps] = static_cast<int32_t>(kbps << 16 | kbps);
    p.word[w::kGopSize] = 15;
    p.word[w::kGopM] = 3;
    p.word[w::kWidth] = width;
    p.word[w::kHeight] = height;
    p.word[w::kClosedGop] = 1;
    return p;
}

}  // namespace kiso::tvapi
