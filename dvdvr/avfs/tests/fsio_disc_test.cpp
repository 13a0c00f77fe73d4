// The fsio and fsed tables on emulated DVD-RAM drives: mount answers,
// disc information and contents, the navigation data as a file, and VOB
// objects through their handles.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/tests/emulated_disc.h"
#include "kiso/byte_order.h"
#include "platform/dynlib/dynlib.h"

namespace kiso::avfs {
namespace {

using testing::LocateSectors;
using testing::Numbered;
using testing::ReadFile;

using testing::kFs;

// Drives the handle-based disc calls against drives emulated from image files, and checks the
// returned counts, the error outputs, the fields of the handles and the bytes read back. The
// helpers follow the order the calls need: mount a disc, read its navigation data, open a session,
// create an object under it, write, then close the object, the session and the disc. The tests
// confirm what reached the disc by asking the VOB table again or by reading sectors through a
// second handle. The drive letters and image paths come from the base fixture and are filled by
// Drives, so a port or a settings file can be made only after it has run.
class AvfsFsio : public testing::EmulatedDiscTest {
protected:
    // The module id is the drive letter counted from A as 1, so a drive at D gets 4.
    vr::PortInfo Port(int drive) const {
        return vr::PortInfo{kFs, static_cast<uint32_t>(letters[drive][0] - 'A' + 1), 0, 0, {}};
    }
    void* MountDisc(int drive, uint32_t mode, int32_t* err) {
        // The port lives only for this call. Code that needs it later takes the copy held in the
        // disc handle, as VobInfo does, or builds it again with Port.
        const vr::PortInfo port = Port(drive);
        return PiFsioMountDisc(&port, mode, err, nullptr);
    }
    // A blank disc mounted read-write with its (empty) navigation data read.
    void* BlankDisc() {
        Drives(1);
        // Starts at 1 so that the check for 0 fails if the mount never stores a result.
        int32_t err = 1;
        void* disc = MountDisc(0, kMountReadWrite, &err);
        EXPECT_EQ(err, 0);
        // A null buffer of length 0 asks for the size. Failures also return 0, so err has to be
        // checked as well to tell an empty disc from a refused call.
        EXPECT_EQ(PiFsioReadIfo(disc, 1, nullptr, 0, &err, 0), 0);
        EXPECT_EQ(err, 0);
        return disc;
    }
    // A movie VOB of `sectors` numbered sectors, recorded through handles.
    uint32_t Record(void* disc, uint32_t sectors, uint32_t first = 1) {
        // The checks here are EXPECT because a gtest ASSERT can't be used in a function that
        // returns a value. Callers assert the returned id instead, which is 1 for the first VOB on
        // a blank disc.
        int32_t err = 0;
        void* session = PiFsioOpenSession(disc, 0, 6000000, 6000000, 0, &err, 0);
        EXPECT_NE(session, nullptr);
        uint32_t id = 0;
        void* obj = PiFsioCreateObject(disc, 2, &id, session, &err, nullptr);
        EXPECT_NE(obj, nullptr) << err;
        const auto data = Numbered(sectors, first);
        EXPECT_EQ(PiFsioWriteObject(obj, data.data(), int32_t(sectors), 0, &err, 0), int32_t(sectors));
        EXPECT_EQ(err, 0);
        // Closing an object answers with the sectors it holds, which confirms the write a second
        // time.
        EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), int32_t(sectors));
        EXPECT_EQ(PiFsioCloseSession(session, 0, 0), 0);
        return id;
    }
    // {count, id, index, size} of a kind's VOB table.
    std::vector<uint32_t> VobInfo(void* disc, uint32_t id, uint32_t index = 0) {
        const vr::PortInfo port = static_cast<vr::PiDiscHandle*>(disc)->port;
        // The array carries the question in and the answer out: a nonzero id looks a VOB up by id,
        // id 0 with an index looks it up by position from 1, and both 0 ask for the count. The
        // returned vector puts the call's result first, so the count is at [1], the id at [2], the
        // index at [3] and the size at [4]. The result is cast to unsigned, so error codes must be
        // cast the same way when compared.
        uint32_t out[4] = {0, id, index, 0};
        const int32_t r = PiFsioExtraCommand(&port, 2, disc, out);
        return {static_cast<uint32_t>(r), out[0], out[1], out[2], out[3]};
    }
    void WriteDriveSettings(int drive, const std::string& lines) {
        // Opening the stream replaces earlier settings, and the temporary is destroyed at the end
        // of the statement, so the file is complete before the drives are forgotten. Both callers
        // do this with no disc mounted.
        std::ofstream(images[drive] + ".drive") << lines;
        AVFS_ForgetDrives();
    }
};

