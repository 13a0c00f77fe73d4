/*
 * Builds the command blocks for a drive and passes them to the device, then interprets the
 * replies. Most builders start from Make, fill in the CDB bytes and go through SendScsiCommand,
 * which also stores the sense data in the DriveDevice; the multi-command runs hand a whole batch
 * to SendAll and store the sense themselves. That stored sense is shared state: the ready wait and
 * the streaming read decide by it, so it must be examined before another command is sent. The
 * higher operations combine these builders, and the vendor stream calls succeed without doing
 * anything on drives that lack the extensions.
 */
#include "dvdvr/udf/scsi_commands.h"

#include "dvdvr/udf/byte_order.h"
#include "dvdvr/udf/udf_errors.h"
#include "platform/sync/event.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kiso::udf {

using scsi::Direction;
using scsi::ScsiRequest;

namespace {

// A request without a data phase gets a transfer length of 0 whatever the caller passed, so
// direction and length cannot disagree. The opcode and the other CDB bytes are left to the
// builder.
ScsiRequest Make(uint8_t length, Direction dir, void* data, uint32_t bytes, uint32_t timeout_s) {
    ScsiRequest r;
    r.cdb_length = length;
    r.direction = dir;
    r.data = static_cast<uint8_t*>(data);
    r.transfer_length = dir == Direction::None ? 0 : bytes;
    r.timeout_s = timeout_s;
    return r;
}

bool Fails(RequestContext& ctx, uint32_t code) {
    ctx.SetError(code);
    return false;
}

}  // namespace

// Without a device this returns false before anything is sent, and last_sense keeps its earlier
// contents. It sets no error code itself; a caller that needs one must set it.
bool SendScsiCommand(RequestContext&, DriveDevice& dev, ScsiRequest& req) {
    if (!dev.device) return false;
    if (dev.cdb12 && req.cdb_length < 12) req.cdb_length = 12;
    bool ok = dev.device->Send(req);
    // The sense is copied after a success as well as a failure, so LastAsc and LastAscq describe
    // this command and not an older one.
    std::memcpy(dev.last_sense.data(), req.sense, dev.last_sense.size());
    return ok && req.status != scsi::kStatusCheckCondition;
}

// Each report is an 8-byte header plus n descriptors. For type 0 and n = 10 this gives 68 bytes
// when bit 0 of data_type is set and 168 when it is clear. An unknown type gives 0, which
// SendReport turns into a command without data.
uint32_t PerformanceLength(uint8_t type, uint8_t data_type, uint32_t n) {
    if (type == 0) return (data_type & 0x01) ? n * 6 + 8 : n * 16 + 8;
    if (type == 1) return n * 8 + 8;
    return 0;
}

// For types 2 to 4 the count is itself the byte length: QueryVendorCapability asks for type 2 with
// 256 and receives up to 256 bytes.
uint32_t VendorReportLength(uint8_t type, uint8_t data_type, uint32_t n) {
    if (type == 0 || type == 1) return PerformanceLength(type, data_type, n);
    if (type == 32) return n * 8 + 8;
    if (type >= 2 && type <= 4) return n;
    if (type == 16) return n * 8 + 16;
    return 0;
}

bool TestUnitReady(RequestContext& ctx, DriveDevice& dev) {
    auto r = Make(6, Direction::None, nullptr, 0, 10);
    r.cdb[0] = 0x00;
    return SendScsiCommand(ctx, dev, r);
}

// Byte 4 combines the two flags: ejecting (start false, load_eject true) gives 0x02 and loading
// (both true) gives 0x03. The long timeout leaves room for the mechanical movement.
bool StartStopUnit(RequestContext& ctx, DriveDevice& dev, bool start, bool load_eject) {
    auto r = Make(6, Direction::None, nullptr, 0, 120);
    r.cdb[0] = 0x1B;
    r.cdb[4] = static_cast<uint8_t>((start ? 0x01 : 0) | (load_eject ? 0x02 : 0));
    bool ok = SendScsiCommand(ctx, dev, r);
    // A real tray needs a moment before the drive answers again.
    if (dev.device && !dev.device->emulated()) sync::SleepMs(1000);
    return ok;
}

