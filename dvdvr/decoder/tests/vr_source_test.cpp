/*
 * Drives the VRSource filter from outside: 2048-byte packs go in through the queue or the direct
 * calls, and sinks on the output pins show what arrives, where and with which stamps. The first
 * tests use a bare filter, the middle ones a paused source with recording sinks, and the last a
 * running graph with decoders. Queued packs are delivered asynchronously, so tests poll for
 * results, and shared records are read under locks. Samples refer to the caller's bytes, which
 * therefore must stay alive until the source has finished with them.
 */
#include "dvdvr/decoder/vr_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dvdvr/decoder/pack_allocator.h"
#include "dvdvr/decoder/pack_parser.h"
#include "platform/com/factory.h"
#include "dvdvr/encoder/tests/test_support.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"
#include "platform/media/reference_clock.h"
#include "platform/media/reference_filters.h"
#include "platform/media/tests/test_filters.h"

namespace kiso::playback {
namespace {

using namespace com;
using namespace media;
using vr::testing::RecordingSink;
using Bytes = std::vector<uint8_t>;

// Builds one MPEG-2 program stream pack: a 14-byte pack header, then one packet with the given
// stream id. The packet length 0x07EC is 2028, and 14 + 6 + 2028 = 2048 fills the pack exactly.
// The packet header has no optional fields, so the payload starts at byte 23, where a private
// stream carries its sub-stream number. With -1 that byte stays 0xFF like the rest of the filling.
Bytes PackOf(uint8_t stream, int sub = -1) {
    Bytes p(2048, 0xFF);
    const uint8_t head[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8,
                            0x00, 0x00, 0x01, stream, 0x07, 0xEC, 0x81, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), p.begin());
    if (sub >= 0) p[23] = static_cast<uint8_t>(sub);
    return p;
}

// Waits up to ten seconds for the condition.
template <typename F>
bool WaitFor(F&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition runs on the test's thread while the source works on others, so whatever it
    // reads must take its own lock, as Received and Sets do.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ComPtr<VRSource> MakeSource() { return MakeObject<VRSource>(); }

// Returns a borrowed pointer: the reference from GetPin is given back at once, so the pin is valid
// as long as the caller holds the filter. A bad index gives null.
IPin* PinOf(VRSource* f, int index) {
    IPin* pin = nullptr;
    if (Succeeded(f->GetPin(index, &pin)) && pin) pin->Release();  // the filter keeps it
    return pin;
}

TEST(VRSource, HasFourPinsWithTheirMediaTypes) {
    ComPtr<VRSource> f = MakeSource();
    EXPECT_EQ(f->PinCount(), 4);
    // The fourth pin carries the same name as the first, so a lookup by name cannot tell the two
    // apart; these tests go by index.
    const char* names[] = {"Video", "Audio", "SubPicture", "Video"};
    for (int i = 0; i < 4; ++i) {
        IPin* pin = PinOf(f.get(), i);
        ASSERT_TRUE(pin);
        PinInfo info;
        ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(info.name, names[i]);
        // QueryPinInfo hands out a counted reference to the filter, which would keep it alive if
        // not released.
        if (info.filter) info.filter->Release();
    }
    // One below and one above the valid range: the call must fail and leave the pointer null.
    for (int bad : {-1, 4}) {
        IPin* pin = nullptr;
        EXPECT_NE(f->GetPin(bad, &pin), S_OK);
        EXPECT_FALSE(pin);
    }
    EXPECT_TRUE(f.As<IVRSourceControl>());

    // One request for the type at a position in a pin's list, with the result and the fields
    // expected. A null subtype means that the result code alone is checked. Pin 3 shows the video
    // list again. The end of a list is reported by a success code, so the exact value is compared.
    struct Case {
        int pin, position;
        HRESULT hr;
        Guid subtype, format;
        int32_t width, height;
    };
    const Case cases[] = {
        {0, -1, E_INVALIDARG, {}, {}, 0, 0},
        {0, 0, S_OK, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 720, 480},
        {0, 1, S_OK, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 704, 480},
        {0, 2, S_OK, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 352, 480},
        {3, 3, S_OK, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 352, 240},
        {0, 4, VFW_S_NO_MORE_ITEMS, {}, {}, 0, 0},
        {1, 0, S_OK, MEDIASUBTYPE_DOLBY_AC3, FORMAT_WaveFormatEx, 0, 0},
        {1, 1, VFW_S_NO_MORE_ITEMS, MEDIASUBTYPE_DOLBY_AC3, FORMAT_WaveFormatEx, 0, 0},  // filled in all the same
        {1, -1, E_INVALIDARG, {}, {}, 0, 0},
        {2, 0, S_OK, MEDIASUBTYPE_DVD_SUBPICTURE, GUID_NULL, 0, 0},
        {2, 1, S_OK, MEDIASUBTYPE_DVD_SUBPICTURE, FORMAT_MPEG2Video, 720, 480},
        {2, 2, VFW_S_NO_MORE_ITEMS, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pin << "/" << c.position);
        MediaType t;
        EXPECT_EQ(PinOf(f.get(), c.pin)->GetMediaType(c.position, &t), c.hr);
        if (c.subtype.IsNull()) continue;
        EXPECT_EQ(t.majortype, MEDIATYPE_DVD_ENCRYPTED_PACK);
        EXPECT_EQ(t.subtype, c.subtype);
        EXPECT_EQ(t.formattype, c.format);
        if (c.format == FORMAT_MPEG2Video) {
            MPEG2VIDEOINFO info;
            ASSERT_TRUE(Read(t.format, &info));
            EXPECT_EQ(t.format.size(), MPEG2VIDEOINFO::kSize);
            EXPECT_EQ(info.hdr.bmiHeader.biWidth, c.width);
            EXPECT_EQ(info.hdr.bmiHeader.biHeight, c.height);
            // The sub-picture pin offers a video format block too, but with no bit rate in it.
            EXPECT_EQ(info.hdr.dwBitRate, c.pin == 2 ? 0u : 5'000'000u);
            // In units of 100 ns this is the frame time of 29.97 frames a second.
            EXPECT_EQ(info.hdr.AvgTimePerFrame, 333666);
            EXPECT_EQ(t.sample_size, 2048u);
        }
        if (c.format == FORMAT_WaveFormatEx) {
            WAVEFORMATEX wave;
            ASSERT_TRUE(Read(t.format, &wave));
            // 192000 bytes a second at 4 bytes a block make 48000 blocks a second.
            EXPECT_EQ(wave.nAvgBytesPerSec, 192000u);
            EXPECT_EQ(wave.nBlockAlign, 4);
        }
    }

    // Accepted: the pin's own types by major type, subtype and format type.
    MediaType video, audio, subpicture;
    PinOf(f.get(), 0)->GetMediaType(0, &video);
    PinOf(f.get(), 1)->GetMediaType(0, &audio);
    PinOf(f.get(), 2)->GetMediaType(0, &subpicture);
    const MediaType* types[] = {&video, &audio, &subpicture};
    // Tries every pin with every type. The remainder maps pins 0 and 3 to video, 1 to audio and 2
    // to sub-picture. Refusal is S_FALSE, which is a success code, so callers must compare with
    // S_OK.
    for (int pin = 0; pin < 4; ++pin)
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ(PinOf(f.get(), pin)->QueryAccept(*types[t]), (pin % 3 == t) ? S_OK : S_FALSE)
                << pin << " " << t;
    // A video type with its subtype replaced keeps the MPEG-2 video format, which matches the
    // second entry in the sub-picture pin's list.
    MediaType video_on_subpicture = video;
    video_on_subpicture.subtype = MEDIASUBTYPE_DVD_SUBPICTURE;
    EXPECT_EQ(PinOf(f.get(), 2)->QueryAccept(video_on_subpicture), S_OK);
}

TEST(VRSource, IsRegisteredSoThatIntelligentConnectNeverPicksIt) {
    // The registration names three output pins while the filter has four, because the fourth
    // repeats the video types. The merit keeps automatic graph building from choosing the filter.
    const KisoRegFilter& r = VRSourceRegistration();
    EXPECT_EQ(r.clsid, CLSID_VRSource);
    EXPECT_STREQ(r.name, "VRSource");
    EXPECT_EQ(r.merit, KISO_MERIT_DO_NOT_USE);
    ASSERT_EQ(r.pin_count, 3u);
    const Guid subtypes[] = {MEDIASUBTYPE_MPEG2_VIDEO, MEDIASUBTYPE_DOLBY_AC3, MEDIASUBTYPE_DVD_SUBPICTURE};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.pins[i].output, 1);
        ASSERT_EQ(r.pins[i].type_count, 1u);
        EXPECT_EQ(r.pins[i].types[0].major, MEDIATYPE_DVD_ENCRYPTED_PACK);
        EXPECT_EQ(r.pins[i].types[0].minor, subtypes[i]);
    }
}

