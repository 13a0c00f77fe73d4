// The MPEG-2 video decoder on libavcodec: payloads with times, or whole
// DVD packs, in; I420 or YUY2 frames out (converted with libswscale), with
// the DVD sub-picture of its second input blended in. Pictures that end
// before the segment start (after a seek) are dropped.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/com/factory.h"
#include "platform/media/av_util.h"
#include "platform/media/filter_pins.h"
#include "platform/media/formats.h"
#include "platform/media/program_stream.h"
#include "platform/media/rate_change.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"

namespace kiso::media {
namespace {

using namespace com;

// These numbers are both the index in PinAt and the `pin` argument of every Pin... callback below,
// so the two must stay in step.
enum Pin { kVideoIn = 0, kSubpicIn = 1, kVideoOut = 2, kLine21Out = 3 };

constexpr int kMaxSide = 4096;
constexpr int32_t kOutputBuffers = 3;

// Elementary data may come as plain video samples, as PES or as whole packs. Both inputs share
// this test and differ only in the subtype; PinReceive later unpacks just the pack form.
bool TakesMajor(const Guid& major) {
    return major == MEDIATYPE_Video || major == MEDIATYPE_MPEG2_PES || major == MEDIATYPE_DVD_ENCRYPTED_PACK;
}

struct Yuv {
    uint8_t y, u, v;
};

// Full-range RGB to limited-range YUV, with Y from 16 to 235 and grey at 128 in both chroma
// values. White (255, 255, 255) gives 16 + 219 = 235, 128, 128. BlendSubtitle needs it because the
// decoded sub-picture has RGB colours while the frame is YUV.
Yuv RgbToYuv(int r, int g, int b) {
    auto clamp = [](double x) { return static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L)); };
    return {clamp(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256),
            clamp(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256),
            clamp(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256)};
}

// The opposite direction, used for the palette: Y 235 with neutral chroma gives 1.164 * 219 =
// 254.9, rounded to 255. The clamp is needed because many YUV triples lie outside the RGB cube.
void YuvToRgb(int y, int u, int v, int* r, int* g, int* b) {
    const double c = 1.164 * (y - 16);
    *r = std::clamp(static_cast<int>(std::lround(c + 1.596 * (v - 128))), 0, 255);
    *g = std::clamp(static_cast<int>(std::lround(c - 0.392 * (u - 128) - 0.813 * (v - 128))), 0, 255);
    *b = std::clamp(static_cast<int>(std::lround(c + 2.017 * (u - 128))), 0, 255);
}

// Alpha 255 gives `over`, 0 gives `under`. 200 over 100 at alpha 128 is (25600 + 12700) / 255 =
// 150. The sum is computed as int and is at most 65025, so only the final result is narrowed to a
// byte.
uint8_t Mix(uint8_t over, uint8_t under, int alpha) { return static_cast<uint8_t>((over * alpha + under * (255 - alpha)) / 255); }

