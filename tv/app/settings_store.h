// The viewer's settings: the recording settings held in memory and mirrored
// to the registry, and one getter or setter per registry value. A missing
// value gives its default; tuning values and board flags are read once per
// process, user choices at every use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tv/app/settings_values.h"

namespace kiso::tvapp {

// Recording quality codes.
inline constexpr int kQualityHigh = 1;
inline constexpr int kQualityNormal = 4;
inline constexpr int kQualityEconomy = 7;

// Recording modes the size checks take.
inline constexpr int kModeLive = 1;
inline constexpr int kModeTimeshift = 17;

// One StreamCfg row: "width,height,video kbps,audio kbps,mux kbps".
struct StreamCfgRow {
    int32_t video_kbps = 0;
    int32_t audio_kbps = 0;
    int32_t mux_kbps = 0;
    int16_t width = 0;
    int16_t height = 0;
};
inline constexpr int kStreamCfgRows = 6;  // L_High .. T_Economy

struct SettingsPoint {
    int32_t x = 0;
    int32_t y = 0;
};
struct SettingsRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

class CSettingsStore {
public:
    CSettingsStore();
    virtual ~CSettingsStore() = default;
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    // ---- recording qualities (1, 4, 7)
    int GetRecQualityLive();
    int GetRecQualityTimeshift();
    int GetRecQualityDvdRam();
    void SetRecQualityLive(int code, int save);
    void SetRecQualityTimeshift(int code, int save);
    void SetRecQualityDvdRam(int code, int save);
    void ReloadRecQualities();
    int GetLastUsedQuality() const { return last_quality_; }
    // Settings pages show qualities as radio indexes 0, 1, 2.
    static int QualityFromIndex(int index);
    static int IndexFromQuality(int code);

    // ---- folders
    const std::string& GetRecPath() const { return rec_path_; }
    const std::string& GetCapturePath() const { return capture_path_; }
    void SetRecPath(std::string_view text);
    void SetCapturePath(std::string_view text);
    // The recording folder as the registry holds it now.
    static std::string ReadRecPath();

    int GetCaptureAutoName() const { return capture_auto_name_; }
    void SetCaptureAutoName(int flag);
    int GetDeinterlace() const { return deinterlace_; }
    void SetDeinterlace(int flag);

    // ---- DVD size limits
    int GetDvdSizeCheck() const { return dvd_size_check_; }
    void SetDvdSizeCheck(int flag);
    int GetDvdVrSizeCheck() const { return dvd_vr_size_check_; }
    void SetDvdVrSizeCheck(int flag);
    int FitsDvdSize(int mode, int64_t seconds) const;
    int FitsDvdVrSize(int mode, int64_t seconds) const;

    void SetStopTimerMinutes(int minutes) { stop_timer_minutes_ = minutes; }
    int GetStopTimerMinutes() const { return stop_timer_minutes_; }

    static int IsHQ();
    static uint32_t GetQualityChoiceMask();

    // ---- any value by its description. A value read once is kept by the
    // address of its description, so those are the ones of `values`.
    static uint32_t Get(const DwordValue& v);
    static void Set(const DwordValue& v, uint32_t value);
    // A string value of at most max_chars characters; "" when missing or longer.
    static std::string GetString(int root, const char* key, const char* name, size_t max_chars);
    static std::string GetString(const StringValue& v);
    // Reads a value another program left and deletes it, whether or not it
    // was readable; "" (or false) when there was none.
    static std::string TakeString(const StringValue& v);
    static bool TakeDword(const DwordValue& v, uint32_t& out);

    // ---- bitrates and stream configurations
    static int32_t GetVideoBitrate(int code);
    static int32_t GetSystemBitrate(int code);
    static int GetStreamCfg(StreamCfgRow* table);
    static bool ParseStreamCfgEntry(std::string_view text, StreamCfgRow& row);

    // ---- user choices
    static uint32_t GetDisplayAspect();
    static void SetDisplayAspect(uint32_t mode);
    static uint32_t GetEffectFlags();
    static uint32_t GetPictureValue(const char* name);  // vpbright, vpcontra, vphue, vpsatura
    static void SetPictureValue(const char* name, uint32_t value);
    static uint32_t GetPlaylistStyle() { return Get(values::pllsty); }
    static uint32_t GetTimeshiftAutoStart() { return Get(values::tmshiftexecute); }

