/*
 * Answers SCSI command blocks the way a removable DVD drive does, with a plain file as the disc.
 * Send passes a request to SendLocked, which resets its status, sense and residual and lets
 * Dispatch pick a handler by opcode; SendAll does the same unless it can merge a run of requests
 * into one transfer. Both hold mu_ throughout. Refusals end in Fail, and sector data goes through
 * ReadImage and WriteImage. Configured fault ranges decide which sectors fail; streaming transfers
 * collect those in read_errors_ and failed_writes_, which the host fetches afterwards through
 * VendorFA. The tray state lives in a marker file outside the object.
 */
#include "platform/scsi/emulated_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kiso/byte_order.h"

namespace kiso::scsi {

namespace {

// Sense keys and additional sense codes a drive answers with.
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kMediumError = 0x03;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kDataProtect = 0x07;

// Multi-byte fields in commands and answers are big-endian: Put32 of 500 stores 00 00 01 F4. Put16
// keeps just the low 16 bits, so a larger value must be capped first, as PutRun does.
void Put16(uint8_t* p, uint32_t v) { kiso::bytes::StoreBE16(p, static_cast<uint16_t>(v)); }
void Put32(uint8_t* p, uint32_t v) { kiso::bytes::StoreBE32(p, v); }
uint32_t Get16(const uint8_t* p) { return kiso::bytes::LoadBE16(p); }
uint32_t Get32(const uint8_t* p) { return kiso::bytes::LoadBE32(p); }

// For fixed-width text fields that carry no terminator: short text is filled up with spaces, long
// text is cut. "DVD" in a field of 8 becomes three letters and five spaces.
void PutPadded(uint8_t* p, size_t width, const std::string& text) {
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

// First sector of [start, start+count) that lies in one of the ranges.
int64_t FirstHit(const std::vector<SectorRange>& ranges, uint32_t start, uint32_t count) {
    // The ranges need not be sorted, so the whole list is searched for the lowest hit. The signed
    // 64-bit result leaves room for -1 (no hit) beside every 32-bit sector number.
    int64_t best = -1;
    uint64_t end = uint64_t(start) + count;
    for (const auto& r : ranges) {
        uint64_t rs = r.start, re = uint64_t(r.start) + r.count;
        if (re <= start || rs >= end) continue;
        // A range that begins before the request counts from the request's own start. With ranges
        // {50,4} and {20,10}, a request for 30 sectors at 25 first yields 50, then max(20,25) =
        // 25, and 25 is returned.
        uint64_t hit = std::max<uint64_t>(rs, start);
        if (best < 0 || hit < uint64_t(best)) best = int64_t(hit);
    }
    return best;
}

bool InAny(const std::vector<SectorRange>& ranges, uint32_t s) {
    return std::any_of(ranges.begin(), ranges.end(), [s](const SectorRange& r) { return r.Contains(s); });
}

// One report entry: first sector (bytes 0..3) and length (bytes 6..7).
void PutRun(std::vector<uint8_t>& d, const SectorRange& run) {
    uint8_t e[8] = {};
    Put32(e, run.start);
    // The length field has 16 bits, so a longer run is reported as 65535 sectors instead of
    // wrapping round to a small number.
    Put16(e + 6, std::min<uint32_t>(run.count, 0xFFFF));
    d.insert(d.end(), e, e + 8);
}

// Records a failed sector, joining it to the previous run when adjacent.
void AddRun(std::vector<SectorRange>& runs, uint32_t s) {
    // Looks at the last run alone, so sectors have to arrive in ascending order to be joined: 7,
    // 8, 10 gives {7,2} and {10,1}. The list may still hold runs of an earlier command, and a
    // sector that follows on from them extends the last one.
    if (!runs.empty() && runs.back().start + runs.back().count == s) {
        ++runs.back().count;
    } else {
        runs.push_back({s, 1});
    }
}

}  // namespace

// Replaces the zone boundaries with evenly spaced ones; fewer than two zones means no boundary at
// all. It works from last_sector as it stands at the call, so the disc size has to be set before.
void EmulatedDriveConfig::SetEqualZones(uint32_t zones) {
    zone_boundaries.clear();
    if (zones < 2) return;
    uint64_t total = uint64_t(last_sector) + 1;
    for (uint32_t k = 1; k < zones; ++k) {
        // Zones start on a multiple of 16 sectors, and the entry stored is the last sector of the
        // zone before. With last_sector 999 and 4 zones, k = 1 gives 250, rounded down to 240, so
        // 239 is stored; the next two are 495 and 735.
        uint64_t first = (total * k / zones) & ~uint64_t(15);
        // On a very small disc the rounding can reach sector 0, which has no sector before it to
        // name.
        if (first == 0) continue;
        zone_boundaries.push_back({static_cast<uint32_t>(first - 1), 0});
    }
}

// Overlays settings from a text file, one key per line, on what the configuration already holds.
// False means just that the file could not be opened; unknown keys and values out of range are
// skipped. Lines take effect in order, so "last-sector" has to come before "zones", which divides
// the disc by the size known at that point.
bool EmulatedDriveConfig::LoadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    // Once set, "zone" lines add to the list. The first of them clears the boundaries computed
    // beforehand, unless a "zones" line came earlier, in which case they extend its result.
    bool zones_set = false;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        if (!(ls >> key) || key[0] == '#') continue;
        // Takes the remainder of the line without its leading blanks, so that a vendor or product
        // name may contain spaces.
        auto rest = [&ls]() {
            std::string s;
            std::getline(ls, s);
            size_t b = s.find_first_not_of(" \t");
            return b == std::string::npos ? std::string() : s.substr(b);
        };
        auto range = [&ls](std::vector<SectorRange>& into) {
            uint64_t a = 0, b = 0;
            // Parsed as 64-bit numbers and then checked: a negative number wraps to a huge value
            // on extraction and is dropped here instead of turning into a valid-looking sector.
            if ((ls >> a >> b) && a <= 0xFFFFFFFFu && b <= 0xFFFFFFFFu) {
                into.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
            }
        };
        uint64_t n = 0;
        // Names are cut to the widths of their INQUIRY fields: 8, 16 and 4 characters. The protect
        // flags are combined with "or", so several "protect" lines add up and none of them clears
        // a flag.
        if (key == "vendor") vendor = rest().substr(0, 8);
        else if (key == "product") product = rest().substr(0, 16);
        else if (key == "revision") revision = rest().substr(0, 4);
        else if (key == "profile") { std::string p = rest(); if (p == "dvd-ram") dvd_ram = true; else if (p == "dvd-rom") dvd_ram = false; }
        else if (key == "streaming" && (ls >> n)) realtime_streaming = n != 0;
        else if (key == "stream-writing" && (ls >> n)) stream_writing = n != 0;
        else if (key == "last-sector" && (ls >> n) && n > 0 && n < 0xFFFFFFFFu) last_sector = static_cast<uint32_t>(n);
        else if (key == "part-version" && (ls >> n) && n < 16) part_version = static_cast<uint8_t>(n);
        else if (key == "protect") { std::string p = rest(); disc_protected |= p == "disc"; cartridge_protected |= p == "cartridge"; mode_protected |= p == "mode"; }
        else if (key == "not-ready" && (ls >> n) && n < 100000) not_ready_count = static_cast<int>(n);
        else if (key == "no-disc") medium_present = false;
        else if (key == "unreadable") range(unreadable);
        else if (key == "unwritable") range(unwritable);
        else if (key == "zone") { if (!zones_set) zone_boundaries.clear(); zones_set = true; range(zone_boundaries); }
        else if (key == "slipped") range(slipped);
        else if (key == "replaced") range(replaced);
        else if (key == "zones" && (ls >> n) && n < 1000) { SetEqualZones(static_cast<uint32_t>(n)); zones_set = true; }
    }
    return true;
}

