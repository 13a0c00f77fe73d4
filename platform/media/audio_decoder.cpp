// The audio decoder on libavcodec: MPEG audio, AC-3 (down-mixed) and DVD
// LPCM, as payloads with times or whole DVD packs (each pack decoded by its
// own coding, whatever the connection named), to 16-bit stereo PCM
// (converted with libswresample). Audio that ends before the segment start
// (after a seek) is dropped.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/com/factory.h"
#include "platform/media/av_util.h"
#include "platform/media/rate_change.h"
#include "platform/media/filter_pins.h"
#include "platform/media/formats.h"
#include "platform/media/program_stream.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"

namespace kiso::media {
namespace {

using namespace com;

// Passes payloads from PinReceive to Feed, which opens decoder_ on demand and hands it Emit as a
// callback; Emit then converts, times and delivers each frame inside the same call. Times are in
// 100 ns units, AV_NOPTS_VALUE means no time, and 0 is the segment start. A nonzero result from
// Emit travels back the same way and stops the decoding of the current input. Reset brings
// decoder, converter and timing back to their starting state after a flush, a stop or the end of
// the stream.
constexpr int kOutChannels = 2;
constexpr int32_t kOutBuffer = 192000;  // 0.5 s at 96 kHz stereo, 16-bit

enum class Kind { None, Mpeg, Ac3, Lpcm };

Kind KindOf(const Guid& sub) {
    if (sub == MEDIASUBTYPE_MPEG2_AUDIO || sub == MEDIASUBTYPE_MPEG1AudioPayload || sub == MEDIASUBTYPE_MPEG1Packet)
        return Kind::Mpeg;
    if (sub == MEDIASUBTYPE_DOLBY_AC3) return Kind::Ac3;
    if (sub == MEDIASUBTYPE_DVD_LPCM_AUDIO) return Kind::Lpcm;
    return Kind::None;
}

class AudioDecoder final : public BaseFilter, public PinOwner {
public:
    AudioDecoder() : BaseFilter(CLSID_KisoAudioDecoder), in_(this, this, 0, "XForm In"), out_(this, this, 1, "XForm Out") {
        rate_.Install(properties());
        rate_.Install(in_.properties());
    }
    ~AudioDecoder() override { av_channel_layout_uninit(&swr_layout_); }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    HRESULT CheckPinType(int pin, const MediaType& t) override {
        if (pin == 0) {
            const bool major = t.majortype == MEDIATYPE_Audio || t.majortype == MEDIATYPE_MPEG2_PES ||
                               t.majortype == MEDIATYPE_DVD_ENCRYPTED_PACK;
            return major && KindOf(t.subtype) != Kind::None ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        // The output type is judged only with an input in place. Any positive sample rate passes,
        // since Emit resamples to the agreed one, but sample size and channel count are fixed by
        // what the converter is set up to write.
        if (!in_.IsConnected()) return VFW_E_NOT_CONNECTED;
        WAVEFORMATEX w;
        return t.majortype == MEDIATYPE_Audio && t.subtype == MEDIASUBTYPE_PCM && Read(t.format, &w) &&
                       w.wBitsPerSample == 16 && w.nChannels == kOutChannels && w.nSamplesPerSec > 0
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT PinType(int pin, int index, MediaType* t) override {
        if (pin != 1 || index != 0 || !in_.IsConnected()) return VFW_S_NO_MORE_ITEMS;
        WAVEFORMATEX in;
        // The one offered type keeps the input's rate, which avoids resampling, and falls back to
        // 48000 when the input format is unreadable or its rate lies outside 8000 to 192000. At
        // 44100 the block is 4 bytes and the byte rate 176400.
        int rate = 48000;
        if (Read(in_.media_type().format, &in) && in.nSamplesPerSec >= 8000 && in.nSamplesPerSec <= 192000)
            rate = static_cast<int>(in.nSamplesPerSec);
        WAVEFORMATEX w;
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = kOutChannels;
        w.nSamplesPerSec = static_cast<uint32_t>(rate);
        w.wBitsPerSample = 16;
        w.nBlockAlign = kOutChannels * 2;
        w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
        t->majortype = MEDIATYPE_Audio;
        t->subtype = MEDIASUBTYPE_PCM;
        t->formattype = FORMAT_WaveFormatEx;
        t->format = ToBytes(w);
        t->sample_size = w.nBlockAlign;
        return S_OK;
    }
    HRESULT PinConnected(int pin, IPin*) override {
        if (pin == 1) {
            WAVEFORMATEX w;
            // The peer may have settled on another rate than PinType offered, so it is read back
            // from the connected type.
            if (Read(out_.media_type().format, &w)) out_rate_ = static_cast<int>(w.nSamplesPerSec);
        } else {
            kind_ = KindOf(in_.media_type().subtype);
        }
        return S_OK;
    }
    HRESULT PinBufferSize(int, IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
        return SetBuffers(a, r, 8, kOutBuffer);
    }

    HRESULT PinReceive(int, IMediaSample* s) override {
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        const int32_t n = s->GetActualDataLength();
        if (n <= 0) return S_OK;
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = Succeeded(s->GetTime(&start, &stop));
        if (in_.media_type().majortype == MEDIATYPE_DVD_ENCRYPTED_PACK)
            return packs_.ForEach(p, static_cast<size_t>(n), timed, start, [&](const ps::PesPacket& pes, int64_t t) {
                // Packs carry their own coding: a change opens the decoder anew.
                const Kind k = KindOfPes(pes.kind);
                // Streams that are not audio answer S_OK, so ForEach goes on to the next packet; a
                // nonzero answer would end the whole sample.
                if (k == Kind::None) return S_OK;
                if (k != kind_) {
                    // Closing is enough: Feed then finds no open decoder and opens one for the new
                    // kind_. swr_ stays, and Emit replaces it if the new frames differ.
                    decoder_.Close();
                    kind_ = k;
                }
                return Feed(pes.payload, pes.payload_size, t);
            });
        return Feed(p, static_cast<size_t>(n), timed ? start : AV_NOPTS_VALUE);
    }
    HRESULT PinEndOfStream(int) override {
        // Draining goes first so that the last frames get out ahead of the end of stream. The end
        // is passed on even when draining fails, and hr reports the failure.
        const HRESULT hr = decoder_.Drain(Emitter());
        Reset();
        if (out_.IsConnected()) out_.DeliverEndOfStream();
        return hr;
    }
    void PinFlush(int, bool begin) override {
        // The begin call leaves the decoder alone. State is dropped on the end call, before out_
        // passes it on, so data after the flush meets a fresh decoder.
        if (begin) {
            if (out_.IsConnected()) out_.DeliverBeginFlush();
            return;
        }
        Reset();
        if (out_.IsConnected()) out_.DeliverEndFlush();
    }
    void PinNewSegment(int, REFERENCE_TIME s, REFERENCE_TIME e, double r) override {
        if (out_.IsConnected()) out_.DeliverNewSegment(s, e, r);
    }

protected:
    int Pins() override { return 2; }
    BasePin* PinAt(int i) override { return i == 0 ? static_cast<BasePin*>(&in_) : &out_; }
    void OnStateChanged(FilterState s) override {
        if (s == FilterState::Stopped) {
            std::lock_guard sl(streaming_lock());
            Reset();
        }
    }

private:
    static Kind KindOfPes(ps::StreamKind k) {
        switch (k) {
            case ps::StreamKind::MpegAudio: return Kind::Mpeg;
            case ps::StreamKind::Ac3: return Kind::Ac3;
            case ps::StreamKind::Lpcm: return Kind::Lpcm;
            default: return Kind::None;
        }
    }

    // Drops what belongs to the data before a break. kind_ stays, because a plain payload stream
    // gets it from the connection and would not set it again.
    void Reset() {
        decoder_.Close();
        swr_.reset();
        next_time_ = AV_NOPTS_VALUE;
        packs_.Reset();
    }

    av::StreamDecoder::Emit Emitter() {
        return [this](AVCodecContext*, AVFrame* f) { return Emit(f); };
    }

    HRESULT Feed(const uint8_t* data, size_t size, int64_t pts) {
        // Opening waits for data because MPEG audio needs a header to choose the codec: layer 3
        // goes to MP3, other layers or an unreadable header to MP2. The choice holds until the
        // decoder is closed.
        if (!decoder_.IsOpen()) {
            AVCodecID id = AV_CODEC_ID_PCM_DVD;
            if (kind_ == Kind::Ac3) {
                id = AV_CODEC_ID_AC3;
            } else if (kind_ == Kind::Mpeg) {
                ps::AudioInfo info;
                id = ps::ReadMpegAudioInfo(data, size, &info) && info.layer == 3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
            }
            // LPCM goes in as whole payloads, while MPEG and AC-3 frames can straddle payloads and
            // need the parser to join them.
            if (!decoder_.Open(id, kind_ != Kind::Lpcm)) return E_FAIL;
        }
        return decoder_.Feed(data, size, pts, Emitter());
    }

    HRESULT Emit(AVFrame* f) {
        if (f->nb_samples <= 0 || f->sample_rate <= 0) return S_OK;
        if (!swr_ || f->sample_rate != swr_rate_ || f->format != swr_format_ ||
            av_channel_layout_compare(&f->ch_layout, &swr_layout_) != 0) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            SwrContext* s = nullptr;
            if (swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, out_rate_, &f->ch_layout,
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
                swr_init(s) < 0) {
                // No owner holds s yet, so it is freed by hand. swr_ and the format recorded for
                // it are still the former pair.
                swr_free(&s);
                return E_FAIL;
            }
            swr_.reset(s);
            swr_rate_ = f->sample_rate;
            swr_format_ = f->format;
            av_channel_layout_uninit(&swr_layout_);
            av_channel_layout_copy(&swr_layout_, &f->ch_layout);
        }
        int64_t t = f->best_effort_timestamp;
        // A frame without a time follows straight on the one before it, or starts at 0 when there
        // was none.
        if (t == AV_NOPTS_VALUE) t = next_time_ == AV_NOPTS_VALUE ? 0 : next_time_;
        // The product needs 64 bits: 1152 samples times 10,000,000 overflows 32. At 48000 Hz that
        // frame lasts 240,000 units, or 24 ms.
        const int64_t duration = int64_t{f->nb_samples} * 10'000'000 / f->sample_rate;
        next_time_ = t + duration;
        // next_time_ has already moved on, so a dropped frame still counts for those after it.
        // With a duration of 240,000, a frame at -240,000 ends at 0 and is dropped, while one at
        // -100,000 is kept whole.
        if (t + duration <= 0 || !out_.IsConnected()) return S_OK;  // ends before the segment start
        ComPtr<IMediaSample> out;
        HRESULT hr = out_.GetDeliveryBuffer(out.put(), nullptr, nullptr, 0);
        if (Failed(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
        uint8_t* dst = nullptr;
        out->GetPointer(&dst);
        const int capacity = out->GetSize() / (kOutChannels * 2);
        // swr_convert counts samples per channel, so 1152 of them fill 4608 bytes. What exceeds
        // capacity stays inside the converter for a later call.
        const int made = swr_convert(swr_.get(), &dst, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (made <= 0) return S_OK;
        out->SetActualDataLength(made * kOutChannels * 2);
        // Only the outgoing times are scaled; next_time_ remains in unscaled stream time.
        const int64_t start = rate_.Scale(t), stop = rate_.Scale(t + duration);
        out->SetTime(&start, &stop);
        out->SetSyncPoint(true);
        hr = out_.Deliver(out.get());
        // S_FALSE is nonzero and would end the decoder's loop like an error, losing the rest of
        // the input, so it becomes S_OK.
        return hr == S_FALSE ? S_OK : hr;
    }

    OwnedInputPin in_;
    OwnedOutputPin out_;
    SimpleRateChange rate_;
    Kind kind_ = Kind::None;
    int out_rate_ = 48000;
    av::StreamDecoder decoder_;
    av::PackTimes packs_;
    av::Swr swr_;
    int swr_rate_ = 0, swr_format_ = -1;
    AVChannelLayout swr_layout_{};
    int64_t next_time_ = AV_NOPTS_VALUE;
};

}  // namespace

int32_t CreateAudioDecoder(const Guid* iid, void** out) { return com::CreateOf<AudioDecoder>(iid, out); }

}  // namespace kiso::media
