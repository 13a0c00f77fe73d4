// CTimeShift: recording into the buffer file and playing it back behind
// real time.
#pragma once

#include <string>

#include "tv/app/engine_interfaces.h"
#include "tv/app/engine_state.h"

namespace kiso::tvapp {

// The seven values a timeshift starts with.
struct TimeShiftParams {
    int32_t kind = 2;
    int32_t video_kbps = 0;
    int32_t audio_bps = 0;
    int32_t tuning = 0;
    int32_t display = 0;
    int32_t input_kind = 1;  // 1 tuner, 2 video, 3 S-video
    int32_t thumbnails = 0;
    int32_t reserved = 0;
};
static_assert(sizeof(TimeShiftParams) == 32);

class CTimeShift : public ITimeShift, public CTVApiBase {
public:
    int SetFileName(const char* file) override;
    int SetParams(const int32_t* block) override;
    int Start() override;
    int Stop() override;
    int Play() override;
    int Pause() override;
    int ClearFile() override;
    int SetPosition(int64_t position) override;
    int GetPosition(int64_t* position) override;
    int GetDuration(int64_t* duration) override;

    int SetParams(const TimeShiftParams& params);
    const std::string& BufferFile() const { return buffer_; }
    const TimeShiftParams& Params() const { return params_; }

private:
    // Closes both halves after a failure; 0.
    int CloseBoth();

    std::string buffer_;
    TimeShiftParams params_;
};

}  // namespace kiso::tvapp
