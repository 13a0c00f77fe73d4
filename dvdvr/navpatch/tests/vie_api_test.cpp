// The exported calls over whole images: the sample, built images, and the
// library as the file-system plug-in loads it.
#include <atomic>
#include <cstring>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "dvdvr/navpatch/nav_append.h"
#include "dvdvr/navpatch/nav_parser.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "dvdvr/navpatch/tests/image_builder.h"
#include "dvdvr/navpatch/vie_api.h"
#include "platform/dynlib/dynlib.h"

namespace vr::navpatch {
namespace {

using namespace vr::navpatch::testing;

// Compares the whole object byte by byte, so a field added to the struct later is covered without
// a change here. Padding, if the struct had any, would count too.
bool operator==(const VieVroEntry& a, const VieVroEntry& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(VieApi, ProgramCountAndBrokenImages) {
    const std::vector<uint8_t> sample = SampleImage();
    // The three programs of the sample are numbered from 1; the tests below use 0 and 4 as the
    // nearest numbers outside.
    EXPECT_EQ(VIE_GetPgNum(sample.data(), Size(sample), 0), 3);
    std::vector<uint8_t> b = sample;
    b[0] = 'X';
    EXPECT_EQ(VIE_GetPgNum(b.data(), Size(b), 0), kBadImage);
    // Only the length argument shrinks while the buffer stays whole, so the call has to judge the
    // image by the size it is given.
    EXPECT_EQ(VIE_GetPgNum(sample.data(), 1000, 0), kBadImage);  // cut short
    b = sample;
    // M_AVFIT starts at 0x208 in the sample and its end address sits four bytes in; the right
    // value is 0x2CE.
    Put32(b, 0x20C, 0x2CF);  // M_AVFIT_EA one too far
    EXPECT_EQ(VIE_GetPgNum(b.data(), Size(b), 0), kBadLayout);
    // No image at all is reported as kBadLayout, not as kBadImage like a truncated one.
    EXPECT_EQ(VIE_GetPgNum(nullptr, 0, 0), kBadLayout);
}

TEST(VieApi, ProgramInfo) {
    const std::vector<uint8_t> sample = SampleImage();
    EXPECT_EQ(VIE_GetPgInfo(nullptr, 0, 1, nullptr, 0), kBadLayout);
    VieProgramInfo info;
    EXPECT_EQ(VIE_GetPgInfo(sample.data(), Size(sample), 0, &info, 0), -2);
    EXPECT_EQ(VIE_GetPgInfo(sample.data(), Size(sample), 4, &info, 0), -2);
    // The 0x100 in the program number has no effect on the choice: 0x102 selects program 2, as
    // info.program then shows.
    ASSERT_EQ(VIE_GetPgInfo(sample.data(), Size(sample), 0x102, &info, 0), 0);
    EXPECT_EQ(info.program, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.other_text)), "TEST2");
    // The size in sectors is the distance between two VOB starts: the second VOB begins at 1726
    // and the third at 3174, which makes 1448.
    EXPECT_EQ(info.sectors, 3174u - 1726);
    const uint8_t recorded[5] = {0x1f, 0x8e, 0xbd, 0x68, 0x45};  // 2019-10-30 22:33:05
    EXPECT_EQ(std::memcmp(info.recorded, recorded, 5), 0);
    EXPECT_EQ(info.cells, 1);
    EXPECT_EQ(info.entry_points, 0);

    const std::vector<uint8_t> rich = Serialize(RichModel());
    ASSERT_EQ(VIE_GetPgInfo(rich.data(), Size(rich), 1, &info, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.ascii_text)), "ONE");
    // A program's size is the sum over its cells, here two movie VOBs of 100 and 1034 sectors.
    EXPECT_EQ(info.sectors, 100u + 1034);
    EXPECT_EQ(info.cells, 2);
    // Entry points are added up over the cells as well; all three belong to the first cell.
    EXPECT_EQ(info.entry_points, 3);
    ASSERT_EQ(VIE_GetPgInfo(rich.data(), Size(rich), 2, &info, 0), 0);
    EXPECT_EQ(info.sectors, 33u + 23);  // still group and its audio group
    EXPECT_EQ(info.entry_points, 3);
}