// Builds the configuration in layers: the disc size from the image, then 35 equal zones for that
// size, then the settings file beside the image, which may override both. A missing settings file
// is no error, so the result of LoadFile is not looked at.
std::unique_ptr<EmulatedDrive> EmulatedDrive::Open(const std::string& image) {
    EmulatedDriveConfig config;
    // An image that holds sectors is a disc of its size (a formatter made
    // it so); an empty or new one is a 4.7 GB disc.
    struct stat st {};
    if (::stat(image.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t(kSectorSize)) {
        // Whole sectors count; a partial one at the end is dropped by the division. An image of
        // exactly three sectors gives last_sector 2. The size check above guarantees at least one
        // sector, so the subtraction cannot go below zero.
        const uint64_t sectors = uint64_t(st.st_size) / kSectorSize;
        config.last_sector = static_cast<uint32_t>(std::min<uint64_t>(sectors - 1, 0xFFFFFFFEu));
    }
    config.SetEqualZones(35);
    config.LoadFile(image + ".drive");
    return Open(image, std::move(config));
}

// Creates the image if it does not exist and returns null when it cannot be opened for reading and
// writing or is not a regular file. On success the new object owns the descriptor and closes it in
// its destructor.
std::unique_ptr<EmulatedDrive> EmulatedDrive::Open(const std::string& image, EmulatedDriveConfig config) {
    int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file that will be used.
    // ReadImage and WriteImage depend on positioned access, which pipes and the like do not offer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<EmulatedDrive>(new EmulatedDrive(image, fd, std::move(config)));
}

// The marker name is made from path_, since path has been moved from by then; path_ must therefore
// be declared before tray_marker_ in the class.
EmulatedDrive::EmulatedDrive(std::string path, int fd, EmulatedDriveConfig config)
    : path_(std::move(path)), tray_marker_(path_ + ".open"), fd_(fd), config_(std::move(config)) {}

// The tray is the drive's, not the opener's: its state outlives a handle
// and is seen by every process, as a marker file beside the image.
bool EmulatedDrive::tray_open() const { return tray_marker_.present(); }

// Opening an open tray or closing a closed one changes nothing: the marker is created if absent,
// and removing an absent one is ignored. A symbolic link under the marker's name is not followed.
void EmulatedDrive::SetTray(bool open) {
    const std::string& marker = tray_marker_.path();
    if (open) {
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) ::close(fd);
    } else {
        ::unlink(marker.c_str());
    }
}

// UnlockVolume needs the descriptor, so it runs before the close.
EmulatedDrive::~EmulatedDrive() {
    UnlockVolume();
    ::close(fd_);
}

// Takes an exclusive advisory lock on the image without waiting; false means that it is held
// elsewhere or could not be taken. A flock lock belongs to the open file description, so two
// drives opened on the same image exclude each other even within one process. Send does not ask
// for it: callers have to cooperate.
bool EmulatedDrive::LockVolume() {
    std::lock_guard lock(mu_);
    // A repeated call succeeds without nesting: one UnlockVolume releases the lock however often
    // it was taken.
    if (volume_locked_) return true;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
    volume_locked_ = true;
    return true;
}

void EmulatedDrive::UnlockVolume() {
    std::lock_guard lock(mu_);
    if (!volume_locked_) return;
    ::flock(fd_, LOCK_UN);
    volume_locked_ = false;
}

void EmulatedDrive::AddUnreadable(SectorRange r) {
    std::lock_guard lock(mu_);
    config_.unreadable.push_back(r);
}
void EmulatedDrive::AddUnwritable(SectorRange r) {
    std::lock_guard lock(mu_);
    config_.unwritable.push_back(r);
}
void EmulatedDrive::SetNotReady(int count) {
    std::lock_guard lock(mu_);
    config_.not_ready_count = count;
}

