#include "dvdvr/decoder/pack_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kiso::playback {
namespace {

std::vector<uint8_t> Pack(std::vector<uint8_t> start) {
    start.resize(kPackSize, 0xFF);
    return start;
}

const std::vector<uint8_t> kPackHeader = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};

// A pack with the PES header `pes` after the pack header (and a system
// header of `system` bytes when not 0).
std::vector<uint8_t> PackWith(const std::vector<uint8_t>& pes, size_t system = 0) {
    std::vector<uint8_t> p = kPackHeader;
    if (system) {
        const std::vector<uint8_t> head = {0, 0, 1, 0xBB, uint8_t(system >> 8), uint8_t(system)};
        p.insert(p.end(), head.begin(), head.end());
        p.resize(p.size() + system, 0x80);
    }
    p.insert(p.end(), pes.begin(), pes.end());
    return Pack(p);
}

// A PES header with a PTS of 0x1'2345'6789 (whose low 32 bits survive).
std::vector<uint8_t> PesWithPts(uint8_t id, uint8_t sub = 0) {
    std::vector<uint8_t> pes = {0, 0, 1, id, 0x07, 0xEC, 0x81, 0x80, 5, 0x29, 0x8D, 0x15, 0xCF, 0x13};
    if (id == 0xBD) pes.push_back(sub);
    return pes;
}

TEST(PackParser, ClassifiesStreams) {
    const struct {
        const char* what;
        std::vector<uint8_t> pack;
        int32_t stream;
        bool video, sub_picture, pts;
        AudioStream audio;
    } cases[] = {
        {"video", PackWith(PesWithPts(0xE0)), 0xE0, true, false, true, {}},
        {"AC-3 sub-stream 0x88 is audio 0", PackWith(PesWithPts(0xBD, 0x88)), 0xBD, false, false, true,
         {0, AudioCoding::Ac3}},
        {"linear PCM 0xA1", PackWith(PesWithPts(0xBD, 0xA1)), 0xBD, false, false, true, {1, AudioCoding::Lpcm}},
        {"sub-stream 0xC0 is not audio", PackWith(PesWithPts(0xBD, 0xC0)), 0xBD, false, false, true, {}},
        {"sub-picture 0x21", PackWith(PesWithPts(0xBD, 0x21)), 0xBD, false, true, true, {}},
        {"stream D1 is MPEG audio 1", PackWith(PesWithPts(0xD1)), 0xD1, false, false, true, {1, AudioCoding::Mpeg}},
        {"padding has no PTS", PackWith({0, 0, 1, 0xBE, 0x07, 0xEC, 0xFF, 0xFF}), 0xBE, false, false, false, {}},
        {"behind a system header", PackWith(PesWithPts(0xE0), 12), 0xE0, true, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackParser p;
        p.AttachPack(c.pack.data());
        EXPECT_TRUE(p.IsPack());
        EXPECT_EQ(p.StreamId(), c.stream);
        EXPECT_EQ(p.IsVideo(), c.video);
        EXPECT_EQ(p.IsSubPicture(), c.sub_picture);
        EXPECT_EQ(p.HasPts(), c.pts);
        EXPECT_EQ(p.Pts(), c.pts ? 0x23456789u : 0u);
        EXPECT_EQ(p.Audio().number, c.audio.number);
        if (c.audio.number >= 0) {
            EXPECT_EQ(p.Audio().coding, c.audio.coding);
        }
    }
    PackParser p;
    const auto with_system = PackWith(PesWithPts(0xE0), 12);
    p.AttachPack(with_system.data());
    EXPECT_TRUE(p.HasSystemHeader());
    EXPECT_EQ(p.pes(), with_system.data() + 20 + 12);
}

TEST(PackParser, PayloadAndNavigationDataStayInsideThePack) {
    PackParser p;
    const auto video = PackWith(PesWithPts(0xE0));
    p.AttachPack(video.data());
    const uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(p.Payload(&data, &length));
    EXPECT_EQ(data, video.data() + 14 + 9 + 5);
    EXPECT_EQ(length, 0x7ECu - 5 - 3);
    EXPECT_EQ(p.NavigationData(&length), nullptr);

    // Lengths that point past the pack, or a header longer than the packet.
    auto too_long = video;
    too_long[14 + 4] = 0x08;
    p.AttachPack(too_long.data());
    EXPECT_FALSE(p.Payload(&data, &length));
    auto short_packet = video;
    short_packet[14 + 4] = 0;
    short_packet[14 + 5] = 4;
    p.AttachPack(short_packet.data());
    EXPECT_FALSE(p.Payload(&data, &length));
    // A system header length beyond the pack leaves no PES packet.
    auto far = PackWith(PesWithPts(0xE0), 12);
    far[18] = 0x7F;
    p.AttachPack(far.data());
    EXPECT_EQ(p.StreamId(), -1);
    EXPECT_FALSE(p.HasPts());
    EXPECT_FALSE(p.Payload(&data, &length));
    // A PES header cut by the end of the bytes given.
    const auto pes = PesWithPts(0xE0);
    p.AttachPes(pes.data(), 10);
    EXPECT_FALSE(p.IsPack());
    EXPECT_TRUE(p.HasPts());
    EXPECT_EQ(p.Pts(), 0u);

    const auto nav = PackWith({0, 0, 1, 0xBF, 0x03, 0xD4, 0x50, 0x11});
    p.AttachPack(nav.data());
    ASSERT_NE(p.NavigationData(&length), nullptr);
    EXPECT_EQ(*p.NavigationData(&length), 0x11);
    EXPECT_EQ(length, kPackSize - 14 - 7);
}

// The stream ids and time stamps of the packs of a DVD program stream that
// ffmpeg wrote, as ffprobe's demuxer reads them.
TEST(PackParser, AgreesWithFfprobeOnADvdProgramStream) {
    const std::string path = PLAYBACK_TEST_DATA "/ntsc_dvd_halfsecond.mpg";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size() % kPackSize, 0u);
    ASSERT_GT(file.size(), 0u);

    // Stream ids as the demuxer numbers them: 0x100 + id, or the sub-stream
    // id of private stream 1.
    std::set<int32_t> ids;
    std::vector<std::pair<int32_t, uint32_t>> stamps;
    for (size_t at = 0; at < file.size(); at += kPackSize) {
        PackParser p;
        p.AttachPack(file.data() + at);
        ASSERT_TRUE(p.IsPack());
        const int32_t id = p.StreamId() == 0xBD ? p.SubStreamId() : 0x100 | p.StreamId();
        ids.insert(id);
        if (p.HasPts()) stamps.emplace_back(id, p.Pts());
    }

    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, path.c_str(), nullptr, nullptr), 0);
    // Time stamps as written: none filled in, packets not reassembled.
    ctx->flags |= AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_NOPARSE;
    ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    std::set<int32_t> their_ids;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) their_ids.insert(ctx->streams[i]->id);
    std::vector<std::pair<int32_t, uint32_t>> their_stamps;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) {
        if (packet->pts != AV_NOPTS_VALUE)
            their_stamps.emplace_back(ctx->streams[packet->stream_index]->id, uint32_t(packet->pts));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);

    ids.erase(0x1BE);  // padding: no stream of the demuxer
    EXPECT_EQ(ids, their_ids);
    ASSERT_FALSE(stamps.empty());
    std::sort(stamps.begin(), stamps.end());
    std::sort(their_stamps.begin(), their_stamps.end());
    EXPECT_EQ(stamps, their_stamps);
}

}  // namespace
}  // namespace kiso::playback