// Modules are the DVD-RAM and DVD-ROM drives the library found; the count
// without a table is every drive.
TEST_F(AvfsFsio, ModuleTableListsDvdDrives) {
    // Written by hand before Drives runs, since the image paths that WriteDriveSettings needs are
    // not filled yet. It turns the second drive, index 1, into a DVD-ROM.
    std::ofstream(home.path() + "/disc1.img.drive") << "profile dvd-rom\n";
    ASSERT_NO_FATAL_FAILURE(Drives(2));
    EXPECT_EQ(PiPortGetModuleIdTable(kFs, nullptr, 0, 0), 2);
    int32_t ids[2] = {};
    // A table too short for both drives still gets the full count as the answer but is left
    // unfilled, so the first entry keeps its 0.
    EXPECT_EQ(PiPortGetModuleIdTable(kFs, ids, 1, 0), 2);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(PiPortGetModuleIdTable(kFs, ids, 2, 0), 2);
    EXPECT_EQ(ids[0], int32_t(Port(0).moduleId));
    EXPECT_EQ(ids[1], int32_t(Port(1).moduleId));
    int32_t err = 0;
    EXPECT_EQ(std::string(PiPortGetModuleName(kFs, Port(0).moduleId, &err, 0)), "DVD-RAM 4.7GB Drive : " + letters[0]);
    EXPECT_EQ(std::string(PiPortGetModuleName(kFs, Port(1).moduleId, &err, 0)), "DVD-ROM 4.7GB Drive : " + letters[1]);

    // The drive's volume label and disc record through the port.
    const vr::PortInfo port = Port(0);
    char label[128] = {};
    // The answer is 128, the size of the buffer handed in, not the length of the five-letter
    // label.
    EXPECT_EQ(PiPortGetPortParameters(&port, label, sizeof label, 0, 0), 128);
    EXPECT_STREQ(label, "KISO0");
    EXPECT_EQ(PiPortSetPortParameters(&port, "NEW", 3, 0), kPiSystemCall);
    std::vector<uint8_t> info(kDiscInfoSize);
    // Fills the same kind of record as PiFsioGetDiscInfo, but from the port alone: nothing is
    // mounted in this test.
    EXPECT_EQ(PiPortExtraCommand(&port, 0x10000002, info.data(), nullptr), 0);
    EXPECT_EQ(kiso::bytes::LoadLE32(&info[info::kFsType]), 3u);
    uint8_t drive[24] = {};
    // The call answers 24 although the size passed in is 16, so the buffer has room for 24 bytes.
    uint32_t size = 16;
    EXPECT_EQ(PiPortExtraCommand(&port, 1, drive, &size), 24);
    EXPECT_EQ(kiso::bytes::LoadLE32(drive), 5u);
    EXPECT_GT(kiso::bytes::LoadLE32(drive + 12), 0u);
}

TEST_F(AvfsFsio, WriteProtectedDiscMountsReadOnly) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    // Comes after Drives, which supplies the image path, and before the first mount, so that mount
    // already meets the protection.
    WriteDriveSettings(0, "protect disc\n");
    int32_t err = 0;
    EXPECT_EQ(MountDisc(0, kMountReadWrite, &err), nullptr);
    EXPECT_EQ(err, kPiWriteProtected);
    EXPECT_FALSE(AVFS_AnyMounted());
    // The refused mount must not have kept a slot: this one still gets slot 1.
    auto* disc = static_cast<vr::PiDiscHandle*>(MountDisc(0, kMountRead, &err));
    ASSERT_NE(disc, nullptr) << err;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(disc->tag, 0x101u);
    EXPECT_EQ(disc->size, 56u);
    EXPECT_EQ(disc->openMode, 1u);
    EXPECT_EQ(disc->one, 1u);
    EXPECT_EQ(disc->slot, 1u);
    EXPECT_EQ(disc->port.moduleId, Port(0).moduleId);
    // Without a disc check the handle comes at once, and the offline
    // flag needs a folder to count.
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), kPiBadArgument);  // freed
    // The same protected disc and the same read-write mode were refused above. With the top bit
    // set the mount goes through.
    void* skipped = MountDisc(0, kMountReadWrite | 0x80000000u, &err);
    EXPECT_NE(skipped, nullptr);
    EXPECT_EQ(PiFsioUnmountDisc(skipped, 0, 0), 0);
}

