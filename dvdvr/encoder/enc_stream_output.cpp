/*
 * Takes samples out of a store through two readers, one for recording and one for viewing. On the
 * recording side, packs are gathered until the next pack with a system header, then rebased in
 * time and written to a disc object through plug-in callbacks; on the viewing side, samples go
 * straight to the listener. Samples shorter than one pack are read as markers that stop, flush or
 * switch a side. One worker thread serves both readers, while starts, stops and settings may come
 * from other threads. delivery_mu_ keeps starts, stops and VOBU writes apart, output_mu_ covers
 * the listener and its format, and vobu_mu_ covers the gathered samples.
 */
#include "dvdvr/encoder/enc_stream_output.h"

#include <algorithm>
#include <cstring>

#include "dvdvr/encoder/marker_sample.h"
#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/plugcommon/video_timing.h"

namespace kiso::vr {

namespace {

constexpr size_t kWritePacks = 16;
// One frame at 29.97 frames per second on the 90 kHz clock: 90000 * 1001 / 30000 = 3003.
constexpr uint32_t kTicksPerFrame = 3003;
constexpr uint32_t kCodeMarkerStop = 0x87780006;
constexpr uint32_t kCodeRunStarted = 0x87780027;
constexpr int32_t kDropVobus = 5;
constexpr int32_t kNoDisc = -2;
constexpr uint32_t kZeroPair[2] = {0, 0};

// False means the pointer is unusable or the length negative. An empty sample still passes, so
// callers compare the length with kPackSize before they read a pack.
bool SampleBytes(IMediaSample* sample, uint8_t** data, int32_t* length) {
    *length = sample->GetActualDataLength();
    return com::Succeeded(sample->GetPointer(data)) && *data && *length >= 0;
}

// The sequence header, user data and display extension of one video
// payload, as the recording's video attributes.
void ScanSequence(const uint8_t* p, int32_t n, ::vr::VrEncVideoAttributes* video) {
    // Stands in for the width when a display extension turns up with no sequence header before it.
    int32_t coded_width = 720;
    for (int32_t i = 0; i + 4 <= n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        const uint8_t code = p[i + 3];
        const uint8_t* b = p + i + 4;
        const int32_t left = n - i - 4;
        if (code == 0xB3 && left >= 4) {
            // Width and height are 12 bits each, packed into three bytes. 2D 01 E0 gives 0x2D0 =
            // 720 and 0x1E0 = 480.
            const int32_t width = b[0] << 4 | b[1] >> 4;
            const int32_t height = (b[1] & 0x0F) << 8 | b[2];
            const int aspect = b[3] >> 4, rate = b[3] & 0x0F;
            coded_width = width;
            // A width not listed leaves the resolution as it was, and the aspect and rate codes
            // below do the same. Start has reset the record, so such fields keep their reset
            // value.
            switch (width) {
                case 720: video->resolution = 0; break;
                case 704: video->resolution = 1; break;
                case 544: video->resolution = 4; break;
                case 480: video->resolution = 5; break;
                case 352: video->resolution = (height == 240 || height == 288) ? 3 : 2; break;
                default: break;
            }
            // In MPEG-2, aspect code 2 is 4:3 and 3 is 16:9; rate code 3 is 25 frames per second.
            if (aspect == 2) video->aspectRatio = 0;
            if (aspect == 3) video->aspectRatio = 1;
            if (rate == 3) video->tvSystem = 1;
        } else if (code == 0xB2 && left >= 2 && b[0] == 0x43 && b[1] == 0x43) {
            video->line21Switch1 = 1;
            video->line21Switch2 = 1;
            video->appFlag = 0;
        } else if (code == 0xB5 && left >= 1 && (b[0] >> 4) == 2) {
            // With the flag bit set, three colour bytes sit between the first byte and the display
            // width, which moves the width from offset 1 to offset 4.
            const int32_t at = (b[0] & 1) ? 4 : 1;  // colour description present
            if (left >= at + 2) {
                const int32_t display_width = b[at] << 6 | b[at + 1] >> 2;
                // A display width well below the coded width is taken as wide material. For a
                // coded width of 720, a display width of 540 qualifies (610 < 720) but 704 does
                // not (774); the margin of 70 absorbs small cropping.
                if (display_width + 70 < coded_width) video->aspectRatio = 1;
            }
        }
    }
}

// The temporal reference of the first picture header, or -1.
int32_t FirstTemporalReference(const uint8_t* p, int32_t n) {
    // The reference is 10 bits long, eight from the byte after the start code and two from the
    // next, so six bytes must be left. Bytes 00 80 give 2.
    for (int32_t i = 0; i + 6 <= n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0x00) return p[i + 4] << 2 | p[i + 5] >> 6;
    return -1;
}

// Fills the attributes from the first 12-bit sync word found. On false nothing has been written to
// audio, so the caller can try again with a later pack.
bool ScanMpegAudio(const uint8_t* p, int32_t n, ::vr::VrEncAudioAttributes* audio) {
    for (int32_t i = 0; i + 4 <= n; ++i) {
        if (p[i] != 0xFF || (p[i + 1] & 0xF0) != 0xF0) continue;
        const int index = p[i + 2] >> 4, mode = p[i + 3] >> 6;
        audio->codingMode = 2;
        // Mode 2 is dual channel and gets the special value 9, mode 3 is mono and gets 0, and the
        // two stereo modes get 1.
        audio->numChannels = mode == 2 ? 9 : mode == 3 ? 0 : 1;
        audio->bitrate = static_cast<uint8_t>(index - 3);
        audio->quantDrc = 0;
        return true;
    }
    return false;
}

// Works like ScanMpegAudio but needs seven bytes, because the channel mode is in the top three
// bits of the seventh byte of the AC-3 frame.
bool ScanAc3(const uint8_t* p, int32_t n, ::vr::VrEncAudioAttributes* audio) {
    for (int32_t i = 0; i + 7 <= n; ++i) {
        if (p[i] != 0x0B || p[i + 1] != 0x77) continue;
        const int frame_size = p[i + 4] & 0x3F, acmod = p[i + 6] >> 5;
        audio->codingMode = 0;
        audio->quantDrc = 3;
        // Apart from 9 for dual mono, the value is the number of main channels less one: mode 2
        // (stereo) gives 1 and mode 7 (three front, two rear) gives 4. The low-frequency channel
        // is not counted.
        audio->numChannels = acmod == 0 ? 9 : acmod == 1 ? 0 : acmod == 2 ? 1 : (acmod == 5 || acmod == 6) ? 3
                             : acmod == 7 ? 4 : 2;
        // AC-3 frame size codes come in pairs that share a bit rate, hence the halving. Code 28 or
        // 29 gives 14 - 3 = 11.
        audio->bitrate = static_cast<uint8_t>(frame_size / 2 - 3);
        return true;
    }
    return false;
}

}  // namespace

// Turns the code of a stop marker into the cause reported to listeners. A code without a case here
// is passed through unchanged as the cause.
uint32_t MapStopCode(uint32_t code) {
    switch (code) {
        case kCodeMarkerStop: return kStopCauseDiskError;
        case kCodeEncoderStopped: return 4;
        case kCodeRunStarted: return kStopCauseRequest;
        default: return code;
    }
}

CEncStreamOutput::CEncStreamOutput() : CEncStreamOutput(Options{}) {}

CEncStreamOutput::CEncStreamOutput(const Options& options)
    : clock_(options.clock ? *options.clock : clock::SystemClock()),
      idle_wait_ms_(options.idle_wait_ms),
      store_(options.store),
      buffer_(kWritePacks * kPackSize) {
    format_.height = static_cast<uint32_t>(ProcessVideoTiming().Height());
    // Started last, since the loop may run at once and uses the store, the buffer and the format
    // set up before it.
    worker_.Start("EncStreamOutput", [this] { WorkerLoop(); });
}

CEncStreamOutput::~CEncStreamOutput() {
    // The store's waits are ended before the join because the worker may be sitting in a queue
    // wait. The gathered samples are released after the join, when the loop should no longer be
    // adding to them.
    store_.StopWaits();
    worker_.RequestStop();
    worker_.Join(media::kDefaultStopBoundMs);
    {
        std::lock_guard lk(output_mu_);
        notify_ = nullptr;
    }
    store_.Drain();
    ClearVobu();
}

// --- inputs and settings -----------------------------------------------------------

void CEncStreamOutput::DeliverSample(media::IMediaSample* sample) { store_.Input(sample); }

void CEncStreamOutput::EmergencyStop() {
    // The result is ignored on purpose of the flow: with no recording running Stop returns
    // kNotNow, and the store and the gathered samples are still emptied.
    Stop(kCodeBufferStarvation);
    store_.Drain();
    ClearVobu();
    SendFormat();
}

void CEncStreamOutput::SetStreamIo(const ::vr::PiStreamIoBlock* block, void* session) {
    // WriteVobu reads the block under delivery_mu_ while Start and StopLocked also hold
    // output_mu_, so taking both means no write is in progress during the change. Only the pointer
    // is kept; the block must stay valid while it is set.
    std::scoped_lock lk(delivery_mu_, output_mu_);
    stream_io_ = block;
    session_ = session;
}

void CEncStreamOutput::SetModule(IEncEventTarget* module) { module_.store(module); }

void CEncStreamOutput::SetNotify(IEncoderStreamNotify* notify) {
    {
        // Listener calls are made with output_mu_ held, so once this block is left the previous
        // listener is no longer being called. SendFormat takes the same lock itself and therefore
        // comes after the block.
        std::lock_guard lk(output_mu_);
        notify_ = notify;
    }
    SendFormat();
}

void CEncStreamOutput::SetHooks(const EncNotifyHooks& hooks) {
    std::lock_guard lk(hooks_mu_);
    hooks_ = hooks;
}

void CEncStreamOutput::Hook(EncNotifyHookFn* hook, uint32_t a, uint32_t b) {
    if (hook) hook(a, b, 0);
}

void CEncStreamOutput::SetFormat(const EncFormatInfo* format) {
    if (!format) return;
    {
        std::lock_guard lk(output_mu_);
        format_ = *format;
    }
    SendFormat();
}

EncFormatInfo CEncStreamOutput::PictureFormat() {
    std::lock_guard lk(output_mu_);
    return format_;
}

void CEncStreamOutput::SendFormat() {
    std::lock_guard lk(output_mu_);
    if (notify_) notify_->Format(kZeroPair, &format_);
}

void CEncStreamOutput::Status(uint32_t* vob_id, int32_t* frames) {
    std::lock_guard lk(output_mu_);
    if (vob_id) *vob_id = static_cast<uint32_t>(record_.vobId);
    if (frames) *frames = frames_.load();
}

// --- time-shift forwarding ----------------------------------------------------------

namespace {
// Start sets the first state and the first delivered VOBU moves it to the second; both count as a
// running recording.
bool Recording(uint32_t state) { return state == kStateRecording || state == kStateDelivered; }
}  // namespace

int32_t CEncStreamOutput::StoreMode(const uint32_t* mode) {
    if (Recording(state_.load())) return kNotNow;
    return store_.SetMode(mode);
}

HRESULT CEncStreamOutput::ConfigureStore(const std::string& folder, media::IMemAllocator* allocator,
                                         int32_t file_mib, int32_t max_files) {
    if (Recording(state_.load())) return kNotNow;
    // One MiB is 512 packs of 2048 bytes. The product is formed in 64 bits because 2048 MiB would
    // already overflow 32, and the result is capped at INT32_MAX.
    const int64_t packs = int64_t{file_mib} * 1048576 / 2048;
    return store_.Configure(folder, allocator, static_cast<int32_t>(std::min<int64_t>(packs, INT32_MAX)), max_files);
}

HRESULT CEncStreamOutput::SetShift(uint32_t readers, int32_t seconds) {
    // readers is a bit mask and the viewing bit is handled first. With readers = 3 during a
    // recording, the viewing reader has already been shifted when kNotNow is returned for the
    // other.
    if (readers & 1) store_.ViewingReader().SetShift(seconds);
    if (readers & 2) {
        if (Recording(state_.load())) return kNotNow;
        store_.RecordingReader().SetShift(seconds);
    }
    return com::S_OK;
}

HRESULT CEncStreamOutput::Position(int32_t reader, int32_t* seconds) {
    // Here reader is a number, not the mask of SetShift: 1 is viewing, 2 is recording, and 3
    // fails.
    if (reader != 1 && reader != 2) return com::E_FAIL;
    const int32_t value = (reader == 1 ? store_.ViewingReader() : store_.RecordingReader()).Position();
    if (seconds) *seconds = value;
    return com::S_OK;
}

HRESULT CEncStreamOutput::SegmentQuery(const int64_t* time_ms, uint32_t* duration_ms) {
    return store_.SegmentQuery(time_ms, duration_ms);
}

// --- start and stop ---------------------------------------------------------------

int32_t CEncStreamOutput::Start(int32_t frame_limit) {
    // The delivery lock first, as a stop takes them.
    std::lock_guard dl(delivery_mu_);
    std::lock_guard lk(output_mu_);
    if (Recording(state_.load())) return kNotNow;
    clock_.Sleep(std::chrono::milliseconds(10));
    // While this is set, DeliverVobu takes the time base and searches for the stream attributes.
    // The resets come before the disc checks, so a start that fails has also cleared what Status
    // reports.
    info_pending_ = true;
    base_set_ = false;
    have_video_ = have_audio_ = have_start_ = false;
    frame_limit_ = frame_limit;
    record_ = EncRecordInfo{};
    record_.vobType = ::vr::kRecMovie;
    fields_ = 0;
    frames_.store(0);
    packs_written_ = 0;
    if (!stream_io_ || !stream_io_->fsDisc || !stream_io_->fsio.CreateObject || !stream_io_->fsio.WriteObject)
        return kNoDisc;
    const auto& fsio = stream_io_->fsio;
    int32_t error = 0;
    uint32_t vob_id = 0;
    void* object = fsio.CreateObject(stream_io_->fsDisc, 2, &vob_id, session_, &error, nullptr);
    record_.vobId = static_cast<int32_t>(vob_id);
    // The plug-in's own error is preferred; kNoDisc covers a missing object with no error given.
    if (!object) return error ? error : kNoDisc;
    clock_.Sleep(std::chrono::milliseconds(10));
    // A write of zero packs tries the new object before the recording is declared running, so a
    // failure can be returned here instead of surfacing at the first VOBU.
    fsio.WriteObject(object, buffer_.data(), 0, 0, &error, 0);
    clock_.Sleep(std::chrono::milliseconds(1));
    if (error != 0) {
        // The object is closed rather than left open in the plug-in.
        if (fsio.CloseObject) fsio.CloseObject(object, 0, 0);
        return error;
    }
    // The object and the state are set only after every check has passed. Until then the state is
    // not a recording one, and DeliverVobu writes nothing.
    object_ = object;
    state_.store(kStateRecording);
    return 0;
}

int32_t CEncStreamOutput::Stop(uint32_t cause) {
    std::lock_guard dl(delivery_mu_);
    return StopLocked(cause);
}

// Needs delivery_mu_ held by the caller. DeliverVobu calls it directly because it already has that
// lock, while outside callers come through Stop.
int32_t CEncStreamOutput::StopLocked(uint32_t cause) {
    if (!Recording(state_.load())) return kNotNow;
    state_.store(kStateIdle);
    {
        std::lock_guard lk(output_mu_);
        const auto* fsio = stream_io_ ? &stream_io_->fsio : nullptr;
        record_.writtenSize = object_ && fsio && fsio->CloseObject ? fsio->CloseObject(object_, 0, 0) : 0;
    }
    object_ = nullptr;
    record_.cutCount = 0;
    // The end time follows from the fields written. Five fields are two frames plus one field: 2 *
    // 3003 + 1501 = 7507 ticks, with 150 of 300 in the extension for the remaining half tick.
    uint32_t end = record_.startPtm[0] + kTicksPerFrame * static_cast<uint32_t>(fields_ / 2);
    uint32_t extension = 0;
    if (fields_ % 2) {
        end += 1501;
        extension = 150;
    }
    end += extension / 300;
    extension %= 300;
    record_.endPtm[0] = end;
    record_.endPtm[1] = extension;
    // An odd field counts as a whole frame here, so five fields are reported as 3 frames.
    const auto frames = static_cast<uint32_t>((fields_ + 1) / 2);
    EncNotifyHooks hooks;
    {
        // The hooks are copied so that they run without hooks_mu_ held, and both stop hooks come
        // from the same set even if SetHooks is called in between.
        std::lock_guard lk(hooks_mu_);
        hooks = hooks_;
    }
    Hook(hooks.stop1, cause, frames);
    if (IEncEventTarget* module = module_.load()) {
        EncEventRecord event;
        event.kind = kEventEnded;
        event.a = cause;
        // This points at the member, not at a copy. The next Start resets it, so a listener that
        // needs the values later has to copy them.
        event.d = &record_;
        module->OnEncEvent(event);
    }
    state_.store(kStateIdle);
    {
        std::lock_guard lk(output_mu_);
        if (notify_) notify_->RecordEnded();
    }
    Hook(hooks.stop2, cause, frames);
    // With the store in use, the recording reader is moved to the viewing reader's position, so
    // the two are aligned again after a recording.
    if (store_.Mode() != 0) {
        const int32_t position = store_.ViewingReader().Position();
        store_.RecordingReader().SetShift(position);
    }
    vobu_in_progress_.store(false);
    return 0;
}

// --- VOBU delivery ----------------------------------------------------------------

void CEncStreamOutput::ClearVobu() {
    // Declared before the lock so that it is destroyed after it: the samples are released once
    // vobu_mu_ is free again.
    std::vector<ComPtr<IMediaSample>> dropped;
    std::lock_guard lk(vobu_mu_);
    dropped.swap(vobu_);
}

void CEncStreamOutput::DeliverVobu() {
    std::vector<ComPtr<IMediaSample>> samples;
    {
        std::lock_guard lk(vobu_mu_);
        // The set is swapped out under vobu_mu_, which is then let go, so the slow disc write does
        // not hold up ClearVobu on another thread.
        samples.swap(vobu_);
    }
    if (samples.empty()) return;
    VobuScanner scan;
    // Measures the VOBU from its whole packs; a remainder shorter than a pack is passed over. It
    // also runs with no recording active, which keeps vobu_info_ and vobu_count_ current.
    auto values = [&] {
        for (const auto& sample : samples) {
            uint8_t* data = nullptr;
            int32_t length = 0;
            if (!SampleBytes(sample.get(), &data, &length)) continue;
            for (int32_t off = 0; length - off >= static_cast<int32_t>(kPackSize); off += kPackSize)
                scan.AddPack(data + off);
        }
        vobu_info_ = scan.Info();
        ++vobu_count_;
    };
    std::lock_guard dl(delivery_mu_);
    if (!Recording(state_.load())) {
        values();
        return;
    }
    vobu_in_progress_.store(true);
    state_.store(kStateDelivered);
    if (info_pending_) {
        vobu_count_ = 0;
        // The base is taken at the first VOBU only: a later one would move
        // the stamps of the VOB back when the first lacked some information.
        uint8_t* data = nullptr;
        int32_t length = 0;
        if (!base_set_ && SampleBytes(samples.front().get(), &data, &length) &&
            length >= static_cast<int32_t>(kPackSize)) {
            // Subtracting this base puts the first pack at exactly kScrStart. The same base is
            // later taken from the presentation and decoding stamps, which keeps picture and sound
            // in step.
            scr_base_ = CPsPackParser(data).Scr() - kScrStart;
            base_set_ = true;
        }
        // Must follow the base, which the start time is computed from. It is repeated for later
        // VOBUs until video, audio and start time are all known, and the record is then announced
        // once.
        ScanRecordInfo(samples);
        if (have_video_ && have_audio_ && have_start_) {
            info_pending_ = false;
            std::lock_guard lk(output_mu_);
            if (notify_) notify_->RecordInfo(&record_);
        }
    }
    values();
    int32_t error = 0;
    const int32_t written = WriteVobu(samples, &error);
    // The samples are given back before the listeners are called, so a slow listener does not keep
    // them from being reused.
    samples.clear();
    packs_written_ += written;
    frames_.store(fields_ / 2);
    if (error == 0 && written >= vobu_info_.packs) {
        // Announced only once its packs are all on the disc.
        fields_ += vobu_info_.fields;
        if (IEncEventTarget* module = module_.load()) {
            EncEventRecord event;
            event.kind = kEventVobu;
            event.b = static_cast<uint32_t>(record_.vobId);
            event.c = &vobu_info_;
            module->OnEncEvent(event);
        }
        {
            std::lock_guard lk(output_mu_);
            if (notify_) notify_->VobuWritten(&vobu_info_);
        }
        // The limit is tested after a complete VOBU, so a recording can run past it. With a limit
        // of 100 and VOBUs of 15 frames it stops at 105. Zero or less means no limit.
        if (frame_limit_ > 0 && fields_ / 2 >= frame_limit_) StopLocked(kStopCauseFrameLimit);
        return;
    }
    // A write that fell short without an error code is reported as a disk error.
    StopLocked(error != 0 ? static_cast<uint32_t>(error) : kStopCauseDiskError);
}

// Returns the packs written, which is fewer than were given when a write fails or falls short. The
// caller must hold delivery_mu_, since object_, buffer_ and scr_base_ are used without another
// lock.
int32_t CEncStreamOutput::WriteVobu(const std::vector<ComPtr<IMediaSample>>& samples, int32_t* error) {
    int32_t total = 0;
    *error = 0;
    const auto* fsio = stream_io_ ? &stream_io_->fsio : nullptr;
    if (!object_ || !fsio || !fsio->WriteObject) {
        *error = kNoDisc;
        return 0;
    }
    for (const auto& sample : samples) {
        uint8_t* data = nullptr;
        int32_t length = 0;
        if (!SampleBytes(sample.get(), &data, &length)) continue;
        int32_t packs = length / static_cast<int32_t>(kPackSize);
        for (int32_t first = 0; first < packs;) {
            // buffer_ holds kWritePacks packs, so a sample of 40 packs goes out as 16, 16 and 8.
            const int32_t count = std::min<int32_t>(packs - first, kWritePacks);
            // The stamps are rewritten in this copy, which leaves the sample's own memory as it
            // came.
            std::memcpy(buffer_.data(), data + static_cast<size_t>(first) * kPackSize,
                        static_cast<size_t>(count) * kPackSize);
            for (int32_t i = 0; i < count; ++i) {
                CPsPackParser parser(buffer_.data() + static_cast<size_t>(i) * kPackSize);
                parser.WriteScr(parser.Scr() - scr_base_);
                if (parser.PtsFlag()) parser.WritePts(parser.Pts() - scr_base_);
                if (parser.DtsFlag()) parser.WriteDts(parser.Dts() - scr_base_);
            }
            const int32_t written = fsio->WriteObject(object_, buffer_.data(), count, 0, error, 0);
            // A negative result must not lower the total; a short count is still added before the
            // loop gives up.
            total += std::max(written, 0);
            if (*error != 0 || written < count) return total;
            first += count;
        }
    }
    return total;
}

void CEncStreamOutput::ScanRecordInfo(const std::vector<ComPtr<IMediaSample>>& samples) {
    for (const auto& sample : samples) {
        uint8_t* data = nullptr;
        int32_t length = 0;
        if (!SampleBytes(sample.get(), &data, &length)) continue;
        for (int32_t off = 0; length - off >= static_cast<int32_t>(kPackSize); off += kPackSize) {
            CPsPackParser parser(data + off);
            const uint8_t* payload = parser.Payload();
            const int32_t n = parser.PayloadLength();
            if (!payload) continue;
            const uint8_t id = parser.StreamId();
            // A video packet with both stamps is looked for, as its picture is decoded earlier
            // than shown. The video attributes are read once, but the search goes on while the
            // start time is missing.
            if (id == 0xE0 && parser.PtsFlag() && parser.DtsFlag() && (!have_video_ || !have_start_)) {
                if (!have_video_) {
                    ScanSequence(payload, n, &record_.video);
                    record_.video.compressionMode = 1;
                    have_video_ = true;
                }
                const int32_t reference = FirstTemporalReference(payload, n);
                if (reference >= 0 && !have_start_) {
                    // The first picture in the stream need not be the first one shown. A temporal
                    // reference of 2 means two frames are displayed before it, so 2 * 3003 = 6006
                    // ticks are taken off its stamp.
                    record_.startPtm[0] = parser.Pts() - scr_base_ - kTicksPerFrame * static_cast<uint32_t>(reference);
                    record_.startPtm[1] = 0;
                    have_start_ = true;
                }
            } else if (!have_audio_ && ((id >= 0xC0 && id <= 0xC7) || (id >= 0xD0 && id <= 0xD7))) {
                // The flag takes the scan's result, so a packet without a frame header leaves the
                // search open for later ones.
                have_audio_ = ScanMpegAudio(payload, n, &record_.audio);
            } else if (!have_audio_ && id == 0xBD) {
                const uint8_t sub = parser.SubStreamId();
                if (sub == 0x80 || sub == 0x81) {
                    // 0x80 and 0x81 are AC-3 sub-streams of private stream 1, and 0xA0 and 0xA1
                    // below are linear PCM. The PCM branch reads behind the payload start, which
                    // is why it checks the offset first.
                    have_audio_ = ScanAc3(payload, n, &record_.audio);
                } else if ((sub == 0xA0 || sub == 0xA1) && parser.PayloadOffset() >= 7) {
                    // The sub-stream header: id, frames, pointer (2), emphasis, format.
                    const int channels = payload[-2] & 0x0F;
                    record_.audio.codingMode = 4;
                    record_.audio.quantDrc = 0;
                    record_.audio.numChannels = static_cast<uint8_t>(channels);
                    record_.audio.bitrate = channels == 1 ? 14 : 13;
                    have_audio_ = true;
                }
            }
        }
    }
}

// --- worker -----------------------------------------------------------------------

void CEncStreamOutput::WorkerLoop() {
    // The state, the discard flag and the drop counter start as constructed:
    // a start may come before this thread runs.
    bool busy = false;
    while (!worker_.StopRequested()) {
        // After a pass that took a sample the next wait is zero, so a backlog is worked off
        // without pauses. This is the loop's one wait for data: ViewingPass polls, and a viewing
        // sample may sit for up to idle_wait_ms_.
        busy = RecordingPass(busy ? 0 : idle_wait_ms_);
        ViewingPass();
    }
}

bool CEncStreamOutput::RecordingPass(uint32_t wait_ms) {
    ComPtr<IMediaSample> sample;
    // False means that nothing was taken from the queue. A sample that turns out unusable still
    // returns true, because more may be waiting behind it.
    if (store_.RecordingReader().Queue().Get(&sample, wait_ms) != media::QueueWait::Ok || !sample) return false;
    uint8_t* data = nullptr;
    int32_t length = 0;
    if (!SampleBytes(sample.get(), &data, &length)) return true;
    if (length >= static_cast<int32_t>(kPackSize)) {
        OnPacks(sample.get());
        return true;
    }
    uint32_t kind = 0, code = 0;
    if (ReadMarker(data, length, &kind, &code)) OnRecordingMarker(kind, code);
    return true;
}

// Expects a sample that RecordingPass has already found readable and at least one pack long. Only
// its first pack is examined, so a VOBU has to begin at the start of a sample.
void CEncStreamOutput::OnPacks(IMediaSample* sample) {
    uint8_t* data = nullptr;
    int32_t length = 0;
    SampleBytes(sample, &data, &length);
    CPsPackParser parser(data);
    if (!parser.IsDvdPack()) return;
    if (parser.HasSystemHeader()) {
        if (drop_count_ <= 0 && !discard_) {
            // A system header opens a new VOBU, which shows that the gathered one is complete. The
            // current sample is added afterwards and becomes the first of the next set.
            DeliverVobu();
        } else {
            ClearVobu();
            // With a count of 5, the first five headers each clear what was gathered. The VOBU
            // opened by the fifth is kept and delivered when the sixth arrives.
            --drop_count_;
            sample->SetDiscontinuity(true);
            discard_ = false;
            SendFormat();
        }
    } else if (discard_) {
        // The first pack after a clean-up is marked as a break even when it lies in the middle of
        // a VOBU, and the format is sent again.
        sample->SetDiscontinuity(true);
        discard_ = false;
        SendFormat();
    }
    std::lock_guard lk(vobu_mu_);
    vobu_.emplace_back(sample);
}

void CEncStreamOutput::OnRecordingMarker(uint32_t kind, uint32_t code) {
    if (kind == kMarkerStopEvent) {
        // What was gathered is dropped before the stop is told: a listener
        // that starts the next recording at once must not lose its first
        // packs to this clean-up.
        if (code == kCodeBufferStarvation || code == kCodeDiscontinuity) {
            store_.RecordingReader().Queue().Clear();
            ClearVobu();
            discard_ = true;
            // After a discontinuity several VOBUs are skipped, while after starvation gathering
            // resumes with the next pack.
            if (code == kCodeDiscontinuity) drop_count_ = kDropVobus;
        }
        Stop(MapStopCode(code));
    } else if (kind == kMarkerViewingOff || kind == kMarkerFlush) {
        // These markers empty the recording side without ending the recording.
        store_.RecordingReader().Queue().Clear();
        ClearVobu();
        discard_ = true;
    }
}

void CEncStreamOutput::ViewingPass() {
    ComPtr<IMediaSample> sample;
    if (store_.ViewingReader().Queue().Get(&sample, 0) != media::QueueWait::Ok || !sample) return;
    uint8_t* data = nullptr;
    int32_t length = 0;
    if (!SampleBytes(sample.get(), &data, &length)) return;
    if (length >= static_cast<int32_t>(kPackSize)) {
        std::lock_guard lk(output_mu_);
        // With viewing off the sample has still been taken from the queue, so it is discarded and
        // the queue does not fill up.
        if (notify_ && viewing_.load()) notify_->Sample(sample.get());
        return;
    }
    uint32_t kind = 0, code = 0;
    if (ReadMarker(data, length, &kind, &code)) OnViewingMarker(sample.get(), kind, code);
}

void CEncStreamOutput::OnViewingMarker(IMediaSample* sample, uint32_t kind, uint32_t code) {
    auto pass_on = [&] {
        std::lock_guard lk(output_mu_);
        if (notify_) notify_->Sample(sample);
    };
    switch (kind) {
        case kMarkerStopEvent:
            if (code == kCodeBufferStarvation || code == kCodeDiscontinuity) {
                // The marker is passed on before the queue is cleared. The sample stays valid
                // meanwhile, because ViewingPass holds a reference to it.
                if (viewing_.load()) pass_on();
                store_.ViewingReader().Queue().Clear();
                if (code == kCodeBufferStarvation) SendFormat();
            }
            break;
        case kMarkerViewingOn: viewing_.store(true); break;
        case kMarkerViewingOff:
            viewing_.store(false);
            SendFormat();
            break;
        case kMarkerFlush:
            store_.ViewingReader().Queue().Clear();
            SendFormat();
            break;
        case kMarkerViewer1:
        case kMarkerViewer2:
            if (viewing_.load()) pass_on();
            break;
        case kMarkerEvent: {
            EncNotifyHookFn* hook;
            {
                std::lock_guard lk(hooks_mu_);
                // Copied under the lock and called outside it, so the hook itself may call
                // SetHooks.
                hook = hooks_.event;
            }
            if (hook) hook(code, 0, 0);
            break;
        }
        default: break;
    }
}

}  // namespace kiso::vr
