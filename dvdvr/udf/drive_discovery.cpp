/*
 * Builds the process-wide list of usable optical drives from sysfs nodes and configured image
 * files, and takes a listed drive through opening, locking, probing and closing. Discovery opens a
 * candidate, stores its inquiry identity, probes it and closes it again, so a newly listed drive
 * holds no handle. Opening for a mount repeats the probe under the volume lock, then reads the
 * capacity and settles whether the disc may be written. State bits in DriveDevice record the locks
 * held and keep tray commands away from a drive open for mounting.
 */
#include "dvdvr/udf/drive_discovery.h"

#include "dvdvr/udf/byte_order.h"
#include "dvdvr/udf/scsi_commands.h"
#include "dvdvr/udf/udf_errors.h"
#include "platform/dynlib/library_lifetime.h"
#include "platform/registry/registry.h"
#include "platform/sync/event.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kiso::udf {

namespace {

constexpr char kVendorWithExtensions[8] = {'T', 'O', 'R', 'V', 'E', 'L', 'I', 'N'};

// Padded with spaces to the full 16 bytes of the inquiry product field, because SameField compares
// every byte; a shorter entry would be read past its terminator.
constexpr const char* kReadOnlyProducts[] = {
    "DVD-RAM QCR-B5  ",
    "KT-QRPL4        ",
    "DVD-RAM QCR-A20 ",
    "DVD-RAM QCR-A10 ",
};

std::string ReadSmallFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// Devices of a sysfs class whose SCSI type is one of `types`, ordered by
// their number ("sr0" < "sr1" < "sr10").
std::vector<std::pair<int, std::string>> SysfsDevices(const char* cls, const char* prefix,
                                                      std::initializer_list<int> types, bool skip_with_block) {
    std::vector<std::pair<int, std::string>> out;
    std::error_code ec;
    std::filesystem::path root = std::filesystem::path("/sys/class") / cls;
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const char* num = name.c_str() + std::strlen(prefix);
        // Only digits may follow the prefix: with "sr", the name "sr0" passes while "sr" and
        // "sr0a" are skipped.
        if (!*num || !std::all_of(num, num + std::strlen(num), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::string t = ReadSmallFile(e.path() / "device" / "type");
        if (t.empty()) continue;
        int type = std::atoi(t.c_str());
        if (std::find(types.begin(), types.end(), type) == types.end()) continue;
        // An sg node whose device also has a block node is listed as sr.
        if (skip_with_block && std::filesystem::exists(e.path() / "device" / "block", ec)) continue;
        out.emplace_back(std::atoi(num), "/dev/" + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Adds to a list that may already hold the real drives, so a path found there isn't listed twice.
// Empty pieces are dropped: "a::b:a" adds a and b.
void SplitPaths(const std::string& text, std::vector<std::string>& out) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t next = text.find(':', pos);
        if (next == std::string::npos) next = text.size();
        std::string p = text.substr(pos, next - pos);
        if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        pos = next + 1;
    }
}

bool SameField(const char* a, const char* b, size_t n) { return std::memcmp(a, b, n) == 0; }

}  // namespace

// The order matters, since Discover hands out letters by position: sr nodes, sg nodes, the
// environment's paths, then the registry's.
std::vector<std::string> CandidateDrivePaths() {
    std::vector<std::string> out;
    for (auto& [n, path] : SysfsDevices("block", "sr", {5}, false)) out.push_back(path);
    for (auto& [n, path] : SysfsDevices("scsi_generic", "sg", {5, 7}, true)) out.push_back(path);
    if (const char* env = std::getenv(kEmulatedDrivesEnv); env && *env) SplitPaths(env, out);
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kLibraryKey, key) == reg::kOk) {
        std::string value;
        if (key.QueryString(kEmulatedDrivesValue, value) == reg::kOk) SplitPaths(value, out);
    }
    return out;
}

// Like the frame, the list outlives exit(); unmounting everything clears it.
DriveList& DriveList::Get() {
    static dynlib::Immortal<DriveList> list;
    return *list;
}

