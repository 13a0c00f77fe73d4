/*
 * Runs the synchronizer in real filter graphs and judges it by what reaches the recording sinks
 * and by its pending counts. SyncGraph feeds it small pictures with chosen times and audio whose
 * frames are numbered, so the output shows exactly which frames were repeated, removed, cut or
 * preceded by silence. Delivery is asynchronous, so the tests call Drain before they look at the
 * sinks. The last test instead plays a fixture through the splitter and an audio decoder, and
 * compares the result with what ffmpeg makes of the same file.
 */
#include "dvdvr/encoder/av_synchronizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "dvdvr/encoder/tests/test_support.h"
#include "dvdvr/encoder/vr_splitter.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/com/factory.h"
#include "platform/media/allocator.h"
#include "platform/media/formats.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/guids.h"
#include "platform/media/reference_filters.h"

namespace kiso::vr {
namespace {

using namespace testing;

constexpr int32_t kFrameBytes = 4;  // 16-bit stereo

// Polls every millisecond and gives up after the limit. The condition is tested before the
// deadline, so one that already holds succeeds even when the thread was held up.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

MediaType PcmFeedType() {
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.formattype = FORMAT_WaveFormatEx;
    t.sample_size = 2048;
    t.format = ToBytes(WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0});
    return t;
}

// One output pin of a fixed type; the test fills its 2048-byte buffers.
class Feeder final : public BaseFilter {
public:
    static inline constexpr Guid kClsid = MakeGuid("5A000000-0000-0000-0000-0000000000E2");
    explicit Feeder(MediaType type) : BaseFilter(kClsid), pin_(this, std::move(type)) {}
    IPin* out() { return &pin_; }

    // Copies n bytes without a check, so n must not exceed the 2048 bytes asked for in
    // DecideBufferSize. Waits for a free buffer when the receiver still holds the others.
    HRESULT Send(const uint8_t* data, int32_t n, const REFERENCE_TIME* start = nullptr) {
        ComPtr<IMediaSample> s;
        HRESULT hr = pin_.GetDeliveryBuffer(s.put(), nullptr, nullptr, 0);
        if (Failed(hr)) return hr;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, data, static_cast<size_t>(n));
        s->SetActualDataLength(n);
        if (start) {
            // One unit (100 ns) long, just so that the stop time lies after the start.
            REFERENCE_TIME stop = *start + 1;
            s->SetTime(start, &stop);
        } else {
            // Buffers are reused, so an untimed sample must have its times cleared or it could
            // carry those of an earlier one.
            s->SetTime(nullptr, nullptr);
        }
        return pin_.Deliver(s.get());
    }

protected:
    int Pins() override { return 1; }
    BasePin* PinAt(int) override { return &pin_; }

private:
    class Pin final : public BaseOutputPin {
    public:
        Pin(Feeder* f, MediaType t) : BaseOutputPin(f, "Out", PinDirection::Output), type_(std::move(t)) {}
        HRESULT GetMediaType(int i, MediaType* t) override {
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            *t = type_;
            return S_OK;
        }

    protected:
        HRESULT CheckMediaType(const MediaType& t) override {
            // The format block is not compared, so a peer may settle on another one with the same
            // major type and subtype.
            return t.majortype == type_.majortype && t.subtype == type_.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
            // The size matters to the tests: 2048 bytes hold 512 frames, and what a sample leaves
            // unused is the room for inserted frames.
            ALLOCATOR_PROPERTIES want{8, 2048, 1, 0}, got{};
            return a->SetProperties(&want, &got);
        }

    private:
        MediaType type_;
    };
    Pin pin_;
};

// Video time of n counted pictures.
int64_t PictureTime(int64_t n) { return ProcessVideoTiming().HundredNs(n); }