// Returns true for good status. After false, the request's status and sense say why.
bool EmulatedDrive::Send(ScsiRequest& r) {
    std::lock_guard lock(mu_);
    return SendLocked(r);
}

// Non-streaming reads or writes, each of whole sectors within the disc,
// every one starting where the one before ended, on the disc and in memory,
// none touching a faulty sector, on a drive that answers them straight away.
bool EmulatedDrive::IsPlainRun(const ScsiRequest* requests, size_t count) const {
    // Each condition removes a case in which a request would do more than move sectors: use up a
    // not-ready answer, be refused, or wait for a stall. The tray is not checked here; SendAll
    // does that itself.
    if (count < 2 || config_.not_ready_count > 0 || !config_.medium_present) return false;
    const uint8_t opcode = requests[0].cdb[0];
    if (opcode != 0xA8 && opcode != 0xAA) return false;
    if (opcode == 0xAA && (!config_.dvd_ram || config_.disc_protected || config_.cartridge_protected ||
                           config_.mode_protected || write_stall_.load()))
        return false;
    // The fault list must match the direction, since a sector may be readable yet not writable.
    const auto& faults = opcode == 0xA8 ? config_.unreadable : config_.unwritable;
    const Direction dir = opcode == 0xA8 ? Direction::In : Direction::Out;
    uint32_t next = Get32(requests[0].cdb + 2);
    const uint8_t* at = requests[0].data;
    for (size_t i = 0; i < count; ++i) {
        const ScsiRequest& r = requests[i];
        const uint32_t lba = Get32(r.cdb + 2);
        const uint32_t n = Get32(r.cdb + 6);
        // The streaming bit rules a run out because such commands also update the error lists or
        // the buffered-write state. The transfer length has to match the sector count exactly; a
        // larger buffer would leave a gap in memory between two requests.
        if (r.cdb[0] != opcode || (r.cdb[10] & 0x80) || r.direction != dir || !r.data || lba != next ||
            r.data != at || uint64_t(n) * kSectorSize != r.transfer_length ||
            uint64_t(lba) + n > uint64_t(config_.last_sector) + 1 || FirstHit(faults, lba, n) >= 0)
            return false;
        next = lba + n;
        at += r.transfer_length;
    }
    return true;
}

// Returns how many requests succeeded before the first failure; the request at that index holds
// the sense, and later ones are not touched by the command-by-command path. Three plain reads of
// 16 sectors at 100, 116 and 132 become one read of 48 sectors at 100, into the first request's
// buffer and on through the others.
size_t EmulatedDrive::SendAll(ScsiRequest* requests, size_t count) {
    std::lock_guard lock(mu_);
    if (!IsPlainRun(requests, count) || tray_open()) {
        size_t done = 0;
        while (done < count && SendLocked(requests[done])) ++done;
        return done;
    }
    const uint32_t lba = Get32(requests[0].cdb + 2);
    uint32_t sectors = 0;
    // The sum cannot overflow: IsPlainRun has established that the requests follow one another and
    // end within the disc.
    for (size_t i = 0; i < count; ++i) sectors += Get32(requests[i].cdb + 6);
    const bool ok = requests[0].cdb[0] == 0xA8 ? ReadImage(lba, sectors, requests[0].data)
                                               : WriteImage(lba, sectors, requests[0].data);
    // Starting again from the first request does no harm, because the same bytes go to the same
    // places once more.
    if (!ok) {
        // Not the run as a whole: command by command, for the right answers.
        size_t done = 0;
        while (done < count && SendLocked(requests[done])) ++done;
        return done;
    }
    // Fills in what SendLocked would have left on each request, the command count included, so
    // that a merged run looks the same to the caller.
    for (size_t i = 0; i < count; ++i) {
        ScsiRequest& r = requests[i];
        ++commands_;
        r.status = kStatusGood;
        std::memset(r.sense, 0, sizeof(r.sense));
        r.residual = 0;
    }
    return count;
}

// Expects mu_ to be held by the caller.
bool EmulatedDrive::SendLocked(ScsiRequest& r) {
    ++commands_;
    r.status = kStatusGood;
    std::memset(r.sense, 0, sizeof(r.sense));
    // Starts from "nothing transferred", so a command that fails early already reports its whole
    // buffer as residual. Handlers lower this as they move data.
    r.residual = r.direction == Direction::None ? 0 : r.transfer_length;
    // Handlers use r.data without checking it, so a data transfer that has a length but no buffer
    // is refused here.
    if (r.direction != Direction::None && r.transfer_length && !r.data) {
        return Fail(r, kIllegalRequest, 0x24, 0x00);
    }
    return Dispatch(r);
}

// Returns false so that a handler can fail in one statement. The residual is left alone, which
// lets a read report the sectors delivered before the error. A negative info means that no sector
// is named.
bool EmulatedDrive::Fail(ScsiRequest& r, uint8_t key, uint8_t asc, uint8_t ascq, int64_t info) {
    r.status = kStatusCheckCondition;
    std::memset(r.sense, 0, sizeof(r.sense));
    // Fixed-format sense data for the current command. With info 500, byte 0 becomes F0 and bytes
    // 3 to 6 hold 00 00 01 F4.
    r.sense[0] = 0x70;
    if (info >= 0) {
        r.sense[0] |= 0x80;  // information field valid
        Put32(r.sense + 3, static_cast<uint32_t>(info));
    }
    r.sense[2] = key;
    r.sense[7] = 10;  // additional sense length: 18 bytes in all
    r.sense[12] = asc;
    r.sense[13] = ascq;
    return false;
}

