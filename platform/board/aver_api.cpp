// AverApi.so over the process's board.
#include "platform/board/aver_api.h"

#include <string>

#include "platform/board/board.h"

// Exports a flat C interface over the one board object of the process and keeps no state of its
// own. Each call names itself to the board through Enter and then either acts on the board or goes
// through a shared helper. Encoder setters read the whole settings record, change their part and
// write it back, so the other settings stay as they were. Getters refuse a null output pointer
// before the board is entered. Success is 0 in some calls and 1 in others, so a call must use the
// constant pair its callers expect.
#define AVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using kiso::board::Board;
using kiso::board::EncoderSettings;
using kiso::board::kOk;

// The answers of the two conventions.
constexpr int kZeroOk = 0, kZeroFail = 1;   // 0 = success
// The pairs are mirror images: kZeroOk equals kTrueFail. Taking a constant from the wrong pair
// still compiles and turns success into failure for the caller.
constexpr int kTrueOk = 1, kTrueFail = 0;   // non-zero = success

// The board when the call may go on (logged; false when a test made it fail).
Board* Enter(const std::string& call) {
    // A missing board and a refused call both come back as null, so callers need one test for the
    // two cases.
    Board* b = KisoBoard_Instance();
    return b != nullptr && b->Enter(call) ? b : nullptr;
}

// Builds the text for the call log: "AVER_SetGOPStructure" with {15, 3} gives
// "AVER_SetGOPStructure 15 3".
std::string Args(const char* name, std::initializer_list<long> values) {
    std::string out = name;
    for (long v : values) out += " " + std::to_string(v);
    return out;
}

// Changes the encoder settings kept for the next run.
template <class Fn>
int ChangeEncoder(Board* b, Fn change) {
    // Callers pass the result of Enter directly, so the call has been announced by the time this
    // test runs, even if the change is then refused.
    if (b == nullptr) return kZeroFail;
    // The change works on a copy. When it returns false, SetEncoder is not reached and the board
    // keeps its settings.
    EncoderSettings s = b->GetEncoder();
    if (!change(s)) return kZeroFail;
    return b->SetEncoder(s) == kOk ? kZeroOk : kZeroFail;
}

// The read function cannot report failure and writes through the caller's pointers, so those must
// be tested before this is called.
template <class Fn>
int ReadEncoder(Board* b, Fn read) {
    // Without a board the outputs stay untouched.
    if (b == nullptr) return kZeroFail;
    read(b->GetEncoder());
    return kZeroOk;
}

// No range test here: the value goes to the board as given, and each result other than kOk becomes
// 0, so the caller cannot tell a bad value from a board that is not ready.
int SetLevel(const char* name, kiso::board::SoundControl control, int32_t v) {
    Board* b = Enter(Args(name, {v}));
    return b != nullptr && b->SetSound(control, v) == kOk ? kTrueOk : kTrueFail;
}

int GetLevel(const char* name, kiso::board::SoundControl control, int32_t* v) {
    // A null pointer skips Enter, so such a call does not reach the board or its log.
    Board* b = v != nullptr ? Enter(name) : nullptr;
    // The board fills a local, and the caller's variable is written only after success.
    int value = 0;
    if (b == nullptr || b->GetSound(control, &value) != kOk) return kTrueFail;
    *v = value;
    return kTrueOk;
}

// The value is passed on unchanged, not reduced to 0 or 1.
int SetOption(const char* name, kiso::board::VideoOption option, int32_t on) {
    Board* b = Enter(Args(name, {on}));
    return b != nullptr && b->SetOption(option, on) == kOk ? kTrueOk : kTrueFail;
}

// Works as GetLevel does: the caller's variable changes only when the board answers kOk.
int GetOption(const char* name, kiso::board::VideoOption option, int32_t* on) {
    Board* b = on != nullptr ? Enter(name) : nullptr;
    int value = 0;
    if (b == nullptr || b->GetOption(option, &value) != kOk) return kTrueFail;
    *on = value;
    return kTrueOk;
}

}  // namespace

AVER_EXPORT int AVER_HWInit() {
    Board* b = Enter("AVER_HWInit");
    return b != nullptr && b->Init() == kOk ? kZeroOk : kZeroFail;
}

