/*
 * Formats an image with mkudffs, changes chosen bytes or whole sectors in the file, and checks
 * what the volume layer reports when it opens the result. An edit goes in through PutSector and is
 * seen by the next Open, which drops the old mount and builds a fresh one. A volume pointer is
 * therefore good only until the next Open or Close, and values needed later are copied out first.
 * Edited descriptors pass through Retag, so a refusal comes from the changed field and not from a
 * stale checksum.
 */
#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <array>
#include <random>

namespace kiso::udf {
namespace {

using testing::kBlocks;
using testing::UdfInfo;
using UdfVolumeTest = testing::UdfImageTest;

TEST_F(UdfVolumeTest, AFreshDvdRamImageOpensWithItsLabelsPartitionAndSpace) {
    ASSERT_NO_FATAL_FAILURE(Format());
    // Taken before Open, so udfinfo's figures describe the image as mkudffs left it and serve as
    // an independent reference for the library's.
    auto info = UdfInfo(image);
    UdfVolume* v = Open();
    ASSERT_TRUE(v) << std::hex << ctx.error;
    EXPECT_EQ(Label(0), "KISOTEST");
    EXPECT_EQ(Label(2), "KISOTEST");
    EXPECT_EQ(Label(3), "KISOTEST");
    EXPECT_EQ(Label(4), "KISOTEST");
    EXPECT_EQ(Label(5), "LinuxUDF");
    EXPECT_EQ(Label(1), info["fullvsid"]);
    EXPECT_EQ(Label(9), "<none>");
    // Has to follow the call with kind 9 directly, since the context holds just one error code.
    EXPECT_EQ(ctx.error, kErrBadLabelKind);

    VolumeSummary s;
    ASSERT_TRUE(ReadVolumeSummary(ctx, s));
    EXPECT_EQ(s.recognition, kRecBea01 | kRecNsr03 | kRecTea01);
    EXPECT_EQ(s.first_error, 0u);
    EXPECT_EQ(s.flags, kVolWritableBitmap);
    EXPECT_EQ(s.access_type, 4u);
    EXPECT_EQ(s.block_size, 2048u);
    EXPECT_EQ(s.map_kinds, kMapType1);
    EXPECT_EQ(std::to_string(s.partition_start), info["PSPACE.start"]);
    EXPECT_EQ(std::to_string(s.partition_length), info["PSPACE.blocks"]);
    EXPECT_EQ(s.integrity_type, 1u);
    EXPECT_EQ(s.min_read_revision, 0x0200);
    EXPECT_EQ(s.min_write_revision, 0x0200);
    EXPECT_EQ(s.max_write_revision, 0x0200);
    EXPECT_TRUE(AcceptVolumeRevisions(s));
    EXPECT_EQ(s.files, std::stoul(info["numfiles"]));
    EXPECT_EQ(s.directories, std::stoul(info["numdirs"]));
    EXPECT_EQ(VolumeFreeBlocks(ctx), std::stoul(info["freeblocks"]));
    EXPECT_EQ(VolumeUdfRevision(ctx), 0x0200);
    EXPECT_NE(Volume_GetRootICB(ctx), 0u);
    // Other tests patch sector 128 by number, so this pins the place where mkudffs puts the
    // integrity descriptor.
    EXPECT_EQ(v->lvid_sector, 128u);

    // Block addressing stays inside the partition.
    std::vector<uint8_t> buf(10 * 2048);
    // Blocks count from 0, so partition_length is the first block past the end and nothing can be
    // read.
    EXPECT_EQ(Volume_ReadLBN(ctx, s.partition_length, 1, kTransferDescriptor, buf.data()), -1);
    EXPECT_EQ(ctx.error, kErrOutsidePartition);
    // A request that starts inside is shortened, not refused: of the ten blocks asked for, just
    // the last four of the partition exist, and 4 is returned.
    EXPECT_EQ(Volume_ReadLBN(ctx, s.partition_length - 4, 10, kTransferDescriptor, buf.data()), 4);
}

TEST_F(UdfVolumeTest, AnchorsAreTriedInTurn) {
    ASSERT_NO_FATAL_FAILURE(Format());
    std::vector<uint8_t> zero(2048, 0);
    PutSector(256, zero);
    UdfVolume* v = Open();
    ASSERT_TRUE(v) << std::hex << ctx.error;
    EXPECT_EQ(v->first_error, 0u) << "the anchors at the end agree";
    EXPECT_FALSE(v->flags & kVolDamaged);

    // With sector 256 already zeroed, this leaves the anchor at kBlocks - 257 as the last one. The
    // volume still opens, but marked as damaged.
    PutSector(kBlocks - 1, zero);
    v = Open();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->first_error, kErrAnchorsDisagree) << "one anchor alone cannot be confirmed";
    EXPECT_TRUE(v->flags & kVolDamaged);

