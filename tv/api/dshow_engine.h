// The DirectShow engine (engine type 1): the tuner board on this machine
// through the graph manager's three graphs (capture, timeshift play, file
// play). Live preview, recording to a file, timeshift, file playback, the
// tiled surface's stills, channels, inputs, picture settings and the
// frequency table, and the background channel scan.
//
// One engine mutex is taken by every operation and by the scan thread
// around each channel it probes, so the exports and the scan never use the
// graph manager at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock/clock.h"
#include "platform/dynlib/dynlib.h"
#include "tv/api/graph/channel_scan.h"
#include "tv/api/graph/graph_manager.h"
#include "tv/api/tv_engine.h"

namespace kiso::tvapi {

// Results of this engine beyond the API's own.
inline constexpr int32_t TVAPI_E_START = 34, TVAPI_E_PAUSE = 35, TVAPI_E_STOP = 36, TVAPI_E_NOGRAPH = 130;
inline constexpr int32_t TVAPI_E_NOTUNER = kBuildErrorTuner, TVAPI_E_NOTVAUDIO = kBuildErrorTvAudio,
                         TVAPI_E_NOCROSSBAR = kBuildErrorCrossbar, TVAPI_E_NOCAPTURE = kBuildErrorCapture;
// EjectMedia: no drive or the tray command failed; the client library;
// the service does not run.
inline constexpr int32_t TVAPI_E_EJECT = 160, TVAPI_E_VRCLIENT = 162, TVAPI_E_VRSERVICE = 2211;
// The general out-of-memory code.
inline constexpr int32_t kEngineOutOfMemory = static_cast<int32_t>(0x8007000E);

// The devices' friendly-name patterns: five names of at most 260
// characters.
struct TVAPI_DEVICE_NAMES {
    std::string tuner = "PhTVTune";
    std::string tvAudio = "Cap7134 TV Audio";
    std::string crossbar = "Cap7134 Crossbar";
    std::string videoCapture = "AVerMedia Hardware MPEG Card";
    std::string audioRenderer = "Default DirectSound Device";
};

// One recording quality: width, height, video, audio and system kbps.
struct TVAPI_STREAM_CFG {
    int32_t width = 352;
    int32_t height = 480;
    int32_t videoKbps = 2000;
    int32_t audioKbps = 224;
    int32_t systemKbps = 2290;
};

// How the engine is made: the clock its waits go through and the board's
// control library.
struct DShowEngineDeps {
    clock::Clock* clock = &clock::SystemClock();
    std::string boardLibrary = kAverLibraryName;
};

class CDShowTVEngine final : public CTVEngine {
public:
    // `*error` receives 0, 18 (no window), 96, the capture graph's build
    // error (80..83) or 21.
    CDShowTVEngine(intptr_t ignored, TVAPI_HWND window, int32_t* error, const DShowEngineDeps& deps = {});
    ~CDShowTVEngine() override;