// Cuts the answer to the buffer and reports the rest as residual: 36 bytes into a buffer of 96
// leave 60. Handlers have applied the command's own allocation length before, where it has one. A
// null pointer is fine with n = 0, as nothing is copied then.
bool EmulatedDrive::Reply(ScsiRequest& r, const uint8_t* bytes, size_t n) {
    size_t take = std::min<size_t>(n, r.transfer_length);
    if (take) std::memcpy(r.data, bytes, take);
    r.residual = r.transfer_length - static_cast<uint32_t>(take);
    return true;
}

// Gate for commands that need a disc; a handler returns at once when it is false, since the sense
// is already set. The order matters: an open tray or a missing disc is reported without using up a
// not-ready answer.
bool EmulatedDrive::MediumReady(ScsiRequest& r) {
    if (tray_open()) return Fail(r, kNotReady, 0x3A, 0x01);  // medium not present, tray open
    if (!config_.medium_present) return Fail(r, kNotReady, 0x3A, 0x02);  // tray closed, no medium
    if (config_.not_ready_count > 0) {
        // Each command that gets this far uses up one: with a count of 3, three commands fail and
        // the fourth goes through.
        --config_.not_ready_count;
        return Fail(r, kNotReady, 0x04, 0x01);  // becoming ready
    }
    return true;
}

bool EmulatedDrive::Dispatch(ScsiRequest& r) {
    // The 12-byte form of a 6- or 10-byte command carries zero padding; the
    // drive reads it by its opcode alone.
    switch (r.cdb[0]) {
        case 0x00: return TestUnitReady(r);
        case 0x1B: return StartStopUnit(r);
        case 0x1E: return PreventAllow(r);
        case 0x12: return Inquiry(r);
        case 0x25: return ReadCapacity(r);
        case 0x5A: return ModeSense(r);
        case 0x55: return ModeSelect(r);
        case 0x46: return GetConfiguration(r);
        case 0x4A: return GetEventStatus(r);
        case 0xAD: return ReadDiscStructure(r);
        // The arguments sit at the same offsets as in VendorFA, so both commands share
        // Performance.
        case 0xAC:
            if (!MediumReady(r)) return false;
            return Performance(r, r.cdb[10], r.cdb[1], Get32(r.cdb + 2), Get16(r.cdb + 8));
        case 0xA8: return Read12(r);
        case 0xAA:
        case 0xAE: return Write12(r);
        case 0xF9: return VendorF9(r);
        case 0xFA: return VendorFA(r);
        case 0xFC: return VendorFC(r);
        default: return Fail(r, kIllegalRequest, 0x20, 0x00);  // invalid command operation code
    }
}

bool EmulatedDrive::TestUnitReady(ScsiRequest& r) { return MediumReady(r); }

// Without the load/eject bit the command succeeds and changes nothing. Neither direction goes
// through MediumReady, as the tray has to move with no disc inside.
bool EmulatedDrive::StartStopUnit(ScsiRequest& r) {
    bool start = r.cdb[4] & 0x01;
    bool load_eject = r.cdb[4] & 0x02;
    if (!load_eject) return true;
    if (!start) {
        if (prevent_) return Fail(r, kIllegalRequest, 0x53, 0x02);  // medium removal prevented
        SetTray(true);
        // An announced stream refers to the disc being taken out, so it is dropped with it.
        stream_ = {};
        return true;
    }
    SetTray(false);
    // The tray is closed by now although the command fails: the error tells that there is no disc,
    // not that loading was refused.
    if (!config_.medium_present) return Fail(r, kNotReady, 0x3A, 0x02);  // tray closed, no medium
    return true;
}

// The flag is looked at when StartStopUnit ejects; SetTray itself does not consult it.
bool EmulatedDrive::PreventAllow(ScsiRequest& r) {
    prevent_ = r.cdb[4] & 0x01;
    return true;
}

// Answers with no disc and an open tray too, and does not use up a not-ready answer.
bool EmulatedDrive::Inquiry(ScsiRequest& r) {
    uint8_t d[96] = {};
    d[0] = 0x05;  // CD/DVD device
    d[1] = 0x80;  // removable medium
    d[2] = 0x00;
    d[3] = 0x32;  // response data format 2
    // Counts the bytes after this one: 96 - 5 = 91.
    d[4] = sizeof(d) - 5;
    PutPadded(d + 8, 8, config_.vendor);
    PutPadded(d + 16, 16, config_.product);
    PutPadded(d + 32, 4, config_.revision);
    return Reply(r, d, std::min<size_t>(sizeof(d), r.cdb[4]));
}

bool EmulatedDrive::ReadCapacity(ScsiRequest& r) {
    if (!MediumReady(r)) return false;
    uint8_t d[8];
    // The address of the last sector, not the number of sectors, which is one more.
    Put32(d, config_.last_sector);
    Put32(d + 4, kSectorSize);
    return Reply(r, d, sizeof(d));
}

