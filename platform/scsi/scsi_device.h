// Stands in for SCSI pass-through to an optical drive and the volume and
// medium controls around it. One interface, two back-ends: Linux SG_IO on
// a real drive (/dev/sr*, /dev/sg*) and an emulated DVD-RAM drive over a
// disc-image file (emulated_drive.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kiso::scsi {

enum class Direction : uint8_t { Out = 0, In = 1, None = 2 };

inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;
inline constexpr size_t kSenseBytes = 32;

// One command: what the caller fills in, and what the device answers.
struct ScsiRequest {
    uint8_t cdb[16] = {};
    uint8_t cdb_length = 0;        // 6, 10 or 12
    Direction direction = Direction::None;
    uint8_t* data = nullptr;       // transfer buffer, transfer_length bytes
    uint32_t transfer_length = 0;
    uint32_t timeout_s = 10;
    // Answers.
    uint8_t status = kStatusGood;  // SCSI status; 2 = CHECK CONDITION
    uint8_t sense[kSenseBytes] = {};
    uint32_t residual = 0;         // bytes not transferred
};

// Fixed-format sense fields.
inline uint8_t SenseKey(const uint8_t* sense) { return sense[2] & 0x0F; }
inline uint8_t SenseAsc(const uint8_t* sense) { return sense[12]; }
inline uint8_t SenseAscq(const uint8_t* sense) { return sense[13]; }

class ScsiDevice {
public:
    virtual ~ScsiDevice() = default;

    // Sends one command. False when it could not be delivered or the
    // device answered with a status other than GOOD; the status and the
    // sense data are in the request either way.
    virtual bool Send(ScsiRequest& request) = 0;

    // Sends the commands in order, stopping at the first that fails, and
    // answers how many succeeded. A device may serve a run of commands at
    // once; each request is answered as if sent alone.
    virtual size_t SendAll(ScsiRequest* requests, size_t count) {
        size_t done = 0;
        while (done < count && Send(requests[done])) ++done;
        return done;
    }

    // Exclusive use of the volume against other openers and mounts;
    // false when someone else has it.
    virtual bool LockVolume() = 0;
    virtual void UnlockVolume() = 0;

    // The name the device was opened by (device path or image file).
    virtual const std::string& path() const = 0;
    virtual bool emulated() const = 0;
};

// Opens a device by name: a character or block device goes through SG_IO,
// a regular file is an emulated drive over that image. Null when it cannot
// be opened.
std::unique_ptr<ScsiDevice> OpenScsiDevice(const std::string& path);

// SG_IO back-end only (a real device node).
std::unique_ptr<ScsiDevice> OpenSgDevice(const std::string& path);

}  // namespace kiso::scsi