    int32_t SetInputMode(int32_t mode) override;
    int32_t GetInputMode(int32_t* mode) override;
    int32_t SetChannel(int32_t displayChannel, int32_t tuningChannel) override;
    int32_t SetVoiceMode(int32_t mode) override;
    int32_t GetAvailableVoiceMode(int32_t* bits) override;
    int32_t SetVideoWindowPos(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t SetVisible(int32_t visible) override;
    int32_t GetDuration(int64_t* duration) override;
    int32_t GetStillPicture(uint8_t* buffer, int32_t size) override;
    int32_t GetPictureSize(int32_t* width, int32_t* height, int32_t* bitCount) override;
    int32_t InitTVCapture(TVAPI_HWND owner, int32_t sizeCode, int32_t flag) override;
    int32_t StartPreview() override;
    int32_t StopPreview() override;
    int32_t StartCaptureToHDD(const char* file, int32_t videoKbps, int32_t audioKbps, int32_t kind, int32_t sizeCode,
                              int32_t extraFlag) override;
    int32_t StopCaptureToHDD(int32_t thumbnails, int32_t kind) override;
    int32_t SetVideoProperty(int32_t property, int32_t value) override;
    int32_t GetVideoProperty(int32_t property, int32_t* value) override;
    int32_t GetVideoPropertyRange(int32_t property, TVAPI_PROPERTY_RANGE* range) override;
    int32_t EjectMedia() override;
    int32_t SetEffect(int32_t flag1, int32_t flag2, int32_t flag3) override;
    int32_t AutoTuningEx(TVAPI_CONTEXT context, int32_t* found, int32_t* count, int32_t band, TVAPI_HWND notify,
                         uint32_t endMessage, TVAPI_HANDLE* thread, int32_t ignored) override;
    int32_t SetOwnerWindow(TVAPI_HWND window) override;
    int32_t SetPlayingPosition(uint32_t low, int32_t high, int32_t a, int32_t b) override;
    int32_t GetPlayingPosition(int64_t* position) override;
    int32_t SetPlayingSpeed(int32_t speed) override;
    int32_t GetPlayingSpeed(int32_t* speed) override;
    int32_t GetSurfStillPicture(uint8_t* buffer, int32_t size) override;
    int32_t CloseTVCapture() override { return TVAPI_OK; }
    int32_t PausePreview() override { return TVAPI_E_NOTSUPPORTED; }
    int32_t InitFilePlay(const char* file, TVAPI_HWND owner, int32_t flag) override;
    int32_t CloseFilePlay() override;
    int32_t StartFilePlay() override;
    int32_t PauseFilePlay() override;
    int32_t StopFilePlay() override { return StopPreview(); }
    int32_t InitTVSurf(TVAPI_SURF_FORMAT* format) override;
    int32_t CloseTVSurf() override;
    int32_t StartTVSurf() override;
    int32_t StopTVSurf() override;
    int32_t InitTimeShiftPlay(const char* file, TVAPI_HWND owner, int32_t flag) override;
    int32_t CloseTimeShiftPlay() override { return TVAPI_OK; }
    int32_t StartTimeShiftPlay() override { return StartFilePlay(); }
    int32_t PauseTimeShiftPlay() override { return PauseFilePlay(); }
    int32_t StopTimeShiftPlay() override { return StopPreview(); }
    int32_t InitTimeShiftRecord(const char* file, int32_t videoKbps, int32_t audioBps, int32_t kind,
                                int32_t extraFlag) override;
    int32_t CloseTimeShiftRecord(int32_t, int32_t) override { return TVAPI_OK; }
    int32_t StartTimeShiftRecord() override;
    int32_t StopTimeShiftRecord() override;
    int32_t LoadFrequencyTable(const char* iniPath) override;
    int32_t SaveFrequencyTable(const char* iniPath) override;
    int32_t ResetFrequencyTable() override;
    int32_t SetChannelFrequecy(int32_t band, int32_t channel, int32_t frequency) override;
    int32_t GetChannelFrequecy(int32_t band, int32_t channel, int32_t* frequency) override;
    int32_t GetDefaultChannelFrequecy(int32_t band, int32_t channel, int32_t* frequency) override;
    int32_t Mute(int32_t on) override;
    int32_t QueryYCSeparation(int32_t* found) override;

    // The device names from the registry, over the defaults.
    static TVAPI_DEVICE_NAMES ReadDeviceNames();
    // The row of the recording quality (live or timeshift) whose video kbps
    // is the one asked for, else the defaults; always 0.
    static int32_t FindStreamCfg(TVAPI_STREAM_CFG* out, bool live, int32_t videoKbps);
    // The scan of the band in `record` (the scan thread's work): 0, or why
    // it could not work.
    int32_t ScanChannels(const ScanRecord& record);

    CGraphManager* graph_manager() { return graphManager_.get(); }
    // The engine mutex (tests hold it to keep a scan waiting).
    std::recursive_mutex& engine_mutex() { return mu_; }

    int32_t videoVisible = 1;
    int32_t surfMode = 0;
    int32_t surfWidth = 320, surfHeight = 240, surfBitCount = 24;
    int32_t channelFontHeight = 32;
    int32_t displayChannel = 0;

private:
    int32_t ApplySourceRect();
    int32_t ApplyVideoProperties();
    int32_t ApplyEffects(bool conversionOnly);
    // The capture format with the video reconnected.
    HRESULT CaptureFormat(int32_t width, int32_t height);
    // Steps 4 to 8 of the preview start, shared with the recording.
    int32_t ShowAndRun();
    int32_t MoveVideo(int32_t x, int32_t y, int32_t width, int32_t height);
    // The play graphs (timeshift, file) keep their last picture for stills:
    // a paused picture passes the interlace filter only once.
    bool PlayMode() const;
    void KeepSnapshots();
    // Makes sure the interlace filter's class can be made: CorvIPCnv.so
    // beside this library is loaded when nothing registered it.
    void EnsureInterlaceFilter();

    clock::Clock& clock_;
    std::recursive_mutex mu_;
    std::unique_ptr<CGraphManager> graphManager_;
    dynlib::Library ipcnv_;
    CChannelScan scan_;
    std::atomic<bool> scanStop_{false};
};

// Offers every sound device the mixer lists as the audio renderer
// "DirectSound: <card>" (once a process).
void OfferSoundDevicesAsRenderers();

// The engine's factory for the engine hooks.
std::unique_ptr<CTVEngine> MakeDShowEngine(intptr_t value, TVAPI_HWND window, int32_t* error,
                                           const DShowEngineDeps& deps = {});

}  // namespace kiso::tvapi