TEST(VRSource, RefusesPacksWhileStoppedAndLeavesThemWithTheCaller) {
    ComPtr<VRSource> f = MakeSource();
    ComPtr<PackAllocator> packs = PackAllocator::Create(nullptr, 4);
    // The allocator must be committed before it gives out samples.
    ASSERT_EQ(packs->Commit(), S_OK);
    Bytes bytes = PackOf(0xE0);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(packs->GetPackSample(sample.put(), bytes.data(), 2048), S_OK);
    EXPECT_EQ(f->QueuePack(sample.get(), 0), E_FAIL);
    EXPECT_EQ(f->DeliverVideo(sample.get(), 9000), E_FAIL);
    EXPECT_EQ(f->DeliverAudio(sample.get(), 0), E_FAIL);
    // AddRef returns the new count, so 2 proves that none of the three refused calls kept a
    // reference.
    EXPECT_EQ(sample->AddRef(), 2u);  // only the caller's reference and this one
    sample->Release();
    // A rate of 0 is rejected as an argument even though no decoder is connected; a valid rate
    // gets as far as the missing connection and fails there.
    EXPECT_EQ(f->SetRate(0), E_INVALIDARG);
    EXPECT_EQ(f->SetRate(1000), E_FAIL);  // no decoder connected
    EXPECT_EQ(f->SetSubpictureComposite(1), E_FAIL);
    BitmapPtr still;
    EXPECT_EQ(f->GrabStillPicture(&still), S_FALSE);
    EXPECT_FALSE(still);
}