bool PreventAllowRemoval(RequestContext& ctx, DriveDevice& dev, bool prevent, bool persistent) {
    auto r = Make(6, Direction::None, nullptr, 0, 10);
    r.cdb[0] = 0x1E;
    r.cdb[4] = static_cast<uint8_t>((prevent ? 0x01 : 0) | (persistent ? 0x02 : 0));
    return SendScsiCommand(ctx, dev, r);
}

bool Inquiry(RequestContext& ctx, DriveDevice& dev, uint8_t* out, uint8_t allocation) {
    auto r = Make(6, Direction::In, out, allocation, 10);
    r.cdb[0] = 0x12;
    r.cdb[4] = allocation;
    return SendScsiCommand(ctx, dev, r);
}

// On success last_sector is the address of the last sector, so the number of sectors is one more.
// On failure neither output is touched.
bool ReadCapacity(RequestContext& ctx, DriveDevice& dev, uint32_t& last_sector, uint32_t& sector_size) {
    uint8_t d[8] = {};
    auto r = Make(10, Direction::In, d, sizeof(d), 10);
    r.cdb[0] = 0x25;
    if (!SendScsiCommand(ctx, dev, r)) return false;
    last_sector = ReadBE32(d);
    sector_size = ReadBE32(d + 4);
    return true;
}

bool ModeSense10(RequestContext& ctx, DriveDevice& dev, uint8_t page, uint8_t page_control, uint8_t* out,
                 uint16_t allocation) {
    auto r = Make(10, Direction::In, out, allocation, 10);
    r.cdb[0] = 0x5A;
    // The page code takes the low six bits and the page control the top two; page 0x01 with
    // control 2 becomes 0x81.
    r.cdb[2] = static_cast<uint8_t>((page & 0x3F) | (page_control << 6));
    WriteBE16(r.cdb + 7, allocation);
    return SendScsiCommand(ctx, dev, r);
}

bool ModeSelect10(RequestContext& ctx, DriveDevice& dev, uint8_t* data, uint16_t length) {
    auto r = Make(10, Direction::Out, data, length, 30);
    r.cdb[0] = 0x55;
    r.cdb[1] = 0x10;  // page format
    WriteBE16(r.cdb + 7, length);
    return SendScsiCommand(ctx, dev, r);
}

bool GetConfiguration(RequestContext& ctx, DriveDevice& dev, uint8_t request_type, uint16_t feature,
                      uint8_t* out, uint16_t allocation) {
    auto r = Make(10, Direction::In, out, allocation, 10);
    r.cdb[0] = 0x46;
    r.cdb[1] = request_type & 0x03;
    WriteBE16(r.cdb + 2, feature);
    WriteBE16(r.cdb + 7, allocation);
    return SendScsiCommand(ctx, dev, r);
}

bool GetEventStatus(RequestContext& ctx, DriveDevice& dev, bool polled, uint8_t class_request, uint8_t* out,
                    uint16_t allocation) {
    auto r = Make(10, Direction::In, out, allocation, 10);
    r.cdb[0] = 0x4A;
    r.cdb[1] = polled ? 0x01 : 0x00;
    r.cdb[4] = class_request;
    WriteBE16(r.cdb + 7, allocation);
    return SendScsiCommand(ctx, dev, r);
}

bool ReadDiscStructure(RequestContext& ctx, DriveDevice& dev, uint32_t address, uint8_t layer, uint8_t format,
                       uint8_t* out, uint16_t allocation) {
    auto r = Make(12, Direction::In, out, allocation, 10);
    r.cdb[0] = 0xAD;
    WriteBE32(r.cdb + 2, address);
    r.cdb[6] = layer;
    r.cdb[7] = format;
    WriteBE16(r.cdb + 8, allocation);
    return SendScsiCommand(ctx, dev, r);
}

