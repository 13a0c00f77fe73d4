/*
 * The tests set disc-wide properties through the manager and check them twice: in the raw fields
 * of the disc information table and through the matching getter. They cover still time, time zone,
 * disc picture, resume marker, disc name, manufacturer id and character set. Many are tables of
 * cases run in one tree, so each round first restores the field, state or flag that the previous
 * round may have changed. Write protection comes last in a test or is reset with each case,
 * because it would block the later setters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {

// gtest finds this function through the argument's namespace, and that lookup does not enter an
// unnamed namespace, so it has to stand outside the one below.
void PrintTo(const VrPgPlPosition& p, std::ostream* os) { *os << "{" << p.selector << "," << p.id << "," << p.frame << "}"; }

namespace {

// The sample's program 1 lasts 150 frames (cells 1 and 2); program 2 is one
// still cell whose pictures last 60, 30, 50 and 50 frames.
class DiscInfo : public testing::SampleDisc {
protected:
    // Writing through this reference goes around the setters, so it neither checks a range nor
    // marks the tree as changed.
    CNdRtrVMGI_MAT& Mat() { return m.root->RTR_VMGI.VMGI_MAT; }
};

TEST_F(DiscInfo, StillTime) {
    struct Case {
        int32_t state, before, asked;
        Result result;
        uint32_t stored;
        int32_t dirty;
    };
    // The accepted range is 0 to 10, with 0 stored as 1. Asking for the value already stored
    // succeeds without marking the tree as changed, and a refused value leaves the stored 2 in
    // place.
    for (const Case c : {Case{kStateWritable, 2, 0, kOk, 1, 1}, Case{kStateWritable, 2, 2, kOk, 2, 0},
                         Case{kStateWritable, 2, 10, kOk, 10, 1}, Case{kStateWritable, 2, 11, kErrParam, 2, 0},
                         Case{kStateWritable, 2, -1, kErrParam, 2, 0},
                         Case{kStateWriteProtected, 2, 5, kErrWriteProtected, 2, 0}}) {
        SCOPED_TRACE(c.asked);
        Mat().STILL_TM.SetValue(uint8_t(c.before));
        m.state = c.state;
        m.dirty = 0;
        EXPECT_EQ(m.SetStillTime(c.asked), c.result);
        EXPECT_EQ(Mat().STILL_TM.GetValue(), c.stored);
        EXPECT_EQ(m.dirty, c.dirty);
    }
}

TEST_F(DiscInfo, TimeZoneOfTypeZeroReadsWithoutOffset) {
    // Preset to 7, so that a getter which left an element unwritten would be noticed.
    int32_t tz[2] = {7, 7};
    Mat().TM_ZONE.TZ_TY.SetValue(0);
    // An offset that must not show through while the type is 0. The same 300 is returned once the
    // type is 1.
    Mat().TM_ZONE.TZ_OFFSET.SetValue(300);
    ASSERT_EQ(m.GetTimeZone(tz), kOk);
    EXPECT_EQ(std::vector<int32_t>(tz, tz + 2), (std::vector<int32_t>{0, 0}));
    Mat().TM_ZONE.TZ_TY.SetValue(1);
    ASSERT_EQ(m.GetTimeZone(tz), kOk);
    EXPECT_EQ(std::vector<int32_t>(tz, tz + 2), (std::vector<int32_t>{1, 300}));
    EXPECT_EQ(m.GetVersion(), 0x11);
}

TEST_F(DiscInfo, DiscPictureOnAProgramsFramesReadsBackWhereItWasSet) {
    struct Case {
        VrPgPlPosition set;
        Result result;
        VrPgPlPosition read;
        uint32_t cell;
    };
    const VrPgPlPosition none{0, -1, -1};
    // Program frame 149 is frame 49 of cell 2, as cell 1 takes up the first 100. In program 2 the
    // pictures start at 0, 60, 90 and 140, so frame 95 falls into the third and reads back as 90.
    // Program id -1 is accepted and stands for no picture.
    for (const Case c : {
             Case{{0, 1, 149}, kOk, {0, 1, 149}, 2},  // the program's last frame
             Case{{0, 1, 0}, kOk, {0, 1, 0}, 1},
             Case{{0, 2, 95}, kOk, {0, 2, 90}, 3},  // a still reads as its picture's start
             Case{{0, 1, 150}, kErrParam, none, 0xFFFF},
             Case{{0, 3, 0}, kErrParam, none, 0xFFFF},
             Case{{0, 0, 0}, kErrParam, none, 0xFFFF},
             Case{{1, 1, 5}, kErrParam, none, 0xFFFF},  // a playlist frame is no program's
             Case{{0, -1, 5}, kOk, none, 0xFFFF},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.set));
        auto& d = Mat().DISC_REP_PICTI;
        // Cleared in each round, so that a refused position leaves cell 0xFFFF and not the cell of
        // the case before.
        ClearMarker(d, d.PICT_PT, d.REP_PICT_CREATE_TM);
        EXPECT_EQ(m.SetDiscRepPict(c.set), c.result);
        EXPECT_EQ(d.CN.GetValue(), c.cell);
        VrPgPlPosition out{};
        EXPECT_EQ(m.GetDiscRepPict(&out), kOk);
        EXPECT_EQ(out, c.read);
    }
    // A picture that names a cell outside its program reads as none.
    Mat().DISC_REP_PICTI.PGCN.SetValue(0);
    Mat().DISC_REP_PICTI.PGN.SetValue(2);
    // Cell 1 belongs to program 1, so it does not fit program 2.
    Mat().DISC_REP_PICTI.CN.SetValue(1);
    VrPgPlPosition out{};
    EXPECT_EQ(m.GetDiscRepPict(&out), kErrParam);
    // The output is set to none even though the call reports an error.
    EXPECT_EQ(out, none);
    m.state = kStateWriteProtected;
    EXPECT_EQ(m.SetDiscRepPict({0, 1, 0}), kErrWriteProtected);
}

TEST_F(DiscInfo, ResumeMarkerInProgramsStillsAndPlaylists) {
    // The still cell starts at picture 2: its third still (picture 4)
    // starts after pictures 2 and 3.
    m.root->ORG_PGCI.CI_Array[2].S_CI().S_C_GI.S_S_VOB_ENTN.SetValue(2);
    struct Case {
        int32_t selector, id, frame;
        VrPgPlPosition read;
        Result readResult;
    };
    // Pictures 2, 3 and 4 start at frames 0, 30 and 80, so 80 is the exact start of the third
    // still. The last two cases are accepted when set and fail only when read.
    for (const Case c : {Case{0, 2, 80, {0, 2, 80}, kOk}, Case{0, 1, 120, {0, 1, 120}, kOk},
                         Case{1, 1, 5, {1, 1, 5}, kOk}, Case{0, 3, 5, {0, -1, -1}, kErrParam},
                         Case{0, 1, -1, {0, -1, -1}, kErrParam}}) {
        SCOPED_TRACE(::testing::PrintToString(c.selector) + "/" + ::testing::PrintToString(c.id));
        // Stores a valid marker first, so a setter that did nothing would read back as program 1,
        // frame 0.
        ASSERT_EQ(m.SetResumeMarker(0, 1, 0), kOk);
        ASSERT_EQ(m.SetResumeMarker(c.selector, c.id, c.frame), kOk);
        VrPgPlPosition out{};
        EXPECT_EQ(m.GetResumeMarker(&out), c.readResult);
        EXPECT_EQ(out, c.read);
    }
    // Left by the last case, whose frame was -1.
    EXPECT_EQ(Mat().RSM_MRKI.MRK_PT.PTM_base.GetValue() >> 24, 0xFFu);
    ASSERT_EQ(m.SetResumeMarker(0, 2, 80), kOk);
    // For a still the top byte of the time holds the picture number, 4 here, not the place within
    // the cell.
    EXPECT_EQ(Mat().RSM_MRKI.MRK_PT.PTM_base.GetValue() >> 24, 4u);
    // Setting does refuse an id of 100, whereas the missing program 3 was stored and noticed only
    // on reading.
    EXPECT_EQ(m.SetResumeMarker(0, 100, 0), kErrParam);
    m.state = kStateWriteProtected;
    EXPECT_EQ(m.SetResumeMarker(0, 1, 0), kErrWriteProtected);
}

TEST_F(DiscInfo, DiscNameKeepsEachHalfUpToItsEnd) {
    uint8_t name[128];
    std::memset(name, 'x', sizeof name);
    // Nine bytes: the name, its zero and four letters that must not come back. The first half
    // therefore reads as four letters and 60 zeros.
    std::memcpy(name, "Disc\0junk", 9);
    ASSERT_EQ(m.SetDiscRepName(name), kOk);
    uint8_t out[128];
    ASSERT_EQ(m.GetDiscRepName(out), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 64), std::string("Disc") + std::string(60, '\0'));
    // A half without a zero is kept at its full 64 bytes, so the string is built by length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 64), 64), std::string(64, 'x'));
}

TEST_F(DiscInfo, LastManufacturerIdBeforeAndAfterTheFirstSave) {
    ASSERT_EQ(m.CreateEmptyIfo(3, nullptr, 0), kOk);
    // The text has 31 characters, and the 32nd byte copied is its terminator.
    std::memcpy(m.mnfId, "KISO TEST RECORDER 000000000001", 32);
    uint8_t id[32];
    // Filled with a pattern to show that the failing call clears the output as well.
    std::memset(id, 0x55, sizeof id);
    EXPECT_EQ(m.GetLastMnfId(id), kErrNoManufacturerId);
    EXPECT_EQ(std::vector<uint8_t>(id, id + 32), std::vector<uint8_t>(32, 0));

    std::vector<uint8_t> image(kIfoImageMax);
    int32_t size = 0;
    // Saving puts the manager's own id into the image. After loading, it is the id of the last
    // writer.
    ASSERT_EQ(m.SaveImageBlocks(image.data(), kIfoImageMax, &size), kOk);
    ASSERT_EQ(m.LoadIfo(nullptr, image.data(), size, kOk, 0), kOk);
    ASSERT_EQ(m.GetLastMnfId(id), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 31), "KISO TEST RECORDER 000000000001");
}

TEST_F(DiscInfo, CharacterSetCopiesTheAsciiHalvesOnceOnly) {
    uint8_t text[128] = {};
    std::memcpy(text, "First", 5);
    ASSERT_EQ(m.SetPrimaryText(0, 1, text), kOk);
    ASSERT_EQ(m.SetPrimaryText(0, 2, text), kOk);
    ASSERT_EQ(m.SetPrimaryText(1, 1, text), kOk);
    // Program id -1 addresses the name of the disc itself, as the check of DISC_REP_NM below
    // shows.
    ASSERT_EQ(m.SetPrimaryText(0, -1, text), kOk);
    auto& ep = m.root->ORG_PGCI.CI_Array[2].S_CI().S_C_EPI_Array[0];
    ep.EP_TY.EP_TY1.SetValue(1);
    CopyBytes(ep.PRM_TXTI().TXTI_ASCII, text);
    // The program already has its text, so an empty second half below can only come from the
    // protection.
    m.root->ORG_PGCI.PGI_Array[1].PG_TY.Protect.SetValue(1);
    // Reads the second half as a string, up to its first zero.
    auto second = [&](const CNdRtrPRM_TXTI& t) { return std::string(reinterpret_cast<const char*>(t.TXTI_OTHER.GetData())); };

    ASSERT_EQ(m.ApplyDiscCharSet(0x11), kOk);
    EXPECT_EQ(Mat().CHRS.GetValue(), 0x11u);
    EXPECT_EQ(second(m.root->ORG_PGCI.PGI_Array[0].PRM_TXTI), "First");
    EXPECT_EQ(second(m.root->ORG_PGCI.PGI_Array[1].PRM_TXTI), "");  // protected
    EXPECT_EQ(second(m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].PRM_TXTI), "First");
    EXPECT_EQ(second(Mat().DISC_REP_NM), "First");
    EXPECT_EQ(second(ep.PRM_TXTI()), "First");

    // A disc with a character set keeps it and its texts.
    std::memcpy(text + 64, "Other", 5);
    ASSERT_EQ(m.SetPrimaryText(0, 1, text), kOk);
    std::memcpy(text, "Again", 5);
    // Succeeds without changing anything. Another copy would have replaced "Other" with the first
    // half, "First".
    EXPECT_EQ(m.ApplyDiscCharSet(0x12), kOk);
    EXPECT_EQ(Mat().CHRS.GetValue(), 0x11u);
    EXPECT_EQ(second(m.root->ORG_PGCI.PGI_Array[0].PRM_TXTI), "Other");
}

}  // namespace
}  // namespace vr::ifo
