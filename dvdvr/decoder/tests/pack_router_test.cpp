/*
 * Tests the way of a pack from the router's queue to its output: the router sorts packs by stream,
 * the timeline turns their PTS into play times, and the still buffers keep an I-picture for
 * grabbing when decoders render in hardware. A fake filter stands in as the sink; it records the
 * route and data address of each pack and can block the router inside a call. Tests queue samples
 * over their own bytes and wait for the router to drain before looking at results, so the bytes
 * must outlive the samples. Timeline and picture scanner are also tested alone, without a router.
 */
#include "dvdvr/decoder/pack_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/decoder/pack_allocator.h"
#include "dvdvr/decoder/still/thumbnail_decoder.h"

namespace kiso::playback {
namespace {

using namespace com;
using Bytes = std::vector<uint8_t>;
// Times are in 100 ns units, so 90000 ticks of a 90 kHz PTS make one kSecond.
constexpr REFERENCE_TIME kSecond = media::kUnitsPerSecond;
constexpr REFERENCE_TIME kLatency = PackTimeline::kDefaultLatency;

// A 2048-byte pack: optional system header, one PES packet of `stream`
// (with `sub` as its first payload byte when not negative) and a PTS when
// pts is not 0; padding behind it.
Bytes MakePack(uint8_t stream, int sub = -1, uint32_t pts = 0, bool system_header = false, Bytes payload = {}) {
    Bytes p = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    if (system_header) p.insert(p.end(), {0x00, 0x00, 0x01, 0xBB, 0x00, 0x00});
    // The two zeros behind the stream id are the packet length, filled in once the size is final.
    // The flag 0x80 announces a PTS, and the 5 is the size of the header data that carries it.
    Bytes pes = {0x00, 0x00, 0x01, stream, 0, 0, 0x81, static_cast<uint8_t>(pts ? 0x80 : 0), static_cast<uint8_t>(pts ? 5 : 0)};
    if (pts) {
        const uint64_t t = pts;
        // The PTS is spread over five bytes in groups of 3, 15 and 15 bits, each closed by a
        // marker bit of 1. For 90000 the bytes are 21 00 05 BF 21.
        pes.insert(pes.end(), {static_cast<uint8_t>(0x21 | (t >> 29 & 0x0E)), static_cast<uint8_t>(t >> 22),
                               static_cast<uint8_t>(t >> 14 | 1), static_cast<uint8_t>(t >> 7),
                               static_cast<uint8_t>(t << 1 | 1)});
    }
    if (sub >= 0) pes.push_back(static_cast<uint8_t>(sub));
    pes.insert(pes.end(), payload.begin(), payload.end());
    const size_t room = 2048 - p.size() - 6;
    // Short packets are filled with zeros to 30 bytes and long ones cut to what the pack has left.
    // With the 14-byte pack header alone, room is 2028 and a packet can take 2034 bytes in all.
    pes.resize(std::max(pes.size(), size_t{30}), 0);
    if (pes.size() - 6 > room) pes.resize(room + 6);
    const size_t length = pes.size() - 6;
    pes[4] = static_cast<uint8_t>(length >> 8), pes[5] = static_cast<uint8_t>(length);
    p.insert(p.end(), pes.begin(), pes.end());
    const size_t pad = 2048 - p.size();
    // A padding packet needs 6 bytes for its own header. Behind a 30-byte packet pad is 2048 - 44
    // = 2004, so its length field says 1998.
    if (pad >= 6) {
        p.insert(p.end(), {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>((pad - 6) >> 8), static_cast<uint8_t>(pad - 6)});
        p.resize(2048, 0xFF);
    }
    return p;
}

// Samples over test-owned bytes.
class Samples {
public:
    // Without the Commit each Over would fail with VFW_E_NOT_COMMITTED.
    explicit Samples(int32_t count = 512) { EXPECT_EQ(allocator_->Commit(), S_OK); }
    // The sample points at the caller's bytes and copies nothing, so they must stay in place until
    // it is released. With all 512 packs in use the call waits for one to come back.
    ComPtr<media::IMediaSample> Over(Bytes& bytes) {
        ComPtr<media::IMediaSample> s;
        EXPECT_EQ(allocator_->GetPackSample(s.put(), bytes.data(), static_cast<int32_t>(bytes.size())), S_OK);
        return s;
    }

private:
    ComPtr<PackAllocator> allocator_ = PackAllocator::Create(nullptr, 512);
};

// The router calls in on its own thread while the test looks on, so the clock and the running flag
// are atomic and the rest is guarded by mu.
class FakeFilter : public PackRouter::Sink {
public:
    REFERENCE_TIME StreamTime() override { return now.load(); }
    bool IsRunning() override { return running.load(); }
    void QueueOn(PackRoute route, ComPtr<media::IMediaSample> sample) override {
        // The arrival is announced before the gate is waited for, so a test can know that the
        // router is stuck here. The wait gives up mu, which lets OpenGate and Routed in meanwhile.
        // The pack is recorded only after the gate opens, and its sample is released on return.
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !gate_closed; });
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        routed.emplace_back(route, p);
    }
    std::vector<std::pair<PackRoute, uint8_t*>> Routed() {
        std::lock_guard lock(mu);
        return routed;
    }