// The source with a recording sink on each of its three pins, paused.
struct Connected {
    // Connects a sink to each of the first three pins; the second video pin stays free. The
    // property handlers are added before connecting, so that none of the source's commands can
    // miss them. The sinks are paused before the source, since a stopped input pin refuses
    // samples.
    Connected() {
        for (int i = 0; i < 3; ++i) {
            sinks[i] = MakeObject<RecordingSink>();
            auto* in = static_cast<BasePin*>(sinks[i]->in());
            // The handlers outlive the loop, so they capture this copy and not the counter.
            const int pin = i;
            // Makes a setter that stores the pin, the property and a copy of the data. The copy
            // matters because the buffer belongs to the caller and need not outlast the call.
            auto record = [this, pin](const Guid& set, uint32_t id) {
                return [this, pin, set, id](const void* data, uint32_t size) -> HRESULT {
                    std::lock_guard lock(mu);
                    sets.push_back({pin, set, id, Bytes(static_cast<const uint8_t*>(data),
                                                        static_cast<const uint8_t*>(data) + size)});
                    return S_OK;
                };
            };
            in->properties().Add(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr,
                                 record(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange));
            // The palette and composite commands are for sub-pictures, so the other two sinks do
            // not offer them.
            if (i == 2) {
                in->properties().Add(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, nullptr,
                                     record(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE));
                in->properties().Add(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, nullptr,
                                     record(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON));
            }
            EXPECT_EQ(PinOf(source.get(), i)->Connect(sinks[i]->in(), nullptr), S_OK);
            EXPECT_EQ(sinks[i]->Pause(), S_OK);
        }
        EXPECT_EQ(source->Pause(), S_OK);
        EXPECT_EQ(allocator->Commit(), S_OK);
    }
    // The source stops first, so that nothing is being delivered while the sinks stop and the pins
    // are taken apart.
    ~Connected() {
        source->Stop();
        for (int i = 0; i < 3; ++i) {
            sinks[i]->Stop();
            vr::testing::Unlink(PinOf(source.get(), i), sinks[i]->in());
        }
    }
    // A sample over a copy of the bytes that lives as long as the fixture: the
    // router may still read a queued pack after the test's own bytes are gone.
    ComPtr<IMediaSample> Sample(const Bytes& bytes) {
        // A deque does not move its elements when it grows at the end, so the pointers given to
        // earlier samples stay valid.
        Bytes& held = held_packs.emplace_back(bytes);
        ComPtr<IMediaSample> s;
        EXPECT_EQ(allocator->GetPackSample(s.put(), held.data(), static_cast<int32_t>(held.size())), S_OK);
        return s;
    }
    size_t Received(int pin) { return sinks[pin]->Samples().size(); }