// Reports success even when there is no board or the call was refused, since Free itself has no
// result.
AVER_EXPORT int AVER_Free() {
    if (Board* b = Enter("AVER_Free")) b->Free();
    return kZeroOk;
}

// The return value says only that the question could be asked; success with *ready at 0 means the
// firmware is not ready yet.
AVER_EXPORT int AVER_IsFWComplete(int32_t* ready) {
    Board* b = ready != nullptr ? Enter("AVER_IsFWComplete") : nullptr;
    if (b == nullptr) return kZeroFail;
    *ready = b->FirmwareReady() ? 1 : 0;
    return kZeroOk;
}

AVER_EXPORT int AVER_SetFreq(int32_t khz, int32_t* unused) {
    // Cleared before the board is entered, so it reads 0 even when tuning fails. Null is allowed
    // here.
    if (unused != nullptr) *unused = 0;
    Board* b = Enter(Args("AVER_SetFreq", {khz}));
    // The sign test must precede the cast: -1 would otherwise turn into 4294967295 kHz.
    return b != nullptr && khz > 0 && b->Tune(static_cast<uint32_t>(khz)) == kOk ? kTrueOk : kTrueFail;
}

// Having no signal is a successful answer: the call returns 1 with *present at 0.
AVER_EXPORT int AVER_IsSignalPresent(int32_t* present) {
    Board* b = present != nullptr ? Enter("AVER_IsSignalPresent") : nullptr;
    if (b == nullptr) return kTrueFail;
    *present = b->SignalPresent() ? 1 : 0;
    return kTrueOk;
}

AVER_EXPORT int AVER_SetTVSystem(int32_t system) {
    Board* b = Enter(Args("AVER_SetTVSystem", {system}));
    // Only the two values of TvSystem may reach the cast below; others are refused, though the
    // call has been entered by then.
    if (b == nullptr || (system != 0 && system != 1)) return kZeroFail;
    return b->SetTvSystem(static_cast<kiso::board::TvSystem>(system)) == kOk ? kZeroOk : kZeroFail;
}

AVER_EXPORT int AVER_GetTVSystem(int32_t* system) {
    Board* b = system != nullptr ? Enter("AVER_GetTVSystem") : nullptr;
    if (b == nullptr) return kZeroFail;
    *system = static_cast<int32_t>(b->GetTvSystem());
    return kZeroOk;
}

// The type is stored as given; refusing a value is left to SetEncoder.
AVER_EXPORT int AVER_SetStreamType(int32_t type) {
    return ChangeEncoder(Enter(Args("AVER_SetStreamType", {type})), [&](EncoderSettings& s) {
        s.stream_type = type;
        return true;
    });
}

AVER_EXPORT int AVER_GetStreamType(int32_t* type) {
    // The null test comes first because the arguments of ReadEncoder, Enter among them, are
    // evaluated before its body runs.
    return type == nullptr ? kZeroFail
                           : ReadEncoder(Enter("AVER_GetStreamType"),
                                         [&](const EncoderSettings& s) { *type = s.stream_type; });
}

AVER_EXPORT int AVER_SetVideoResolution(int32_t width, int32_t height) {
    // Both sizes go to the board in one SetEncoder, so it is not handed a new width with the old
    // height.
    return ChangeEncoder(Enter(Args("AVER_SetVideoResolution", {width, height})), [&](EncoderSettings& s) {
        s.width = width;
        s.height = height;
        return true;
    });
}

AVER_EXPORT int AVER_GetVideoResolution(int32_t* width, int32_t* height) {
    // Both pointers are required; if one is null, neither is written.
    if (width == nullptr || height == nullptr) return kZeroFail;
    return ReadEncoder(Enter("AVER_GetVideoResolution"), [&](const EncoderSettings& s) {
        *width = s.width;
        *height = s.height;
    });
}