namespace {
// GET PERFORMANCE and the vendor's report command share one layout.
bool SendReport(RequestContext& ctx, DriveDevice& dev, uint8_t opcode, uint8_t data_type, uint32_t start,
                uint16_t descriptors, uint8_t type, uint8_t* out, uint32_t len) {
    // A report of length 0 must go out without a data phase, since there is no buffer space to
    // receive into.
    auto r = Make(12, len ? Direction::In : Direction::None, out, len, 10);
    r.cdb[0] = opcode;
    r.cdb[1] = data_type;
    // Only type 1 takes a start address. For the other types the caller's start is ignored and
    // these CDB bytes are not written.
    if (type == 1) WriteBE32(r.cdb + 2, start);
    WriteBE16(r.cdb + 8, descriptors);
    r.cdb[10] = type;
    return SendScsiCommand(ctx, dev, r);
}
}  // namespace

bool GetPerformance(RequestContext& ctx, DriveDevice& dev, uint8_t data_type, uint32_t start, uint16_t descriptors,
                    uint8_t type, uint8_t* out) {
    uint32_t len = PerformanceLength(type, data_type, descriptors);
    if (!SendReport(ctx, dev, 0xAC, data_type, start, descriptors, type, out, len)) return false;
    // Rebuilds the length field at the front of a type 1 report from the count in bytes 6 and 7. A
    // count of 3 gives 3 * 8 + 4 = 28, the bytes that follow the four-byte length field itself.
    if (type == 1 && descriptors > 0 && len >= 8) WriteBE32(out, uint32_t(ReadBE16(out + 6)) * 8 + 4);
    return true;
}

// A damaged streaming read returns the count with the top bit set and sets no error, so callers
// must test and mask kReadStreamingError before using the result as a count. Other failures set
// kErrReadFault and return 0.
uint32_t Read12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, bool streaming,
                uint8_t* out) {
    // Until the drive's sector size is known, the DVD sector size of 2048 bytes is used for the
    // transfer length.
    uint32_t size = dev.sector_size ? dev.sector_size : 2048;
    auto r = Make(12, Direction::In, out, count * size, 300);
    r.cdb[0] = 0xA8;
    WriteBE32(r.cdb + 2, sector);
    WriteBE32(r.cdb + 6, count);
    r.cdb[10] = streaming ? 0x80 : 0x00;
    if (SendScsiCommand(ctx, dev, r)) return count;
    // Sense 0x11/0x80 is the one failure treated as a partial success, and only when the caller
    // asked for streaming.
    if (streaming && r.status == scsi::kStatusCheckCondition && LastAsc(dev) == 0x11 && LastAscq(dev) == 0x80) {
        return count | kReadStreamingError;
    }
    ctx.SetError(kErrReadFault);
    return 0;
}

namespace {
bool SendWrite(RequestContext& ctx, DriveDevice& dev, uint8_t opcode, uint32_t sector, uint32_t count,
               uint8_t flags, const uint8_t* in) {
    uint32_t size = dev.sector_size ? dev.sector_size : 2048;
    // The request has one pointer for both directions, hence the cast; with Direction::Out the
    // buffer is the source of the transfer.
    auto r = Make(12, Direction::Out, const_cast<uint8_t*>(in), count * size, 300);
    r.cdb[0] = opcode;
    WriteBE32(r.cdb + 2, sector);
    WriteBE32(r.cdb + 6, count);
    r.cdb[10] = flags;
    if (SendScsiCommand(ctx, dev, r)) return true;
    return Fails(ctx, kErrWriteFault);
}
}  // namespace

bool Write12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, uint8_t flags,
             const uint8_t* in) {
    return SendWrite(ctx, dev, 0xAA, sector, count, flags, in);
}

