#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/SoundFilterB/es_input_stages.h"
#include "codecs/SoundFilterB/mux_filter.h"
#include "codecs/SoundFilterB/vobu_watcher.h"

namespace kiso::dst {

// The tests link the module's code too; this instance serves them.
DstModule& ThisModule() {
    static MuxFilter module;
    return module;
}

namespace {

struct Taken {
    std::vector<uint8_t> bytes;
    int32_t kind, aux;
};
std::vector<Taken> g_taken;
int g_refuse = 0;  // refuse this many hand-overs

int32_t Take(StreamCoreUnit* units, int32_t count) {
    if (g_refuse > 0) return --g_refuse, kMuxBusy;
    for (int32_t i = 0; i < count; ++i)
        g_taken.push_back({{units[i].data, units[i].data + units[i].length}, units[i].kind, units[i].aux});
    return 0;
}

std::vector<uint8_t> Joined() {
    std::vector<uint8_t> all;
    for (const Taken& t : g_taken) all.insert(all.end(), t.bytes.begin(), t.bytes.end());
    return all;
}

class InputStageTest : public ::testing::Test {
protected:
    void SetUp() override { g_taken.clear(), g_refuse = 0; }
};

TEST_F(InputStageTest, VideoStartCodeAndTemporalReferenceSplitAcrossChunks) {
    // A picture start code split 2 + 2 at the chunk's end; its temporal
    // reference (0x2A5 >> ... ) lies in the next chunk.
    std::vector<uint8_t> es(3000, 0x55);
    const uint8_t seq[] = {0, 0, 1, 0xB3};
    std::memcpy(es.data(), seq, 4);
    const uint8_t pic[] = {0, 0, 1, 0x00, 0xA9, 0x40};  // temporal reference 0x2A5
    std::memcpy(es.data() + 1022, pic, 6);
    VideoInputStage video;
    ASSERT_TRUE(video.Open(&Take));
    ASSERT_EQ(video.Put(es.data(), es.size()), 0);
    ASSERT_EQ(video.End(), 0);
    EXPECT_EQ(Joined(), es);
    ASSERT_GE(g_taken.size(), 3u);
    EXPECT_EQ(g_taken[0].kind, 0);
    EXPECT_EQ(g_taken[0].bytes.size(), 1022u);
    EXPECT_EQ(g_taken[1].kind, 2);
    EXPECT_EQ(g_taken[1].aux, 0x2A5);
    EXPECT_EQ(g_taken[1].bytes.size(), 2u);
    // The rest of the picture comes as continuations of a picture.
    for (size_t i = 2; i < g_taken.size(); ++i) {
        EXPECT_EQ(g_taken[i].kind, kStreamCoreContinuation + 2);
        EXPECT_EQ(g_taken[i].aux, -1);
    }
    EXPECT_EQ(g_taken.size(), 4u);  // a picture over three chunks: one unit and two continuations
    EXPECT_GE(video.borrowed_chunks(), 2);
}

TEST_F(InputStageTest, AudioFramesAreCutAtTheFirstFrameLength) {
    // Layer II 48 kHz 224 kbit/s: 672 bytes; every third frame padded (673).
    std::vector<uint8_t> es;
    std::vector<size_t> lengths;
    for (int i = 0; i < 20; ++i) {
        const bool padded = i % 3 == 2;
        const size_t length = padded ? 673 : 672;
        std::vector<uint8_t> frame(length, static_cast<uint8_t>(i));
        frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = static_cast<uint8_t>(0xB4 | (padded ? 2 : 0)), frame[3] = 0x44;
        es.insert(es.end(), frame.begin(), frame.end());
        lengths.push_back(length);
    }
    AudioInputStage audio;
    ASSERT_TRUE(audio.Open(&Take));
    // A first sample of exactly one chunk is used where it lies.
    ASSERT_EQ(audio.Put(es.data(), 4096), 0);
    EXPECT_EQ(audio.borrowed_chunks(), 1);
    // A refusal: the same sample is offered again from another place, and
    // the first copy is overwritten meanwhile.
    std::vector<uint8_t> rest(es.begin() + 4096, es.end());
    std::vector<uint8_t> again = rest;
    g_refuse = 1;
    ASSERT_EQ(audio.Put(rest.data(), rest.size()), kMuxBusy);
    std::fill(rest.begin(), rest.end(), 0xEE);
    ASSERT_EQ(audio.Put(again.data(), again.size()), 0);
    ASSERT_EQ(audio.End(), 0);
    EXPECT_EQ(Joined(), es);
    ASSERT_EQ(g_taken.size(), lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(g_taken[i].bytes.size(), lengths[i]) << i;
}

TEST_F(InputStageTest, AudioFrameOfAnotherShapeIsRefused) {
    std::vector<uint8_t> es(672 * 8, 0x11);
    for (size_t i = 0; i < 8; ++i) {
        es[i * 672] = 0xFF, es[i * 672 + 1] = 0xFD, es[i * 672 + 2] = 0xB4;
    }
    es[5 * 672 + 2] = 0x94;  // 160 kbit/s in the middle of a 224 kbit/s stream
    AudioInputStage audio;
    ASSERT_TRUE(audio.Open(&Take));
    int32_t rc = audio.Put(es.data(), es.size());
    if (rc == 0) rc = audio.End();
    EXPECT_EQ(rc, kMuxPlacement);
}

// A refused hand-over at the end is repeated, not counted as done.
TEST_F(InputStageTest, EndRepeatsARefusedTail) {
    std::vector<uint8_t> es(1500, 0x22);
    es[0] = 0, es[1] = 0, es[2] = 1, es[3] = 0xB3;
    VideoInputStage video;
    ASSERT_TRUE(video.Open(&Take));
    ASSERT_EQ(video.Put(es.data(), es.size()), 0);
    g_refuse = 2;
    EXPECT_EQ(video.End(), kMuxBusy);
    EXPECT_EQ(video.End(), kMuxBusy);
    EXPECT_EQ(video.End(), 0);
    EXPECT_EQ(Joined(), es);
}

int32_t g_reports = 0;
std::vector<int32_t> g_report;
int32_t Report(const int32_t* words, int32_t, int32_t, int32_t) {
    ++g_reports;
    g_report.assign(words, words + 3);
    return 1;
}

TEST(VobuWatcherTest, FirstPicturePacksFieldsAndPacks) {
    // Packs: 1 system header + picture 1; 2 picture 1 continues, picture 2
    // begins; 3 picture 3. Then the next VOBU.
    auto run = [](bool second_in_third_pack) {
        std::vector<int32_t> kinds = {2, 3, 122, 2, 1000122};
        if (second_in_third_pack) kinds.insert(kinds.end(), {2, 122, 122});
        else kinds.insert(kinds.end(), {122, 2, 122});
        kinds.insert(kinds.end(), {2, 3});
        std::vector<StreamCoreUnit> units(kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) units[i].kind = kinds[i];
        VobuWatcher w;
        g_reports = 0;
        EXPECT_TRUE(w.Watch(units.data(), static_cast<int32_t>(units.size()), &Report));
        EXPECT_EQ(g_reports, 1);
        return g_report;
    };
    EXPECT_EQ(run(false), (std::vector<int32_t>{2, 6, 3}));
    EXPECT_EQ(run(true), (std::vector<int32_t>{3, 6, 3}));
}

}  // namespace
}  // namespace kiso::dst