    void CloseGate() {
        std::lock_guard lock(mu);
        gate_closed = true;
        // Cleared so that WaitEntered answers for a call made after the gate closed, not for an
        // earlier one.
        entered = false;
    }
    void OpenGate() {
        std::lock_guard lock(mu);
        gate_closed = false;
        cv.notify_all();
    }
    bool WaitEntered() {
        std::unique_lock lock(mu);
        // The time limit turns a router that never calls into a failed test instead of a hang.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
    }

    std::condition_variable cv;
    bool gate_closed = false;
    bool entered = false;
    std::atomic<REFERENCE_TIME> now{0};
    std::atomic<bool> running{true};
    std::mutex mu;
    std::vector<std::pair<PackRoute, uint8_t*>> routed;
};

// The router keeps to the other members, so it is declared last: it is built after them and
// destroyed first, before the sink and the sample pool go.
struct RouterFixture {
    explicit RouterFixture(bool dxva = false) : dxva_on(dxva) {}
    FakeFilter filter;
    PackTimeline timeline;
    StillBuffers stills;
    std::atomic<bool> dxva_on;
    Samples samples;
    // The flag is read at each call through the fixture's address, so the fixture must stay where
    // it was built.
    PackRouter router{filter, timeline, stills, [this] { return dxva_on.load(); }};
};

// The cases sit on the edges of the ranges: sub-streams 0x20 to 0x3F are sub-pictures and 0x80 to
// 0xBF audio, while 0x1F and 0xC0 next to them go nowhere.
TEST(PackRouter, RoutesEachPackByItsStream) {
    struct Case {
        uint8_t stream;
        int sub;
        PackRoute route;
    };
    const Case cases[] = {
        {0xE0, -1, PackRoute::Video},       {0xBD, 0x20, PackRoute::SubPicture}, {0xBD, 0x3F, PackRoute::SubPicture},
        {0xBD, 0x80, PackRoute::Audio},     {0xBD, 0x9F, PackRoute::Audio},      {0xBD, 0xA0, PackRoute::Audio},
        {0xBD, 0xBF, PackRoute::Audio},     {0xBD, 0xC0, PackRoute::None},       {0xBD, 0x1F, PackRoute::None},
        {0xC0, -1, PackRoute::Audio},       {0xC1, -1, PackRoute::Audio},        {0xD0, -1, PackRoute::Audio},
        {0xD1, -1, PackRoute::Audio},       {0xC2, -1, PackRoute::None},         {0xBF, 0x00, PackRoute::None},
        {0xBE, -1, PackRoute::None},        {0xE1, -1, PackRoute::None},
    };
    RouterFixture f;
    std::vector<Bytes> packs;
    for (const Case& c : cases) packs.push_back(MakePack(c.stream, c.sub, 9000));
    packs.push_back(MakePack(0xE0));
    packs.back()[3] = 0xB9;  // not a pack
    for (Bytes& p : packs) f.router.Queue(f.samples.Over(p));
    ASSERT_TRUE(f.router.WaitDrained());
    std::vector<std::pair<PackRoute, uint8_t*>> expect;
    // Packs and cases share their index, and the broken pack at the end has no case, so it must
    // not appear. Comparing whole lists also checks that the order of queuing is kept.
    for (size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].route != PackRoute::None) expect.emplace_back(cases[i].route, packs[i].data());
    EXPECT_EQ(f.filter.Routed(), expect);
}