namespace {

// Splits the range into commands and sends them as one batch. For 100 sectors at 32 per command
// the run is 32, 32, 32 and 4; if the third fails, 64 is returned and the read or write error is
// set.
uint32_t SendRun12(RequestContext& ctx, DriveDevice& dev, bool write, uint32_t sector, uint32_t count,
                   uint32_t per_command, uint8_t* data) {
    // Returns 0 without setting an error. Leaving here on an empty count also guarantees that the
    // run holds at least one command, which the run.size() - 1 below depends on.
    if (!dev.device || count == 0 || per_command == 0) return 0;
    uint32_t size = dev.sector_size ? dev.sector_size : 2048;
    std::vector<ScsiRequest> run;
    run.reserve((count + per_command - 1) / per_command);
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(count - done, per_command);
        // The sector offset is widened before the multiplication so that the buffer position does
        // not wrap at 32 bits on a long run.
        auto r = Make(12, write ? Direction::Out : Direction::In, data + size_t(done) * size, n * size, 300);
        r.cdb[0] = write ? 0xAA : 0xA8;
        WriteBE32(r.cdb + 2, sector + done);
        WriteBE32(r.cdb + 6, n);
        run.push_back(r);
        done += n;
    }
    const size_t ok = dev.device->SendAll(run.data(), run.size());
    // The sense of the command that failed, or of the last one.
    const ScsiRequest& last = run[std::min(ok, run.size() - 1)];
    std::memcpy(dev.last_sense.data(), last.sense, dev.last_sense.size());
    uint32_t sectors = 0;
    // The counts are read back from the CDBs because the last command may be shorter than
    // per_command.
    for (size_t i = 0; i < ok; ++i) sectors += ReadBE32(run[i].cdb + 6);
    if (ok < run.size()) ctx.SetError(write ? kErrWriteFault : kErrReadFault);
    return sectors;
}

}  // namespace

uint32_t ReadRun12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, uint32_t per_command,
                   uint8_t* out) {
    return SendRun12(ctx, dev, false, sector, count, per_command, out);
}

uint32_t WriteRun12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, uint32_t per_command,
                    const uint8_t* in) {
    return SendRun12(ctx, dev, true, sector, count, per_command, const_cast<uint8_t*>(in));
}

bool WriteAndVerify12(RequestContext& ctx, DriveDevice& dev, uint32_t sector, uint32_t count, uint8_t flags,
                      const uint8_t* in) {
    // Streaming without the vendor's verified form is a plain streaming write.
    return SendWrite(ctx, dev, flags == 0x80 ? 0xAA : 0xAE, sector, count, flags, in);
}

// Subcommand 2 has no parameter block: the direction and the length field are both cleared,
// whatever the caller passes, which lets EndStream hand in a null pointer.
bool VendorF9(RequestContext& ctx, DriveDevice& dev, uint8_t subcommand, uint8_t* data, uint16_t length) {
    bool no_data = subcommand == 2;
    auto r = Make(12, no_data ? Direction::None : Direction::Out, data, length, 10);
    r.cdb[0] = 0xF9;
    r.cdb[8] = subcommand;
    WriteBE16(r.cdb + 9, no_data ? 0 : length);
    return SendScsiCommand(ctx, dev, r);
}

bool VendorFA(RequestContext& ctx, DriveDevice& dev, uint8_t data_type, uint32_t start, uint16_t descriptors,
              uint8_t type, uint8_t* out) {
    uint32_t len = VendorReportLength(type, data_type, descriptors);
    if (SendReport(ctx, dev, 0xFA, data_type, start, descriptors, type, out, len)) return true;
    return Fails(ctx, kErrDeviceIo);
}

bool VendorFC(RequestContext& ctx, DriveDevice& dev, bool flag, uint8_t page, uint8_t* out, uint16_t allocation) {
    auto r = Make(12, Direction::In, out, allocation, 10);
    r.cdb[0] = 0xFC;
    r.cdb[1] = flag ? 0x10 : 0x00;
    WriteBE16(r.cdb + 8, allocation);
    r.cdb[10] = page;
    if (SendScsiCommand(ctx, dev, r)) return true;
    return Fails(ctx, kErrDeviceIo);
}