class VideoDecoder final : public BaseFilter, public PinOwner {
public:
    VideoDecoder()
        : BaseFilter(CLSID_KisoVideoDecoder),
          video_in_(this, this, kVideoIn, "In"),
          subpic_in_(this, this, kSubpicIn, "Subpicture"),
          video_out_(this, this, kVideoOut, "Out"),
          line21_out_(this, this, kLine21Out, "Line21 Out") {
        properties().Add(
            AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE,
            [this](void* data, uint32_t size, uint32_t* returned) -> HRESULT {
                // The size is reported before the data pointer is looked at, so a caller can pass
                // null data to ask how much room the palette needs.
                if (returned) *returned = kSubpicPaletteSize;
                if (!data) return S_OK;
                if (size < kSubpicPaletteSize) return E_UNEXPECTED;
                std::lock_guard lk(palette_mu_);
                std::memcpy(data, palette_, kSubpicPaletteSize);
                return S_OK;
            },
            [this](const void* data, uint32_t size) -> HRESULT {
                if (!data || size < kSubpicPaletteSize) return E_INVALIDARG;
                std::lock_guard lk(palette_mu_);
                std::memcpy(palette_, data, kSubpicPaletteSize);
                palette_set_ = true;
                // Set on each write, even of the same bytes. EnsureSubpicture sees it at the next
                // sub-picture data and reopens the decoder, so the decoder itself is never touched
                // from a property call.
                palette_changed_ = true;
                return S_OK;
            });
        properties().Add(
            AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON,
            PropertyTable::Value<int32_t>([this] { return composite_.load() ? 1 : 0; }),
            [this](const void* data, uint32_t size) -> HRESULT {
                if (!data || size < 4) return E_INVALIDARG;
                int32_t on = 0;
                std::memcpy(&on, data, 4);
                composite_.store(on != 0);
                return S_OK;
            });
        rate_.Install(properties());
        // Decoders of DVD packs answer these on their input pins as well.
        for (BasePin* pin : {static_cast<BasePin*>(&video_in_), static_cast<BasePin*>(&subpic_in_)}) {
            for (uint32_t id : {AM_PROPERTY_DVDSUBPIC_PALETTE, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON})
                pin->properties().Add(
                    AM_KSPROPSETID_DvdSubPic, id,
                    [this, id](void* data, uint32_t size, uint32_t* returned) {
                        // The pins keep no copy of their own: both forward to the filter's table,
                        // so a palette set on one pin is the one read on the other and used for
                        // decoding.
                        return properties().Get(AM_KSPROPSETID_DvdSubPic, id, data, size, returned);
                    },
                    [this, id](const void* data, uint32_t size) {
                        return properties().Set(AM_KSPROPSETID_DvdSubPic, id, data, size);
                    });
            rate_.Install(pin->properties());
        }
    }
    ~VideoDecoder() override { ClearSubtitle(); }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // ---- pins ----
    HRESULT CheckPinType(int pin, const MediaType& t) override {
        switch (pin) {
            case kVideoIn:
                return TakesMajor(t.majortype) && t.subtype == MEDIASUBTYPE_MPEG2_VIDEO ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
            case kSubpicIn:
                return TakesMajor(t.majortype) && t.subtype == MEDIASUBTYPE_DVD_SUBPICTURE ? S_OK
                                                                                            : VFW_E_TYPE_NOT_ACCEPTED;
            case kVideoOut: {
                // The offered types are built from the video input's type, so the output cannot
                // agree on one before that input is connected.
                if (!video_in_.IsConnected()) return VFW_E_NOT_CONNECTED;
                if (t.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
                if (t.subtype != MEDIASUBTYPE_I420 && t.subtype != MEDIASUBTYPE_YUY2) return VFW_E_TYPE_NOT_ACCEPTED;
                VIDEOINFOHEADER2 v;
                if (t.formattype == FORMAT_VideoInfo2 && Read(t.format, &v)) return SizeOk(v.bmiHeader) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
                VIDEOINFOHEADER v1;
                if (t.formattype == FORMAT_VideoInfo && Read(t.format, &v1)) return SizeOk(v1.bmiHeader) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
                return VFW_E_TYPE_NOT_ACCEPTED;
            }
            default:
                return t.majortype == MEDIATYPE_AUXLine21Data && t.subtype == MEDIASUBTYPE_Line21_GOPPacket
                           ? S_OK
                           : VFW_E_TYPE_NOT_ACCEPTED;
        }
    }
    HRESULT PinType(int pin, int index, MediaType* t) override {
        if (pin == kVideoOut) {
            // I420 is offered first and YUY2 second; a downstream filter that takes the first type
            // it accepts therefore ends up with I420.
            if (!video_in_.IsConnected() || index > 1) return VFW_S_NO_MORE_ITEMS;
            *t = OutputType(index == 0 ? MEDIASUBTYPE_I420 : MEDIASUBTYPE_YUY2);
            return S_OK;
        }
        if (pin == kLine21Out && index == 0) {
            t->majortype = MEDIATYPE_AUXLine21Data;
            t->subtype = MEDIASUBTYPE_Line21_GOPPacket;
            t->formattype = FORMAT_None;
            return S_OK;
        }
        return VFW_S_NO_MORE_ITEMS;
    }
    HRESULT PinConnected(int pin, IPin*) override { return pin == kVideoOut ? TakeOutputType() : S_OK; }
    HRESULT PinBufferSize(int pin, IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
        if (pin == kLine21Out) return SetBuffers(a, r, 1, 256);
        // The buffers are chosen while the connection completes, before
        // PinConnected: they are sized from the type being connected.
        HRESULT hr = TakeOutputType();
        return Failed(hr) ? hr : SetBuffers(a, r, kOutputBuffers, ImageSize());
    }

    HRESULT PinReceive(int pin, IMediaSample* s) override {
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        const int32_t n = s->GetActualDataLength();
        if (n <= 0) return S_OK;
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = Succeeded(s->GetTime(&start, &stop));
        const BasePin& in = pin == kVideoIn ? static_cast<BasePin&>(video_in_) : subpic_in_;
        // A pack is routed by the kind of stream found inside, not by the pin it came in on, so
        // sub-picture packets arriving on the video pin are decoded too. Sub-picture data yields
        // S_OK whatever happens to it, so only the video result can report an error.
        if (in.media_type().majortype == MEDIATYPE_DVD_ENCRYPTED_PACK)
            return packs_.ForEach(p, static_cast<size_t>(n), timed, start, [&](const ps::PesPacket& pes, int64_t t) {
                if (pes.kind == ps::StreamKind::Video) return FeedVideo(pes.payload, pes.payload_size, t);
                if (pes.kind == ps::StreamKind::Subpicture) FeedSubpicture(pes.payload, pes.payload_size, t);
                return S_OK;
            });
        // Both clocks count units of 100 ns, so the sample's start is passed to the decoder
        // unscaled. An untimed sample gets the libav marker for no time, and Emit then works out
        // the picture's time.
        const int64_t t = timed ? start : AV_NOPTS_VALUE;
        if (pin == kVideoIn) return FeedVideo(p, static_cast<size_t>(n), t);
        FeedSubpicture(p, static_cast<size_t>(n), t);
        return S_OK;
    }
    HRESULT PinEndOfStream(int pin) override {
        // The end of the sub-picture stream says nothing about the video, so only the video input
        // ends the outputs.
        if (pin != kVideoIn) return S_OK;
        // The decoder holds pictures back for reordering. They have to go out before the end of
        // stream, which is delivered even when draining fails so that downstream does not wait for
        // it.
        HRESULT hr = Drain();
        if (video_out_.IsConnected()) video_out_.DeliverEndOfStream();
        if (line21_out_.IsConnected()) line21_out_.DeliverEndOfStream();
        return hr;
    }
    void PinFlush(int pin, bool begin) override {
        if (pin != kVideoIn) return;
        // The begin is passed on at once, because it is what frees a delivery blocked downstream.
        // The decoding state is dropped only at the end of the flush, before downstream is told
        // that new samples may follow.
        if (begin) {
            if (video_out_.IsConnected()) video_out_.DeliverBeginFlush();
            return;
        }
        Reset();
        if (video_out_.IsConnected()) video_out_.DeliverEndFlush();
    }
    void PinNewSegment(int pin, REFERENCE_TIME s, REFERENCE_TIME e, double r) override {
        if (pin == kVideoIn && video_out_.IsConnected()) video_out_.DeliverNewSegment(s, e, r);
    }

protected:
    int Pins() override { return 4; }
    BasePin* PinAt(int i) override {
        switch (i) {
            case kVideoIn: return &video_in_;
            case kSubpicIn: return &subpic_in_;
            case kVideoOut: return &video_out_;
            default: return &line21_out_;
        }
    }
    void OnStateChanged(FilterState s) override {
        if (s == FilterState::Stopped) {
            // The lock keeps Reset from closing the decoders while a sample is still being decoded
            // on the streaming thread.
            std::lock_guard sl(streaming_lock());
            Reset();
        }
    }

private:
    // A negative height marks a top-down picture in this header, so only its size counts. The
    // limit also keeps the byte counts well inside an int32_t: 4096 * 4096 * 2 is about 33.5
    // million.
    static bool SizeOk(const BITMAPINFOHEADER& b) {
        return b.biWidth > 0 && b.biWidth <= kMaxSide && b.biHeight != 0 && std::abs(b.biHeight) <= kMaxSide;
    }

    // For 720 by 480 this is 518400 bytes as I420, at 12 bits a pixel, and 691200 as YUY2, at 16.
    // Rows are packed with no padding, which Emit relies on for its strides.
    int32_t ImageSize() const { return out_i420_ ? out_w_ * out_h_ * 3 / 2 : out_w_ * out_h_ * 2; }

    // Takes the picture size and layout of the output pin's type.
    HRESULT TakeOutputType() {
        const MediaType& t = video_out_.media_type();
        VIDEOINFOHEADER2 v;
        VIDEOINFOHEADER v1;
        const BITMAPINFOHEADER* bmi = nullptr;
        if (t.formattype == FORMAT_VideoInfo2 && Read(t.format, &v)) bmi = &v.bmiHeader;
        else if (t.formattype == FORMAT_VideoInfo && Read(t.format, &v1)) bmi = &v1.bmiHeader;
        // The test precedes the assignments, so a type that is refused leaves the previous size
        // and layout in force.
        if (!bmi || !SizeOk(*bmi)) return VFW_E_TYPE_NOT_ACCEPTED;
        out_w_ = bmi->biWidth;
        out_h_ = std::abs(bmi->biHeight);
        out_i420_ = t.subtype == MEDIASUBTYPE_I420;
        return S_OK;
    }

    // A delivery buffer that holds a whole picture: when the allocator's
    // buffers are smaller (its properties were changed after the
    // connection), they are made again at the picture's size.
    HRESULT PictureBuffer(ComPtr<IMediaSample>* out) {
        HRESULT hr = video_out_.GetDeliveryBuffer(out->put(), nullptr, nullptr, 0);
        if (Failed(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
        if ((*out)->GetSize() >= ImageSize()) return S_OK;
        // The sample must go back first: an allocator cannot replace its buffers while one is
        // still out, nor change its properties while committed.
        out->reset();
        IMemAllocator* a = video_out_.allocator();
        ALLOCATOR_PROPERTIES request{kOutputBuffers, ImageSize(), 1, 0};
        a->Decommit();
        hr = SetBuffers(a, &request, kOutputBuffers, ImageSize());
        // Commit runs even when the new size was refused, so that the allocator is not left
        // decommitted; both results are checked afterwards.
        const HRESULT committed = a->Commit();
        if (Failed(hr) || Failed(committed)) return VFW_E_BUFFER_OVERFLOW;
        hr = video_out_.GetDeliveryBuffer(out->put(), nullptr, nullptr, 0);
        if (Failed(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
        // The allocator may grant less than was asked. The size is checked again because Emit
        // writes a whole picture without further bounds checks.
        return (*out)->GetSize() >= ImageSize() ? S_OK : VFW_E_BUFFER_OVERFLOW;
    }

    // Builds the offered type from the input's MPEG-2 header, or from a 720 by 480, 4:3 picture at
    // about 29.97 frames a second when that header is missing or out of range. It also stores the
    // frame time, which Emit uses when the stream gives no rate.
    MediaType OutputType(const Guid& subtype) {
        const MediaType& in = video_in_.media_type();
        MPEG2VIDEOINFO m;
        VIDEOINFOHEADER2 v;
        if (in.formattype == FORMAT_MPEG2Video && Read(in.format, &m) && SizeOk(m.hdr.bmiHeader)) {
            v = m.hdr;
        } else {
            v.rcSource = {0, 0, 720, 480};
            v.AvgTimePerFrame = 333667;
            v.dwPictAspectRatioX = 4;
            v.dwPictAspectRatioY = 3;
            v.bmiHeader.biWidth = 720;
            v.bmiHeader.biHeight = 480;
        }
        // Chroma is shared by pairs of pixels, so odd sides are rounded down to even: 721 becomes
        // 720. Without this the plane sizes in Emit would not add up to the image size.
        const int w = v.bmiHeader.biWidth & ~1, h = std::abs(v.bmiHeader.biHeight) & ~1;
        v.rcSource = v.rcTarget = {0, 0, w, h};
        const bool i420 = subtype == MEDIASUBTYPE_I420;
        v.bmiHeader.biWidth = w;
        v.bmiHeader.biHeight = h;
        v.bmiHeader.biPlanes = 1;
        v.bmiHeader.biBitCount = i420 ? 12 : 16;
        v.bmiHeader.biCompression = i420 ? 0x30323449u : 0x32595559u;
        v.bmiHeader.biSizeImage = static_cast<uint32_t>(i420 ? w * h * 3 / 2 : w * h * 2);
        MediaType t;
        t.majortype = MEDIATYPE_Video;
        t.subtype = subtype;
        t.formattype = FORMAT_VideoInfo2;
        t.format = ToBytes(v);
        t.sample_size = v.bmiHeader.biSizeImage;
        if (v.AvgTimePerFrame > 0) frame_time_ = v.AvgTimePerFrame;
        return t;
    }

    // Forgets all that belongs to the old position in the stream, including the last time, so that
    // untimed pictures after a seek do not continue the old clock. The palette and the composite
    // switch stay, as they are settings. Both decoders are opened again when data next arrives.
    void Reset() {
        video_.Close();
        subpic_.reset();
        ClearSubtitle();
        last_time_ = AV_NOPTS_VALUE;
        packs_.Reset();
    }

    av::StreamDecoder::Emit Emitter() {
        return [this](AVCodecContext* c, AVFrame* f) { return Emit(c, f); };
    }

    HRESULT FeedVideo(const uint8_t* data, size_t size, int64_t pts) {
        if (!video_.IsOpen() && !video_.Open(AV_CODEC_ID_MPEG2VIDEO, true)) return E_FAIL;
        return video_.Feed(data, size, pts, Emitter());
    }

    HRESULT Drain() { return video_.Drain(Emitter()); }

    HRESULT Emit(AVCodecContext* codec, AVFrame* f) {
        // The codec's own rate wins over the one from the media type: 30000/1001 gives 10,000,000
        // * 1001 / 30000 = 333666 units of 100 ns.
        int64_t frame_time = frame_time_;
        if (codec->framerate.num > 0 && codec->framerate.den > 0)
            frame_time = 10'000'000LL * codec->framerate.den / codec->framerate.num;
        // repeat_pict counts extra fields, each half a frame. A value of 1 makes three fields:
        // 333666 * 3 / 2 = 500499.
        const int64_t duration = frame_time * (2 + f->repeat_pict) / 2;
        int64_t t = f->best_effort_timestamp;
        // A picture without a time follows directly on the one before, or starts at 0 when it is
        // the first since Reset.
        if (t == AV_NOPTS_VALUE) t = last_time_ == AV_NOPTS_VALUE ? 0 : last_time_ + last_duration_;
        // Remembered before the drop test below, so that dropped pictures still move the clock and
        // the next untimed one lands in the right place.
        last_time_ = t;
        last_duration_ = duration;
        if (t + duration <= 0 || !video_out_.IsConnected()) return S_OK;  // ends before the segment start
        ComPtr<IMediaSample> out;
        HRESULT hr = PictureBuffer(&out);
        if (Failed(hr)) return hr;
        uint8_t* dst = nullptr;
        out->GetPointer(&dst);
        uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
        int strides[4] = {out_i420_ ? out_w_ : out_w_ * 2, 0, 0, 0};
        if (out_i420_) {
            // The U plane follows Y and the V plane follows U, each a quarter of Y's size. At 720
            // by 480 they start at bytes 345600 and 432000.
            planes[1] = dst + out_w_ * out_h_;
            planes[2] = planes[1] + (out_w_ / 2) * (out_h_ / 2);
            strides[1] = strides[2] = out_w_ / 2;
        }
        // The call either returns the context it was given or frees it and makes a new one, so
        // ownership is released first; otherwise the old context could be freed twice. A change of
        // picture size or format in mid-stream is thus handled here.
        sws_.reset(sws_getCachedContext(sws_.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                        out_w_, out_h_, out_i420_ ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUYV422,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!sws_) return E_FAIL;
        sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, planes, strides);
        // Drawn after scaling, so the sub-picture's coordinates count output pixels. It gets the
        // unscaled time, because the sub-picture's own times are unscaled too; the rate change
        // applies only to the times stamped on the sample.
        BlendSubtitle(t, planes, strides);
        const int64_t start = rate_.Scale(t), stop = rate_.Scale(t + duration);
        out->SetActualDataLength(ImageSize());
        out->SetTime(&start, &stop);
        out->SetSyncPoint(true);
        out->SetDiscontinuity(false);
        hr = video_out_.Deliver(out.get());
        return hr == S_FALSE ? S_OK : hr;
    }

    // ---- sub-pictures ----

    bool EnsureSubpicture() {
        bool changed = false;
        std::string palette;
        {
            std::lock_guard lk(palette_mu_);
            changed = palette_changed_;
            // Read and cleared under one lock, together with the palette bytes, so a write that
            // comes later sets the flag again and is picked up by the next call.
            palette_changed_ = false;
            if (palette_set_) {
                for (int i = 0; i < 16; ++i) {
                    int r, g, b;
                    // Each of the 16 entries has four bytes: the first is skipped and the others
                    // are taken as Y, U and V. Entry 2, for example, is read from bytes 9, 10 and
                    // 11.
                    YuvToRgb(palette_[i * 4 + 1], palette_[i * 4 + 2], palette_[i * 4 + 3], &r, &g, &b);
                    char hex[8];
                    // The option is a list of hex RGB values with commas between them, such as
                    // ffffff,000000. Six digits and the terminator fit in the 8 bytes.
                    std::snprintf(hex, sizeof hex, "%02x%02x%02x", r, g, b);
                    if (i) palette += ',';
                    palette += hex;
                }
            }
        }
        if (subpic_ && !changed) return true;
        AVDictionary* options = nullptr;
        if (!palette.empty()) av_dict_set(&options, "palette", palette.c_str(), 0);
        subpic_ = av::OpenDecoder(AV_CODEC_ID_DVD_SUBTITLE, &options);
        av_dict_free(&options);
        if (!packet_) packet_.reset(av_packet_alloc());
        return subpic_ != nullptr && packet_ != nullptr;
    }

    void FeedSubpicture(const uint8_t* data, size_t size, int64_t pts) {
        if (!EnsureSubpicture()) return;
        av_packet_unref(packet_.get());
        // libavcodec may read past the end of its input, so the data goes through a padded copy.
        // The packet only borrows that memory, which stays in the member buffer during the decode
        // call.
        packet_->data = const_cast<uint8_t*>(padded_sub_.Set(data, size));
        packet_->size = static_cast<int>(size);
        packet_->pts = pts;
        AVSubtitle sub{};
        int got = 0;
        // A sub-picture can span several packets. Until it is complete, or when decoding fails,
        // the one on display stays as it is.
        if (avcodec_decode_subtitle2(subpic_.get(), &sub, &got, packet_.get()) < 0 || !got) return;
        ClearSubtitle();
        // The decoder's time is in microseconds, hence times 10; without one the packet's time is
        // used, or else 0. Display times are milliseconds after this base: a base of 50,000,000
        // and a start of 500 give 55,000,000.
        const int64_t base = sub.pts == AV_NOPTS_VALUE ? (pts == AV_NOPTS_VALUE ? 0 : pts) : sub.pts * 10;
        sub_start_ = base + int64_t{sub.start_display_time} * 10'000;
        // An end of 0 or of the largest value means that none was given; the sub-picture then
        // stays until the next one replaces it or Reset clears it.
        sub_end_ = sub.end_display_time && sub.end_display_time != UINT32_MAX ? base + int64_t{sub.end_display_time} * 10'000
                                                                               : INT64_MAX;
        // A shallow copy: the rectangles now belong to sub_ and are freed by ClearSubtitle, so the
        // local must not be freed as well.
        sub_ = sub;
        have_sub_ = true;
    }

    void ClearSubtitle() {
        if (have_sub_) avsubtitle_free(&sub_);
        have_sub_ = false;
    }

    void BlendSubtitle(int64_t t, uint8_t* planes[4], int strides[4]) {
        // The start is included and the end is not, so a picture exactly at the end time is
        // already clear.
        if (!composite_.load() || !have_sub_ || t < sub_start_ || t >= sub_end_) return;
        for (unsigned i = 0; i < sub_.num_rects; ++i) {
            const AVSubtitleRect* r = sub_.rects[i];
            if (r->type != SUBTITLE_BITMAP || !r->data[0] || !r->data[1]) continue;
            // data[0] holds one palette index per pixel and data[1] the palette, as 32-bit values
            // with alpha in the top byte and then red, green and blue.
            const auto* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
            for (int y = 0; y < r->h; ++y) {
                const int oy = r->y + y;
                // Rectangles may reach past the picture; the parts outside are skipped pixel by
                // pixel so that nothing is written beyond the planes.
                if (oy < 0 || oy >= out_h_) continue;
                for (int x = 0; x < r->w; ++x) {
                    const int ox = r->x + x;
                    if (ox < 0 || ox >= out_w_) continue;
                    const uint32_t c = pal[r->data[0][y * r->linesize[0] + x] & 0xFF];
                    const int a = static_cast<int>(c >> 24);
                    if (!a) continue;
                    const Yuv v = RgbToYuv(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
                    if (out_i420_) {
                        uint8_t& py = planes[0][oy * strides[0] + ox];
                        py = Mix(v.y, py, a);
                        // One chroma sample covers two by two pixels. Only the pixel with even
                        // column and row blends it, as otherwise the same sample would be mixed up
                        // to four times.
                        if (!(ox & 1) && !(oy & 1)) {
                            uint8_t& pu = planes[1][oy / 2 * strides[1] + ox / 2];
                            uint8_t& pv = planes[2][oy / 2 * strides[2] + ox / 2];
                            pu = Mix(v.u, pu, a);
                            pv = Mix(v.v, pv, a);
                        }
                    } else {
                        uint8_t* px = planes[0] + oy * strides[0] + ox * 2;
                        px[0] = Mix(v.y, px[0], a);
                        // Two pixels share U and V in the byte order Y U Y V. Column 4 writes Y to
                        // byte 8 and U to byte 9; column 5 writes Y to byte 10 and V to byte 11.
                        px[1] = Mix(ox & 1 ? v.v : v.u, px[1], a);
                    }
                }
            }
        }
    }

    OwnedInputPin video_in_, subpic_in_;
    OwnedOutputPin video_out_, line21_out_;
    // Streaming state (streaming lock).
    av::StreamDecoder video_;
    av::PackTimes packs_;
    av::Codec subpic_;
    av::Packet packet_;  // sub-pictures
    std::unique_ptr<SwsContext, av::SwsDeleter> sws_;
    av::PaddedBuffer padded_sub_;
    int out_w_ = 720, out_h_ = 480;
    bool out_i420_ = true;
    int64_t frame_time_ = 333667;
    int64_t last_time_ = AV_NOPTS_VALUE, last_duration_ = 0;
    AVSubtitle sub_{};
    bool have_sub_ = false;
    int64_t sub_start_ = 0, sub_end_ = 0;
    // The palette property.
    std::mutex palette_mu_;
    uint8_t palette_[kSubpicPaletteSize] = {};
    bool palette_set_ = false, palette_changed_ = false;
    // Atomic because the property call writes it while BlendSubtitle reads it for each picture,
    // without taking the palette lock.
    std::atomic<bool> composite_{true};
    SimpleRateChange rate_;
};

}  // namespace

int32_t CreateVideoDecoder(const Guid* iid, void** out) { return com::CreateOf<VideoDecoder>(iid, out); }

}  // namespace kiso::media
