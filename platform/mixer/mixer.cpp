/*
 * Checks the arguments of the mixer calls and hands them to the back-end in force, which is the
 * one given to SetBackend or else ALSA. InitAudioControl puts an opened device into the caller's
 * block, and the mute and record-level calls work through it. They answer kNotOpen when the block
 * has no device, as after CloseAudioControl.
 */
#include "platform/mixer/mixer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kiso::mixer {

namespace {

std::atomic<Backend*> g_backend{nullptr};

// The text need not be terminated: reading stops at len or at a null byte, whichever comes first.
// "PCH" followed by padding, with len 8, gives "PCH".
std::string NameOf(const char* text, int32_t len) {
    if (!text || len <= 0) return {};
    return std::string(text, ::strnlen(text, static_cast<size_t>(len)));
}

// Needs a size of at least 1, as size - 1 would wrap at 0. With size 8 and 10 characters, 7 are
// copied and the last byte is zero.
void CopyTerminated(char* dst, size_t size, const std::string& src) {
    size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    std::memset(dst + n, 0, size - n);
}

}  // namespace

Backend& CurrentBackend() {
    Backend* b = g_backend.load(std::memory_order_acquire);
    return b ? *b : AlsaBackend();
}

// Returns the former back-end so the caller can restore it; null selects ALSA again.
Backend* SetBackend(Backend* backend) {
    return g_backend.exchange(backend, std::memory_order_acq_rel);
}

int32_t InitAudioControl(MixerParam* block, const char* wave, int32_t wave_len, const char* capture,
                         int32_t capture_len) {
    if (!block) return kBadArgument;
    // The old device is closed before the new one is opened, so a failed open does not bring it
    // back.
    block->device.reset();
    return CurrentBackend().Open(NameOf(wave, wave_len), NameOf(capture, capture_len), &block->device);
}

int32_t OpenPlaybackLine(const std::string& device, std::unique_ptr<PlaybackLine>* out) {
    if (!out) return kBadArgument;
    out->reset();
    return CurrentBackend().OpenPlaybackLine(device, out);
}

int32_t ListElements(const std::string& device, Direction direction, std::vector<std::string>* names) {
    if (!names) return kBadArgument;
    names->clear();
    return CurrentBackend().ListElements(device, direction, names);
}

int32_t ReadElementVolume(const std::string& device, const std::string& element, Direction direction,
                          ElementVolume* out) {
    if (!out) return kBadArgument;
    *out = ElementVolume{};
    return CurrentBackend().ReadElementVolume(device, element, direction, out);
}

int32_t CloseAudioControl(MixerParam* block) {
    if (!block) return kBadArgument;
    block->device.reset();
    return kOk;
}

int32_t MixerGetMute(MixerParam* block, int32_t* muted) {
    if (!block || !muted) return kBadArgument;
    if (!block->device) return kNotOpen;
    bool m = false;
    int32_t r = block->device->GetMute(&m);
    // On failure *muted keeps its value.
    if (r == kOk) *muted = m ? 1 : 0;
    return r;
}

int32_t MixerSetMute(MixerParam* block, int32_t muted) {
    if (!block) return kBadArgument;
    if (!block->device) return kNotOpen;
    return block->device->SetMute(muted != 0);
}

int32_t MixerSetRecordLevel(MixerParam* block, uint32_t level) {
    if (!block) return kBadArgument;
    if (!block->device) return kNotOpen;
    return block->device->SetRecordLevel(std::min(level, kMaxLevel));
}

int32_t EnumerateAudioDevice(AudioDevParam* device, int32_t index, int32_t* count) {
    if (!device) return kBadArgument;
    DeviceInfo info;
    int32_t n = 0;
    int32_t r = CurrentBackend().Enumerate(index, &info, &n);
    // Stored even when the index is refused, so the count is available without a valid index.
    if (count) *count = n;
    if (r != kOk) return r;
    CopyTerminated(device->name, sizeof device->name, info.name);
    CopyTerminated(device->description, sizeof device->description, info.description);
    return kOk;
}

}  // namespace kiso::mixer
