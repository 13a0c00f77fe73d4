// CTVController: the viewer's one gateway to the TV engine. It owns the
// engine mode (nothing, live TV, tiles, timeshift, file play), switches
// between modes in a fixed stop-settle-start order and wraps every other
// engine request the viewer makes. It is each of the engine mode classes
// and decides which of them runs.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "platform/clock/clock.h"
#include "tv/app/file_play.h"
#include "tv/app/live_tv.h"
#include "tv/app/tile_view.h"
#include "tv/app/time_shift.h"
#include "tv/app/tv_adjust.h"

namespace kiso::tvapp {

class CTVController : public CLiveTV, public CFilePlay, public CTileView, public CTVAdjust, public CTimeShift {
public:
    explicit CTVController(clock::Clock& clock = clock::SystemClock(), EngineSurroundings* surroundings = nullptr);
    ~CTVController() override;
    CTVController(const CTVController&) = delete;
    CTVController& operator=(const CTVController&) = delete;

    // ---- mode switching and lifetime
    int InitializeApi(TVAPI_HWND owner, TVAPI_HWND notify);
    // -1 on failure; 17 for timeshift, else 0.
    int ChangeMode(int mode);
    int Shutdown();
    int GetMode() const { return ApiState().mode; }
    TVAPI_CONTEXT GetApiHandle() const { return ApiState().handle; }
    int32_t GetLastResult() const { return ApiState().last_result; }
    TVAPI_HWND GetOwnerWindow() const { return ApiState().owner_window; }
    int GetScreenMode() const { return ApiState().screen_mode; }
    const std::string& GetPlayFileName() const { return PlayFileName(); }
    bool IsOpen() const { return ApiState().handle != nullptr; }
    void SetLiveRetry(bool on) { live_retry_ = on; }
    void SetNetworkStationModel();
    bool IsNetworkStation() const { return ApiState().model[1] != kModelLocalBoard; }

    // ---- channel and input
    int SetTuning(int tuning, int display, int input_kind, int size_kind);
    int SetChannel(int tuning, int display) override;
    int TuneChannel(int tuning, int display, int kind);
    int SelectInput(int kind) override;
    int SetVoiceMode(int mode) override;

    // ---- video window and picture
    int SetVideoOwner(TVAPI_HWND window, int width, int height);
    int SetVideoOwnerAndPos(TVAPI_HWND window, int width, int height);
    int FitVideoWindow(int width, int height);
    struct ClientSize {
        int width = 0, height = 0;
    };
    int SetScreenMode(int mode, std::optional<ClientSize> size);
    int SetCaptureSize(int kind);
    int SetCaptureSizeKind(int kind);
    int ApplyPictureSettings();
    int SetEffect(uint32_t bits);
    int RepaintVideo();
    int CheckInputSignal();
    int CheckTunerHW();

    // ---- recording and timeshift
    int CaptureStill(const char* bitmap_file) override;
    int StartRecord(const char* file, int quality) override;
    int StopRecord(int stay_stopped) override;
    int SetTimeShiftQuality(int input_kind, int tuning, int display, int quality);
    int StartTimeShift();
    int RestartTimeShift(const char* buffer_file, int keep_running);
    int ResetTimeShiftBuffer(int stop_only);
    int GetRecordingInfo(std::string* file, int32_t* kbps, int64_t* duration_ms, int* flag, int* quality,
                         int* valid);
    int GetNetworkRecordingInfo(int32_t* kbps, int64_t* duration_ms, int* quality, std::string* id, int* reserved);
    int SetRecInfo(const char* title, const char* text, std::time_t start, std::time_t end);
    int SetRecQuality(int quality);
    int SetWrapperMode(int type, int argument, int quality);
    int EnumDrives(uint32_t* mask);
    int SelectDrive(uint32_t drive);
    int EjectMedia();
    int GetMediaRemain(int32_t* a, int32_t* b);

    // ---- side files
    int WriteRcxFile(const char* media_file, const char* side_file);
    int QueuePendingRcx(const char* side_file, const char* media_file, int use_current_size);
    int FlushPendingRcx(int delay_ms);
    int LoadRcxFile(const char* side_file, uint8_t* record);
    bool HasPendingRcx() const { return pending_.has_value(); }

    // ---- playback
    int SetPlayFile(const char* file);
    int OpenClosePlayFile(int close);
    int Play() override;
    int Pause() override;
    int StopPlay();
    int SetPlayPosition(int64_t position);
    int GetPlayTimes(int64_t* position, int64_t* duration);
    int SetPlayingSpeed(int speed);
    int GetPlayingSpeed();
    int ResetPlayingSpeed();
    int GetNotificationCode(int32_t* a, int32_t* b, int32_t* c);

    // ---- tiles and the recordings thumbnail view
    int SetTileChannelList(const TileChannel* pairs, int count);
    int SetTileDisplayType(int type, int left, int top, int right, int bottom);
    int ChangeTileDisplayType(int type) { return CTileView::ChangeDisplayType(type); }
    int SetTileNextInterval(int ms) { return CTileView::SetNextInterval(ms); }
    int RelayTileViewMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam, msg::LParam lparam);
    int ScanRecordings(const char* folder) { return CFilePlay::ScanFolder(folder); }
    int StartThumbView(int display_type);
    int StopThumbView() override;
    const char* GetThumbItemPath(int index) { return CFilePlay::GetItemPath(index); }
    int SetThumbDisplayType(int type) override { return CFilePlay::SetThumbDisplayType(type); }

    // ---- frequencies and automatic tuning
    int LoadFrequencyTable();
    int SaveFrequencyTable();

    // The capture size code of the running recording, kept for its side file.
    int RecordingSizeCode() const { return rec_size_code_; }

    // The live start: muted, and retried while the engine answers 37 when
    // the retry is on.
    int StartLive() override;

private:
    static const EngineState& ApiState() { return State(); }
    // The buffer file in the recording folder; false without the folder.
    static bool TimeShiftBufferPath(std::string* path);
    TimeShiftParams TimeShiftBlock() const;
    int WriteRcx(const char* media_file, const char* side_file, int size_code, int32_t kbps);

    struct PendingRcx {
        std::string side_file, media_file;
        int size_code = 0;
        int32_t video_kbps = 0;
        int quality = 0;
    };

    int ts_input_kind_ = 1;
    int ts_tuning_ = 0;
    int ts_display_ = 0;
    int32_t ts_video_kbps_ = 0;
    int ts_size_code_ = 0;
    int rec_size_code_ = 0;
    std::optional<PendingRcx> pending_;
    bool thumb_running_ = false;
    bool live_retry_ = false;
};

}  // namespace kiso::tvapp