TEST(PackRouter, ParkedRoutingHoldsThePacksAndEndsDrains) {
    RouterFixture f;
    // Parked before the pack is queued; otherwise the router could pass it on before Pending is
    // read.
    f.router.EnableRouting(false);
    Bytes pack = MakePack(0xE0, -1, 9000);
    f.router.Queue(f.samples.Over(pack));
    EXPECT_FALSE(f.router.WaitDrained());  // returns at once while parked
    EXPECT_EQ(f.router.Pending(), 1u);
    EXPECT_TRUE(f.filter.Routed().empty());

    // A stopped filter ends a drain while its sink holds the router.
    f.filter.CloseGate();
    // The gate is closed before routing starts, so the pack is caught in the sink and the drain
    // cannot finish by itself.
    f.router.EnableRouting(true);
    ASSERT_TRUE(f.filter.WaitEntered());
    f.router.SetStopped(true);
    EXPECT_FALSE(f.router.WaitDrained());
    f.router.SetStopped(false);
    f.filter.OpenGate();
    EXPECT_TRUE(f.router.WaitDrained());
    EXPECT_EQ(f.filter.Routed().size(), 1u);
}

// A dropped pack counts as handled: the drain succeeds although the sink got nothing.
TEST(PackRouter, FreeRunningDropsPacksWhileNotRunning) {
    RouterFixture f;
    f.timeline.SetFreeRunning(true);
    f.filter.running = false;
    Bytes pack = MakePack(0xE0, -1, 9000);
    f.router.Queue(f.samples.Over(pack));
    EXPECT_TRUE(f.router.WaitDrained());
    EXPECT_TRUE(f.filter.Routed().empty());
}

// --- time stamps ---------------------------------------------------------

struct Step {
    REFERENCE_TIME now;
    uint32_t pts;              // 90 kHz
    REFERENCE_TIME start;      // expected, relative to now; -1: no time
};

struct StampCase {
    const char* name;
    bool free_running;
    int32_t speed;
    REFERENCE_TIME window_start, window_end;
    std::vector<Step> steps;
};

// After the first pack the PTS jumps to 50 s, outside the window. Ten such packs each play two
// latencies after now and leave the window alone; the eleventh, at 50.1 s, moves it and plays one
// latency after now. The last one, 0.1 s later, is then spaced from it as usual.
std::vector<Step> TenMissesThenAMove() {
    std::vector<Step> steps = {{0, 45000, kLatency}};  // 0.5 s, inside [0, 1 s]
    for (int i = 0; i < 10; ++i) steps.push_back({kSecond + i, 4500000 + 900u * i, 2 * kLatency});
    steps.push_back({2 * kSecond, 4509000, kLatency});
    steps.push_back({2 * kSecond, 4509000 + 9000, kLatency + kSecond / 10});  // inside the moved window
    return steps;
}

