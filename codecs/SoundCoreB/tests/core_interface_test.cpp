#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codecs/SoundCoreB/multiplexer.h"
#include "codecs/SoundCoreB/tests/mux_test_support.h"
#include "codecs/stream_core.h"
#include "platform/dynlib/dynlib.h"

namespace kiso::mux {
namespace {

using testing::ChunkPacketizer;
using testing::Pattern;
using testing::RecordingSink;

// The caller's output is a plain function; it reports to the test's sink.
RecordingSink* g_output = nullptr;
// A plain function carries no state, so it reads g_output; an OutputScope must be alive whenever a
// unit is delivered.
int32_t Output(StreamCoreUnit* units, int32_t count) { return g_output->take(units, count); }

// Sets the global sink for its lifetime. There is one pointer, so two scopes must not overlap.
struct OutputScope {
    RecordingSink sink;
    OutputScope() { g_output = &sink; }
    ~OutputScope() { g_output = nullptr; }
};

// The option's value is the function's address itself, not a pointer to a variable holding it.
StreamCoreOption OutputOption() { return {reinterpret_cast<const void*>(&Output), kMuxOptOutput}; }

// The unit points into the string, so the string must outlive it; a temporary must not be passed.
StreamCoreUnit Unit(const std::string& data, size_t at, size_t n, int32_t kind = 2) {
    return StreamCoreUnit{reinterpret_cast<const uint8_t*>(data.data() + at), static_cast<int32_t>(n), 5, kind};
}

// Walks one life cycle from unopened through open, started and flushed to closed, and tries the
// calls that do not belong in each state. The exported functions share one multiplexer state, so
// each expectation depends on the calls above it.
TEST(CoreExports, RefusesCallsOutOfOrderWith202) {
    OutputScope out;
    StreamCoreOption list[] = {OutputOption()};
    const std::string data = "abc";
    StreamCoreUnit u = Unit(data, 0, 3);

    EXPECT_EQ(KVK202010(), kMuxInvalid);
    EXPECT_EQ(KVK202020(&u, 1), kMuxInvalid);
    EXPECT_EQ(KVK202040(), kMuxInvalid);
    EXPECT_EQ(KVK202050(), 0);
    // The failed open leaves the multiplexer closed, which is why the next open with an output
    // succeeds.
    EXPECT_EQ(KVK202000(nullptr, 0), kMuxInvalid);  // no output callback
    ASSERT_EQ(KVK202000(list, 1), 0);
    EXPECT_EQ(KVK202000(list, 1), kMuxInvalid);  // already open
    EXPECT_EQ(KVK202030(&u, 1), kMuxInvalid);    // not started
    EXPECT_EQ(KVK202040(), kMuxInvalid);
    EXPECT_EQ(KisoMuxEndStream(kMuxStreamAudio), kMuxInvalid);
    ASSERT_EQ(KVK202010(), 0);
    EXPECT_EQ(KVK202010(), kMuxInvalid);
    EXPECT_EQ(KisoMuxEndStream(2), kMuxInvalid);  // no such stream
    // A put of no units is accepted once started and does not count as data, so the flush leaves
    // the payload empty.
    ASSERT_EQ(KVK202020(&u, 0), 0);
    ASSERT_EQ(KVK202040(), 0);  // nothing was given: nothing to write
    EXPECT_EQ(KVK202020(&u, 1), kMuxInvalid);  // after the end of the streams
    EXPECT_EQ(KVK202040(), kMuxInvalid);
    EXPECT_EQ(KisoMuxEndStream(kMuxStreamVideo), kMuxInvalid);
    EXPECT_EQ(KVK202050(), 0);
    EXPECT_EQ(KVK202010(), kMuxInvalid);
    EXPECT_EQ(out.sink.payload, "");
}

// Loads the built library and looks each function up by its plain name, which fails if an export
// is missing or its name is mangled. Without the environment variable the test is skipped, not
// failed.
TEST(CoreExports, AreExportedByName) {
    const char* bin = std::getenv("KISO_TEST_BIN");
    if (!bin) GTEST_SKIP() << "KISO_TEST_BIN not set";
    dynlib::Library lib;
    ASSERT_EQ(lib.OpenIn(bin, "SoundCoreB.so"), dynlib::Result::Ok) << lib.error();
    for (const char* name : {"KVK202000", "KVK202010", "KVK202020", "KVK202030", "KVK202040", "KVK202050",
                             "KisoMuxEndStream"}) {
        void* p = nullptr;
        EXPECT_EQ(lib.Symbol(name, &p), dynlib::Result::Ok) << name;
    }
}

// Codes of different stages that mean the same result share one public value, such as 3026, 4008
// and 9003 for 202. The last rows show that 0, -1 and a code outside the table pass through
// unchanged.
TEST(FoldResult, MapsStageCodesToPublicResults) {
    const std::pair<int32_t, int32_t> table[] = {
        {3025, 201}, {4007, 201}, {5008, 201}, {9002, 201}, {14005, 201}, {3026, 202}, {4008, 202},
        {5009, 202}, {9003, 202}, {14006, 202}, {3027, 203}, {-10000, 203}, {3028, 204}, {4009, 204},
        {5010, 204}, {9004, 204}, {14007, 204}, {3029, 205}, {3030, 205}, {0, 0}, {-1, -1}, {18001, 18001}};
    for (auto [code, folded] : table) EXPECT_EQ(FoldResult(code), folded) << code;
}

// --- the open sequence and the flush, with observable routines ---------------

class CountingCopyPesPack final : public PesPackRoutines {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override {
        // Only this stage's own integer keys are read; the values of other keys may have another
        // type.
        for (int32_t i = 0; i < count; ++i)
            if (options[i].key >= 14001 && options[i].key <= 14004)
                ints[options[i].key] = *static_cast<const int32_t*>(options[i].value);
        ++opens;
        return 0;
    }
    int32_t build(const StreamCoreUnit* units, int32_t count, std::span<uint8_t>, UnitList& out) override {
        for (int32_t i = 0; i < count; ++i) out.units[out.count++] = units[i];
        return 0;
    }
    void close() override { ++closes; }
    std::map<int32_t, int32_t> ints;
    int opens = 0, closes = 0;
};

class ForwardSystem final : public SystemStageRoutines {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override {
        // Records the order of the keys as well as their presence, because the tests compare the
        // start and the end of the list.
        keys.clear();
        for (int32_t i = 0; i < count; ++i) {
            keys.push_back(options[i].key);
            if (options[i].key == 3009) {
                const auto* r = static_cast<const int32_t*>(options[i].value);
                // Copies the two rates, video then audio, since the array may not outlast the open
                // call.
                rates = {r[0], r[1]};
            }
            if (options[i].key == 3019) unblock = *static_cast<const double*>(options[i].value);
        }
        sink = FindSink(options, count);
        return 0;
    }
    int32_t start(UnitList& out) override {
        out = UnitList{};
        return 0;
    }
    int32_t put(StreamCoreUnit* units, int32_t count) override { return sink(units, count); }
    int32_t endOfStream() override {
        if (log) log->push_back("end of stream");
        return 0;
    }
    int32_t closing(UnitList& out) override {
        out = UnitList{};
        return 0;
    }
    void close() override { ++closes; }

