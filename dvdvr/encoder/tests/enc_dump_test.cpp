/*
 * Feeds packs of 2048 bytes to a dump filter and checks the samples that it passes to a stream
 * sink. Packs gather in one sample until 16 are in it or one with a system header arrives; Run and
 * Stop send what is pending. The sink double keeps the samples and with them their buffers, which
 * is how the tests make the filter run out and turn to markers and emergency stops.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dvdvr/encoder/enc_dump.h"
#include "dvdvr/plugcommon/pack_bytes.h"
#include "platform/media/allocator.h"

namespace kiso::vr {
namespace {

using namespace com;
using namespace media;

// The stream sink double: keeps every sample it is given (until told to let
// them go) and counts emergency stops.
class SinkDouble final : public IEncStreamSink {
public:
    // Adopt takes over the reference that comes with the call without adding one, so dropping the
    // entry from samples gives that reference back.
    void DeliverSample(IMediaSample* s) override { samples.push_back(ComPtr<IMediaSample>::Adopt(s)); }
    void EmergencyStop() override {
        ++emergency_stops;
        // Clearing the list releases the kept samples, so their buffers can be used again.
        if (frees_on_stop) samples.clear();
    }
    // Reads the first 16 bytes as four little-endian words: the bytes 33 12 78 87 give 0x87781233.
    // The top byte is widened to unsigned before its shift, so it cannot run into the sign bit of
    // an int. The sample must have at least 16 bytes.
    std::vector<uint32_t> Words(size_t i) {
        uint8_t* p = nullptr;
        samples[i]->GetPointer(&p);
        std::vector<uint32_t> w(4);
        for (size_t k = 0; k < 4; ++k) w[k] = p[4 * k] | p[4 * k + 1] << 8 | p[4 * k + 2] << 16 | uint32_t(p[4 * k + 3]) << 24;
        return w;
    }
    // Tells a marker by its length alone, which works as long as no run of packs has that length.
    bool IsMarker(size_t i) { return samples[i]->GetActualDataLength() == kMarkerLength; }

    std::vector<ComPtr<IMediaSample>> samples;
    int emergency_stops = 0;
    bool frees_on_stop = false;
};

// The tag fills the whole pack before the headers go in, so a byte well past them, such as offset
// 100, still tells which pack it was. At offset 14 comes either a system header or the start code
// of a video packet.
std::vector<uint8_t> DumpPack(uint8_t tag, bool system_header) {
    std::vector<uint8_t> p(kPackSize, tag);
    const uint8_t head[] = {0, 0, 1, 0xBA};
    std::memcpy(p.data(), head, 4);
    if (system_header) {
        const uint8_t sh[] = {0, 0, 1, 0xBB, 0, 12};
        std::memcpy(p.data() + 14, sh, 6);
    } else {
        p[14] = p[15] = 0, p[16] = 1, p[17] = 0xE0;
    }
    return p;
}

struct Dump {
    ComPtr<EncDump> filter = MakeObject<EncDump>();
    ComPtr<IMemInputPin> in;
    ComPtr<MemAllocator> feed = MemAllocator::Create();
    SinkDouble sink;

    Dump() {
        ComPtr<IPin> pin;
        filter->FindPin("in", pin.put());
        in = pin.As<IMemInputPin>();
        // One buffer, big enough for 16 packs and 100 bytes more, the largest run and the largest
        // extra that the tests use.
        ALLOCATOR_PROPERTIES want{1, 16 * 2048 + 100, 1, 0}, got{};
        feed->SetProperties(&want, &got);
        feed->Commit();
        filter->Attach(nullptr, &sink);
        filter->Pause();
    }
    // Stop can still deliver a pending sample; it runs before the members are destroyed, so the
    // sink is there to take it.
    ~Dump() { filter->Stop(); }
    // The extra bytes count in the sample's length but are not written, which makes a part pack at
    // the end. The sample is released on return, so the single buffer is free for the next call.
    void Feed(const std::vector<std::vector<uint8_t>>& packs, int32_t extra = 0) {
        ComPtr<IMediaSample> s;
        ASSERT_EQ(S_OK, feed->GetBuffer(s.put(), nullptr, nullptr, 0));
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        int32_t n = 0;
        for (const auto& pk : packs) std::memcpy(p + n, pk.data(), kPackSize), n += kPackSize;
        s->SetActualDataLength(n + extra);
        EXPECT_EQ(S_OK, in->Receive(s.get()));
    }
};

TEST(EncDump, GathersPacksIntoSamplesStartingAtSystemHeaders) {
    Dump d;
    std::vector<std::vector<uint8_t>> run;
    for (int i = 0; i < 16; ++i) run.push_back(DumpPack(static_cast<uint8_t>(i), false));
    // Sixteen of these twenty packs fill the first sample and four stay pending. Pack 20 has a
    // system header and pushes those four out, then pack 22 pushes out 20 and 21 and stays pending
    // itself until Run.
    d.Feed(run);
    d.Feed({DumpPack(16, false), DumpPack(17, false), DumpPack(18, false), DumpPack(19, false)});
    ASSERT_EQ(1u, d.sink.samples.size());  // 16 packs fill a sample
    EXPECT_EQ(32768, d.sink.samples[0]->GetActualDataLength());
    // A system header starts a new sample even after one pack.
    d.Feed({DumpPack(20, true), DumpPack(21, false), DumpPack(22, true)});
    ASSERT_EQ(3u, d.sink.samples.size());
    EXPECT_EQ(4 * 2048, d.sink.samples[1]->GetActualDataLength());
    EXPECT_EQ(2 * 2048, d.sink.samples[2]->GetActualDataLength());
    uint8_t* p = nullptr;
    d.sink.samples[2]->GetPointer(&p);
    EXPECT_EQ(20, p[100]);
    EXPECT_EQ(21, p[2048 + 100]);
    // Run hands a part-filled sample on at once, Stop likewise.
    d.filter->Run(0);
    ASSERT_EQ(4u, d.sink.samples.size());
    EXPECT_EQ(2048, d.sink.samples[3]->GetActualDataLength());
    d.Feed({DumpPack(23, false)});
    d.filter->Stop();
    ASSERT_EQ(5u, d.sink.samples.size());
    EXPECT_EQ(2048, d.sink.samples[4]->GetActualDataLength());
}

TEST(EncDump, PollsReceivedPacksAndIgnoresAPartPack) {
    Dump d;
    EXPECT_EQ(S_FALSE, d.filter->PollReceived());
    d.Feed({DumpPack(1, true), DumpPack(2, false)}, 100);
    // The first poll reports the packs and clears the state, so a second poll with nothing new
    // gives S_FALSE.
    EXPECT_EQ(S_OK, d.filter->PollReceived());
    EXPECT_EQ(S_FALSE, d.filter->PollReceived());
    d.filter->Stop();
    ASSERT_EQ(1u, d.sink.samples.size());
    EXPECT_EQ(2 * 2048, d.sink.samples[0]->GetActualDataLength());
}

TEST(EncDump, LosesThePackAndSendsOneMarkerWhenNoBufferComes) {
    Dump d;
    // An attached allocator whose only buffer is taken.
    ComPtr<MemAllocator> attached = MemAllocator::Create();
    // The held sample takes the only buffer, so the attached allocator has none to give and the
    // filter must go on with other buffers.
    ALLOCATOR_PROPERTIES want{1, 32768, 1, 0}, got{};
    attached->SetProperties(&want, &got);
    attached->Commit();
    ComPtr<IMediaSample> held;
    attached->GetBuffer(held.put(), nullptr, nullptr, 0);
    d.filter->Attach(attached.get(), &d.sink);
    // Each pack has a system header and so pushes out the one before it: 48 feeds give 47 samples.
    for (int i = 0; i < 48; ++i) d.Feed({DumpPack(static_cast<uint8_t>(i), true)});
    EXPECT_EQ(47u, d.sink.samples.size());  // the 48th is still being filled
    d.Feed({DumpPack(200, true)});                // the 48th goes out; no buffer for this one
    ASSERT_EQ(49u, d.sink.samples.size());
    EXPECT_TRUE(d.sink.IsMarker(48));
    // The second and third words are the two values of the notification, as with Notify(3, 0) in
    // the last test.
    EXPECT_EQ((std::vector<uint32_t>{0x87781233, 1, 0x87780028, 0}), d.sink.Words(48));
    for (size_t i = 0; i < 48; ++i) EXPECT_FALSE(d.sink.IsMarker(i));
    EXPECT_EQ(0, d.sink.emergency_stops);
    // The lost pack was not counted; the next one goes into a freed buffer.
    d.sink.samples.erase(d.sink.samples.begin());
    EXPECT_EQ(S_OK, d.filter->PollReceived());
    d.Feed({DumpPack(201, true)});
    d.filter->Stop();
    EXPECT_EQ(2048, d.sink.samples.back()->GetActualDataLength());
}

// Sixteen markers kept by the sink use up the marker buffers. If an emergency stop frees them, the
// next try succeeds after one stop and its marker is the only sample left; if not, the filter
// gives up after three stops and the 16 stay.
TEST(EncDump, MarkerGivesUpAfterEmergencyStopsThatFreeNothing) {
    for (bool frees : {false, true}) {
        SCOPED_TRACE(frees);
        Dump d;
        d.sink.frees_on_stop = frees;
        // Short waits and few tries keep the failing pass quick.
        d.filter->SetRetrySchedule({.marker_attempts = 3, .marker_sleep_ms = 1, .emergency_stops = 3});
        for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(S_OK, d.filter->Notify(4097, i));
        EXPECT_EQ(frees ? S_OK : E_FAIL, d.filter->Notify(1, 2));
        EXPECT_EQ(frees ? 1 : 3, d.sink.emergency_stops);
        EXPECT_EQ(frees ? 1u : 16u, d.sink.samples.size());
    }
    // The marker sink interface is the same operation, on the filter and its pin.
    Dump d;
    ComPtr<IPin> pin;
    d.filter->FindPin("in", pin.put());
    ComPtr<IMarkerNotify> relay = pin.As<IMarkerNotify>();
    ASSERT_TRUE(relay);
    EXPECT_EQ(S_OK, relay->Notify(3, 0));
    ASSERT_EQ(1u, d.sink.samples.size());
    EXPECT_EQ((std::vector<uint32_t>{0x87781233, 3, 0, 0}), d.sink.Words(0));
}

}  // namespace
}  // namespace kiso::vr