// Some expected values worked out: at speed 4000 a PTS step of 1 s becomes 0.25 s, while 2000
// forward leaves it at 1 s and -2000 halves it. In the case 6 s ahead, 108000 lies 0.2 s after the
// anchor at time 0; seen from -6 s that is latency + 6.2 s, too far, so the timeline anchors anew.
// The open window end lies about one second below the largest time, so adding a little more would
// overflow.
TEST(PackTimeline, StampsPacksAsTheModeAsks) {
    const StampCase cases[] = {
        {"no PTS", false, 1000, 0, 100 * kSecond, {{kSecond, 0, -1}, {kSecond, 90000, kLatency}}},
        {"first plays one latency after now", false, 1000, 0, 100 * kSecond,
         {{5 * kSecond, 90000, kLatency}, {5 * kSecond, 135000, kLatency + kSecond / 2}}},
        {"free running re-anchors on a jump", true, 1000, 0, 0,
         {{kSecond, 90000, kLatency}, {kSecond, 99000, kLatency + kSecond / 10},
          {kSecond, 990000, kLatency}}},
        {"free running re-anchors beyond 6 s ahead", true, 1000, 0, 0,
         {{0, 90000, kLatency}, {-6 * kSecond, 108000, kLatency}}},
        {"ten misses, then the window moves", false, 1000, 0, kSecond, TenMissesThenAMove()},
        {"speed 2000 keeps the spacing", false, 2000, 0, 100 * kSecond,
         {{0, 90000, kLatency}, {0, 180000, kLatency + kSecond}}},
        {"speed 4000 quarters it", false, 4000, 0, 100 * kSecond,
         {{0, 90000, kLatency}, {0, 180000, kLatency + kSecond / 4}}},
        {"reverse spreads it too", false, -2000, 0, 100 * kSecond,
         {{0, 180000, kLatency}, {0, 90000, kLatency + kSecond / 2}}},
        {"never more than 6 s ahead", false, 1000, 0, 100 * kSecond,
         {{0, 90000, kLatency}, {0, 90000 * 11, 6 * kSecond}}},
        {"an open window end does not overflow", false, 1000, 0, 0x7FFFFFFFFF676970,
         {{0, 90000, kLatency}, {0, 0xFFFFFFF0u, 6 * kSecond}}},
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One timeline serves all steps of a case, since the later ones depend on the anchor and
        // the misses left by the earlier ones.
        PackTimeline t;
        t.SetFreeRunning(c.free_running);
        t.SetSpeed(c.speed);
        t.SetPlayWindow(c.window_start, c.window_end);
        Samples samples;
        int n = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(n++);
            Bytes pack = MakePack(0xE0, -1, s.pts);
            // Declared after its bytes, so it is released before they are.
            ComPtr<media::IMediaSample> sample = samples.Over(pack);
            // A PTS argument of 0 makes the timeline take the one in the pack.
            t.Stamp(sample.get(), 0, s.now);
            REFERENCE_TIME start = 0, stop = 0;
            // A pack without a PTS gets neither a time nor a sync point, and it does not anchor
            // the timeline.
            if (s.start < 0) {
                EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
                EXPECT_NE(sample->IsSyncPoint(), S_OK);
                EXPECT_FALSE(t.Anchored());
                continue;
            }
            ASSERT_EQ(sample->GetTime(&start, &stop), S_OK);
            EXPECT_EQ(start - s.now, s.start);
            EXPECT_EQ(stop - start, kSecond / 2);
            EXPECT_EQ(sample->IsSyncPoint(), S_OK);
        }
    }
}

// Both packs carry 90000. Only the explicit 180000 can put the second one a second behind the
// first; with its own PTS it would start at kLatency.
TEST(PackTimeline, AnExplicitPtsAndTheBaseSetTheTime) {
    PackTimeline t;
    t.SetPtsBase(kSecond);
    t.SetPlayWindow(0, 100 * kSecond);
    Samples samples;
    Bytes a = MakePack(0xE0, -1, 90000), b = MakePack(0xE0, -1, 90000);
    ComPtr<media::IMediaSample> first = samples.Over(a), second = samples.Over(b);
    t.Stamp(first.get(), 0, 0);
    EXPECT_EQ(t.GetTimelineAnchor(), 0);  // 1 s less the base
    t.Stamp(second.get(), 180000, 0);     // 2 s
    REFERENCE_TIME start = 0, stop = 0;
    ASSERT_EQ(second->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, kLatency + kSecond);
    t.Unanchor();
    EXPECT_FALSE(t.Anchored());
}

