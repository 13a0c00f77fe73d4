// Test support: an engine that does what the real engines do as far as a
// caller of kisoapi can see, without devices. It logs every operation as
// "<type>:<operation>", answers 0 unless a result was scripted for the
// operation, answers 17 for a missing output, fills outputs with fixed
// values (a still picture's bytes tell the tuned channel: FakeStillByte), keeps the shared settings on success as the real engines do, and
// fills InitTVSurf's 44 bytes like the DirectShow engine. A script shared by
// every fake engine decides results and creation failures; ScopedFakeEngines
// makes both engine types fakes for its lifetime.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tv/api/engine_factory.h"
#include "tv/api/tv_engine.h"

namespace kiso::tvapi::testing {

inline constexpr int32_t kCreateNull = -1;  // as a creation error: the factory gives nothing

// Every byte of a still picture taken on a tuning channel: 0x40 on
// channel 1 (where an engine starts), then 0x10 more per channel, twelve
// grey levels round.
constexpr uint8_t FakeStillByte(int32_t tuningChannel) {
    return static_cast<uint8_t>(0x40 + (((tuningChannel - 1) % 12 + 12) % 12) * 0x10);
}

class FakeEngineScript {
public:
    // The result of an operation for engines of one type (0: both types).
    void SetResult(const std::string& op, int32_t result, int32_t type = 0);
    void ClearResults();
    // The next creation of an engine of that type fails with the error
    // (kCreateNull: no engine at all).
    void FailNextCreation(int32_t type, int32_t error);

    std::vector<std::string> Log();
    void ClearLog();
    // How many log lines are exactly this one.
    int Count(const std::string& line);

    void SetMediaRemain(int32_t remain);
    // What GetAvailableVoiceMode, GetPlayingPosition and GetDuration answer.
    void SetVoiceBits(int32_t bits);
    void SetPlayTimes(int64_t position, int64_t duration);
    void SetTunerFound(bool found);
    // The channels AutoTuningEx's scan finds on a band (0 terrestrial, 3
    // cable); none unless set.
    void SetScanFound(int32_t band, std::vector<int32_t> channels);
    int Alive(int32_t type);

    // Used by the fake engines.
    int32_t Record(int32_t type, const std::string& op);
    int32_t NextCreationError(int32_t type);
    int32_t MediaRemain();
    int32_t VoiceBits();
    int64_t PlayPosition();
    int64_t PlayDuration();
    bool TunerFound();
    std::vector<int32_t> ScanFound(int32_t band);
    void Created(int32_t type, int delta);

private:
    std::mutex mu_;
    std::vector<std::string> log_;
    std::map<std::string, int32_t> results_;
    std::map<int32_t, std::deque<int32_t>> creation_errors_;
    std::map<int32_t, int> alive_;
    int32_t media_remain_ = 100;
    int32_t voice_bits_ = 1 | 2 | 4 | 8 | 16;
    int64_t play_position_ = 0;
    int64_t play_duration_ = 600'000'000;
    bool tuner_found_ = true;
    std::map<int32_t, std::vector<int32_t>> scan_found_;
};

class FakeEngine final : public CTVEngine {
public:
    FakeEngine(FakeEngineScript& script, int32_t type, TVAPI_HWND window);
    ~FakeEngine() override;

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
    int32_t StartCaptureToHDD(const char* file, int32_t videoKbps, int32_t audioKbps, int32_t kind,
                              int32_t sizeCode, int32_t extraFlag) override;
    int32_t StopCaptureToHDD(int32_t thumbnails, int32_t kind) override;
    int32_t SetVideoProperty(int32_t property, int32_t value) override;
    int32_t GetVideoProperty(int32_t property, int32_t* value) override;
    int32_t GetVideoPropertyRange(int32_t property, TVAPI_PROPERTY_RANGE* range) override;
    int32_t GetMediaRemain(int32_t* a, int32_t* b) override;
    int32_t EjectMedia() override;
    int32_t SetRecInfo(int32_t kind, const TVAPI_REC_INFO* info) override;
    int32_t SetEffect(int32_t flag1, int32_t flag2, int32_t flag3) override;
    int32_t SetRecQuality(int32_t quality) override;
    int32_t AutoTuningEx(TVAPI_CONTEXT context, int32_t* found, int32_t* count, int32_t band, TVAPI_HWND notifyWindow,
                         uint32_t endMessage, TVAPI_HANDLE* thread, int32_t ignored) override;
    int32_t SetOwnerWindow(TVAPI_HWND window) override;
    int32_t SetPlayingPosition(uint32_t low, int32_t high, int32_t a, int32_t b) override;
    int32_t GetPlayingPosition(int64_t* position) override;
    int32_t SetPlayingSpeed(int32_t speed) override;
    int32_t GetPlayingSpeed(int32_t* speed) override;
    int32_t GetSurfStillPicture(uint8_t* buffer, int32_t size) override;
    int32_t CloseTVCapture() override;
    int32_t PausePreview() override;
    int32_t InitFilePlay(const char* file, TVAPI_HWND owner, int32_t flag) override;
    int32_t CloseFilePlay() override;
    int32_t StartFilePlay() override;
    int32_t PauseFilePlay() override;
    int32_t StopFilePlay() override;
    int32_t InitTVSurf(TVAPI_SURF_FORMAT* format) override;
    int32_t CloseTVSurf() override;
    int32_t StartTVSurf() override;
    int32_t StopTVSurf() override;
    int32_t InitTimeShiftPlay(const char* file, TVAPI_HWND owner, int32_t flag) override;
    int32_t CloseTimeShiftPlay() override;
    int32_t StartTimeShiftPlay() override;
    int32_t PauseTimeShiftPlay() override;
    int32_t StopTimeShiftPlay() override;
    int32_t InitTimeShiftRecord(const char* file, int32_t videoKbps, int32_t audioBps, int32_t kind,
                                int32_t extraFlag) override;
    int32_t CloseTimeShiftRecord(int32_t thumbnails, int32_t kind) override;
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

    int32_t quality = 0;  // last SetRecQuality

private:
    int32_t Call(const std::string& op) { return script_.Record(engineType, op); }

    FakeEngineScript& script_;
    // AutoTuningEx's scan: posts its progress and end from a thread of its
    // own, as the real engines do; joined by the next scan and at the end.
    std::thread scan_;
};

// Makes both engine types fakes driven by the script, and a drive query
// that answers the given index (-1: the query fails); restores the hooks
// before when it ends.
class ScopedFakeEngines {
public:
    explicit ScopedFakeEngines(FakeEngineScript& script, int32_t driveIndex = -1);
    ~ScopedFakeEngines();
    ScopedFakeEngines(const ScopedFakeEngines&) = delete;
    ScopedFakeEngines& operator=(const ScopedFakeEngines&) = delete;

private:
    EngineHooks previous_;
};

}  // namespace kiso::tvapi::testing
