/*
 * Passes input, channel, audio, picture and frequency settings to the engine through the handle in
 * State(), turning the program's numbers into the engine's on the way. Methods that set something
 * answer 1 or 0. The picture settings depend on an order: LoadPictureRanges fills State().ranges,
 * and SetPictureProperties scales its percentages with them.
 */
#include "tv/app/tv_adjust.h"

#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"

namespace kiso::tvapp {

int CTVAdjust::SelectInput(int kind) {
    const int mode = InputModeOf(kind, State().tuning_channel);
    // An input without an engine mode is turned down before the display or the engine is touched.
    if (mode < 0) return 0;
    Surroundings().LcdSetInputMode(mode);
    return Ok(::SetInputMode(State().handle, mode)) ? 1 : 0;
}

int CTVAdjust::SetVoiceMode(int mode) {
    // Modes 1, 2, 3, 4 and 8 become bits 1, 2, 4, 8 and 16. GetBestVoiceMode goes the other way.
    int bits = 0;
    switch (mode) {
    case 1: bits = 1; break;
    case 2: bits = 2; break;
    case 3: bits = 4; break;
    case 4: bits = 8; break;
    case 8: bits = 16; break;
    default: return 0;
    }
    return Ok(::SetVoiceMode(State().handle, bits)) ? 1 : 0;
}

int CTVAdjust::TuneChannel(int tuning, int display) {
    TVAPI_CONTEXT h = State().handle;
    // If the query fails, -1 differs from both possible modes, so the input mode is set below.
    int32_t current = -1;
    Ok(::GetInputMode(h, &current));
    if (CSettingsStore::IsM130Hardware()) Ok(::SetChannel(h, display, tuning % 100));
    // A tuning of 100 or more stands for input mode 3: 113 gives mode 3 and channel 13, while 13
    // gives mode 0 and channel 13.
    const int want = tuning >= 100 ? 3 : 0;
    if (current != want) Ok(::SetInputMode(h, want));
    return Ok(::SetChannel(h, display, tuning % 100)) ? 1 : 0;
}

int CTVAdjust::SetVideoWindowPos(int x, int y, int width, int height) {
    // The hole is given by its edges, the engine's window by position and size.
    PlaceVideoHoleRect({x, y, x + width, y + height});
    return Ok(::SetVideoWindowPos(State().handle, x, y, width, height)) ? 1 : 0;
}

int CTVAdjust::LoadPictureRanges() {
    for (int i = 0; i < 4; ++i) {
        TVAPI_PROPERTY_RANGE r{};
        if (!Ok(::GetVideoPropertyRange(State().handle, i, &r))) return 0;
        PictureRange& p = State().ranges[i];
        p.minimum = r.minimum;
        p.maximum = r.maximum;
        p.step = r.step;
        p.def = r.defaultValue;
        p.scale = (r.maximum - r.minimum) * 0.01;
    }
    return 1;
}

int CTVAdjust::SetPictureProperties(int b, int c, int h, int s) {
    const int values[4] = {b, c, h, s};
    for (int i = 0; i < 4; ++i) {
        const PictureRange& p = State().ranges[i];
        // With a range of 0 to 255 the scale is 2.55, so 50 gives 127.5, cut to 127 before the
        // minimum is added.
        const auto v = static_cast<int32_t>(values[i] * p.scale) + p.minimum;
        if (!Ok(::SetVideoProperty(State().handle, i, v))) return 0;
    }
    return 1;
}

int CTVAdjust::GetDefaultPictureProperties(int32_t* b, int32_t* c, int32_t* h, int32_t* s) {
    // All four pointers are needed; a setting missing from the registry becomes 50.
    if (!b || !c || !h || !s) return 0;
    CRegistryKey custom(keys::kCustom);
    int32_t* outs[4] = {b, c, h, s};
    const char* names[4] = {"vpbright", "vpcontra", "vphue", "vpsatura"};
    for (int i = 0; i < 4; ++i) {
        uint32_t v = 0;
        *outs[i] = custom.ReadDword(kRootLocalMachine, names[i], v) ? static_cast<int32_t>(v) : 50;
    }
    return 1;
}

int CTVAdjust::SetVisible(int on) { return Ok(::SetVisible(State().handle, on)) ? 1 : 0; }
int CTVAdjust::SetOwnerWindow(TVAPI_HWND window) { return Ok(::SetOwnerWindow(State().handle, window)) ? 1 : 0; }
int CTVAdjust::SetWide(int on) { return Ok(::SetWide(State().handle, on)) ? 1 : 0; }

int CTVAdjust::StartAutoTuning(int32_t* buffer, int32_t* count, int band, TVAPI_HWND window) {
    return Ok(::AutoTuningEx(State().handle, buffer, count, band, window, WM_KISO_TVAPI_TUNE_END, nullptr, 1)) ? 1
                                                                                                              : 0;
}

int CTVAdjust::ApiBand(int band) { return band == 1 ? 0 : band == 2 ? 3 : -1; }

int CTVAdjust::GetChannelFrequency(int band, int channel) {
    const int b = ApiBand(band);
    int32_t f = 0;
    // The band is tested first, so -1 never reaches the engine. An answer of 0 means failure.
    if (b < 0 || !Ok(::GetChannelFrequecy(State().handle, b, channel, &f))) return 0;
    return f;
}

int CTVAdjust::GetDefaultChannelFrequency(int band, int channel) {
    const int b = ApiBand(band);
    int32_t f = 0;
    if (b < 0 || !Ok(::GetDefaultChannelFrequecy(State().handle, b, channel, &f))) return 0;
    return f;
}

int CTVAdjust::SetChannelFrequency(int band, int channel, int frequency) {
    const int b = ApiBand(band);
    if (b < 0) return 0;
    return Ok(::SetChannelFrequecy(State().handle, b, channel, frequency)) ? 1 : 0;
}

int CTVAdjust::SetTitleFontSize(int size) {
    Ok(::SetTitleFontSize(State().handle, size));
    return Ok(::SetTelopFontSize(State().handle, 2 * size)) ? 1 : 0;
}

int CTVAdjust::GetBestVoiceMode() {
    int32_t bits = 0;
    if (!Ok(::GetAvailableVoiceMode(State().handle, &bits))) return 0;
    if (bits & 16) return 8;
    if (bits & 8) return 4;
    // Bit 1 is reported as mode 3 as well, so bits 1 and 2 together give 3.
    if (bits & (1 | 4)) return 3;
    if (bits & 2) return 2;
    return 0;
}

}  // namespace kiso::tvapp
