/*
 * Stands in for a capture board in software. The setters pass through Log, which records the call
 * and may make it fail, then check their arguments and store the value under mu_. Start copies the
 * stream settings and launches a worker on Run, which keeps asking CurrentSource what to show,
 * reads packs from a file or has a LiveEncoder make them, and hands them to one send lambda for
 * restamping and delivery. Init must come before Start. Log locks mu_ itself, so it is called
 * before the caller takes that lock, and run_mu_ is taken before mu_ where both are held.
 */
#include "platform/board/sim_board.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/board/encoder_settings.h"
#include "platform/board/live_encoder.h"
#include "platform/board/pack_stamps.h"
#include "platform/board/raw_decoder.h"
#include "platform/board/test_pattern.h"

namespace kiso::board {
namespace {

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives -1 for a missing file, which RefreshInjectionsLocked treats as "no faults from the file".
// The size is added to the time so that a rewrite within one clock tick that changes the length
// still alters the stamp.
int64_t FileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec + st.st_size;
}

// Reads one fault a line, its first word the kind and its second the argument; further words are
// ignored, as are lines of an unknown kind. Repeated "fail" lines add up, while the last
// "firmware-delay" wins, and atoi turns a missing or non-numeric delay into 0.
Injections ParseInjections(const std::string& text) {
    Injections out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, arg;
        words >> word >> arg;
        if (word == "signal-loss") out.signal_loss = true;
        else if (word == "stalled-encoder") out.stalled_encoder = true;
        else if (word == "fail" && !arg.empty()) out.failing_calls.push_back(arg);
        else if (word == "firmware-delay") out.firmware_delay_ms = std::atoi(arg.c_str());
    }
    return out;
}

std::string TimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace

SimBoard::SimBoard(SimOptions options) : options_(std::move(options)) {
    std::lock_guard lock(mu_);
    stations_ = DefaultStations();
    const std::string list = options_.folder + "/stations";
    if (IsFile(list)) stations_ = ParseStations(ReadFileText(list), nullptr);
    RefreshInjectionsLocked();
}

SimBoard::~SimBoard() { Stop(); }

// Stop sets stop_ and then notifies under wait_mu_, so the wake-up cannot fall between this test
// of stop_ and the sleep. With stop_ already set the wait returns at once, so callers test stop_
// afterwards.
void SimBoard::WaitUntil(Clock::time_point until) {
    std::unique_lock lock(wait_mu_);
    wait_cv_.wait_until(lock, until, [&] { return stop_.load(); });
}

// The name is the entry up to its first space, so "Tune 91250" is matched against the failing
// calls as "Tune"; an entry without a space is matched whole. It has to be copied before the entry
// is moved into the log. The inject file is looked at first, so an edit to it already affects this
// call.
bool SimBoard::Log(std::string entry) {
    std::lock_guard lock(mu_);
    RefreshInjectionsLocked();
    const std::string name = entry.substr(0, entry.find(' '));
    // A full log loses its older half in one go, so the costly shift of a vector's front happens
    // once per kLogLimit / 2 calls, not on each one.
    if (log_.size() >= kLogLimit) log_.erase(log_.begin(), log_.begin() + kLogLimit / 2);
    log_.push_back(std::move(entry));
    const Injections now = EffectiveLocked();
    return std::find(now.failing_calls.begin(), now.failing_calls.end(), name) == now.failing_calls.end();
}

bool SimBoard::Enter(std::string_view call) { return Log(std::string(call)); }

std::vector<std::string> SimBoard::CallLog() {
    std::lock_guard lock(mu_);
    return log_;
}

void SimBoard::Inject(const Injections& injections) {
    std::lock_guard lock(mu_);
    injected_ = injections;
}

// Needs mu_ held. The file is parsed again when its stamp differs from the last one seen; deleting
// it changes the stamp to -1 and clears its faults, while those set through Inject stay.
void SimBoard::RefreshInjectionsLocked() {
    const std::string path = options_.folder + "/inject";
    const int64_t stamp = FileStamp(path);
    if (stamp == inject_stamp_) return;
    inject_stamp_ = stamp;
    from_file_ = stamp < 0 ? Injections{} : ParseInjections(ReadFileText(path));
}