    struct PropertySet {
        int pin;
        Guid set;
        uint32_t id;
        Bytes data;
    };
    // Returns a copy taken under the lock, so a test can index it while further commands arrive.
    std::vector<PropertySet> Sets() {
        std::lock_guard lock(mu);
        return sets;
    }

    std::deque<Bytes> held_packs;  // first: it goes after the source and its router
    ComPtr<VRSource> source = MakeSource();
    ComPtr<RecordingSink> sinks[3];
    ComPtr<PackAllocator> allocator = PackAllocator::Create(nullptr, 64);
    // Guards the recorded property sets, which handlers may add from the source's threads.
    std::mutex mu;
    std::vector<PropertySet> sets;
};

TEST(VRSource, RoutesQueuedPacksToTheirPins) {
    Connected c;
    // 0xE0 is a video stream and 0xBD the private stream, where sub-stream 0x80 means AC-3 audio
    // and 0x20 a sub-picture. 0xBF is the navigation packet, which has no pin of its own.
    Bytes video = PackOf(0xE0), audio = PackOf(0xBD, 0x80), subpicture = PackOf(0xBD, 0x20), nav = PackOf(0xBF, 0);
    // The test's reference ends with each statement, so the source has to hold its own while the
    // pack waits. The navigation pack is accepted as well, but the counts below leave no room for
    // it at a sink.
    for (Bytes* p : {&video, &audio, &subpicture, &nav}) EXPECT_EQ(c.source->QueuePack(c.Sample(*p).get(), 0), S_OK);
    ASSERT_TRUE(WaitFor([&] { return c.Received(0) == 1 && c.Received(1) == 1 && c.Received(2) == 1; }));
    EXPECT_EQ(c.sinks[0]->Bytes(), video);
    EXPECT_EQ(c.sinks[2]->Bytes(), subpicture);

    // Direct delivery, stamped from the pts given.
    Bytes direct = PackOf(0xE0);
    // The time is given in ticks of 90 kHz, so 90000 is one second.
    EXPECT_EQ(c.source->DeliverVideo(c.Sample(direct).get(), 90000), S_OK);
    ASSERT_TRUE(WaitFor([&] { return c.Received(0) == 2; }));
    EXPECT_TRUE(c.sinks[0]->Samples()[1].timed);
    EXPECT_TRUE(c.sinks[0]->Samples()[1].sync);
}

