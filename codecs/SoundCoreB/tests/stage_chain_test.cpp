/*
 * Drives the packetizer, stream table, PES/pack and system stages one at a time, with substitute
 * routines where a stage takes them and a sink that records what reaches it. The sink can refuse
 * deliveries by number, so a test can provoke kStageBusy at a chosen point and check that
 * repeating the call loses, repeats or reorders nothing. Most packetizer tests go through
 * PacketizerRig, which repeats refused calls; the others open a stage with their own option list
 * and call it directly.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "codecs/SoundCoreB/pes_pack_stage.h"
#include "codecs/SoundCoreB/stream_table_stage.h"
#include "codecs/SoundCoreB/system_mux_stage.h"
#include "codecs/SoundCoreB/tests/mux_test_support.h"

namespace kiso::mux {
namespace {

using testing::ChunkPacketizer;
using testing::Pattern;
using testing::RecordingSink;

// A video packetizer stage over ChunkPacketizer feeding a RecordingSink.
struct PacketizerRig {
    // The handle and the list are locals, so the rig relies on open taking over what it needs
    // before it returns. EXPECT is used because the ASSERT macros return from their function,
    // which a constructor does not allow.
    explicit PacketizerRig(ChunkPacketizer routines = ChunkPacketizer()) : routines(routines) {
        StageSink s = sink.sink();
        const StreamCoreOption list[] = {{&s, kKeyDownstream}};
        EXPECT_EQ(stage.open(list, 1), 0);
    }

    // Offers the records until they are taken, as a caller must.
    int32_t putUntilTaken(std::vector<StreamCoreUnit> units) {
        int32_t rc;
        int tries = 0;
        // The cap turns endless refusal into a failed assertion instead of a hang: the hundredth
        // busy answer ends the loop with kStageBusy as the result and 99 refusals counted.
        while ((rc = stage.put(units.data(), static_cast<int32_t>(units.size()))) == kStageBusy && ++tries < 100)
            ++refused_puts;
        return rc;
    }
    int32_t flushUntilDone() {
        int32_t rc;
        int tries = 0;
        while ((rc = stage.flush()) == kStageBusy && ++tries < 100) ++refused_flushes;
        return rc;
    }

    // Must stay above stage, whose initializer takes this member and not the constructor's
    // parameter of the same name. Destruction runs in reverse, so stage goes while routines and
    // sink still exist.
    ChunkPacketizer routines;
    RecordingSink sink;
    PacketizerStage stage{kVideoPacketizer, routines};
    int refused_puts = 0, refused_flushes = 0;
};

// Cuts data into records of the given sizes (kind 2, pictures).
std::vector<StreamCoreUnit> Records(const std::string& data, const std::vector<size_t>& sizes, size_t& at) {
    // The units point into data without copying, so the string must outlive them, and the sizes
    // must fit in what follows at. Since at moves on, the next call continues where this one
    // stopped.
    std::vector<StreamCoreUnit> units;
    for (size_t n : sizes) {
        units.push_back(StreamCoreUnit{reinterpret_cast<const uint8_t*>(data.data() + at),
                                       static_cast<int32_t>(n), 0, 2});
        at += n;
    }
    return units;
}

// Numbers count from 0 and include refused attempts: with {3, 4} the retry of delivery 3 is number
// 4 and is refused as well.
struct ChainCase {
    const char* name;
    std::set<int> refuse;  // delivery numbers refused
};

// Four puts; the third carries one record longer than a whole batch, so it
// is cut into a batch-ending piece and continuation pieces.
TEST(PacketizerStage, DeliversEveryByteOnceWhateverIsRefused) {
    const std::vector<std::vector<size_t>> puts = {
        {1500, 700, 33}, {0, 4000}, {2312 * 99 + 5000, 17}, {999, 1, 2500}};
    const ChainCase cases[] = {
        {"nothing refused", {}},
        {"first delivery refused", {0}},
        {"refused twice in a row inside the long put", {3, 4}},
        {"every third delivery refused", {2, 5, 8}},
        {"last packet and final item refused at flush", {5, 7}},
    };
    size_t total = 0;
    for (const auto& p : puts) total = std::accumulate(p.begin(), p.end(), total);
    const std::string data = Pattern(total, 3);

    int baseline_packetize = -1;
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacketizerRig rig;
        rig.sink.refuse = c.refuse;
        size_t at = 0;
        for (const auto& sizes : puts) {
            ASSERT_EQ(rig.putUntilTaken(Records(data, sizes, at)), 0);
        }
        ASSERT_EQ(rig.flushUntilDone(), 0);
        EXPECT_EQ(rig.stage.flush(), 0);  // once done, a flush adds nothing

        EXPECT_EQ(rig.sink.payload.size(), data.size());
        EXPECT_TRUE(rig.sink.payload == data);
        std::vector<int> expected(rig.sink.packet_numbers.size());
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(rig.sink.packet_numbers, expected);
        // End of stream work must happen once per stream, even though flush may have been repeated
        // after a refusal and was called again after it succeeded.
        EXPECT_EQ(rig.sink.end_items, 1);
        EXPECT_EQ(rig.routines.finish_calls, 1);
        EXPECT_EQ(rig.routines.end_calls, 1);
        // A refused batch is delivered again, not packetized again.
        if (baseline_packetize < 0) baseline_packetize = rig.routines.packetize_calls;
        EXPECT_EQ(rig.routines.packetize_calls, baseline_packetize);
        // Each refused delivery must surface as exactly one busy answer, so {2, 5, 8} gives three.
        // This also proves that the chosen numbers were all reached.
        EXPECT_EQ(rig.refused_puts + rig.refused_flushes, static_cast<int>(c.refuse.size()));
    }
}

TEST(PacketizerStage, CutsARecordLongerThanABatchIntoContinuations) {
    PacketizerRig rig;
    const std::string data = Pattern(2312 * 99 * 2 + 10, 1);
    size_t at = 0;
    ASSERT_EQ(rig.putUntilTaken(Records(data, {data.size()}, at)), 0);
    // Batches of 99 blocks: the record's first piece, then continuation
    // pieces, each batch also seeing the unconsumed piece before it.
    const int32_t more = 2 + kStreamCoreContinuation;
    // The 457786 bytes are two full batches and ten bytes, hence three pieces. The batches see
    // {2}, then {2, more}, then {more, more}, because the last piece stays unconsumed until the
    // next batch arrives.
    EXPECT_EQ(rig.routines.seen_kinds, (std::vector<int32_t>{2, 2, more, more, more}));
    ASSERT_EQ(rig.flushUntilDone(), 0);
    EXPECT_TRUE(rig.sink.payload == data);
}

TEST(PacketizerStage, FlushWithARefusedPutPendingAsksForThePutFirst) {
    PacketizerRig rig;
    rig.sink.refuse = {0};
    const std::string data = Pattern(5000, 2);
    size_t at = 0;
    std::vector<StreamCoreUnit> units = Records(data, {5000}, at);
    ASSERT_EQ(rig.stage.put(units.data(), 1), kStageBusy);
    EXPECT_EQ(rig.stage.flush(), kStageBusy);  // nothing dropped, nothing delivered
    EXPECT_EQ(rig.sink.calls, 1);
    EXPECT_TRUE(rig.stage.putRetryPending());
    ASSERT_EQ(rig.stage.put(units.data(), 1), 0);
    ASSERT_EQ(rig.stage.flush(), 0);
    EXPECT_TRUE(rig.sink.payload == data);
    // The repeated put must come with the refused records.
    PacketizerRig other;
    other.sink.refuse = {0};
    // The assignment at = 0 yields at itself, so the offset is reset and passed by reference in
    // one step.
    std::vector<StreamCoreUnit> two = Records(data, {2500, 2500}, at = 0);
    ASSERT_EQ(other.stage.put(two.data(), 2), kStageBusy);
    // One record in place of the refused two is an error, but the pending put survives it: the
    // full pair is accepted next and the payload comes out complete.
    EXPECT_EQ(other.stage.put(two.data(), 1), kVideoPacketizer.invalid);
    EXPECT_EQ(other.stage.put(two.data(), 2), 0);
    ASSERT_EQ(other.stage.flush(), 0);
    EXPECT_TRUE(other.sink.payload == data);
}

TEST(PacketizerStage, CarryBufferHoldsWhateverStaysPending) {
    // Routines that keep everything until the stream ends: far more than
    // one block stays pending between puts.
    PacketizerRig rig(ChunkPacketizer(1000, /*hold_all=*/true));
    const std::string data = Pattern(12000, 4);
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::vector<StreamCoreUnit> units = Records(data, {1000, 2000}, at);
        // Both records are cut from one run of 3000 bytes, so a single copy serves them, the
        // second starting at offset 1000. Wiping it after the put would corrupt the payload if the
        // stage had kept pointers instead of bytes.
        std::string scratch(reinterpret_cast<const char*>(units[0].data), 3000);
        units[0].data = reinterpret_cast<const uint8_t*>(scratch.data());
        units[1].data = reinterpret_cast<const uint8_t*>(scratch.data() + 1000);
        ASSERT_EQ(rig.stage.put(units.data(), 2), 0);
        std::fill(scratch.begin(), scratch.end(), '\0');  // the caller's memory is reused
    }
    EXPECT_GE(rig.stage.carryCapacity(), 12000u);
    ASSERT_EQ(rig.flushUntilDone(), 0);
    EXPECT_TRUE(rig.sink.payload == data);
}

