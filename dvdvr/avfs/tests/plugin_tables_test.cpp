// The plug-in's entry points, procedure tables, result translation, port
// table and the calls that need no disc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/pi_results.h"
#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/volume_probe.h"
#include "kiso/byte_order.h"
#include "platform/dynlib/dynlib.h"
#include "platform/testing/temp_home.h"

namespace kiso::avfs {
namespace {

using testing::ReadFile;

using testing::kFs;

TEST(AvfsEntry, InformationAndPlugTypes) {
    EXPECT_EQ(PiCmQueryPlugInInfo(nullptr, 0), 1);
    vr::PiPlugInInfo info{};
    ASSERT_EQ(PiCmQueryPlugInInfo(&info, 1), 1);
    EXPECT_EQ(info.category, vr::kCategoryFileSystem);
    EXPECT_EQ(info.moduleType, kFs);
    EXPECT_STREQ(info.description, "This Plug-In is AV File System(UDF) I/O Module");
    EXPECT_EQ(info.flags[1], 2);
    EXPECT_EQ(info.flags[5], 1);

    EXPECT_EQ(PiCmQueryPlugTypeTbl(vr::kModuleTypeDecoder, nullptr, 0), 0);
    int32_t types[4] = {};
    EXPECT_EQ(PiCmQueryPlugTypeTbl(kFs, types, 3), 4);
    EXPECT_EQ(types[0], 0);  // too little room: nothing written
    EXPECT_EQ(PiCmQueryPlugTypeTbl(kFs, types, 4), 4);
    EXPECT_EQ(std::vector<int32_t>(types, types + 4), (std::vector<int32_t>{0x200, 0x100, 0x210, 0x220}));
}

// A table one byte short gets the size and no slot; a table of the size
// gets every slot.
template <typename Table>
void ExpectTableFill() {
    SCOPED_TRACE(Table::kPlugType);
    Table t{};
    t.header = {1, sizeof(Table) - 1, vr::kCategoryFileSystem, Table::kPlugType};
    EXPECT_EQ(PiCmQueryPlugProcTable(&t.header), int32_t(sizeof(Table)));
    void* slots[Table::kSlots];
    std::memcpy(slots, reinterpret_cast<char*>(&t) + sizeof t.header, sizeof slots);
    for (void* s : slots) EXPECT_EQ(s, nullptr);
    t.header.size = sizeof(Table);
    EXPECT_EQ(PiCmQueryPlugProcTable(&t.header), int32_t(sizeof(Table)));
    std::memcpy(slots, reinterpret_cast<char*>(&t) + sizeof t.header, sizeof slots);
    for (void* s : slots) EXPECT_NE(s, nullptr);
    EXPECT_EQ(t.header.plugType, Table::kPlugType);
}

TEST(AvfsEntry, ProcedureTables) {
    ExpectTableFill<vr::PiPortProcTable>();
    ExpectTableFill<vr::PiFsioProcTable>();
    ExpectTableFill<vr::PiFsedProcTable>();
    ExpectTableFill<vr::PiFspcProcTable>();
    vr::PiProcTableHeader h{1, 1024, vr::kCategoryFileSystem, vr::kPlugTypeEnc};
    EXPECT_EQ(PiCmQueryPlugProcTable(&h), kPiNotSupported);
    h = {2, 1024, vr::kCategoryFileSystem, vr::kPlugTypeFsio};
    EXPECT_EQ(PiCmQueryPlugProcTable(&h), kPiBadArgument);
    h = {1, 1024, vr::kCategoryEncoder, vr::kPlugTypeFsio};
    EXPECT_EQ(PiCmQueryPlugProcTable(&h), kPiBadArgument);
    EXPECT_EQ(PiCmQueryPlugProcTable(nullptr), kPiBadArgument);

    // The plain-file slots are the exported calls.
    vr::PiFspcProcTable fspc{};
    fspc.header = {1, sizeof fspc, vr::kCategoryFileSystem, vr::kPlugTypeFspc};
    PiCmQueryPlugProcTable(&fspc.header);
    EXPECT_EQ(fspc.OpenFile, &PiFspcOpenFile);
    int32_t err = 0;
    EXPECT_EQ(fspc.OpenFile(nullptr, "x", 1, &err, 0), nullptr);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(fspc.ExtraCommand(nullptr, 0, nullptr, nullptr), kPiNotSupported);
}

TEST(AvfsEntry, TranslationTables) {
    struct Row {
        Status status;
        PiResult a, b;
    };
    const Row rows[] = {
        {kOk, 0, 0},
        {0xC0000001, -2, -2},
        {0xC0000002, -18, -18},
        {0xC0000003, -21, -21},
        {0xC0000013, -21, -1},
        {0xC0000010, -33, -1},
        {0xC0000015, -33, -20},
        {0xC0000101, -33, -20},
        {0xC000FFFF, -65, -1},
        {0xC0000031, -53, -4},
        {0xC0000032, -39, -39},
        {0xC0000033, -1, -39},
        {0xC0000004, -1, -8},
        {0xC0000017, -1, -54},
        {0xC0000020, -1, FsCode(0xFDFFFFFF)},
        {0xC0000040, FsCode(0xFDFFFFDF), FsCode(0xFDFFFFDF)},
        {0xC0000041, FsCode(0xFDFFFFDE), FsCode(0xFDFFFFDE)},
        {0xC0000106, -56, -56},
        {0xC0000120, -20, -20},
        {0xC0001000, -1, -37},
        {0xC0001007, -1, -1},
        {0xC0002000, FsCode(0xFDFFFE8F), -1},
        {0xDEADBEEF, -1, -1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TranslateA(r.status), r.a) << std::hex << r.status;
        EXPECT_EQ(TranslateB(r.status), r.b) << std::hex << r.status;
    }
}

// Drives of other kinds count until the table is asked for.
TEST(AvfsEntry, ModuleTableOfDriveKinds) {
    const FsDriveInfo drives[] = {{1, 4, 0, {}}, {0, 5, 0, {}}, {2, 6, 0, {}}, {4, 7, 0, {}}};
    int32_t ids[4] = {};
    EXPECT_EQ(ModuleIdTable(std::span(drives, 2), nullptr, 0), 2);
    EXPECT_EQ(ModuleIdTable(std::span(drives, 2), ids, 2), 1);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ModuleIdTable(drives, ids, 3), 4);
    EXPECT_EQ(ModuleIdTable(drives, ids, 4), 2);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 2), (std::vector<int32_t>{5, 8}));
    EXPECT_EQ(ModuleIdTable({}, nullptr, 0), 0);
    EXPECT_EQ(ModuleIdTable({}, ids, 1), 0);
    EXPECT_EQ(ids[0], 100);
}

