/*
 * Feeds hand-made packs to a SystemStage opened with a PackScheduler and a recording sink, and
 * checks slot choice, the limit of a stream's queue and the limit on units in one pack.
 * StreamPacks supplies the units and StageRig the option list; the return codes together with
 * slotOf and waiting show how a list was treated.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codecs/SoundCoreB/pack_scheduler.h"
#include "codecs/SoundCoreB/pes_pack_builder.h"
#include "codecs/SoundCoreB/system_stage.h"
#include "codecs/SoundCoreB/tests/mux_test_support.h"

namespace kiso::mux {
namespace {

// Packs of one stream: a pack header unit and a body unit each.
struct StreamPacks {
    // All units point into this one buffer: 14 header bytes and 2034 body bytes make a 2048-byte
    // pack. The object must live through the put, which a temporary in the same expression does.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(2048, 0x11);
    std::vector<StreamCoreUnit> units;
    StreamPacks(int count, int32_t tag, int32_t stream_class, int body_units = 1) {
        for (int i = 0; i < count; ++i) {
            StreamCoreUnit head;
            head.data = bytes.data();
            head.length = 14;
            head.kind = kKindPackHeader;
            head.tag = tag;
            head.streamClass = stream_class;
            units.push_back(head);
            for (int b = 0; b < body_units; ++b) {
                StreamCoreUnit body;
                body.data = bytes.data() + 14;
                body.length = 2034 / body_units;
                body.kind = kKindPaddingBody + kPackedKindRaise;
                units.push_back(body);
            }
        }
    }
    int32_t put(SystemStage& s) { return s.put(units.data(), static_cast<int32_t>(units.size())); }
};

struct StageRig {
    PackScheduler scheduler;
    testing::RecordingSink sink;
    StageSink s = sink.sink();
    SystemStage stage;
    int32_t open(int32_t streams, int32_t millis = 0, std::vector<int32_t> rates = {}) {
        // Options hold pointers, so the numbers are kept in members rather than in parameters,
        // which end with this call. Time and rates are left out of the list when zero or empty.
        std::vector<StreamCoreOption> list = {{&s, kKeyDownstream}, {&streams_, 3008}, {&one_, 3016}, {&scheduler, 3017}};
        streams_ = streams;
        millis_ = millis;
        rates_ = rates;
        if (millis) list.push_back({&millis_, 3015});
        if (!rates_.empty()) list.push_back({rates_.data(), 3009});
        return stage.open(list.data(), static_cast<int32_t>(list.size()));
    }
    int32_t streams_ = 2, one_ = 1, millis_ = 0;
    std::vector<int32_t> rates_;
};

TEST(SystemStage, AssignsSlotsVideoFromTheBottomOthersFromTheTop) {
    StageRig rig;
    ASSERT_EQ(rig.open(3), 0);
    EXPECT_EQ(StreamPacks(1, 68, 3).put(rig.stage), 0);  // audio first
    EXPECT_EQ(StreamPacks(1, 65, 1).put(rig.stage), 0);
    EXPECT_EQ(StreamPacks(1, 69, 3).put(rig.stage), 0);
    EXPECT_EQ(rig.stage.slotOf(65), 0);
    EXPECT_EQ(rig.stage.slotOf(68), 2);
    EXPECT_EQ(rig.stage.slotOf(69), 1);
    // The three slots are taken, 0 by the video stream and 2 and 1 by the others in order of
    // arrival, so a fourth tag finds none.
    EXPECT_EQ(StreamPacks(1, 70, 3).put(rig.stage), SystemStage::kNoSlot);
    EXPECT_EQ(rig.sink.calls, 0);  // nothing leaves before every stream has data to analyse
}

TEST(SystemStage, TagsGivenAheadTakeTheirSlots) {
    StageRig rig;
    // Tags are listed multiplied by eight, in slot order, so 65 gets slot 1 although a video
    // stream would otherwise start at 0.
    const int32_t tags[] = {68 * 8, 65 * 8};
    const int32_t streams = 2, one = 1;
    std::vector<StreamCoreOption> list = {{&rig.s, kKeyDownstream}, {&streams, 3008}, {&one, 3016},
                                          {&rig.scheduler, 3017}, {tags, 3010}};
    ASSERT_EQ(rig.stage.open(list.data(), static_cast<int32_t>(list.size())), 0);
    EXPECT_EQ(StreamPacks(1, 65, 1).put(rig.stage), 0);
    EXPECT_EQ(rig.stage.slotOf(65), 1);
    EXPECT_EQ(rig.stage.slotOf(68), 0);
}

TEST(SystemStage, AFullQueueRefusesTheWholeListAndKeepsWhatItHad) {
    StageRig rig;
    // 16 000 bit/s for one second: 2000 bytes, a queue of two packs.
    ASSERT_EQ(rig.open(2, 1000, {16000, 16000}), 0);
    EXPECT_EQ(StreamPacks(1, 65, 1).put(rig.stage), 0);
    // One pack waits, so only one of these two would fit; taking it alone would split the list,
    // and the count therefore stays at 1.
    EXPECT_EQ(StreamPacks(2, 65, 1).put(rig.stage), kStageBusy);
    EXPECT_EQ(rig.stage.waiting(0), 1);
    EXPECT_EQ(StreamPacks(1, 65, 1).put(rig.stage), kStageBusy);  // blocked until drained
    EXPECT_EQ(rig.stage.waiting(0), 1);
}

TEST(SystemStage, RefusesAPackWithMoreUnitsThanASlotHolds) {
    StageRig rig;
    ASSERT_EQ(rig.open(2), 0);
    EXPECT_EQ(StreamPacks(1, 65, 1, 63).put(rig.stage), SystemStage::kTooManyUnits);  // 64 units, slots hold 63
    EXPECT_EQ(StreamPacks(1, 65, 1, 62).put(rig.stage), 0);
}

}  // namespace
}  // namespace kiso::mux