// Builds an 8-byte header without block descriptors, followed by the page asked for, or by both
// pages for 0x3F. The top two bits of byte 2 choose current, changeable, default or saved values.
bool EmulatedDrive::ModeSense(ScsiRequest& r) {
    uint8_t page = r.cdb[2] & 0x3F;
    uint8_t control = r.cdb[2] >> 6;
    uint32_t alloc = Get16(r.cdb + 7);
    if (control == 3) return Fail(r, kIllegalRequest, 0x39, 0x00);  // saving parameters not supported
    std::vector<uint8_t> d(8, 0);
    d[3] = config_.mode_protected ? 0x80 : 0x00;
    // For default values neither branch applies, so the bit stays clear whatever ModeSelect has
    // set.
    auto add_page1 = [&]() {
        uint8_t p[12] = {0x01, 0x0A};
        // Current values carry the read-continuous bit; the changeable
        // mask says it can be changed.
        if (control == 1) p[2] = 0x10;
        else if (control == 0) p[2] = rc_bit_ ? 0x10 : 0x00;
        p[3] = 0x05;  // read retry count
        d.insert(d.end(), p, p + sizeof(p));
    };
    auto add_page2a = [&]() {
        uint8_t p[30] = {0x2A, 0x1C};
        p[2] = 0x3F;  // reads CD and DVD media
        p[3] = 0x37;  // writes DVD-RAM
        p[6] = 0x29;  // lock, eject, tray loading
        d.insert(d.end(), p, p + sizeof(p));
    };
    if (page == 0x01) add_page1();
    else if (page == 0x2A) add_page2a();
    else if (page == 0x3F) { add_page1(); add_page2a(); }
    else return Fail(r, kIllegalRequest, 0x24, 0x00);
    // The length field does not count its own two bytes: both pages make 8 + 12 + 30 = 50 bytes,
    // and 48 is stored. It is set before the answer is cut, so the host learns the full size.
    Put16(d.data(), static_cast<uint32_t>(d.size() - 2));
    return Reply(r, d.data(), std::min<size_t>(d.size(), alloc));
}

// Walks the pages after the header and block descriptors. Page 0x01 sets the read-continuous bit,
// page 0x2A is accepted without effect, and other pages are refused.
bool EmulatedDrive::ModeSelect(ScsiRequest& r) {
    uint32_t len = std::min<uint32_t>(Get16(r.cdb + 7), r.transfer_length);
    if (!(r.cdb[1] & 0x10)) return Fail(r, kIllegalRequest, 0x24, 0x00);  // page format required
    if (len < 8) return Fail(r, kIllegalRequest, 0x1A, 0x00);             // parameter list length error
    const uint8_t* d = r.data;
    uint32_t pos = 8 + Get16(d + 6);  // past the block descriptors
    // Kept aside until the whole list has been accepted, so that a refused list leaves the setting
    // as it was.
    bool new_rc = rc_bit_;
    while (pos + 2 <= len) {
        uint8_t code = d[pos] & 0x3F;
        uint32_t plen = d[pos + 1];
        // A page must end within the list before its contents are read. With page 0x01 at 8 and a
        // list of 20 bytes, 8 + 2 + 10 = 20 just fits.
        if (pos + 2 + plen > len) return Fail(r, kIllegalRequest, 0x26, 0x00);
        if (code == 0x01) {
            if (plen < 0x0A) return Fail(r, kIllegalRequest, 0x26, 0x00);
            new_rc = d[pos + 2] & 0x10;
        } else if (code != 0x2A) {
            return Fail(r, kIllegalRequest, 0x26, 0x00);  // invalid field in parameter list
        }
        pos += 2 + plen;
    }
    rc_bit_ = new_rc;
    r.residual = 0;
    return true;
}

// Collects the features in ascending code order, then copies those the request type selects: 0 for
// all from the first code on, 1 for the current ones among them, 2 for exactly that code. It skips
// MediumReady, so it also answers without a disc; the current profile is 0 then.
bool EmulatedDrive::GetConfiguration(ScsiRequest& r) {
    uint8_t rt = r.cdb[1] & 0x03;
    uint32_t first = Get16(r.cdb + 2);
    uint32_t alloc = Get16(r.cdb + 7);
    bool disc = !tray_open() && config_.medium_present;
    uint32_t current_profile = disc ? (config_.dvd_ram ? 0x12 : 0x10) : 0;

    struct Feature {
        uint32_t code;
        bool current;
        std::vector<uint8_t> bytes;
    };
    std::vector<Feature> features;
    {
        std::vector<uint8_t> f = {0x00, 0x00, 0x03, 0x00};
        auto profile = [&](uint32_t p, bool cur) {
            uint8_t e[4] = {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), static_cast<uint8_t>(cur ? 1 : 0), 0};
            f.insert(f.end(), e, e + 4);
        };
        if (config_.dvd_ram) profile(0x12, disc);
        profile(0x10, disc && !config_.dvd_ram);
        profile(0x08, false);  // CD-ROM
        // Set after the profiles are in, as their number varies: three profiles of 4 bytes give
        // 12.
        f[3] = static_cast<uint8_t>(f.size() - 4);
        features.push_back({0x0000, true, f});
    }
    features.push_back({0x0001, true, {0x00, 0x01, 0x0B, 0x08, 0x00, 0x00, 0x00, 0x02, 0x01, 0, 0, 0}});  // core, ATAPI
    if (config_.dvd_ram) {
        features.push_back({0x0020, disc, {0x00, 0x20, static_cast<uint8_t>(0x04 | (disc ? 1 : 0)), 0x04, 0x00, 0x00, 0x08, 0x00}});  // random writable
    }
    if (config_.realtime_streaming) {
        uint8_t b4 = config_.stream_writing ? 0x01 : 0x00;
        b4 |= 0x02;  // write-speed performance descriptors
        features.push_back({0x0107, true, {0x01, 0x07, 0x0D, 0x04, b4, 0x1F, 0x00, 0x00}});
    }

    std::vector<uint8_t> d(8, 0);
    Put16(d.data() + 6, current_profile);
    for (const auto& f : features) {
        bool take = false;
        // Request type 3 is refused inside the loop, which works because the profile list and the
        // core feature are present in any configuration.
        if (rt == 2) take = f.code == first;
        else if (rt == 1) take = f.code >= first && f.current;
        else if (rt == 0) take = f.code >= first;
        else return Fail(r, kIllegalRequest, 0x24, 0x00);
        if (take) d.insert(d.end(), f.bytes.begin(), f.bytes.end());
    }
    // Counts the bytes after the length field itself, and covers all selected features even when
    // the allocation length cuts the answer.
    Put32(d.data(), static_cast<uint32_t>(d.size() - 4));
    return Reply(r, d.data(), std::min<size_t>(d.size(), alloc));
}