TEST(VieApi, VroExtentsOfMovieAndStillPrograms) {
    const std::vector<uint8_t> sample = SampleImage();
    auto entries = VroData(sample, 2);
    ASSERT_EQ(entries.size(), 1u);
    // In these tests a movie VOB is listed as kind 2, a still group as kind 3 and an audio group
    // as kind 4.
    EXPECT_EQ(entries[0].kind, 2);
    EXPECT_EQ(entries[0].number, 2);
    EXPECT_EQ(entries[0].start, 1726u);
    EXPECT_EQ(entries[0].sectors, 3174u - 1726);
    // The expected byte is taken from the raw sample, counted from the start of M_AVFIT at 0x208,
    // and not from the parsed image, so a shift in the parser cannot hide in both sides of the
    // comparison.
    EXPECT_EQ(entries[0].attribute, sample[0x208 + 0x149 + 23 + 10 + 7 * 3]);
    EXPECT_EQ(entries[0].program, 2u);
    EXPECT_EQ(VIE_GetVroData(sample.data(), Size(sample), 9, 0, nullptr, 0), -2);

    const std::vector<uint8_t> rich = Serialize(RichModel());
    entries = VroData(rich, 2);
    ASSERT_EQ(entries.size(), 2u);
    // The fields are kind, number, start, sectors, attribute and program. The still group comes
    // first and its audio group follows as an entry of its own; their 33 and 23 sectors are what
    // VIE_GetPgInfo adds up for this program.
    EXPECT_TRUE(entries[0] == (VieVroEntry{3, 1, 0, 33, 3, 2}));
    EXPECT_TRUE(entries[1] == (VieVroEntry{4, 1, 0, 23, 0, 2}));
    EXPECT_TRUE(VroData(rich, 3).empty());  // a cell of another type
}

// Two still cells on one group: the group and its audio are listed once,
// whatever entries each cell's range covers.
TEST(VieApi, StillCellsSharingAGroup) {
    NavImage img = RichModel();
    // Taken by value, because the insert below may move the cells to new memory.
    Cell second = img.org_pgci.cells[2];
    img.org_pgci.cells.insert(img.org_pgci.cells.begin() + 3, second);
    // Programs take their cells in sequence by count. Without the higher count the new cell would
    // fall to program 3 and the cells after it would be off by one.
    img.org_pgci.pgis[1].c_ns = 2;
    // The references are taken only after the insert, which invalidates earlier ones.
    Cell& first = img.org_pgci.cells[2];
    Cell& next = img.org_pgci.cells[3];

    first.s_s_vob_entn = first.e_s_vob_entn = 3;  // entry 3 names audio group 1
    next.s_s_vob_entn = next.e_s_vob_entn = 4;    // so does entry 4
    // The cells now cover a single entry each, and a still entry point outside its cell's range
    // makes the image invalid, so the copied entry points have to go.
    next.entry_points.clear();
    first.entry_points.clear();
    EXPECT_EQ(VroData(Serialize(img), 2).size(), 2u);

    // The first cell still covers entry 3, so the audio group must be listed although the second
    // cell brings none.
    next.s_s_vob_entn = next.e_s_vob_entn = 1;  // no audio in its range
    auto entries = VroData(Serialize(img), 2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, 3);
    EXPECT_EQ(entries[1].kind, 4);

    // Without additional audio anywhere, one entry for the group.
    for (StillVobEntry& e : img.s_avfit.vogis[0].entries) e.type &= 0x3F;
    // The audio groups, their stream records and the count go together, so that the serialized
    // table agrees with itself once no entry of this group refers to audio.
    img.s_avfit.aagis.clear();
    img.s_avfit.aa_stis.clear();
    img.s_avfit.s_aafi_ns = 0;
    entries = VroData(Serialize(img), 2);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, 3);
}