// The position is base plus the time since the origin, scaled by the speed. The pack stamped at 0
// puts the origin at kLatency, so 3 s later at speed 2000 it is 10 + 6 = 16 s.
TEST(PackTimeline, PositionRunsAtTheSpeed) {
    PackTimeline t;
    t.SetPlayWindow(0, 100 * kSecond);
    const REFERENCE_TIME base = 10 * kSecond, current = 12 * kSecond;
    t.SetPosition(&current, &base, true, 0);
    EXPECT_EQ(t.GetPosition(5 * kSecond), current);  // unanchored: the elapsed time set
    Samples samples;
    Bytes pack = MakePack(0xE0, -1, 90000);
    t.Stamp(samples.Over(pack).get(), 0, 0);
    EXPECT_EQ(t.GetPosition(kLatency / 2), base);  // before the origin
    t.SetSpeed(2000);
    EXPECT_EQ(t.GetPosition(kLatency + 3 * kSecond), base + 6 * kSecond);
    t.SetSpeed(-1000);
    // In reverse the position stays at base instead of running back to 7 s.
    EXPECT_EQ(t.GetPosition(kLatency + 3 * kSecond), base);
    t.SetSpeed(1000);
    // The clock now counts from 10 s with no latency added, so 11 s gives one second past base.
    t.RestartPositionClock(10 * kSecond);
    EXPECT_EQ(t.GetPosition(11 * kSecond), base + kSecond);
    t.SetLatency(500);
    // Null pointers keep the base set before. The clock starts one latency of 500 ms after 20 s,
    // so at 21 s only half a second has passed.
    t.SetPosition(nullptr, nullptr, false, 20 * kSecond);
    EXPECT_EQ(t.GetPosition(21 * kSecond), base + kSecond / 2);
}

// Results past either end of the range stick to that end instead of wrapping round. Scaling rounds
// toward zero, so -1.5 becomes -1. The still wait is cut to whole milliseconds, 239998 units
// giving 23, and lies between 0 for a time already past and 1000.
TEST(PackTimeline, SaturatingArithmetic) {
    constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
    constexpr REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();
    EXPECT_EQ(SaturatingAdd(0x7FFFFFFFFF676970, 15'000'000), kMax);
    EXPECT_EQ(SaturatingAdd(kMin, -1), kMin);
    EXPECT_EQ(SaturatingSub(kMin, 1), kMin);
    EXPECT_EQ(SaturatingSub(kMax, -1), kMax);
    EXPECT_EQ(SaturatingScale(kMax / 2, 4000, 1000), kMax);
    EXPECT_EQ(SaturatingScale(kMax / 2, -4000, 1000), kMin);
    EXPECT_EQ(SaturatingScale(-3, 1000, 2000), -1);
    EXPECT_EQ(StillWaitMs(5 * kSecond, 0), 1000u);
    EXPECT_EQ(StillWaitMs(0, 5 * kSecond), 0u);
    EXPECT_EQ(StillWaitMs(1'239'999, 1'000'001), 23u);
}

// --- still buffers ---------------------------------------------------------

TEST(PictureEndScanner, FindsTheStartOfAPictureThatIsNotAnI) {
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        std::string answers;
    };
    const Case cases[] = {
        {"I then P", {{0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x55, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x55}}, "y"},
        {"I only", {{0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x55}, {0x55, 0x55}}, "nn"},
        {"type byte in the next pack", {{0x55, 0x00, 0x00, 0x01, 0x00}, {0x00, 0x10, 0x55}}, "ny"},
        {"one byte left", {{0x55, 0x00, 0x00, 0x01, 0x00, 0x00}, {0x18, 0x55}}, "ny"},
        {"split I picture", {{0x00, 0x00, 0x01, 0x00}, {0x00, 0x08}, {0x55}}, "nnn"},
        {"split start code", {{0x55, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x10}}, "ny"},
        {"B picture", {{0x00, 0x00, 0x01, 0x00, 0x00, 0x18}}, "y"},
        {"empty payloads", {{}, {0x00, 0x00, 0x01, 0x00}, {}, {0x00, 0x10}}, "nnny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureEndScanner scanner;
        // One letter for each payload, so the string also shows at which payload the picture was
        // noticed.
        std::string answers;
        for (const Bytes& p : c.payloads) answers += scanner.StartsNonIPicture(p.data(), p.size()) ? 'y' : 'n';
        EXPECT_EQ(answers, c.answers);
    }
}