// Merges both origins of faults, so neither can cancel the other: flags are or-ed, the lists of
// failing calls are joined and the longer delay wins. With 200 ms from Inject and 500 ms from the
// file the result is 500.
Injections SimBoard::EffectiveLocked() const {
    Injections out = injected_;
    out.signal_loss = out.signal_loss || from_file_.signal_loss;
    out.stalled_encoder = out.stalled_encoder || from_file_.stalled_encoder;
    out.failing_calls.insert(out.failing_calls.end(), from_file_.failing_calls.begin(),
                             from_file_.failing_calls.end());
    out.firmware_delay_ms = std::max(out.firmware_delay_ms, from_file_.firmware_delay_ms);
    return out;
}

// Reads the station list again, so an edited list takes effect at the next Init. init_time_
// restarts the firmware delay that FirmwareReady measures.
int SimBoard::Init() {
    if (!Log("Init")) return kFailed;
    std::lock_guard lock(mu_);
    initialised_ = true;
    init_time_ = Clock::now();
    const std::string list = options_.folder + "/stations";
    stations_ = IsFile(list) ? ParseStations(ReadFileText(list), nullptr) : DefaultStations();
    return kOk;
}

// The worker takes mu_ on its rounds, so Stop must join it before this method locks mu_, or both
// would wait for ever. The result of Log is ignored: Free is recorded but cannot be made to fail.
void SimBoard::Free() {
    Log("Free");
    Stop();
    std::lock_guard lock(mu_);
    initialised_ = false;
}

bool SimBoard::FirmwareReady() {
    if (!Log("FirmwareReady")) return false;
    std::lock_guard lock(mu_);
    return initialised_ &&
           Clock::now() >= init_time_ + std::chrono::milliseconds(EffectiveLocked().firmware_delay_ms);
}

int SimBoard::SetInput(Input input) {
    if (!Log("SetInput " + std::to_string(static_cast<int>(input)))) return kFailed;
    // The call is logged before this test, so a refused argument still shows in the call log; the
    // other setters keep the same order.
    if (input != Input::Tuner && input != Input::Composite && input != Input::SVideo) return kBadArgument;
    std::lock_guard lock(mu_);
    input_ = input;
    return kOk;
}

Input SimBoard::GetInput() {
    std::lock_guard lock(mu_);
    return input_;
}

int SimBoard::Tune(uint32_t khz) {
    if (!Log("Tune " + std::to_string(khz))) return kFailed;
    if (khz < 40000 || khz > 900000) return kBadArgument;
    std::lock_guard lock(mu_);
    frequency_ = khz;
    // Restarts the settling time even when the frequency is unchanged, so a repeated Tune drops
    // the signal for settle_ms.
    tune_time_ = Clock::now();
    return kOk;
}

uint32_t SimBoard::Frequency() {
    std::lock_guard lock(mu_);
    return frequency_;
}

std::optional<Station> SimBoard::StationLocked() const {
    if (EffectiveLocked().signal_loss) return std::nullopt;
    return FindStation(stations_, frequency_);
}

// The composite and S-video inputs have a signal at once. The tuner needs a station on the
// frequency and the settling time to be over: with settle_ms at 50, a station tuned at 0 ms is
// seen from 50 ms on.
bool SimBoard::SignalLocked(Clock::time_point now) const {
    if (input_ != Input::Tuner) return !EffectiveLocked().signal_loss;
    return now >= tune_time_ + std::chrono::milliseconds(options_.settle_ms) && StationLocked().has_value();
}

bool SimBoard::SignalPresent() {
    if (!Log("SignalPresent")) return false;
    std::lock_guard lock(mu_);
    return SignalLocked(Clock::now());
}

// Unlike SignalPresent this is not logged and cannot be made to fail by name, so it has to refresh
// the inject file itself.
bool SimBoard::Locked() {
    std::lock_guard lock(mu_);
    RefreshInjectionsLocked();
    return SignalLocked(Clock::now());
}

int SimBoard::SetTvSystem(TvSystem system) {
    if (!Log("SetTvSystem " + std::to_string(static_cast<int>(system)))) return kFailed;
    if (system != TvSystem::NtscJapan && system != TvSystem::Pal) return kBadArgument;
    std::lock_guard lock(mu_);
    system_ = system;
    return kOk;
}

TvSystem SimBoard::GetTvSystem() {
    std::lock_guard lock(mu_);
    return system_;
}

