/*
 * Joins one video and one audio input into an MPEG-2 program stream through a multiplexer core
 * bound at run time. Start opens both input stages and then the core; Receive pushes samples
 * through a stage into the core, which answers through Output, where packs are copied into
 * delivery buffers. A busy answer from the core travels back as a request to offer the same sample
 * again. Flush ends the inputs one by one and drains the core after the second. An error that sets
 * failed_ stops the work: later samples and packs are accepted and dropped.
 */
#include "codecs/SoundFilterB/mux_filter.h"

#include <algorithm>
#include <cstring>

namespace kiso::dst {

namespace {

constexpr int kLayer2Kbits[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int32_t kOutputBufferBytes = 65536;
// Rounds of ending the inputs and flushing the core before giving up.
constexpr int kMaxFlushRounds = 100000;

// The module's own option keys and the core's types for them.
constexpr int32_t kOwnQueue = 530, kOwnVideoRate = 560, kOwnAudioIndex = 570, kOwnSampling = 580, kOwnDvd = 585,
                  kOwnCopyright = 594, kOwnOriginal = 595;
constexpr std::pair<int32_t, int32_t> kKeyMap[] = {
    {kOwnQueue, kMuxOptQueueSeconds}, {kOwnVideoRate, kMuxOptVideoRate}, {kOwnAudioIndex, kMuxOptAudioRateIndex},
    {kOwnSampling, 40},               {kOwnDvd, kMuxOptDvd},             {kOwnCopyright, kMuxOptCopyright},
    {kOwnOriginal, kMuxOptOriginal}};

// The core's callback has no context argument, so the module is reached through ThisModule, which
// must return a MuxFilter for this cast to hold.
int32_t OutputTrampoline(StreamCoreUnit* units, int32_t count) {
    return static_cast<MuxFilter&>(ThisModule()).Output(units, count);
}
int32_t PutVideoTrampoline(StreamCoreUnit* units, int32_t count);
int32_t PutAudioTrampoline(StreamCoreUnit* units, int32_t count);
// The stages take plain function pointers, so the bound entries have to be reachable from here;
// BindCore must have succeeded before a stage hands on units.
MuxCoreEntries* g_entries = nullptr;  // set while the module is bound
int32_t PutVideoTrampoline(StreamCoreUnit* units, int32_t count) { return g_entries->put_video(units, count); }
int32_t PutAudioTrampoline(StreamCoreUnit* units, int32_t count) { return g_entries->put_audio(units, count); }

}  // namespace

MuxFilter::MuxFilter()
    : DstModule("SoundFilterB", kMuxFilterClsid, kMuxFilterName.data(), kMuxOutputPropertySet, 4) {
}

bool MuxFilter::BindCore(const dynlib::Library& core) {
    MuxCoreEntries e;
    // The entries are looked up into a local copy, so a core that lacks a required one leaves
    // core_ and g_entries as they were.
    const bool ok = core.Function("KVK202000", e.open) == dynlib::Result::Ok &&
                    core.Function("KVK202010", e.start) == dynlib::Result::Ok &&
                    core.Function("KVK202020", e.put_video) == dynlib::Result::Ok &&
                    core.Function("KVK202030", e.put_audio) == dynlib::Result::Ok &&
                    core.Function("KVK202040", e.flush) == dynlib::Result::Ok &&
                    core.Function("KVK202050", e.close) == dynlib::Result::Ok;
    if (ok) {
        // A core without a per-stream end hears of both at the final flush.
        if (core.Function("KisoMuxEndStream", e.end_stream) != dynlib::Result::Ok) e.end_stream = nullptr;
        core_ = e;
        g_entries = &core_;
    }
    return ok;
}

void MuxFilter::ResetModule() {
    video_pin_ = audio_pin_ = kNoPin;
    std::fill(std::begin(connected_), std::end(connected_), false);
    video_rate_ = 10000, audio_index_ = 11, sampling_code_ = 0, queue_seconds_ = 10;
    video_ended_ = audio_ended_ = video_checked_ = header_pending_ = false;
    video_told_ = audio_told_ = false;
    vobu_.Clear();
    PutSettingsWord(kMxOriginal, 1);
}

void MuxFilter::CreatePins() {
    video_pin_ = host_.add_input_pin(u"Video In");
    audio_pin_ = host_.add_input_pin(u"Audio In");
    output_pin_ = host_.add_output_pin(u"System Out");
}

VobuReport MuxFilter::ReportCallback() const {
    VobuReport report = nullptr;
    static_assert(kMxReportCallback + sizeof(report) <= kMxDvd);
    // Copied bytewise because the settings are a byte array without pointer alignment. A null
    // result means that no reports are wanted.
    std::memcpy(&report, settings_.data() + kMxReportCallback, sizeof(report));
    return report;
}

int32_t MuxFilter::CheckInputMediaType(int32_t pin, const uint8_t* type) {
    if (pin == kNoPin || (pin != video_pin_ && pin != audio_pin_)) return kFail;
    const Guid major = GuidAt(type + kMtMajor), sub = GuidAt(type + kMtSubtype), format = GuidAt(type + kMtFormatType);
    const uint32_t length = Le32(type + kMtFormatLength);
    const uint8_t* f = type + kMtHead;
    auto refuse = [&] {
        SetStatus(kStatusMediaType);
        return kFail;
    };
    if (pin == video_pin_) {
        if (major != kMajorVideo) return refuse();
        const bool mpeg1 = sub == kSubMpeg1Payload && format == kFormatMpeg1Video;
        const bool mpeg2 = sub == kSubMpeg2Video && format == kFormatMpeg2Video;
        if ((!mpeg1 && !mpeg2) || length < 64) return refuse();
        if (mpeg1) {
            if (length < 88) return refuse();
            const uint32_t header = Le32(f + 84);
            // The cap is tested first, so the sum cannot wrap. A 12-byte sequence header needs a
            // format block of at least 100 bytes.
            if (header > 256 || length < 88 + header) return refuse();
            sequence_header_.assign(f + 88, f + 88 + header);
        }
        // Rates are kept in units of 400 bit/s: 4,000,000 gives 10000, the same value as the
        // default. A small number such as 9 divides to 0 and leads to the second field.
        video_rate_ = static_cast<int32_t>(Le32(f + 60) / 400);
        // A record without a rate there (the framework's MPEG-2 record keeps
        // its aspect ratio at 60) would size the video queue at nothing and
        // refuse every picture: the record's bit-rate field stands in.
        if (video_rate_ == 0) video_rate_ = static_cast<int32_t>(Le32(f + 32) / 400);
        ClearStatus({kStatusMediaType});
        return kOk;
    }
    if (major != kMajorAudio || (sub != kSubMpeg1AudioPayload && sub != kSubMpeg1Payload && sub != kSubMpeg2Audio) ||
        format != kFormatWave || length != 44 || Le16(f + 20) != 2)
        return refuse();
    const uint32_t bitrate = Le32(f + 24), rate = Le32(f + 4);
    // The position in the table is the rate index given to the core: 224000 bit/s is found at 11.
    // The members are written only after the sampling rate has passed too, so a refused type
    // leaves them alone.
    const auto* entry = std::find_if(std::begin(kLayer2Kbits), std::end(kLayer2Kbits),
                                     [&](int k) { return static_cast<uint32_t>(k) * 1000 == bitrate; });
    if (entry == std::end(kLayer2Kbits)) return refuse();
    int32_t code;
    if (rate == 44100) code = 0;
    else if (rate == 48000) code = 1;
    else if (rate == 32000) code = 2;
    else return refuse();
    audio_index_ = static_cast<int32_t>(entry - std::begin(kLayer2Kbits));
    sampling_code_ = code;
    ClearStatus({kStatusMediaType});
    return kOk;
}

int32_t MuxFilter::CheckOutputMediaType(int32_t pin, const uint8_t* type) {
    if (pin != output_pin_ || pin == kNoPin) return kFail;
    return GuidAt(type + kMtMajor) == kMajorStream && GuidAt(type + kMtSubtype) == kSubMpeg2Program ? kOk : kFail;
}

int32_t MuxFilter::GetMediaType(int32_t pin, int32_t index, uint8_t* out) {
    if (pin != output_pin_ || pin == kNoPin) return -1;
    // One type is offered; a higher index answers 1 and leaves the output untouched.
    if (index > 0) return 1;
    WriteMediaTypeHead(out, kMajorStream, kSubMpeg2Program, kFormatNone, 0);
    return kOk;
}

int32_t MuxFilter::CompleteConnect(int32_t pin) {
    // Pins not yet created hold kNoPin as well, so without this test an unset pin would match one
    // of them. The slots are video, audio and output, and Start needs all three.
    if (pin == kNoPin) return kFail;
    if (pin == video_pin_) connected_[0] = true;
    else if (pin == audio_pin_) connected_[1] = true;
    else if (pin == output_pin_) connected_[2] = true;
    else return kFail;
    return kOk;
}

int32_t MuxFilter::BreakConnect(int32_t pin) {
    if (pin == kNoPin) return kFail;
    if (pin == video_pin_) connected_[0] = false;
    else if (pin == audio_pin_) connected_[1] = false;
    else if (pin == output_pin_) connected_[2] = false;
    else return kFail;
    return kOk;
}

// The size equals what Output asks for when it takes a delivery buffer.
int32_t MuxFilter::DecideBufferSize(int32_t, int32_t* count, int32_t* size) {
    *count = 100;
    *size = kOutputBufferBytes;
    return kOk;
}

int32_t MuxFilter::ApplySettings(std::span<const uint8_t> candidate) {
    // Values taken from a media type survive a settings change while their pin still has a type;
    // otherwise they return to the defaults.
    if (!HasType(video_pin_)) video_rate_ = 10000;
    if (!HasType(audio_pin_)) audio_index_ = 11, sampling_code_ = 0;
    std::copy(candidate.begin(), candidate.end(), settings_.begin());
    return kOk;
}

int32_t MuxFilter::Start() {
    if (!connected_[0] || !connected_[1] || !connected_[2]) return WrongState();
    if (started_) StopExport();
    int32_t rc = 0;
    if (!video_.Open(&PutVideoTrampoline) || !audio_.Open(&PutAudioTrampoline)) rc = kMuxNoMemory;
    if (rc == 0) {
        // The options carry addresses, not values, so these copies must live until the core's open
        // call has returned.
        const int32_t dvd = SettingsWord(kMxDvd), copyright = SettingsWord(kMxCopyright),
                      original = SettingsWord(kMxOriginal);
        const StreamCoreOption own[] = {{&video_rate_, kOwnVideoRate}, {&audio_index_, kOwnAudioIndex},
                                        {&sampling_code_, kOwnSampling}, {&dvd, kOwnDvd},
                                        {&queue_seconds_, kOwnQueue},   {&copyright, kOwnCopyright},
                                        {&original, kOwnOriginal}};
        StreamCoreOption options[std::size(own) + 1];
        int32_t n = 0;
        for (const StreamCoreOption& o : own) {
            const auto* m = std::find_if(std::begin(kKeyMap), std::end(kKeyMap), [&](const auto& p) { return p.first == o.key; });
            if (m != std::end(kKeyMap)) options[n++] = {o.value, m->second};
        }
        // This entry holds the function's address itself, where the others point at a number. The
        // array has one extra place for it.
        options[n++] = {reinterpret_cast<const void*>(&OutputTrampoline), kMuxOptOutput};
        rc = core_.open(options, n);
        if (rc == 0) {
            rc = core_.start();
            // The open call has succeeded by now, so a core that fails to start must be closed
            // again here.
            if (rc != 0) core_.close();
        }
    }
    if (rc != 0) {
        // Both stages are closed whichever step failed, as the first may be open when the second
        // ran out of memory.
        video_.Close();
        audio_.Close();
        failed_ = true;
        if (rc == kMuxNoMemory) return Fail(kStatusNoMemory, kOutOfMemory);
        if (rc == kMuxInvalid) return Fail(kStatusCoreParameter, kFail);
        if (rc == kMuxIdentity) return kFail;
        return rc;
    }
    started_ = true;
    video_ended_ = audio_ended_ = video_told_ = audio_told_ = false;
    video_checked_ = header_pending_ = false;
    first_sample_ = true;
    ClearStatus({kStatusWrongState, kStatusNoMemory, kStatusMediaType, kStatusCoreParameter, kStatusEncode,
                 kStatusMultiplex});
    return kOk;
}

int32_t MuxFilter::CheckFirstVideo(const uint8_t* data, int32_t count) {
    int32_t i = 0;
    // Reading past the sample gives -1, which ends the loop below. That loop skips leading zeros:
    // 00 00 00 01 B3 moves one byte on, to 00 00 01 B3. The whole start code must lie in the first
    // sample, and one of zeros alone is refused.
    auto at = [&](int32_t k) { return i + k < count ? data[i + k] : -1; };
    while (at(0) == 0 && at(1) == 0 && at(2) == 0 && (at(3) == 0 || at(3) == 1)) ++i;
    if (at(0) != 0 || at(1) != 0 || at(2) != 1 || (at(3) != 0xB3 && at(3) != 0xB8))
        return Fail(kStatusMultiplex, kFail);
    video_checked_ = true;
    if (at(3) == 0xB8 && !sequence_header_.empty()) header_pending_ = true;
    return kOk;
}

int32_t MuxFilter::Receive(int32_t pin, const uint8_t* data, int32_t count) {
    if (!started_) return WrongState();
    if (pin == kNoPin || (pin != video_pin_ && pin != audio_pin_)) {
        SetStatus(kStatusWrongState);
        return kFail;
    }
    const bool video = pin == video_pin_;
    if (video && !video_checked_ && !failed_ && count > 0) {
        const int32_t rc = CheckFirstVideo(data, count);
        if (rc != kOk) return rc;
    }
    // After a failure samples are answered with success but not used, so the sender is not asked
    // to repeat them.
    if (failed_) return kOk;
    if ((video ? audio_ended_ : video_ended_) && !(video ? audio_told_ : video_told_)) {
        // The other input's end was refused before: offer it again. While
        // it is refused this input still goes on, its packs drain the queue.
        const int32_t rc = EndInput(!video);
        if (rc != 0 && rc != kMuxBusy) return Fail(rc == kMuxPlacement ? kStatusMultiplex : kStatusEncode, kFail);
    }
    ChunkInput& stage = video ? static_cast<ChunkInput&>(video_) : audio_;
    int32_t rc = 0;
    if (video && header_pending_) {
        // A stream that begins at a group of pictures gets the stored sequence header first.
        rc = stage.Put(sequence_header_.data(), sequence_header_.size());
        // While the header is refused the flag stays set and the sample itself is not offered; the
        // sender repeats the sample, and the header goes first again.
        if (rc == 0) header_pending_ = false;
    }
    if (rc == 0) rc = stage.Put(data, static_cast<size_t>(count));
    switch (rc) {
        case 0: return kOk;
        case kMuxBusy: return kFalse;  // offer the same sample again
        case -1: return Fail(kStatusEncode, kFail);
        case kMuxPlacement: return Fail(kStatusMultiplex, kFail);
        // Unlike the cases above, this one leaves failed_ unset, so the next sample is still
        // tried.
        default: SetStatus(kStatusWrongState); return kFail;
    }
}

int32_t MuxFilter::EndInput(bool video) {
    int32_t rc = (video ? static_cast<ChunkInput&>(video_) : audio_).End();
    // The core may hear of the end only after the stage has handed on everything. If the core
    // refuses the notice, the told flag stays unset and the next attempt runs End again before
    // repeating it. Without this entry, an emptied stage alone counts as told.
    if (rc == 0 && core_.end_stream) rc = core_.end_stream(video ? kMuxStreamVideo : kMuxStreamAudio);
    if (rc == 0) (video ? video_told_ : audio_told_) = true;
    return rc;
}

int32_t MuxFilter::FinishStream() {
    for (int round = 0; round < kMaxFlushRounds; ++round) {
        const int32_t v = video_.End();
        if (v != 0 && v != kMuxBusy) return v;
        // Audio is offered even when video was just refused, since the core may need data of one
        // stream to make room for the other. The core is flushed only in a round where both stages
        // are empty.
        const int32_t a = audio_.End();
        if (a != 0 && a != kMuxBusy) return a;
        if (v != 0 || a != 0) continue;
        const int32_t rc = core_.flush();
        if (rc != kMuxBusy) return rc;
    }
    // A core still busy after the last round ends the wait here, and Flush turns that into a
    // failure.
    return kMuxBusy;
}

int32_t MuxFilter::Flush(int32_t pin) {
    if (!started_) return WrongState();
    if (failed_) return kOk;
    if (pin == video_pin_ && pin != kNoPin) video_ended_ = true;
    else if (pin == audio_pin_ && pin != kNoPin) audio_ended_ = true;
    else return kFail;
    // Exactly one input has ended inside this branch, so video_ended_ also tells EndInput which
    // one it is. A busy answer counts as success here because Receive and FinishStream try again.
    if (!video_ended_ || !audio_ended_) {
        // The multiplexer gets all of the ended stream now and stops waiting
        // for it; what it refuses is offered again with the other input's
        // next sample, and at the end.
        const int32_t rc = EndInput(video_ended_);
        if (rc != 0 && rc != kMuxBusy) return Fail(rc == kMuxPlacement ? kStatusMultiplex : kStatusEncode, kFail);
        return kOk;
    }
    const int32_t rc = FinishStream();
    if (rc != 0) return Fail(kStatusEncode, kFail);
    // The last report must follow the core's flush, because packs written during it still pass
    // through Output and the watcher.
    if (ReportCallback() && Dvd() && !vobu_.ReportLast(ReportCallback())) return -1;
    return failed_ ? kFail : kOk;
}

void MuxFilter::StopStream() {
    // A partly filled buffer goes back to the host undelivered; clearing the pointer keeps it from
    // being released twice.
    if (out_) host_.release_delivery_buffer(output_pin_, out_);
    out_ = nullptr;
    out_fill_ = out_size_ = 0;
    video_.Close();
    audio_.Close();
    core_.close();
    video_ended_ = audio_ended_ = video_checked_ = header_pending_ = false;
    video_told_ = audio_told_ = false;
    vobu_.Clear();
}

bool MuxFilter::DeliverGathered() {
    uint8_t* buffer = out_;
    const int32_t fill = out_fill_;
    // The members are cleared before delivery, so the buffer is given away exactly once: whatever
    // the result, neither StopStream nor the next Output call touches it again.
    out_ = nullptr;
    out_fill_ = out_size_ = 0;
    return DeliverBuffer(buffer, fill);
}

int32_t MuxFilter::Output(StreamCoreUnit* units, int32_t count) {
    if (failed_ || count <= 0 || !units) return 0;
    // The watcher sees the whole batch before any of it is copied, and its refusal stops the batch
    // undelivered.
    if (const VobuReport report = ReportCallback(); report && Dvd() && !vobu_.Watch(units, count, report)) return -1;
    for (int32_t i = 0; i < count; ++i) {
        const StreamCoreUnit& u = units[i];
        // A unit of kind 2 starts a new pack, so what was gathered before it leaves first; units
        // of other kinds are appended to the same buffer.
        if (u.kind == 2 && out_fill_ > 0 && !DeliverGathered()) return -1;  // one pack a sample
        int32_t at = 0;
        while (at < u.length) {
            if (!out_) {
                out_ = TakeDeliveryBuffer(kOutputBufferBytes, &out_size_);
                if (!out_) return -1;
            }
            // A unit larger than the free space is split: 70000 bytes into an empty 65536-byte
            // buffer fill it, and the other 4464 go into the next one.
            const int32_t n = std::min(u.length - at, out_size_ - out_fill_);
            std::memcpy(out_ + out_fill_, u.data + at, static_cast<size_t>(n));
            out_fill_ += n, at += n;
            if (out_fill_ == out_size_ && !DeliverGathered()) return -1;
        }
    }
    // Nothing gathered is held back between calls, so the unit memory and the buffer are both done
    // with when the core gets its 0.
    if (out_fill_ > 0 && !DeliverGathered()) return -1;
    return 0;
}

}  // namespace kiso::dst
