/*
 * Turns the numbers that callers hold into shared contexts, and keeps the engine preset of the
 * process and a few registry values. The table and the preset are built on first use, each behind
 * a mutex of its own. A call copies the shared pointer out under the table's mutex, lets that go,
 * and only then takes the context's lock. Closing goes the other way round: the handle leaves the
 * table first, and the alive flag turns away calls that had already found the context.
 */
#include "tv/api/api_context.h"

#include <cstring>
#include <unordered_map>

#include "platform/registry/registry.h"

namespace kiso::tvapi {

namespace {

constexpr const char* kApiKey = "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI";
constexpr const char* kApiWriteKey = "Software\\Corvane\\KQ-Kiso\\KisoAPI";
constexpr const char* kAppPathKey = "Software\\Corvane\\KQ-Kiso\\AppPath";
constexpr size_t kAppDataPathMax = 260;

// Handles are numbers that are never given out twice, so a handle that was
// closed stays dead even when its memory is reused.
struct LiveTable {
    std::mutex mu;
    // Starts at 1 because 0 is the null handle, which lookups refuse.
    uintptr_t next = 1;
    std::unordered_map<uintptr_t, std::shared_ptr<Context>> contexts;
};

LiveTable& Live() {
    static LiveTable table;
    return table;
}

struct PresetSlot {
    std::mutex mu;
    std::optional<EnginePreset> preset;
};

PresetSlot& Preset() {
    static PresetSlot slot;
    return slot;
}

std::shared_ptr<Context> Find(TVAPI_CONTEXT handle) {
    if (!handle) return nullptr;
    auto& t = Live();
    std::lock_guard lock(t.mu);
    auto it = t.contexts.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.contexts.end() ? nullptr : it->second;
}

// A string value of at most `size` bytes with its terminator; a longer or
// missing value leaves the buffer empty.
void ReadName(const reg::Key& key, const char* name, char* buf, size_t size) {
    std::memset(buf, 0, size);
    std::string v;
    if (key.QueryString(name, v) != reg::kOk) return;
    // A 30-byte buffer takes 29 characters; a value of 30 is dropped whole, not cut.
    if (v.size() + 1 > size) return;
    std::memcpy(buf, v.data(), v.size());
}

}  // namespace

// The table's mutex is free again before this waits for the context, so a long call on one context
// does not block lookups of others. It also lets initialisation add to the table while it holds a
// context's lock.
LockedContext::LockedContext(TVAPI_CONTEXT handle) : ctx_(Find(handle)) {
    if (!ctx_) return;
    std::unique_lock lock(ctx_->lock);
    // Returning here releases the local lock and leaves lock_ empty, so the object tests false
    // although ctx_ is set.
    if (!ctx_->alive) return;
    lock_ = std::move(lock);
}

TVAPI_CONTEXT AddContext(std::shared_ptr<Context> ctx) {
    auto& t = Live();
    std::lock_guard lock(t.mu);
    uintptr_t id = t.next++;
    t.contexts.emplace(id, std::move(ctx));
    return reinterpret_cast<TVAPI_CONTEXT>(id);
}

std::shared_ptr<Context> RemoveContext(TVAPI_CONTEXT handle) {
    if (!handle) return nullptr;
    auto& t = Live();
    std::lock_guard lock(t.mu);
    auto it = t.contexts.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.contexts.end()) return nullptr;
    auto ctx = std::move(it->second);
    t.contexts.erase(it);
    return ctx;
}

std::optional<EnginePreset> CurrentPreset() {
    auto& p = Preset();
    std::lock_guard lock(p.mu);
    return p.preset;
}

void SetPreset(const EnginePreset& preset) {
    auto& p = Preset();
    std::lock_guard lock(p.mu);
    p.preset = preset;
}

EnginePreset PresetOrDefault(const EnginePreset& fallback) {
    auto& p = Preset();
    std::lock_guard lock(p.mu);
    // Test and set share one lock, so two first initialisations at once agree on one preset.
    if (!p.preset) p.preset = fallback;
    return *p.preset;
}

void ClearPresetForTests() {
    auto& p = Preset();
    std::lock_guard lock(p.mu);
    p.preset.reset();
}

void ReadAudioCaptureNames(Context& ctx) {
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kApiKey, key) != reg::kOk) return;
    ReadName(key, "AudioCapture", ctx.audioCaptureName, sizeof ctx.audioCaptureName);
    ReadName(key, "AudioCapture Wave", ctx.audioWaveName, sizeof ctx.audioWaveName);
}

bool ReadAppDataPath(std::string* path) {
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kAppPathKey, key) != reg::kOk) return false;
    std::string v;
    if (key.QueryString("APP_DATA_PATH", v) != reg::kOk) return false;
    if (v.size() + 1 > kAppDataPathMax) return false;
    *path = v;
    return true;
}

int32_t WriteDeviceName(const char* valueName, const char* text, size_t maxLen) {
    reg::Key key;
    if (reg::Key::Create(reg::Root::LocalMachine, kApiWriteKey, key) != reg::kOk) return TVAPI_E_READ;
    // Stops at maxLen, so a field filled to its last byte needs no terminator.
    std::string_view value(text, ::strnlen(text, maxLen));
    return key.SetString(valueName, value) == reg::kOk ? TVAPI_OK : TVAPI_E_WRITE;
}

}  // namespace kiso::tvapi