TEST(VieApi, CopyOneProgram) {
    const std::vector<uint8_t> sample = SampleImage();
    std::vector<uint8_t> out(kCallerBuffer, 0x5A);
    // The size works both ways: the room in the buffer going in, the length of the written image
    // coming out.
    uint32_t size = Size(out);
    ASSERT_EQ(VIE_CopyPgIfo(sample.data(), Size(sample), 0x102, out.data(), &size, 0), 0);
    out.resize(size);
    NavImage copy = ParseValid(out);
    ASSERT_EQ(copy.org_pgci.pgis.size(), 1u);
    ASSERT_EQ(copy.m_avfit.vobis.size(), 1u);
    EXPECT_EQ(copy.m_avfit.vobis[0].vobu_entries.size(), 52u);
    // The VOB started at sector 1726 in the sample. It is the only one in the copy, so its address
    // is counted anew from 0.
    EXPECT_EQ(copy.m_avfit.vobis[0].adr_ofs, 0u);
    EXPECT_EQ(copy.vmgi.rtr_vmg_ea + 1, size);
    EXPECT_EQ(copy.vmgi.vern, 0x11);
    // The sample has a manufacturer table, but the copy does not carry it over.
    EXPECT_TRUE(copy.mnfit.has_value() == false);

    size = 100;
    EXPECT_EQ(VIE_CopyPgIfo(sample.data(), Size(sample), 1, out.data(), &size, 0), kOutputTooSmall);
    EXPECT_EQ(VIE_CopyPgIfo(sample.data(), Size(sample), 4, out.data(), &size, 0), -2);
}

TEST(VieApi, AppendTwoImages) {
    const std::vector<uint8_t> sample = SampleImage();
    std::vector<uint8_t> out(kCallerBuffer);
    uint32_t size = Size(out);
    ASSERT_EQ(VIE_AppendIfo(sample.data(), Size(sample), sample.data(), Size(sample), out.data(), &size, 0), 0);
    out.resize(size);
    NavImage merged = ParseValid(out);
    ASSERT_EQ(merged.org_pgci.pgis.size(), 6u);
    ASSERT_EQ(merged.m_avfit.vobis.size(), 6u);
    // The second image's cells have their VOB numbers raised by the first image's three VOBs: its
    // second cell goes from 2 to 5.
    EXPECT_EQ(merged.org_pgci.cells[4].vob_srpn, 5);
    // 2394112 bytes are 1169 sectors of 2048, the length of the third VOB, so the appended part
    // starts at 4343.
    EXPECT_EQ(merged.m_avfit.vobis[3].adr_ofs, 3174u + 2394112 / 2048);  // after the first image's three
    // Both images describe their streams alike, so the merged table shares one record instead of
    // repeating it.
    EXPECT_EQ(merged.m_avfit.stis.size(), 1u);
    EXPECT_EQ(merged.vmgi.rtr_vmg_ea + 1, size);
    // These 30 bytes are the resume marker and the representative picture, which are all 0xFF when
    // unset.
    EXPECT_EQ(std::count(out.begin() + 68, out.begin() + 98, 0xFF), 30);
    EXPECT_EQ(VIE_GetPgNum(out.data(), size, 0), 6);
}

TEST(VieApi, RefusedAppendWritesNothing) {
    // The two images differ only in the last argument, the video system, and that alone is enough
    // for a refusal.
    const std::vector<uint8_t> d = Serialize(MovieModel({1}, {1}, 0));
    const std::vector<uint8_t> s = Serialize(MovieModel({1}, {1}, 1));
    std::vector<uint8_t> out(kCallerBuffer, 0x5A);
    uint32_t size = Size(out);
    const int32_t refused = VIE_AppendIfo(d.data(), Size(d), s.data(), Size(s), out.data(), &size, 0);
    EXPECT_EQ(refused, kErrVideoSystemNot0);
    // A rebuild warning is also a nonzero result, but comes with an image. Callers need this test
    // to tell it from a refusal, which leaves nothing to use.
    EXPECT_FALSE(IsRebuildWarning(refused));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), static_cast<ptrdiff_t>(kCallerBuffer));

    const std::vector<uint8_t> empty = Serialize(MovieModel({}, {}));
    // The refused call set the size to 0, so the room has to be given again.
    size = Size(out);
    // An image without any VOB has no video system to clash with, so the same second image is now
    // accepted.
    EXPECT_EQ(VIE_AppendIfo(empty.data(), Size(empty), s.data(), Size(s), out.data(), &size, 0), 0);
    EXPECT_EQ(ParseValid(std::vector<uint8_t>(out.begin(), out.begin() + size)).org_pgci.pgis.size(), 1u);
}