TEST(VRSource, ForwardsRatesAndSubPictureCommandsAsPropertySets) {
    Connected c;
    // 2000 is twice normal speed, with 1000 as normal. The decoders get the inverse in units of
    // 1/10000: 10000 * 1000 / 2000 = 5000, which is checked below.
    EXPECT_EQ(c.source->SetRate(2000), S_OK);
    EXPECT_EQ(c.source->SetSubpictureComposite(1), S_OK);
    uint8_t palette[64];
    for (int i = 0; i < 64; ++i) palette[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(c.source->QueueSubpictureControl(1, 0, palette), S_OK);
    // Five commands are due: a rate for each of the three pins, then the composite switch and the
    // palette.
    ASSERT_TRUE(WaitFor([&] { return c.Sets().size() == 5; }));
    const auto sets = c.Sets();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sets[i].pin, i);  // video, audio, sub-picture in that order
        EXPECT_EQ(sets[i].set, AM_KSPROPSETID_TSRateChange);
        ASSERT_EQ(sets[i].data.size(), 16u);
        // The structure starts with an 8-byte time, followed by the rate in little-endian order.
        // 5000 is 0x1388, so bytes 8 and 9 are 0x88 and 0x13.
        EXPECT_EQ(sets[i].data[8] | sets[i].data[9] << 8, 5000);
    }
    EXPECT_EQ(sets[3].id, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON);
    EXPECT_EQ(sets[3].data, (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(sets[4].id, AM_PROPERTY_DVDSUBPIC_PALETTE);
    EXPECT_EQ(sets[4].data, Bytes(palette, palette + 64));
    EXPECT_EQ(c.Received(2), 0u);  // the palette never arrives as a sample
}

TEST(VRSource, TimedClearingPacks) {
    Connected c;
    // Nothing shown yet: nothing to clear.
    EXPECT_EQ(c.source->QueueSubpictureControl(0, 0, nullptr), S_OK);
    Bytes subpicture = PackOf(0xBD, 0x20);
    ASSERT_EQ(c.source->QueuePack(c.Sample(subpicture).get(), 0), S_OK);
    ASSERT_TRUE(WaitFor([&] { return c.Received(2) == 1; }));
    // Still one sample: the clear asked for before any sub-picture was accepted but sent nothing.
    EXPECT_EQ(c.Received(2), 1u);

    // A clear whose time has passed goes at once.
    EXPECT_EQ(c.source->QueueSubpictureControl(0, -1, nullptr), S_OK);
    ASSERT_TRUE(WaitFor([&] { return c.Received(2) == 2; }));
    const Bytes all = c.sinks[2]->Bytes();
    // The sink joins everything it received. The first 2048 bytes are the sub-picture pack, and
    // the rest must equal the clearing pack.
    EXPECT_TRUE(std::equal(all.begin() + 2048, all.end(), TimedClearingPack().begin()));

    // One for later holds the pin until a flush frees it.
    EXPECT_EQ(c.source->QueueSubpictureControl(0, 3600 * kUnitsPerSecond, nullptr), S_OK);
    // This pack queues behind a clear due in an hour, so it cannot come through until the flush
    // removes the obstacle.
    ASSERT_EQ(c.source->QueuePack(c.Sample(subpicture).get(), 0), S_OK);
    EXPECT_EQ(c.source->Flush(), S_OK);
    ASSERT_EQ(c.source->QueuePack(c.Sample(subpicture).get(), 0), S_OK);
    // At least three and not exactly three: depending on how far the pack sent before the flush
    // had come, it may or may not reach the sink too. One sent after the flush must arrive.
    EXPECT_TRUE(WaitFor([&] { return c.Received(2) >= 3; }));
}

TEST(VRSource, FlushKeepsThePacksWaitingForTheRouter) {
    Connected c;
    // With routing off, the pack is certain to be still in the queue when the flush comes.
    EXPECT_EQ(c.source->EnableRouting(0), S_OK);
    Bytes video = PackOf(0xE0);
    ASSERT_EQ(c.source->QueuePack(c.Sample(video).get(), 0), S_OK);
    EXPECT_EQ(c.source->Flush(), S_OK);
    // The flush reaches the decoder side even though nothing was delivered. The pack then appears
    // once routing is on again, which shows that the flush did not empty the queue.
    EXPECT_EQ(c.sinks[0]->Flushes(), 1);
    EXPECT_EQ(c.Received(0), 0u);
    EXPECT_EQ(c.source->EnableRouting(1), S_OK);
    EXPECT_TRUE(WaitFor([&] { return c.Received(0) == 1; }));
    // This variant first waits for the queue to run empty and then flushes, which makes the second
    // flush at the sink.
    EXPECT_EQ(c.source->DrainAndFlush(), S_OK);
    EXPECT_EQ(c.sinks[0]->Flushes(), 2);
}

TEST(VRSource, DrainsEndWhenTheFilterStopsOrRoutingIsParked) {
    Connected c;
    // A parked router never empties the queue. A drain that waited for an empty queue alone would
    // therefore hang here, with one pack left in it.
    c.source->EnableRouting(0);
    Bytes video = PackOf(0xE0);
    ASSERT_EQ(c.source->QueuePack(c.Sample(video).get(), 0), S_OK);
    EXPECT_EQ(c.source->DrainAndEndStream(), S_OK);  // parked: returns at once
    EXPECT_EQ(c.source->Stop(), S_OK);
    // The pack may still be queued, but a stopped filter will not deliver it, so the drain must
    // not wait for it.
    EXPECT_EQ(c.source->DrainAndFlush(), S_OK);  // stopped: returns at once
}

// A clock the test sets.
using media::testing::FakeClock;

TEST(VRSource, StampsAndPositionsOnTheFiltersClock) {
    constexpr REFERENCE_TIME kSecond = kUnitsPerSecond;
    ComPtr<VRSource> source = MakeSource();
    ComPtr<FakeClock> clock = MakeObject<FakeClock>();
    // Stream time is the clock minus the start given to Run: 100 s - 95 s = 5 s. A clock that
    // moves only when told makes every result below exact.
    clock->Set(100 * kSecond);
    ASSERT_EQ(source->SetSyncSource(clock.get()), S_OK);
    ASSERT_EQ(source->Run(95 * kSecond), S_OK);  // stream time 5 s
    source->SetPlayWindow(0, 100 * kSecond);
    ComPtr<PackAllocator> allocator = PackAllocator::Create(nullptr, 4);
    ASSERT_EQ(allocator->Commit(), S_OK);
    Bytes bytes = PackOf(0xE0);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetPackSample(sample.put(), bytes.data(), 2048), S_OK);
    // No pin is connected here. While the filter runs, the call still stamps the sample and
    // succeeds, so the stamp can be read back from the sample itself.
    ASSERT_EQ(source->DeliverVideo(sample.get(), 90000), S_OK);
    REFERENCE_TIME start = 0, stop = 0;
    ASSERT_EQ(sample->GetTime(&start, &stop), S_OK);
    // The first pack is due one latency after the present stream time, whatever its own time stamp
    // says.
    EXPECT_EQ(start, 5 * kSecond + PackTimeline::kDefaultLatency);
    REFERENCE_TIME anchor = -1;
    EXPECT_EQ(source->GetTimelineAnchor(&anchor), S_OK);
    // 90000 ticks are one second, the media time of the pack that set the timeline.
    EXPECT_EQ(anchor, kSecond);

    const REFERENCE_TIME base = 60 * kSecond;
    EXPECT_EQ(source->SetPosition(nullptr, &base, 0), S_OK);  // origin: one latency from now
    EXPECT_EQ(source->SetSpeed(2000), S_OK);
    // Three seconds past the origin at double speed give 6 s of media beyond the base.
    clock->Set(100 * kSecond + PackTimeline::kDefaultLatency + 3 * kSecond);
    REFERENCE_TIME position = 0;
    EXPECT_EQ(source->GetPosition(&position), S_OK);
    EXPECT_EQ(position, base + 6 * kSecond);
    // Restarting makes the present moment the new origin for the same base. One second later the
    // position is the base plus 1 s * 2, not plus 8 s.
    EXPECT_EQ(source->RestartPositionClock(), S_OK);
    clock->Set(100 * kSecond + PackTimeline::kDefaultLatency + 4 * kSecond);
    EXPECT_EQ(source->GetPosition(&position), S_OK);
    EXPECT_EQ(position, base + 2 * kSecond);
    EXPECT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(source->SetSyncSource(nullptr), S_OK);
}