// The lock is held for the whole search, so a second caller waits and then gets the finished list.
// An empty result isn't remembered; the next call searches again.
int DriveList::Discover(RequestContext& ctx) {
    std::lock_guard lock(mu_);
    if (!drives_.empty()) return static_cast<int>(drives_.size());
    uint8_t index = kFirstDriveIndex;
    for (const auto& path : CandidateDrivePaths()) {
        if (index > 25) break;
        DriveDevice rec;
        rec.path = path;
        // The letter is used up before the candidate is known to be usable. With three candidates
        // of which the second fails, the list holds D: and F:.
        rec.drive_index = index++;
        rec.type = 5;
        if (!OpenDeviceHandle(rec)) continue;
        uint8_t inq[128] = {};
        if (Inquiry(ctx, rec, inq, sizeof(inq))) {
            // ProbeDrive compares its own inquiry with these fields, so they have to be filled in
            // before it is called.
            std::memcpy(rec.vendor.data(), inq + 8, 8);
            std::memcpy(rec.product.data(), inq + 16, 16);
            std::memcpy(rec.revision.data(), inq + 32, 4);
            if (ProbeDrive(ctx, rec)) {
                CloseDeviceHandle(rec);
                rec.last_sense.fill(0);
                drives_.push_back(std::move(rec));
                continue;
            }
        }
        CloseDeviceHandle(rec);
    }
    ctx.error = 0;  // a rejected drive is left out silently
    return static_cast<int>(drives_.size());
}

void DriveList::Clear() {
    std::lock_guard lock(mu_);
    drives_.clear();
}

int DriveList::size() {
    std::lock_guard lock(mu_);
    return static_cast<int>(drives_.size());
}

// The pointer stays valid after the lock is released, because list nodes don't move; Clear ends
// its life.
DriveDevice* DriveList::Find(uint8_t drive_index) {
    std::lock_guard lock(mu_);
    for (auto& d : drives_) {
        if (d.drive_index == drive_index) return &d;
    }
    return nullptr;
}

uint32_t DriveList::IndexMask() {
    std::lock_guard lock(mu_);
    uint32_t mask = 0;
    // Drives D: and F: give 0x08 | 0x20 = 0x28.
    for (auto& d : drives_) mask |= 1u << d.drive_index;
    return mask;
}

bool OpenDeviceHandle(DriveDevice& dev) {
    dev.state &= static_cast<uint8_t>(~(kStateVolumeLocked | kStateRemovalPrevented));
    if (dev.device) return true;
    dev.device = scsi::OpenScsiDevice(dev.path);
    return dev.device != nullptr;
}

// The volume is unlocked while the handle still exists. Media removal isn't released here;
// CloseDriveDevice does that beforehand.
void CloseDeviceHandle(DriveDevice& dev) {
    if (dev.device && (dev.state & kStateVolumeLocked)) dev.device->UnlockVolume();
    dev.state &= static_cast<uint8_t>(~kStateVolumeLocked);
    dev.device.reset();
}