// Polls for up to 100 tries of 200 ms in each of two rounds, about 40 seconds of waiting at most.
// A sense that is not transient ends its round at once, so a lasting fault costs as little as two
// commands before kErrNotReady is set.
bool TestUnitReadyWait(RequestContext& ctx, DriveDevice& dev) {
    // These conditions pass by themselves: the unit is not ready yet or is becoming ready, the
    // medium may have changed, the unit was reset, or the mode parameters changed.
    auto transient = [&dev]() {
        uint8_t asc = LastAsc(dev), ascq = LastAscq(dev);
        return (asc == 0x04 && (ascq == 0x00 || ascq == 0x01)) || (asc == 0x28 && ascq == 0x00) ||
               (asc == 0x29 && ascq == 0x00) || (asc == 0x2A && ascq == 0x01);
    };
    for (int round = 0; round < 2; ++round) {
        for (int tries = 0; tries < 100; ++tries) {
            if (TestUnitReady(ctx, dev)) return true;
            if (!transient()) break;
            sync::SleepMs(200);
        }
    }
    return Fails(ctx, kErrNotReady);
}

// Accepts the disc when the book type is 1, DVD-RAM, and the version nibble is above 3: 0x14
// passes and 0x13 does not. If that fails, the drive's profile list decides whether the structure
// is worth reading once more.
bool CheckDvdRamDisc(RequestContext& ctx, DriveDevice& dev) {
    auto structure_ok = [&]() {
        uint8_t book = 0;
        return DiscBookType(ctx, dev, book) && (book >> 4) == 1 && (book & 0x0F) > 3;
    };
    if (structure_ok()) return true;
    std::vector<uint8_t> c(256, 0);
    if (GetConfiguration(ctx, dev, 2, 0, c.data(), 256)) {
        uint32_t len = std::min<uint32_t>(ReadBE32(c.data()), 252);
        if (len > 11 && ReadBE16(c.data() + 6) == 0) {
            // The length at the front excludes its own four bytes, hence len + 4; c[11] is the
            // size of the profile list that starts at byte 12. With c[11] = 8 and a long enough
            // reply, end is 20 and entries are read at 12 and 16. The cap of 252 keeps the end
            // inside the 256-byte buffer.
            uint32_t end = std::min<uint32_t>(len + 4, 12 + c[11]);
            for (uint32_t p = 12; p + 4 <= end; p += 4) {
                // Profile 0x0012 is DVD-RAM, and bit 0 of the third byte marks it as current. Even
                // then the disc must pass the structure test.
                if (ReadBE16(c.data() + p) == 0x0012 && (c[p + 2] & 0x01)) {
                    if (structure_ok()) return true;
                    break;
                }
            }
        }
    }
    return Fails(ctx, kErrWrongDisc);
}

bool IsDiscWriteProtected(RequestContext& ctx, DriveDevice& dev, bool& protected_out) {
    uint8_t d[8] = {};
    if (!ReadDiscStructure(ctx, dev, 0, 0, 0xC0, d, sizeof(d))) return false;
    // The first four bytes are the reply's header; any of the low four bits in the byte after it
    // counts as protection. When the command fails, protected_out keeps the caller's value.
    protected_out = (d[4] & 0x0F) != 0;
    return true;
}

bool DiscBookType(RequestContext& ctx, DriveDevice& dev, uint8_t& byte4) {
    uint8_t d[16] = {};
    if (!ReadDiscStructure(ctx, dev, 0, 0, 0x00, d, sizeof(d))) return false;
    byte4 = d[4];
    return true;
}

// Polls the media event class; bit 0 of the second byte after the four-byte header tells that the
// door or tray is open. A false result means the query failed, not that the tray is closed.
bool TrayOpen(RequestContext& ctx, DriveDevice& dev, bool& open) {
    uint8_t d[8] = {};
    if (!GetEventStatus(ctx, dev, true, 0x10, d, sizeof(d))) return false;
    open = d[5] & 0x01;
    return true;
}