// An input pin that holds every sample it receives until opened.
class BlockingSink final : public BaseFilter {
public:
    // The pin is declared last, so the mutex, the condition and the flags it uses exist before it
    // does.
    BlockingSink() : BaseFilter(Guid{}), pin_(this) {}
    // Opening is permanent: the held call returns, and later samples pass without waiting.
    void Open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    int Entered() {
        std::lock_guard lock(mu_);
        return entered_;
    }
    IPin* in() { return &pin_; }

protected:
    int Pins() override { return 1; }
    BasePin* PinAt(int) override { return &pin_; }

private:
    class Pin final : public BaseInputPin {
    public:
        explicit Pin(BlockingSink* f) : BaseInputPin(f, "In", PinDirection::Input), owner_(f) {}

    protected:
        HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
        // The entry is counted before the wait, so Entered also shows a call that is still held.
        // Waiting releases the mutex, which lets Open and Entered in. The predicate covers
        // spurious wakeups and a sink opened earlier, and the ten-second limit lets a failing test
        // end.
        HRESULT OnReceive(IMediaSample*) override {
            std::unique_lock lock(owner_->mu_);
            ++owner_->entered_;
            owner_->cv_.wait_for(lock, std::chrono::seconds(10), [&] { return owner_->open_; });
            return S_OK;
        }

    private:
        BlockingSink* owner_;
    };
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    int entered_ = 0;
    Pin pin_;
};

