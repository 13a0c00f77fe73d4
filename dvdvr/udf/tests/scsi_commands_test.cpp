/*
 * Runs the drive commands against an emulated drive and checks both the bytes sent and the
 * answers. The fixture attaches the drive over an image in a temporary directory, and a recorder
 * between them keeps each command with its direction, length and timeout. One large table pins the
 * exact encoding; the later tests configure damaged sectors, a protected or wrong disc or a slow
 * start, and then compare return value, request error and sense data. Commands act on the state of
 * the drive, so their order within a test matters.
 */
#include "dvdvr/udf/scsi_commands.h"

#include "dvdvr/udf/byte_order.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/tests/emulated_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "platform/testing/temp_home.h"

namespace kiso::udf {
namespace {

using scsi::Direction;
using testing::AttachEmulated;
using testing::DefaultConfig;
using testing::RecordingDevice;

std::string Hex(const std::vector<uint8_t>& b) {
    std::ostringstream o;
    for (size_t i = 0; i < b.size(); ++i) {
        // Room for a space, two digits and the terminating zero. The first byte goes without the
        // space, so the result compares directly with the strings in the tables.
        char s[4];
        std::snprintf(s, sizeof(s), i ? " %02X" : "%02X", b[i]);
        o << s;
    }
    return o.str();
}

class ScsiCommands : public ::testing::Test {
protected:
    // A test calls this before it uses dev or rec, and sets up the configuration first, because it
    // is handed over here.
    void Open(scsi::EmulatedDriveConfig cfg = DefaultConfig()) {
        rec = AttachEmulated(dev, home.path() + "/disc.img", std::move(cfg));
    }
    // Declared before dev and therefore destroyed after it: the directory with the image outlives
    // the device that uses it.
    kiso::testing::TempHome home;
    DriveDevice dev;
    RecordingDevice* rec = nullptr;
    RequestContext ctx;
    // 64 KiB hold 32 sectors of 2048 bytes, twice the largest transfer the tests make through this
    // buffer.
    std::vector<uint8_t> buf = std::vector<uint8_t>(64 * 1024, 0);
};

TEST_F(ScsiCommands, EveryBuilderSendsItsExactCommandAndTheDriveAnswers) {
    Open();
    // The 20 bytes passed here must come back as 14 hex in the length field of the command.
    uint8_t mode_select[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x0A, 0x10, 0x05};
    uint8_t* b = buf.data();
    // What is expected of one call: the command bytes in hex, the direction, the bytes transferred
    // and the timeout in seconds.
    struct Case {
        const char* name;
        std::function<bool()> call;
        const char* cdb;
        Direction dir;
        uint32_t length;
        uint32_t timeout;
    };
    // The cases share one drive, so a stream is announced before it is ended and removal is
    // allowed again after it was prevented. Lengths follow from the arguments: 16 blocks are 16 *
    // 2048 = 32768 bytes, three replaced areas take 8 + 3 * 8 = 32, and a failed-write report with
    // 24 entries takes 16 + 24 * 8 = 208. In the mode sense for changeable values the 1 goes above
    // the page number: 0x40 + 0x3F = 0x7F. A verified write goes out as AE with 0xC0, but as a
    // plain AA write with 0x80.
    const Case cases[] = {
        {"test unit ready", [&] { return TestUnitReady(ctx, dev); }, "00 00 00 00 00 00", Direction::None, 0, 10},
        {"start and load", [&] { return StartStopUnit(ctx, dev, true, true); }, "1B 00 00 00 03 00", Direction::None, 0, 120},
        {"prevent removal", [&] { return PreventAllowRemoval(ctx, dev, true, false); }, "1E 00 00 00 01 00", Direction::None, 0, 10},
        {"allow removal", [&] { return PreventAllowRemoval(ctx, dev, false, false); }, "1E 00 00 00 00 00", Direction::None, 0, 10},
        {"inquiry", [&] { return Inquiry(ctx, dev, b, 128); }, "12 00 00 00 80 00", Direction::In, 128, 10},
        {"read capacity", [&] { uint32_t l, s; return ReadCapacity(ctx, dev, l, s); }, "25 00 00 00 00 00 00 00 00 00", Direction::In, 8, 10},
        {"mode sense page 1", [&] { return ModeSense10(ctx, dev, 0x01, 0, b, 32); }, "5A 00 01 00 00 00 00 00 20 00", Direction::In, 32, 10},
        {"mode sense all, changeable", [&] { return ModeSense10(ctx, dev, 0x3F, 1, b, 8); }, "5A 00 7F 00 00 00 00 00 08 00", Direction::In, 8, 10},
        {"mode select", [&] { return ModeSelect10(ctx, dev, mode_select, 20); }, "55 10 00 00 00 00 00 00 14 00", Direction::Out, 20, 30},
        {"configuration: profiles", [&] { return GetConfiguration(ctx, dev, 2, 0, b, 256); }, "46 02 00 00 00 00 00 01 00 00", Direction::In, 256, 10},
        {"configuration: streaming", [&] { return GetConfiguration(ctx, dev, 2, 0x107, b, 256); }, "46 02 01 07 00 00 00 01 00 00", Direction::In, 256, 10},
        {"media event", [&] { return GetEventStatus(ctx, dev, true, 0x10, b, 8); }, "4A 01 00 00 10 00 00 00 08 00", Direction::In, 8, 10},
        {"physical format", [&] { return ReadDiscStructure(ctx, dev, 0, 0, 0x00, b, 16); }, "AD 00 00 00 00 00 00 00 00 10 00 00", Direction::In, 16, 10},
        {"write protection", [&] { return ReadDiscStructure(ctx, dev, 0, 0, 0xC0, b, 8); }, "AD 00 00 00 00 00 00 C0 00 08 00 00", Direction::In, 8, 10},
        {"unusable areas: size", [&] { return GetPerformance(ctx, dev, 0, 0, 0, 1, b); }, "AC 00 00 00 00 00 00 00 00 00 01 00", Direction::In, 8, 10},
        {"unusable areas: replaced", [&] { return GetPerformance(ctx, dev, 2, 0x1234, 3, 1, b); }, "AC 02 00 00 12 34 00 00 00 03 01 00", Direction::In, 32, 10},
        {"performance", [&] { return GetPerformance(ctx, dev, 0, 0x1234, 1, 0, b); }, "AC 00 00 00 00 00 00 00 00 01 00 00", Direction::In, 24, 10},
        {"performance exceptions", [&] { return GetPerformance(ctx, dev, 1, 0, 2, 0, b); }, "AC 01 00 00 00 00 00 00 00 02 00 00", Direction::In, 20, 10},
        {"read", [&] { return Read12(ctx, dev, 0x10, 2, false, b) == 2; }, "A8 00 00 00 00 10 00 00 00 02 00 00", Direction::In, 4096, 300},
        {"streaming read", [&] { return Read12(ctx, dev, 0x10, 2, true, b) == 2; }, "A8 00 00 00 00 10 00 00 00 02 80 00", Direction::In, 4096, 300},
        {"write", [&] { return Write12(ctx, dev, 0x20, 1, 0, b); }, "AA 00 00 00 00 20 00 00 00 01 00 00", Direction::Out, 2048, 300},
        {"stream write", [&] { return Write12(ctx, dev, 0x20, 16, 0xC0, b); }, "AA 00 00 00 00 20 00 00 00 10 C0 00", Direction::Out, 32768, 300},
        {"verified stream write", [&] { return WriteAndVerify12(ctx, dev, 0x30, 16, 0xC0, b); }, "AE 00 00 00 00 30 00 00 00 10 C0 00", Direction::Out, 32768, 300},
        {"verified plain stream write", [&] { return WriteAndVerify12(ctx, dev, 0x30, 16, 0x80, b); }, "AA 00 00 00 00 30 00 00 00 10 80 00", Direction::Out, 32768, 300},
        {"announce stream", [&] { return AnnounceStream(ctx, dev, 0x100, 0x2000, 10, 0x40); }, "F9 00 00 00 00 00 00 00 01 00 10 00", Direction::Out, 16, 10},
        {"end stream", [&] { return EndStream(ctx, dev); }, "F9 00 00 00 00 00 00 00 02 00 00 00", Direction::None, 0, 10},
        {"read mode", [&] { return SetReadMode(ctx, dev, false); }, "F9 00 00 00 00 00 00 00 04 00 04 00", Direction::Out, 4, 10},
        {"vendor capability", [&] { return QueryVendorCapability(ctx, dev); }, "FA 00 00 00 00 00 00 00 01 00 02 00", Direction::In, 256, 10},
        {"failed-write report", [&] { return VendorFA(ctx, dev, 0, 0, 24, 16, b); }, "FA 00 00 00 00 00 00 00 00 18 10 00", Direction::In, 208, 10},
        {"read-error report", [&] { return VendorFA(ctx, dev, 0, 0, 3, 32, b); }, "FA 00 00 00 00 00 00 00 00 03 20 00", Direction::In, 32, 10},
        {"vendor unusable areas", [&] { return VendorFA(ctx, dev, 1, 0x10, 2, 1, b); }, "FA 01 00 00 00 10 00 00 00 02 01 00", Direction::In, 24, 10},
        {"protection status", [&] { return VendorFC(ctx, dev, false, 16, b, 4); }, "FC 00 00 00 00 00 00 00 00 04 10 00", Direction::In, 4, 10},
    };
    for (const auto& c : cases) {
        // Start each case with an empty record and a fresh request, so that neither an earlier
        // command nor an earlier error is taken for this one's.
        rec->sent.clear();
        ctx = {};
        EXPECT_TRUE(c.call()) << c.name << ": sense " << Hex({dev.last_sense.begin(), dev.last_sense.begin() + 14});
        // Exactly one command: a builder that sent a helper command or a retry would fail here,
        // and the index below needs the entry to exist.
        ASSERT_EQ(rec->sent.size(), 1u) << c.name;
        const auto& s = rec->sent[0];
        EXPECT_EQ(Hex(s.cdb), c.cdb) << c.name;
        EXPECT_EQ(s.direction, c.dir) << c.name;
        EXPECT_EQ(s.transfer_length, c.length) << c.name;
        EXPECT_EQ(s.timeout_s, c.timeout) << c.name;
    }
}

TEST_F(ScsiCommands, ShortCommandsArePaddedForDrivesThatNeedTwelveBytes) {
    Open();
    // With this set, the six bytes of test unit ready and the ten of read capacity are both filled
    // up with zeros to twelve.
    dev.cdb12 = 1;
    ASSERT_TRUE(TestUnitReady(ctx, dev));
    ASSERT_TRUE(ReadCapacity(ctx, dev, dev.last_sector, dev.sector_size));
    EXPECT_EQ(Hex(rec->sent[0].cdb), "00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(rec->sent[1].cdb.size(), 12u);
}

TEST_F(ScsiCommands, DriveAnswersDescribeADvdRamDisc) {
    Open();
    uint32_t last = 0, size = 0;
    ASSERT_TRUE(ReadCapacity(ctx, dev, last, size));
    EXPECT_EQ(last, scsi::kDvdRamLastSector);
    EXPECT_EQ(size, 2048u);
    EXPECT_TRUE(CheckDvdRamDisc(ctx, dev));
    uint8_t book = 0;
    ASSERT_TRUE(DiscBookType(ctx, dev, book));
    // The upper four bits of the byte hold the book type and the lower four the part version, so
    // book 1 with part 6 reads 0x16.
    EXPECT_EQ(book >> 4, 1);
    // Both start as the opposite of what is expected. A call that reports success but leaves its
    // output alone is caught this way.
    bool prot = true, open = true;
    ASSERT_TRUE(IsDiscWriteProtected(ctx, dev, prot));
    EXPECT_FALSE(prot);
    ASSERT_TRUE(TrayOpen(ctx, dev, open));
    EXPECT_FALSE(open);

    // The mode is looked up in the drive itself, which shows that the data sent with the command
    // was understood and not just accepted.
    ASSERT_TRUE(SetReadContinuous(ctx, dev, true));
    EXPECT_TRUE(rec->drive().read_continuous());
    ASSERT_TRUE(SetReadContinuous(ctx, dev, false));
    EXPECT_FALSE(rec->drive().read_continuous());

    ASSERT_TRUE(AnnounceStream(ctx, dev, 0x100, 0x2000, -1, 0));
    EXPECT_TRUE(rec->drive().stream_announced());
    ASSERT_TRUE(EndStream(ctx, dev));
    EXPECT_FALSE(rec->drive().stream_announced());

    // Without the vendor extensions the stream services are done at once.
    dev.capabilities &= ~kCapVendorExtensions;
    rec->sent.clear();
    EXPECT_TRUE(AnnounceStream(ctx, dev, 0, 16, 10, 0));
    EXPECT_TRUE(rec->sent.empty());
}

TEST_F(ScsiCommands, WrongDiscsFailTheDvdRamCheck) {
    // The book type alone does not decide: the second case has the right book and is DVD-RAM, but
    // fails for its part version.
    struct Case {
        const char* name;
        uint8_t book, part;
        bool dvd_ram;
        bool passes;
    } cases[] = {
        {"DVD-RAM 2.x", 1, 6, true, true},
        {"DVD-RAM part version 1", 1, 1, true, false},
        {"DVD-ROM disc", 0, 1, false, false},
    };
    for (const auto& c : cases) {
        auto cfg = DefaultConfig();
        cfg.book_type = c.book;
        cfg.part_version = c.part;
        cfg.dvd_ram = c.dvd_ram;
        // A device, an image and a request of its own for each case, so that nothing of the
        // previous disc or its error is carried over.
        DriveDevice d;
        AttachEmulated(d, home.path() + "/" + c.name, cfg);
        RequestContext x;
        EXPECT_EQ(CheckDvdRamDisc(x, d), c.passes) << c.name;
        EXPECT_EQ(x.error, c.passes ? 0u : kErrWrongDisc) << c.name;
    }
}

TEST_F(ScsiCommands, ReadyWaitRidesOutBecomingReadyButNotAnEmptyTray) {
    auto cfg = DefaultConfig();
    // Three not-ready answers and then a good one make the four commands counted below.
    cfg.not_ready_count = 3;
    Open(cfg);
    EXPECT_TRUE(TestUnitReadyWait(ctx, dev));
    EXPECT_EQ(rec->sent.size(), 4u);

    // Load/eject set with start cleared opens the tray; with both set, as in the table above, it
    // loads the disc.
    ASSERT_TRUE(StartStopUnit(ctx, dev, false, true));  // eject
    rec->sent.clear();
    EXPECT_FALSE(TestUnitReadyWait(ctx, dev));
    EXPECT_EQ(ctx.error, kErrNotReady);
    EXPECT_EQ(rec->sent.size(), 2u) << "a missing disc is not waited for";
    // 0x3A is the sense code for a medium that is not present.
    EXPECT_EQ(LastAsc(dev), 0x3A);
}

// Sense information field (fixed format bytes 3..6).
uint32_t SenseInfo(const DriveDevice& d) { return ReadBE32(d.last_sense.data() + 3); }

TEST_F(ScsiCommands, UnreadableSectorsComeBackAsMediumErrors) {
    auto cfg = DefaultConfig();
    // First sector and count: 0x105 and 0x106 cannot be read, though writing them works.
    cfg.unreadable.push_back({0x105, 2});
    Open(cfg);
    std::vector<uint8_t> data(32 * 2048, 0xAB);
    ASSERT_TRUE(Write12(ctx, dev, 0x100, 32, 0, data.data()));

    // Cleared so that a 0xAB found later can only come from the drive.
    std::fill(buf.begin(), buf.end(), 0);
    // The result is 0 although five good sectors, 0x100 to 0x104, reached the buffer. A caller
    // cannot learn from the count how far the read got; the sense information tells it.
    EXPECT_EQ(Read12(ctx, dev, 0x100, 16, false, buf.data()), 0u);
    EXPECT_EQ(ctx.error, kErrReadFault);
    EXPECT_EQ(dev.last_sense[0], 0xF0);  // current error, information valid
    EXPECT_EQ(dev.last_sense[2], 0x03);  // medium error
    EXPECT_EQ(LastAsc(dev), 0x11);
    EXPECT_EQ(LastAscq(dev), 0x00);
    EXPECT_EQ(SenseInfo(dev), 0x105u);
    EXPECT_EQ(buf[5 * 2048 - 1], 0xAB) << "sectors before the damage are delivered";

    // A streaming read goes on over the damage and reports it.
    ctx = {};
    // The flag is set on top of the full count, so the value must not be used as a count before
    // the flag is taken off. The request error stays 0.
    EXPECT_EQ(Read12(ctx, dev, 0x100, 16, true, buf.data()), 16u | kReadStreamingError);
    EXPECT_EQ(ctx.error, 0u);
    EXPECT_EQ(LastAsc(dev), 0x11);
    EXPECT_EQ(LastAscq(dev), 0x80);
    // Sector 0x10F, well past the damage: the read did not stop there.
    EXPECT_EQ(buf[15 * 2048], 0xAB);
    uint8_t report[32] = {};
    ASSERT_TRUE(VendorFA(ctx, dev, 0, 0, 3, 32, report));
    // The length field leaves out its own two bytes. An empty report thus says 6, and one with a
    // single entry of eight bytes says 14, which gives (14 - 6) / 8 = 1.
    ASSERT_EQ((ReadBE16(report) - 6) / 8, 1);
    EXPECT_EQ(ReadBE32(report + 8), 0x105u);
    EXPECT_EQ(ReadBE16(report + 14), 2);

    // A clean streaming read clears the report.
    ASSERT_EQ(Read12(ctx, dev, 0x200, 16, true, buf.data()), 16u);
    ASSERT_TRUE(VendorFA(ctx, dev, 0, 0, 3, 32, report));
    EXPECT_EQ(ReadBE16(report), 6);
}

TEST_F(ScsiCommands, UnwritableSectorsFailPlainWritesAndWaitInTheReportForStreamWrites) {
    auto cfg = DefaultConfig();
    cfg.unwritable.push_back({0x208, 1});
    Open(cfg);
    std::vector<uint8_t> data(16 * 2048, 0x5A);

    // A plain write fails at once, and the sense information names the bad sector.
    EXPECT_FALSE(Write12(ctx, dev, 0x200, 16, 0, data.data()));
    EXPECT_EQ(ctx.error, kErrWriteFault);
    EXPECT_EQ(dev.last_sense[2], 0x03);
    EXPECT_EQ(LastAsc(dev), 0x0C);
    EXPECT_EQ(SenseInfo(dev), 0x208u);

    ctx = {};
    // The same sectors sent as a stream write succeed, bad one included. The failure has to be
    // fetched with the report afterwards, or it goes unnoticed.
    ASSERT_TRUE(Write12(ctx, dev, 0x200, 16, 0xC0, data.data()));
    // Space for 24 entries behind a 16-byte head. The number of failures is at offset 8; the first
    // entry has its sector at 16 and its count at 22.
    std::vector<uint8_t> report(VendorReportLength(16, 0, 24), 0);
    ASSERT_TRUE(VendorFA(ctx, dev, 0, 0, 24, 16, report.data()));
    EXPECT_EQ(report[3], 16) << "writes still buffered";
    ASSERT_EQ(ReadBE16(report.data() + 8), 1);
    EXPECT_EQ(ReadBE32(report.data() + 16), 0x208u);
    EXPECT_EQ(ReadBE16(report.data() + 22), 1);
    // The drive hands each failure over once; then its buffer runs empty.
    ASSERT_TRUE(VendorFA(ctx, dev, 0, 0, 24, 16, report.data()));
    EXPECT_EQ(ReadBE16(report.data() + 8), 0);
    EXPECT_EQ(report[3], 0);

    // The good sectors of the stream write reached the disc.
    ASSERT_EQ(Read12(ctx, dev, 0x209, 1, false, buf.data()), 1u);
    EXPECT_EQ(buf[0], 0x5A);
}

TEST_F(ScsiCommands, ProtectedOrMissingDiscsRefuseWrites) {
    auto cfg = DefaultConfig();
    cfg.disc_protected = true;
    Open(cfg);
    // Starts as false, so the true below must have been written by the call.
    bool prot = false;
    ASSERT_TRUE(IsDiscWriteProtected(ctx, dev, prot));
    EXPECT_TRUE(prot);
    EXPECT_FALSE(Write12(ctx, dev, 0, 1, 0, buf.data()));
    EXPECT_EQ(dev.last_sense[2], 0x07);  // data protect
    EXPECT_EQ(LastAsc(dev), 0x27);

    uint8_t out[16];
    // A structure format that the emulated drive refuses, with sense key 5 for an illegal request.
    EXPECT_FALSE(ReadDiscStructure(ctx, dev, 0, 0, 0x42, out, sizeof(out)));
    EXPECT_EQ(dev.last_sense[2], 0x05);
    EXPECT_EQ(LastAsc(dev), 0x24);  // invalid field in the command
    // The first of the two sectors exists and the second does not. The command is refused as a
    // whole, so not even one sector is counted.
    EXPECT_EQ(Read12(ctx, dev, scsi::kDvdRamLastSector, 2, false, buf.data()), 0u);
    EXPECT_EQ(LastAsc(dev), 0x21);  // beyond the disc
}

}  // namespace
}  // namespace kiso::udf
