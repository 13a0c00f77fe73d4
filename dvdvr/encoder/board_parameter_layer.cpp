/*
 * Turns the module's board settings into calls on three targets: the board control library, the
 * crossbar and TV sound filters, and the capture device's own interfaces. Values are checked and
 * unpacked or converted to board units first, then sent through Aver, and the answer is mapped to
 * S_OK or E_FAIL. The layer holds references to the module's filters and binding, so each call
 * sees what is loaded at that moment.
 */
#include "dvdvr/encoder/board_parameter_layer.h"

#include <iterator>

#include "dvdvr/encoder/channel_tables.h"

namespace kiso::vr {

using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_NOTIMPL;
using com::Failed;
using com::S_OK;

namespace {

// The library has two conventions for success, and the helper must match the failure value given
// to Aver: ZeroOk with kAverZeroFail, TrueOk with kAverTrueFail. A mixed pair would report an
// empty entry as success.
HRESULT ZeroOk(int answer) { return answer == 0 ? S_OK : E_FAIL; }
HRESULT TrueOk(int answer) { return answer != 0 ? S_OK : E_FAIL; }

}  // namespace

HRESULT BoardParameterLayer::TuneChannel(uint32_t channel, bool cable) {
    uint32_t hz = 0;
    if (!ReadChannelFrequency(cable, channel, &hz)) return E_INVALIDARG;
    int32_t scratch = 0;
    // The table holds hertz and the board is given thousands, cut off: 55,250,000 becomes 55250.
    // The call wants a second, writable argument, whose result is dropped.
    return TrueOk(Aver(&AverEntries::SetFreq, kAverTrueFail, static_cast<int32_t>(hz / 1000), &scratch));
}

HRESULT BoardParameterLayer::SetTvSound(int32_t mode) {
    return ZeroOk(Aver(&AverEntries::SetTVAudioMode, kAverZeroFail, mode));
}

HRESULT BoardParameterLayer::AvailableTvSound(int32_t* modes) {
    // Asks the TV sound filter, not the control library, so it works without a binding but needs
    // the filter loaded.
    if (!filters_.tv_audio) return E_FAIL;
    return filters_.tv_audio->GetAvailableTVAudioModes(modes);
}

HRESULT BoardParameterLayer::RouteSource(uint32_t source, RouteWhich which) {
    if (source < kBoardSourceTuner || source > kBoardSourceSVideo) return E_FAIL;
    if (!filters_.crossbar) return E_FAIL;
    // Sources 1 to 3 become video inputs 0 to 2 on output 0, and audio inputs 3 to 5 on output 1.
    // S-Video, 3, thus uses inputs 2 and 5.
    const auto input = static_cast<int32_t>(source - 1);
    if (which == RouteWhich::Video || which == RouteWhich::Both) {
        // With Both, a failed video route ends the call before the sound is touched; a failed
        // audio route leaves the new video route in place.
        const HRESULT hr = filters_.crossbar->Route(0, input);
        if (com::Failed(hr)) return hr;
    }
    if (which == RouteWhich::Audio || which == RouteWhich::Both) return filters_.crossbar->Route(1, input + 3);
    return S_OK;
}

HRESULT BoardParameterLayer::ReadPicture(int id, int32_t* value) {
    if (!value) return com::E_POINTER;
    // Must come before the range check, since this id is 100 and would be refused there.
    if (id == kPictureHorizontalLock) {
        auto decoder = filters_.device.As<media::IAMAnalogVideoDecoder>();
        return decoder ? decoder->get_HorizontalLocked(value) : E_FAIL;
    }
    if (id < 0 || id > 4) return E_NOTIMPL;
    auto amp = filters_.device.As<media::IAMVideoProcAmp>();
    if (!amp) return E_FAIL;
    int32_t flags = 0;
    return amp->Get(id, value, &flags);
}

HRESULT BoardParameterLayer::SetPicture(int id, int32_t value) {
    if (id < 0 || id > 4) return E_NOTIMPL;
    auto amp = filters_.device.As<media::IAMVideoProcAmp>();
    if (!amp) return E_FAIL;
    // The manual flag goes with each value, so the property is set to manual control, not left to
    // automatic adjustment.
    return amp->Set(id, value, media::VideoProcAmp_Flags_Manual);
}

HRESULT BoardParameterLayer::ReadAudio(AudioLevel level, int32_t* value) {
    if (!value) return com::E_POINTER;
    using Getter = int (*AverEntries::*)(int32_t*);
    struct Reading {
        Getter entry;
        int32_t (*convert)(int32_t);
    };
    // Rows follow the order of AudioLevel, whose values start at 1; a new level needs its row in
    // the same place.
    static constexpr Reading kReadings[] = {
        {&AverEntries::GetVolume, VolumeFromBoard},
        {&AverEntries::GetBalance, BalanceFromBoard},
        {&AverEntries::GetBass, ToneFromBoard},
        {&AverEntries::GetTreble, ToneFromBoard},
    };
    // The subtraction is unsigned, so a level of 0 wraps to a huge index and fails the range check
    // like one that is too high.
    const auto index = static_cast<size_t>(level) - 1;
    if (index >= std::size(kReadings)) return E_FAIL;
    int32_t v = 0;
    // The board writes to a local, so the caller's value stays as it was on failure. A volume step
    // of -30 is returned as -5000.
    if (Failed(TrueOk(Aver(kReadings[index].entry, kAverTrueFail, &v)))) return E_FAIL;
    *value = kReadings[index].convert(v);
    return S_OK;
}

HRESULT BoardParameterLayer::SetAudio(AudioLevel level, int32_t x) {
    switch (level) {
        case AudioLevel::Volume: return TrueOk(Aver(&AverEntries::SetVolume, kAverTrueFail, VolumeToBoard(x)));
        case AudioLevel::Balance: return TrueOk(Aver(&AverEntries::SetBalance, kAverTrueFail, BalanceToBoard(x)));
        // Tone steps are coarser than percent and both conversions cut off, so a value may not
        // read back the same: -50 is sent as -1, which reads back as -52.
        case AudioLevel::Bass: return TrueOk(Aver(&AverEntries::SetBass, kAverTrueFail, ToneToBoard(x)));
        case AudioLevel::Treble: return TrueOk(Aver(&AverEntries::SetTreble, kAverTrueFail, ToneToBoard(x)));
    }
    return E_FAIL;
}

HRESULT BoardParameterLayer::SetEncoder(EncoderValue what, uint32_t v) {
    switch (what) {
        case EncoderValue::TvSystem: {
            // 525-line codes in bits 0..2, 625-line codes in bits 4..11.
            int32_t system = -1;
            // The low bits are tested first, so a value with bits in both groups counts as system
            // 0. 0x10 gives 1, while 0x8 lies in neither group and fails.
            if (v & 0x7u) system = 0;
            else if (v & 0xFF0u) system = 1;
            if (system < 0) return E_FAIL;
            return ZeroOk(Aver(&AverEntries::SetTVSystem, kAverZeroFail, system));
        }
        case EncoderValue::StreamType:
            if (v < 2 || v > 4) return E_FAIL;
            return ZeroOk(Aver(&AverEntries::SetStreamType, kAverZeroFail, static_cast<int32_t>(v - 2)));
        case EncoderValue::Gop: {
            // Three fields are packed in v: the closed GOP value in bits 16 to 23, then two
            // structure numbers in bits 8 to 15 and 0 to 7, the last stored one too low. 0x010F02
            // sends 1, then 15 and 3. If the first call fails the structure is not sent.
            const HRESULT hr =
                ZeroOk(Aver(&AverEntries::SetClosedGOP, kAverZeroFail, static_cast<int32_t>(v >> 16 & 0xFF)));
            if (com::Failed(hr)) return hr;
            return ZeroOk(Aver(&AverEntries::SetGOPStructure, kAverZeroFail, static_cast<int32_t>(v >> 8 & 0xFF),
                               static_cast<int32_t>((v & 0xFF) + 1)));
        }
        case EncoderValue::Resolution:
            // Low half first, high half second: 0x01E002D0 sends 720 and 480.
            return ZeroOk(Aver(&AverEntries::SetVideoResolution, kAverZeroFail, static_cast<int32_t>(v & 0xFFFF),
                               static_cast<int32_t>(v >> 16)));
        case EncoderValue::BitRate: {
            const int32_t variable = (v >> 16) != (v & 0xFFFF) ? 1 : 0;
            return ZeroOk(Aver(&AverEntries::SetVideoBitRate, kAverZeroFail, variable, static_cast<int32_t>(v),
                               static_cast<int32_t>(v >> 16)));
        }
    }
    return E_FAIL;
}

HRESULT BoardParameterLayer::SetAudioCoding(AudioCoding what, uint32_t v) {
    switch (what) {
        case AudioCoding::SampleRate:
            return ZeroOk(Aver(&AverEntries::SetAudioSampleRate, kAverZeroFail, static_cast<int32_t>(v)));
        case AudioCoding::BitRate:
            return ZeroOk(Aver(&AverEntries::SetAudioBitRate, kAverZeroFail, static_cast<int32_t>(v)));
        case AudioCoding::Mode: {
            int32_t mode = -1;
            // Maps 1, 4 and 8 to board modes 0, 2 and 3; anything else, 2 included, fails before
            // the board is called.
            if (v == 1) mode = 0;
            else if (v == 4) mode = 2;
            else if (v == 8) mode = 3;
            if (mode < 0) return E_FAIL;
            return ZeroOk(Aver(&AverEntries::SetAudioMode, kAverZeroFail, mode));
        }
    }
    return E_FAIL;
}

HRESULT BoardParameterLayer::ReadVideoOption(int id, int32_t* on) {
    if (!on) return com::E_POINTER;
    // The comb filter option goes through the 3DYC entries, not through the separate GetCombFilter
    // and SetCombFilter entries of the binding.
    if (id == kOptionCombFilter) return TrueOk(Aver(&AverEntries::Get3DYC, kAverTrueFail, on));
    if (id == kOptionGhostReducer) return TrueOk(Aver(&AverEntries::GetGhostReducer, kAverTrueFail, on));
    return E_FAIL;
}

HRESULT BoardParameterLayer::SetVideoOption(int id, int32_t on) {
    if (id == kOptionCombFilter) return TrueOk(Aver(&AverEntries::Set3DYC, kAverTrueFail, on));
    if (id == kOptionGhostReducer) return TrueOk(Aver(&AverEntries::SetGhostReducer, kAverTrueFail, on));
    return E_FAIL;
}

HRESULT BoardParameterLayer::OptionsAvailable(int32_t* available) {
    if (!available) return com::E_POINTER;
    return TrueOk(Aver(&AverEntries::Is3DYCGRAvailable, kAverTrueFail, available));
}

}  // namespace kiso::vr
