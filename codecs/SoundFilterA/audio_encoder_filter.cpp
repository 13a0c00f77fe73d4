/*
 * Turns PCM from a host's input pin into MPEG Layer II audio by way of a separately loaded core
 * library. The input format is validated against the settings, and the output type is built from
 * both. Start translates them into the core's option list and fixes the block size; Receive
 * gathers bytes into blocks, Encode adapts the channel count and calls the core, and the core
 * hands frames back through Output for delivery. When starting, encoding or flushing goes wrong,
 * failed_ is set, and while it is set no further block is encoded.
 */
#include "codecs/SoundFilterA/audio_encoder_filter.h"

#include <algorithm>
#include <cstring>

namespace kiso::dst {

namespace {

// Indexed by the bit rate index; entry 0 is no usable rate, and ValidatePcm admits 1 to 14.
constexpr int kLayer2Kbits[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
// Room for the largest block: 1152 samples of 2 bytes in 2 channels. The converted block fits as
// well, since conversion gives at most two channels.
constexpr int32_t kFrameBufferBytes = 4608;
constexpr size_t kPcmFormatLength = 20, kMpegFormatLength = 44;
constexpr Guid kSample16 = MakeGuid("371131A7-B9F7-11D2-82C9-00A02436E7C9");
constexpr Guid kSample8 = MakeGuid("37113160-B9F7-11D2-82C9-00A02436E7C9");

// The module's own option keys and what the core calls them.
constexpr int32_t kOwnSampleKind = 100, kOwnChannelMode = 110, kOwnRateStep = 120, kOwnRateFamily = 200,
                  kOwnBitRate = 210, kOwnVideoCd = 220, kOwnParameter = 230, kOwnCopyright = 240,
                  kOwnNotDvd = 250, kOwnExtra = 260;
// Start looks its keys up here without testing for a miss, so a key added to its list needs a row
// in this table.
constexpr std::pair<int32_t, int32_t> kKeyMap[] = {
    {kOwnSampleKind, kAcOptSampleKind}, {kOwnChannelMode, kAcOptChannelMode}, {kOwnRateStep, kAcOptRateStep},
    {kOwnRateFamily, kAcOptRateFamily}, {kOwnBitRate, kAcOptBitRateIndex},   {kOwnVideoCd, kAcOptVideoCd},
    {kOwnParameter, kAcOptParameter},   {kOwnCopyright, kAcOptCopyright},    {kOwnNotDvd, kAcOptNotDvd},
    {kOwnExtra, kAcOptExtra},           {kAcOptOutput, kAcOptOutput},        {kAcOptIdentity, kAcOptIdentity}};

int32_t Word(const std::array<uint8_t, kSettingsBlockSize>& s, size_t at) {
    return static_cast<int32_t>(Le32(s.data() + at));
}

// The step is the number of times Start halves the 1152-sample block. Among the rates ValidatePcm
// lets through, the default branch stands for 8000, 11025 and 12000.
int RateStep(uint32_t rate) {
    switch (rate) {
        case 32000: case 44100: case 48000: return 0;
        case 16000: case 22050: case 24000: return 1;
        default: return 2;
    }
}

int RateFamily(uint32_t rate) {
    switch (rate) {
        case 44100: case 22050: case 11025: return 0;
        case 48000: case 24000: case 12000: return 1;
        default: return 2;
    }
}

// Encoded types announce the full rate of the family, so input at 11025 or 22050 is announced as
// 44100.
constexpr uint32_t kFamilyRate[3] = {44100, 48000, 32000};

PcmFormat ParsePcm(const uint8_t* f) {
    PcmFormat p;
    p.tag = Le16(f), p.channels = Le16(f + 2), p.rate = Le32(f + 4), p.bytes_per_second = Le32(f + 8);
    p.align = Le16(f + 12), p.bits = Le16(f + 14), p.extra = Le16(f + 16);
    return p;
}

// The callback has no context argument, so the instance comes from ThisModule(), which must be an
// AudioEncoderFilter for the cast to hold.
int32_t OutputTrampoline(const AudioCoreFrame* frames, int32_t count) {
    return static_cast<AudioEncoderFilter&>(ThisModule()).Output(frames, count);
}

}  // namespace

// The settings are in and out: with the video CD word set, the bit rate index is overwritten with
// 11, which is 224 kbit/s. The callers here pass a copy, and only ApplySettings keeps it, so a
// mere type check does not change settings_.
int32_t ValidatePcm(const PcmFormat& f, std::array<uint8_t, kSettingsBlockSize>& settings) {
    if (f.tag != 1 || (f.channels != 1 && f.channels != 2)) return kFail;
    // The derived fields must agree with the basic ones: 44100 Hz, 16 bits, stereo needs an align
    // of 4 and 176400 bytes per second.
    if (f.align != f.channels * f.bits / 8 || f.bytes_per_second != f.rate * f.align) return kFail;
    constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    if (std::find(std::begin(kRates), std::end(kRates), f.rate) == std::end(kRates)) return kFail;
    if (f.bits != 8 && f.bits != 16) return kFail;
    const int32_t parameter = Word(settings, kAeParameter), index = Word(settings, kAeBitRateIndex);
    if (parameter < 0 || parameter > 7 || index < 1 || index > 14) return kFail;
    if (Word(settings, kAeVideoCd) != 0) {
        if (Word(settings, kAeDvd) != 0) return kFail;
        if (f.rate != 11025 && f.rate != 22050 && f.rate != 44100) return kFail;
        PutLe32(settings.data() + kAeBitRateIndex, 11);
    }
    if (Word(settings, kAeDvd) == 1 && f.rate != 12000 && f.rate != 24000 && f.rate != 48000) return kFail;
    return kOk;
}

int OutputChannels(int input_channels, int rate_index) {
    // MPEG-1 Layer II does not allow two channels at 32, 48, 56 or 80 kbit/s (indexes 1, 2, 3 and
    // 5), nor one channel at 224 and above, so the count is changed to one that fits. Index 4, 64
    // kbit/s, permits both.
    if (input_channels == 2 && (rate_index == 1 || rate_index == 2 || rate_index == 3 || rate_index == 5)) return 1;
    if (input_channels == 1 && rate_index > 10) return 2;
    return input_channels;
}

std::vector<uint8_t> BuildEncodedType(const PcmFormat& format, const std::array<uint8_t, kSettingsBlockSize>& settings,
                                      const Guid& subtype) {
    std::vector<uint8_t> t(kMtHead + kMpegFormatLength, 0);
    WriteMediaTypeHead(t.data(), kMajorAudio, subtype, kFormatWave, kMpegFormatLength);
    uint8_t* f = t.data() + kMtHead;
    const int index = std::clamp<int32_t>(Word(settings, kAeBitRateIndex), 1, 14);
    const int channels = OutputChannels(format.channels, index);
    const uint32_t kbits = static_cast<uint32_t>(kLayer2Kbits[index]);
    PutLe16(f + 0, 80);
    PutLe16(f + 2, static_cast<uint32_t>(channels));
    PutLe32(f + 4, kFamilyRate[RateFamily(format.rate)]);
    // Index 11 gives 28000 bytes per second here and 224000 bits per second at offset 24.
    PutLe32(f + 8, kbits * 1000 / 8);
    PutLe16(f + 12, 1);
    PutLe16(f + 14, 0);
    PutLe16(f + 16, 22);
    PutLe16(f + 20, 2);
    PutLe32(f + 24, kbits * 1000);
    PutLe16(f + 28, channels == 2 ? 1 : 8);
    PutLe16(f + 30, 1);
    PutLe16(f + 32, 1);
    uint32_t flags = 20;
    if (Word(settings, kAeCopyright)) flags += 2;
    if (Word(settings, kAeDvd) != 1) flags += 8;
    PutLe16(f + 34, flags);
    return t;
}

AudioEncoderFilter::AudioEncoderFilter()
    : DstModule("SoundFilterA", kAudioEncoderClsid, kAudioEncoderName.data(), kEncoderOutputPropertySet, 8) {}

bool AudioEncoderFilter::BindCore(const dynlib::Library& core) {
    AudioCoreEntries e;
    const bool ok = core.Function("KVK101000", e.open) == dynlib::Result::Ok &&
                    core.Function("KVK101010", e.start) == dynlib::Result::Ok &&
                    core.Function("KVK101020", e.encode) == dynlib::Result::Ok &&
                    core.Function("KVK101030", e.flush) == dynlib::Result::Ok &&
                    core.Function("KVK101040", e.close) == dynlib::Result::Ok;
    // core_ changes only when all five entries were found, so a partly resolved library never
    // leaves a mix of old and new pointers.
    if (ok) core_ = e;
    return ok;
}

void AudioEncoderFilter::ResetModule() {
    input_pin_ = kNoPin;
    input_connected_ = output_connected_ = false;
    input_ = PcmFormat{};
    frame_.clear();
    convert_.clear();
    fill_ = block_ = 0;
    PutSettingsWord(kAeParameter, 3);
    PutSettingsWord(kAeBitRateIndex, 11);
    PutSettingsWord(kAeExtra, 1);
}

void AudioEncoderFilter::CreatePins() {
    input_pin_ = host_.add_input_pin(u"Audio In");
    output_pin_ = host_.add_output_pin(u"Audio Out");
}

int32_t AudioEncoderFilter::CheckInputMediaType(int32_t pin, const uint8_t* type) {
    if (pin != input_pin_ || pin == kNoPin) return kFail;
    const bool shape = GuidAt(type + kMtMajor) == kMajorAudio && GuidAt(type + kMtSubtype) == kSubPcm &&
                       GuidAt(type + kMtFormatType) == kFormatWave && Le32(type + kMtFormatLength) == kPcmFormatLength;
    if (!shape) return kFail;
    const PcmFormat format = ParsePcm(type + kMtHead);
    auto candidate = settings_;
    if (ValidatePcm(format, candidate) != kOk) {
        SetStatus(kStatusMediaType);
        return kFail;
    }
    // The output type depends on the input format, so a connected output must accept the new one
    // first; input_ still holds the old format if the host refuses.
    if (output_connected_) {
        const auto out = BuildEncodedType(format, settings_, kSubMpeg1AudioPayload);
        if (host_.change_media_type(output_pin_, out.data(), static_cast<int32_t>(out.size())) != 0) return kFail;
    }
    input_ = format;
    ClearStatus({kStatusMediaType});
    return kOk;
}

int32_t AudioEncoderFilter::CheckOutputMediaType(int32_t pin, const uint8_t* type) {
    if (pin != output_pin_ || pin == kNoPin || !InputHasType()) return kFail;
    const Guid sub = GuidAt(type + kMtSubtype);
    if (GuidAt(type + kMtMajor) != kMajorAudio || (sub != kSubMpeg1AudioPayload && sub != kSubMpeg1Payload) ||
        GuidAt(type + kMtFormatType) != kFormatWave || Le32(type + kMtFormatLength) != kMpegFormatLength)
        return kFail;
    const uint8_t* f = type + kMtHead;
    const uint32_t rate = Le32(f + 4), bitrate = Le32(f + 24);
    const uint16_t channels = Le16(f + 2), head = Le16(f + 28);
    const bool in_table = std::any_of(std::begin(kLayer2Kbits) + 1, std::end(kLayer2Kbits),
                                      [&](int k) { return bitrate == static_cast<uint32_t>(k) * 1000; });
    // The bit rate field may be any table value, but the byte rate must match the current index,
    // so with index 11 only 28000 passes.
    const int index = std::clamp<int32_t>(SettingsWord(kAeBitRateIndex), 1, 14);
    const bool ok = Le16(f) == 80 && (channels == 1 || channels == 2) &&
                    (rate == 32000 || rate == 44100 || rate == 48000) && Le16(f + 20) == 2 && in_table &&
                    (head == 1 || head == 8) && Le16(f + 30) == 1 && Le16(f + 32) == 1 &&
                    Le32(f + 8) == static_cast<uint32_t>(kLayer2Kbits[index]) * 1000 / 8;
    return ok ? kOk : kFail;
}

int32_t AudioEncoderFilter::GetMediaType(int32_t pin, int32_t index, uint8_t* out) {
    if (pin != output_pin_ || pin == kNoPin || !InputHasType()) return -1;
    // Two types are offered, alike except for the subtype; 1 marks the end of the list and -1 a
    // call that cannot be answered.
    if (index < 0 || index > 1) return 1;
    const auto t = BuildEncodedType(input_, settings_, index == 0 ? kSubMpeg1AudioPayload : kSubMpeg1Payload);
    std::memcpy(out, t.data(), t.size());
    return kOk;
}

int32_t AudioEncoderFilter::CompleteConnect(int32_t pin) {
    if (pin == input_pin_ && pin != kNoPin) {
        input_connected_ = true;
        auto candidate = settings_;
        return ValidatePcm(input_, candidate);
    }
    if (pin == output_pin_ && pin != kNoPin) {
        output_connected_ = true;
        return kOk;
    }
    return kFail;
}

int32_t AudioEncoderFilter::BreakConnect(int32_t pin) {
    if (pin == input_pin_ && pin != kNoPin) {
        // The output type is derived from the input format, so the output connection is dropped
        // before the input is marked as gone.
        if (output_connected_) host_.disconnect(output_pin_);
        input_connected_ = false;
        return kOk;
    }
    if (pin == output_pin_ && pin != kNoPin) {
        output_connected_ = false;
        return kOk;
    }
    return -1;
}

int32_t AudioEncoderFilter::DecideBufferSize(int32_t, int32_t* count, int32_t* size) {
    *count = 100;
    *size = 9216;
    return kOk;
}

int32_t AudioEncoderFilter::ApplySettings(std::span<const uint8_t> bytes) {
    auto candidate = settings_;
    // bytes may be shorter than the block, in which case the remaining settings keep their values;
    // it must not be longer.
    std::copy(bytes.begin(), bytes.end(), candidate.begin());
    if (!InputHasType()) {
        input_ = PcmFormat{};
        // DVD accepts 12000, 24000 or 48000, so the stand-by format is moved to 48000. The byte
        // rate is recomputed with it, since ValidatePcm compares the two.
        if (Word(candidate, kAeDvd) == 1) {
            input_.rate = 48000;
            input_.bytes_per_second = input_.channels * input_.bits / 8u * 48000u;
        }
        if (ValidatePcm(input_, candidate) != kOk) return kFail;
    } else {
        if (ValidatePcm(input_, candidate) != kOk) return kFail;
        if (OutputHasType()) {
            const auto out = BuildEncodedType(input_, candidate, kSubMpeg1AudioPayload);
            // CheckOutputMediaType compares a type with the index in settings_, hence the
            // temporary swap. The old block is put back before the answer is examined, so a
            // refusal leaves the settings unchanged.
            const auto old = settings_;
            settings_ = candidate;  // in force while the host checks the new type
            const int32_t rc = host_.change_media_type(output_pin_, out.data(), static_cast<int32_t>(out.size()));
            settings_ = old;
            if (rc != 0) return rc;
        }
    }
    settings_ = candidate;
    return kOk;
}

int32_t AudioEncoderFilter::Start() {
    if (started_) StopExport();
    const int step = RateStep(input_.rate), family = RateFamily(input_.rate);
    in_channels_ = input_.channels;
    out_channels_ = OutputChannels(in_channels_, SettingsWord(kAeBitRateIndex));
    bytes_per_sample_ = input_.bits / 8;
    const int32_t channel_mode = out_channels_ == 2 ? 0 : 3;
    const Guid& kind = input_.bits == 16 ? kSample16 : kSample8;
    const int32_t index = SettingsWord(kAeBitRateIndex), parameter = SettingsWord(kAeParameter);
    const int32_t copyright = SettingsWord(kAeCopyright), extra = SettingsWord(kAeExtra);
    const int32_t not_dvd = SettingsWord(kAeDvd) == 1 ? 0 : 1, video_cd = SettingsWord(kAeVideoCd);
    const int32_t step_word = step, family_word = family;
    // The values are mostly addresses of locals, so the core must have read them by the time Start
    // returns.
    const StreamCoreOption own[] = {{&channel_mode, kOwnChannelMode},
                                    {&family_word, kOwnRateFamily},
                                    {&step_word, kOwnRateStep},
                                    {kind.bytes, kOwnSampleKind},
                                    {&index, kOwnBitRate},
                                    {&parameter, kOwnParameter},
                                    {reinterpret_cast<const void*>(&OutputTrampoline), kAcOptOutput},
                                    {kAudioCoreIdentity, kAcOptIdentity},
                                    {&copyright, kOwnCopyright},
                                    {&extra, kOwnExtra},
                                    {&not_dvd, kOwnNotDvd},
                                    {&video_cd, kOwnVideoCd}};
    StreamCoreOption options[std::size(own)];
    for (size_t i = 0; i < std::size(own); ++i) {
        const auto* m = std::find_if(std::begin(kKeyMap), std::end(kKeyMap),
                                     [&](const auto& p) { return p.first == own[i].key; });
        options[i] = {own[i].value, m->second};
    }
    int32_t rc = core_.open(options, static_cast<int32_t>(std::size(options)));
    // A core that fails in start is closed here; after a failed open it is closed too, except when
    // open reports kAcNoMemory.
    if (rc == kAcOk) {
        rc = core_.start();
        if (rc != kAcOk) core_.close();
    } else if (rc != kAcNoMemory) {
        core_.close();
    }
    if (rc != kAcOk) {
        failed_ = true;
        if (rc == kAcNoMemory) {
            SetStatus(kStatusNoMemory);
            return kOutOfMemory;
        }
        if (rc == kAcInvalid) SetStatus(kStatusCoreParameter);
        return kFail;
    }
    try {
        frame_.assign(kFrameBufferBytes, 0);
        convert_.assign(kFrameBufferBytes, 0);
    } catch (const std::bad_alloc&) {
        // The core is already running while started_ has not been set yet, so it has to be closed
        // on this path.
        core_.close();
        SetStatus(kStatusNoMemory);
        failed_ = true;
        return kOutOfMemory;
    }
    // Bytes of input for one encode call: 22050 Hz, 16 bits, mono gives 576 * 2 * 1 = 1152.
    block_ = (1152 >> step) * bytes_per_sample_ * in_channels_;
    fill_ = 0;
    started_ = true;
    ClearStatus({kStatusWrongState, kStatusNoMemory, kStatusMediaType, kStatusCoreParameter, kStatusEncode});
    return kOk;
}

int32_t AudioEncoderFilter::Encode(const uint8_t* block) {
    AudioCorePcm pcm{block, block_, 0, 0};
    if (out_channels_ != in_channels_) {
        // The stream carries the channel count its type announces.
        const int frames = block_ / (bytes_per_sample_ * in_channels_);
        uint8_t* out = convert_.data();
        for (int i = 0; i < frames; ++i) {
            if (bytes_per_sample_ == 2) {
                if (in_channels_ == 2) {
                    // The casts restore the sign before averaging, and the sum is taken in int, so
                    // two extreme samples do not overflow.
                    const int l = static_cast<int16_t>(Le16(block + 4 * i)), r = static_cast<int16_t>(Le16(block + 4 * i + 2));
                    PutLe16(out + 2 * i, static_cast<uint16_t>(static_cast<int16_t>((l + r) / 2)));
                } else {
                    std::memcpy(out + 4 * i, block + 2 * i, 2);
                    std::memcpy(out + 4 * i + 2, block + 2 * i, 2);
                }
            } else if (in_channels_ == 2) {
                // 8-bit samples are unsigned; adding 1 rounds halves up, so 100 and 101 give 101.
                out[i] = static_cast<uint8_t>((block[2 * i] + block[2 * i + 1] + 1) / 2);
            } else {
                out[2 * i] = out[2 * i + 1] = block[i];
            }
        }
        // The length follows the output channels: 4608 bytes of 16-bit stereo become 2304 bytes of
        // mono.
        pcm = AudioCorePcm{out, frames * bytes_per_sample_ * out_channels_, 0, 0};
    }
    return core_.encode(&pcm, 1);
}

int32_t AudioEncoderFilter::Receive(int32_t pin, const uint8_t* data, int32_t count) {
    if (!started_) return WrongState();
    if (pin != input_pin_ || pin == kNoPin) {
        SetStatus(kStatusWrongState);
        return kFail;
    }
    int32_t at = 0;
    while (at < count) {
        const uint8_t* block = nullptr;
        // Direct use requires an empty frame_, or these bytes would overtake the ones waiting
        // there. With block_ at 4608, a sample of 10000 bytes yields two direct blocks and leaves
        // 784 in frame_; the next sample tops that up with 3824 first.
        if (fill_ == 0 && count - at >= block_) {
            block = data + at;  // a whole block in the sample: no copy
            at += block_;
        } else {
            const int32_t n = std::min(block_ - fill_, count - at);
            std::memcpy(frame_.data() + fill_, data + at, static_cast<size_t>(n));
            fill_ += n, at += n;
            if (fill_ < block_) break;
            block = frame_.data();
            fill_ = 0;
        }
        // Tested for each block, because Output can set failed_ during the previous encode.
        if (failed_) return kFail;
        const int32_t rc = Encode(block);
        if (rc != 0) {
            failed_ = true;
            if (rc == -1) SetStatus(kStatusEncode);
            return kFail;
        }
    }
    return kOk;
}

int32_t AudioEncoderFilter::Flush(int32_t) {
    if (!started_) return WrongState();
    if (failed_) return kOk;
    int32_t rc = 0;
    if (fill_ > 0) {
        // Encode works on a whole block, so the tail is padded with zero bytes up to block_.
        // Clearing fill_ keeps the tail from being encoded twice.
        std::fill(frame_.begin() + fill_, frame_.begin() + block_, uint8_t{0});
        fill_ = 0;
        rc = Encode(frame_.data());
    }
    if (rc == 0 && core_.flush() != 0) rc = -1;
    if (rc == -1) SetStatus(kStatusEncode);
    if (rc != 0) {
        failed_ = true;
        return kFail;
    }
    // The core can deliver frames through Output while it flushes, so a failure there is read from
    // failed_ even when rc is 0.
    return failed_ ? kFail : kOk;
}

int32_t AudioEncoderFilter::Output(const AudioCoreFrame* frames, int32_t count) {
    if (failed_ || count == 0 || !frames) return 0;
    if (!frames[0].data || frames[0].length <= 0) {
        failed_ = true;
        return -1;
    }
    int32_t size = 0;
    uint8_t* buffer = TakeDeliveryBuffer(frames[0].length, &size);
    if (!buffer) return -1;
    std::memcpy(buffer, frames[0].data, static_cast<size_t>(frames[0].length));
    return DeliverBuffer(buffer, frames[0].length) ? 0 : -1;
}

void AudioEncoderFilter::StopStream() {
    // clear alone keeps the memory, hence shrink_to_fit. Start assigns both buffers again, so
    // neither may be used in between.
    frame_.clear();
    frame_.shrink_to_fit();
    convert_.clear();
    convert_.shrink_to_fit();
    fill_ = 0;
    core_.close();
}

}  // namespace kiso::dst
