/*
 * Drives the VOB layer on emulated discs: recording, opening, seeking, reading, appending at head
 * or tail, deleting ranges and erasing, then the AV streams underneath. A test mounts a drive,
 * empties the slot's VOB table and records numbered sectors, so a misplaced sector shows up in a
 * comparison. Results are checked against the table, against data read back through the API and,
 * where 7z is present, against the file extracted from the unmounted image. Extraction therefore
 * comes last on a mount. Injected edit failures go through a countdown in the slot, which has to
 * be set back to zero before further edits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/host_files.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/tests/emulated_disc.h"
#include "dvdvr/avfs/vob_objects.h"

namespace kiso::avfs {
namespace {

using testing::Numbered;
using testing::ReadFile;
using kiso::testing::CommandOutput;
using Bytes = std::vector<uint8_t>;

// A recording fills whole error-correction blocks of 16 sectors: padding
// packs complete the last.
Bytes WholeBlocks(Bytes b) {
    // Rounds the size up to a multiple of 32768 bytes and fills with zeros: 33 sectors become 48,
    // a buffer that is already whole keeps its size, and an empty one stays empty.
    b.resize((b.size() + 16 * 2048 - 1) / (16 * 2048) * (16 * 2048), 0);
    // Four zero bytes at a sector's start mark it as filler. The test runs over the whole buffer,
    // so a sector of the input that begins with four zeros is replaced as well. Reading b[at + 3]
    // stays in bounds because the size is now a multiple of 2048.
    for (size_t at = 0; at < b.size(); at += 2048)
        if (b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 0) WritePaddingPack(&b[at]);
    return b;
}

// Sectors from..to of a buffer, as far as it holds them.
Bytes Slice(const Bytes& b, uint32_t from, uint32_t to) {
    // Both ends are clamped to the buffer, so a range reaching past it is shortened and one
    // starting past it is empty: sectors 250 to 400 of a 300-sector buffer give 50 sectors. `to`
    // is exclusive.
    const size_t end = std::min(b.size(), size_t(to) * 2048);
    return Bytes(b.begin() + static_cast<long>(std::min(end, size_t(from) * 2048)), b.begin() + static_cast<long>(end));
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Fixture for the VOB tests. Its helpers return values, so they can't use the ASSERT macros; they
// report with EXPECT and fall back to 0 or an empty buffer. Callers must check what they get
// before they go on.
class AvfsVob : public testing::EmulatedDiscTest {
protected:
    // A mounted writable disc with an empty DVD_RTAV folder.
    uint32_t Disc() {
        Drives(1);
        const uint32_t disc = Mount(0);
        EXPECT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
        // The table is emptied so that ids start at 1; many expectations below name VOBs by these
        // ids.
        SlotOf(disc)->vobs.RebuildFromTest({});
        return disc;
    }
    // A writable disc with an empty DVD_RTAV folder for each round of a
    // test: the first round mounts it, later ones initialise it again.
    uint32_t EmptyDisc(bool first_round) {
        // Later rounds mount the drive that the first round set up. The round before must have
        // ended with the disc unmounted, through Extracted or AVFS_Terminate.
        const uint32_t disc = first_round ? Disc() : Mount(0);
        if (!first_round) {
            EXPECT_EQ(AVFS_InitializeDisc(disc, 1), kOk);
            // Ids must start at 1 again in each round, because TwoMoviesFirstOpened expects 1 and
            // 2; hence the fresh folder and the emptied table.
            EXPECT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
            SlotOf(disc)->vobs.RebuildFromTest({});
        }
        return disc;
    }
    // Movie VOBs 1 and 2 holding `first` and `second`; VOB 1 opened to edit.
    std::unique_ptr<AvFileObject> TwoMoviesFirstOpened(uint32_t disc, const Bytes& first, const Bytes& second) {
        EXPECT_EQ(Record(disc, kTypeMovie, first), 1u);
        EXPECT_EQ(Record(disc, kTypeMovie, second), 2u);
        Status st = kOk;
        return AVFS_OpenVOB(disc, kTypeMovie, 1, kVobEdit, &st);
    }
    // A new VOB of the type holding `data`, written in calls of 16 sectors.
    uint32_t Record(uint32_t disc, uint32_t type, const Bytes& data) {
        // Stays 0 when the create fails. Ids handed out here begin at 1, so a caller's comparison
        // with the expected id fails too.
        uint32_t id = 0;
        Status st = kOk;
        auto obj = AVFS_CreateVOB(disc, type, &id, &st);
        EXPECT_EQ(st, kOk);
        if (!obj) return 0;
        const uint32_t sectors = static_cast<uint32_t>(data.size() / 2048);
        uint32_t ticket = 0;
        // The last call takes the rest: 300 sectors go out as 18 calls of 16 and one of 12. Bytes
        // behind the last whole sector of `data` are not written, since the sector count is
        // rounded down.
        for (uint32_t at = 0; at < sectors; at += 16) {
            const uint32_t n = std::min(16u, sectors - at);
            EXPECT_EQ(AVFS_WriteVOB(*obj, &data[size_t(at) * 2048], n, kStillStart), n) << std::hex << obj->last_error;
            // The ticket is taken after the first write, because that write starts the stream. A
            // different ticket on a later call would mean the stream had been set up again in the
            // middle of the VOB.
            if (at == 0) ticket = obj->ticket;
            EXPECT_EQ(obj->ticket, ticket);  // one write stream for the whole VOB
        }
        EXPECT_EQ(obj->size, sectors);
        EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
        return id;
    }
    Bytes ReadVob(uint32_t disc, uint32_t type, uint32_t id) {
        Status st = kOk;
        auto obj = AVFS_OpenVOB(disc, type, id, kVobRead, &st);
        EXPECT_EQ(st, kOk);
        if (!obj) return {};
        Bytes out(size_t(obj->size) * 2048);
        uint32_t got = 0;
        // Reads in calls of up to 40 sectors, so 112 sectors take 40, 40 and 32. A call that
        // returns 0 ends the loop instead of spinning forever, and the check behind it reports the
        // shortfall.
        while (got < obj->size) {
            const uint32_t n = AVFS_ReadVOB(*obj, &out[size_t(got) * 2048], std::min(40u, obj->size - got));
            if (n == 0) break;
            got += n;
        }
        EXPECT_EQ(got, obj->size);
        EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
        return out;
    }
    std::vector<uint32_t> Sizes(uint32_t disc, uint32_t type) {
        std::vector<uint32_t> sizes;
        const VobTable& t = SlotOf(disc)->vobs;
        // Table positions count from 1 up to and including Count. They give the order of the VOBs
        // in the file and are not ids.
        for (uint32_t i = 1; i <= t.Count(type); ++i) {
            uint32_t size = 0;
            t.EntryAt(type, i, nullptr, &size);
            sizes.push_back(size);
        }
        return sizes;
    }
    // Translates a position into an id. The two drift apart after a delete, because the remaining
    // pieces keep their place in the order but get new ids.
    uint32_t IdAt(uint32_t disc, uint32_t type, uint32_t position) {
        uint32_t id = 0;
        SlotOf(disc)->vobs.EntryAt(type, position, &id, nullptr);
        return id;
    }
    // The physically contiguous runs (sectors) of a VOB's extents.
    std::vector<uint32_t> Runs(uint32_t disc, uint32_t type, uint32_t id) {
        Status st = kOk;
        auto obj = AVFS_OpenVOB(disc, type, id, kVobRead, &st);
        if (!obj) return {};
        const uint32_t start = SlotOf(disc)->vobs.StartSector(type, id);
        std::vector<uint32_t> runs;
        AvExtent e{};
        int offset = 0;
        uint32_t left = obj->size;
        // No extent starts at this value, so the first pass pushes a run and runs.back() is never
        // called on an empty vector.
        uint64_t next_disc = UINT64_MAX;
        bool ok = AVFS_GetExtent(*obj, start, &e, &offset);
        // The VOB may begin inside its first extent, so the sectors before it are taken off the
        // length and added to the disc position. Later extents are counted from their own start.
        // The mask leaves only the length bits of the field.
        uint32_t length = (e.length & kExtentLengthMask) - static_cast<uint32_t>(offset);
        uint64_t at = uint64_t{e.position} + static_cast<uint32_t>(offset);
        while (ok && left > 0) {
            const uint32_t take = std::min(length, left);
            // Extents that follow each other on the disc count as one run, however many entries
            // describe them. Extents of 32, 64 and 16 adjoining sectors give {112}, while a gap
            // before the last would give {96, 16}.
            if (at == next_disc) runs.back() += take;
            else runs.push_back(take);
            next_disc = at + take;
            left -= take;
            AvExtent n{};
            // Stops before asking for another extent once the VOB is covered, as the next one
            // could belong to the VOB behind it. If the chain ends early, `left` stays above zero
            // and the check below fails.
            if (left == 0 || !AVFS_GetExtentEX(*obj, e, 1, &n)) break;
            e = n;
            length = e.length & kExtentLengthMask;
            at = e.position;
        }
        EXPECT_EQ(left, 0u);
        AVFS_CloseVOB(*obj);
        return runs;
    }
    // The movie VRO as 7-Zip extracts it after an unmount.
    Bytes Extracted(uint32_t disc, const char* name = "VR_MOVIE.VRO") {
        // The image is read by an outside tool, so the disc is unmounted first and its id is of no
        // use to the caller afterwards. Clearing the target folder keeps a file from an earlier
        // round from being taken for the new one.
        EXPECT_EQ(AVFS_Terminate(disc), kOk);
        const std::string out = home.path() + "/x";
        std::filesystem::remove_all(out);
        const std::string log = CommandOutput("7z x -y -o'" + out + "' '" + images[0] + "' 2>&1");
        if (!std::filesystem::exists(out + "/DVD_RTAV/" + name)) ADD_FAILURE() << log;
        return ReadFile(out + "/DVD_RTAV/" + name);
    }
};

TEST_F(AvfsVob, AMovieAppendedFromAProgramStreamExtractsAsWritten) {
    if (CommandOutput("command -v 7z").empty()) GTEST_SKIP() << "7z missing";
    const Bytes movie = WholeBlocks(ReadFile(AVFS_TEST_DATA "/movie.vro"));
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    uint32_t disc = Mount(0);
    ASSERT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
    SlotOf(disc)->vobs.RebuildFromTest({});
    const Bytes before = Numbered(80);
    // Five VOBs of 16 sectors fill file sectors 0 to 79, so the sixth VOB starts at sector 80. The
    // slice handed to ffprobe further down relies on that.
    for (uint32_t k = 0; k < 5; ++k) ASSERT_EQ(Record(disc, kTypeMovie, Slice(before, k * 16, k * 16 + 16)), k + 1);

    uint32_t id = 0;
    Status st = kOk;
    auto rec = AVFS_CreateVOB(disc, kTypeMovie, &id, &st);
    ASSERT_TRUE(rec);
    EXPECT_EQ(id, 6u);
    EXPECT_EQ(rec->rate_kbps, 10080u);
    EXPECT_FALSE(AVFS_CreateVOB(disc, kTypeAudio, &id, &st));
    EXPECT_EQ(st, kBusy);  // one recording at a time
    const uint32_t sectors = static_cast<uint32_t>(movie.size() / 2048);
    uint32_t ticket = 0;
    // Seven does not divide 16, so calls straddle the block borders: the third covers sectors 14
    // to 20. The stream must carry partly filled blocks from one call to the next without a new
    // ticket.
    for (uint32_t at = 0; at < sectors; at += 7) {
        const uint32_t n = std::min(7u, sectors - at);
        ASSERT_EQ(AVFS_WriteVOB(*rec, &movie[size_t(at) * 2048], n, 0), n);
        if (at == 0) ticket = rec->ticket;
        EXPECT_EQ(rec->ticket, ticket);
    }
    EXPECT_TRUE(ticket & kWriteTicket);
    EXPECT_EQ(AVFS_CloseVOB(*rec), kOk);
    EXPECT_EQ(Sizes(disc, kTypeMovie), (std::vector<uint32_t>{16, 16, 16, 16, 16, sectors}));
    EXPECT_EQ(ReadVob(disc, kTypeMovie, 6), movie);
    EXPECT_EQ(ReadVob(disc, kTypeMovie, 3), Slice(before, 32, 48));

    // A full table refuses, another type still takes a VOB.
    SlotOf(disc)->vobs.RebuildFromTest({std::vector<uint32_t>(10, 5), std::vector<uint32_t>(999, 0), {}});
    // The rebuilt table lists ten movie VOBs, 999 still VOBs and no audio. Only the table was
    // replaced; the movie file keeps its sectors, so the extraction below can still be compared
    // with what was recorded.
    EXPECT_FALSE(AVFS_CreateVOB(disc, kTypeStill, &id, &st));
    EXPECT_EQ(st, kTableFull);
    EXPECT_FALSE(AVFS_CreateVOB(disc, 5, &id, &st));
    EXPECT_EQ(st, kBadArgument);
    auto audio = AVFS_CreateVOB(disc, kTypeAudio, &id, &st);
    ASSERT_TRUE(audio);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(audio->rate_kbps, 1500u);
    EXPECT_EQ(AVFS_CloseVOB(*audio), kOk);

    const Bytes vro = Extracted(disc);
    EXPECT_EQ(vro, Join({before, movie}));
    if (CommandOutput("command -v ffprobe").empty()) GTEST_SKIP() << "ffprobe missing";
    const std::string copy = home.path() + "/vob6.mpg";
    ASSERT_EQ(WriteHostFile(copy, Slice(vro, 80, 80 + sectors)), kOk);
    const std::string streams = CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + copy + "'");
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
}

TEST_F(AvfsVob, OpenSeekAndReadRules) {
    const uint32_t disc = Disc();
    const Bytes data = Numbered(50);
    // VOB k holds sectors 10(k - 1) to 10k - 1 of the data, so VOB 3 is 20 to 29. Its sector 6 is
    // therefore sector 26 in the comparisons below.
    for (uint32_t k = 0; k < 5; ++k) ASSERT_EQ(Record(disc, kTypeMovie, Slice(data, k * 10, k * 10 + 10)), k + 1);
    ASSERT_EQ(Record(disc, kTypeStill, Numbered(3)), 1u);

    struct Case {
        uint32_t type, id, access;
        Status expected;
    };
    const Case cases[] = {
        {kTypeMovie, 3, kVobWrite, kBadArgument},          // appends go to the last VOB only
        {kTypeMovie, 5, kVobWrite, kOk},
        {kTypeMovie, 3, kVobWrite | kWriteBehindTail, kOk},
        {kTypeMovie, 3, kVobEdit, kBusy},                   // held by the open before
        {kTypeStill, 1, kVobEdit | kWriteAtHead, kBadArgument},
        {kTypeMovie, 2, 2, kBadArgument},
        {kTypeMovie, 2, kVobRead | kWriteAtHead, kBadArgument},
        {kTypeMovie, 2, kVobEdit | 0x400, kBadArgument},
        {kTypeMovie, 9, kVobRead, kNoSuchVob},
        {kTypeIfo, 1, kVobRead, kBadArgument},
    };
    // Successful opens are kept until the loop ends, since the kBusy case needs the tail writer on
    // VOB 3 still open. The order of the cases matters for the same reason, and open[0] is the
    // append to VOB 5.
    std::vector<std::unique_ptr<AvFileObject>> open;
    for (const Case& c : cases) {
        // Starts from a value that no case expects, so a status the call failed to store is
        // noticed, also on success.
        Status st = 0xFFFFFFFF;
        auto obj = AVFS_OpenVOB(disc, c.type, c.id, c.access, &st);
        EXPECT_EQ(st, c.expected) << c.type << " " << c.id << " " << std::hex << c.access;
        EXPECT_EQ(obj != nullptr, c.expected == kOk);
        if (obj) open.push_back(std::move(obj));
    }
    EXPECT_EQ(open[0]->position, 10u);  // an append begins at the end
    for (auto& o : open) EXPECT_EQ(AVFS_CloseVOB(*o), kOk);

    Status st = kOk;
    auto writer = AVFS_OpenVOB(disc, kTypeMovie, 3, kVobEdit, &st);
    ASSERT_TRUE(writer);
    // A reader does not take the VOB from a writer.
    auto obj = AVFS_OpenVOB(disc, kTypeMovie, 3, kVobRead, &st);
    ASSERT_TRUE(obj);
    Bytes buffer(4 * 2048);
    EXPECT_EQ(AVFS_SeekVOB(*obj, 0, kSeekEnd), kOk);
    EXPECT_EQ(obj->position, 10u);
    EXPECT_EQ(AVFS_ReadVOB(*obj, buffer.data(), 4), 0u);  // nothing behind the end
    // The offset is unsigned and carries a negative step. From position 10, a step of -20 must
    // stop at 0 and not wrap to a huge position.
    EXPECT_EQ(AVFS_SeekVOB(*obj, static_cast<uint32_t>(-20), kSeekCurrent), kOk);
    EXPECT_EQ(obj->position, 0u);
    EXPECT_EQ(AVFS_SeekVOB(*obj, 6, kSeekStart), kOk);
    EXPECT_EQ(AVFS_ReadVOB(*obj, buffer.data(), 4), 4u);
    EXPECT_EQ(buffer, Slice(data, 26, 30));
    // From the end, the offset counts backwards: 10 - 3 gives position 7, where three sectors are
    // left for a read of four.
    EXPECT_EQ(AVFS_SeekVOB(*obj, 3, kSeekEnd), kOk);
    EXPECT_EQ(AVFS_ReadVOB(*obj, buffer.data(), 4), 3u);  // cut at the VOB's end
    EXPECT_EQ(Slice(buffer, 0, 3), Slice(data, 27, 30));
    EXPECT_EQ(AVFS_WriteVOB(*obj, buffer.data(), 1, 0), 0u);
    EXPECT_EQ(obj->last_error, kBadArgument);
    EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
    uint32_t state = 0;
    // Closing the reader must not release the writer's hold on the VOB, so the state is checked
    // while the writer is still open.
    ASSERT_TRUE(SlotOf(disc)->vobs.GetState(kTypeMovie, 3, &state));
    EXPECT_EQ(state, kVobEdit);
    EXPECT_EQ(AVFS_CloseVOB(*writer), kOk);

    // A still write that continues a group needs a running stream.
    auto still = AVFS_OpenVOB(disc, kTypeStill, 1, kVobWrite, &st);
    ASSERT_TRUE(still);
    EXPECT_EQ(AVFS_WriteVOB(*still, buffer.data(), 1, kStillContinue), 0u);
    EXPECT_EQ(still->last_error, kBadArgument);
    EXPECT_EQ(AVFS_WriteVOB(*still, buffer.data(), 1, kStillStart), 1u);
    EXPECT_EQ(AVFS_WriteVOB(*still, buffer.data(), 1, kStillContinue), 1u);
    EXPECT_EQ(AVFS_CloseVOB(*still), kOk);
    // Three recorded sectors plus the two accepted writes; the refused continuation added nothing.
    EXPECT_EQ(Sizes(disc, kTypeStill), std::vector<uint32_t>{5});

    // Read-only mounts refuse writers and creates.
    ASSERT_EQ(AVFS_Terminate(disc), kOk);
    const uint32_t ro = Mount(0, kMountRead);
    // Gives the open below an entry to find, so that its refusal comes from the mount mode and not
    // from a missing VOB.
    SlotOf(ro)->vobs.RebuildFromTest({std::vector<uint32_t>{10}, {}, {}});
    EXPECT_FALSE(AVFS_OpenVOB(ro, kTypeMovie, 1, kVobEdit, &st));
    EXPECT_EQ(st, kReadOnly);
    EXPECT_FALSE(AVFS_CreateVOB(ro, kTypeMovie, nullptr, &st));
    EXPECT_EQ(st, kReadOnly);
}

TEST_F(AvfsVob, HeadAndTailWritesPlaceNewPacksAroundAVobThatIsNotTheLast) {
    if (CommandOutput("command -v 7z").empty()) GTEST_SKIP() << "7z missing";
    // The minimum run depends on type and rate. The VOBs of this test reach at most 112 sectors,
    // below all four values, which is the condition for expecting a single run further down.
    EXPECT_EQ(AvfsGetMinExtent(kTypeMovie, 10080), 10387u);
    EXPECT_EQ(AvfsGetMinExtent(kTypeMovie, 5000), 1000u);
    EXPECT_EQ(AvfsGetMinExtent(kTypeAudio, 10080), 1000u);
    EXPECT_EQ(AvfsGetMinExtent(kTypeIfo, 0), 5120u);

    const uint32_t disc = Disc();
    const Bytes a = Numbered(48, 1), b = Numbered(64, 50), c = Numbered(32, 120);
    ASSERT_EQ(Record(disc, kTypeMovie, a), 1u);
    ASSERT_EQ(Record(disc, kTypeMovie, b), 2u);
    ASSERT_EQ(Record(disc, kTypeMovie, c), 3u);

    const Bytes tail = Numbered(16, 200), head = Numbered(32, 230);
    Status st = kOk;
    auto obj = AVFS_OpenVOB(disc, kTypeMovie, 2, kVobEdit | kWriteBehindTail, &st);
    ASSERT_TRUE(obj);
    ASSERT_EQ(AVFS_WriteVOB(*obj, tail.data(), 16, 0), 16u);
    EXPECT_EQ(obj->last_error, kOk);
    EXPECT_EQ(obj->size, 80u);
    // A write behind the tail leaves the position at the new end, 64 + 16 = 80.
    EXPECT_EQ(obj->position, 80u);
    EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
    EXPECT_EQ(Runs(disc, kTypeMovie, 2), std::vector<uint32_t>{80});

    obj = AVFS_OpenVOB(disc, kTypeMovie, 2, kVobEdit | kWriteAtHead, &st);
    ASSERT_TRUE(obj);
    ASSERT_EQ(AVFS_WriteVOB(*obj, head.data(), 32, 0), 32u);
    EXPECT_EQ(obj->last_error, kOk);
    EXPECT_EQ(obj->size, 112u);
    // A write at the head leaves the position behind the new sectors, at 32, with the old content
    // following. The size grows to 80 + 32 = 112.
    EXPECT_EQ(obj->position, 32u);
    EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
    // Shorter than the minimum run, the VOB stays one run on the disc.
    EXPECT_EQ(Runs(disc, kTypeMovie, 2), std::vector<uint32_t>{112});
    EXPECT_EQ(Sizes(disc, kTypeMovie), (std::vector<uint32_t>{48, 112, 32}));
    EXPECT_EQ(ReadVob(disc, kTypeMovie, 3), c);

    EXPECT_EQ(Extracted(disc), Join({a, head, b, tail, c}));
}

TEST_F(AvfsVob, DeletesCutSplitAndRemoveRanges) {
    const uint32_t disc = Disc();
    std::vector<Bytes> v;
    for (uint32_t k = 0; k < 5; ++k) {
        v.push_back(Numbered(k == 4 ? 300 : 1000, k * 50));
        ASSERT_EQ(Record(disc, kTypeMovie, v.back()), k + 1);
    }
    ASSERT_EQ(Record(disc, kTypeStill, Numbered(4, 7)), 1u);
    // VOB 5 in three extents: 0..99, 100..199, 200..299.
    {
        Status st = kOk;
        auto obj = AVFS_OpenVOB(disc, kTypeMovie, 5, kVobRead, &st);
        ASSERT_TRUE(obj);
        // Splits are addressed in sectors of the file, not of the VOB. Four VOBs of 1000 sectors
        // lie in front of VOB 5, so its sector 100 is file sector 4100.
        ASSERT_TRUE(AVFS_SplitAt(*obj, 4000 + 100, nullptr));
        ASSERT_TRUE(AVFS_SplitAt(*obj, 4000 + 200, nullptr));
        AVFS_CloseVOB(*obj);
    }
    const Bytes picture(kThumbPictureBytes, 1);
    // The offsets are chosen for the first two cases. Cutting VOB 1 at 900 drops the picture at
    // 950 and keeps 50 and 450; cutting 100 sectors off the head of VOB 2 moves its picture from
    // 150 to 50.
    for (uint32_t offset : {50u, 450u, 950u}) ASSERT_EQ(StoreThumbnail(disc, kTypeMovie, 1, offset, 0, picture.data()), kOk);
    ASSERT_EQ(StoreThumbnail(disc, kTypeMovie, 2, 150, 0, picture.data()), kOk);

    struct Case {
        uint32_t position;  // in the table when the case runs
        uint32_t offset, sectors;
        bool two_pieces;
    };
    // The cases run on the same table, so positions follow from the cases before. Cutting VOB 3 in
    // two moves VOB 4 to position 5, and splitting that one moves VOB 5 to position 7.
    const Case cases[] = {
        {1, 900, 100, false},  // tail cut
        {2, 0, 100, false},    // head cut
        {3, 400, 100, true},   // range inside: 400 + 500
        {5, 400, 0, true},     // split: 400 + 600
        {7, 50, 200, true},    // across three extents: 50 + 50
    };
    for (const Case& c : cases) {
        // Pieces get ids above the largest in use when the delete starts. The first case turns VOB
        // 1 into id 6, the second turns VOB 2 into 7, and the third makes 8 and 9.
        const uint32_t largest = SlotOf(disc)->vobs.LargestId(kTypeMovie);
        Status st = kOk;
        auto obj = AVFS_OpenVOB(disc, kTypeMovie, IdAt(disc, kTypeMovie, c.position), kVobEdit, &st);
        ASSERT_TRUE(obj);
        // A split edits no extent: any edit would fail here.
        if (c.sectors == 0) SlotOf(disc)->edit_failure_countdown = 1;
        uint32_t first = 0, second = 0;
        ASSERT_EQ(AVFS_DeleteVOB(obj, c.offset, c.sectors, &first, &second), kOk) << c.position;
        SlotOf(disc)->edit_failure_countdown = 0;
        // A successful delete consumes the object: the caller's pointer is empty afterwards and
        // there is nothing left to close.
        EXPECT_FALSE(obj);
        EXPECT_EQ(first, largest + 1);
        EXPECT_EQ(second, c.two_pieces ? largest + 2 : 0u);
    }
    EXPECT_EQ(Sizes(disc, kTypeMovie), (std::vector<uint32_t>{900, 900, 400, 500, 400, 600, 50, 50}));
    const std::vector<Bytes> expected = {Slice(v[0], 0, 900),   Slice(v[1], 100, 1000), Slice(v[2], 0, 400),
                                         Slice(v[2], 500, 1000), Slice(v[3], 0, 400),    Slice(v[3], 400, 1000),
                                         Slice(v[4], 0, 50),     Slice(v[4], 250, 300)};
    for (uint32_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(ReadVob(disc, kTypeMovie, IdAt(disc, kTypeMovie, i + 1)), expected[i]) << i;
    // Thumbnails behind the cut went, the others stayed; VOB 2's moved.
    Bytes got(kThumbPictureBytes);
    const uint32_t first_id = IdAt(disc, kTypeMovie, 1), second_id = IdAt(disc, kTypeMovie, 2);
    EXPECT_EQ(FetchThumbnail(disc, kTypeMovie, first_id, 450, 0, got.data()), kOk);
    EXPECT_EQ(FetchThumbnail(disc, kTypeMovie, first_id, 950, 0, got.data()), kNotFound);
    EXPECT_EQ(FetchThumbnail(disc, kTypeMovie, second_id, 50, 0, got.data()), kOk);

    // Bad arguments leave the caller the object.
    Status st = kOk;
    auto obj = AVFS_OpenVOB(disc, kTypeMovie, IdAt(disc, kTypeMovie, 7), kVobEdit, &st);
    ASSERT_TRUE(obj);
    uint32_t first = 0, second = 0;
    // The VOB at position 7 has 50 sectors, so offset 50 is already behind its last one. The next
    // call asks for a split at sector 0, which would leave an empty first piece.
    EXPECT_EQ(AVFS_DeleteVOB(obj, 50, 1, &first, &second), kBadArgument);
    EXPECT_EQ(AVFS_DeleteVOB(obj, 0, 0, &first, &second), kBadArgument);
    EXPECT_TRUE(obj);
    EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
    obj = AVFS_OpenVOB(disc, kTypeMovie, IdAt(disc, kTypeMovie, 7), kVobRead, &st);
    ASSERT_TRUE(obj);
    EXPECT_EQ(AVFS_DeleteVOB(obj, 0, 10, &first, &second), kBadArgument);
    EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);

    // The only still VOG deleted whole: its emptied file goes.
    obj = AVFS_OpenVOB(disc, kTypeStill, 1, kVobEdit, &st);
    ASSERT_TRUE(obj);
    ASSERT_EQ(AVFS_DeleteVOB(obj, 0, 4, &first, &second), kOk);
    // With no sectors left there is no piece to name, so both ids come back as 0.
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(SlotOf(disc)->vobs.Count(kTypeStill), 0u);
    uint8_t stat[kFileStatSize] = {};
    EXPECT_NE(AVFS_StatFile(disc, FileTypePath(kTypeStill), stat), kOk);
}

// With the n-th extent edit of a removal failing, the table still matches
// the file: every VOB reads back what it held, less what went.
TEST_F(AvfsVob, AFailedRemovalLeavesTheTableMatchingTheFile) {
    const bool have_tools = !CommandOutput("command -v 7z").empty() && !CommandOutput("command -v udfinfo").empty();
    const Bytes data = Numbered(320, 1), after = Numbered(48, 100);
    // Each round lets a later edit fail, until the removal needs fewer edits than `fail_at` and
    // succeeds.
    for (int fail_at = 1; fail_at <= 6; ++fail_at) {
        SCOPED_TRACE(fail_at);
        const uint32_t disc = EmptyDisc(fail_at == 1);
        auto obj = TwoMoviesFirstOpened(disc, data, after);
        ASSERT_TRUE(obj);
        // The splits make the removal of sectors 48 to 271 span three extents: 64 sectors from the
        // first, the 96 of the second and 64 from the third. That gives a failure several places
        // to strike. VOB 1 starts the file, so file and VOB sectors agree here.
        ASSERT_TRUE(AVFS_SplitAt(*obj, 112, nullptr));
        ASSERT_TRUE(AVFS_SplitAt(*obj, 208, nullptr));
        // Set only after the splits, which are extent edits of the test's own and must not use up
        // the count. It is cleared right after the delete so that later calls run normally.
        SlotOf(disc)->edit_failure_countdown = fail_at;
        uint32_t first = 0, second = 0;
        const Status r = AVFS_DeleteVOB(obj, 48, 224, &first, &second);
        SlotOf(disc)->edit_failure_countdown = 0;
        uint32_t kept = 0;
        if (r == kOk) {
            EXPECT_EQ(Sizes(disc, kTypeMovie), (std::vector<uint32_t>{48, 48, 48}));
            EXPECT_EQ(ReadVob(disc, kTypeMovie, first), Slice(data, 0, 48));
            kept = 96;
        } else {
            EXPECT_EQ(r, kEditFailed);
            ASSERT_TRUE(obj);
            kept = obj->size;
            EXPECT_EQ(Sizes(disc, kTypeMovie), (std::vector<uint32_t>{kept, 48}));
            const Bytes vob = ReadVob(disc, kTypeMovie, 1);  // blocked only for writers
            // How much of the middle went depends on the edit that failed, so only the ends are
            // compared. Sectors 0 to 47 and 272 to 319 lie outside the range and must survive, the
            // latter now ending at `kept`.
            EXPECT_EQ(Slice(vob, 0, 48), Slice(data, 0, 48));
            EXPECT_EQ(Slice(vob, kept - 48, kept), Slice(data, 272, 320));
            EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
        }
        EXPECT_EQ(ReadVob(disc, kTypeMovie, 2), after);
        if (!have_tools) {
            ASSERT_EQ(AVFS_Terminate(disc), kOk);
            continue;
        }
        const Bytes vro = Extracted(disc);
        // The extracted file must be as long as the table says: what is left of VOB 1 plus the 48
        // sectors of VOB 2.
        EXPECT_EQ(vro.size(), size_t(kept + 48) * 2048);
        EXPECT_EQ(Slice(vro, kept, kept + 48), after);
        EXPECT_EQ(CommandOutput("udfinfo '" + images[0] + "' >/dev/null 2>&1; echo $?"), "0\n");
        if (r == kOk) break;
    }
}

// A removal asked for more sectors than the VOB holds takes only the VOB's
// own: the VOB behind it in the file keeps every sector.
TEST_F(AvfsVob, ARemovalLongerThanTheVobStopsAtItsEnd) {
    const Bytes data = Numbered(320, 1), after = Numbered(48, 100);
    struct Case {
        uint32_t offset, sectors;
        std::vector<uint32_t> sizes;  // the table afterwards
    };
    const Case cases[] = {
        {100, 250, {100, 48}},  // a tail cut reaching 30 sectors into the next VOB
        {0, 360, {48}},         // the whole VOB and 40 sectors more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // True only for the first element, as `c` refers into the array itself; iterating by copy
        // would break this.
        const uint32_t disc = EmptyDisc(&c == cases);
        auto obj = TwoMoviesFirstOpened(disc, data, after);
        ASSERT_TRUE(obj);
        uint32_t first = 0, second = 0;
        ASSERT_EQ(AVFS_DeleteVOB(obj, c.offset, c.sectors, &first, &second), kOk);
        EXPECT_EQ(Sizes(disc, kTypeMovie), c.sizes);
        if (c.offset > 0) EXPECT_EQ(ReadVob(disc, kTypeMovie, first), Slice(data, 0, c.offset));
        // VOB 2 keeps its id, also when the VOB before it is gone and it has moved to position 1.
        EXPECT_EQ(ReadVob(disc, kTypeMovie, 2), after);
        ASSERT_EQ(AVFS_Terminate(disc), kOk);
    }
}

// A VOB table that claims more sectors than the file's extents hold: the
// removal is refused before any extent is edited, and the file is whole.
TEST_F(AvfsVob, ARemovalPastTheFilesExtentsIsRefusedUntouched) {
    const uint32_t disc = Disc();
    const Bytes data = Numbered(320, 1);
    ASSERT_EQ(Record(disc, kTypeMovie, data), 1u);
    ASSERT_TRUE(SlotOf(disc)->vobs.UpdateSize(kTypeMovie, 1, 500));  // 180 sectors the file lacks
    Status st = kOk;
    auto obj = AVFS_OpenVOB(disc, kTypeMovie, 1, kVobEdit, &st);
    ASSERT_TRUE(obj);
    // Used as a counter and not to cause a failure: an edit would take it below 1000, and the
    // value is far too high to reach zero here.
    SlotOf(disc)->edit_failure_countdown = 1000;  // counts the extent edits down
    uint32_t first = 0, second = 0;
    // Sectors 100 to 399 fit the 500 the table claims but not the 320 in the file. A check against
    // the table alone would let the removal start.
    EXPECT_EQ(AVFS_DeleteVOB(obj, 100, 300, &first, &second), kEditFailed);
    EXPECT_EQ(SlotOf(disc)->edit_failure_countdown.load(), 1000) << "an extent was edited";
    SlotOf(disc)->edit_failure_countdown = 0;
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->size, 500u);
    EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
    EXPECT_EQ(Sizes(disc, kTypeMovie), std::vector<uint32_t>{500});
    // Brings the table back in line with the file, so the read covers exactly the recorded
    // sectors.
    ASSERT_TRUE(SlotOf(disc)->vobs.UpdateSize(kTypeMovie, 1, 320));
    EXPECT_EQ(ReadVob(disc, kTypeMovie, 1), data);
}

TEST_F(AvfsVob, EraseChecksTheFileSetAndFreesItsSpace) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    // Taken before the first mount, as the figure the erased disc has to return to. It is empty
    // without udfinfo, which is why the comparison stands behind the tool check at the end.
    const auto free_before = CommandOutput("udfinfo '" + images[0] + "' 2>/dev/null | grep -i '^freeblocks'");
    const uint32_t disc = Mount(0);
    ASSERT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
    SlotOf(disc)->vobs.RebuildFromTest({});
    EXPECT_EQ(AVFS_InitializeDisc(3, 0), kBadArgument);
    // Not packs: refused unless the check is skipped.
    uint32_t id = 0;
    ASSERT_EQ(AVFS_OpenFile(disc, FileTypePath(kTypeMovie), kFileWrite, &id), kOk);
    const Bytes text(3 * 2048, 'x');
    ASSERT_EQ(AVFS_WriteFile(disc, id, text.data(), static_cast<uint32_t>(text.size())), int(text.size()));
    ASSERT_EQ(AVFS_CloseFile(disc, id), kOk);
    EXPECT_EQ(AVFS_InitializeDisc(disc, 0), kEditFailed);
    // The refused erase left the file in place, so it is removed by hand before the recording
    // starts a new one.
    ASSERT_EQ(AVFS_RemoveFile(disc, FileTypePath(kTypeMovie)), kOk);

    const Bytes movie = ReadFile(AVFS_TEST_DATA "/movie.vro");
    ASSERT_EQ(Record(disc, kTypeMovie, movie), 1u);
    Status st = kOk;
    auto obj = AVFS_CreateVOB(disc, kTypeMovie, &id, &st);
    ASSERT_TRUE(obj);
    EXPECT_EQ(AVFS_InitializeDisc(disc, 0), kBusy);  // a recording runs
    EXPECT_EQ(AVFS_CloseVOB(*obj), kOk);
    ASSERT_EQ(AVFS_Terminate(disc), kOk);
    const uint32_t ro = Mount(0, kMountRead);
    EXPECT_EQ(AVFS_InitializeDisc(ro, 0), kReadOnly);
    ASSERT_EQ(AVFS_Terminate(ro), kOk);

    const uint32_t rw = Mount(0);
    // The table is filled by hand to match the movie recorded before the remount, so that the
    // erase has a VOB to drop.
    SlotOf(rw)->vobs.RebuildFromTest({std::vector<uint32_t>{static_cast<uint32_t>(movie.size() / 2048)}, {}, {}});
    EXPECT_EQ(AVFS_InitializeDisc(rw, 0), kOk);
    EXPECT_EQ(SlotOf(rw)->vobs.Count(kTypeMovie), 0u);
    EXPECT_EQ(SlotOf(rw)->vobs.version(), 0u);
    EXPECT_EQ(AVFS_InitializeDisc(rw, 0), kOk);  // nothing left to erase
    ASSERT_EQ(AVFS_Terminate(rw), kOk);
    if (CommandOutput("command -v 7z").empty() || CommandOutput("command -v udfinfo").empty()) GTEST_SKIP() << "7z or udfinfo missing";
    const std::string listing = CommandOutput("7z l '" + images[0] + "' 2>&1");
    EXPECT_EQ(listing.find("DVD_RTAV"), std::string::npos) << listing;
    EXPECT_EQ(CommandOutput("udfinfo '" + images[0] + "' 2>/dev/null | grep -i '^freeblocks'"), free_before);
}

}  // namespace
}  // namespace kiso::avfs

namespace kiso::avfs {
namespace {

// Two paths of the UDF library's AV streams that once lost data.
class AvfsUdf : public testing::EmulatedDiscTest {
protected:
    // `sectors` numbered sectors, the first `now` of them written to a new
    // movie VRO by an AV stream that stays open.
    AvFileObject Written(uint32_t sectors, uint32_t now, Bytes* data) {
        Drives(1);
        const uint32_t disc = Mount(0);
        EXPECT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
        uint32_t file = 0;
        EXPECT_EQ(AVFS_OpenFile(disc, FileTypePath(kTypeMovie), kFileWrite | kFileStream, &file), kOk);
        AvFileObject obj = testing::MovieObject(disc, file);
        *data = Numbered(sectors);
        int reserved = 0;
        EXPECT_EQ(AVFS_InitWrite(obj, 0, &reserved), 1);
        EXPECT_EQ(AVFS_WriteStream(obj, data->data(), now, true), now);
        // The write stream and the file are still open when the object is returned. The caller has
        // to release the stream and close the file.
        return obj;
    }
};

// A set-up with rate 0 goes on in the reservation and keeps what is queued
// in the ring.
TEST_F(AvfsUdf, RateZeroSetUpKeepsQueuedSectors) {
    Bytes data;
    AvFileObject obj = Written(64, 32, &data);
    FsFile* file = ObjectFile(obj);
    ASSERT_TRUE(file);
    Bytes back(32 * 2048);
    // A read between the two writes puts the file to another use while the first 32 sectors may
    // still be queued; the second set-up must not drop them.
    ASSERT_EQ(AV_InitRead(file, 0), 1);
    AV_Read(file, back.data(), 16);
    int reserved = 0;
    ASSERT_EQ(AV_InitWrite(file, 0, &reserved, 3), 1);
    ASSERT_EQ(AVFS_WriteStream(obj, &data[32 * 2048], 32, true), 32u);
    ASSERT_TRUE(AVFS_ReleaseStreamID(obj));
    ASSERT_EQ(AVFS_CloseFile(obj.disc_id, obj.file_id), kOk);
    uint64_t bytes = 0;
    ASSERT_EQ(AVFS_GetFileSize(obj.disc_id, kTypeMovie, &bytes), 1);
    // The full 64 sectors, 131072 bytes. Losing the queued half would leave the file short.
    EXPECT_EQ(bytes, data.size());
}

// The size of an open AV file follows the deletion of an extent, also while
// a read stream keeps its status.
TEST_F(AvfsUdf, OpenFileSizeFollowsExtentDeletes) {
    Bytes data;
    AvFileObject obj = Written(64, 48, &data);
    FsFile* file = ObjectFile(obj);
    ASSERT_TRUE(file);
    Bytes back(16 * 2048);
    // Opens a read stream in the middle of the writing, so that the later size query runs with a
    // reader's status still attached to the file.
    ASSERT_EQ(AV_InitRead(file, 0), 1);
    AV_Read(file, back.data(), 16);
    ASSERT_EQ(AVFS_WriteStream(obj, &data[48 * 2048], 16, true), 16u);
    ASSERT_TRUE(AVFS_ReleaseStreamID(obj));
    AvExtent e{};
    // The two splits cut out sectors 16 to 31 as an extent of their own. It is fetched again
    // afterwards, because the second split shortens the extent that the first one returned.
    ASSERT_TRUE(AVFS_SplitAt(obj, 16, &e));
    ASSERT_TRUE(AVFS_SplitAt(obj, 32, nullptr));
    ASSERT_TRUE(AVFS_GetExtent(obj, 16, &e, nullptr));
    ASSERT_EQ(AVFS_EditExtent(obj, e, e, 1), 1);
    uint64_t bytes = 0;
    ASSERT_EQ(AVFS_GetFileSize(obj.disc_id, kTypeMovie, &bytes), 1);
    // 64 sectors less the 16 of the deleted extent. The file has not been closed, so the size must
    // come from its current state.
    EXPECT_EQ(bytes, 48u * 2048);
}

}  // namespace
}  // namespace kiso::avfs
