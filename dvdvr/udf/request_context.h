// What every request handler carries: the error of this call and the
// drive mount it works on.
#pragma once

#include "dvdvr/udf/dstring.h"
#include "dvdvr/udf/qelavudf.h"

#include <atomic>
#include <cstdint>

namespace kiso::udf {

struct DriveObject;
struct UdfVolume;
struct ErrorList;

// One mounted drive letter. The fields beyond the last error and the
// drive index are filled by the mount code.
struct DriveMount {
    uint32_t last_error = 0;
    uint8_t drive_index = 0;  // 0 = A:
    DriveObject* drive = nullptr;
    UdfVolume* volume = nullptr;
    uint32_t access_type = 0;   // the partition's
    uint32_t volume_flags = 0;
    uint32_t recognition = 0;
    DString volume_name;        // the file set's logical volume identifier
    DString volume_set;         // the volume set identifier
    uint32_t av_flags = 0;      // 0x10 while an AV write stream runs
    // Sectors of the write stream's reservation not yet taken by AV_Write;
    // lowered in the writer's thread, read without a request.
    std::atomic<uint32_t> reserved_total{0};
    // The disc information taken by the write stream's set-up, answered
    // while the stream runs (av_flags 0x10).
    FsDiscInfo disc_info{};
};

struct RequestContext {
    uint32_t error = 0;
    DriveMount* mount = nullptr;
    ErrorList* errors = nullptr;
    uint32_t spare = 0;

    // Sets the error on the call and on the drive mount.
    void SetError(uint32_t code) {
        error = code;
        if (mount) mount->last_error = code;
    }
    // The call's error when set, else the mount's.
    uint32_t GetError() const {
        if (error) return error;
        return mount ? mount->last_error : 0;
    }
    DriveObject* Drive() const { return mount ? mount->drive : nullptr; }
    UdfVolume* Volume() const { return mount ? mount->volume : nullptr; }
    void SetVolume(UdfVolume* v) {
        if (mount) mount->volume = v;
    }
};

}  // namespace kiso::udf