// `rates` holds the average in its low half and, when given there, the peak
// in its high half; otherwise the peak is the third argument.
AVER_EXPORT int AVER_SetVideoBitRate(int32_t variable, int32_t rates, int32_t peak_kbps) {
    return ChangeEncoder(Enter(Args("AVER_SetVideoBitRate", {variable, rates, peak_kbps})), [&](EncoderSettings& s) {
        // Unsigned, so the shift below brings in zeros even when the top bit is set. Example:
        // 0x1F400FA0 holds peak 8000 and average 4000.
        const auto word = static_cast<uint32_t>(rates);
        const int average = static_cast<int>(word & 0xFFFF);
        // A positive third argument wins over the high half: 0x1F400FA0 with 9000 gives peak 9000,
        // with 0 it gives 8000.
        const int peak = peak_kbps > 0 ? peak_kbps : static_cast<int>(word >> 16);
        // The flag comes from the argument alone, unlike in AVER_SetMPEGParam, which derives it
        // from the rates.
        s.variable_rate = variable != 0;
        s.video_kbps = average;
        // With no peak from either place, the average serves as peak: rates 4000 and third
        // argument 0 give 4000 for both.
        s.video_peak_kbps = peak > 0 ? peak : average;
        return true;
    });
}

AVER_EXPORT int AVER_GetVideoBitRate(int32_t* variable, int32_t* rates, int32_t* peak_kbps) {
    if (variable == nullptr || rates == nullptr || peak_kbps == nullptr) return kZeroFail;
    // The peak is returned twice, packed and on its own. Average 6000 and peak 8000 give rates
    // 0x1F401770, a form AVER_SetVideoBitRate takes back.
    return ReadEncoder(Enter("AVER_GetVideoBitRate"), [&](const EncoderSettings& s) {
        *variable = s.variable_rate ? 1 : 0;
        *rates = static_cast<int32_t>(static_cast<uint32_t>(s.video_peak_kbps) << 16 |
                                      static_cast<uint32_t>(s.video_kbps));
        *peak_kbps = s.video_peak_kbps;
    });
}

AVER_EXPORT int AVER_SetGOPStructure(int32_t size, int32_t m) {
    return ChangeEncoder(Enter(Args("AVER_SetGOPStructure", {size, m})), [&](EncoderSettings& s) {
        s.gop_size = size;
        s.gop_m = m;
        return true;
    });
}

AVER_EXPORT int AVER_GetGOPStructure(int32_t* size, int32_t* m) {
    if (size == nullptr || m == nullptr) return kZeroFail;
    return ReadEncoder(Enter("AVER_GetGOPStructure"), [&](const EncoderSettings& s) {
        *size = s.gop_size;
        *m = s.gop_m;
    });
}

AVER_EXPORT int AVER_SetClosedGOP(int32_t closed) {
    return ChangeEncoder(Enter(Args("AVER_SetClosedGOP", {closed})), [&](EncoderSettings& s) {
        s.closed_gop = closed != 0;
        // Refuses values other than 0 and 1. For 2 the line above has changed the copy, but
        // returning false discards it.
        return closed == 0 || closed == 1;
    });
}

AVER_EXPORT int AVER_GetClosedGOP(int32_t* closed) {
    return closed == nullptr ? kZeroFail
                             : ReadEncoder(Enter("AVER_GetClosedGOP"),
                                           [&](const EncoderSettings& s) { *closed = s.closed_gop ? 1 : 0; });
}

AVER_EXPORT int AVER_SetAudioSampleRate(int32_t rate) {
    return ChangeEncoder(Enter(Args("AVER_SetAudioSampleRate", {rate})), [&](EncoderSettings& s) {
        s.audio_rate = rate;
        return true;
    });
}

AVER_EXPORT int AVER_GetAudioSampleRate(int32_t* rate) {
    return rate == nullptr ? kZeroFail
                           : ReadEncoder(Enter("AVER_GetAudioSampleRate"),
                                         [&](const EncoderSettings& s) { *rate = s.audio_rate; });
}

AVER_EXPORT int AVER_SetAudioBitRate(int32_t kbps) {
    return ChangeEncoder(Enter(Args("AVER_SetAudioBitRate", {kbps})), [&](EncoderSettings& s) {
        s.audio_kbps = kbps;
        return true;
    });
}

AVER_EXPORT int AVER_GetAudioBitRate(int32_t* kbps) {
    return kbps == nullptr ? kZeroFail
                           : ReadEncoder(Enter("AVER_GetAudioBitRate"),
                                         [&](const EncoderSettings& s) { *kbps = s.audio_kbps; });
}

