// Stands in for the outside audio-mixer libraries of the original platform:
// six calls that open a mixer on two named devices (a playback device that
// carries the mute and a capture device that takes the record level), read
// and set the mute, set the record level, and list the sound devices; and
// the playback line of a device (volume, mute and a pollable change
// descriptor), which the viewer's volume and mute use; and the volume of any
// simple element of a device, read for the setup check. The work is done by
// a back-end: ALSA's simple mixer in the product, a fake in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiso::mixer {

// Results of the six calls.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kBadArgument = 1;   // a missing block or output
inline constexpr int32_t kNoDevice = 2;      // no such device or control
inline constexpr int32_t kFailed = 3;        // the device refused the request
inline constexpr int32_t kNotOpen = 4;       // the block has not been opened

// Largest record level; levels are scaled onto the control's own range.
inline constexpr uint32_t kMaxLevel = 0xFFFF;

// One opened mixer.
class Device {
public:
    virtual ~Device() = default;
    virtual int32_t GetMute(bool* muted) = 0;
    virtual int32_t SetMute(bool muted) = 0;
    virtual int32_t SetRecordLevel(uint32_t level) = 0;
};

// One sound device as it is listed: the name to open it by, and words for
// people.
struct DeviceInfo {
    std::string name;
    std::string description;
};

// The playback line of a sound device: its volume (0..Maximum()) and mute
// are the playback volume and switch of the control that carries the
// device's mute. The descriptor becomes readable when either changes, by
// this program or another; TakeChanges reads the change in and clears it.
class PlaybackLine {
public:
    virtual ~PlaybackLine() = default;
    virtual uint32_t Maximum() const = 0;
    virtual int32_t GetVolume(uint32_t* volume) = 0;
    virtual int32_t SetVolume(uint32_t volume) = 0;
    virtual int32_t GetMute(bool* muted) = 0;
    virtual int32_t SetMute(bool muted) = 0;
    virtual int ChangeFd() const = 0;
    virtual void TakeChanges() = 0;
};

// Which way a simple element's volume goes.
enum class Direction { Playback, Capture };

// A simple element's volume on its first channel, with the element's range.
struct ElementVolume {
    long volume = 0;
    long minimum = 0;
    long maximum = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Opens the playback line of the device (an empty name: the default
    // card).
    virtual int32_t OpenPlaybackLine(const std::string& device, std::unique_ptr<PlaybackLine>* out) = 0;
    // Opens the mixer of the playback device `wave` and the capture device
    // `capture` (an empty name: the default card).
    virtual int32_t Open(const std::string& wave, const std::string& capture,
                         std::unique_ptr<Device>* out) = 0;
    // Fills the index-th device and the number of devices.
    virtual int32_t Enumerate(int32_t index, DeviceInfo* info, int32_t* count) = 0;
    // The names of the device's simple elements that have a volume in the
    // direction, in the device's order (an empty name: the default card).
    virtual int32_t ListElements(const std::string& device, Direction direction,
                                 std::vector<std::string>* names) = 0;
    // The volume and range of the device's simple element of that name in
    // the direction; kNoDevice when the device or such an element is
    // missing.
    virtual int32_t ReadElementVolume(const std::string& device, const std::string& element, Direction direction,
                                      ElementVolume* out) = 0;
};

// The ALSA back-end (process-wide, stateless).
Backend& AlsaBackend();

// The back-end the calls use: ALSA unless a test put another in place.
Backend& CurrentBackend();
// Puts a back-end in place (nullptr: ALSA again); returns the one before.
Backend* SetBackend(Backend* backend);

// The block a caller keeps for one opened mixer; empty until opened.
struct MixerParam {
    std::unique_ptr<Device> device;
};

// The record the enumeration fills (bytes of C strings, always terminated).
struct AudioDevParam {
    char name[64];
    char description[128];
};
static_assert(sizeof(AudioDevParam) == 192);

// Opens the mixer with the two device names of the given lengths (a name
// may be unterminated; it ends at its length or at its first zero).
int32_t InitAudioControl(MixerParam* block, const char* wave, int32_t wave_len, const char* capture,
                         int32_t capture_len);
// Closes the mixer; a block that is not open is left alone.
int32_t CloseAudioControl(MixerParam* block);
int32_t MixerGetMute(MixerParam* block, int32_t* muted);
int32_t MixerSetMute(MixerParam* block, int32_t muted);
// The playback line of a device on the current back-end.
int32_t OpenPlaybackLine(const std::string& device, std::unique_ptr<PlaybackLine>* out);
// Level 0..kMaxLevel.
int32_t MixerSetRecordLevel(MixerParam* block, uint32_t level);
// The elements of a device and an element's volume, on the current
// back-end.
int32_t ListElements(const std::string& device, Direction direction, std::vector<std::string>* names);
int32_t ReadElementVolume(const std::string& device, const std::string& element, Direction direction,
                          ElementVolume* out);
// The index-th sound device and the number of devices (count may be null).
int32_t EnumerateAudioDevice(AudioDevParam* device, int32_t index, int32_t* count);

}  // namespace kiso::mixer