TEST(VieApi, ManufacturerId) {
    const ManufacturerId id = Text<32>("kiso-recorder");
    // The sample has a manufacturer table: only its last id changes.
    std::vector<uint8_t> b = SampleImage();
    uint32_t size = Size(b);
    ASSERT_EQ(VIE_SetMNF_ID(b.data(), &size, id.data(), 0), 0);
    EXPECT_EQ(size, b.size());
    NavImage img = ParseValid(b);
    EXPECT_EQ(img.mnfit->items.size(), 1u);
    EXPECT_EQ(img.mnfit->last_mnf_id, id);

    // Without one, a table with this id as its first record is added.
    NavImage model = RichModel();
    model.mnfit.reset();
    b = Serialize(model);
    const size_t before = b.size();
    // Room for the new table: 40 bytes of header and pointer, then a record of 38 bytes.
    b.resize(before + 78, 0x5A);
    // This call is told the length of the image but not the room behind it, so the caller must
    // provide the 78 bytes beforehand.
    size = static_cast<uint32_t>(before);
    ASSERT_EQ(VIE_SetMNF_ID(b.data(), &size, id.data(), 0), 0);
    EXPECT_EQ(size, before + 78);
    img = ParseValid(b);
    ASSERT_TRUE(img.mnfit);
    EXPECT_EQ(img.vmgi.mnfit_sa, before);
    EXPECT_EQ(img.mnfit->items.size(), 1u);
    EXPECT_EQ(img.mnfit->items[0].sa, 40);
    // End addresses count from the start of their table and name its last byte: 78 bytes end at
    // 77.
    EXPECT_EQ(img.mnfit->mnfit_ea, 77u);
    EXPECT_EQ(img.mnfit->items[0].mnf_id, id);
    EXPECT_EQ(img.mnfit->last_mnf_id, id);
    EXPECT_EQ(std::count(b.begin() + 68, b.begin() + 98, 0xFF), 30);
}

TEST(VieApi, BoundedManufacturerIdChecksTheRoom) {
    NavImage model = RichModel();
    model.mnfit.reset();
    const std::vector<uint8_t> original = Serialize(model);
    const ManufacturerId id = Text<32>("kiso-recorder");

    std::vector<uint8_t> b = original;
    // One byte short of the 78 that the new table needs.
    b.resize(original.size() + 77, 0x5A);
    // Here the length of the image and the room in the buffer are separate arguments; size holds
    // the first.
    uint32_t size = Size(original);
    EXPECT_EQ(VIE_SetMNF_IDBounded(b.data(), &size, Size(b), id.data(), 0), kOutputTooSmall);
    // On failure size reports the length needed, so a caller can enlarge the buffer and try again.
    EXPECT_EQ(size, original.size() + 78);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), b.begin()));
    EXPECT_EQ(std::count(b.begin() + static_cast<ptrdiff_t>(original.size()), b.end(), 0x5A), 77);

    b.resize(original.size() + 78);
    // Must be set back to the image's own length, because the failed call left the needed length
    // in it.
    size = Size(original);
    ASSERT_EQ(VIE_SetMNF_IDBounded(b.data(), &size, Size(b), id.data(), 0), 0);
    EXPECT_EQ(size, b.size());
    EXPECT_EQ(ParseValid(b).mnfit->last_mnf_id, id);
}

// The sample appended to itself again and again: 3, 6, .. 99 programs, each
// result valid and loadable; one more append would pass 99 and is refused.
TEST(VieApi, AppendUpToTheProgramLimit) {
    const std::vector<uint8_t> sample = SampleImage();
    std::vector<uint8_t> image = sample;
    std::vector<uint8_t> out(kCallerBuffer);
    // Thirty-two rounds, each feeding the last result back in as the first image, so an error in
    // one append would be carried into the next.
    for (int32_t programs = 6; programs <= 99; programs += 3) {
        uint32_t size = Size(out);
        ASSERT_EQ(VIE_AppendIfo(image.data(), Size(image), sample.data(), Size(sample), out.data(), &size, 0), 0)
            << programs;
        image.assign(out.begin(), out.begin() + size);
        ASSERT_EQ(VIE_GetPgNum(image.data(), Size(image), 0), programs);
    }
    NavImage full = ParseValid(image);
    EXPECT_EQ(full.m_avfit.vobis.size(), 99u);
    // Index 98 is the third VOB of the 33rd copy: 32 whole samples of 4343 sectors, then 3174
    // more, gives 142150.
    EXPECT_EQ(full.m_avfit.vobis[98].adr_ofs, 32 * (3174u + 1169) + 3174);
    // Refilled so that the refused append, which would make 102 programs, can be shown to leave
    // the buffer alone.
    std::fill(out.begin(), out.end(), 0x5A);
    uint32_t size = Size(out);
    EXPECT_EQ(VIE_AppendIfo(image.data(), Size(image), sample.data(), Size(sample), out.data(), &size, 0),
              kErrTooManyPrograms);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), static_cast<ptrdiff_t>(out.size()));
}

