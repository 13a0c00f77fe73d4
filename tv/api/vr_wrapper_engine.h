// The DVD-VR engine (engine type 2): live television and recording straight
// onto a DVD-RAM disc, by forwarding every operation it supports as a
// command to the DVD-VR service VRHost through VrClient.so. It keeps one
// service task for its lifetime and polls the task's events every 300 ms
// on a hidden message window of its own, on the thread that made it (which
// must pump messages); the end of a recording and the progress of a tray
// cycle become notifications posted to the application's window.
//
// Every engine has its own task, window and timers, so two contexts with a
// DVD-VR engine each see only their own events. One engine lock is taken by
// every operation and by the window's timer handlers; the handlers run
// without the context lock.
//
// Failures are 32-bit values {step, detail, reason} (vr_wrapper_records.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock/clock.h"
#include "platform/dynlib/dynlib.h"
#include "tv/api/graph/frequency_table.h"
#include "tv/api/tv_engine.h"
#include "vr/vr_service.h"

namespace kiso::tvapi {

inline constexpr const char* kVrClientLibrary = "VrClient.so";
inline constexpr const char* kVrWindowClass = "VRWrapper Window Class";
inline constexpr const char* kVrWindowTitle = "VRWrapper Message Window";
inline constexpr uint64_t kVrPollTimer = 415, kVrMediaTimer = 421;
inline constexpr uint32_t kVrPollMs = 300, kVrMediaMs = 2000;
// Where the board's encoder module lies under APP_PATH.
inline constexpr const char* kBoardCaptureModule = "/plugin/BoardCapture.so";

// How the engine is made: the client library's name, the clock its waits
// go through, and how the service is made to run.
struct VrWrapperDeps {
    std::string clientLibrary = kVrClientLibrary;
    clock::Clock* clock = &clock::SystemClock();
    std::function<int32_t()> ensureService = [] { return CTVEngine::EnsureVRHostRunning(); };
};

// The client library's four functions.
struct VrClientApi {
    dynlib::Library library;
    decltype(&::CreateVRTask) create = nullptr;
    decltype(&::SendDVDVR) send = nullptr;
    decltype(&::WaitForDVDVREvent) wait = nullptr;
    decltype(&::CloseVRTask) close = nullptr;
    // Loads the library and finds the three task functions.
    bool Open(const std::string& name);
};

class CVRWrapperEngine final : public CTVEngine {
public:
    // `*error` receives 0 or the failing construction step's value; the
    // caller then deletes the engine.
    CVRWrapperEngine(intptr_t ignored, TVAPI_HWND window, int32_t* error, const VrWrapperDeps& deps = {});
    ~CVRWrapperEngine() override;

    int32_t SetInputMode(int32_t mode) override;
    int32_t GetInputMode(int32_t* mode) override;
    int32_t SetChannel(int32_t displayChannel, int32_t tuningChannel) override;
    int32_t SetVoiceMode(int32_t bit) override;
    int32_t GetAvailableVoiceMode(int32_t* bits) override;
    int32_t SetVideoWindowPos(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t SetVisible(int32_t visible) override;
    int32_t SetOwnerWindow(TVAPI_HWND window) override;
    int32_t InitTVCapture(TVAPI_HWND owner, int32_t sizeCode, int32_t flag) override;
    int32_t StartPreview() override;
    int32_t StopPreview() override { return TVAPI_OK; }
    int32_t CloseTVCapture() override { return TVAPI_OK; }
    int32_t StartCaptureToHDD(const char* file, int32_t videoKbps, int32_t audioKbps, int32_t kind, int32_t sizeCode,
                              int32_t extraFlag) override;
    int32_t StopCaptureToHDD(int32_t thumbnails, int32_t kind) override;
    int32_t GetDuration(int64_t* duration) override;
    int32_t GetPictureSize(int32_t* width, int32_t* height, int32_t* bitCount) override;
    int32_t GetStillPicture(uint8_t* buffer, int32_t size) override;
    int32_t SetVideoProperty(int32_t property, int32_t value) override;
    int32_t GetVideoPropertyRange(int32_t property, TVAPI_PROPERTY_RANGE* range) override;
    int32_t SetEffect(int32_t flag1, int32_t flag2, int32_t flag3) override;
    int32_t SetRecQuality(int32_t quality) override;
    int32_t SetRecInfo(int32_t kind, const TVAPI_REC_INFO* info) override;
    int32_t GetMediaRemain(int32_t* a, int32_t* b) override;
    int32_t EjectMedia() override;
    int32_t LoadFrequencyTable(const char* iniPath) override;
    int32_t Mute(int32_t on) override;

    // Mounts the disc unless the service reports it mounted; 0 or a failure.
    int32_t EnsureDiscMounted();

    // The DVD drive's index (0 = A:) through a task of its own; -1 when the
    // service knows none. 0 or a failure.
    static int32_t QueryDvdDriveIndex(int32_t* index, const VrWrapperDeps& deps = {});

    // What tests look at.
    bool previewRunning() const { return previewRunning_; }
    bool recording() const { return recording_; }
    int32_t mediaCycleCount() const { return mediaCycleCount_; }
    uint16_t recQuality() const { return recQuality_; }
    std::recursive_mutex& engine_mutex() { return shared_->mu; }

    int32_t videoVisible = 1;

private:
    // What the message window's handler reaches the engine through: the
    // engine lock and the engine while it lives.
    struct Shared {
        std::recursive_mutex mu;
        CVRWrapperEngine* engine = nullptr;
    };

    int32_t Construct(TVAPI_HWND window);
    int32_t CreateMessageWindow();
    int32_t SendInitialCommands();
    int32_t Send(uint32_t command, const void* in, uint32_t inSize, void* out = nullptr, uint32_t outSize = 0);
    int32_t Send32(uint32_t command, int32_t value) { return Send(command, &value, sizeof value); }

    int32_t BeginPreview();
    int32_t EndPreview();
    int32_t SetupOverlayWindow();
    int32_t ApplyVideoProperties();
    int32_t ApplyEffects();
    int32_t WriteRecordingInfo();
    int32_t SendPort(int32_t port);
    int32_t SendWindowRect(int32_t x, int32_t y, int32_t w, int32_t h);
    int32_t HasMedium(bool* medium);

    // The window's handlers, under the engine lock.
    void PollEvents();
    void OnMediaTimer();
    void Notify(uint32_t wparam, int64_t lparam);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    clock::Clock& clock_;
    std::function<int32_t()> ensureService_;
    std::string clientName_;
    VrClientApi client_;
    VrTaskHandle task_ = nullptr;
    CFrequencyTable frequencyTable_;
    TVAPI_REC_INFO recInfo_{};
    uint16_t recQuality_ = 4;
    bool effectsChanged_ = false;
    int32_t mediaCycleCount_ = 0;
    bool previewRunning_ = false;
    bool recording_ = false;
};

// The engine's factory and the two hooks the exports call outside any
// engine.
std::unique_ptr<CTVEngine> MakeVRWrapperEngine(intptr_t value, TVAPI_HWND window, int32_t* error,
                                               const VrWrapperDeps& deps = {});
int32_t VrQueryDvdDriveIndex(int32_t* index);
int32_t VrEnsureDiscMounted(CTVEngine& engine);

}  // namespace kiso::tvapi