// Reads the error recovery page, changes one bit and sends the page back, so the other settings
// stay as the drive reported them.
bool SetReadContinuous(RequestContext& ctx, DriveDevice& dev, bool on) {
    uint8_t d[32] = {};
    if (!ModeSense10(ctx, dev, 0x01, 0, d, sizeof(d))) return Fails(ctx, kErrDeviceIo);
    // The length field does not count its own two bytes, hence the + 2. The page follows the
    // 8-byte header and the block descriptors, so it starts at byte 8 when there are none.
    uint32_t total = std::min<uint32_t>(ReadBE16(d) + 2u, sizeof(d));
    uint32_t page = 8 + ReadBE16(d + 6);
    // The byte to be changed, page + 2, must have been received, and the page must be the one
    // asked for; otherwise nothing is sent back.
    if (page + 3 > total || (d[page] & 0x3F) != 0x01) return Fails(ctx, kErrDeviceIo);
    if (on) d[page + 2] |= 0x10;
    else d[page + 2] &= static_cast<uint8_t>(~0x10);
    d[0] = d[1] = 0;  // the mode data length is reserved in a MODE SELECT
    d[page] &= 0x3F;  // the page-saveable bit is reserved too
    if (!ModeSelect10(ctx, dev, d, static_cast<uint16_t>(total))) return Fails(ctx, kErrDeviceIo);
    return true;
}

// Tells the drive the range of a coming stream. A negative mode_value means none is given and
// clears both the flag and the value; a value of 3 sends 0x80 in byte 1 and 3 in byte 11.
bool AnnounceStream(RequestContext& ctx, DriveDevice& dev, uint32_t start, uint32_t length, int mode_value,
                    uint32_t margin) {
    if (!dev.VendorUsable()) return true;
    uint8_t p[16] = {};
    p[1] = mode_value >= 0 ? 0x80 : 0x00;
    WriteBE32(p + 2, start);
    WriteBE32(p + 6, length);
    p[10] = 0x24;
    p[11] = static_cast<uint8_t>(mode_value >= 0 ? mode_value : 0);
    WriteBE32(p + 12, margin);
    if (VendorF9(ctx, dev, 1, p, sizeof(p))) return true;
    return Fails(ctx, kErrDeviceIo);
}

bool EndStream(RequestContext& ctx, DriveDevice& dev) {
    if (!dev.VendorUsable()) return true;
    if (VendorF9(ctx, dev, 2, nullptr, 0)) return true;
    return Fails(ctx, kErrDeviceIo);
}

bool SetReadMode(RequestContext& ctx, DriveDevice& dev, bool flag) {
    if (!dev.VendorUsable()) return true;
    uint8_t p[4] = {static_cast<uint8_t>(flag ? 1 : 0), 0, 0, 0};
    if (VendorF9(ctx, dev, 4, p, sizeof(p))) return true;
    return Fails(ctx, kErrDeviceIo);
}

// The command itself is the probe: a drive that accepts it is taken to have the extensions.
// kCapDvdRProfile must already be set when this runs, or the error report capability is not added.
// On failure the capabilities stay as they were.
bool QueryVendorCapability(RequestContext& ctx, DriveDevice& dev) {
    std::vector<uint8_t> d(256, 0);
    // For this type the descriptor count is a byte count, so 256 must not exceed the size of the
    // buffer above.
    if (!VendorFA(ctx, dev, 0, 0, 256, 2, d.data())) return false;
    dev.capabilities |= kCapVendorExtensions;
    dev.vendor_byte = d[7];
    if (dev.capabilities & kCapDvdRProfile) dev.capabilities |= kCapReadErrorReport;
    return true;
}

bool VendorProtected(RequestContext& ctx, DriveDevice& dev, bool& protected_out) {
    uint8_t d[4] = {};
    if (!VendorFC(ctx, dev, false, 16, d, sizeof(d))) return false;
    // Bit 3 is ignored: a reply of 0x08 is not protected, while 0x09 is.
    protected_out = (d[1] & ~0x08) != 0;
    return true;
}

}  // namespace kiso::udf