TEST(VRSource, ABlockedAudioDecoderLeavesVideoFlowing) {
    ComPtr<VRSource> source = MakeSource();
    ComPtr<RecordingSink> video = MakeObject<RecordingSink>();
    ComPtr<BlockingSink> audio = MakeObject<BlockingSink>();
    ASSERT_EQ(PinOf(source.get(), VRSource::kVideoPin)->Connect(video->in(), nullptr), S_OK);
    ASSERT_EQ(PinOf(source.get(), VRSource::kAudioPin)->Connect(audio->in(), nullptr), S_OK);
    video->Pause();
    audio->Pause();
    ASSERT_EQ(source->Pause(), S_OK);
    ComPtr<PackAllocator> allocator = PackAllocator::Create(nullptr, 16);
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<Bytes> packs;
    // The audio packs are queued ahead of the video on purpose: if one thread delivered both in
    // order, the first audio pack would hold back all the video.
    for (int i = 0; i < 4; ++i) packs.push_back(PackOf(0xC0));
    for (int i = 0; i < 4; ++i) packs.push_back(PackOf(0xE0));
    for (Bytes& p : packs) {
        ComPtr<IMediaSample> s;
        ASSERT_EQ(allocator->GetPackSample(s.put(), p.data(), 2048), S_OK);
        ASSERT_EQ(source->QueuePack(s.get(), 0), S_OK);
    }
    // All four video packs must pass while the audio sink is inside its first call.
    EXPECT_TRUE(WaitFor([&] { return video->Samples().size() == 4 && audio->Entered() == 1; }));
    EXPECT_EQ(audio->Entered(), 1);  // still holding the first audio pack
    audio->Open();
    EXPECT_TRUE(WaitFor([&] { return audio->Entered() == 4; }));
    // The source stops before the sinks, and the pins are separated last, when nothing can be in
    // delivery.
    source->Stop();
    video->Stop();
    audio->Stop();
    vr::testing::Unlink(PinOf(source.get(), VRSource::kVideoPin), video->in());
    vr::testing::Unlink(PinOf(source.get(), VRSource::kAudioPin), audio->in());
}

