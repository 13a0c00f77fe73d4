// The playback graph's VOBU pump: opens the VOB objects through the
// file-system plug-in, reads a VOBU's packs in 32 KiB units into the
// allocator's buffers, cuts them into pack samples without copying and
// routes each pack by its stream: video to the source (or the trick-play
// repacker), the selected audio stream at normal speed, sub-pictures and
// navigation packs. It keeps the picture format memories, rewrites the
// aspect ratio of MPEG-2 sequence headers and sets the start silence.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "dvdvr/decoder/audio_adjuster.h"
#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/plugcommon/video_timing.h"

namespace kiso::playback {

using namespace com;
using media::IMediaSample;
using media::REFERENCE_TIME;

namespace {

constexpr uint32_t kPumpSequenceHeader = 0x000001B3;
constexpr uint8_t kRdiSubStream = 0x50;
constexpr REFERENCE_TIME kSilenceLimit = 20'000'000;  // 2 s
constexpr auto kAfterPump = std::chrono::milliseconds(10);

// Converts 90 kHz ticks to 100 ns units: 10,000,000 / 90,000 = 1000 / 9. Multiplying before
// dividing keeps the precision, so 90,000 ticks give exactly 10,000,000, and a remainder is cut
// off towards zero.
REFERENCE_TIME TicksTo100ns(int64_t ticks) { return ticks * 1000 / 9; }

}  // namespace

// ---- the sequence-header aspect rewrite ----

void SequenceHeaderScanner::Reset() {
    // All ones, not zero, because a zero register would already look like the 00 00 of a start
    // code: a payload beginning 01 B3 would then match falsely.
    shift_ = 0xFFFFFFFF;
    found_ = false;
    pending_index_ = 0;
}

// Changes the payload in place and carries its state from pack to pack. shift_ holds the last four
// bytes seen, so a start code split between two payloads is still found, provided the packs of one
// stream come in order. Code 3 is 16:9 and 2 is 4:3; the low nibble of the aspect byte is the
// frame rate code and has to survive.
void SequenceHeaderScanner::Rewrite(uint8_t* payload, size_t length, bool wide) {
    const uint8_t code = wide ? 3 : 2;
    auto apply = [code](uint8_t& b) { b = static_cast<uint8_t>((code << 4) | (b & 0x0F)); };
    if (found_) {
        // The aspect byte of a header that began in an earlier pack.
        if (pending_index_ < length) {
            apply(payload[pending_index_]);
            found_ = false;
        } else {
            // A payload too short to reach the aspect byte uses up its own length, and the rest is
            // left for the next one.
            pending_index_ -= length;
        }
    }
    bool rewrote = false;
    for (size_t i = 0; i < length; ++i) {
        shift_ = (shift_ << 8) | payload[i];
        if (shift_ != kPumpSequenceHeader || rewrote) continue;
        rewrote = true;  // only the first header of a pack
        // The three bytes after the code hold the 12-bit width and the 12-bit height. If the code
        // ends on the last byte of a 2000-byte payload, i is 1999, at is 2003, and the aspect byte
        // is at index 3 of the next payload.
        const size_t at = i + 4;  // the fourth byte after the code
        if (at < length) {
            apply(payload[at]);
        } else {
            found_ = true;
            pending_index_ = at - length;
        }
    }
}

// ---- the VOB objects ----

HRESULT CDecGraph::OpenVobObjects(const NavPosition& cursor) {
    // Opens the movie object and, if the cursor has extra audio, the audio object, each placed at
    // its start address for the reads of PumpVobu. A handle already stored when a later step fails
    // stays in its member, and the next CloseObjectsLocked closes it.
    std::lock_guard lk(io_mu_);
    CloseObjectsLocked();
    const ::vr::PiFsioProcTable& fs = stream_io_.fsio;
    if (!have_stream_io_ || !fs.OpenObject || !fs.SeekObject || !fs.ReadObject || !fs.CloseObject) return E_FAIL;
    int32_t error = 0;
    movie_object_ = fs.OpenObject(stream_io_.fsDisc, cursor.isStill ? kStillObject : kMovieObject,
                                  static_cast<uint32_t>(cursor.vobNumber), 1, fs_session_, &error, 0);
    if (!movie_object_) return error ? error : E_FAIL;
    if (error) return error;
    if (const int32_t r = fs.SeekObject(movie_object_, cursor.unitAddress, 1, 0); r != 0) return r;
    if (cursor.extraAudioSize != 0) {
        audio_object_ = fs.OpenObject(stream_io_.fsDisc, kAudioObject, static_cast<uint32_t>(cursor.extraAudioGroup), 1,
                                      fs_session_, &error, 0);
        if (!audio_object_) return error ? error : E_FAIL;
        if (error) return error;
        if (const int32_t r = fs.SeekObject(audio_object_, cursor.extraAudioAddress, 1, 0); r != 0) return r;
    }
    return S_OK;
}

// The caller must hold io_mu_. Each handle is nulled as it is closed, so a second call closes
// nothing twice.
void CDecGraph::CloseObjectsLocked() {
    for (void** object : {&movie_object_, &audio_object_}) {
        if (*object && stream_io_.fsio.CloseObject) stream_io_.fsio.CloseObject(*object, 0, 0);
        *object = nullptr;
    }
    ClosePlainFile();
}

void CDecGraph::CloseVobObjects() {
    std::lock_guard lk(io_mu_);
    CloseObjectsLocked();
}

// In normal play one unit's read goes on where the last one ended; only trick play needs this seek
// before each unit. The audio object then stays where it is, since DeliverPack drops audio in
// trick mode.
HRESULT CDecGraph::ReseekVobObjects(const NavPosition& cursor) {
    std::lock_guard lk(io_mu_);
    if (!movie_object_ || !stream_io_.fsio.SeekObject) return E_FAIL;
    if (const int32_t r = stream_io_.fsio.SeekObject(movie_object_, cursor.unitAddress, 1, 0); r != 0) return r;
    if (cursor.extraAudioSize != 0 && audio_object_ && play_.trick_mode != kTrickMode)
        return stream_io_.fsio.SeekObject(audio_object_, cursor.extraAudioAddress, 1, 0);
    return S_OK;
}

// ---- pumping ----

void CDecGraph::SetFormatChange(int32_t frame) {
    // The frame is stored before the flag, so a thread that sees the flag set also reads the
    // matching frame.
    change_frame_.store(frame);
    format_change_.store(true);
}

// Plays one VOBU: compares the picture format with the last one, sends the palette and the play
// window, reads the packs and then empties the repacker. The disc read lock is held through all
// the reads but not over the repacker's last output or the closing pause.
HRESULT CDecGraph::PumpVobu(const NavPosition& cursor, int32_t flags) {
    if (!control_ || !allocator_ || !pack_allocator_) return E_FAIL;
    play_.flushed_once = false;
    play_.first_video = play_.first_audio = play_.first_subpicture = true;
    HRESULT result = S_OK;
    {
        std::lock_guard read_lock(*disc_read_lock_);
        const int32_t resolution = cursor.streamBytes[4];
        // A difference from the remembered format raises format_change_, and MarkFirstVideo then
        // attaches a new media type to the first video pack of this unit.
        if (resolution != stream_resolution_.load()) {
            stream_resolution_.store(resolution);
            SetFormatChange(cursor.programFrame);
        }
        // With byte 3 set, the cursor's aspect is passed over here and the navigation pack decides
        // it in UpdateRdiAspect.
        const bool aspect_from_stream = cursor.streamBytes[3] != 0;
        const int32_t aspect = cursor.streamBytes[2];
        if (!aspect_from_stream && aspect != stream_aspect_.load()) {
            stream_aspect_.store(aspect);
            SetFormatChange(cursor.programFrame);
        }
        play_.pts_base = TicksTo100ns(cursor.programStartPts);
        SendPalette(cursor);
        play_.selected_audio = cursor.streamFlag ? s2_.load() : 0;
        if (play_.trick_mode == kTrickMode) ReseekVobObjects(cursor);
        // The window is in absolute stream time. With a start of 0, a unitDuration of 45,045 ticks
        // ends it at 5,005,000, or 0.5005 s.
        const int64_t start = cursor.programStartPts + cursor.unitTime;
        repacker_.Begin(start, start);
        control_->SetPlayWindow(TicksTo100ns(start), TicksTo100ns(start + cursor.unitDuration));

        bool stopped = false;
        void* movie = nullptr;
        void* audio = nullptr;
        {
            // The lock covers only the copying of the handles, because ReadObjectPacks takes
            // io_mu_ itself for each read.
            std::lock_guard lk(io_mu_);
            movie = movie_object_;
            audio = audio_object_;
        }
        result = movie ? ReadObjectPacks(movie, cursor.unitSize, cursor, flags, &stopped) : E_FAIL;
        // Extra audio follows only a movie part that was read to its end without a new command,
        // and only at normal speed; otherwise DeliverPack would drop every pack of it.
        if (result == S_OK && !stopped && !(flags & kDropAudio) && play_.speed == 1000 && cursor.extraAudioSize > 0 &&
            audio)
            result = ReadObjectPacks(audio, cursor.extraAudioSize, cursor, flags, &stopped);
    }
    // Finish may still deliver packs, so its result is collected afterwards. An earlier read error
    // keeps precedence over a delivery error.
    repacker_.Finish();
    if (const HRESULT hr = repacker_.TakeResult(); result == S_OK && Failed(hr)) result = hr;
    play_.vobu_start = vr::ProcessVideoTiming().HundredNs(cursor.programFrame);
    format_change_.store(false);
    control_->EnableRouting(1);
    std::this_thread::sleep_for(kAfterPump);
    return result;
}

// Reads the packs in as many buffers as needed: with 16 packs to a buffer, 40 packs go as 16, 16
// and 8. *stopped is only ever set to true, so the caller must clear it first.
HRESULT CDecGraph::ReadObjectPacks(void* object, int32_t packs, const NavPosition& cursor, int32_t flags,
                                   bool* stopped) {
    HRESULT delivery = S_OK;
    for (int32_t remaining = packs; remaining > 0;) {
        ComPtr<IMediaSample> buffer;
        HRESULT hr = allocator_->GetBuffer(buffer.put(), nullptr, nullptr, 0);
        if (Failed(hr) || !buffer) return Failed(hr) ? hr : E_FAIL;
        uint8_t* data = nullptr;
        buffer->GetPointer(&data);
        // A buffer smaller than one pack gives a count of 0. Without the check below, remaining
        // would never fall and the loop would not end.
        const int32_t count = std::min(remaining, buffer->GetSize() / static_cast<int32_t>(kPackSize));
        if (count <= 0) return E_FAIL;
        int32_t error = 0, got = 0;
        {
            std::lock_guard lk(io_mu_);
            // Without a ReadObject entry, got is -1, which can never equal count, so the call ends
            // with E_FAIL.
            got = stream_io_.fsio.ReadObject ? stream_io_.fsio.ReadObject(object, data, count, 0, &error, 0) : -1;
        }
        if (error != 0) return error;
        if (got != count) return E_FAIL;
        buffer->SetActualDataLength(count * static_cast<int32_t>(kPackSize));
        for (int32_t i = 0; i < count && Succeeded(delivery); ++i) {
            ComPtr<IMediaSample> pack;
            hr = pack_allocator_->GetSubSample(pack.put(), buffer.get(), i * static_cast<int32_t>(kPackSize),
                                               static_cast<int32_t>(kPackSize));
            if (Failed(hr)) return hr;
            hr = DeliverPack(cursor, pack.get(), flags);
            if (hr < 0) delivery = hr;
        }
        if (Failed(delivery)) return delivery;
        if (!(flags & kNoEventPoll)) PollGraphEvents();
        buffer.reset();
        remaining -= count;
        // The call still returns S_OK; *stopped alone tells PumpVobu to leave out the extra audio.
        if (commands_.size() > 0) {  // a new command takes effect within one read
            *stopped = true;
            break;
        }
    }
    return S_OK;
}

// Sends one pack on its way by stream type. A pack that is dropped on purpose returns S_OK, since
// a failure would end the read of the whole unit.
HRESULT CDecGraph::DeliverPack(const NavPosition& cursor, IMediaSample* pack, int32_t flags) {
    uint8_t* data = nullptr;
    if (!pack || Failed(pack->GetPointer(&data)) || !data) return S_OK;
    const int32_t length = pack->GetActualDataLength();
    PackParser parser;
    parser.AttachPack(data, static_cast<size_t>(std::clamp<int32_t>(length, 0, kPackSize)));
    if (!parser.IsPack()) return S_OK;  // not a pack: released
    const bool trick = play_.trick_mode == kTrickMode;
    if (parser.IsVideo()) {
        if (trick) {
            // The repacker hands its output back through Repacker::Deliver, which can return
            // nothing, so a failure has to be fetched from it here.
            repacker_.PutPack(pack);
            return repacker_.TakeResult();
        }
        // This must come before Deliver, which clears first_video. The PTS is noted even when
        // kDropVideo discards the pack, as SetAudioStartSilence may fall back on it.
        if (play_.first_video && parser.HasPts()) {
            play_.first_video_pts = parser.Pts();
            play_.has_first_video_pts = true;
        }
        if (flags & kDropVideo) return S_OK;
        return Deliver(pack);
    }
    const AudioStream audio = parser.Audio();
    if (audio.number >= 0) {
        if ((flags & kDropAudio) || audio.number != play_.selected_audio || play_.speed != 1000 || trick) return S_OK;
        if (play_.first_audio) {
            if (play_.discontinuity) pack->SetDiscontinuity(true);
            if (!play_.audio_offset_done) SetAudioStartSilence(parser, cursor);
            play_.first_audio = false;
        }
    } else if (parser.IsSubPicture()) {
        if (!(flags & kLeaveFirstSubpicture) && play_.first_subpicture) {
            if (play_.discontinuity) pack->SetDiscontinuity(true);
            play_.first_subpicture = false;
        }
    } else {
        UpdateRdiAspect(parser, cursor);
    }
    return control_->QueuePack(pack, play_.pts_base);
}

// Bit 0x40 of byte 21 must be set before the high nibble of byte 22 counts as the aspect. A byte
// 22 of 0x10 gives 1, the value treated as wide elsewhere; the length test keeps both reads inside
// the data.
void CDecGraph::UpdateRdiAspect(const PackParser& parser, const NavPosition& cursor) {
    size_t length = 0;
    const uint8_t* rdi = parser.NavigationData(&length);
    if (!rdi || length <= 22 || !(rdi[21] & 0x40)) return;
    const int32_t aspect = rdi[22] >> 4;
    if (aspect != stream_aspect_.load()) {
        stream_aspect_.store(aspect);
        SetFormatChange(cursor.programFrame);
    }
}

// The common last step for video, reached from DeliverPack at normal play and from the repacker in
// trick play.
HRESULT CDecGraph::Deliver(IMediaSample* pack) {
    if (!pack || !control_) return E_POINTER;
    uint8_t* data = nullptr;
    if (Failed(pack->GetPointer(&data)) || !data) return E_POINTER;
    const int32_t length = pack->GetActualDataLength();
    PackParser parser;
    if (mode_.load() == 2) {  // a plain file's trick-play packs
        parser.AttachPack(data, static_cast<size_t>(std::clamp<int32_t>(length, 0, kPackSize)));
        return DeliverFileVideo(pack, parser.HasPts() ? parser.Pts() : 0);
    }
    // Forgets a half-seen header of the previous unit, whose pending index would otherwise
    // overwrite a byte in this unit's first payload.
    if (play_.first_video) scanner_.Reset();
    parser.AttachPack(data, static_cast<size_t>(std::clamp<int32_t>(length, 0, kPackSize)));
    const uint8_t* payload = nullptr;
    size_t size = 0;
    // The parser gives a const pointer, so the writable address is formed from the payload's
    // offset in data.
    if (parser.IsVideo() && parser.Payload(&payload, &size))
        scanner_.Rewrite(data + (payload - data), size, stream_aspect_.load() == 1);
    if (play_.first_video) {
        MarkFirstVideo(pack);
        play_.first_video = false;
    }
    return control_->QueuePack(pack, play_.pts_base);
}

void CDecGraph::MarkFirstVideo(IMediaSample* sample) {
    if (format_change_.load()) MakeVideoMediaType(sample, stream_resolution_.load(), stream_aspect_.load() == 1);
    if (play_.discontinuity) {
        sample->SetDiscontinuity(true);
        play_.discontinuity = false;
    }
}

// Turns 16 four-byte entries into the palette layout with a leading zero: for entry 1, source
// bytes 4 to 6 go to 5 to 7 and byte 4 becomes 0.
void CDecGraph::SendPalette(const NavPosition& cursor) {
    uint8_t entries[64];
    for (int i = 0; i < 16; ++i) {
        entries[i * 4] = 0;
        for (int k = 0; k < 3; ++k) entries[i * 4 + 1 + k] = cursor.streamInfoBlock[i * 4 + k];
    }
    // Speed is in thousandths, and 0 would divide by zero below. At 2000, one second of stream
    // becomes half a second before the anchor is added.
    const int32_t speed = play_.speed != 0 ? play_.speed : 1000;
    REFERENCE_TIME anchor = 0;
    control_->GetTimelineAnchor(&anchor);
    const REFERENCE_TIME time = TicksTo100ns(cursor.cellFirstPts + cursor.unitTime) * 1000 / speed + anchor;
    control_->QueueSubpictureControl(cursor.streamValue, time, entries);
}

// Works out how much silence must precede the first audio pack. With the cell position at 90,000
// ticks and audio at 87,300, the 2,700 ticks give 300,000 units, or 30 ms.
void CDecGraph::SetAudioStartSilence(const PackParser& parser, const NavPosition& cursor) {
    ComPtr<IAudioAdjuster> adjuster = audio_adjuster_ ? audio_adjuster_.As<IAudioAdjuster>() : nullptr;
    REFERENCE_TIME silence = 0;
    if (parser.HasPts()) {
        const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
        const int64_t audio_pts = parser.Pts();
        silence = TicksTo100ns(cursor.cellFirstPts + timing.Ticks(cursor.offsetInCell) - audio_pts);
        // An offset of more than 2 s either way is not believed and is worked out again from the
        // first video PTS. A negative result becomes 0, as silence cannot be taken away.
        if (std::llabs(silence) > kSilenceLimit)
            silence = TicksTo100ns(play_.first_video_pts + timing.Ticks(play_.frames_to_skip) - audio_pts);
        silence = std::max<REFERENCE_TIME>(silence, 0);
    }
    if (adjuster) adjuster->SetSilence(silence);
    last_silence_ = silence;
    play_.audio_offset_done = true;
}

// Takes at most one event, with a timeout of 0, so the read loop that calls it is not held up.
void CDecGraph::PollGraphEvents() {
    ComPtr<media::IMediaEvent> events = graph() ? QueryAs<media::IMediaEvent>(graph()) : nullptr;
    if (!events) return;
    int32_t code = 0;
    intptr_t p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 0) != S_OK) return;
    if (code == media::EC_PAUSED) {
        control_->RestartPositionClock();
        RunGraph();
        clock_running_.store(true);
    }
}

HRESULT CDecGraph::Repacker::GetBuffer(IMediaSample** sample) {
    if (!graph_.pack_allocator_) return E_FAIL;
    return graph_.pack_allocator_->GetBuffer(sample, nullptr, nullptr, 0);
}

// Keeps only the first failure, so TakeResult reports the cause and not what followed from it.
void CDecGraph::Repacker::Deliver(ComPtr<IMediaSample> sample) {
    const HRESULT hr = graph_.Deliver(sample.get());
    if (Failed(hr) && Succeeded(result_)) result_ = hr;
}

}  // namespace kiso::playback