// A tail shorter than a pack is left out, and a file that can't be opened gives an empty list, so
// callers check the size first.
std::vector<Bytes> ReadPacks(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(f), {}};
    std::vector<Bytes> packs;
    for (size_t at = 0; at + 2048 <= file.size(); at += 2048)
        packs.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 2048));
    return packs;
}

// The first I-picture of the video packs in [from, to), as the still
// decoder makes it.
BitmapPtr DecodeVideoPacks(const std::vector<Bytes>& packs, size_t from, size_t to) {
    Bytes video;
    for (size_t i = from; i < to && i < packs.size(); ++i) {
        PackParser p;
        p.AttachPack(packs[i].data(), packs[i].size());
        // Whole packs are joined, headers included, not just their payloads.
        if (p.IsVideo()) video.insert(video.end(), packs[i].begin(), packs[i].end());
    }
    return still::DecodeStillBitmap(video.data(), video.size(), 0, 0, 3, nullptr);
}

// A missing bitmap equals nothing, not even another missing one. The sizes are compared before the
// bits.
bool SameBitmap(const BitmapPtr& a, const BitmapPtr& b) {
    return a && b && a->Width() == b->Width() && a->Height() == b->Height() &&
           std::equal(a->Bits(), a->Bits() + a->ImageSize(), b->Bits());
}

// Draining before return means that the still buffers have seen the whole range when the caller
// grabs. A failed ASSERT here leaves only this helper, not the test.
void RouteRange(RouterFixture& f, std::vector<Bytes>& packs, size_t from, size_t to) {
    for (size_t i = from; i < to && i < packs.size(); ++i) f.router.Queue(f.samples.Over(packs[i]));
    ASSERT_TRUE(f.router.WaitDrained());
}

TEST(StillBuffers, HoldTheLastWholeIPictureWhenDecodersRenderInHardware) {
    std::vector<Bytes> packs = ReadPacks(PLAYBACK_TEST_DATA "/ntsc_dvd_halfsecond.mpg");
    ASSERT_GT(packs.size(), 10u);
    BitmapPtr still;
    REFERENCE_TIME gop_start = 0;
    {
        // With hardware rendering off, the same packs leave no still behind.
        RouterFixture off(false);
        RouteRange(off, packs, 0, packs.size());
        EXPECT_EQ(off.stills.Grab(&still, &gop_start), S_FALSE);
        EXPECT_FALSE(still);
    }
    RouterFixture on(true);
    RouteRange(on, packs, 0, 3);
    EXPECT_EQ(on.stills.Grab(&still, &gop_start), S_FALSE);  // the I-picture is not whole yet
    EXPECT_GT(on.stills.FillingCount(), 0u);
    RouteRange(on, packs, 3, packs.size());
    ASSERT_EQ(on.stills.Grab(&still, &gop_start), S_OK);
    EXPECT_TRUE(SameBitmap(still, DecodeVideoPacks(packs, 0, packs.size())));
    PackParser first_video;
    for (const Bytes& p : packs) {
        first_video.AttachPack(p.data(), p.size());
        // Leaves the parser attached to the first video pack, whose PTS is the expected start.
        if (first_video.IsVideo()) break;
    }
    // From 90 kHz to 100 ns units: 90000 * 1000 / 9 = 10000000. The PTS is widened first because
    // the product would overflow 32 bits from about 48 s on.
    EXPECT_EQ(gop_start, REFERENCE_TIME{first_video.Pts()} * 1000 / 9);
    // Every video pack still reached the video output.
    size_t video = 0;
    for (const auto& [route, data] : on.filter.Routed()) video += route == PackRoute::Video;
    EXPECT_EQ(video, static_cast<size_t>(std::count_if(packs.begin(), packs.end(), [](const Bytes& p) {
                  PackParser parser;
                  parser.AttachPack(p.data(), p.size());
                  return parser.IsVideo();
              })));
}

