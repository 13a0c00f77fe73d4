// CTVAdjust: input, audio mode, video window, picture settings, tuning and
// frequencies.
#pragma once

#include "tv/app/engine_interfaces.h"
#include "tv/app/engine_state.h"

namespace kiso::tvapp {

struct PictureValues {
    int32_t brightness = 50, contrast = 50, hue = 50, saturation = 50;
};

class CTVAdjust : public ITVAdjust, public CTVApiBase {
public:
    int SelectInput(int kind) override;
    int SetVoiceMode(int mode) override;
    int AdjustUnnamed(int) override { return 1; }
    int SetVideoWindowPos(int x, int y, int width, int height) override;
    int LoadPictureRanges() override;

    int TuneChannel(int tuning, int display);
    int SetPictureProperties(int b, int c, int h, int s);
    static int GetDefaultPictureProperties(int32_t* b, int32_t* c, int32_t* h, int32_t* s);
    int SetVisible(int on);
    int SetOwnerWindow(TVAPI_HWND window);
    int SetWide(int on);
    int StartAutoTuning(int32_t* buffer, int32_t* count, int band, TVAPI_HWND window);
    int GetChannelFrequency(int band, int channel);
    int GetDefaultChannelFrequency(int band, int channel);
    int SetChannelFrequency(int band, int channel, int frequency);
    int SetTitleFontSize(int size);
    // The broadcast's best audio mode: 8 stereo, 4 mono, 3 main and sub,
    // 2 sub, 0 not reported.
    int GetBestVoiceMode();
    // The engine's band of a band (1 terrestrial, 2 cable); -1 for others.
    static int ApiBand(int band);
};

}  // namespace kiso::tvapp
