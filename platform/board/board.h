// The tuner board: a tuner, composite and S-video inputs, a TV sound
// decoder and a hardware MPEG-2 encoder that delivers DVD program streams.
// One interface over two back-ends: the simulated board and V4L2 cards
// whose driver encodes MPEG-2 (the ivtv, cx18 and pvrusb2 kind). A process
// has one board, kept by kiso_board.so (`KisoBoard_Instance`).
//
// Settings of the encoder take effect at the next Start; inputs, tuning,
// picture and sound take effect at once. Results are 0 or one of the
// negative codes below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kiso::board {

inline constexpr int kOk = 0;
inline constexpr int kFailed = -1;       // the board refused or failed the call
inline constexpr int kBadArgument = -2;  // a value outside the board's range
inline constexpr int kNotReady = -3;     // not initialised, or the firmware is not loaded

inline constexpr size_t kPackSize = 2048;

enum class Input : int { Tuner = 0, Composite = 1, SVideo = 2 };
enum class TvSystem : int { NtscJapan = 0, Pal = 1 };

// TV sound modes, as bits (the values of the TV audio interface).
inline constexpr int kSoundMono = 0x01;
inline constexpr int kSoundStereo = 0x02;
inline constexpr int kSoundLangA = 0x10;  // main
inline constexpr int kSoundLangB = 0x20;  // sub
inline constexpr int kSoundLangC = 0x40;  // main and sub

// Picture controls (the video amplifier's property numbers).
enum class PictureControl : int { Brightness = 0, Contrast = 1, Hue = 2, Saturation = 3, Sharpness = 4 };
// Sound controls in board steps: volume -84..24 (dB), balance -100..100,
// bass and treble -100..100.
enum class SoundControl : int { Volume = 1, Balance = 2, Bass = 3, Treble = 4 };
// Options of the video decoder.
enum class VideoOption : int { CombFilter = 2, GhostReducer = 3 };

struct EncoderSettings {
    int width = 720, height = 480;
    int stream_type = 0;      // 0 DVD program stream; 1 and 2 other program-stream kinds
    bool variable_rate = false;
    int video_kbps = 4000;    // average
    int video_peak_kbps = 4000;
    int gop_size = 15;        // pictures from one I picture to the next
    int gop_m = 3;            // distance of reference pictures
    bool closed_gop = true;
    int audio_rate = 48000;
    int audio_kbps = 224;
    int audio_mode = 0;       // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool operator==(const EncoderSettings&) const = default;
};

struct Status {
    bool initialised = false;
    bool running = false;
    bool signal = false;
    bool locked = false;
    bool stalled = false;
    uint64_t packs = 0;       // program-stream packs delivered since Start
    uint64_t frames = 0;      // pictures encoded since Start
};

// What a subscriber receives. Program: whole 2048-byte packs. Video: YUY2
// pictures of the capture size, 29.97 or 25 per second. Audio: 16-bit
// stereo PCM at 48 kHz. Times in 100 ns from the start of the run.
enum class Output : int { Program = 0, Video = 1, Audio = 2 };
struct Chunk {
    Output kind = Output::Program;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t time = 0;
    int width = 0, height = 0;  // Video
    bool discontinuity = false;
};
using Sink = std::function<void(const Chunk&)>;

// Faults a test may make the board show.
struct Injections {
    bool signal_loss = false;      // every carrier loses its station
    bool stalled_encoder = false;  // the encoder stops delivering
    std::vector<std::string> failing_calls;  // call names (such as "AVER_SetFreq" or "Tune") that fail
    int firmware_delay_ms = 0;     // the firmware is ready this long after initialisation
};

// The call log keeps the latest calls, up to this many.
inline constexpr size_t kLogLimit = 4096;

class Board {
public:
    virtual ~Board() = default;

    // "sim" or the device path.
    virtual std::string Name() const = 0;

    // Hardware initialisation (loads the firmware) and its end.
    virtual int Init() = 0;
    virtual void Free() = 0;
    virtual bool FirmwareReady() = 0;

    virtual int SetInput(Input input) = 0;
    virtual Input GetInput() = 0;
    // Tunes the tuner input's carrier, in kHz.
    virtual int Tune(uint32_t khz) = 0;
    virtual uint32_t Frequency() = 0;
    virtual bool SignalPresent() = 0;
    virtual bool Locked() = 0;
    virtual int SetTvSystem(TvSystem system) = 0;
    virtual TvSystem GetTvSystem() = 0;

    virtual int SetPicture(PictureControl control, int value) = 0;
    virtual int GetPicture(PictureControl control, int* value) = 0;
    virtual int SetSound(SoundControl control, int value) = 0;
    virtual int GetSound(SoundControl control, int* value) = 0;
    virtual int SetTvSoundMode(int mode) = 0;
    virtual int GetTvSoundMode() = 0;
    // The modes the current broadcast offers (kSound* bits).
    virtual int AvailableTvSoundModes() = 0;
    virtual int SetOption(VideoOption option, int value) = 0;
    virtual int GetOption(VideoOption option, int* value) = 0;
    virtual bool OptionsAvailable() = 0;

    virtual int SetEncoder(const EncoderSettings& settings) = 0;
    virtual EncoderSettings GetEncoder() = 0;
    // Size of the raw video output (YUY2).
    virtual int SetCaptureSize(int width, int height) = 0;
    // Keeps the settings where a board keeps them over a restart.
    virtual int SaveSettings() = 0;

    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual Status GetStatus() = 0;

    // Subscribers are called on the board's thread; a subscriber must not
    // call Stop, Subscribe or Unsubscribe from there.
    virtual int Subscribe(Output output, Sink sink) = 0;
    virtual void Unsubscribe(int id) = 0;

    // A call from the control library, by name: logged, and false when a
    // test made it fail.
    virtual bool Enter(std::string_view call) = 0;
    // Test support: the calls so far, and faults to show.
    virtual std::vector<std::string> CallLog() = 0;
    virtual void Inject(const Injections& injections) = 0;
};

}  // namespace kiso::board

extern "C" {
// The process's board, made on the first call: `KISO_BOARD` ("sim" or a
// device), else the value "Device" of HKEY_LOCAL_MACHINE\Software\kiso\board,
// else the first V4L2 card with an MPEG encoder, else the simulated board.
kiso::board::Board* KisoBoard_Instance();
}
