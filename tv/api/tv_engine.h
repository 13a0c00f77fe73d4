// The engine behind a kisoapi context. Every operation the exports forward
// to is a virtual with a default that answers "not supported" (16); the two
// engines override what they support. The base also keeps the settings that
// both engines share and that survive a switch from one engine to the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tv/kisoapi.h"

namespace kiso::tvapi {

inline constexpr uint32_t kDefaultNotifyMessage = TVAPI_NOTIFY_DEFAULT_MESSAGE;

// The settings carried from one engine to the next: twenty values, in this
// order.
struct KeptSettings {
    TVAPI_HWND initWindow;
    TVAPI_HWND ownerWindow;
    TVAPI_HWND notifyWindow;
    uint32_t notifyMessage;
    int32_t videoX;
    int32_t videoY;
    int32_t videoWidth;
    int32_t videoHeight;
    int32_t effect1;
    int32_t effect2;
    int32_t effect3;
    int32_t videoProperty[4];
    int32_t channel;
    int32_t inputMode;
    int32_t voiceModeStereo;
    int32_t voiceModeBilingual;
    int32_t dvdDriveIndex;

    friend bool operator==(const KeptSettings&, const KeptSettings&) = default;
};

// The picture-cut settings (seven values).
struct PixelCut {
    int32_t baseTopCut;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t percentWidth;
    int32_t percentHeight;
};

class CTVEngine {
public:
    virtual ~CTVEngine() = default;

