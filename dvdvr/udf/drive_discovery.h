// Finding the optical drives the library can use, and opening, locking,
// ejecting and loading them. Real drives come from sysfs (sr block devices
// and sg nodes of CD/DVD devices); emulated drives are disc-image files
// named by the environment variable KISO_EMULATED_DRIVES or the registry
// value "EmulatedDrives" under HKEY_LOCAL_MACHINE "Software\kiso\qelAvudf"
// (paths separated by ':'). Each candidate is given the next drive letter
// from D: on, real drives first, in the order found.
#pragma once

#include "dvdvr/udf/drive_device.h"
#include "dvdvr/udf/request_context.h"

#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace kiso::udf {

inline constexpr char kLibraryKey[] = "Software\\kiso\\qelAvudf";
inline constexpr char kEmulatedDrivesValue[] = "EmulatedDrives";
inline constexpr char kEmulatedDrivesEnv[] = "KISO_EMULATED_DRIVES";
inline constexpr uint8_t kFirstDriveIndex = 3;  // D:

// Candidate device paths, in the order they get drive letters.
std::vector<std::string> CandidateDrivePaths();

// The process-wide list of found drives.
class DriveList {
public:
    static DriveList& Get();

    // Runs discovery when the list is empty; the number of drives listed.
    int Discover(RequestContext& ctx);
    void Clear();
    int size();

    DriveDevice* Find(uint8_t drive_index);
    uint32_t IndexMask();
    // Runs fn on every drive in letter order under the list's lock.
    template <typename Fn>
    void ForEach(Fn fn) {
        std::lock_guard lock(mu_);
        for (auto& d : drives_) fn(d);
    }

private:
    std::mutex mu_;
    std::list<DriveDevice> drives_;  // stable addresses
};

// Opens the device's handle; closing unlocks the volume and closes it.
bool OpenDeviceHandle(DriveDevice& dev);
void CloseDeviceHandle(DriveDevice& dev);

bool ProbeDrive(RequestContext& ctx, DriveDevice& dev);
// Opens a found drive for mounting; null (and the context's error) on failure.
DriveDevice* OpenDriveDevice(RequestContext& ctx, uint8_t drive_index, uint32_t mount_options);
// Closes a drive opened for mounting.
void CloseDriveDevice(RequestContext& ctx, DriveDevice& dev);

bool LockVolume(RequestContext& ctx, DriveDevice& dev);
void UnlockVolume(RequestContext& ctx, DriveDevice& dev);
bool PreventRemoval(RequestContext& ctx, DriveDevice& dev);
void AllowRemoval(RequestContext& ctx, DriveDevice& dev);

bool EjectDrive(RequestContext& ctx, uint8_t drive_index);
bool LoadDrive(RequestContext& ctx, uint8_t drive_index);

}  // namespace kiso::udf