// Feeders -> AVSynchronizer -> recording sinks, in a running graph without
// a clock. Audio frames carry serial numbers from 1, so that silence (0)
// and every duplicated, removed or cut frame can be told.
struct SyncGraph {
    ComPtr<IGraphBuilder> builder = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IMediaControl> control = builder.As<IMediaControl>();
    ComPtr<AVSynchronizer> sync = MakeObject<AVSynchronizer>();
    ComPtr<Feeder> vfeed = MakeObject<Feeder>(SplitterVideoType());
    ComPtr<Feeder> afeed = MakeObject<Feeder>(PcmFeedType());
    ComPtr<RecordingSink> video = MakeObject<RecordingSink>(MEDIATYPE_Video);
    ComPtr<RecordingSink> audio = MakeObject<RecordingSink>(MEDIATYPE_Audio);
    uint32_t next_serial = 1;
    int video_samples = 0;

    explicit SyncGraph(uint32_t mode) {
        // The mode is set before the graph is connected and run, so no sample passes under another
        // mode.
        sync->SetMode(mode);
        EXPECT_EQ(S_OK, builder->AddFilter(sync.get(), "AVSynchronizer"));
        EXPECT_EQ(S_OK, builder->AddFilter(vfeed.get(), "vfeed"));
        EXPECT_EQ(S_OK, builder->AddFilter(afeed.get(), "afeed"));
        EXPECT_EQ(S_OK, builder->AddFilter(video.get(), "video"));
        EXPECT_EQ(S_OK, builder->AddFilter(audio.get(), "audio"));
        // Without a clock the samples are not held back to their times, and the tests run as fast
        // as data flows.
        EXPECT_EQ(S_OK, builder.As<IMediaFilter>()->SetSyncSource(nullptr));
        EXPECT_EQ(S_OK, builder->ConnectDirect(vfeed->out(), Pin("VInput").get(), nullptr));
        EXPECT_EQ(S_OK, builder->ConnectDirect(afeed->out(), Pin("AInput").get(), nullptr));
        EXPECT_EQ(S_OK, builder->ConnectDirect(Pin("VOutput").get(), video->in(), nullptr));
        EXPECT_EQ(S_OK, builder->ConnectDirect(Pin("AOutput").get(), audio->in(), nullptr));
        EXPECT_EQ(S_OK, control->Run());
    }
    ~SyncGraph() { control->Stop(); }

    ComPtr<IPin> Pin(const char* name) {
        ComPtr<IPin> p;
        sync->FindPin(name, p.put());
        return p;
    }
    // The raw pointer holds no reference, so use it only while sync lives; it is null for a pin of
    // another class.
    QueuedOutputPin* Out(const char* name) { return dynamic_cast<QueuedOutputPin*>(Pin(name).get()); }
    // Waits until each sink holds what its output queued.
    void Drain() {
        // Compares arrivals with the queued totals rather than looking for an empty queue, because
        // the delivery thread may have taken a sample that has not yet reached the sink.
        ASSERT_TRUE(WaitFor([&] {
            // (The start-offset path delivers at once, beside the queue.)
            return video->Samples().size() == Out("VOutput")->QueuedTotal() &&
                   audio->Samples().size() >= Out("AOutput")->QueuedTotal();
        }));
    }

    // A picture start code and some picture data; timed when a time is given.
    void SendVideo(const REFERENCE_TIME* start) {
        uint8_t picture[64];
        // The filling contains no zero bytes, so the start code 00 00 01 00 at the front is the
        // sole one and a sample counts as one picture.
        std::memset(picture, 0x55, sizeof picture);
        picture[0] = picture[1] = 0;
        picture[2] = 1;
        picture[3] = 0;
        ASSERT_EQ(S_OK, vfeed->Send(picture, sizeof picture, start));
        ++video_samples;
    }
    // Sample i at the time of the pictures counted before it, plus `shift`.
    void SendTimedVideo(int i, int64_t shift = 0) {
        // Times start at 1 s. Samples 0 and 1 share that time because sample 0 adds nothing to the
        // count; sample 2 comes one picture later, sample 16 fifteen pictures later.
        const REFERENCE_TIME t = 10000000 + PictureTime(std::max(i - 1, 0)) + shift;
        SendVideo(&t);
    }
    void SendAudio(int frames) {
        // At most 512 frames fit the feeder's buffer of 2048 bytes.
        std::vector<uint8_t> b(static_cast<size_t>(frames) * kFrameBytes);
        for (int f = 0; f < frames; ++f) {
            // The serial fills a whole stereo frame, both 16-bit channels together, and runs on
            // across calls, so next_serial - 1 is the number of frames sent.
            const uint32_t v = next_serial++;
            std::memcpy(&b[static_cast<size_t>(f) * kFrameBytes], &v, 4);
        }
        ASSERT_EQ(S_OK, afeed->Send(b.data(), static_cast<int32_t>(b.size())));
    }
    // Joins the recorded samples, so buffer limits are no longer visible; inserted silence reads
    // as serial 0.
    std::vector<uint32_t> AudioSerials() {
        const std::vector<uint8_t> bytes = audio->Bytes();
        std::vector<uint32_t> out(bytes.size() / kFrameBytes);
        for (size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], &bytes[i * kFrameBytes], 4);
        return out;
    }
};

