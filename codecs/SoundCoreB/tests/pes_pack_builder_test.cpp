/*
 * Checks how PES packets become 2048-byte packs: where system headers go, when padding fills a
 * pack, and what happens when a list does not fit or is refused downstream. In the video tests
 * Packetized turns units into packet records through a VideoPesPacketizer, and Packs runs a
 * PesPackBuilder over them and joins its output into one byte vector per pack. Records only point
 * at their bytes, so the elementary stream and header buffers must stay in place until the packs
 * are copied out. The builder keeps state between lists, so their order matters.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codecs/SoundCoreB/padding_pack.h"
#include "codecs/SoundCoreB/pes_pack_builder.h"
#include "codecs/SoundCoreB/pes_packetizer.h"
#include "codecs/SoundCoreB/tests/mux_test_support.h"

namespace kiso::mux {
namespace {

using Bytes = std::vector<uint8_t>;

// The builder's generic packs and the padding pipeline's pack must both open with exactly these 14
// bytes.
const Bytes kPlaceholderPackHeader = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                      0x00, 0x04, 0x01, 0x00, 0x00, 0x03, 0xF8};

Bytes PayloadFilled(size_t n, uint8_t seed) {
    Bytes b(n);
    // The sum wraps at 256. Neighbouring bytes always differ, so the filler never has two zeros in
    // a row and cannot imitate a start code.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 5 + seed);
    return b;
}

// Runs units through a packetizer (finish) and stamps the stream class.
std::vector<StreamCoreUnit> Packetized(PacketizerRoutines& r, const std::vector<StreamCoreUnit>& units,
                                       int32_t stream_class, Bytes& headers, std::vector<StreamCoreUnit>& out) {
    // The returned records are copies, but their data pointers still lead into headers and the
    // input bytes, which the caller must keep alive.
    UnitList list{out.data(), 0, static_cast<int32_t>(out.size())};
    int32_t consumed = 0;
    EXPECT_EQ(r.finish(units.data(), static_cast<int32_t>(units.size()), headers, list, consumed), 0);
    std::vector<StreamCoreUnit> packets(out.begin(), out.begin() + list.count);
    for (StreamCoreUnit& u : packets) u.streamClass = stream_class;
    return packets;
}

// Builds packs and returns them, each as its bytes.
std::vector<Bytes> Packs(PesPackBuilder& b, const std::vector<StreamCoreUnit>& units, int32_t* rc = nullptr,
                         int32_t capacity = 1024) {
    Bytes headers(40960);
    std::vector<StreamCoreUnit> out(static_cast<size_t>(capacity));
    UnitList list{out.data(), 0, capacity};
    int32_t result = b.build(units.data(), static_cast<int32_t>(units.size()), headers, list);
    if (rc) *rc = result;
    std::vector<Bytes> packs;
    for (int32_t i = 0; i < list.count; ++i) {
        // A pack header record opens a new pack and later records are appended to it, so the sizes
        // tested are those the builder really produced. A record ahead of the first pack header
        // fails the next check.
        if (out[i].kind == kKindPackHeader) packs.emplace_back();
        EXPECT_FALSE(packs.empty());
        packs.back().insert(packs.back().end(), out[i].data, out[i].data + out[i].length);
    }
    return packs;
}

TEST(PesPackBuilder, GenericPacksFollowALeadInPackBeforeTheFirstVideo) {
    // A 2048-byte pack has 2012 bytes left after 14 of pack header and 22 of PES header, so this
    // picture fills two packs, and the lead-in makes three.
    Bytes es = PayloadFilled(2 * 2012, 1);
    StreamCoreUnit picture;
    picture.data = es.data();
    picture.length = static_cast<int32_t>(es.size());
    picture.kind = kUnitPicture;
    VideoPesPacketizer v;
    ASSERT_EQ(v.open(nullptr, 0), 0);
    Bytes headers(4096);
    std::vector<StreamCoreUnit> out(64);
    std::vector<StreamCoreUnit> packets = Packetized(v, {picture}, 1, headers, out);

    PesPackBuilder b;
    ASSERT_EQ(b.open(nullptr, 0), 0);
    std::vector<Bytes> packs = Packs(b, packets);
    ASSERT_EQ(packs.size(), 3u);
    for (const Bytes& p : packs) {
        EXPECT_EQ(p.size(), 2048u);
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 14), kPlaceholderPackHeader);
    }
    // Lead-in: system header of 18 bytes, then a 2016-byte padding packet.
    EXPECT_EQ(Bytes(packs[0].begin() + 14, packs[0].begin() + 20), (Bytes{0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C}));
    // 0x07DA = 2010, plus 6 bytes of start code and length, is 2016. With the headers that makes
    // 14 + 18 + 2016 = 2048.
    EXPECT_EQ(Bytes(packs[0].begin() + 32, packs[0].begin() + 38), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x07, 0xDA}));
    EXPECT_EQ(packs[1][17], 0xE0);
    EXPECT_EQ(Packs(b, packets).size(), 2u);  // only the first video list gets one
}

// GOPs at 25 Hz: sequence header, GOP, pictures of 3000 bytes.
std::vector<StreamCoreUnit> DvdGops(Bytes& es, int gops, int pictures) {
    const Bytes seq = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x0E, 0xA6, 0x23, 0x80};
    const size_t per_gop = seq.size() + 8 + static_cast<size_t>(pictures) * 3000;
    // The buffer gets its full size before any unit points into it; resizing it later would leave
    // the units dangling. A GOP of 12 pictures takes 12 + 8 + 36 000 = 36 020 bytes.
    es = PayloadFilled(static_cast<size_t>(gops) * per_gop, 2);
    std::vector<StreamCoreUnit> units;
    size_t at = 0;
    auto add = [&](size_t n, int32_t kind, int32_t aux) {
        StreamCoreUnit u;
        u.data = es.data() + at;
        u.length = static_cast<int32_t>(n);
        u.kind = kind;
        u.aux = aux;
        units.push_back(u);
        at += n;
    };
    for (int g = 0; g < gops; ++g) {
        // Must come before add, which moves at past these bytes. The GOP and picture units keep
        // the filler, so only kind and aux mark them.
        std::copy(seq.begin(), seq.end(), es.begin() + static_cast<long>(at));
        add(seq.size(), kUnitSequenceHeader, 0);
        add(8, kUnitGop, 0);
        for (int p = 0; p < pictures; ++p) add(3000, kUnitPicture, p);
    }
    return units;
}

TEST(PesPackBuilder, DvdPacksCarryTheSystemHeaderAtVobuStarts) {
    const int one = 1;
    for (int pictures : {12, 6}) {
        SCOPED_TRACE(pictures);
        Bytes es;
        std::vector<StreamCoreUnit> units = DvdGops(es, 4, pictures);
        VideoPesPacketizer v;
        const StreamCoreOption vlist[] = {{&one, 4004}};
        ASSERT_EQ(v.open(vlist, 1), 0);
        Bytes headers(40960);
        std::vector<StreamCoreUnit> out(2048);
        std::vector<StreamCoreUnit> packets = Packetized(v, units, 1, headers, out);

        PesPackBuilder b;
        const StreamCoreOption blist[] = {{&one, kKeyPesPackDvd}};
        ASSERT_EQ(b.open(blist, 1), 0);
        std::vector<Bytes> packs = Packs(b, packets);
        int system_headers = 0;
        for (const Bytes& p : packs) {
            EXPECT_EQ(p.size(), 2048u);
            // Byte 17 ends the start code that follows the 14-byte pack header. After a 24-byte
            // system header the PES packet starts at 38.
            bool sh = p[17] == 0xBB;
            system_headers += sh;
            if (sh) {
                EXPECT_EQ(p[38 + 3], 0xE0);
                EXPECT_EQ(p[38 + 7] & 1, 1);  // the PES packet carries the P-STD field
            }
        }
        // The threshold is 10 pictures. With 12 to a GOP each GOP start is due, giving 4 headers.
        // With 6, the second GOP comes after only 6 pictures and is passed over, the third comes
        // after 12 and is due, and the fourth again after 6, giving 2.
        EXPECT_EQ(system_headers, pictures == 12 ? 4 : 2);
        EXPECT_EQ(b.vobuThreshold(), 10);
    }
}

// Keeps the bytes of every list it accepts; refuses the calls whose numbers
// (from 0) are in refuse.
struct PackSink {
    std::set<int> refuse;
    int calls = 0;
    std::string bytes;
    int32_t take(StreamCoreUnit* units, int32_t count) {
        // Refused calls are counted too, so the repeat has the next number and can pass.
        if (refuse.count(calls++)) return kStageBusy;
        for (int32_t i = 0; i < count; ++i) bytes.append(reinterpret_cast<const char*>(units[i].data), size_t(units[i].length));
        return 0;
    }
    StageSink sink() { return SinkOf<PackSink, &PackSink::take>(*this); }
};

// A put that the stage below refuses comes again with the same list; the
// packs offered then are those an accepted put gives, so every VOBU start
// keeps its system header.
TEST(PesPackStage, ARefusedPutRepeatedOffersThePacksBuiltForItFirst) {
    const int one = 1;
    Bytes es;
    std::vector<StreamCoreUnit> units = DvdGops(es, 4, 12);
    VideoPesPacketizer v;
    const StreamCoreOption vlist[] = {{&one, 4004}};
    ASSERT_EQ(v.open(vlist, 1), 0);
    Bytes headers(40960);
    std::vector<StreamCoreUnit> out(2048);
    const std::vector<StreamCoreUnit> packets = Packetized(v, units, 1, headers, out);

    auto run = [&](bool refuse_first_offers) {
        PesPackBuilder b;
        PesPackStage stage(b);
        PackSink sink;
        StageSink s = sink.sink();
        const std::vector<StreamCoreOption> options = {{&s, 2}, {kStageIdentity.data(), 3}, {&one, kKeyPesPackDvd}};
        EXPECT_EQ(stage.open(options.data(), 3), 0);
        // Lists that end with the packet starting a VOBU, and lists of the
        // rest of each VOBU.
        for (size_t at = 0; at < packets.size();) {
            size_t end = at + 1;
            // A list is cut at the first PES header after a sequence header, so the packet that
            // starts a VOBU is the last in its list. The first list is that packet alone; the next
            // runs from the second packet through the one holding the second sequence header.
            bool vobu_start = packets[at].kind == kVideoPayloadKind + kUnitSequenceHeader;
            for (; end < packets.size(); ++end) {
                if (packets[end].kind == kKindPesHeader && vobu_start) break;
                if (packets[end].kind == kVideoPayloadKind + kUnitSequenceHeader) vobu_start = true;
            }
            std::vector<StreamCoreUnit> list(packets.begin() + static_cast<long>(at),
                                             packets.begin() + static_cast<long>(end));
            const int32_t n = static_cast<int32_t>(list.size());
            if (refuse_first_offers) {
                // The value of calls is the number the next delivery will get, so just the first
                // offer of this list is refused. If the repeat ran the builder again, its state
                // would already be past the VOBU start.
                sink.refuse.insert(sink.calls);
                EXPECT_EQ(stage.put(list.data(), n), kStageBusy);
            }
            EXPECT_EQ(stage.put(list.data(), n), 0);
            at = end;
        }
        return sink.bytes;
    };
    const std::string accepted = run(false), refused = run(true);
    int system_headers = 0;
    // The cast is needed where char is signed: 0xBB would read as -69 and never match. Counting in
    // one run is enough, as the other must equal it.
    for (size_t at = 0; at + 18 <= accepted.size(); at += 2048) system_headers += uint8_t(accepted[at + 17]) == 0xBB;
    EXPECT_EQ(accepted.size() % 2048, 0u);
    EXPECT_EQ(system_headers, 4);
    EXPECT_EQ(refused.size(), accepted.size());
    EXPECT_TRUE(refused == accepted);
}

TEST(PesPackBuilder, DvdPackWithRoomForAnUndueSystemHeaderIsPadded) {
    const int one = 1;
    // A 2010-byte packet that does not begin a VOBU.
    Bytes packet = PayloadFilled(2010, 3);
    StreamCoreUnit head, body;
    head.data = packet.data();
    head.length = 22;
    head.kind = kKindPesHeader;
    head.streamClass = 1;
    body.data = packet.data() + 22;
    body.length = 1988;
    body.kind = kVideoPayloadKind + kUnitPicture;
    PesPackBuilder b;
    const StreamCoreOption blist[] = {{&one, kKeyPesPackDvd}};
    ASSERT_EQ(b.open(blist, 1), 0);
    std::vector<Bytes> packs = Packs(b, {head, body});
    ASSERT_EQ(packs.size(), 1u);
    ASSERT_EQ(packs[0].size(), 2048u);
    // The pack comes to 14 + 2010 = 2024 bytes, and the 24 left are the size of a DVD system
    // header. None is due, so a padding packet fills them: 6 bytes plus 0x0012 = 18.
    EXPECT_EQ(Bytes(packs[0].end() - 24, packs[0].end() - 18), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x00, 0x12}));
}

TEST(PesPackBuilder, RefusesAListBeyondItsOutputBounds) {
    // One-byte units make many records out of few bytes: 2034 + 14 fill a single pack, but with
    // the pack header they need at least 2035 output records, too many for 1024 and within 4096.
    Bytes data = PayloadFilled(2034, 4);
    std::vector<StreamCoreUnit> units;
    for (int i = 0; i < 2034; ++i) {
        StreamCoreUnit u;
        u.data = data.data() + i;
        u.length = 1;
        u.kind = i == 0 ? kKindPesHeader : kAudioPayloadKind;
        u.streamClass = 3;
        units.push_back(u);
    }
    PesPackBuilder b;
    ASSERT_EQ(b.open(nullptr, 0), 0);
    int32_t rc = 0;
    EXPECT_TRUE(Packs(b, units, &rc, 1024).empty());
    EXPECT_EQ(rc, PesPackStage::kInvalid);
    // The refusal left the builder usable, since it takes the same list once there is room. An
    // audio list gets no lead-in pack, hence one pack.
    EXPECT_EQ(Packs(b, units, &rc, 4096).size(), 1u);
    EXPECT_EQ(rc, 0);
}

TEST(PaddingPackPipeline, MakesOneFullPaddingPack) {
    testing::RecordingSink sink;
    StageSink s = sink.sink();
    Bytes pack;
    struct Collector {
        Bytes* pack;
        int32_t take(StreamCoreUnit* units, int32_t count) {
            // Copies during the call, so the bytes outlast p.close().
            for (int32_t i = 0; i < count; ++i) pack->insert(pack->end(), units[i].data, units[i].data + units[i].length);
            return 0;
        }
    } collector{&pack};
    StageSink c = SinkOf<Collector, &Collector::take>(collector);
    StageIdentity wrong{};
    PaddingPackPipeline p;
    const StreamCoreOption no_sink[] = {{kStageIdentity.data(), kKeyIdentity}};
    // A sink is given here, so only the identity can cause the refusal.
    const StreamCoreOption bad_identity[] = {{&s, kKeyDownstream}, {wrong.data(), kKeyIdentity}};
    const StreamCoreOption good[] = {{&c, kKeyDownstream}, {kStageIdentity.data(), kKeyIdentity}};
    EXPECT_EQ(p.open(no_sink, 1), PaddingPackPipeline::kNoDownstream);
    EXPECT_EQ(p.open(bad_identity, 2), PaddingPackPipeline::kIdentity);
    // The same object opens after two failed attempts, so a failed open must leave nothing behind
    // that blocks the next.
    ASSERT_EQ(p.open(good, 2), 0);
    ASSERT_EQ(p.run(), 0);
    p.close();
    ASSERT_EQ(pack.size(), 2048u);
    EXPECT_EQ(Bytes(pack.begin(), pack.begin() + 14), kPlaceholderPackHeader);
    EXPECT_EQ(Bytes(pack.begin() + 14, pack.begin() + 20), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x07, 0xEC}));
    // 0x07EC = 2028, and 14 + 6 + 2028 = 2048. The count equals that length, so every byte after
    // the length field must be 0xFF.
    EXPECT_EQ(std::count(pack.begin() + 20, pack.end(), 0xFF), 2028);
}

}  // namespace
}  // namespace kiso::mux