TEST(PacketizerStage, RefusesCallsBeforeOpenAndPutsAfterFlush) {
    ChunkPacketizer routines;
    PacketizerStage stage(kAudioPacketizer, routines);
    StreamCoreUnit u{reinterpret_cast<const uint8_t*>("x"), 1, 0, 0};
    EXPECT_EQ(stage.start(), kAudioPacketizer.invalid);
    EXPECT_EQ(stage.put(&u, 1), kAudioPacketizer.invalid);
    EXPECT_EQ(stage.flush(), kAudioPacketizer.invalid);
    EXPECT_EQ(stage.open(nullptr, 0), kAudioPacketizer.invalid);  // no downstream
    RecordingSink sink;
    StageSink s = sink.sink();
    const StreamCoreOption list[] = {{&s, kKeyDownstream}};
    ASSERT_EQ(stage.open(list, 1), 0);
    StreamCoreUnit bad{nullptr, 5, 0, 0};
    EXPECT_EQ(stage.put(&bad, 1), kAudioPacketizer.invalid);
    ASSERT_EQ(stage.put(&u, 1), 0);
    ASSERT_EQ(stage.flush(), 0);
    EXPECT_EQ(stage.put(&u, 1), kAudioPacketizer.invalid);
    stage.close();
    EXPECT_EQ(routines.closes, 1);
    EXPECT_EQ(sink.payload, "x");
}

