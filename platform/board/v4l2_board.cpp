/*
 * Drives a TV capture card with a hardware MPEG-2 encoder through V4L2 and hands its program
 * stream to subscribers pack by pack. Device access goes through the V4l2Io interface, which
 * either reaches the kernel or is supplied by the caller. A card is probed before a board is built
 * on its descriptor, and Init has to come before Start. Settings calls run on the caller's thread
 * under one mutex, while a worker thread started by Start reads, cuts and delivers the stream
 * until Stop joins it. Encoder settings are only stored when set and go to the card at the next
 * Start.
 */
#include "platform/board/v4l2_board.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/board/encoder_settings.h"
#include "platform/board/pack_stamps.h"
#include "platform/board/sink_list.h"
#include "platform/board/raw_decoder.h"

namespace kiso::board {
namespace {

class SystemV4l2 final : public V4l2Io {
public:
    std::vector<std::string> Devices() override {
        std::vector<std::string> out;
        // With the error code a /dev that cannot be opened gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("video", 0) == 0) out.push_back(entry.path().string());
        }
        // A directory is listed in no fixed order, so sorting makes the search repeatable. The
        // order is by text, which puts video10 before video2.
        std::sort(out.begin(), out.end());
        return out;
    }
    // O_NONBLOCK is what lets the worker notice a stop: with no data waiting, read returns EAGAIN
    // instead of blocking, and Stop would otherwise wait in join for the card. O_CLOEXEC keeps
    // child programs from inheriting the card.
    int Open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
    void Close(int fd) override { ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        int r;
        // A signal can interrupt an ioctl before it is done, so it is repeated; callers treat
        // every non-zero result as a real failure. Read has no such loop because the worker simply
        // polls again.
        do r = ::ioctl(fd, request, arg);
        while (r == -1 && errno == EINTR);
        return r;
    }
    ssize_t Read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
};

}  // namespace

// Built on first use and kept until the program ends, so it outlives the boards that hold a
// reference to it, unless they are static objects themselves.
V4l2Io& RealV4l2() {
    static SystemV4l2 io;
    return io;
}