bool ProbeDrive(RequestContext& ctx, DriveDevice& dev) {
    // Such a drive passed a probe before OpenDriveDevice marked it, so it keeps the capabilities
    // found then.
    if (dev.state & kStateReadOnlyProduct) return true;
    uint8_t inq[128] = {};
    if (!Inquiry(ctx, dev, inq, sizeof(inq))) return false;
    uint8_t type = inq[0] & 0x1F;
    if (type != 5 && type != 7) return false;
    // A different identity means the path now leads to another drive than the one listed.
    if (!SameField(reinterpret_cast<char*>(inq + 8), dev.vendor.data(), 8) ||
        !SameField(reinterpret_cast<char*>(inq + 16), dev.product.data(), 16) ||
        !SameField(reinterpret_cast<char*>(inq + 32), dev.revision.data(), 4)) {
        return false;
    }
    if (type == 5) dev.capabilities |= kCapType5;

    std::vector<uint8_t> c(256, 0);
    bool accepted = false;
    if (GetConfiguration(ctx, dev, 2, 0x0000, c.data(), 256)) {
        // The length field doesn't count its own four bytes: a value of 36 means 40 bytes in all.
        // The clamp keeps the walk below inside the buffer even if the drive reports more.
        uint32_t len = std::clamp<uint32_t>(ReadBE32(c.data()) + 4, 12, 256);
        if (ReadBE16(c.data() + 8) == 0x0000) {
            // c[11] is the length of the profile list, made of four-byte entries: 12 gives an end
            // of 24 and entries at 12, 16 and 20.
            uint32_t end = std::min<uint32_t>(len, 12 + c[11]);
            for (uint32_t p = 12; p + 4 <= end; p += 4) {
                if (c[p] != 0) continue;
                uint8_t profile = c[p + 1];
                if (profile == 0x12) {
                    dev.capabilities |= kCapDvdRamProfile | kCapProbedDvd;
                    accepted = true;
                } else if (profile == 0x10 && type == 5) {
                    dev.capabilities |= kCapDvdRomProfile | kCapProbedDvd;
                    accepted = true;
                } else if (profile == 0x11) {
                    dev.capabilities |= kCapDvdRProfile;
                }
            }
        }
    }
    if (!accepted) return false;

    // Otherwise a short answer would leave bytes of the profile list where the feature is looked
    // for.
    std::fill(c.begin(), c.end(), 0);
    // The probe is repeated on the same record, so bits from an earlier run must go before they
    // are set again.
    dev.capabilities &= static_cast<uint16_t>(~(kCapStreamingFeature | kCapStreamWriting | kCapVendorExtensions));
    // A value above 11 means at least 16 bytes in all, so bytes 12 and 13 belong to the answer.
    if (GetConfiguration(ctx, dev, 2, 0x0107, c.data(), 256) && ReadBE32(c.data()) > 11 &&
        ReadBE16(c.data() + 8) == 0x0107) {
        dev.capabilities |= kCapStreamingFeature;
        dev.streaming_byte = c[13];
        if (c[12] & 0x01) dev.capabilities |= kCapStreamWriting;
    }
    if ((dev.capabilities & kCapStreamWriting) && SameField(dev.vendor.data(), kVendorWithExtensions, 8)) {
        QueryVendorCapability(ctx, dev);
    }
    // A DVD-ROM profile alone passes without the streaming feature; a DVD-RAM drive doesn't.
    if (dev.IsDvdRam() && !dev.HasStreamingRead()) return false;
    return true;
}

// Tries five times with 100 ms between tries, so giving up takes about 400 ms of waiting. A volume
// already locked through this record succeeds at once.
bool LockVolume(RequestContext& ctx, DriveDevice& dev) {
    if (dev.state & kStateVolumeLocked) return true;
    for (int tries = 0; tries < 5; ++tries) {
        if (tries) sync::SleepMs(100);
        if (dev.device && dev.device->LockVolume()) {
            dev.state |= kStateVolumeLocked;
            return true;
        }
    }
    ctx.SetError(kErrDriveLocked);
    return false;
}

void UnlockVolume(RequestContext&, DriveDevice& dev) {
    if (!(dev.state & kStateVolumeLocked)) return;
    if (dev.device) dev.device->UnlockVolume();
    dev.state &= static_cast<uint8_t>(~kStateVolumeLocked);
}

bool PreventRemoval(RequestContext& ctx, DriveDevice& dev) {
    if (dev.state & kStateRemovalPrevented) return true;
    if (!PreventAllowRemoval(ctx, dev, true, false)) {
        ctx.SetError(kErrMediaLockRefused);
        return false;
    }
    dev.state |= kStateRemovalPrevented;
    return true;
}

// The command is sent whatever the bit says, because OpenDeviceHandle has just cleared the bit
// when EjectDrive calls this.
void AllowRemoval(RequestContext& ctx, DriveDevice& dev) {
    PreventAllowRemoval(ctx, dev, false, false);
    dev.state &= static_cast<uint8_t>(~kStateRemovalPrevented);
}