    std::vector<int32_t> keys;
    std::vector<int32_t> rates;
    double unblock = 0;
    StageSink sink;
    std::vector<std::string>* log = nullptr;
    int closes = 0;
};

// Builds a Multiplexer whose routines the test can still see. The multiplexer owns the routines,
// so the raw pointers are valid only while mux lives. mux is declared last and so destroyed first,
// while the log and the output sink its routines may use still exist.
struct Rig {
    Rig() {
        MuxRoutines r;
        auto v = std::make_unique<ChunkPacketizer>();
        auto a = std::make_unique<ChunkPacketizer>();
        auto p = std::make_unique<CountingCopyPesPack>();
        auto s = std::make_unique<ForwardSystem>();
        // Taken before the moves below, which leave the unique_ptrs empty.
        video = v.get();
        audio = a.get();
        pes = p.get();
        system = s.get();
        video->log = audio->log = system->log = &log;
        video->name = "video";
        audio->name = "audio";
        r.video = std::move(v);
        r.audio = std::move(a);
        r.pes_pack = std::move(p);
        r.system = std::move(s);
        mux = std::make_unique<Multiplexer>(std::move(r));
    }
    OutputScope out;
    ChunkPacketizer* video;
    ChunkPacketizer* audio;
    CountingCopyPesPack* pes;
    ForwardSystem* system;
    std::vector<std::string> log;
    std::unique_ptr<Multiplexer> mux;
};

// Each case gives the caller's options and the rates the system stage must receive. Option 10 is
// scaled by 400, so 15000 becomes 6000000. Option 30 is an index from 1, for 32000, to 14, for
// 384000; 0 and 15 are refused.
TEST(Multiplexer, BuildsTheStageListsFromTheCallersOptions) {
    const int32_t v0 = 0, v1 = 1, v14 = 14, v15 = 15, v15000 = 15000, v3 = 3, v250 = 250, v7 = 7;
    struct Case {
        const char* name;
        std::vector<StreamCoreOption> options;  // besides the output
        int32_t result;
        std::vector<int32_t> rates;
        bool queue_seconds, queue_millis;
    } cases[] = {
        {"defaults", {}, 0, {1150000, 224000}, false, false},
        {"rates given, type 40 ignored", {{&v15000, 10}, {&v1, 30}, {&v7, 40}}, 0, {6000000, 32000}, false, false},
        {"highest audio index", {{&v14, 30}}, 0, {1150000, 384000}, false, false},
        {"audio index 0", {{&v0, 30}}, kMuxInvalid, {}, false, false},
        {"audio index 15", {{&v15, 30}}, kMuxInvalid, {}, false, false},
        {"zero queue durations add nothing", {{&v0, 10010}, {&v0, 10020}}, 0, {1150000, 224000}, false, false},
        {"queue durations", {{&v3, 10010}, {&v250, 10020}}, 0, {1150000, 224000}, true, true},
        {"last entry wins", {{&v0, 30}, {&v14, 30}}, 0, {1150000, 384000}, false, false},
        {"a value missing", {{nullptr, 50}}, kMuxInvalid, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<StreamCoreOption> list = c.options;
        // The output goes last, behind the options under test, so open must find it by key and not
        // by position.
        list.push_back(OutputOption());
        ASSERT_EQ(rig.mux->open(list.data(), static_cast<int32_t>(list.size())), c.result);
        if (c.result != 0) {
            // Whatever was opened is closed again.
            EXPECT_EQ(rig.video->closes, rig.video->opens);
            EXPECT_EQ(rig.audio->closes, rig.audio->opens);
            EXPECT_EQ(rig.pes->closes, rig.pes->opens);
            continue;
        }
        EXPECT_EQ(rig.system->rates, c.rates);
        const auto& k = rig.system->keys;
        // The first three keys are always present and come in this order. The optional ones
        // follow, and the last three are those SystemMuxStage::open appends.
        EXPECT_EQ(std::vector<int32_t>(k.begin(), k.begin() + 3), (std::vector<int32_t>{3008, 3009, 3021}));
        EXPECT_EQ(std::count(k.begin(), k.end(), 3014), c.queue_seconds ? 1 : 0);
        EXPECT_EQ(std::count(k.begin(), k.end(), 3015), c.queue_millis ? 1 : 0);
        EXPECT_EQ(rig.system->unblock, 0.9);
        EXPECT_EQ(std::vector<int32_t>(k.end() - 3, k.end()), (std::vector<int32_t>{3016, 3017, 3018}));
    }
}

// The caller's three switches must arrive at every stage under that stage's own keys. The maps are
// compared whole, so an extra key such as 14003 would fail the test too.
TEST(Multiplexer, HandsTheSwitchesToEveryStage) {
    Rig rig;
    const int32_t one = 1;
    StreamCoreOption list[] = {OutputOption(), {&one, 50}, {&one, 100}, {&one, 110}};
    ASSERT_EQ(rig.mux->open(list, 4), 0);
    EXPECT_EQ(rig.video->ints, (std::map<int32_t, int32_t>{{4004, 1}, {4005, 1}, {4006, 1}}));
    EXPECT_EQ(rig.audio->ints, (std::map<int32_t, int32_t>{{5005, 1}, {5006, 1}, {5007, 1}}));
    EXPECT_EQ(rig.pes->ints, (std::map<int32_t, int32_t>{{14001, 1}, {14002, 1}, {14004, 1}}));
}

// Each put of 1500 bytes sends 1000 on and keeps 500 for the end. The flush has the video's 500
// refused as delivery 2, goes on to finish the audio and then offers the video's end again, all
// within one call that returns 0.
TEST(Multiplexer, FlushRetriesARefusedVideoEndAfterTheAudio) {
    Rig rig;
    StreamCoreOption list[] = {OutputOption()};
    ASSERT_EQ(rig.mux->open(list, 1), 0);
    ASSERT_EQ(rig.mux->start(), 0);
    const std::string video = Pattern(1500, 5), audio = Pattern(1500, 6);
    StreamCoreUnit v = Unit(video, 0, 1500), a = Unit(audio, 0, 1500);
    ASSERT_EQ(rig.mux->putVideo(&v, 1), 0);  // delivery 0
    ASSERT_EQ(rig.mux->putAudio(&a, 1), 0);  // delivery 1
    rig.out.sink.refuse = {2};               // the video's last packet, once
    ASSERT_EQ(rig.mux->flush(), 0);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"finish video", "finish audio", "end audio", "end video",
                                                 "end of stream"}));
    // The audio is complete before the last 500 bytes of video, which shows that the refused
    // packet came later, once and unchanged.
    EXPECT_TRUE(rig.out.sink.payload == video.substr(0, 1000) + audio + video.substr(1000));
    EXPECT_EQ(rig.out.sink.end_items, 2);
}