// The fixture's packs through the source, the framework's decoders, a
// recording video sink and a null audio renderer, running without a clock.
struct DecoderGraph {
    explicit DecoderGraph(int32_t speed) {
        // Without a clock the graph does not wait for presentation times, so the test runs as fast
        // as the decoders do, while the samples still carry their stamps.
        graph.As<IMediaFilter>()->SetSyncSource(nullptr);
        EXPECT_EQ(graph->AddFilter(source.get(), "VRSource"), S_OK);
        EXPECT_EQ(graph->AddFilter(video_decoder.get(), "video decoder"), S_OK);
        EXPECT_EQ(graph->AddFilter(audio_decoder.get(), "audio decoder"), S_OK);
        EXPECT_EQ(graph->AddFilter(video_sink.get(), "video sink"), S_OK);
        EXPECT_EQ(graph->AddFilter(audio_sink.get(), "audio sink"), S_OK);
        ComPtr<IPin> in, out, audio_in, audio_out, null_in;
        EXPECT_EQ(video_decoder->FindPin("In", in.put()), S_OK);
        EXPECT_EQ(video_decoder->FindPin("Out", out.put()), S_OK);
        EXPECT_EQ(graph->ConnectDirect(PinOf(source.get(), VRSource::kVideoPin), in.get(), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(out.get(), video_sink->in(), nullptr), S_OK);
        ComPtr<IPin> subpicture_in;
        EXPECT_EQ(video_decoder->FindPin("Subpicture", subpicture_in.put()), S_OK);
        EXPECT_EQ(graph->ConnectDirect(PinOf(source.get(), VRSource::kSubPicturePin), subpicture_in.get(), nullptr),
                  S_OK);
        // Connect, unlike ConnectDirect, may place other filters in between if the two pins do not
        // agree directly.
        EXPECT_EQ(graph->Connect(PinOf(source.get(), VRSource::kAudioPin), audio_decoder_in().get()), S_OK);
        EXPECT_EQ(audio_decoder->FindPin("XForm Out", audio_out.put()), S_OK);
        EXPECT_EQ(audio_sink->GetPin(0, null_in.put()), S_OK);
        EXPECT_EQ(graph->ConnectDirect(audio_out.get(), null_in.get(), nullptr), S_OK);
        EXPECT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
        // The window of an hour is far longer than the half-second test file, so no pack falls
        // outside it.
        source->SetPlayWindow(0, 3600 * kUnitsPerSecond);
        source->SetSpeed(speed);
        // The speed changes the source's own time stamps; the rate command tells the decoders. At
        // normal speed no command is sent, so that case tests the decoders as they start.
        if (speed != 1000) {
            EXPECT_EQ(source->SetRate(speed), S_OK);
        }
    }
    // Stops the whole graph before the members are released.
    ~DecoderGraph() { graph.As<IMediaControl>()->Stop(); }
    ComPtr<IPin> audio_decoder_in() {
        ComPtr<IPin> pin;
        audio_decoder->FindPin("XForm In", pin.put());
        return pin;
    }

    ComPtr<IGraphBuilder> graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<VRSource> source = MakeSource();
    ComPtr<IBaseFilter> video_decoder = CreateInstance<IBaseFilter>(CLSID_KisoVideoDecoder);
    ComPtr<IBaseFilter> audio_decoder = CreateInstance<IBaseFilter>(CLSID_KisoAudioDecoder);
    ComPtr<RecordingSink> video_sink = MakeObject<RecordingSink>(MEDIATYPE_Video);
    ComPtr<IBaseFilter> audio_sink = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
};

// Plays the file at the given speed and returns the start time of each frame that reached the
// video sink. The packs are declared before the graph and so outlive it, as the samples refer to
// their bytes.
std::vector<REFERENCE_TIME> FrameTimes(int32_t speed, const std::string& path, size_t frames) {
    std::vector<Bytes> packs;
    {
        const Bytes file = vr::testing::ReadFile(path);
        // Cuts the file into whole packs and drops an incomplete tail: 4100 bytes give two packs
        // and leave 4 bytes out.
        for (size_t at = 0; at + 2048 <= file.size(); at += 2048)
            packs.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 2048));
    }
    DecoderGraph g(speed);
    // There is one sample for each pack, so the loop can queue the whole file without depending on
    // samples coming back.
    ComPtr<PackAllocator> allocator = PackAllocator::Create(nullptr, static_cast<int32_t>(packs.size()));
    EXPECT_EQ(allocator->Commit(), S_OK);
    for (Bytes& p : packs) {
        ComPtr<IMediaSample> s;
        EXPECT_EQ(allocator->GetPackSample(s.put(), p.data(), 2048), S_OK);
        EXPECT_EQ(g.source->QueuePack(s.get(), 0), S_OK);
    }
    // Ends the stream after the queue has emptied, so that the decoder can also release frames it
    // holds back for reordering.
    g.source->DrainAndEndStream();
    // Waits for at least the expected number; the caller then compares the exact count, which
    // catches extra frames.
    EXPECT_TRUE(WaitFor([&] { return g.video_sink->Samples().size() >= frames; }));
    std::vector<REFERENCE_TIME> times;
    for (const auto& r : g.video_sink->Samples()) times.push_back(r.start);
    if (ComPtr<IRenderCounts> counts = g.audio_sink.As<IRenderCounts>()) EXPECT_GT(counts->SamplesRendered(), 0);
    return times;
}

TEST(VRSourceGraph, FeedsTheDecodersEveryFrameAtTheSpeed) {
    const std::string path = PLAYBACK_TEST_DATA "/ntsc_dvd_halfsecond.mpg";
    const std::string counted = vr::testing::CommandOutput(
        "ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + path +
        "'");
    // The leading zero turns empty output into 0, so a missing tool fails the next assertion with
    // its message instead of making stoul throw.
    const size_t frames = std::stoul("0" + counted);
    ASSERT_GT(frames, 10u) << "ffprobe missing";
    const auto normal = FrameTimes(1000, path, frames);
    const auto fast = FrameTimes(2000, path, frames);
    ASSERT_EQ(normal.size(), frames);
    ASSERT_EQ(fast.size(), frames);
    for (size_t i = 1; i < frames; ++i) {
        // 333667 units of 100 ns are one frame at 29.97 frames a second, and half of that, 166833
        // after integer division, at double speed. The margin of 2 takes up rounding of single
        // stamps.
        EXPECT_NEAR(normal[i] - normal[i - 1], 333667, 2) << i;
        EXPECT_NEAR(fast[i] - fast[i - 1], 333667 / 2, 2) << i;
    }
}

}  // namespace
}  // namespace kiso::playback