// The positions (in the output) of frames that are followed by a copy of
// themselves, and the serials missing from an otherwise rising sequence.
struct Changes {
    std::vector<size_t> duplicated_at;
    std::vector<uint32_t> removed;
    bool rising = true;  // apart from duplicates, every serial exceeds the last
};

// For 1, 1, 2, 4 it reports a duplicate at position 0 and serial 3 as removed. Frames lost before
// the first or after the last serial do not show, so tests check the front and back themselves.
Changes ChangesIn(const std::vector<uint32_t>& serials) {
    Changes c;
    for (size_t k = 1; k < serials.size(); ++k) {
        if (serials[k] == serials[k - 1]) {
            c.duplicated_at.push_back(k - 1);
        } else if (serials[k] < serials[k - 1]) {
            c.rising = false;
        } else {
            for (uint32_t s = serials[k - 1] + 1; s < serials[k]; ++s) c.removed.push_back(s);
        }
    }
    return c;
}

template <typename T>
std::vector<T> Steps(const std::vector<T>& v) {
    std::vector<T> d;
    // Starting at 1 makes an empty or one-element list give no steps; 0, 512, 1025 gives 512, 513.
    for (size_t i = 1; i < v.size(); ++i) d.push_back(v[i] - v[i - 1]);
    return d;
}

TEST(AVSynchronizerGraph, ModeZeroPassesBothStreamsByteForByteAndRelaysMarkers) {
    SyncGraph g(0);
    for (int i = 0; i < 40; ++i) {
        // Sample 20 is 5 s late, far beyond what the checking modes tolerate.
        g.SendTimedVideo(i, i == 20 ? 50000000 : 0);  // even a wild time changes nothing
        // The lengths vary between 1 and 512 frames, so full buffers and odd-sized ones both
        // occur.
        g.SendAudio(1 + (i * 37) % 512);
    }
    g.Drain();
    EXPECT_EQ(40u * 64, g.video->Bytes().size());
    EXPECT_EQ(0, g.sync->Pictures());  // nothing counted in mode 0
    const std::vector<uint32_t> serials = g.AudioSerials();
    // Equal counts together with the loop below prove that no frame was added, lost or moved.
    ASSERT_EQ(g.next_serial - 1, serials.size());
    for (size_t i = 0; i < serials.size(); ++i) ASSERT_EQ(i + 1, serials[i]);
    EXPECT_EQ(0, g.sync->PendingInsert());
    EXPECT_EQ(0, g.sync->PendingDrop());

    // Markers go to the sink, or fail without one.
    EXPECT_EQ(E_FAIL, g.sync->Notify(1, 2));
    struct Sink final : IMarkerNotify {
        HRESULT QueryInterface(const Guid&, void**) override { return E_NOINTERFACE; }
        // The sink lives on the stack, so the reference counts are dummies and releasing it frees
        // nothing.
        uint32_t AddRef() override { return 2; }
        uint32_t Release() override { return 1; }
        HRESULT Notify(uint32_t e, uint32_t c) override {
            got = {e, c};
            return S_OK;
        }
        std::pair<uint32_t, uint32_t> got{};
    } sink;
    ComPtr<IMarkerNotify> pin_relay = g.Pin("AInput").As<IMarkerNotify>();
    ASSERT_TRUE(pin_relay);
    g.sync->SetMarkerSink(&sink);
    EXPECT_EQ(S_OK, pin_relay->Notify(7, 0x87780028u));
    EXPECT_EQ(std::make_pair(7u, 0x87780028u), sink.got);
    // The sink is destroyed before g, so the relay must let go of it here or it would later
    // release a dead object.
    g.sync->SetMarkerSink(nullptr);
}