// --- stream table, PES/pack and system multiplexer entry points --------------

std::vector<int32_t> Description(int streams) {
    // Builds a count followed by three words per stream. Two streams give {2, 65, 1, 7, 66, 3, 7};
    // the test below reads those words back as tag, streamClass and word32.
    std::vector<int32_t> d{streams};
    for (int j = 0; j < streams; ++j) d.insert(d.end(), {65 + j, j == 0 ? 1 : 3, 7});
    return d;
}

TEST(StreamTableStage, ChecksItsListAndStampsEachStream) {
    RecordingSink sink;
    StageSink s = sink.sink();
    StageIdentity wrong = kStageIdentity;
    wrong[15] ^= 1;
    std::vector<int32_t> seventeen = Description(17), two = Description(2);
    struct Case {
        const char* name;
        std::vector<StreamCoreOption> list;
        int32_t expected;
    } cases[] = {
        {"17 streams, checked before the identity", {{&s, 2}, {seventeen.data(), 9001}}, 9003},
        {"identity absent", {{&s, 2}, {two.data(), 9001}}, 9004},
        {"identity differs", {{&s, 2}, {wrong.data(), 3}, {two.data(), 9001}}, 9004},
        {"no downstream", {{kStageIdentity.data(), 3}, {two.data(), 9001}}, 9003},
        {"complete", {{&s, 2}, {kStageIdentity.data(), 3}, {two.data(), 9001}}, 0},
    };
    // One stage goes through all cases, so a failed open must not spoil the next. The complete
    // list has to stay last, because the puts below need the stage it opens.
    StreamTableStage stage;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stage.open(c.list.data(), static_cast<int32_t>(c.list.size())), c.expected);
    }
    StreamCoreUnit units[2] = {{reinterpret_cast<const uint8_t*>("ab"), 2, 0, 20}, {reinterpret_cast<const uint8_t*>("c"), 1, 0, 20}};
    ASSERT_EQ(stage.putAudio(units, 2), 0);
    // Stamping happens in the caller's units: putAudio gives this one the second stream's words,
    // while put below uses the first stream's.
    EXPECT_EQ(units[1].tag, 66);
    EXPECT_EQ(units[1].streamClass, 3);
    EXPECT_EQ(units[1].word32, 7);
    ASSERT_EQ(stage.put(units, 1), 0);
    EXPECT_EQ(units[0].tag, 65);
    EXPECT_EQ(units[0].streamClass, 1);
    EXPECT_EQ(sink.payload, "abcab");
}