class AvfsPort : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("KISO_EMULATED_DRIVES");
        AVFS_ForgetDrives();
    }
    kiso::testing::TempHome home;
};

TEST_F(AvfsPort, ModulesAndPortsWithoutDrives) {
    EXPECT_EQ(PiPortGetModuleIdTable(vr::kModuleTypeDecoder, nullptr, 0, 0), kPiBadArgument);
    if (FS_GetDriveInfo(nullptr, 0) == 0) {
        int32_t ids[2] = {};
        EXPECT_EQ(PiPortGetModuleIdTable(kFs, nullptr, 0, 0), 0);
        EXPECT_EQ(PiPortGetModuleIdTable(kFs, ids, 1, 0), 0);
        EXPECT_EQ(ids[0], 100);  // only for a caller that gives room
    }
    int32_t err = 1;
    EXPECT_STREQ(PiPortGetModuleName(kFs, 100, &err, 0), "Fixed Drive : C");
    EXPECT_EQ(err, 0);
    EXPECT_STREQ(PiPortGetModuleName(kFs, 24, &err, 0), "Unknown drive :X");
    EXPECT_EQ(PiPortGetModuleName(kFs, 0, &err, 0), nullptr);
    EXPECT_EQ(err, kPiUnknownModule);
    EXPECT_EQ(PiPortGetModuleName(1, 100, &err, 0), nullptr);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiPortGetModuleName(kFs, 100, nullptr, 0), nullptr);

    int32_t types[1] = {7};
    EXPECT_EQ(PiPortGetPortTypeTable(kFs, 4, types, 1, 0), 1);
    EXPECT_EQ(types[0], 0);
    EXPECT_EQ(PiPortGetPortTypeTable(kFs, 0, types, 1, 0), kPiUnknownModule);
    EXPECT_EQ(PiPortGetPortTypeTable(3, 4, types, 1, 0), kPiBadArgument);

    struct Name {
        uint32_t type, id, port;
        const char* text;
        int32_t err;
    };
    for (const Name& n : {Name{kFs, 4, 0, "", 0}, Name{3, 4, 0, nullptr, kPiWrongModuleType},
                          Name{kFs, 0, 0, nullptr, kPiUnknownModule}, Name{kFs, 4, 1, nullptr, kPiWrongPortType}}) {
        err = 1;
        const char* got = PiPortGetPortName(n.type, n.id, n.port, &err, 0);
        EXPECT_EQ(err, n.err) << n.id << " " << n.port;
        if (n.text) EXPECT_STREQ(got, n.text);
        else EXPECT_EQ(got, nullptr);
    }
}