    virtual int32_t SetInputMode(int32_t mode);
    virtual int32_t GetInputMode(int32_t* mode);
    virtual int32_t SetChannel(int32_t displayChannel, int32_t tuningChannel);
    virtual int32_t SetVoiceMode(int32_t mode);
    virtual int32_t GetAvailableVoiceMode(int32_t* bits);
    virtual int32_t SetVideoWindowPos(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual int32_t SetVisible(int32_t visible);
    virtual int32_t GetDuration(int64_t* duration);
    virtual int32_t GetStillPicture(uint8_t* buffer, int32_t size);
    virtual int32_t GetPictureSize(int32_t* width, int32_t* height, int32_t* bitCount);
    virtual int32_t InitTVCapture(TVAPI_HWND owner, int32_t sizeCode, int32_t flag);
    virtual int32_t StartPreview();
    virtual int32_t StopPreview();
    virtual int32_t StartCaptureToHDD(const char* file, int32_t videoKbps, int32_t audioKbps, int32_t kind,
                                      int32_t sizeCode, int32_t extraFlag);
    virtual int32_t StopCaptureToHDD(int32_t thumbnails, int32_t kind);
    virtual int32_t SetVideoProperty(int32_t property, int32_t value);
    virtual int32_t GetVideoProperty(int32_t property, int32_t* value);
    virtual int32_t GetVideoPropertyRange(int32_t property, TVAPI_PROPERTY_RANGE* range);
    virtual int32_t GetMediaRemain(int32_t* a, int32_t* b);
    virtual int32_t EjectMedia();
    virtual int32_t SetRecInfo(int32_t kind, const TVAPI_REC_INFO* info);
    virtual int32_t SetEffect(int32_t flag1, int32_t flag2, int32_t flag3);
    virtual int32_t SetRecQuality(int32_t quality);
    virtual int32_t AutoTuningEx(TVAPI_CONTEXT context, int32_t* found, int32_t* count, int32_t band,
                                 TVAPI_HWND notifyWindow, uint32_t endMessage, TVAPI_HANDLE* thread,
                                 int32_t ignored);
    virtual int32_t SetOwnerWindow(TVAPI_HWND window);
    virtual int32_t SetPlayingPosition(uint32_t low, int32_t high, int32_t a, int32_t b);
    virtual int32_t GetPlayingPosition(int64_t* position);
    virtual int32_t SetPlayingSpeed(int32_t speed);
    virtual int32_t GetPlayingSpeed(int32_t* speed);
    virtual int32_t GetSurfStillPicture(uint8_t* buffer, int32_t size);
    virtual int32_t CloseTVCapture();
    virtual int32_t PausePreview();
    virtual int32_t InitFilePlay(const char* file, TVAPI_HWND owner, int32_t flag);
    virtual int32_t CloseFilePlay();
    virtual int32_t StartFilePlay();
    virtual int32_t PauseFilePlay();
    virtual int32_t StopFilePlay();
    virtual int32_t InitTVSurf(TVAPI_SURF_FORMAT* format);
    virtual int32_t CloseTVSurf();
    virtual int32_t StartTVSurf();
    virtual int32_t StopTVSurf();
    virtual int32_t InitTimeShiftPlay(const char* file, TVAPI_HWND owner, int32_t flag);
    virtual int32_t CloseTimeShiftPlay();
    virtual int32_t StartTimeShiftPlay();
    virtual int32_t PauseTimeShiftPlay();
    virtual int32_t StopTimeShiftPlay();
    virtual int32_t InitTimeShiftRecord(const char* file, int32_t videoKbps, int32_t audioBps, int32_t kind,
                                        int32_t extraFlag);
    virtual int32_t CloseTimeShiftRecord(int32_t thumbnails, int32_t kind);
    virtual int32_t StartTimeShiftRecord();
    virtual int32_t StopTimeShiftRecord();
    virtual int32_t LoadFrequencyTable(const char* iniPath);
    virtual int32_t SaveFrequencyTable(const char* iniPath);
    virtual int32_t ResetFrequencyTable();
    virtual int32_t SetChannelFrequecy(int32_t band, int32_t channel, int32_t frequency);
    virtual int32_t GetChannelFrequecy(int32_t band, int32_t channel, int32_t* frequency);
    virtual int32_t GetDefaultChannelFrequecy(int32_t band, int32_t channel, int32_t* frequency);
    virtual int32_t Mute(int32_t on);

    // The tuner-hardware query behind CheckTunerHW (DirectShow engine):
    // 0 and the flag, or a failure.
    virtual int32_t QueryYCSeparation(int32_t* found);

    // Copies the kept settings out of and into this engine; 17 for a
    // missing record.
    int32_t SaveSettings(KeptSettings* out) const;
    int32_t RestoreSettings(const KeptSettings* in);

    // Reads the picture-cut settings from the registry; 17 for a missing
    // record.
    static int32_t ReadPixelCut(PixelCut* out);

    // Makes sure the DVD-VR service runs: 1 when it does afterwards, else 0.
    static int32_t EnsureVRHostRunning();

    void SetNotificationTarget(TVAPI_HWND window, uint32_t message) {
        notifyWindow = window;
        notifyMessage = message;
    }

    TVAPI_HWND initWindow = 0;
    TVAPI_HWND ownerWindow = 0;
    TVAPI_HWND messageWindow = 0;
    TVAPI_HWND notifyWindow = 0;
    uint32_t notifyMessage = kDefaultNotifyMessage;
    int32_t videoX = 0;
    int32_t videoY = 0;
    int32_t videoWidth = 0;
    int32_t videoHeight = 0;
    int32_t effect1 = 1;
    int32_t effect2 = 1;
    int32_t effect3 = 1;
    int32_t videoProperty[4] = {-1, -1, -1, -1};
    int32_t channel = 1;
    int32_t inputMode = 0;
    int32_t voiceModeStereo = 16;
    int32_t voiceModeBilingual = 1;
    int32_t dvdDriveIndex = -1;
    int32_t engineType = 0;

protected:
    CTVEngine(TVAPI_HWND window, int32_t type) : initWindow(window), engineType(type) {}
};

// How a daemon is found and started on demand.
struct DaemonStart {
    std::string program;   // path of the program, started without arguments
    std::vector<std::string> args;
    std::string pidFile;   // held while the daemon runs
    std::string socket;    // answers once the daemon serves
    int looks = 10;
    std::chrono::milliseconds interval{500};
};

// 1 when the daemon runs (its pid file is held) or, once started, its pid
// file is held and its socket answers within the looks; else 0.
int32_t EnsureDaemonRunning(const DaemonStart& daemon);

// Where the DVD-VR service is looked for: VRHost beside this library, its
// pid file and its command socket in the runtime folder.
DaemonStart VRHostDaemon();

}  // namespace kiso::tvapi
