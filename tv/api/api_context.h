// The record behind a kisoapi handle, the table of live contexts that every
// handle is looked up in, and the engine preset of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mixer/mixer.h"
#include "tv/api/tv_engine.h"
#include "tv/kisoapi.h"

namespace kiso::tvapi {

struct Context {
    int32_t state = TVAPI_STATE_IDLE;
    int32_t surfStarted = 0;
    char audioCaptureName[64] = {};
    char audioWaveName[30] = {};
    mixer::MixerParam mixer;   // opened at initialisation; carries the mute and the record level
    int32_t displayChannel = 0;
    int32_t tuningChannel = 0;
    int32_t inputMode = 0;
    int32_t savedMute = 0;
    // Set by the first of the two timeshift closes, cleared by the second.
    bool timeShiftClosedOnce = false;
    std::recursive_mutex lock;
    std::unique_ptr<CTVEngine> engine;
    TVAPI_HWND window = 0;     // the window given at initialisation
    char lastFileName[260] = {};
    bool alive = true;         // cleared under the lock when the context is closed
};

// A context in use by one call: the context's lock is held, and the
// context is alive. Empty when the handle is not a live context.
class LockedContext {
public:
    explicit LockedContext(TVAPI_CONTEXT handle);
    LockedContext(const LockedContext&) = delete;
    LockedContext& operator=(const LockedContext&) = delete;

    explicit operator bool() const { return static_cast<bool>(lock_); }
    Context* operator->() const { return ctx_.get(); }
    Context& operator*() const { return *ctx_; }

private:
    std::shared_ptr<Context> ctx_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// Adds a context to the live table and gives its handle.
TVAPI_CONTEXT AddContext(std::shared_ptr<Context> ctx);
// Takes a context out of the live table (later lookups fail); null when
// the handle is not live.
std::shared_ptr<Context> RemoveContext(TVAPI_CONTEXT handle);

// The engine preset of the process, written by SetWrapperMode without a
// handle and read by every initialisation.
struct EnginePreset {
    int32_t type = TVAPI_ENGINE_DSHOW;
    std::optional<uint16_t> quality;
};
std::optional<EnginePreset> CurrentPreset();
void SetPreset(const EnginePreset& preset);
// Sets the preset when none is set; returns the preset in force.
EnginePreset PresetOrDefault(const EnginePreset& fallback);
// Forgets the preset (tests only).
void ClearPresetForTests();

// Registry values of the library.
void ReadAudioCaptureNames(Context& ctx);
// The folder of the frequency table; false when not registered.
bool ReadAppDataPath(std::string* path);
// Writes one device name; 0, 49 when the key cannot be opened, 48 when the
// write fails.
int32_t WriteDeviceName(const char* valueName, const char* text, size_t maxLen);

}  // namespace kiso::tvapi
