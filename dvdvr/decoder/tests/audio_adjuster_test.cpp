/*
 * Runs the audio adjuster filter inside a real filter graph and checks the bytes that leave it. A
 * hand-driven source pushes PCM samples through the adjuster into a sink that records them, and
 * the tests change the adjuster's settings between samples through its control interface.
 * AdjusterGraph sets up and tears down this chain for each case. Results are read straight after
 * sending, without waiting, so the tests count on a sample having reached the sink by the time
 * Send returns.
 */
#include "dvdvr/decoder/audio_adjuster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/filter_base.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::playback {
namespace {

using namespace com;
using namespace media;

MediaType Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
    WAVEFORMATEX w;
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    // Bytes per sample frame: 2 channels of 16 bits give 4, and 48000 frames per second then make
    // 192000 bytes.
    w.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    w.wBitsPerSample = bits;
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.formattype = FORMAT_WaveFormatEx;
    t.format = ToBytes(w);
    return t;
}

// A source whose output pin the test drives by hand.
class PcmSource final : public BaseFilter {
public:
    explicit PcmSource(MediaType type) : BaseFilter(MakeGuid("5A000000-0000-0000-0000-0000000000A1")), pin_(this, type) {}
    class Pin final : public BaseOutputPin {
    public:
        Pin(BaseFilter* f, MediaType type) : BaseOutputPin(f, "Out", PinDirection::Output), type_(std::move(type)) {}
        // Offers exactly one type, and CheckMediaType accepts nothing else, so the format given to
        // the constructor is the one the adjuster has to work with.
        HRESULT GetMediaType(int i, MediaType* t) override {
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            *t = type_;
            return S_OK;
        }

    protected:
        HRESULT CheckMediaType(const MediaType& t) override { return t == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
            // Two buffers of 4096 bytes. The largest sample in these tests is 1000 frames of
            // 16-bit stereo, 4000 bytes, and Send copies without comparing sizes, so bigger
            // samples need a bigger buffer here.
            ALLOCATOR_PROPERTIES want{2, 4096, 1, 0}, got{};
            return a->SetProperties(&want, &got);
        }

    private:
        MediaType type_;
    };
    Pin& out() { return pin_; }
    // Delivers the bytes as one sample.
    HRESULT Send(const std::vector<uint8_t>& bytes) {
        ComPtr<IMediaSample> s;
        HRESULT hr = pin_.GetDeliveryBuffer(s.put(), nullptr, nullptr, 0);
        if (Failed(hr)) return hr;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, bytes.data(), bytes.size());
        s->SetActualDataLength(static_cast<int32_t>(bytes.size()));
        return pin_.Deliver(s.get());
    }

protected:
    int Pins() override { return 1; }
    BasePin* PinAt(int) override { return &pin_; }

private:
    Pin pin_;
};

// Keeps the bytes of every sample and counts the ends of stream.
class PcmSink final : public BaseFilter {
public:
    PcmSink() : BaseFilter(MakeGuid("5A000000-0000-0000-0000-0000000000A2")), pin_(this) {}
    class Pin final : public BaseInputPin {
    public:
        explicit Pin(PcmSink* f) : BaseInputPin(f, "In", PinDirection::Input), owner_(f) {}

    protected:
        HRESULT CheckMediaType(const MediaType& t) override {
            return t.majortype == MEDIATYPE_Audio && t.subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT OnReceive(IMediaSample* s) override {
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            std::lock_guard lk(owner_->mu_);
            // Copies the bytes out, because the buffer belongs to the sample and may be reused
            // once the sample is released.
            owner_->received_.emplace_back(p, p + s->GetActualDataLength());
            return S_OK;
        }
        HRESULT OnEndOfStream() override {
            std::lock_guard lk(owner_->mu_);
            ++owner_->ends_;
            return S_OK;
        }

    private:
        PcmSink* owner_;
    };
    Pin& in() { return pin_; }
    std::vector<std::vector<uint8_t>> received() {
        // Returns a copy made under the lock, so the caller can compare it while the sink stays
        // free to receive.
        std::lock_guard lk(mu_);
        return received_;
    }
    int ends() {
        std::lock_guard lk(mu_);
        return ends_;
    }

protected:
    int Pins() override { return 1; }
    BasePin* PinAt(int) override { return &pin_; }

private:
    Pin pin_;
    std::mutex mu_;
    std::vector<std::vector<uint8_t>> received_;
    int ends_ = 0;
};

// source -> AudioAdjuster (made through its registration) -> sink, running
// without a clock.
struct AdjusterGraph {
    ComPtr<IGraphBuilder> graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<PcmSource> source;
    ComPtr<IBaseFilter> adjuster;
    ComPtr<IAudioAdjuster> control;
    ComPtr<PcmSink> sink = MakeObject<PcmSink>();