// Calls from several threads at once each get what a call on its own gets.
TEST(VieApi, ConcurrentCallsDoNotMix) {
    const std::vector<uint8_t> sample = SampleImage();
    const std::vector<uint8_t> rich = Serialize(RichModel());
    // Reference results, made before any thread starts; the threads compare their output with
    // these bytes.
    std::vector<uint8_t> merged(kCallerBuffer), copied(kCallerBuffer);
    uint32_t merged_size = Size(merged), copied_size = Size(copied);
    ASSERT_EQ(VIE_AppendIfo(sample.data(), Size(sample), sample.data(), Size(sample), merged.data(), &merged_size, 0), 0);
    ASSERT_EQ(VIE_CopyPgIfo(rich.data(), Size(rich), 2, copied.data(), &copied_size, 0), 0);
    merged.resize(merged_size);
    copied.resize(copied_size);

    // The threads only count mismatches in an atomic, and the main thread checks the total once.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The other captures are
        // shared but only read, apart from the atomic.
        threads.emplace_back([&, t] {
            std::vector<uint8_t> out(kCallerBuffer);
            for (int i = 0; i < 25; ++i) {
                uint32_t size = Size(out);
                // Even threads append while odd ones copy, so different calls overlap and state
                // shared between them would show.
                if (t % 2 == 0) {
                    if (VIE_AppendIfo(sample.data(), Size(sample), sample.data(), Size(sample), out.data(), &size,
                                      0) != 0 ||
                        !std::equal(merged.begin(), merged.end(), out.begin()) || size != merged.size())
                        ++mismatches;
                } else {
                    if (VIE_CopyPgIfo(rich.data(), Size(rich), 2, out.data(), &size, 0) != 0 ||
                        !std::equal(copied.begin(), copied.end(), out.begin()) || size != copied.size())
                        ++mismatches;
                }
                // With no output array and room for 0 entries the call still returns how many
                // there are, here the two movie VOBs of program 1.
                if (VIE_GetVroData(rich.data(), Size(rich), 1, 0, nullptr, 0) != 2) ++mismatches;
                if (VIE_GetPgNum(sample.data(), Size(sample), 0) != 3) ++mismatches;
            }
        });
    }
    // Joined before the count is read and before the vectors that the threads refer to are
    // destroyed.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(VieApi, LibraryExportsItsCalls) {
    // Loaded by name from the program's folder, as the plug-in does.
    kiso::dynlib::Library lib;
    ASSERT_EQ(lib.Open("VRNavPatch.dll"), kiso::dynlib::Result::Ok) << lib.error();
    // Looked up by plain name, so a call missing from the exports, or exported under a decorated
    // name, fails here with its name printed.
    for (const char* name :
         {"VIE_GetPgNum", "VIE_GetPgInfo", "VIE_GetVroData", "VIE_AppendIfo", "VIE_CopyPgIfo", "VIE_SetMNF_ID",
          "VIE_SetMNF_IDBounded"}) {
        void* fn = nullptr;
        EXPECT_EQ(lib.Symbol(name, &fn), kiso::dynlib::Result::Ok) << name;
    }
    // Taking the type from the header keeps this pointer in step with the declared signature.
    decltype(&VIE_GetPgNum) count = nullptr;
    ASSERT_EQ(lib.Function("VIE_GetPgNum", count), kiso::dynlib::Result::Ok);
    const std::vector<uint8_t> sample = SampleImage();
    // The loaded library must give the same answer as the direct call in the first test.
    EXPECT_EQ(count(sample.data(), Size(sample), 0), 3);
}

}  // namespace
}  // namespace vr::navpatch