AVER_EXPORT int AVER_SetAudioMode(int32_t mode) {
    return ChangeEncoder(Enter(Args("AVER_SetAudioMode", {mode})), [&](EncoderSettings& s) {
        s.audio_mode = mode;
        return true;
    });
}

AVER_EXPORT int AVER_GetAudioMode(int32_t* mode) {
    return mode == nullptr ? kZeroFail
                           : ReadEncoder(Enter("AVER_GetAudioMode"),
                                         [&](const EncoderSettings& s) { *mode = s.audio_mode; });
}

// The record comes by value, so there is no pointer to test. Stream type and audio mode are not
// taken from it and keep their earlier values.
AVER_EXPORT int AVER_SetMPEGParam(TVAPI_MPEG_PARAM p) {
    namespace w = kiso::board::mpeg_param;
    // The log gets only width, height and the average rate, without the peak in the high half.
    return ChangeEncoder(Enter(Args("AVER_SetMPEGParam", {p.word[w::kWidth], p.word[w::kHeight],
                                                          p.word[w::kVideoKbps] & 0xFFFF})),
                         [&](EncoderSettings& s) {
                             const auto rates = static_cast<uint32_t>(p.word[w::kVideoKbps]);
                             s.audio_rate = p.word[w::kAudioRate];
                             s.audio_kbps = p.word[w::kAudioKbps];
                             s.video_kbps = static_cast<int>(rates & 0xFFFF);
                             s.video_peak_kbps = static_cast<int>(rates >> 16);
                             // Must run before the comparison below: a plain 4000 has a zero high
                             // half, and peak 0 against average 4000 would count as variable.
                             if (s.video_peak_kbps == 0) s.video_peak_kbps = s.video_kbps;
                             // Variable means that the two rates differ: 0x1F400FA0 (8000 and
                             // 4000) is variable, a plain 4000 is constant.
                             s.variable_rate = s.video_peak_kbps != s.video_kbps;
                             s.gop_size = p.word[w::kGopSize];
                             s.gop_m = p.word[w::kGopM];
                             s.width = p.word[w::kWidth];
                             s.height = p.word[w::kHeight];
                             // Each non-zero word counts as closed, while AVER_SetClosedGOP
                             // accepts only 0 and 1.
                             s.closed_gop = p.word[w::kClosedGop] != 0;
                             return true;
                         });
}

AVER_EXPORT int AVER_GetMPEGParam(TVAPI_MPEG_PARAM* p) {
    namespace w = kiso::board::mpeg_param;
    if (p == nullptr) return kZeroFail;
    return ReadEncoder(Enter("AVER_GetMPEGParam"), [&](const EncoderSettings& s) {
        *p = TVAPI_MPEG_PARAM{};
        // The record was cleared just above, so words that get no setting below read 0.
        p->word[w::kAudioRate] = s.audio_rate;
        p->word[w::kAudioKbps] = s.audio_kbps;
        // Peak in the high half, average in the low half, as AVER_SetMPEGParam unpacks them. A
        // constant 4000 gives 0x0FA00FA0, which reads back as constant because the halves match.
        p->word[w::kVideoKbps] =
            static_cast<int32_t>(static_cast<uint32_t>(s.video_peak_kbps) << 16 | static_cast<uint32_t>(s.video_kbps));
        p->word[w::kGopSize] = s.gop_size;
        p->word[w::kGopM] = s.gop_m;
        p->word[w::kWidth] = s.width;
        p->word[w::kHeight] = s.height;
        p->word[w::kClosedGop] = s.closed_gop ? 1 : 0;
    });
}

AVER_EXPORT int AVER_SetTVAudioMode(int32_t mode) {
    // The mode goes to the board untested; its values are the kSound bits, such as 0x10 for the
    // main language.
    Board* b = Enter(Args("AVER_SetTVAudioMode", {mode}));
    return b != nullptr && b->SetTvSoundMode(mode) == kOk ? kZeroOk : kZeroFail;
}

AVER_EXPORT int AVER_GetTVAudioMode(int32_t* mode) {
    Board* b = mode != nullptr ? Enter("AVER_GetTVAudioMode") : nullptr;
    if (b == nullptr) return kZeroFail;
    *mode = b->GetTvSoundMode();
    return kZeroOk;
}