TEST_F(AvfsPort, PortParameterChecks) {
    const vr::PortInfo folder{kFs, 100, 0, 0, {}};
    struct Row {
        vr::PortInfo port;
        int32_t code;
    };
    for (const Row& r : {Row{{3, 4, 0, 0, {}}, kPiWrongModuleType}, Row{{kFs, 0, 0, 0, {}}, kPiUnknownModule},
                         Row{{kFs, 4, 2, 0, {}}, kPiWrongPortType}}) {
        EXPECT_EQ(PiPortGetPortParameters(&r.port, nullptr, 0, 0, 0), r.code);
        EXPECT_EQ(PiPortSetPortParameters(&r.port, "x", 1, 0), r.code);
        EXPECT_EQ(PiPortExtraCommand(&r.port, 1, nullptr, nullptr), r.code);
    }
    EXPECT_EQ(PiPortExtraCommand(nullptr, 1, nullptr, nullptr), kPiBadArgument);
    EXPECT_EQ(PiPortGetPortParameters(&folder, nullptr, 0, 0, 0), 128);
    char label[130] = {};
    EXPECT_EQ(PiPortGetPortParameters(&folder, label, 127, 0, 0), 128);
    const std::string long_label(129, 'L');
    EXPECT_EQ(PiPortSetPortParameters(&folder, long_label.c_str(), 129, 0), kPiBadArgument);
    EXPECT_EQ(PiPortSetPortParameters(&folder, nullptr, 5, 0), kPiBadArgument);
    EXPECT_EQ(PiPortSetPortParameters(&folder, "x", 0, 0), kPiBadArgument);
    EXPECT_EQ(PiPortEditPortParameters(&folder, nullptr, 0, 0, 0), kPiNotSupported);

    // The drive record: type, attributes and the byte counts of the folder's drive.
    uint8_t out[24] = {};
    uint32_t size = 24;
    EXPECT_EQ(PiPortExtraCommand(&folder, 7, out, &size), 24);
    EXPECT_EQ(kiso::bytes::LoadLE32(out), 3u);
    EXPECT_GT(uint64_t{kiso::bytes::LoadLE32(out + 8)} << 32 | kiso::bytes::LoadLE32(out + 12), 0u);
    EXPECT_EQ(PiPortExtraCommand(&folder, 0x10000002, nullptr, nullptr), kPiBadArgument);
}

// Each thread has its own name text: another thread's call never changes it.
TEST_F(AvfsPort, ModuleNamePerThread) {
    const char* folder_name = nullptr;
    int32_t err = 0;
    folder_name = PiPortGetModuleName(kFs, 100, &err, 0);
    std::thread other([] {
        int32_t e = 0;
        for (int i = 0; i < 100; ++i) EXPECT_STREQ(PiPortGetModuleName(kFs, 26, &e, 0), "Unknown drive :Z");
    });
    other.join();
    EXPECT_STREQ(folder_name, "Fixed Drive : C");
}