    PutSector(kBlocks - 257, zero);
    EXPECT_FALSE(Open());
    EXPECT_EQ(ctx.error, kErrNoVolume);
}

TEST_F(UdfVolumeTest, AVolumeLeftOpenMountsButRefusesWrites) {
    ASSERT_NO_FATAL_FAILURE(Format());
    auto lvid = Sector(128);
    // Offset 28 holds the integrity type: 0 is open, 1 is closed. Zero makes the disc look as if a
    // change had never been finished.
    PutLE32(lvid.data() + 28, 0);
    Retag(lvid);
    PutSector(128, lvid);
    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->first_error, kErrIntegrityOpen);
    std::vector<uint8_t> block(2048, 1);
    EXPECT_EQ(Volume_WriteLBN(ctx, 5000, 1, 0, block.data()), -1);
    EXPECT_EQ(ctx.error, kErrDamagedVolume);
    EXPECT_FALSE(UpdateIntegrity(ctx, kIntegrityOpen));
}

TEST_F(UdfVolumeTest, TheIntegrityDescriptorBracketsAChange) {
    ASSERT_NO_FATAL_FAILURE(Format());
    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    // Sector reads the image file and not the library's cache, so the cache is flushed first;
    // otherwise the file could still hold the older descriptor.
    auto on_disc_type = [&]() {
        FlushDriveCache(ctx, *v->drive);
        return LE32(Sector(128).data() + 28);
    };
    // Brackets nest. The two opens take the depth to 2, the first close brings it to 1 and leaves
    // type 0 on disc, and the second brings it to 0 and writes type 1.
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityOpen));
    EXPECT_EQ(on_disc_type(), 0u) << "open while the change runs";
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityOpen));  // nested: nothing new written
    ASSERT_TRUE(UpdateIntegrity(ctx, kFilesUp));
    uint64_t id = NextUniqueId(ctx);
    EXPECT_GE(id, 16u);
    EXPECT_EQ(NextUniqueId(ctx), id + 1);
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityClose));
    EXPECT_EQ(on_disc_type(), 0u) << "the outer bracket is still open";
    ASSERT_TRUE(UpdateIntegrity(ctx, kIntegrityClose));
    EXPECT_EQ(on_disc_type(), 1u);
    EXPECT_FALSE(UpdateIntegrity(ctx, 6));

    RequestContext check;
    auto lvid = Sector(128);
    EXPECT_EQ(VerifyDescriptorTag(check, kTagIntegrity, 128, lvid.size(), lvid.data()), kTagIntegrity);
    EXPECT_TRUE(RegidMatches(kImplementationId, lvid.data() + v->lvid_impl_offset()));
    Close();
    auto info = UdfInfo(image);
    EXPECT_EQ(info["integrity"], "closed");
    // The count comes from the single kFilesUp above; no file was made.
    EXPECT_EQ(info["numfiles"], "1");

    // Reopened, the volume carries on from where it stopped.
    v = Open();
    ASSERT_TRUE(v);
    // Two ids, id and id + 1, were handed out before the close, so id + 2 shows that the counter
    // was stored on disc.
    EXPECT_EQ(NextUniqueId(ctx), id + 2);
}

TEST_F(UdfVolumeTest, IncompleteOrUnusableDescriptorsAreNamed) {
    ASSERT_NO_FATAL_FAILURE(Format());
    UdfVolume* good = Open();
    ASSERT_TRUE(good);
    // Copied out now because the volume they are read from goes away at Close.
    const uint32_t usd = good->usd_sector, pd = good->pd_sector;
    const uint32_t impl = static_cast<uint32_t>(good->lvid_impl_offset());
    Close();
    auto lvid0 = Sector(128), pd0 = Sector(pd), usd0 = Sector(usd);
    std::vector<uint8_t> zero(2048, 0);

    // Without its unallocated space descriptor the main sequence is
    // incomplete and the reserve sequence is used.
    PutSector(usd, zero);
    UdfVolume* v = Open();
    ASSERT_TRUE(v);
    EXPECT_NE(v->usd_sector, usd);
    EXPECT_EQ(v->first_error, 0u);
    PutSector(usd, usd0);

    // An overwritable partition without a space bitmap is damaged.
    auto b = pd0;
    // Offset 64 is the length of the space bitmap's extent; a length of 0 means there is no
    // bitmap.
    PutLE32(b.data() + 64, 0);
    Retag(b);
    PutSector(pd, b);
    v = Open();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->first_error, kErrPartitionNotWritable);
    PutSector(pd, pd0);

    // Revisions beyond what is written here are refused at mount; a fresh
    // unique id counter starts at 16.
    b = lvid0;
    // Both edits share one open. The raised revision does not stop Open; AcceptVolumeRevisions is
    // what turns it down. The stored id counter of 0 is lifted to 16 for the first id, leaving 17
    // as the next.
    PutLE16(b.data() + impl + 44, 0x0250);
    PutLE64(b.data() + 40, 0);
    Retag(b);
    PutSector(128, b);
    v = Open();
    ASSERT_TRUE(v);
    VolumeSummary sum;
    ASSERT_TRUE(ReadVolumeSummary(ctx, sum));
    EXPECT_FALSE(AcceptVolumeRevisions(sum));
    EXPECT_EQ(NextUniqueId(ctx), 16u);
    EXPECT_EQ(LE64(v->integrity.data() + 40), 17u);
}