    // ---- installation
    static uint32_t GetHighSpeedEnc() { return Get(values::highspenc); }
    static uint32_t GetColorKey() { return Get(values::ColorKey); }
    static uint32_t GetRcxTitleMode() { return Get(values::RCXTITLE); }
    static uint32_t GetSupExtIn() { return Get(values::SupExtIn); }
    static uint32_t GetUse24Bat() { return Get(values::use24bat); }
    static uint32_t GetUseCancelAutorun() { return Get(values::useCancelAutorun); }
    static uint32_t GetUseEGM() { return Get(values::useEGM); }
    static uint32_t GetUseREW() { return Get(values::useREW); }
    static int IsAnimationOn() { return Get(values::ANIMATE_OFF) == 0; }
    static std::string GetVendorName();
    static std::string GetAppPath();
    static void SetSpdyc();
    static void SetUpdateDB();
    static uint32_t GetCaptureExtraFlag();
    static int IsModelCairn();
    static int IsM130Hardware();
    static int ForwardCursorKeys();
    static int IsNotebookPc();
    static std::string GetModel() { return GetString(values::Model); }
    static std::string GetRemoteModel() { return GetString(values::RemModel); }
    static std::string GetSkinFile() { return GetString(values::skin_qss); }
    static std::string GetVersionExtraInfo() { return GetString(values::APP_VerExtInfo); }
    static std::string GetTimerClassName() { return GetString(values::APP_TMCLSNAME); }
    // Addresses opened from the system menu: UrlRegistration, UrlInformation
    // or UrlLatestVersion.
    static std::string GetUrl(const StringValue& which) { return GetString(which); }

    // ---- hand-overs: the file another program asks the viewer to play, and
    // the programme data the timer leaves before a scheduled recording.
    static std::string TakePlayFile() { return TakeString(values::playfile); }
    static std::string TakeProgName() { return TakeString(values::progname); }
    static std::string TakeGenre() { return TakeString(values::genre); }
    static std::string TakeCast() { return TakeString(values::cast); }
    // 1 when the recording's reservation came from the programme guide.
    static uint32_t TakeFromGuideFlag();

    // ---- the ten folders used last for recordings and captures, newest first
    static constexpr int kFolderHistorySize = 10;
    static std::array<std::string, kFolderHistorySize> ReadFolderHistory();
    // Notes a chosen folder: the library is told to look again, and a folder
    // not yet in the history becomes its newest entry.
    static void AddFolderHistory(std::string_view folder);

    // ---- tuning waits
    static uint32_t GetAudioQueryWait() { return Get(values::time_getsetaudio); }
    static uint32_t GetCapDeinterlaceWeight() { return Get(values::cap_deinterlace_weight); }
    static uint32_t GetMuteTimeChannelChange() { return Get(values::mutetime_chchange); }
    static uint32_t GetPlayStep() { return Get(values::playstep); }
    static uint32_t GetSkipSec() { return Get(values::skipsec); }
    static uint32_t GetTimeshiftLimitSec() { return Get(values::tmsft_limitsec); }
    static uint32_t GetWaitChannelChange() { return Get(values::wt_chchange); }
    static uint32_t GetWaitCloseCapture() { return Get(values::wt_clscapture); }
    static uint32_t GetWaitCloseSplash() { return Get(values::wt_clssplash); }
    static uint32_t GetWaitFileTail() { return Get(values::wt_filetail); }
    static uint32_t GetWaitOpenInput() { return Get(values::wt_opninput); }
    static uint32_t GetWaitWinModeChange() { return Get(values::wt_twmchange); }
    // wt_opntmsft_<video kbps>, read at every use.
    static uint32_t GetWaitOpenTimeshift(int video_kbps);
    // Packed fast-forward and rewind steps; the new index, or -1.
    static int NextSkipStepFF(int index, int& high, int& low);
    static int NextSkipStepRew(int index, int& high, int& low);

    // ---- window placements (WndPos)
    static uint32_t GetPanelStyle() { return Get(values::panel_style); }
    static void SetPanelStyle(uint32_t v) { Set(values::panel_style, v); }
    static uint32_t GetPanelStyleLong() { return Get(values::panel_style_long); }
    static void SetPanelStyleLong(uint32_t v) { Set(values::panel_style_long, v); }
    static int SaveTVWindowRect(const SettingsRect& r);
    static int LoadTVWindowRect(SettingsRect& r);
    static int SavePanelPos(const SettingsPoint& p);
    static int LoadPanelPos(SettingsPoint& p);
    static int SaveMinqPanePos(const SettingsPoint& p);
    static int LoadMinqPanePos(SettingsPoint& p);
    static int SavePlaylistRect(const SettingsRect& r, uint32_t type);
    static int LoadPlaylistRect(SettingsRect& r, uint32_t& type);

    // ---- placement requests other programs leave in Common (take and delete)
    static int TakeRequestedPanelPos(SettingsPoint& p);
    static int TakeRequestedTVRect(SettingsRect& r);
    static int TakeRequestedPanelStyle(uint32_t& style);
    static void SaveMultiBlank(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);

    // Forgets every value read once, as a new process would. For tests.
    static void ForgetCachedValues();

private:
    int LoadQuality(const char* name, uint32_t def);
    void StoreQuality(const char* name, int code);
    static uint32_t DefaultLiveQuality();

    int live_quality_ = kQualityNormal;
    int timeshift_quality_ = kQualityNormal;
    int dvdram_quality_ = kQualityHigh;
    std::string rec_path_;
    std::string capture_path_;
    int capture_auto_name_ = 1;
    int deinterlace_ = 1;
    int dvd_size_check_ = 0;
    int dvd_vr_size_check_ = 0;
    int stop_timer_minutes_ = 0;
    int last_quality_ = kQualityNormal;
};

}  // namespace kiso::tvapp