int SimBoard::SetPicture(PictureControl control, int value) {
    const int id = static_cast<int>(control);
    if (!Log("SetPicture " + std::to_string(id) + " " + std::to_string(value))) return kFailed;
    // The id indexes picture_, which has five entries, so it must be checked before use. Control 2
    // alone accepts negative values, from -128; the others start at 0.
    if (id < 0 || id > 4 || value < (id == 2 ? -128 : 0) || value > 255) return kBadArgument;
    std::lock_guard lock(mu_);
    picture_[id] = value;
    return kOk;
}

int SimBoard::GetPicture(PictureControl control, int* value) {
    const int id = static_cast<int>(control);
    if (id < 0 || id > 4 || value == nullptr) return kBadArgument;
    std::lock_guard lock(mu_);
    *value = picture_[id];
    return kOk;
}

int SimBoard::SetSound(SoundControl control, int value) {
    const int id = static_cast<int>(control);
    if (!Log("SetSound " + std::to_string(id) + " " + std::to_string(value))) return kFailed;
    // Entry 0 of sound_ has no control of its own, so id 0 is refused. Control 1 has the range -84
    // to 24, controls 2 to 4 have -100 to 100.
    const bool ok = (id == 1 && value >= -84 && value <= 24) || (id >= 2 && id <= 4 && value >= -100 && value <= 100);
    if (!ok) return kBadArgument;
    std::lock_guard lock(mu_);
    sound_[id] = value;
    return kOk;
}

int SimBoard::GetSound(SoundControl control, int* value) {
    const int id = static_cast<int>(control);
    // Here the arguments are checked before Log, so a bad id or a null pointer leaves no entry in
    // the call log, unlike in the setters.
    if (id < 1 || id > 4 || value == nullptr) return kBadArgument;
    if (!Log("GetSound " + std::to_string(id))) return kFailed;
    std::lock_guard lock(mu_);
    *value = sound_[id];
    return kOk;
}

int SimBoard::SetTvSoundMode(int mode) {
    if (!Log("SetTvSoundMode " + std::to_string(mode))) return kFailed;
    if (mode != kSoundMono && mode != kSoundStereo && mode != kSoundLangA && mode != kSoundLangB &&
        mode != kSoundLangC)
        return kBadArgument;
    std::lock_guard lock(mu_);
    tv_sound_mode_ = mode;
    return kOk;
}

int SimBoard::GetTvSoundMode() {
    std::lock_guard lock(mu_);
    return tv_sound_mode_;
}

// Returns a set of mode bits, 0 when the tuner has no signal, including during the settling time
// after a tune. The stored mode is not compared with this set, so it can be one the station does
// not offer.
int SimBoard::AvailableTvSoundModes() {
    std::lock_guard lock(mu_);
    RefreshInjectionsLocked();
    if (input_ != Input::Tuner) return kSoundMono | kSoundStereo;
    const auto station = StationLocked();
    if (!station || !SignalLocked(Clock::now())) return 0;
    switch (station->sound) {
        case StationSound::Mono: return kSoundMono;
        case StationSound::Stereo: return kSoundMono | kSoundStereo;
        case StationSound::Bilingual: return kSoundMono | kSoundLangA | kSoundLangB | kSoundLangC;
    }
    return kSoundMono;
}

int SimBoard::TvSoundModeNow() {
    std::lock_guard lock(mu_);
    return tv_sound_mode_;
}

int SimBoard::SetOption(VideoOption option, int value) {
    const int id = static_cast<int>(option);
    if (!Log("SetOption " + std::to_string(id) + " " + std::to_string(value))) return kFailed;
    // Two options exist, 2 and 3, and each is kept as a switch: setting 5 reads back as 1.
    if (id != 2 && id != 3) return kBadArgument;
    std::lock_guard lock(mu_);
    options_bits_[id] = value != 0 ? 1 : 0;
    return kOk;
}

int SimBoard::GetOption(VideoOption option, int* value) {
    const int id = static_cast<int>(option);
    if ((id != 2 && id != 3) || value == nullptr) return kBadArgument;
    if (!Log("GetOption " + std::to_string(id))) return kFailed;
    std::lock_guard lock(mu_);
    *value = options_bits_[id];
    return kOk;
}

bool SimBoard::OptionsAvailable() { return Log("OptionsAvailable"); }