// A medium without a DVD-VR UDF volume is named by what it holds.
TEST_F(AvfsFsio, ForeignFileSystems) {
    if (kiso::testing::CommandOutput("command -v mkfs.vfat").empty()) GTEST_SKIP() << "dosfstools missing";
    ASSERT_NO_FATAL_FAILURE(Drives(1, "mkfs.vfat -F 32"));
    ASSERT_NO_FATAL_FAILURE(Drives(1, "mkudffs --media-type=dvdram --udfrev=1.50"));
    // The second call to Drives adds to the first, so index 0 is the FAT32 disc and index 1 the
    // plain UDF one, in the order of the expected codes.
    ASSERT_EQ(letters.size(), 2u);
    const PiResult expected[] = {kPiForeignFat32, kPiForeignUdf};
    for (int i = 0; i < 2; ++i) {
        int32_t err = 0;
        EXPECT_EQ(MountDisc(i, kMountRead, &err), nullptr) << i;
        EXPECT_EQ(err, expected[i]) << std::hex << err;
    }
    EXPECT_FALSE(AVFS_AnyMounted());
}

TEST_F(AvfsFsio, DiscInformationAndContents) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    int32_t err = 0;
    void* disc = MountDisc(0, kMountReadWrite, &err);
    ASSERT_NE(disc, nullptr);
    // The 0xCC fill exposes bytes the call leaves alone. The check that the last byte of the
    // contents is 0 relies on it.
    std::vector<uint8_t> info(kDiscInfoSize, 0xCC), contents(kContentsSize, 0xCC);
    ASSERT_EQ(PiFsioGetDiscInfo(disc, nullptr, info.data(), contents.data()), 0);
    auto u32 = [](const std::vector<uint8_t>& r, size_t at) { return kiso::bytes::LoadLE32(&r[at]); };
    // Both records open with a tag and then their own length in bytes: 0x111 and 328 here, 0x112
    // and 244620 for the contents.
    EXPECT_EQ(u32(info, 0), 0x111u);
    EXPECT_EQ(u32(info, 4), 328u);
    EXPECT_EQ(u32(info, info::kMediaKind), 1u);
    EXPECT_EQ(u32(info, info::kSectorSize), 2048u);
    // Means total is at least free, and also that free is not 0: the unsigned subtraction would
    // wrap 0 to 0xFFFFFFFF, which no total exceeds.
    EXPECT_GT(u32(info, info::kTotal), u32(info, info::kFree) - 1);
    // Stays 0 because no rate was given. The accepted specs below make it positive.
    EXPECT_EQ(u32(info, info::kContiguous), 0u);
    EXPECT_EQ(u32(info, info::kFsType), 3u);
    EXPECT_EQ(u32(info, info::kMinWrite), 0x200u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&info[info::kVolumeName]), "KISO0");
    // A fresh disc: no navigation data.
    EXPECT_EQ(u32(contents, 0), 0x112u);
    EXPECT_EQ(u32(contents, 4), 244620u);
    EXPECT_EQ(u32(contents, contents::kIfoBytes), 0u);
    EXPECT_EQ(contents[25], 0x10);
    EXPECT_EQ(contents[kContentsSize - 1], 0);

    struct Spec {
        uint32_t kind;
        int32_t rate, peak, result;
    };
    // The spec is three little-endian words: kind, rate and peak. Kind 2 is refused, and so are a
    // rate or a peak of 10080001, while a peak of 10080000 is still accepted.
    for (const Spec& s : {Spec{2, 1000, 1000, kPiBadArgument}, Spec{1, 10080001, 1000, kPiBadArgument},
                          Spec{0, 1000, 10080001, kPiBadArgument}, Spec{1, 6000000, 10080000, 0},
                          Spec{0, 1000, 8000000, 0}}) {
        uint8_t spec[12];
        kiso::bytes::StoreLE32(spec, s.kind);
        kiso::bytes::StoreLE32(spec + 4, static_cast<uint32_t>(s.rate));
        kiso::bytes::StoreLE32(spec + 8, static_cast<uint32_t>(s.peak));
        EXPECT_EQ(PiFsioGetDiscInfo(disc, spec, info.data(), nullptr), s.result) << s.kind << " " << s.rate;
        if (s.result == 0) {
            EXPECT_EQ(u32(info, info::kRateKind), s.kind);
            EXPECT_EQ(u32(info, info::kRate), uint32_t(s.rate));
            EXPECT_GT(u32(info, info::kContiguous), 0u);
        }
    }

    // The sample's navigation data: three programs when the caller asks.
    const std::vector<uint8_t> sample = ReadFile(AVFS_SAMPLE_IFO);
    // The program count further down needs this binding, which is looked up in the directory of
    // the module that holds PiFsioMountDisc. It is released once the count has been checked.
    ASSERT_TRUE(BindNavPatch(dynlib::ModuleDir(reinterpret_cast<const void*>(&PiFsioMountDisc))));
    // The directory has to exist before the movie file can be put in it. The file's 4343 sectors
    // of zeros are what the contents record later reports as its VRO size.
    ASSERT_EQ(AVFS_CreateDirectory(1, kRtavDir), kOk);
    PutFile(1, FileTypePath(kTypeMovie), std::vector<uint8_t>(4343 * 2048, 0));
    EXPECT_EQ(PiFsioWriteIfo(disc, 1, sample.data(), int32_t(sample.size()), &err, 0), int32_t(sample.size()));
    EXPECT_EQ(err, 0);
    // The first word of the contents is also an input: the caller asks for programs by leaving
    // 0x112 there. Zeroed, the call reports the sizes but 0 programs; with the tag stored before
    // the next call it reports 3.
    std::fill(contents.begin(), contents.end(), 0);
    ASSERT_EQ(PiFsioGetDiscInfo(disc, nullptr, info.data(), contents.data()), 0);
    EXPECT_EQ(u32(contents, contents::kIfoBytes), sample.size());
    EXPECT_EQ(u32(contents, contents::kVroSectors), 4343u);
    EXPECT_EQ(contents[contents::kPrograms], 0);
    kiso::bytes::StoreLE32(contents.data(), 0x112);
    ASSERT_EQ(PiFsioGetDiscInfo(disc, nullptr, info.data(), contents.data()), 0);
    EXPECT_EQ(contents[contents::kPrograms], 3);
    ReleaseNavPatch();

    // The image reads back whole; its size first.
    EXPECT_EQ(PiFsioReadIfo(disc, 1, nullptr, 0, &err, 0), int32_t(sample.size()));
    std::vector<uint8_t> back(sample.size());
    EXPECT_EQ(PiFsioReadIfo(disc, 1, back.data(), int32_t(back.size()), &err, 0), int32_t(sample.size()));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(back, sample);
    // Refused reads and writes return 0, so err is what names the refusal.
    EXPECT_EQ(PiFsioReadIfo(disc, 2, back.data(), 10, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioWriteIfo(disc, 1, back.data(), 0, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFsio, ObjectsThroughHandles) {
    void* disc = BlankDisc();
    ASSERT_NE(disc, nullptr);
    int32_t err = 0;
    void* session = PiFsioOpenSession(disc, 0, 6000000, 6000000, 0, &err, 0);
    ASSERT_NE(session, nullptr);
    uint32_t id = 0;
    EXPECT_EQ(PiFsioCreateObject(disc, 5, &id, session, &err, nullptr), nullptr);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioCreateObject(disc, 2, &id, disc, &err, nullptr), nullptr);  // not a session
    EXPECT_EQ(err, kPiBadArgument);
    // A wrong handle in the disc's place gets a different code from a wrong handle in the
    // session's place.
    EXPECT_EQ(PiFsioCreateObject(session, 2, &id, session, &err, nullptr), nullptr);  // not a disc
    EXPECT_EQ(err, kPiWrongModuleType);
    // The caller's flag is merged into the new handle's access: 0x1000000 with the writer's 3
    // gives 0x1000003.
    uint32_t flags = 0x1000000;
    auto* obj = static_cast<PiObjectHandle*>(PiFsioCreateObject(disc, 2, &id, session, &err, &flags));
    ASSERT_NE(obj, nullptr) << err;
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(obj->tag, 0x104u);
    EXPECT_EQ(obj->access, 0x1000003u);
    EXPECT_EQ(obj->rate, 6000000);
    const auto data = Numbered(64);
    EXPECT_EQ(PiFsioWriteObject(obj, data.data(), 64, 0, &err, 0), 64);
    EXPECT_EQ(obj->sectors, 64u);
    EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), 64);
    EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), kPiBadArgument);  // closed
    EXPECT_EQ(PiFsioCloseSession(session, 0, 0), 0);

    // Reads as result 0, one VOB in the table, id 1, index 1, 64 sectors. Looking it up by id and
    // by position must give the same answer.
    EXPECT_EQ(VobInfo(disc, 1), (std::vector<uint32_t>{0, 1, 1, 1, 64}));
    EXPECT_EQ(VobInfo(disc, 0, 1), (std::vector<uint32_t>{0, 1, 1, 1, 64}));
    // An unknown id and an index past the end fail with different codes.
    EXPECT_EQ(VobInfo(disc, 7)[0], uint32_t(kPiFailed));
    EXPECT_EQ(VobInfo(disc, 0, 2)[0], uint32_t(kPiBadArgument));

    EXPECT_EQ(PiFsioOpenObject(disc, 2, 1, 7, nullptr, &err, 0), nullptr);  // writers need a session
    EXPECT_EQ(err, kPiBadArgument);
    // Access 3 needs a session just as 7 does, and id 0 names no VOB. Access 1 opens without a
    // session.
    EXPECT_EQ(PiFsioOpenObject(disc, 2, 1, 3, nullptr, &err, 0), nullptr);
    EXPECT_EQ(PiFsioOpenObject(disc, 2, 0, 1, nullptr, &err, 0), nullptr);
    auto* reader = static_cast<PiObjectHandle*>(PiFsioOpenObject(disc, 2, 1, 1, nullptr, &err, 0));
    ASSERT_NE(reader, nullptr) << err;
    std::vector<uint8_t> got(16 * 2048);
    EXPECT_EQ(PiFsioReadObject(reader, got.data(), 16, 0, &err, 0), 16);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(std::memcmp(got.data(), data.data(), got.size()), 0);
    // Mode 1 counts from the start and mode 2 from the current position: after 16 sectors were
    // read, seeking to 32 and then back by 8 lands on 24. Were mode 1 relative too, it would end
    // at 40.
    EXPECT_EQ(PiFsioSeekObject(reader, 32, 1, 0), 0);
    EXPECT_EQ(PiFsioSeekObject(reader, -8, 2, 0), 0);
    EXPECT_EQ(reader->position, 24u);
    EXPECT_EQ(PiFsioSeekObject(reader, 0, 4, 0), kPiBadArgument);
    // The refused seek has not moved the position, so this reads sectors 24 to 39.
    EXPECT_EQ(PiFsioReadObject(reader, got.data(), 16, 0, &err, 0), 16);
    EXPECT_EQ(std::memcmp(got.data(), &data[24 * 2048], got.size()), 0);
    EXPECT_EQ(PiFsioReadObject(reader, nullptr, 16, 0, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioWriteObject(reader, data.data(), 1, 0, &err, 0), 0);
    EXPECT_EQ(err, kPiAccess);
    // A reader's close gives the size of the VOB, 64, not the 32 sectors read through it.
    EXPECT_EQ(PiFsioCloseObject(reader, 0, 0), 64);

    // Unmounting closes what is still open; the handles left over are
    // refused afterwards.
    reader = static_cast<PiObjectHandle*>(PiFsioOpenObject(disc, 2, 1, 1, nullptr, &err, 0));
    ASSERT_NE(reader, nullptr);
    // Shows the handle working before the unmount, so the refusals afterwards come from the
    // unmount.
    EXPECT_EQ(PiFsioReadObject(reader, got.data(), 4, 0, &err, 0), 4);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    EXPECT_EQ(PiFsioReadObject(reader, got.data(), 4, 0, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioCloseObject(reader, 0, 0), kPiBadArgument);
}

TEST_F(AvfsFsio, CutTailDeleteAndEdits) {
    void* disc = BlankDisc();
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(Record(disc, 64), 1u);
    int32_t err = 0;
    // More than the VOB holds: refused, and nothing is left open.
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 1, 65, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 9, 1, &err, 0), 0);
    EXPECT_EQ(err, -8);  // no such VOB
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 1, 0, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    // Without a place for the error the cut is refused too: the editor opened below still counts
    // 64 sectors when it closes.
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 1, 1, nullptr, 0), 0);
    void* session = PiFsioOpenSession(disc, 0, 6000000, 6000000, 0, &err, 0);
    void* editor = PiFsioOpenObject(disc, 2, 1, 7, session, &err, 0);
    ASSERT_NE(editor, nullptr) << err;  // the failed cuts left the VOB free
    EXPECT_EQ(PiFsioCloseObject(editor, 0, 0), 64);
    EXPECT_EQ(PiFsioCloseSession(session, 0, 0), 0);
    // The answer is the number of sectors cut, which leaves 64 - 16 = 48.
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 1, 16, &err, 0), 16);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(VobInfo(disc, 0, 1)[4], 48u);
    const uint32_t vob = VobInfo(disc, 0, 1)[2];  // an edit names the rest anew

    // Edits: never at the ends, never up to the last sector.
    int32_t first = 0, second = 0;
    uint32_t head = 0, tail = 0;
    struct Bad {
        int32_t offset, sectors;
    };
    // The VOB has 48 sectors, so these offsets are its start, its end and a point beyond it.
    for (const Bad& b : {Bad{0, 0}, Bad{48, 0}, Bad{60, 0}}) {
        EXPECT_EQ(PiFsedSplitObject(disc, 2, vob, b.offset, &first, &second, 0), kPiBadArgument) << b.offset;
    }
    EXPECT_EQ(PiFsedSplitObject(disc, 2, vob, 10, nullptr, &second, 0), kPiBadArgument);
    EXPECT_EQ(PiFsedSplitObject(disc, 5, 1, 10, &first, &second, 0), kPiBadArgument);
    // Sectors 40 to 47 run up to the end of the VOB and would leave no tail.
    EXPECT_EQ(PiFsedDeleteObject(disc, 2, vob, 40, 8, &head, &tail, 0), kPiBadArgument);
    EXPECT_EQ(PiFsedDeleteObject(disc, 2, vob, 4, 0, &head, &tail, 0), kPiBadArgument);
    EXPECT_EQ(PiFsedDeleteObject(disc, 2, 0, 4, 4, &head, &tail, 0), kPiBadArgument);
    // None of the refused edits has changed the VOB.
    EXPECT_EQ(VobInfo(disc, 0, 1)[4], 48u);

    // Splitting 48 sectors at 20 gives parts of 20 and 28, and the table grows to two VOBs.
    EXPECT_EQ(PiFsedSplitObject(disc, 2, vob, 20, &first, &second, 0), 0);
    EXPECT_EQ(VobInfo(disc, 0)[1], 2u);
    EXPECT_EQ(VobInfo(disc, uint32_t(first))[4], 20u);
    EXPECT_EQ(VobInfo(disc, uint32_t(second))[4], 28u);
    // Taking 8 sectors at offset 4 out of the 28 leaves a head of 4 and a tail of 28 - 4 - 8 = 16.
    // With the untouched part of 20 that makes three VOBs.
    EXPECT_EQ(PiFsedDeleteObject(disc, 2, uint32_t(second), 4, 8, &head, &tail, 0), 0);
    EXPECT_EQ(VobInfo(disc, 0)[1], 3u);
    EXPECT_EQ(VobInfo(disc, head)[4], 4u);
    EXPECT_EQ(VobInfo(disc, tail)[4], 16u);

    // Where the sectors of a VOB lie.
    void* reader = PiFsioOpenObject(disc, 2, tail, 1, nullptr, &err, 0);
    ASSERT_NE(reader, nullptr);
    const vr::PortInfo port = Port(0);
    uint8_t query[24] = {};
    // The VOB id goes in as the first word and the location comes back at byte 12. The top two
    // bits of that word are masked off before it is compared.
    kiso::bytes::StoreLE32(query, tail);
    EXPECT_EQ(PiFsedExtraCommand(&port, 2, reader, query), 0);
    EXPECT_GT(kiso::bytes::LoadLE32(query + 12) & 0x3FFFFFFF, 0u);
    EXPECT_EQ(PiFsedExtraCommand(&port, 5, reader, query), kPiBadArgument);
    EXPECT_EQ(PiFsioCloseObject(reader, 0, 0), 16);

    EXPECT_EQ(PiFsioDeleteObject(disc, 2, head, 0), 0);
    EXPECT_EQ(VobInfo(disc, 0)[1], 2u);
    EXPECT_EQ(PiFsioDeleteObject(disc, 2, 0, 0), kPiBadArgument);

    // The erase: mode 1 only.
    EXPECT_EQ(PiFsedInitialize(disc, 2, 0, 0), kPiBadArgument);
    EXPECT_EQ(VobInfo(disc, 0)[1], 2u);
    // The erase empties the VOB table but leaves the disc mounted: the handle still answers the
    // count and unmounts normally.
    EXPECT_EQ(PiFsedInitialize(disc, 1, 1, 0), 0);
    EXPECT_EQ(VobInfo(disc, 0)[1], 0u);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

