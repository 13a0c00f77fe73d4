/*
 * Runs the filter between a source that plays back fixed bytes and a sink that records them, and
 * checks the media types and the bytes that come out. LpcmGraph builds the graph, then a test
 * calls Connect and, where data matters, RunUntil, in that order. The tests on types need no data,
 * so they stop at the connection or ask a lone filter. PCM must come out with its sample bytes
 * swapped and MPEG audio unchanged; ffmpeg serves as the outside judge of the swapped stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dvdvr/encoder/dvd_media_guids.h"
#include "dvdvr/encoder/lpcm_filter.h"
#include "dvdvr/encoder/tests/test_support.h"
#include "platform/com/factory.h"
#include "platform/media/formats.h"
#include "platform/media/source.h"

namespace kiso::vr {
namespace {

using namespace testing;

MediaType PcmType(uint32_t rate) {
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.formattype = FORMAT_WaveFormatEx;
    // The derived fields must agree with 16-bit stereo: a frame is 4 bytes, so 48000 frames a
    // second give 192000 bytes a second.
    t.format = ToBytes(WAVEFORMATEX{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0});
    return t;
}

// Pushes the given bytes in 2048-byte samples of one media type.
class BytesSource final : public SourceFilter {
public:
    static inline constexpr Guid kClsid = MakeGuid("5A000000-0000-0000-0000-0000000000E2");
    BytesSource(MediaType type, std::vector<uint8_t> bytes) : SourceFilter(kClsid) {
        pins_.push_back(std::make_unique<Pin>(this, std::move(type), std::move(bytes)));
    }
    IPin* out() { return pins_[0].get(); }

private:
    class Pin final : public SourceStreamPin {
    public:
        Pin(BytesSource* f, MediaType type, std::vector<uint8_t> bytes)
            : SourceStreamPin(f, "Out"), type_(std::move(type)), bytes_(std::move(bytes)) {}
        HRESULT GetMediaType(int i, MediaType* t) override {
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            *t = type_;
            return S_OK;
        }

    protected:
        HRESULT CheckMediaType(const MediaType& t) override { return t == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
        // Ignores the downstream request and asks for four buffers of 2048 bytes. FillBuffer
        // copies up to 2048 bytes without looking at the buffer size, so the two numbers must stay
        // equal.
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
            ALLOCATOR_PROPERTIES want{4, 2048, 1, 0}, got{};
            return a->SetProperties(&want, &got);
        }
        HRESULT FillBuffer(IMediaSample* s) override {
            // The end is tested before anything is copied, so an empty vector yields no sample at
            // all.
            if (at_ >= bytes_.size()) return S_FALSE;
            // The last sample may be short. 12000 stereo frames are 48000 bytes: 23 full samples
            // make 47104 and the 24th carries the remaining 896.
            const size_t n = std::min<size_t>(2048, bytes_.size() - at_);
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            std::memcpy(p, bytes_.data() + at_, n);
            s->SetActualDataLength(static_cast<int32_t>(n));
            at_ += n;
            return S_OK;
        }

    private:
        MediaType type_;
        std::vector<uint8_t> bytes_;
        size_t at_ = 0;
    };
};

// Owns one source, filter and sink in a graph. The constructor only adds the filters and looks up
// the pins; nothing is connected until Connect.
struct LpcmGraph {
    ComPtr<IGraphBuilder> builder = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IMediaControl> control = builder.As<IMediaControl>();
    ComPtr<BytesSource> source;
    ComPtr<LPCMFilter> lpcm = MakeObject<LPCMFilter>();
    ComPtr<RecordingSink> sink = MakeObject<RecordingSink>();
    ComPtr<IPin> in, out;

    LpcmGraph(MediaType type, std::vector<uint8_t> bytes) {
        source = MakeObject<BytesSource>(std::move(type), std::move(bytes));
        builder->AddFilter(source.get(), "source");
        builder->AddFilter(lpcm.get(), "LPCMFilter");
        builder->AddFilter(sink.get(), "sink");
        // Without a reference clock nothing is held back to its presentation time, so the data
        // runs through as fast as the filters take it.
        builder.As<IMediaFilter>()->SetSyncSource(nullptr);
        lpcm->FindPin("XForm In", in.put());
        lpcm->FindPin("XForm Out", out.put());
    }
    bool Connect() {
        // The input side goes first because the filter's output type is made from the type its
        // input was connected with. ConnectDirect keeps the graph from putting other filters in
        // between.
        return builder->ConnectDirect(source->out(), in.get(), nullptr) == S_OK &&
               builder->ConnectDirect(out.get(), sink->in(), nullptr) == S_OK;
    }
    std::vector<uint8_t> RunUntil(size_t bytes) {
        control->Run();
        // Data arrives on a streaming thread, so the sink is polled, for about 5 seconds at most.
        // On a timeout the bytes so far are returned, and the caller's comparison shows the
        // shortfall.
        for (int i = 0; i < 500 && sink->Bytes().size() < bytes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        control->Stop();
        return sink->Bytes();
    }
};

std::vector<uint8_t> Tone(size_t frames) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < frames; ++i) {
        // The channels differ and most values have unequal bytes, so a missing swap or mixed
        // channels would show. Frame 1 has l = 811 (0x032B) and r = -37 (0xFFDB), stored low byte
        // first as 2B 03 DB FF.
        const int16_t l = static_cast<int16_t>((i * 811) & 0xFFFF), r = static_cast<int16_t>(-static_cast<int>(i) * 37);
        for (int16_t v : {l, r}) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    }
    return b;
}

TEST(LPCMFilter, OutputTypeFollowsTheInputRate) {
    for (uint32_t rate : {48000u, 44100u}) {
        // No bytes are needed, since the types are settled by connecting and the graph is never
        // run.
        LpcmGraph g(PcmType(rate), {});
        ASSERT_TRUE(g.Connect());
        MediaType t;
        ASSERT_EQ(S_OK, g.out->ConnectionMediaType(&t));
        EXPECT_EQ(MEDIASUBTYPE_DVD_LPCM_AUDIO, t.subtype);
        EXPECT_EQ(2048u, t.sample_size);
        WAVEFORMATEX w;
        ASSERT_TRUE(Read(t.format, &w));
        // The rate and the byte rate must both follow the input: at 44100 the expected byte rate
        // is 176400.
        EXPECT_EQ((WAVEFORMATEX{1, 2, rate, rate * 4, 4, 16, 0}), w);
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, g.out->GetMediaType(1, &t));
    }
}

TEST(LPCMFilter, AcceptsPcmAndMpegAudioOnly) {
    ComPtr<LPCMFilter> f = MakeObject<LPCMFilter>();
    ComPtr<IPin> in;
    f->FindPin("XForm In", in.put());
    // This type carries no format block and is still accepted below, unlike PCM, which needs
    // FORMAT_WaveFormatEx.
    MediaType mpeg;
    mpeg.majortype = MEDIATYPE_Stream;
    mpeg.subtype = MEDIASUBTYPE_MPEG1Audio;
    // Each refused type differs from an accepted PCM type in a single field, so a refusal can be
    // traced to that field.
    MediaType no_format = PcmType(48000);
    no_format.formattype = FORMAT_None;
    MediaType video = PcmType(48000);
    video.majortype = MEDIATYPE_Video;
    MediaType lpcm = PcmType(48000);
    lpcm.subtype = MEDIASUBTYPE_DVD_LPCM_AUDIO;
    EXPECT_EQ(S_OK, in->QueryAccept(PcmType(44100)));
    EXPECT_EQ(S_OK, in->QueryAccept(mpeg));
    for (const MediaType& t : {no_format, video, lpcm}) EXPECT_EQ(S_FALSE, in->QueryAccept(t));
}

TEST(LPCMFilter, SwapsWholeSamplePairs) {
    // The odd length is deliberate: two pairs are swapped and the fifth byte, having no partner,
    // stays where it is.
    std::vector<uint8_t> b = {1, 2, 3, 4, 5};
    SwapSampleBytes(b.data(), b.size());
    EXPECT_EQ((std::vector<uint8_t>{2, 1, 4, 3, 5}), b);
}

TEST(LPCMFilter, FfmpegReadsTheOutputBackAsTheInput) {
    const std::vector<uint8_t> input = Tone(12000);
    LpcmGraph g(PcmType(48000), input);
    ASSERT_TRUE(g.Connect());
    const std::vector<uint8_t> output = g.RunUntil(input.size());
    ASSERT_EQ(input.size(), output.size());
    TempDir dir;
    WriteFile(dir / "out.lpcm", output);
    // ffmpeg is told the file is big-endian and writes little-endian, so it undoes the filter's
    // swap. Had the filter left the bytes alone, this step would swap them and the comparison
    // would fail.
    const std::string back = CommandOutput("ffmpeg -v error -f s16be -ar 48000 -ac 2 -i '" + (dir / "out.lpcm") + "' -f s16le -");
    // Compared inside EXPECT_TRUE so that a failure doesn't print 48000 bytes.
    EXPECT_TRUE(std::vector<uint8_t>(back.begin(), back.end()) == input);
}

TEST(LPCMFilter, MpegAudioPassesUnswapped) {
    MediaType mpeg;
    mpeg.majortype = MEDIATYPE_Stream;
    mpeg.subtype = MEDIASUBTYPE_MPEG1Audio;
    mpeg.formattype = FORMAT_WaveFormatEx;
    mpeg.format = ToBytes(WAVEFORMATEX{0x50, 2, 48000, 28000, 1, 16, 0});
    // These 4000 bytes are no MPEG frames. The filter has to choose by media type and not by
    // content, and any swap would change them.
    const std::vector<uint8_t> input = Tone(1000);
    LpcmGraph g(mpeg, input);
    ASSERT_TRUE(g.Connect());
    EXPECT_TRUE(g.RunUntil(input.size()) == input);
}

}  // namespace
}  // namespace kiso::vr