int SimBoard::SetEncoder(const EncoderSettings& s) {
    if (!Log("SetEncoder " + DescribeEncoderSettings(s))) return kFailed;
    if (!ValidEncoderSettings(s)) return kBadArgument;
    std::lock_guard lock(mu_);
    // A running worker goes on with the copy Start gave it; new settings reach the stream at the
    // next Start after a Stop. The TV system and the capture size behave the same way.
    encoder_ = s;
    return kOk;
}

EncoderSettings SimBoard::GetEncoder() {
    std::lock_guard lock(mu_);
    return encoder_;
}

int SimBoard::SetCaptureSize(int width, int height) {
    if (!Log("SetCaptureSize " + std::to_string(width) + "x" + std::to_string(height))) return kFailed;
    // The width must be even because YUY2 stores its pixels in pairs that share their colour
    // samples.
    if (width < 16 || width > 720 || height < 16 || height > 576 || width % 2 != 0) return kBadArgument;
    std::lock_guard lock(mu_);
    capture_width_ = width;
    capture_height_ = height;
    return kOk;
}

int SimBoard::SaveSettings() { return Log("SaveSettings") ? kOk : kFailed; }

// A second Start while the worker exists returns kOk and changes nothing, not even the counters.
// The settings are copied under mu_ so that the worker has a consistent set and need not lock for
// them.
int SimBoard::Start() {
    if (!Log("Start")) return kFailed;
    std::lock_guard run(run_mu_);
    if (worker_.joinable()) return kOk;
    EncoderSettings settings;
    TvSystem system;
    int cw = 0, ch = 0;
    {
        std::lock_guard lock(mu_);
        if (!initialised_) return kNotReady;
        settings = encoder_;
        system = system_;
        cw = capture_width_;
        ch = capture_height_;
    }
    // Must be cleared before the thread starts, since the last Stop left it true and Run would end
    // at once.
    stop_ = false;
    packs_ = 0;
    frames_ = 0;
    worker_ = std::thread([this, settings, system, cw, ch] { Run(settings, system, cw, ch); });
    return kOk;
}

// Holds run_mu_ until the worker has ended, so a Start or GetStatus in the meantime waits. The
// sinks run on the worker, so a sink must not call Stop: the thread would be joining itself.
int SimBoard::Stop() {
    std::lock_guard run(run_mu_);
    if (!worker_.joinable()) return kOk;
    stop_ = true;
    {
        std::lock_guard lock(wait_mu_);
        wait_cv_.notify_all();
    }
    worker_.join();
    // With the worker gone nothing else would clear the flag, and GetStatus would go on reporting
    // a stall.
    stalled_ = false;
    return kOk;
}

Status SimBoard::GetStatus() {
    Status s;
    {
        std::lock_guard lock(mu_);
        RefreshInjectionsLocked();
        s.initialised = initialised_;
        s.signal = s.locked = SignalLocked(Clock::now());
    }
    {
        // Taken after mu_ has been released. Start locks run_mu_ and then mu_, so nesting them the
        // other way round here could deadlock.
        std::lock_guard run(run_mu_);
        s.running = worker_.joinable();
    }
    s.stalled = stalled_;
    s.packs = packs_;
    s.frames = frames_;
    return s;
}

int SimBoard::Subscribe(Output output, Sink sink) { return sinks_.Subscribe(output, std::move(sink)); }

void SimBoard::Unsubscribe(int id) { sinks_.Unsubscribe(id); }

// The result starts as Black and is returned that way when there is no signal. Run compares it
// with what it is playing, so any change of file, caption or sound begins a new segment; a file
// that appears or vanishes while the station plays therefore switches the output. A station on
// 91250 kHz looks for "91250.mpg" in the folder.
SimBoard::Source SimBoard::CurrentSource() {
    std::lock_guard lock(mu_);
    RefreshInjectionsLocked();
    Source src;
    const std::string folder = options_.folder + "/";
    if (input_ != Input::Tuner) {
        if (EffectiveLocked().signal_loss) return src;
        const bool composite = input_ == Input::Composite;
        const std::string file = folder + (composite ? "composite.mpg" : "svideo.mpg");
        src.caption = composite ? "COMPOSITE" : "S-VIDEO";
        src.kind = IsFile(file) ? Source::File : Source::Pattern;
        if (src.kind == Source::File) src.file = file;
        return src;
    }
    const auto station = StationLocked();
    if (!station || !SignalLocked(Clock::now())) return src;
    const std::string file = folder + std::to_string(station->carrier_khz) + ".mpg";
    src.caption = (station->cable ? "CATV " : "CH ") + std::to_string(station->channel);
    src.sound = station->sound;
    src.kind = IsFile(file) ? Source::File : Source::Pattern;
    if (src.kind == Source::File) src.file = file;
    return src;
}