DriveDevice* OpenDriveDevice(RequestContext& ctx, uint8_t drive_index, uint32_t mount_options) {
    DriveDevice* dev = DriveList::Get().Find(drive_index);
    if (!dev) {
        ctx.SetError(kErrDriveNotFound);
        return nullptr;
    }
    // Used once the handle is open; closing it also gives back the volume lock.
    auto fail = [&]() -> DriveDevice* {
        CloseDeviceHandle(*dev);
        return nullptr;
    };
    if (!OpenDeviceHandle(*dev)) {
        ctx.SetError(kErrDriveNotFound);
        return nullptr;
    }
    if (!LockVolume(ctx, *dev)) return fail();
    if (!ProbeDrive(ctx, *dev)) {
        ctx.SetError(kErrDriveNotFound);
        return fail();
    }
    if (!TestUnitReadyWait(ctx, *dev)) return fail();
    if (!CheckDvdRamDisc(ctx, *dev)) return fail();
    uint32_t last = 0, size = 0;
    if (!ReadCapacity(ctx, *dev, last, size) || last == 0 || size == 0) {
        if (!ctx.error) ctx.SetError(kErrNotReady);
        return fail();
    }
    dev->last_sector = last;
    dev->sector_size = size;
    if (dev->HasStreamWriting() && SameField(dev->vendor.data(), kVendorWithExtensions, 8)) {
        QueryVendorCapability(ctx, *dev);
    }

    // Decided anew for the disc now loaded; a bit left from the previous one would keep it
    // read-only.
    dev->state &= static_cast<uint8_t>(~kStateReadOnly);
    uint8_t mode[8] = {};
    if (!ModeSense10(ctx, *dev, 0x3F, 0, mode, sizeof(mode))) {
        ctx.SetError(kErrDeviceIo);
        return fail();
    }
    bool prot = mode[3] & 0x80;
    // Each further query is made only while nothing has reported protection yet, and one that
    // fails counts as no protection.
    bool p = false;
    if (!prot && dev->VendorUsable() && VendorProtected(ctx, *dev, p)) prot = p;
    p = false;
    if (!prot && IsDiscWriteProtected(ctx, *dev, p)) prot = p;
    if (prot || dev->IsDvdRomOnly() || !dev->HasStreamWriting()) dev->state |= kStateReadOnly;
    ctx.error = 0;  // the protection queries may fail on drives that lack them

    for (const char* ro : kReadOnlyProducts) {
        if (SameField(dev->product.data(), ro, 16)) {
            // This bit outlasts the close, so later opens skip the probe. The mount option only
            // keeps kStateReadOnly from being added here; a protected disc stays read-only.
            dev->state |= kStateReadOnlyProduct;
            if (!(mount_options & kMountAllowReadOnlyProduct)) dev->state |= kStateReadOnly;
            break;
        }
    }
    dev->state |= kStateOpenForMount;
    return dev;
}

void CloseDriveDevice(RequestContext& ctx, DriveDevice& dev) {
    // The removal command goes to the drive through its handle, so it comes before the close.
    AllowRemoval(ctx, dev);
    CloseDeviceHandle(dev);
    dev.state &= static_cast<uint8_t>(~kStateOpenForMount);
}

namespace {

// A found drive that is not open for mounting, with its handle opened for a
// tray command; null (and the context's error) otherwise.
DriveDevice* OpenForTray(RequestContext& ctx, uint8_t drive_index) {
    DriveDevice* dev = DriveList::Get().Find(drive_index);
    if (!dev) {
        ctx.SetError(kErrDriveNotFound);
        return nullptr;
    }
    if (dev->state & kStateOpenForMount) {
        ctx.SetError(kErrGeneric);
        return nullptr;
    }
    if (!OpenDeviceHandle(*dev)) {
        ctx.SetError(kErrDriveNotFound);
        return nullptr;
    }
    return dev;
}

}  // namespace

bool EjectDrive(RequestContext& ctx, uint8_t drive_index) {
    DriveDevice* dev = OpenForTray(ctx, drive_index);
    if (!dev) return false;
    // A drive that still prevents removal would refuse the eject.
    AllowRemoval(ctx, *dev);
    bool ok = LockVolume(ctx, *dev) && StartStopUnit(ctx, *dev, false, true);
    if (!ok && !ctx.error) ctx.SetError(kErrGeneric);
    UnlockVolume(ctx, *dev);
    CloseDeviceHandle(*dev);
    return ok;
}

bool LoadDrive(RequestContext& ctx, uint8_t drive_index) {
    DriveDevice* dev = OpenForTray(ctx, drive_index);
    if (!dev) return false;
    bool ok = LockVolume(ctx, *dev);
    if (ok && !ProbeDrive(ctx, *dev)) {
        ctx.SetError(kErrDriveNotFound);
        ok = false;
    }
    if (ok) ok = StartStopUnit(ctx, *dev, true, true);
    if (!ok && !ctx.error) ctx.SetError(kErrGeneric);
    // Closing also releases the volume lock, so no separate unlock is needed.
    CloseDeviceHandle(*dev);
    return ok;
}

}  // namespace kiso::udf