// A read across damaged sectors gives padding packs in their place.
TEST_F(AvfsFsio, DamagedSectorsReadAsPaddingPacks) {
    void* disc = BlankDisc();
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(Record(disc, 64), 1u);
    // The disc is mounted a second time below, so navigation data has to be stored before the
    // first unmount for that mount to read back.
    const std::vector<uint8_t> image = testing::MovieImage({0});
    ASSERT_FALSE(image.empty());
    int32_t err = 0;
    ASSERT_EQ(PiFsioWriteIfo(disc, 1, image.data(), int32_t(image.size()), &err, 0), int32_t(image.size()));
    ASSERT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);

    const auto data = Numbered(64);
    // Gives the place in the image of each recorded sector, with UINT64_MAX for one not found. The
    // disc is unmounted first, so the recording is finished before the image is searched.
    const auto at = LocateSectors(images[0], data);
    ASSERT_NE(at[40], UINT64_MAX);
    WriteDriveSettings(0, "unreadable " + std::to_string(at[40]) + " 1\n");
    disc = MountDisc(0, kMountRead, &err);
    ASSERT_NE(disc, nullptr) << err;
    std::vector<uint8_t> ifo(image.size());
    // The navigation data is read before the object is opened, the same order BlankDisc sets up
    // for a new disc.
    ASSERT_EQ(PiFsioReadIfo(disc, 1, ifo.data(), int32_t(ifo.size()), &err, 0), int32_t(ifo.size()));
    void* reader = PiFsioOpenObject(disc, 2, 1, 1, nullptr, &err, 0);
    ASSERT_NE(reader, nullptr) << err;
    std::vector<uint8_t> got(64 * 2048);
    // The damaged sector counts as read: the answer is the full 64.
    EXPECT_EQ(PiFsioReadObject(reader, got.data(), 64, 0x5000000, &err, 0), 64);
    std::vector<uint8_t> padding(2048);
    WritePaddingPack(padding.data());
    EXPECT_EQ(std::memcmp(&got[40 * 2048], padding.data(), 2048), 0);
    // A DVD error correction block is 16 sectors, so sector 40 lies in the block from 32 to 47.
    // The comparison stops at 32 and claims nothing about that block's other sectors.
    EXPECT_EQ(std::memcmp(got.data(), data.data(), 32 * 2048), 0);  // the blocks before are whole
    EXPECT_EQ(PiFsioCloseObject(reader, 0, 0), 64);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

}  // namespace
}  // namespace kiso::avfs