void SimBoard::Run(EncoderSettings settings, TvSystem system, int capture_width, int capture_height) {
    const bool pal = system == TvSystem::Pal;
    const int64_t frame_time = pal ? 400000 : 333667;  // 100 ns
    // The frame time in 90 kHz ticks: 400000 * 9 / 1000 = 3600 for PAL, and 333667 gives 3003.
    const int64_t frame_90k = pal ? 3600 : 3003;
    const auto frame_period = std::chrono::nanoseconds(frame_time * 100);

    std::unique_ptr<RawDecoder> decoder;
    auto raw_sink = [this](const Chunk& c) { sinks_.Deliver(c); };

    // The output's clock: every segment (a source, or one pass of a file)
    // is shifted to start one frame after the latest stamp sent so far.
    bool any_out = false, anchor_pending = true, discontinuity = true;
    // latest_out is the highest stamp sent, in 90 kHz ticks; shift is what the current segment
    // adds to its own stamps.
    int64_t latest_out = 0, shift = 0;
    // Sends one pack, changing its stamps in place. The first pack of a segment fixes the shift:
    // with latest_out at 900000 and an NTSC pack at 45000 it is 900000 + 3003 - 45000 = 858003, so
    // the pack leaves at 903003. The very first segment keeps its own stamps.
    auto send = [&](uint8_t* pack) {
        if (anchor_pending) {
            const int64_t scr = PackScr(pack);
            shift = any_out ? latest_out + frame_90k - scr : 0;
            anchor_pending = false;
        }
        if (shift != 0) ShiftPack(pack, shift);
        // The maximum keeps the mark from going back when a pack's last stamp is lower than an
        // earlier one.
        latest_out = std::max(latest_out, LastStamp(pack));
        any_out = true;
        // Turns 90 kHz ticks into 100 ns units: 90000 ticks become 10000000, one second.
        Chunk chunk{Output::Program, pack, kPackSize, (PackScr(pack) * 1000) / 9, 0, 0, discontinuity};
        discontinuity = false;
        ++packs_;
        sinks_.Deliver(chunk);
        // Runs after Deliver has returned, because the decoder's sinks call Deliver again and its
        // mutex is not recursive. The decoder is built on first demand and then kept until Run
        // ends.
        if (sinks_.RawWanted()) {
            if (!decoder) decoder = std::make_unique<RawDecoder>(capture_width, capture_height, frame_time, raw_sink, raw_sink);
            decoder->Push(pack, kPackSize);
        }
    };

    Source current;
    bool have_segment = false;
    std::unique_ptr<LiveEncoder> encoder;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    Clock::time_point segment_wall{};
    int64_t segment_frame = 0, audio_sent = 0, file_scr0 = 0;
    bool file_first = true, file_pass_valid = false, file_bad = false;
    std::vector<int16_t> tone;
    std::vector<uint8_t> pack(kPackSize);

    // Finish has to run before the encoder is destroyed. Safe to call with no segment open, as the
    // empty pointers are simply reset again.
    auto end_segment = [&] {
        if (encoder) encoder->Finish();
        encoder.reset();
        file.reset();
        have_segment = false;
    };

    while (!stop_) {
        bool stalled = false;
        {
            std::lock_guard lock(mu_);
            RefreshInjectionsLocked();
            stalled = EffectiveLocked().stalled_encoder;
        }
        stalled_ = stalled;
        if (stalled) {
            // Dropping the segment means that the end of the stall opens a new one, with a fresh
            // anchor and the discontinuity mark. Until then no pack is sent, and the fault is
            // polled every 10 ms.
            if (have_segment) {
                if (encoder) encoder->Abandon();  // a stalled encoder loses what it held
                encoder.reset();
                file.reset();
                have_segment = false;
            }
            WaitUntil(Clock::now() + std::chrono::milliseconds(10));
            continue;
        }
        Source src = CurrentSource();
        if (src.kind == Source::File && file_bad && have_segment && current.file == src.file) src = current;
        if (!have_segment || !(src == current)) {
            // Comes before anchor_pending is set, so that anything the old encoder still sends in
            // Finish keeps the old segment's shift.
            end_segment();
            if (src.kind == Source::File) {
                file.reset(std::fopen(src.file.c_str(), "rb"));
                if (!file) src.kind = Source::Pattern;
            }
            current = src;
            file_bad = false;
            if (current.kind != Source::File) {
                std::string why;
                encoder = LiveEncoder::Open(settings, system, send, &why);
                if (!encoder) {
                    // have_segment is still false here, so the next round tries to open the
                    // encoder again.
                    WaitUntil(Clock::now() + std::chrono::milliseconds(100));
                    continue;
                }
            }
            have_segment = true;
            anchor_pending = true;
            discontinuity = true;
            if (decoder) decoder->Reset();
            segment_wall = Clock::now();
            segment_frame = 0;
            audio_sent = 0;
            file_first = true;
            file_pass_valid = false;
        }

        if (current.kind == Source::File) {
            // A short read ends the pass, and a partial pack at the end of the file is dropped.
            if (std::fread(pack.data(), 1, kPackSize, file.get()) != kPackSize) {
                // End of a pass: the next pass starts a new segment of the clock.
                if (!file_pass_valid) {
                    // Nothing playable in the file: show the pattern instead.
                    file_bad = true;
                    // No pack went out in this pass, so anchor_pending is still set and the
                    // pattern's first pack will fix the shift. If the encoder does not open,
                    // clearing have_segment makes the next round start afresh.
                    file.reset();
                    current.kind = Source::Pattern;
                    encoder = LiveEncoder::Open(settings, system, send, nullptr);
                    if (!encoder) have_segment = false;
                    segment_wall = Clock::now();
                    continue;
                }
                std::rewind(file.get());
                anchor_pending = true;
                discontinuity = true;
                file_first = true;
                file_pass_valid = false;
                continue;
            }
            if (!IsWholePack(pack.data(), kPackSize)) continue;  // a damaged pack is skipped
            file_pass_valid = true;
            const int64_t scr = PackScr(pack.data());
            if (file_first) {
                file_scr0 = scr;
                segment_wall = Clock::now();
                file_first = false;
            }
            if (options_.real_time) {
                // Packs are paced by their distance from the first clock value of the pass: 90
                // ticks later means 90 * 100 / 9 = 1000 microseconds later. A value below the
                // first counts as 0 and goes out at once.
                const int64_t ahead = std::max<int64_t>(0, scr - file_scr0);
                WaitUntil(segment_wall + std::chrono::microseconds(ahead * 100 / 9));
                if (stop_) break;
            }
            send(pack.data());
            continue;
        }

        if (options_.real_time) {
            // Each due time is counted from the start of the segment, not from the previous
            // picture, so delays do not add up; a late worker skips the wait until it has caught
            // up.
            WaitUntil(segment_wall + segment_frame * frame_period);
            if (stop_) break;
        }
        const bool black = current.kind == Source::Black;
        DrawPattern(encoder->Picture(), segment_frame, black ? std::string() : current.caption + "  " + TimeOfDay(),
                    black);
        bool ok = encoder->EncodePicture();
        ++segment_frame;
        ++frames_;
        // The sound samples due after this many pictures, at 48 kHz. PAL takes 1920 a picture.
        // NTSC takes 1601.6, or 8008 for five, so the running totals 1601, 3203, 4804, 6406, 8008
        // give counts of 1601, 1602, 1601, 1602, 1602. Dividing the total and not the single
        // picture keeps sound and picture together over any length.
        const int64_t due = segment_frame * (pal ? 1920 : 8008) / (pal ? 1 : 5);
        const int count = static_cast<int>(due - audio_sent);
        tone.resize(static_cast<size_t>(count) * 2);
        // audio_sent gives the tone its position in the segment. The sound mode is read afresh for
        // each picture, so changing it is heard without a new segment.
        MakeTone(tone.data(), count, audio_sent, current.sound, TvSoundModeNow(), black);
        // EncodeSound stands first so that it runs even if the picture failed. Either failure ends
        // the segment, and the next round opens a new encoder.
        ok = encoder->EncodeSound(tone.data(), count) && ok;
        audio_sent = due;
        if (!ok) end_segment();
    }
    // Reached after Stop as well, so the encoder is finished on the worker before Stop's join
    // returns.
    end_segment();
}

}  // namespace kiso::board