namespace {

// A card that captures through read() and encodes MPEG-2 program streams of the DVD kind.
bool IsMpegCard(V4l2Io& io, int fd) {
    v4l2_capability cap{};
    if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
    // capabilities covers the whole physical device, which may have several nodes. When the driver
    // sets the flag, device_caps tells what this very node can do, and that is what counts for
    // reading from it.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_READWRITE) == 0) return false;
    // Looks for the stream type control as the sign of an encoder. A card without it fails the
    // query, and one whose control is disabled or whose range leaves out the DVD type is turned
    // down too.
    v4l2_queryctrl q{};
    q.id = V4L2_CID_MPEG_STREAM_TYPE;
    if (io.Ioctl(fd, VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return false;
    return q.minimum <= V4L2_MPEG_STREAM_TYPE_MPEG2_DVD && V4L2_MPEG_STREAM_TYPE_MPEG2_DVD <= q.maximum;
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Maps low..high linearly onto 0..65535 and drops the fraction: 0 in -100..100 becomes 100 * 65535
// / 200 = 32767. The product is taken in 64 bits, and high must differ from low.
int32_t Scale(int value, int low, int high) {
    return static_cast<int32_t>(int64_t{value - low} * 65535 / (high - low));
}

// The V4L2 constants count up by one in the order of this table, so the index is the offset: 192
// is at index 9 and gives V4L2_MPEG_AUDIO_L2_BITRATE_192K. The table must keep that order and its
// gaps. A rate not listed falls back to 224 kbit/s.
int32_t AudioBitrateControl(int kbps) {
    static constexpr int kRates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    for (int i = 0; i < static_cast<int>(std::size(kRates)); ++i) {
        if (kRates[i] == kbps) return V4L2_MPEG_AUDIO_L2_BITRATE_32K + i;
    }
    return V4L2_MPEG_AUDIO_L2_BITRATE_224K;
}

class V4l2Board final : public Board {
public:
    // Takes over the open descriptor, which the destructor closes. The inputs are looked up once
    // here, and the first of each kind wins; a kind that is not found keeps -1.
    V4l2Board(V4l2Io& io, int fd, std::string device) : io_(io), fd_(fd), device_(std::move(device)) {
        for (uint32_t i = 0; i < 16; ++i) {
            v4l2_input in{};
            in.index = i;
            // V4L2 has no count of inputs: the driver refuses the first index past the end, and
            // that ends the search. The loop's limit stops a driver that never refuses.
            if (io_.Ioctl(fd_, VIDIOC_ENUMINPUT, &in) != 0) break;
            const char* name = reinterpret_cast<const char*>(in.name);
            if (in.type == V4L2_INPUT_TYPE_TUNER && tuner_ < 0) tuner_ = static_cast<int>(i);
            else if (Contains(name, "Composite") && composite_ < 0) composite_ = static_cast<int>(i);
            else if ((Contains(name, "S-Video") || Contains(name, "SVideo")) && svideo_ < 0)
                svideo_ = static_cast<int>(i);
        }
        v4l2_tuner t{};
        // If the query fails, fine_units_ stays false and Tune uses the coarse 62.5 kHz units.
        if (io_.Ioctl(fd_, VIDIOC_G_TUNER, &t) == 0) fine_units_ = (t.capability & V4L2_TUNER_CAP_LOW) != 0;
    }
    ~V4l2Board() override {
        // The worker reads from fd_, so it has to be joined before the descriptor is closed;
        // otherwise it could read from a number the system has already given to another file.
        Stop();
        io_.Close(fd_);
    }

    std::string Name() const override { return device_; }
    int Init() override {
        // Log takes mu_ itself, and mu_ is not recursive, so here and in the other methods it has
        // to run before the lock is taken.
        if (!Log("Init")) return kFailed;
        std::lock_guard lock(mu_);
        initialised_ = true;
        return kOk;
    }
    void Free() override {
        // The result is ignored, so an injected failure is recorded but does not keep the board
        // from being freed. Stop comes before the lock because Start takes run_mu_ and then mu_,
        // and the reverse order could deadlock.
        Log("Free");
        Stop();
        std::lock_guard lock(mu_);
        initialised_ = false;
    }
    // The driver loads the firmware when it binds the card.
    bool FirmwareReady() override {
        std::lock_guard lock(mu_);
        return initialised_;
    }

    int SetInput(Input input) override {
        if (!Log("SetInput " + std::to_string(static_cast<int>(input)))) return kFailed;
        const int index = input == Input::Tuner ? tuner_ : input == Input::Composite ? composite_ : svideo_;
        if (index < 0) return kBadArgument;
        std::lock_guard lock(mu_);
        // The ioctl takes a pointer to a writable int, so it gets a copy. input_ changes only once
        // the card has accepted the switch, which keeps GetInput and Locked in step with it.
        int i = index;
        if (io_.Ioctl(fd_, VIDIOC_S_INPUT, &i) != 0) return kFailed;
        input_ = input;
        return kOk;
    }
    Input GetInput() override {
        std::lock_guard lock(mu_);
        return input_;
    }
    int Tune(uint32_t khz) override {
        if (!Log("Tune " + std::to_string(khz))) return kFailed;
        if (khz < 40000 || khz > 900000) return kBadArgument;
        std::lock_guard lock(mu_);
        v4l2_frequency f{};
        f.tuner = 0;
        f.type = V4L2_TUNER_ANALOG_TV;
        // 91250 kHz gives 1460000 in fine units and 1460 in coarse ones. Coarse units round down
        // to the step below, so 91300 also gives 1460. The range check above keeps khz * 16 well
        // within 32 bits.
        f.frequency = fine_units_ ? khz * 16 : khz * 16 / 1000;  // 62.5 Hz or 62.5 kHz units
        if (io_.Ioctl(fd_, VIDIOC_S_FREQUENCY, &f) != 0) return kFailed;
        frequency_ = khz;
        return kOk;
    }
    uint32_t Frequency() override {
        std::lock_guard lock(mu_);
        return frequency_;
    }
    bool SignalPresent() override { return Log("SignalPresent") && Locked(); }
    bool Locked() override {
        std::lock_guard lock(mu_);
        // Signal strength belongs to the tuner, so the other inputs count as locked without asking
        // the card.
        if (input_ != Input::Tuner) return true;
        v4l2_tuner t{};
        return io_.Ioctl(fd_, VIDIOC_G_TUNER, &t) == 0 && t.signal > 0;
    }
    int SetTvSystem(TvSystem system) override {
        if (!Log("SetTvSystem " + std::to_string(static_cast<int>(system)))) return kFailed;
        if (system != TvSystem::NtscJapan && system != TvSystem::Pal) return kBadArgument;
        std::lock_guard lock(mu_);
        v4l2_std_id id = system == TvSystem::Pal ? V4L2_STD_PAL : V4L2_STD_NTSC_M_JP;
        if (io_.Ioctl(fd_, VIDIOC_S_STD, &id) != 0) return kFailed;
        system_ = system;
        return kOk;
    }
    TvSystem GetTvSystem() override {
        std::lock_guard lock(mu_);
        return system_;
    }
    int SetPicture(PictureControl control, int value) override {
        // Indexed by the PictureControl value, so the order has to follow that enum, and picture_
        // uses the same index.
        static constexpr uint32_t kIds[] = {V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_HUE, V4L2_CID_SATURATION,
                                            V4L2_CID_SHARPNESS};
        const int id = static_cast<int>(control);
        if (!Log("SetPicture " + std::to_string(id) + " " + std::to_string(value))) return kFailed;
        // Only index 2, the hue, may go below zero. Values are passed to the card as they are,
        // without scaling.
        if (id < 0 || id > 4 || value < (id == 2 ? -128 : 0) || value > 255) return kBadArgument;
        std::lock_guard lock(mu_);
        if (SetControl(kIds[id], value) != kOk) return kFailed;
        picture_[id] = value;
        return kOk;
    }
    int GetPicture(PictureControl control, int* value) override {
        const int id = static_cast<int>(control);
        if (id < 0 || id > 4 || value == nullptr) return kBadArgument;
        std::lock_guard lock(mu_);
        *value = picture_[id];
        return kOk;
    }
    int SetSound(SoundControl control, int value) override {
        const int id = static_cast<int>(control);
        if (!Log("SetSound " + std::to_string(id) + " " + std::to_string(value))) return kFailed;
        std::lock_guard lock(mu_);
        // An unknown control or a value out of range matches no branch below, so this result
        // stands and the card is not touched.
        int result = kBadArgument;
        if (id == 1 && value >= -84 && value <= 24) result = SetControl(V4L2_CID_AUDIO_VOLUME, Scale(value, -84, 24));
        else if (id == 2 && value >= -100 && value <= 100) result = SetControl(V4L2_CID_AUDIO_BALANCE, Scale(value, -100, 100));
        else if (id == 3 && value >= -100 && value <= 100) result = SetControl(V4L2_CID_AUDIO_BASS, Scale(value, -100, 100));
        else if (id == 4 && value >= -100 && value <= 100) result = SetControl(V4L2_CID_AUDIO_TREBLE, Scale(value, -100, 100));
        // Keeps the caller's value, not the scaled one, so GetSound returns the same units that
        // were set: volume 0 goes to the card as 50971 but reads back as 0.
        if (result == kOk) sound_[id] = value;
        return result;
    }
    int GetSound(SoundControl control, int* value) override {
        const int id = static_cast<int>(control);
        if (id < 1 || id > 4 || value == nullptr) return kBadArgument;
        std::lock_guard lock(mu_);
        *value = sound_[id];
        return kOk;
    }
    int SetTvSoundMode(int mode) override {
        if (!Log("SetTvSoundMode " + std::to_string(mode))) return kFailed;
        uint32_t audmode = 0;
        switch (mode) {
            case kSoundMono: audmode = V4L2_TUNER_MODE_MONO; break;
            case kSoundStereo: audmode = V4L2_TUNER_MODE_STEREO; break;
            case kSoundLangA: audmode = V4L2_TUNER_MODE_LANG1; break;
            case kSoundLangB: audmode = V4L2_TUNER_MODE_LANG2; break;
            case kSoundLangC: audmode = V4L2_TUNER_MODE_LANG1_LANG2; break;
            // Leaves before the lock and the ioctl, so a combination of mode flags or an unknown
            // value changes neither the card nor the stored mode.
            default: return kBadArgument;
        }
        std::lock_guard lock(mu_);
        v4l2_tuner t{};
        t.index = 0;
        t.audmode = audmode;
        if (io_.Ioctl(fd_, VIDIOC_S_TUNER, &t) != 0) return kFailed;
        tv_sound_mode_ = mode;
        return kOk;
    }
    int GetTvSoundMode() override {
        std::lock_guard lock(mu_);
        return tv_sound_mode_;
    }
    int AvailableTvSoundModes() override {
        std::lock_guard lock(mu_);
        v4l2_tuner t{};
        // Without a signal the subchannel flags say nothing about a broadcast, so no mode is
        // offered; a failed query gives the same 0.
        if (io_.Ioctl(fd_, VIDIOC_G_TUNER, &t) != 0 || t.signal == 0) return 0;
        int modes = 0;
        if (t.rxsubchans & V4L2_TUNER_SUB_MONO) modes |= kSoundMono;
        // A stereo broadcast can also be heard in mono, so both flags are offered. In the same way
        // either language flag offers mono and all three language choices.
        if (t.rxsubchans & V4L2_TUNER_SUB_STEREO) modes |= kSoundMono | kSoundStereo;
        if (t.rxsubchans & (V4L2_TUNER_SUB_LANG1 | V4L2_TUNER_SUB_LANG2))
            modes |= kSoundMono | kSoundLangA | kSoundLangB | kSoundLangC;
        return modes;
    }
    // The comb filter and ghost reducer have no V4L2 control.
    int SetOption(VideoOption, int) override { return kFailed; }
    int GetOption(VideoOption, int*) override { return kFailed; }
    bool OptionsAvailable() override { return false; }

    int SetEncoder(const EncoderSettings& s) override {
        if (!Log("SetEncoder " + DescribeEncoderSettings(s))) return kFailed;
        if (!ValidEncoderSettings(s)) return kBadArgument;
        std::lock_guard lock(mu_);
        // A capture that is already running keeps its old settings, as only Start sends these to
        // the card.
        encoder_ = s;
        return kOk;
    }
    EncoderSettings GetEncoder() override {
        std::lock_guard lock(mu_);
        return encoder_;
    }
    int SetCaptureSize(int width, int height) override {
        // This size is meant for the decoded pictures and is separate from the encoder's width and
        // height. Start copies it for the worker, so a change during a capture waits for the next
        // one.
        if (width < 16 || width > 720 || height < 16 || height > 576 || width % 2 != 0) return kBadArgument;
        std::lock_guard lock(mu_);
        capture_width_ = width;
        capture_height_ = height;
        return kOk;
    }
    // The driver keeps what was set while it is loaded.
    int SaveSettings() override { return Log("SaveSettings") ? kOk : kFailed; }

    int Start() override {
        if (!Log("Start")) return kFailed;
        // run_mu_ is held throughout, so two callers cannot both start a worker. It is taken
        // before mu_, and that order has to be kept.
        std::lock_guard run(run_mu_);
        // A second Start succeeds without doing anything, so it does not apply settings changed
        // since the first; that takes a Stop in between.
        if (worker_.joinable()) return kOk;
        int cw = 0, ch = 0;
        TvSystem system;
        {
            std::lock_guard lock(mu_);
            if (!initialised_) return kNotReady;
            if (ApplyEncoder() != kOk) return kFailed;
            cw = capture_width_;
            ch = capture_height_;
            system = system_;
        }
        // Has to be cleared before the thread exists, or the worker could see the flag of the last
        // Stop and end at once.
        stop_ = false;
        packs_ = 0;
        // The worker gets copies of the settings, so it needs no mu_ while reading and a slow
        // settings call does not hold up the stream.
        worker_ = std::thread([this, cw, ch, system] { Read(cw, ch, system); });
        return kOk;
    }
    int Stop() override {
        std::lock_guard run(run_mu_);
        if (!worker_.joinable()) return kOk;
        {
            std::lock_guard lock(wait_mu_);
            // Setting the flag under wait_mu_ closes the gap between the worker's check of it and
            // its going to sleep, in which the notification would be lost.
            stop_ = true;
            wait_cv_.notify_all();
        }
        // run_mu_ is still held here, so nothing on the worker thread may wait for it: a Stop,
        // Start or GetStatus called from there would deadlock with this join.
        worker_.join();
        return kOk;
    }
    Status GetStatus() override {
        // The locks are taken one after the other, never nested, so the fields may come from
        // slightly different moments.
        Status s;
        {
            std::lock_guard lock(mu_);
            s.initialised = initialised_;
        }
        s.signal = s.locked = Locked();
        {
            std::lock_guard run(run_mu_);
            // The worker ends only when told to stop, even after read errors, so a joinable thread
            // means a capture is running.
            s.running = worker_.joinable();
        }
        s.packs = packs_;
        return s;
    }
    int Subscribe(Output output, Sink sink) override { return sinks_.Subscribe(output, std::move(sink)); }
    void Unsubscribe(int id) override { sinks_.Unsubscribe(id); }
    bool Enter(std::string_view call) override { return Log(std::string(call)); }
    std::vector<std::string> CallLog() override {
        std::lock_guard lock(mu_);
        return log_;
    }
    void Inject(const Injections& injections) override {
        std::lock_guard lock(mu_);
        injected_ = injections;
    }

private:
    // Records the call and returns false if its first word is among the injected failing calls, so
    // "Tune 91250" fails when "Tune" is listed. A call that is made to fail is recorded all the
    // same.
    bool Log(std::string entry) {
        std::lock_guard lock(mu_);
    const std::string name = entry.substr(0, entry.find(' '));
    // Dropping the older half at once bounds the log without moving all its entries on every call.
    if (log_.size() >= kLogLimit) log_.erase(log_.begin(), log_.begin() + kLogLimit / 2);
    log_.push_back(std::move(entry));
        return std::find(injected_.failing_calls.begin(), injected_.failing_calls.end(), name) ==
               injected_.failing_calls.end();
    }

    int SetControl(uint32_t id, int32_t value) {
        v4l2_control c{};
        c.id = id;
        c.value = value;
        return io_.Ioctl(fd_, VIDIOC_S_CTRL, &c) == 0 ? kOk : kFailed;
    }

    // The encoder settings, as the card takes them.
    int ApplyEncoder() {
        // A reference, not a copy, so the caller has to hold mu_ until this returns; Start does.
        const EncoderSettings& s = encoder_;
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = static_cast<uint32_t>(s.width);
        f.fmt.pix.height = static_cast<uint32_t>(s.height);
        f.fmt.pix.pixelformat = V4L2_PIX_FMT_MPEG;
        if (io_.Ioctl(fd_, VIDIOC_S_FMT, &f) != 0) return kFailed;
        static constexpr int32_t kAudioModes[] = {V4L2_MPEG_AUDIO_MODE_STEREO, V4L2_MPEG_AUDIO_MODE_JOINT_STEREO,
                                                  V4L2_MPEG_AUDIO_MODE_DUAL, V4L2_MPEG_AUDIO_MODE_MONO};
        // V4L2 wants bits per second, so 6000 kbit/s is sent as 6000000, and the peak is raised to
        // the average if it was set lower. gop_m is the distance between reference frames, so 3
        // means 2 B frames. audio_mode indexes the table above and must be 0 to 3.
        v4l2_ext_control c[] = {
            {V4L2_CID_MPEG_STREAM_TYPE, 0, {0}, {V4L2_MPEG_STREAM_TYPE_MPEG2_DVD}},
            {V4L2_CID_MPEG_VIDEO_BITRATE_MODE, 0, {0},
             {s.variable_rate ? V4L2_MPEG_VIDEO_BITRATE_MODE_VBR : V4L2_MPEG_VIDEO_BITRATE_MODE_CBR}},
            {V4L2_CID_MPEG_VIDEO_BITRATE, 0, {0}, {s.video_kbps * 1000}},
            {V4L2_CID_MPEG_VIDEO_BITRATE_PEAK, 0, {0}, {std::max(s.video_peak_kbps, s.video_kbps) * 1000}},
            {V4L2_CID_MPEG_VIDEO_GOP_SIZE, 0, {0}, {s.gop_size}},
            {V4L2_CID_MPEG_VIDEO_B_FRAMES, 0, {0}, {s.gop_m - 1}},
            {V4L2_CID_MPEG_VIDEO_GOP_CLOSURE, 0, {0}, {s.closed_gop ? 1 : 0}},
            {V4L2_CID_MPEG_AUDIO_SAMPLING_FREQ, 0, {0}, {V4L2_MPEG_AUDIO_SAMPLING_FREQ_48000}},
            {V4L2_CID_MPEG_AUDIO_ENCODING, 0, {0}, {V4L2_MPEG_AUDIO_ENCODING_LAYER_2}},
            {V4L2_CID_MPEG_AUDIO_L2_BITRATE, 0, {0}, {AudioBitrateControl(s.audio_kbps)}},
            {V4L2_CID_MPEG_AUDIO_MODE, 0, {0}, {kAudioModes[s.audio_mode]}},
        };
        v4l2_ext_controls all{};
        all.ctrl_class = V4L2_CTRL_CLASS_MPEG;
        all.count = static_cast<uint32_t>(std::size(c));
        all.controls = c;
        return io_.Ioctl(fd_, VIDIOC_S_EXT_CTRLS, &all) == 0 ? kOk : kFailed;
    }

    // Cuts what the card delivers into packs, resynchronising on a pack
    // header after anything that is not one.
    void Read(int capture_width, int capture_height, TvSystem system) {
        std::unique_ptr<RawDecoder> decoder;
        // Decoded output goes to the same sinks as the packs, on this same thread.
        auto raw = [this](const Chunk& c) { sinks_.Deliver(c); };
        // Holds bytes between reads, because a read may end in the middle of a pack; the rest is
        // completed by the next block.
        std::vector<uint8_t> buffer;
        std::vector<uint8_t> block(64 * 1024);
        // Starts as true so that the first pack of each capture is marked as not following on from
        // an earlier one.
        bool discontinuity = true;
        while (!stop_) {
            const ssize_t n = io_.Read(fd_, block.data(), block.size());
            if (n <= 0) {
                // EAGAIN and EINTR only mean that nothing has come yet. Any other error may have
                // lost data, so the next pack is marked, and reading goes on.
                if (n < 0 && errno != EAGAIN && errno != EINTR) discontinuity = true;
                std::unique_lock lock(wait_mu_);
                // Pauses between polls so that an idle card does not keep a processor busy; Stop
                // wakes it early.
                wait_cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return stop_.load(); });
                continue;
            }
            buffer.insert(buffer.end(), block.begin(), block.begin() + n);
            size_t at = 0;
            while (buffer.size() - at >= kPackSize) {
                uint8_t* p = buffer.data() + at;
                if (!IsWholePack(p, kPackSize)) {
                    // Moves on by a single byte, since a header may start anywhere. After 3 stray
                    // bytes the fourth try finds the pack, and that pack carries the discontinuity
                    // mark.
                    ++at;  // look for the next pack header
                    discontinuity = true;
                    continue;
                }
                // The factor 1000 / 9 takes 90 kHz ticks to 100 ns units, so 90000 ticks become
                // 10000000, one second. Multiplying first keeps the precision. The chunk points
                // into buffer, so its data holds only until the erase below.
                Chunk chunk{Output::Program, p, kPackSize, PackScr(p) * 1000 / 9, 0, 0, discontinuity};
                discontinuity = false;
                ++packs_;
                sinks_.Deliver(chunk);
                if (sinks_.RawWanted()) {
                    // Built only when raw output is first wanted, so a capture without such a
                    // subscriber costs no decoding. It then stays until the capture ends. The
                    // frame times are in 100 ns units: 400000 is 1/25 s, 333667 is about
                    // 1001/30000 s.
                    if (!decoder)
                        decoder = std::make_unique<RawDecoder>(capture_width, capture_height,
                                                                  system == TvSystem::Pal ? 400000 : 333667, raw, raw);
                    decoder->Push(p, kPackSize);
                }
                at += kPackSize;
            }
            // Erasing once per block moves the unfinished rest, less than one pack, to the front a
            // single time instead of after every pack.
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }

    // Not owned, so it has to outlive the board, whose destructor still closes the descriptor
    // through it.
    V4l2Io& io_;
    const int fd_;
    const std::string device_;
    // Written only in the constructor, which is why SetInput may look at them before it takes mu_.
    int tuner_ = -1, composite_ = -1, svideo_ = -1;
    bool fine_units_ = false;

    std::mutex mu_;  // settings and the device's controls
    bool initialised_ = false;
    Input input_ = Input::Tuner;
    uint32_t frequency_ = 0;
    TvSystem system_ = TvSystem::NtscJapan;
    // These are starting values in the order of kIds, not read from the card, so GetPicture
    // returns them until a value has been set.
    int picture_[5] = {128, 68, 0, 64, 0};
    // Index 0 is unused, as the sound controls count from 1.
    int sound_[5] = {0, 0, 0, 0, 0};
    int tv_sound_mode_ = kSoundStereo;
    EncoderSettings encoder_;
    int capture_width_ = 720, capture_height_ = 480;
    std::vector<std::string> log_;
    Injections injected_;

    SinkList sinks_;
    // Guards worker_ and puts Start and Stop in sequence.
    std::mutex run_mu_;
    std::thread worker_;
    // Atomic because the worker's loop reads it without a lock.
    std::atomic<bool> stop_{false};
    std::mutex wait_mu_;
    std::condition_variable wait_cv_;
    std::atomic<uint64_t> packs_{0};
};

}  // namespace

// Returns the first match in the order of Devices, or an empty string if there is none. A device
// that cannot be opened, perhaps for lack of permission, is passed over and does not end the
// search.
std::string FindV4l2MpegCard(V4l2Io& io) {
    for (const std::string& device : io.Devices()) {
        const int fd = io.Open(device);
        if (fd < 0) continue;
        const bool mpeg = IsMpegCard(io, fd);
        io.Close(fd);
        if (mpeg) return device;
    }
    return {};
}

// Probes again, because the caller may name a device that the search never saw. Until the board
// exists the descriptor is closed here on rejection; afterwards the board owns it. The board
// returned still needs Init.
std::unique_ptr<Board> OpenV4l2Board(V4l2Io& io, const std::string& device) {
    const int fd = io.Open(device);
    if (fd < 0) return nullptr;
    if (!IsMpegCard(io, fd)) {
        io.Close(fd);
        return nullptr;
    }
    return std::make_unique<V4l2Board>(io, fd, device);
}

}  // namespace kiso::board
