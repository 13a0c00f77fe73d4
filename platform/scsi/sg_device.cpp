// SG_IO back-end: commands go to the kernel's SCSI generic interface,
// which both the sr block devices and the sg character devices accept.
#include "platform/scsi/scsi_device.h"
#include "platform/scsi/emulated_drive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiso::scsi {

namespace {

class SgDevice final : public ScsiDevice {
public:
    SgDevice(std::string path, int fd, bool block) : path_(std::move(path)), fd_(fd), block_(block) {}
    ~SgDevice() override {
        UnlockVolume();
        ::close(fd_);
    }

    bool Send(ScsiRequest& r) override {
        sg_io_hdr_t io {};
        io.interface_id = 'S';
        switch (r.direction) {
            case Direction::In: io.dxfer_direction = SG_DXFER_FROM_DEV; break;
            case Direction::Out: io.dxfer_direction = SG_DXFER_TO_DEV; break;
            case Direction::None: io.dxfer_direction = SG_DXFER_NONE; break;
        }
        io.cmd_len = r.cdb_length;
        io.cmdp = r.cdb;
        io.dxferp = r.data;
        io.dxfer_len = r.direction == Direction::None ? 0 : r.transfer_length;
        io.mx_sb_len = sizeof(r.sense);
        io.sbp = r.sense;
        io.timeout = r.timeout_s * 1000u;
        std::memset(r.sense, 0, sizeof(r.sense));
        int rc;
        do {
            rc = ::ioctl(fd_, SG_IO, &io);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) return false;
        r.status = io.status;
        r.residual = static_cast<uint32_t>(io.resid < 0 ? 0 : io.resid);
        // Delivered and answered GOOD: no transport error from the host
        // adapter or the driver (its "sense available" flag aside).
        bool transport_ok = io.host_status == 0 && (io.driver_status & ~0x08) == 0;
        return transport_ok && r.status == kStatusGood;
    }

    bool LockVolume() override {
        if (excl_fd_ >= 0) return true;
        if (!block_) return true;  // an sg node has no volume to guard
        // O_EXCL on a block device fails while it is mounted or held
        // exclusively by another opener.
        excl_fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
        return excl_fd_ >= 0;
    }
    void UnlockVolume() override {
        if (excl_fd_ >= 0) ::close(excl_fd_);
        excl_fd_ = -1;
    }

    const std::string& path() const override { return path_; }
    bool emulated() const override { return false; }

private:
    std::string path_;
    int fd_;
    bool block_;
    int excl_fd_ = -1;
};

}  // namespace

std::unique_ptr<ScsiDevice> OpenSgDevice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) return nullptr;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    int version = 0;
    if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 && S_ISCHR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SgDevice>(path, fd, S_ISBLK(st.st_mode));
}

std::unique_ptr<ScsiDevice> OpenScsiDevice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    if (S_ISREG(st.st_mode)) return EmulatedDrive::Open(path);
    return OpenSgDevice(path);
}

}  // namespace kiso::scsi