// The answer is a set of kSound bits, so several may be set at once: mono with stereo is 0x03.
AVER_EXPORT int AVER_GetAvailableTVAudioMode(int32_t* modes) {
    Board* b = modes != nullptr ? Enter("AVER_GetAvailableTVAudioMode") : nullptr;
    if (b == nullptr) return kZeroFail;
    *modes = b->AvailableTvSoundModes();
    return kZeroOk;
}

// The sound decoder's status: the sound modes it detects in the broadcast.
AVER_EXPORT int AVER_GetNEC61151Status(int32_t* status) {
    // Asks the board the same question as AVER_GetAvailableTVAudioMode, but enters under its own
    // name.
    Board* b = status != nullptr ? Enter("AVER_GetNEC61151Status") : nullptr;
    if (b == nullptr) return kZeroFail;
    *status = b->AvailableTvSoundModes();
    return kZeroOk;
}

// The four level pairs differ only in name and control. They answer 1 for success, unlike the TV
// sound mode calls above.
AVER_EXPORT int AVER_SetVolume(int32_t v) { return SetLevel("AVER_SetVolume", kiso::board::SoundControl::Volume, v); }
AVER_EXPORT int AVER_GetVolume(int32_t* v) { return GetLevel("AVER_GetVolume", kiso::board::SoundControl::Volume, v); }
AVER_EXPORT int AVER_SetBalance(int32_t v) { return SetLevel("AVER_SetBalance", kiso::board::SoundControl::Balance, v); }
AVER_EXPORT int AVER_GetBalance(int32_t* v) { return GetLevel("AVER_GetBalance", kiso::board::SoundControl::Balance, v); }
AVER_EXPORT int AVER_SetBass(int32_t v) { return SetLevel("AVER_SetBass", kiso::board::SoundControl::Bass, v); }
AVER_EXPORT int AVER_GetBass(int32_t* v) { return GetLevel("AVER_GetBass", kiso::board::SoundControl::Bass, v); }
AVER_EXPORT int AVER_SetTreble(int32_t v) { return SetLevel("AVER_SetTreble", kiso::board::SoundControl::Treble, v); }
AVER_EXPORT int AVER_GetTreble(int32_t* v) { return GetLevel("AVER_GetTreble", kiso::board::SoundControl::Treble, v); }

AVER_EXPORT int AVER_Is3DYCGRAvailable(int32_t* available) {
    Board* b = available != nullptr ? Enter("AVER_Is3DYCGRAvailable") : nullptr;
    if (b == nullptr) return kTrueFail;
    *available = b->OptionsAvailable() ? 1 : 0;
    return kTrueOk;
}

// This pair and the AVER_SetCombFilter pair drive the same option, so a value set through one
// shows in the other; only the entered names differ.
AVER_EXPORT int AVER_Set3DYC(int32_t on) { return SetOption("AVER_Set3DYC", kiso::board::VideoOption::CombFilter, on); }
AVER_EXPORT int AVER_Get3DYC(int32_t* on) { return GetOption("AVER_Get3DYC", kiso::board::VideoOption::CombFilter, on); }
AVER_EXPORT int AVER_SetCombFilter(int32_t on) {
    return SetOption("AVER_SetCombFilter", kiso::board::VideoOption::CombFilter, on);
}
AVER_EXPORT int AVER_GetCombFilter(int32_t* on) {
    return GetOption("AVER_GetCombFilter", kiso::board::VideoOption::CombFilter, on);
}
AVER_EXPORT int AVER_SetGhostReducer(int32_t on) {
    return SetOption("AVER_SetGhostReducer", kiso::board::VideoOption::GhostReducer, on);
}
AVER_EXPORT int AVER_GetGhostReducer(int32_t* on) {
    return GetOption("AVER_GetGhostReducer", kiso::board::VideoOption::GhostReducer, on);
}

AVER_EXPORT int AVER_SyncSettingsPCToTV() {
    Board* b = Enter("AVER_SyncSettingsPCToTV");
    // The board's negative codes are folded to 0 here, and success is 1.
    return b != nullptr && b->SaveSettings() == kOk ? kTrueOk : kTrueFail;
}