// After a refused put, flush must not end the streams until the caller has offered the same units
// again. Calling it twice shows that the busy answer uses nothing up; only the repeated put clears
// the way.
TEST(Multiplexer, FlushReportsBusyWhileARefusedPutWaits) {
    Rig rig;
    StreamCoreOption list[] = {OutputOption()};
    ASSERT_EQ(rig.mux->open(list, 1), 0);
    ASSERT_EQ(rig.mux->start(), 0);
    const std::string video = Pattern(2500, 7);
    StreamCoreUnit v = Unit(video, 0, 2500);
    rig.out.sink.refuse = {0};
    ASSERT_EQ(rig.mux->putVideo(&v, 1), kMuxBusy);
    EXPECT_EQ(rig.mux->flush(), kMuxBusy);
    EXPECT_EQ(rig.mux->flush(), kMuxBusy);
    ASSERT_EQ(rig.mux->putVideo(&v, 1), 0);
    ASSERT_EQ(rig.mux->flush(), 0);
    // The refused units appear once: they are neither lost nor doubled by the repeated put.
    EXPECT_TRUE(rig.out.sink.payload == video);
    EXPECT_EQ(rig.audio->finish_calls, 1);  // the audio stream ended once
    EXPECT_EQ(rig.out.sink.end_items, 2);
}

}  // namespace
}  // namespace kiso::mux