    explicit AdjusterGraph(const MediaType& type) : source(MakeObject<PcmSource>(type)) {
        // Has to come before CreateInstance, which finds the adjuster by its class id through this
        // registration.
        EXPECT_EQ(RegisterAudioAdjuster(), S_OK);
        adjuster = CreateInstance<IBaseFilter>(CLSID_AudioAdjuster);
        control = adjuster.As<IAudioAdjuster>();
        EXPECT_TRUE(control);
        graph.As<IMediaFilter>()->SetSyncSource(nullptr);
        EXPECT_EQ(graph->AddFilter(source.get(), "source"), S_OK);
        EXPECT_EQ(graph->AddFilter(adjuster.get(), "AudioAdjuster"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.get(), "sink"), S_OK);
        ComPtr<IPin> in, out;
        EXPECT_EQ(adjuster->FindPin("XForm In", in.put()), S_OK);
        EXPECT_EQ(adjuster->FindPin("XForm Out", out.put()), S_OK);
        EXPECT_EQ(graph->ConnectDirect(&source->out(), in.get(), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(out.get(), &sink->in(), nullptr), S_OK);
        EXPECT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    }
    // Stops the graph while its filters still exist, then takes the registration back so that the
    // next graph can register afresh.
    ~AdjusterGraph() {
        graph.As<IMediaControl>()->Stop();
        UnregisterAudioAdjuster();
    }
};

std::vector<uint8_t> Words(const std::vector<int16_t>& values) {
    std::vector<uint8_t> b(values.size() * 2);
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

TEST(AudioAdjusterGraph, PlaysOneChannelOnBoth) {
    AdjusterGraph g(Pcm(48000, 2, 16));
    // Two frames with left 1, right 2 and left 3, right 4. Left on both therefore gives 1, 1, 3, 3
    // and right on both gives 2, 2, 4, 4.
    const auto stereo = Words({1, 2, 3, 4});
    ASSERT_EQ(g.control->SetMonoMode(kLeftOnBoth), S_OK);
    ASSERT_EQ(g.source->Send(stereo), S_OK);
    ASSERT_EQ(g.control->SetMonoMode(kRightOnBoth), S_OK);
    ASSERT_EQ(g.source->Send(stereo), S_OK);
    EXPECT_EQ(g.control->SetMonoMode(3), E_FAIL);  // keeps mode 1
    // Sent after the refused mode: the same output as for the sample before shows that the refusal
    // changed nothing.
    ASSERT_EQ(g.source->Send(stereo), S_OK);
    ASSERT_EQ(g.control->SetMonoMode(kStereo), S_OK);
    ASSERT_EQ(g.source->Send(stereo), S_OK);
    EXPECT_EQ(g.sink->received(),
              std::vector({Words({1, 1, 3, 3}), Words({2, 2, 4, 4}), Words({2, 2, 4, 4}), stereo}));
}

TEST(AudioAdjusterGraph, ChannelModesLeaveOtherLayoutsAlone) {
    // The same eight bytes make four frames in either layout, 8-bit stereo or 16-bit mono, and
    // must come out untouched although a channel mode is set and accepted.
    for (const MediaType& type : {Pcm(48000, 2, 8), Pcm(48000, 1, 16)}) {
        AdjusterGraph g(type);
        const auto bytes = Words({1, 2, 3, 4});
        ASSERT_EQ(g.control->SetMonoMode(kLeftOnBoth), S_OK);
        ASSERT_EQ(g.source->Send(bytes), S_OK);
        EXPECT_EQ(g.sink->received(), std::vector({bytes}));
    }
}

// Counts the sample frames that came out silent, sending samples of 1000
// frames of 16-bit stereo.
int64_t SilentFrames(uint32_t rate, int64_t duration, int samples) {
    AdjusterGraph g(Pcm(rate, 2, 16));
    EXPECT_EQ(g.control->SetSilence(duration), S_OK);
    // 2000 words are 1000 stereo frames. Neither byte of 0x1111 is zero, so a frame of four zero
    // bytes can only come from the adjuster.
    const std::vector<int16_t> loud(2000, 0x1111);
    for (int i = 0; i < samples; ++i) EXPECT_EQ(g.source->Send(Words(loud)), S_OK);
    int64_t silent = 0;
    for (const auto& s : g.sink->received())
        for (size_t at = 0; at + 4 <= s.size(); at += 4)
            silent += s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 0 && s[at + 3] == 0;
    return silent;
}

TEST(AudioAdjusterGraph, SilencesAcrossSamples) {
    // Durations are in units of 100 ns, so this is 500 ms at 48 frames each, 24000 frames. The
    // 30000 frames sent exceed that, which also shows that the sound returns afterwards.
    EXPECT_EQ(SilentFrames(48000, 5'000'000, 30), 24000);
    // 44.1 kHz counts 44 samples per millisecond.
    EXPECT_EQ(SilentFrames(44100, 10'000'000, 50), 44000);
}

TEST(AudioAdjusterGraph, DropsSamplesDuringAFlushAndKeepsTheEndOfStream) {
    AdjusterGraph g(Pcm(48000, 2, 16));
    const auto a = Words({1, 2}), b = Words({3, 4}), c = Words({5, 6});
    ASSERT_EQ(g.source->Send(a), S_OK);
    g.source->out().DeliverBeginFlush();
    // The result is left unchecked, since the sample is sent in the middle of a flush; what counts
    // is that its bytes are missing from the sink below.
    g.source->Send(b);
    g.source->out().DeliverEndFlush();
    ASSERT_EQ(g.source->Send(c), S_OK);
    EXPECT_EQ(g.source->out().DeliverEndOfStream(), S_OK);
    EXPECT_EQ(g.sink->received(), std::vector({a, c}));
    // The adjuster accepts the end of stream with S_OK but does not pass it on, so the sink counts
    // none.
    EXPECT_EQ(g.sink->ends(), 0);
}

TEST(AudioAdjusterGraph, RegistersAsAFilterNoGraphPicksByItself) {
    const KisoRegFilter& reg = AudioAdjusterRegistration();
    EXPECT_STREQ(reg.name, "AudioAdjuster");
    // This merit keeps the filter out of automatic graph building, so it gets into a graph only
    // when added explicitly.
    EXPECT_EQ(reg.merit, KISO_MERIT_DO_NOT_USE);
    ASSERT_EQ(reg.pin_count, 2u);
    EXPECT_EQ(reg.pins[0].types[0].minor, MEDIASUBTYPE_PCM);

    AdjusterGraph g(Pcm(48000, 2, 16));
    ComPtr<IPin> out;
    ASSERT_EQ(g.adjuster->FindPin("XForm Out", out.put()), S_OK);
    MediaType t;
    // Index 1 is the 8-bit variant of the connected 16-bit input: channels and rate stay, and the
    // block size falls to 2 * 8 / 8 = 2 bytes. Index 2 is already past the end of the list.
    ASSERT_EQ(out->GetMediaType(1, &t), S_OK);
    WAVEFORMATEX w;
    ASSERT_TRUE(Read(t.format, &w));
    EXPECT_EQ(std::vector<uint32_t>({w.nChannels, w.nSamplesPerSec, w.wBitsPerSample, w.nBlockAlign}),
              std::vector<uint32_t>({2, 48000, 8, 2}));
    EXPECT_EQ(out->GetMediaType(2, &t), VFW_S_NO_MORE_ITEMS);
}

}  // namespace
}  // namespace kiso::playback