class CopyPesPack final : public PesPackRoutines {
public:
    int32_t open(const StreamCoreOption*, int32_t) override { return fail_open; }
    // Passes the units through untouched and leaves the byte span unused. It appends at out.count,
    // so the caller's list needs room for count more entries.
    int32_t build(const StreamCoreUnit* units, int32_t count, std::span<uint8_t>, UnitList& out) override {
        for (int32_t i = 0; i < count; ++i) out.units[out.count++] = units[i];
        return 0;
    }
    void close() override { ++closes; }
    int32_t fail_open = 0;
    int closes = 0;
};

TEST(PesPackStage, ChecksIdentityDownstreamAndSetUp) {
    CopyPesPack routines;
    PesPackStage stage(routines);
    RecordingSink sink;
    StageSink s = sink.sink();
    std::vector<StreamCoreOption> no_identity = {{&s, 2}};
    std::vector<StreamCoreOption> no_sink = {{kStageIdentity.data(), 3}};
    std::vector<StreamCoreOption> full = {{&s, 2}, {kStageIdentity.data(), 3}};
    EXPECT_EQ(stage.open(no_identity.data(), 1), PesPackStage::kIdentity);
    EXPECT_EQ(stage.open(no_sink.data(), 1), PesPackStage::kInvalid);
    routines.fail_open = 1;
    EXPECT_EQ(stage.open(full.data(), 2), PesPackStage::kInvalid);
    routines.fail_open = 0;
    ASSERT_EQ(stage.open(full.data(), 2), 0);
    StreamCoreUnit u{reinterpret_cast<const uint8_t*>("pack"), 4, 0, 120};
    ASSERT_EQ(stage.put(&u, 1), 0);
    sink.refuse = {1};
    EXPECT_EQ(stage.put(&u, 1), kStageBusy);  // passed up unchanged
    EXPECT_EQ(sink.payload, "pack");
    stage.close();
    // The failed set-up counts here too: had it closed the routines, the total would be 2.
    EXPECT_EQ(routines.closes, 1);
}

class SpySystem final : public SystemStageRoutines {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override {
        keys.clear();
        for (int32_t i = 0; i < count; ++i) keys.push_back(options[i].key);
        sink = FindSink(options, count);
        return 0;
    }
    int32_t start(UnitList& out) override {
        out = UnitList{&start_unit, 1, 1};
        return 0;
    }
    int32_t put(StreamCoreUnit* units, int32_t count) override { return sink(units, count); }
    int32_t endOfStream() override {
        ++end_of_stream;
        return 0;
    }
    int32_t closing(UnitList& out) override {
        ++closings;
        out = UnitList{&end_unit, 1, 1};
        return 0;
    }
    void close() override {}

    std::vector<int32_t> keys;
    StageSink sink;
    int end_of_stream = 0, closings = 0;
    StreamCoreUnit start_unit{reinterpret_cast<const uint8_t*>("S"), 1, 0, 2};
    StreamCoreUnit end_unit{reinterpret_cast<const uint8_t*>("E"), 1, 0, 1};
};

TEST(SystemMuxStage, ExtendsItsListAndDeliversStartAndClosing) {
    SpySystem routines;
    int attach = 0, release = 0;
    SystemMuxStage stage(routines, &attach, &release);
    RecordingSink sink;
    StageSink s = sink.sink();
    std::vector<StreamCoreOption> list(253, StreamCoreOption{nullptr, 12345});
    list[0] = {&s, 2};
    // The stage adds three entries of its own, so 252 from the caller make 255 and are accepted,
    // while 253 are one too many.
    EXPECT_EQ(stage.open(list.data(), 253), 3026);
    ASSERT_EQ(stage.open(list.data(), 252), 0);
    ASSERT_EQ(routines.keys.size(), 255u);
    EXPECT_EQ(std::vector<int32_t>(routines.keys.end() - 3, routines.keys.end()),
              (std::vector<int32_t>{3016, 3017, 3018}));
    ASSERT_EQ(stage.start(), 0);
    // Number 0 was the start unit "S", so the closing unit "E" is refused at first. The second
    // flush delivers it without asking the routines again, and the third adds nothing.
    sink.refuse = {1};
    EXPECT_EQ(stage.flush(), kStageBusy);
    EXPECT_EQ(stage.flush(), 0);
    EXPECT_EQ(stage.flush(), 0);
    EXPECT_EQ(routines.end_of_stream, 1);
    EXPECT_EQ(routines.closings, 1);
    EXPECT_EQ(sink.payload, "SE");
}

}  // namespace
}  // namespace kiso::mux