// The hold is set after the first unit, so the grab after the second must still give the first
// unit's picture. The third unit is routed without a new hold and its picture takes over.
TEST(StillBuffers, HoldKeepsThePictureCompleteBeforeIt) {
    std::vector<Bytes> packs = ReadPacks(SHARED_TEST_DATA "/ntsc_cgop.mpg");
    std::vector<size_t> units;  // packs with a system header start the units
    for (size_t i = 0; i < packs.size(); ++i) {
        PackParser p;
        p.AttachPack(packs[i].data(), packs[i].size());
        if (p.HasSystemHeader()) units.push_back(i);
    }
    // Three units are routed, and the start of the fourth marks the end of the third.
    ASSERT_GE(units.size(), 4u);
    const BitmapPtr first = DecodeVideoPacks(packs, units[0], units[1]);
    const BitmapPtr third = DecodeVideoPacks(packs, units[2], units[3]);
    ASSERT_TRUE(first && third);
    // If the two pictures were alike, the comparisons below could not tell a kept still from a
    // replaced one.
    ASSERT_FALSE(SameBitmap(first, third));

    RouterFixture f(true);
    RouteRange(f, packs, units[0], units[1]);
    f.stills.Hold();
    RouteRange(f, packs, units[1], units[2]);
    BitmapPtr still;
    REFERENCE_TIME gop_start = 0;
    ASSERT_EQ(f.stills.Grab(&still, &gop_start), S_OK);
    EXPECT_TRUE(SameBitmap(still, first));
    RouteRange(f, packs, units[2], units[3]);  // the hold was used up
    ASSERT_EQ(f.stills.Grab(&still, &gop_start), S_OK);
    EXPECT_TRUE(SameBitmap(still, third));
}

// Feeds packs while one thread parks and restarts routing and another changes the timeline and
// grabs stills. In the end each routable pack must have reached the sink exactly once, however the
// threads interleave.
TEST(PackRouterThreads, RoutingParkingDrainsAndSettersRaceCleanly) {
    std::vector<Bytes> file = ReadPacks(PLAYBACK_TEST_DATA "/ntsc_dvd_halfsecond.mpg");
    ASSERT_FALSE(file.empty());
    constexpr int kRounds = 6;
    std::vector<Bytes> packs;
    for (int r = 0; r < kRounds; ++r) packs.insert(packs.end(), file.begin(), file.end());
    size_t routable = 0;
    for (const Bytes& p : packs) {
        PackParser parser;
        parser.AttachPack(p.data(), p.size());
        routable += RouteOf(parser) != PackRoute::None;
    }
    RouterFixture f(true);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // The pool has fewer samples than may be queued here, so the feeder can wait in Over until
        // the router releases some. While routing is parked that lasts until the switcher enables
        // it again.
        for (Bytes& p : packs) f.router.Queue(f.samples.Over(p));
    });
    std::thread switcher([&] {
        for (int i = 0; i < 3 && !done; ++i) {
            f.router.EnableRouting(false);
            f.router.WaitDrained();
            f.router.EnableRouting(true);
        }
    });
    std::thread caller([&] {
        // This pack is stamped but never queued, so it does not add to the routed count.
        Bytes own = MakePack(0xE0, -1, 90000);
        ComPtr<media::IMediaSample> sample = f.samples.Over(own);
        for (int i = 0; !done; ++i) {
            f.timeline.Stamp(sample.get(), 90000 + 3003 * i, f.filter.now.load());
            f.timeline.SetSpeed(i % 2 ? 2000 : 1000);
            f.timeline.GetPosition(f.filter.now.fetch_add(1000));
            if (i % 50 == 0) {
                f.timeline.SetPosition(nullptr, nullptr, true, f.filter.now.load());
                f.stills.Hold();
                BitmapPtr still;
                REFERENCE_TIME gop_start = 0;
                f.stills.Grab(&still, &gop_start);
            }
            std::this_thread::yield();
        }
    });
    feeder.join();
    switcher.join();
    f.router.EnableRouting(true);
    // Only EXPECT is used while threads run: an ASSERT would return with the caller still
    // joinable, which ends the program.
    EXPECT_TRUE(f.router.WaitDrained());
    // Set only after the drain, so that the caller's setters and grabs go on as long as packs are
    // being routed.
    done = true;
    caller.join();
    EXPECT_EQ(f.filter.Routed().size(), routable);
}

}  // namespace
}  // namespace kiso::playback