TEST_F(UdfVolumeTest, SparablePartitionsAreOpenedReadOnly) {
    // The dvdrw media type makes mkudffs lay down a sparable partition map, which opens but takes
    // no writes.
    ASSERT_NO_FATAL_FAILURE(Format("dvdrw"));
    UdfVolume* v = Open();
    ASSERT_TRUE(v) << std::hex << ctx.error;
    EXPECT_TRUE(v->map_kinds & kMapSparable);
    EXPECT_TRUE(v->flags & kVolReadOnlyPartition);
    std::vector<uint8_t> block(2048, 1);
    EXPECT_EQ(Volume_WriteLBN(ctx, 5000, 1, 0, block.data()), -1);
    EXPECT_EQ(ctx.error, kErrReadOnlyVolume);
}

TEST_F(UdfVolumeTest, DamagedDescriptorsAreRefusedNeverOverrun) {
    ASSERT_NO_FATAL_FAILURE(Format());
    UdfVolume* good = Open();
    ASSERT_TRUE(good);
    const uint32_t lvd = good->lvd_sector, pd = good->pd_sector, pvd = good->pvd_sector;
    const uint32_t fsd = good->partition_start + good->fsd_block;
    Close();
    auto pristine = [&](uint32_t s) { return Sector(s); };
    std::map<uint32_t, std::vector<uint8_t>> keep;
    // Holds every sector the edits below touch; a new edit to another sector must add it here, or
    // its damage leaks into later cases.
    for (uint32_t s : {lvd, pd, pvd, fsd, 128u}) keep[s] = pristine(s);
    auto restore = [&]() {
        for (auto& [s, b] : keep) PutSector(s, b);
    };

    // Each case overwrites four bytes with a length, count or position far too large. For example,
    // 0x10000000 partitions at 8 table bytes each would need 2 GiB in a 2048-byte sector. `opens`
    // tells whether Open still returns a volume.
    struct Edit {
        const char* name;
        uint32_t sector;
        size_t offset;
        uint32_t value;
        bool opens;
    } edits[] = {
        {"map table longer than the sector", lvd, 264, 0xFFFFFFFF, true},
        {"countless partition maps", lvd, 268, 0xFFFFFFFF, true},
        {"integrity with countless partitions", 128, 72, 0x10000000, false},
        {"integrity implementation use too long", 128, 76, 4000, false},
        {"bitmap longer than the partition", pd, 64, 0x3FFFFFFF, true},
        {"bitmap past the partition", pd, 68, 0xFFFFFFF0, true},
    };
    for (const auto& e : edits) {
        restore();
        auto b = Sector(e.sector);
        PutLE32(b.data() + e.offset, e.value);
        Retag(b);
        PutSector(e.sector, b);
        UdfVolume* v = Open();
        EXPECT_EQ(v != nullptr, e.opens) << e.name;
        if (v) {
            // A volume that opens must have recorded an error, except after edits to the logical
            // volume descriptor, where either outcome passes.
            EXPECT_TRUE(v->first_error != 0 || e.sector == lvd) << e.name;
        }
    }

    // Random damage to the descriptors, retagged so that it is read.
    std::mt19937 rng(8);
    for (int round = 0; round < 60; ++round) {
        restore();
        // Takes the five descriptors in turn, twelve rounds each; round 7 damages index 2, the
        // primary volume descriptor.
        uint32_t s = std::array<uint32_t, 5>{lvd, pd, pvd, fsd, 128u}[round % 5];
        auto b = Sector(s);
        // Offsets run from 16 to 511, which keeps the 16-byte tag whole, and with it the CRC
        // length that Retag reads.
        for (int k = 0; k < 8; ++k) b[16 + rng() % 496] = static_cast<uint8_t>(rng());
        Retag(b);
        PutSector(s, b);
        Open();  // must neither crash nor read out of bounds
    }
    restore();
    // The untouched sectors must open again, so no earlier failed open may leave state behind that
    // blocks a good disc.
    EXPECT_TRUE(Open());
}

}  // namespace
}  // namespace kiso::udf