// Polling reports state without going through MediumReady, so it neither fails on an open tray nor
// uses up a not-ready answer.
bool EmulatedDrive::GetEventStatus(ScsiRequest& r) {
    if (!(r.cdb[1] & 0x01)) return Fail(r, kIllegalRequest, 0x24, 0x00);  // only polled operation
    uint32_t alloc = Get16(r.cdb + 7);
    uint8_t d[8] = {};
    if (r.cdb[4] & 0x10) {
        Put16(d, 6);
        d[2] = 0x04;  // media class
        d[3] = 0x10;  // classes supported
        bool open = tray_open();
        // Bit 0 says tray open, bit 1 disc present: 0x01 for an open tray, 0x02 for a closed one
        // with a disc, 0x00 for a closed empty one.
        d[5] = static_cast<uint8_t>((open ? 0x01 : 0x00) | (!open && config_.medium_present ? 0x02 : 0x00));
        return Reply(r, d, std::min<size_t>(sizeof(d), alloc));
    }
    Put16(d, 2);
    d[2] = 0x80;  // no event available
    d[3] = 0x10;
    return Reply(r, d, std::min<size_t>(4, alloc));
}

bool EmulatedDrive::ReadDiscStructure(ScsiRequest& r) {
    if (!MediumReady(r)) return false;
    uint8_t format = r.cdb[7];
    uint32_t alloc = Get16(r.cdb + 8);
    if (r.cdb[6] != 0) return Fail(r, kIllegalRequest, 0x24, 0x00);  // one layer only
    std::vector<uint8_t> d;
    if (format == 0x00) {
        d.assign(4 + 2048, 0);
        // The length leaves out its own two bytes: 2052 in all, 2050 stored.
        Put16(d.data(), 2048 + 2);
        uint8_t* p = d.data() + 4;
        p[0] = static_cast<uint8_t>((config_.book_type << 4) | (config_.part_version & 0x0F));
        p[1] = 0x0F;                                      // 120 mm, maximum rate not specified
        p[2] = config_.dvd_ram ? 0x04 : 0x01;            // one layer; rewritable or embossed
        p[3] = 0x00;                                      // densities
        Put32(p + 4, 0x00031000);                         // first physical sector of the data area
        // Physical numbering is shifted by the start of the data area: last_sector 999 (0x3E7)
        // gives 0x000313E7.
        Put32(p + 8, 0x00031000 + config_.last_sector);   // last physical sector
    } else if (format == 0xC0) {
        d.assign(8, 0);
        Put16(d.data(), 6);
        // Reports protection of the disc alone. The mode flag shows in ModeSense and the cartridge
        // flag in VendorFC, while Write12 refuses on any of the three.
        d[4] = config_.disc_protected ? 0x02 : 0x00;  // persistent write protection
    } else if (format == 0xFF) {
        d.assign(4 + 8, 0);
        Put16(d.data(), 10);
        d[4] = 0x00; d[6] = 0x08;   // format 0, 2052 bytes
        d[8] = 0xC0; d[10] = 0x00; d[11] = 0x08;
    } else {
        return Fail(r, kIllegalRequest, 0x24, 0x00);
    }
    if (format == 0x00 && !config_.dvd_ram) d[4] = 0x01;  // DVD-ROM book, part version 1
    return Reply(r, d.data(), std::min<size_t>(d.size(), alloc));
}

// Performance refuses types above 2 beforehand, so the default case stands for 2. The reference is
// to the live configuration and is used under mu_.
const std::vector<SectorRange>& EmulatedDrive::UnusableList(uint8_t data_type) const {
    switch (data_type) {
        case 0: return config_.zone_boundaries;
        case 1: return config_.slipped;
        default: return config_.replaced;
    }
}

// Serves both the standard performance command and the vendor one. Type 0 describes the speed as
// one descriptor over the whole disc, type 1 lists unusable areas.
bool EmulatedDrive::Performance(ScsiRequest& r, uint8_t type, uint8_t data_type, uint32_t start, uint32_t max) {
    std::vector<uint8_t> d(8, 0);
    if (type == 0) {
        if (data_type & 0x01) {
            // Exceptions: the drive holds its rate over the whole disc.
            Put32(d.data(), 4);
        } else {
            uint8_t e[16];
            Put32(e, 0);
            Put32(e + 4, 11080);  // kB/s: 8x DVD
            Put32(e + 8, config_.last_sector);
            Put32(e + 12, 11080);
            if (max >= 1) d.insert(d.end(), e, e + 16);
            Put32(d.data(), static_cast<uint32_t>(d.size() - 4));
            d[4] = data_type & 0x04 ? 0x02 : 0x00;  // write performance
        }
    } else if (type == 1) {
        if (data_type > 2) return Fail(r, kIllegalRequest, 0x24, 0x00);
        const auto& list = UnusableList(data_type);
        uint32_t total = 0;
        for (const auto& e : list) {
            // Selects by first sector: a range that begins before start is left out even if it
            // reaches past it.
            if (e.start < start) continue;
            ++total;
            // Entries beyond max are still counted in total, so the host learns how many to ask
            // for. With 34 entries and max 10 the answer has 88 bytes, but its header gives 34
            // descriptors and a length of 34 * 8 + 4 = 276.
            if (d.size() < 8 + size_t(max) * 8) {
                uint8_t b[8];
                Put32(b, e.start);
                Put32(b + 4, e.count);
                d.insert(d.end(), b, b + 8);
            }
        }
        // Header: data length, then the number of descriptors available.
        Put32(d.data(), total * 8 + 4);
        Put32(d.data() + 4, total);
    } else {
        return Fail(r, kIllegalRequest, 0x24, 0x00);
    }
    return Reply(r, d.data(), d.size());
}