// Handles that were never handed out, or were handed out as another kind,
// are refused before anything reads them.
TEST(AvfsFsioChecks, UnknownHandlesAndArguments) {
    vr::PiDiscHandle lookalike{kDiscHandleTag, 56, 0, 3, 1, 1, {kFs, 4, 0, 0, {}}};
    int32_t err = 0;
    uint8_t info[kDiscInfoSize];
    EXPECT_EQ(PiFsioGetDiscInfo(&lookalike, nullptr, info, nullptr), kPiBadArgument);
    EXPECT_EQ(PiFsioGetDiscInfo(&lookalike, nullptr, nullptr, nullptr), kPiBadArgument);
    EXPECT_EQ(PiFsioUnmountDisc(&lookalike, 0, 0), kPiBadArgument);
    EXPECT_EQ(PiFsioUnmountDisc(nullptr, 0, 0), kPiBadArgument);
    EXPECT_EQ(PiFsioReadIfo(&lookalike, 1, nullptr, 0, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioReadIfo(&lookalike, 1, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(PiFsioReadIfo(&lookalike, 3, nullptr, 0, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioOpenSession(&lookalike, 0, 6000000, 6000000, 0, &err, 0), nullptr);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioCloseSession(&lookalike, 0, 0), kPiBadArgument);
    EXPECT_EQ(PiFsioCloseObject(&lookalike, 0, 0), kPiBadArgument);
    EXPECT_EQ(PiFsioSeekObject(nullptr, 0, 1, 0), kPiBadArgument);
    EXPECT_EQ(PiFsioDeleteObject(&lookalike, 2, 1, 0), kPiBadArgument);

    // Rates before the disc: the rate limit is checked first.
    struct Rate {
        int32_t direction, rate, peak, err;
    };
    for (const Rate& r : {Rate{2, 1, 1, kPiBadArgument}, Rate{0, 0, 1, kPiBadArgument}, Rate{0, 1, 0, kPiBadArgument},
                          Rate{1, 10080000, 1, kPiRateTooHigh}, Rate{1, 10079999, 20000000, kPiBadArgument}}) {
        EXPECT_EQ(PiFsioOpenSession(&lookalike, r.direction, r.rate, r.peak, 0, &err, 0), nullptr);
        EXPECT_EQ(err, r.err) << r.rate;  // the last one passes to the disc check
    }

    // Mount: the mode before the port, the port's checks in order.
    EXPECT_EQ(PiFsioMountDisc(nullptr, 1, nullptr, nullptr), nullptr);
    for (uint32_t mode : {0u, 2u, 0x80000002u}) {
        EXPECT_EQ(PiFsioMountDisc(nullptr, mode, &err, nullptr), nullptr);
        EXPECT_EQ(err, kPiBadArgument);
    }
    struct Port {
        vr::PortInfo port;
        int32_t err;
    };
    const kiso::testing::TempHome home;  // no default folder: the folder mount is cancelled
    constexpr PiResult kCancelled = -65;
    for (const Port& p : {Port{{3, 4, 0, 0, {}}, kPiWrongModuleType}, Port{{kFs, 0, 0, 0, {}}, kPiUnknownModule},
                          Port{{kFs, 4, 1, 0, {}}, kPiWrongPortType}, Port{{kFs, 100, 0, 0, {}}, kCancelled}}) {
        EXPECT_EQ(PiFsioMountDisc(&p.port, 3, &err, nullptr), nullptr);
        EXPECT_EQ(err, p.err);
        EXPECT_EQ(PiFsioExtraCommand(&p.port, 0x100FF, nullptr, nullptr), p.err == kCancelled ? 0 : p.err);
    }
    const vr::PortInfo folder{kFs, 100, 0, 0, {}};
    EXPECT_EQ(PiFsioControlDisc(&folder, 1, nullptr), 0);
    EXPECT_EQ(PiFsioControlDisc(&folder, 3, nullptr), kPiAccess);
    EXPECT_EQ(PiFsioExtraCommand(&folder, 0x100000, nullptr, nullptr), kPiNotSupported);
    EXPECT_EQ(PiFsioExtraCommand(&folder, 0x12345, nullptr, nullptr), kPiBadArgument);
    EXPECT_EQ(PiFsioExtraCommand(&folder, 2, &lookalike, nullptr), kPiBadArgument);
}

TEST(AvfsFsed, UnsupportedSlots) {
    int32_t err = 0;
    EXPECT_EQ(PiFsedReplaceObject(nullptr, 0, 0, 0, &err, 0), 0);
    EXPECT_EQ(err, kPiNotSupported);
    EXPECT_EQ(PiFsedReplaceObject(nullptr, 0, 0, 0, nullptr, 0), 0);
    err = 0;
    EXPECT_EQ(PiFsedWriteObject(nullptr, 0, 0, 0, &err, 0), nullptr);
    EXPECT_EQ(err, kPiNotSupported);
    EXPECT_EQ(PiFsedConcatenateObject(nullptr, 0, 0, 0, 0, 0, 0), kPiNotSupported);
    EXPECT_EQ(PiFsedMoveObject(nullptr, 0, 0, 0, 0, 0), kPiNotSupported);
    const vr::PortInfo folder{kFs, 100, 0, 0, {}};
    EXPECT_EQ(PiFsedExtraCommand(&folder, 2, nullptr, nullptr), kPiNotSupported);
    EXPECT_EQ(PiFsedInitialize(nullptr, 1, 0, 0), kPiBadArgument);
}

// The contents record of an image: the sample's three programs when the
// list is asked, none otherwise; a damaged image fills only what lies
// inside it.
TEST(AvfsContents, FromTheSampleImage) {
    const std::vector<uint8_t> sample = ReadFile(AVFS_SAMPLE_IFO);
    ASSERT_GT(sample.size(), 512u);
    ASSERT_TRUE(BindNavPatch(dynlib::ModuleDir(reinterpret_cast<const void*>(&PiFsioMountDisc))));
    ASSERT_NE(NavPatch(), nullptr);
    std::vector<uint8_t> with(kContentsSize), without(kContentsSize);
    BeginContents(with.data());
    FillContentsFromImage(sample, true, NavPatch(), with.data());
    BeginContents(without.data());
    FillContentsFromImage(sample, false, NavPatch(), without.data());
    EXPECT_EQ(with[contents::kPrograms], 3);
    EXPECT_EQ(without[contents::kPrograms], 0);
    EXPECT_EQ(without[contents::kVersionByte], 0x10);
    EXPECT_EQ(with[contents::kCharSet], sample[67]);
    EXPECT_EQ(std::memcmp(&with[contents::kDiscName], &sample[98], 128), 0);
    for (int p = 0; p < 3; ++p) {
        const uint8_t* e = &with[contents::kProgramList + p * contents::kProgramSize];
        EXPECT_GT(kiso::bytes::LoadLE32(e + contents::kTotalSectors), 0u) << p;
        EXPECT_EQ(kiso::bytes::LoadLE32(e + contents::kObjectKind), 2u) << p;
    }
    EXPECT_NE(std::memcmp(&with[contents::kRecorded], "\xFF\xFF\xFF\xFF\xFF", 5), 0);

    // Counts and addresses that lead past the image end the record there.
    std::vector<uint8_t> broken = sample;
    const size_t a = broken.size() - 10;
    kiso::bytes::StoreBE32(&broken[256], static_cast<uint32_t>(a));
    broken[a + 2] = 1;
    broken[a + 3] = 255;
    kiso::bytes::StoreBE32(&broken[356], 0xFFFFFFF0u);
    std::vector<uint8_t> record(kContentsSize);
    BeginContents(record.data());
    FillContentsFromImage(broken, true, NavPatch(), record.data());
    EXPECT_EQ(record[contents::kCharSet], sample[67]);
    EXPECT_EQ(std::memcmp(&record[contents::kRecorded], "\xFF\xFF\xFF\xFF\xFF", 5), 0);
    EXPECT_EQ(std::memcmp(&record[contents::kDiscName], &sample[98], 128), 0);
    EXPECT_EQ(record[contents::kPrograms], 0);

    ReleaseNavPatch();
    EXPECT_EQ(NavPatch(), nullptr);
    const kiso::testing::TempHome empty;
    EXPECT_FALSE(BindNavPatch(empty.path()));
}

TEST(AvfsProbe, FileSystemsOfAMediumHead) {
    std::vector<uint8_t> head(48 * 1024, 0);
    EXPECT_EQ(ProbeFileSystem(head), ForeignFs::kUnknown);
    std::vector<uint8_t> udf = head;
    std::memcpy(&udf[16 * 2048 + 1], "BEA01", 5);
    std::memcpy(&udf[17 * 2048 + 1], "NSR02", 5);
    EXPECT_EQ(ProbeFileSystem(udf), ForeignFs::kUdf);
    std::memcpy(&udf[16 * 2048 + 1], "CD001", 5);  // no beginning of the sequence
    EXPECT_EQ(ProbeFileSystem(udf), ForeignFs::kUnknown);
    std::vector<uint8_t> fat = head;
    fat[510] = 0x55;
    fat[511] = 0xAA;
    std::memcpy(&fat[82], "FAT32   ", 8);
    EXPECT_EQ(ProbeFileSystem(fat), ForeignFs::kFat32);
    std::memcpy(&fat[82], "        ", 8);
    std::memcpy(&fat[54], "FAT16   ", 8);
    EXPECT_EQ(ProbeFileSystem(fat), ForeignFs::kFat);
    EXPECT_EQ(ProbeFileSystem(std::span<const uint8_t>(fat.data(), 100)), ForeignFs::kUnknown);
}

}  // namespace
}  // namespace kiso::avfs