// Continuous mode 2 (video stamps against the picture count), checked every
// 15 timed samples: one video sample off by `shift`, the pending counts
// after 32 samples (checks after sample 15 and sample 30).
TEST(AVSynchronizerGraph, GroupChecksInsertOrDropByTheMeasuredDifference) {
    struct Case {
        const char* what;
        int at;          // the sample whose time is off
        int64_t shift;   // how far (100 ns); the group's sum moves by -shift
        int32_t insert;  // pending frames after the checks
        int32_t drop;
    };
    // The cases bracket both limits: 7500000 / 15 is exactly 50 ms and does nothing, 15 units more
    // gives 2400 frames, and 30000000 / 15 is exactly 200 ms and already cuts 9600. Sample 15
    // belongs to the baseline, so moving it changes the sign of the later result.
    const Case cases[] = {
        {"on time", 16, 0, 0, 0},
        {"60 ms behind: first of the second group", 16, -9000000, 2880, 0},
        {"60 ms behind: last of the second group", 30, -9000000, 2880, 0},
        {"in the third group: not yet measured", 31, -9000000, 0, 0},
        {"in the first group (16 samples): the baseline moves", 15, -9000000, -2880, 0},
        {"exactly 50 ms: nothing", 16, -7500000, 0, 0},
        {"a little over 50 ms", 16, -7500015, 2400, 0},
        {"100 ms ahead: removed gradually", 16, 15000000, -4800, 0},
        {"exactly 200 ms ahead: cut at once", 16, 30000000, 0, -9600},
        {"300 ms ahead: cut at once", 16, 45000000, 0, -14400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncGraph g(2);
        // The checks follow samples 15 and 30; sample 31 opens a third group whose check is not
        // reached.
        for (int i = 0; i < 32; ++i) g.SendTimedVideo(i, i == c.at ? c.shift : 0);
        g.Drain();
        EXPECT_EQ(c.insert, g.sync->PendingInsert());
        EXPECT_EQ(c.drop, g.sync->PendingDrop());
        // 32 samples give 31 pictures because the first adds none.
        EXPECT_EQ(31, g.sync->Pictures());
        EXPECT_EQ(32u * 64, g.video->Bytes().size());
    }
}

// Mode 1 (picture count against the audio clock): the audio keeps up with
// the pictures through the first group and then stops, so that it falls
// behind by 1 to 15 frame times over the second group; the check inserts
// the group's average lag, 8 frame times (8 x 1601.6 frames), and counts
// the inserted frames on the audio clock at once.
TEST(AVSynchronizerGraph, AudioFallingBehindThePicturesIsInsertedByItsAverageLag) {
    SyncGraph g(1);
    int64_t sent = 0;
    for (int i = 0; i < 31; ++i) {
        if (i < 16) {
            // Converts units of 100 ns to frames: 10000 units are 1 ms, or 48 frames.
            const int64_t frames = PictureTime(std::max(i - 1, 0)) * 48 / 10000;
            while (sent < frames) {
                // Split into pieces of 512 frames, the most one buffer holds.
                const int n = static_cast<int>(std::min<int64_t>(512, frames - sent));
                g.SendAudio(n);
                sent += n;
            }
        }
        // Lets the audio sent so far come out before the next picture is compared with it.
        g.Drain();
        g.SendTimedVideo(i);
    }
    g.Drain();
    const int32_t inserted = g.sync->PendingInsert();
    // 8 x 1601.6 is 12812.8; the tolerance absorbs the rounding of picture times and of the
    // average.
    EXPECT_NEAR(12812, inserted, 2);
    // No audio was sent since the insert was decided, so the clock must already include frames
    // that are still pending.
    EXPECT_EQ((sent + inserted) * 10000 / 48, g.sync->AudioTime());
}

// A pending count is spread one frame at a time, 1474560 / count frames
// apart (the count left at each change), at least 128 and at most 1024.
TEST(AVSynchronizerGraph, PendingFramesAreSpreadOverTheAudio) {
    struct Case {
        const char* what;
        int64_t offset;  // SetOffset, 100 ns
        size_t spacing, most;
    };
    // The offsets are rounded up so that the conversion to frames does not fall one short: 208334
    // * 48 / 10000 is 1000, while 208333 would give 999. By the formula 2880 frames give a spacing
    // of 512, 100000 about 14, raised to 128, and 1000 about 1474, lowered to 1024.
    const Case cases[] = {
        {"2880 frames: every 512 or a little more", 600000, 512, 515},
        {"100000 frames: every 128 at least", 20833334, 128, 128},
        {"1000 frames: every 1024 at most", 208334, 1024, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncGraph g(0);
        ASSERT_EQ(S_OK, g.sync->SetOffset(c.offset));
        const int32_t pending = g.sync->PendingInsert();
        // 256 frames take 1024 bytes, half of the buffer.
        for (int i = 0; i < 16; ++i) g.SendAudio(256);  // each with room for 256 more
        g.Drain();
        const std::vector<uint32_t> serials = g.AudioSerials();
        const Changes ch = ChangesIn(serials);
        EXPECT_TRUE(ch.rising);
        EXPECT_TRUE(ch.removed.empty());
        // The 4096 frames sent leave room for four changes even at the widest spacing, so there
        // are steps to check.
        ASSERT_GE(ch.duplicated_at.size(), 3u);
        // The first insertion does not wait for a full interval; it falls on the first frame.
        EXPECT_EQ(0u, ch.duplicated_at.front());
        for (size_t step : Steps(ch.duplicated_at)) {
            // The count falls with each insertion, so the spacing grows slowly: 2880 left gives
            // 512, 2873 left gives 513. The upper limit allows for this.
            EXPECT_GE(step, c.spacing);
            EXPECT_LE(step, c.most);
        }
        EXPECT_EQ(serials.size(), 16u * 256 + ch.duplicated_at.size());
        // Each repeated frame takes one off the pending count, and nothing else changes it.
        EXPECT_EQ(pending - static_cast<int32_t>(ch.duplicated_at.size()), g.sync->PendingInsert());
    }
}

// Frames are inserted into the received buffer itself, so one without spare bytes passes unchanged
// and the pending count waits for a later buffer with room.
TEST(AVSynchronizerGraph, AFullBufferTakesNoInsertedFrames) {
    SyncGraph g(0);
    ASSERT_EQ(S_OK, g.sync->SetOffset(600000));  // 2880 frames
    for (int i = 0; i < 4; ++i) g.SendAudio(512);  // 2048 bytes: no room
    g.Drain();
    EXPECT_EQ(2880, g.sync->PendingInsert());
    EXPECT_EQ(4u * 512, g.AudioSerials().size());
    // 100 frames are fewer than the spacing of 512, so this buffer takes exactly one insertion.
    g.SendAudio(100);
    g.Drain();
    EXPECT_EQ(2879, g.sync->PendingInsert());
    const Changes ch = ChangesIn(g.AudioSerials());
    ASSERT_EQ(1u, ch.duplicated_at.size());
    EXPECT_EQ(4u * 512, ch.duplicated_at[0]);  // the first frame of the buffer with room
}

TEST(AVSynchronizerGraph, AudioAheadIsRemovedFrameByFrame) {
    SyncGraph g(2);
    // 15000000 / 15 is 100 ms, or 4800 frames to remove; sample 30 completes the group and
    // triggers the check.
    for (int i = 0; i < 31; ++i) g.SendTimedVideo(i, i == 16 ? 15000000 : 0);  // 100 ms ahead
    g.Drain();
    ASSERT_EQ(-4800, g.sync->PendingInsert());
    for (int i = 0; i < 16; ++i) g.SendAudio(300);
    g.Drain();
    const Changes ch = ChangesIn(g.AudioSerials());
    EXPECT_TRUE(ch.rising);
    EXPECT_TRUE(ch.duplicated_at.empty());
    ASSERT_GE(ch.removed.size(), 10u);
    const std::vector<uint32_t> serials = g.AudioSerials();
    // ChangesIn cannot see this loss because no earlier serial came out, so it is checked here and
    // added as the extra 1 in the last line of the test.
    EXPECT_EQ(2u, serials.front());  // the first frame went
    // 1474560 / 4800 is 307.2, so the next frame to go is 1 + 307 = 308.
    EXPECT_EQ(308u, ch.removed.front());
    // 1474560 / 4800, growing as the count shrinks.
    for (uint32_t step : Steps(ch.removed)) EXPECT_TRUE(step == 307 || step == 308) << step;
    EXPECT_EQ(-4800 + static_cast<int32_t>(ch.removed.size()) + 1, g.sync->PendingInsert());
}

// Cuts at the start of the audio: which serials come out first.
TEST(AVSynchronizerGraph, DropsAndStartOffsetsCutOrPrecedeTheAudio) {
    struct Case {
        const char* what;
        int64_t offset;        // SetOffset (100 ns), applied first
        int64_t later_offset;  // a second SetOffset, 0 for none
        int64_t start_offset;  // SetStartOffset (90 kHz), or none when 0
        uint32_t first_serial;
        std::vector<int32_t> silence;  // lengths of the silent buffers before it
        bool duplicates;
    };
    // Offsets turn into frames at 48 per millisecond: 10 ms is 480 frames, one buffer of 256 and
    // 224 more, so serial 481 comes first; 53334 units are 256 frames, exactly one buffer. Start
    // offsets are 90 kHz ticks: 900 is 10 ms, and -2700 is 30 ms, 1440 frames or 5760 bytes of
    // silence, sent as 2048 + 2048 + 1664.
    const Case cases[] = {
        {"drop 10 ms: one buffer whole, 224 frames of the next", -100000, 0, 0, 481, {}, false},
        {"drop exactly one buffer", -53334, 0, 0, 257, {}, false},
        {"insert 20 ms then drop 10 ms: the rest is inserted, nothing cut", 416667, -100000, 0, 1, {}, true},
        {"start offset +10 ms: leading audio cut", 0, 0, 900, 481, {}, false},
        {"start offset -10 ms: silence first", 0, 0, -900, 1, {1920}, false},
        {"start offset -30 ms: silence in buffers of 2048 bytes at most", 0, 0, -2700, 1, {2048, 2048, 1664},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncGraph g(0);
        // Offsets are set while the graph runs but before audio is sent, so they act on the very
        // first buffer.
        if (c.offset) g.sync->SetOffset(c.offset);
        if (c.later_offset) g.sync->SetOffset(c.later_offset);
        if (c.start_offset) g.sync->SetStartOffset(c.start_offset);
        for (int i = 0; i < 8; ++i) g.SendAudio(256);
        g.Drain();
        const std::vector<SampleRecord> samples = g.audio->Samples();
        const std::vector<uint8_t> bytes = g.audio->Bytes();
        // Byte position after the silent buffers checked so far; later divided by the frame size
        // to find the first real frame.
        size_t at = 0;
        ASSERT_GE(samples.size(), c.silence.size());
        for (size_t i = 0; i < c.silence.size(); ++i) {
            EXPECT_EQ(c.silence[i], samples[i].length);
            EXPECT_LE(samples[i].length, 2048);
            for (int32_t k = 0; k < samples[i].length; ++k) ASSERT_EQ(0, bytes[at + static_cast<size_t>(k)]);
            at += static_cast<size_t>(samples[i].length);
        }
        std::vector<uint32_t> serials = g.AudioSerials();
        // The zeros must go before ChangesIn runs, since it would report a run of equal serials as
        // duplicates.
        serials.erase(serials.begin(), serials.begin() + static_cast<std::ptrdiff_t>(at / kFrameBytes));
        ASSERT_FALSE(serials.empty());
        EXPECT_EQ(c.first_serial, serials.front());
        const Changes ch = ChangesIn(serials);
        EXPECT_TRUE(ch.rising);
        EXPECT_TRUE(ch.removed.empty());  // after the cut, nothing is missing
        EXPECT_EQ(c.duplicates, !ch.duplicated_at.empty());
        // The last serial sent still arrives, so the cut took frames from the front alone.
        EXPECT_EQ(8u * 256, serials.back());
        // The requested cut was used up entirely and does not linger for later buffers.
        EXPECT_EQ(0, g.sync->PendingDrop());
    }
}

// The audio clock keeps the whole frame total: an insert of more than 2^31
// frames (13 hours) leaves the audio time positive.
TEST(AVSynchronizerGraph, TheAudioClockCountsPastTwoToTheThirtyOneFrames) {
    SyncGraph g(2);
    constexpr int64_t kThirteenHours = 13LL * 3600 * 10000000;
    // The factor 15 cancels the averaging over the group, leaving a measured difference of 13
    // hours.
    for (int i = 0; i < 31; ++i) g.SendTimedVideo(i, i == 16 ? -15 * kThirteenHours : 0);
    g.Drain();
    // 46800 s at 48000 frames is 2246400000, above 2147483648, so a signed 32-bit total would turn
    // negative. No audio is sent here; the clock moves by the insert alone.
    const int64_t frames = 48 * kThirteenHours / 10000;
    ASSERT_GT(frames, int64_t{1} << 31);
    EXPECT_EQ(frames * 10000 / 48, g.sync->AudioTime());
}

TEST(AVSynchronizerGraph, VideoFromTheSplitterPassesAsFfmpegCopiesItAndAudioDecodesWhole) {
    TempDir dir;
    const std::string v = dir / "v.m2v", a = dir / "a.pcm";
    // The reference video is copied without re-encoding, which is what allows a comparison byte
    // for byte.
    CommandOutput("ffmpeg -v error -y -i '" + FixturePath("mp2.mpg") + "' -map 0:v -c copy -f mpeg2video '" + v + "'");
    // The audio is decoded to 16-bit stereo at 48 kHz, so its size can be compared with the
    // sink's.
    CommandOutput("ffmpeg -v error -y -i '" + FixturePath("mp2.mpg") + "' -map 0:a -ac 2 -ar 48000 -f s16le '" + a +
                  "'");
    const std::vector<uint8_t> ref_video = ReadFile(v), ref_audio = ReadFile(a);
    // A failed ffmpeg run leaves little or no output; stopping here keeps a comparison of two
    // empty streams from passing.
    ASSERT_GT(ref_video.size(), 10000u) << "ffmpeg missing";
    ASSERT_GT(ref_audio.size(), 10000u);

    ComPtr<IGraphBuilder> builder = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IMediaControl> control = builder.As<IMediaControl>();
    ComPtr<VRSplitter> splitter = MakeObject<VRSplitter>();
    ComPtr<IBaseFilter> decoder = CreateInstance<IBaseFilter>(CLSID_MPEGAudioDecoder);
    ASSERT_TRUE(decoder);
    ComPtr<AVSynchronizer> sync = MakeObject<AVSynchronizer>();
    ComPtr<RecordingSink> video = MakeObject<RecordingSink>(MEDIATYPE_Video);
    ComPtr<RecordingSink> audio = MakeObject<RecordingSink>(MEDIATYPE_Audio);
    splitter->SetAudioType(kSplitterAudioMpeg);
    for (auto [f, name] : {std::pair<IBaseFilter*, const char*>{splitter.get(), "VRSplitter"},
                           {decoder.get(), "decoder"},
                           {sync.get(), "AVSynchronizer"},
                           {video.get(), "video"},
                           {audio.get(), "audio"}})
        ASSERT_EQ(S_OK, builder->AddFilter(f, name));
    ASSERT_EQ(S_OK, builder.As<IMediaFilter>()->SetSyncSource(nullptr));
    auto pin = [](IBaseFilter* f, const char* name) {
        ComPtr<IPin> p;
        f->FindPin(name, p.put());
        return p;
    };
    // The decoder's pins are found by direction, so the test does not depend on their names.
    ComPtr<IPin> decoder_in = FindFreePin(decoder.get(), PinDirection::Input, GUID_NULL, GUID_NULL);
    ComPtr<IPin> decoder_out = FindFreePin(decoder.get(), PinDirection::Output, GUID_NULL, GUID_NULL);
    ASSERT_EQ(S_OK, builder->ConnectDirect(pin(splitter.get(), "Video").get(), pin(sync.get(), "VInput").get(), nullptr));
    ASSERT_EQ(S_OK, builder->ConnectDirect(pin(splitter.get(), "Audio").get(), decoder_in.get(), nullptr));
    ASSERT_EQ(S_OK, builder->ConnectDirect(decoder_out.get(), pin(sync.get(), "AInput").get(), nullptr));
    ASSERT_EQ(S_OK, builder->ConnectDirect(pin(sync.get(), "VOutput").get(), video->in(), nullptr));
    ASSERT_EQ(S_OK, builder->ConnectDirect(pin(sync.get(), "AOutput").get(), audio->in(), nullptr));

    ComPtr<MemAllocator> feed = MemAllocator::Create();
    ALLOCATOR_PROPERTIES want{2, 32768, 1, 0}, got{};
    feed->SetProperties(&want, &got);
    // The allocator must be committed before GetBuffer can hand out buffers.
    feed->Commit();
    ComPtr<IMemInputPin> input = pin(splitter.get(), "Input").As<IMemInputPin>();
    ASSERT_EQ(S_OK, control->Run());
    const std::vector<uint8_t> stream = ReadFile(FixturePath("mp2.mpg"));
    // Feeds the file in pieces of 32768 bytes, the last one shorter. With two buffers, GetBuffer
    // waits when the splitter still holds both.
    for (size_t at = 0; at < stream.size(); at += 32768) {
        ComPtr<IMediaSample> s;
        ASSERT_EQ(S_OK, feed->GetBuffer(s.put(), nullptr, nullptr, 0));
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        const size_t n = std::min<size_t>(32768, stream.size() - at);
        std::memcpy(p, stream.data() + at, n);
        s->SetActualDataLength(static_cast<int32_t>(n));
        ASSERT_EQ(S_OK, input->Receive(s.get()));
    }
    pin(splitter.get(), "Input")->EndOfStream();

    // An MPEG Layer II frame decodes to 1152 stereo frames, 4608 bytes. Two decoders may differ by
    // one such frame at the ends, so the audio is compared by size within that margin.
    constexpr size_t kOneFrame = 1152 * kFrameBytes;
    const auto near = [&](size_t got_size) {
        // Written as sums because subtracting unsigned sizes could wrap.
        return got_size + kOneFrame >= ref_audio.size() && got_size <= ref_audio.size() + kOneFrame;
    };
    // Waits for at least the expected video; the exact size is checked after the stop, so surplus
    // bytes still fail the test.
    EXPECT_TRUE(WaitFor([&] { return video->Bytes().size() >= ref_video.size() && near(audio->Bytes().size()); }));
    control->Stop();
    EXPECT_EQ(ref_video.size(), video->Bytes().size());
    // Comparing inside EXPECT_TRUE avoids printing both byte vectors on failure.
    EXPECT_TRUE(video->Bytes() == ref_video);
    EXPECT_TRUE(near(audio->Bytes().size())) << audio->Bytes().size() << " against " << ref_audio.size();
}

}  // namespace
}  // namespace kiso::vr