// Repeats short and interrupted reads until the range is filled. Access by position leaves the
// descriptor's file offset out of play.
bool EmulatedDrive::ReadImage(uint32_t sector, uint32_t count, uint8_t* out) {
    size_t bytes = size_t(count) * kSectorSize;
    // Widened before multiplying, so that the product is formed in the type of a file offset.
    off_t off = off_t(sector) * kSectorSize;
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::pread(fd_, out + done, bytes - done, off + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // past the end of the image: never written, reads as zeros
        done += size_t(n);
    }
    if (done < bytes) std::memset(out + done, 0, bytes - done);
    return true;
}

// After a failure the leading part of the range may already be in the image. Writing past the end
// makes the file grow; the gap in between reads as zeros.
bool EmulatedDrive::WriteImage(uint32_t sector, uint32_t count, const uint8_t* in) {
    size_t bytes = size_t(count) * kSectorSize;
    off_t off = off_t(sector) * kSectorSize;
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::pwrite(fd_, in + done, bytes - done, off + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as a failure too, as the loop would otherwise never end.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool EmulatedDrive::Read12(ScsiRequest& r) {
    if (!MediumReady(r)) return false;
    uint32_t lba = Get32(r.cdb + 2);
    uint32_t count = Get32(r.cdb + 6);
    bool streaming = r.cdb[10] & 0x80;
    if (uint64_t(lba) + count > uint64_t(config_.last_sector) + 1) return Fail(r, kIllegalRequest, 0x21, 0x00, lba);
    if (uint64_t(count) * kSectorSize > r.transfer_length) return Fail(r, kIllegalRequest, 0x24, 0x00);
    // Cleared even if this read meets no damage, so the report describes the latest streaming
    // read. A command refused by the checks above leaves the old report in place.
    if (streaming) read_errors_.clear();
    int64_t bad = FirstHit(config_.unreadable, lba, count);
    if (bad < 0 || !streaming) {
        // A plain read delivers the sectors before the damage and then fails. Reading 8 sectors at
        // 100 with 103 unreadable gives good = 3, and the sense names 103.
        uint32_t good = bad < 0 ? count : static_cast<uint32_t>(bad - lba);
        if (good && !ReadImage(lba, good, r.data)) return Fail(r, kMediumError, 0x11, 0x00, lba);
        r.residual = r.transfer_length - good * kSectorSize;
        if (bad >= 0) return Fail(r, kMediumError, 0x11, 0x00, bad);  // unrecovered read error
        return true;
    }
    // A streaming read does not stop at a damaged sector: it delivers every
    // sector (zeros where unreadable), notes the damage for the read-error
    // report, and says so with the streaming read-error qualifier.
    if (!ReadImage(lba, count, r.data)) return Fail(r, kMediumError, 0x11, 0x00, lba);
    for (uint32_t i = 0; i < count; ++i) {
        if (InAny(config_.unreadable, lba + i)) {
            // The image may hold data for this sector, so the bytes just read are wiped.
            std::memset(r.data + size_t(i) * kSectorSize, 0, kSectorSize);
            AddRun(read_errors_, lba + i);
        }
    }
    r.residual = r.transfer_length - count * kSectorSize;
    // Returns false although the buffer is filled: the caller has to tell this qualifier, 0x80,
    // from a plain read error, where data ends at the bad sector.
    return Fail(r, kMediumError, 0x11, 0x80, bad);
}

// Waits while a stall is set, with mu_ held, so other commands wait as well. Whoever ends the
// stall must therefore do it without taking mu_. Both write opcodes come here; the streaming bit,
// not the opcode, selects the behaviour.
bool EmulatedDrive::Write12(ScsiRequest& r) {
    while (write_stall_.load()) ::usleep(2000);
    if (!MediumReady(r)) return false;
    uint32_t lba = Get32(r.cdb + 2);
    uint32_t count = Get32(r.cdb + 6);
    bool streaming = r.cdb[10] & 0x80;
    // The checks go from the kind of disc to protection to the arguments, so a read-only disc
    // answers "cannot write medium" even if a protect flag is set too.
    if (!config_.dvd_ram) return Fail(r, kIllegalRequest, 0x30, 0x05);  // cannot write medium
    if (config_.disc_protected || config_.cartridge_protected || config_.mode_protected) {
        return Fail(r, kDataProtect, 0x27, 0x00);  // write protected
    }
    if (streaming && !(config_.realtime_streaming && config_.stream_writing)) return Fail(r, kIllegalRequest, 0x24, 0x00);
    if (uint64_t(lba) + count > uint64_t(config_.last_sector) + 1) return Fail(r, kIllegalRequest, 0x21, 0x00, lba);
    if (uint64_t(count) * kSectorSize > r.transfer_length) return Fail(r, kIllegalRequest, 0x24, 0x00);
    int64_t bad = FirstHit(config_.unwritable, lba, count);
    if (bad < 0 || !streaming) {
        uint32_t good = bad < 0 ? count : static_cast<uint32_t>(bad - lba);
        if (good && !WriteImage(lba, good, r.data)) return Fail(r, kMediumError, 0x0C, 0x00, lba);
        r.residual = r.transfer_length - good * kSectorSize;
        if (bad >= 0) return Fail(r, kMediumError, 0x0C, 0x00, bad);  // write error
        if (streaming) buffered_writes_ = 1;
        return true;
    }
    // A streaming write is not held up by a defective sector: the good
    // sectors are written and the failure waits in the failed-write report.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t s = lba + i;
        if (InAny(config_.unwritable, s)) {
            AddRun(failed_writes_, s);
        } else if (!WriteImage(s, 1, r.data + size_t(i) * kSectorSize)) {
            return Fail(r, kMediumError, 0x0C, 0x00, s);
        }
    }
    // Makes the next failed-write report say once that data is still buffered, so a host has to
    // ask again before it takes the writes as finished.
    buffered_writes_ = 1;
    r.residual = r.transfer_length - count * kSectorSize;
    return true;
}

bool EmulatedDrive::VendorF9(ScsiRequest& r) {
    // With the extensions off, the answer is the same as for an unknown opcode.
    if (!config_.vendor_extensions()) return Fail(r, kIllegalRequest, 0x20, 0x00);
    uint8_t sub = r.cdb[8];
    uint32_t plen = Get16(r.cdb + 9);
    switch (sub) {
        case 1: {
            // Both the length named in the command and the real buffer must cover the block, whose
            // last field occupies bytes 12 to 15.
            if (plen < 16 || r.transfer_length < 16) return Fail(r, kIllegalRequest, 0x1A, 0x00);
            if (!MediumReady(r)) return false;
            const uint8_t* p = r.data;
            if (p[10] != 0x24) return Fail(r, kIllegalRequest, 0x26, 0x00);
            StreamRun run;
            run.active = true;
            run.start = Get32(p + 2);
            run.length = Get32(p + 6);
            run.mode = (p[1] & 0x80) ? p[11] : 0;
            run.margin = Get32(p + 12);
            if (uint64_t(run.start) + run.length > uint64_t(config_.last_sector) + 1) {
                return Fail(r, kIllegalRequest, 0x21, 0x00, run.start);
            }
            // Stored after all checks, so a refused announcement leaves the previous stream in
            // force.
            stream_ = run;
            r.residual = 0;
            return true;
        }
        case 2:
            // Ends the stream and the buffered state, but keeps failed_writes_, so the report can
            // still be fetched afterwards.
            stream_ = {};
            buffered_writes_ = 0;
            return true;
        case 4:
            if (plen < 4 || r.transfer_length < 4) return Fail(r, kIllegalRequest, 0x1A, 0x00);
            read_mode_ = r.data[0] & 0x01;
            r.residual = 0;
            return true;
        default:
            return Fail(r, kIllegalRequest, 0x24, 0x00);
    }
}

bool EmulatedDrive::VendorFA(ScsiRequest& r) {
    if (!config_.vendor_extensions()) return Fail(r, kIllegalRequest, 0x20, 0x00);
    uint8_t type = r.cdb[10];
    uint32_t n = Get16(r.cdb + 8);
    switch (type) {
        case 0:
        case 1:
            if (!MediumReady(r)) return false;
            return Performance(r, type, r.cdb[1], Get32(r.cdb + 2), n);
        case 2: {
            uint8_t d[256] = {};
            Put16(d, sizeof(d) - 2);
            d[4] = 0x01;  // capability page version
            d[7] = 0x03;  // stream announcement and failed-write report
            return Reply(r, d, std::min<size_t>(sizeof(d), n));
        }
        case 16: {
            // Failed-write report: the drive hands over what it has collected
            // (and forgets it); byte 3 says whether writes are still buffered.
            std::vector<uint8_t> d(16, 0);
            // Says 16 while writes count as buffered, then 0: after a streaming write the first
            // report has 16 and the second 0.
            d[3] = buffered_writes_ > 0 ? 16 : 0;
            if (buffered_writes_ > 0) --buffered_writes_;
            // At most n runs are handed over, oldest first. With 5 waiting and n = 2, the answer
            // has 16 + 2 * 8 = 32 bytes, a length of 24, and 3 still waiting.
            uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(failed_writes_.size()));
            for (uint32_t i = 0; i < take; ++i) {
                PutRun(d, failed_writes_[i]);
            }
            // Runs leave the list whether or not Reply had room for them, so the buffer should
            // hold 16 + 8 * n bytes.
            failed_writes_.erase(failed_writes_.begin(), failed_writes_.begin() + take);
            Put16(d.data() + 8, take);
            Put16(d.data() + 10, static_cast<uint32_t>(failed_writes_.size()));  // still waiting
            Put32(d.data() + 4, static_cast<uint32_t>(d.size() - 8));
            return Reply(r, d.data(), d.size());
        }
        case 32: {
            // Read-error report of the latest streaming read.
            std::vector<uint8_t> d(8, 0);
            for (const auto& e : read_errors_) {
                // Only whole entries are sent: a buffer of 30 bytes takes the header and two runs,
                // 24 bytes. The list is kept, so the report can be read again with a larger
                // buffer.
                if (d.size() + 8 > r.transfer_length) break;
                PutRun(d, e);
            }
            Put16(d.data(), static_cast<uint32_t>(d.size() - 2));
            return Reply(r, d.data(), d.size());
        }
        case 3:
        case 4:
            // Accepted with no data: good status, and the whole buffer comes back as residual.
            return Reply(r, nullptr, 0);
        default:
            return Fail(r, kIllegalRequest, 0x24, 0x00);
    }
}

bool EmulatedDrive::VendorFC(ScsiRequest& r) {
    if (!config_.vendor_extensions()) return Fail(r, kIllegalRequest, 0x20, 0x00);
    uint8_t page = r.cdb[10];
    uint32_t alloc = Get16(r.cdb + 8);
    if (page != 16) return Fail(r, kIllegalRequest, 0x24, 0x00);
    if (!MediumReady(r)) return false;
    uint8_t d[4] = {};
    // Byte 1 is 0x08 for a writable cartridge and 0x0C for a protected one.
    d[1] = 0x08;  // disc in a cartridge
    if (config_.cartridge_protected) d[1] |= 0x04;
    return Reply(r, d, std::min<size_t>(sizeof(d), alloc));
}

}  // namespace kiso::scsi
