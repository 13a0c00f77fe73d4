// CLiveTV: live preview, recording to the hard disk and still capture. It
// alone opens and closes the process's engine context.
#pragma once

#include <string>

#include "tv/app/engine_interfaces.h"
#include "tv/app/engine_state.h"

namespace kiso::tvapp {

class CLiveTV : public ILiveTV, public CTVApiBase {
public:
    CLiveTV();
    ~CLiveTV() override;

    int SetWindows(TVAPI_HWND owner, TVAPI_HWND notify) override;
    int Uninitialize() override;
    int StartLive() override;
    int StopLive() override;
    int StartRecord(const char* file, int quality) override;
    int StopRecord(int stay_stopped) override;
    int CaptureStill(const char* bitmap_file) override;

    // Channels and input for the next start; size kind 1, 3, 5 sets the
    // capture size code 2, 1, 0.
    void SetTuning(int tuning, int display, int input_kind, int size_kind);
    static int GetCaptureSizeCode(int width, int height);
    // A size kind (1, 3, 5) as a capture size code; other kinds as given.
    static int SizeCodeOfKind(int kind);

    const std::string& FileName() const { return file_name_; }
    bool IsRecording() const { return recording_; }
    int LiveTuning() const { return tuning_; }
    int LiveDisplay() const { return display_; }
    int LiveInputMode() const { return input_mode_; }

protected:
    // Opens capture and sets input and channel (results kept, not checked).
    bool OpenCapture();

    std::string file_name_;
    bool recording_ = false;
    int input_mode_ = 0;
    int tuning_ = 1;
    int display_ = 1;
};

}  // namespace kiso::tvapp
