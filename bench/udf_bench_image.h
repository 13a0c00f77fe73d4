// A formatted DVD-RAM image in an emulated drive, mounted through the
// UDF library, for the library's benchmarks.
#pragma once

#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/library_frame.h"
#include "dvdvr/udf/qelavudf.h"
#include "platform/testing/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kiso::bench {

constexpr off_t kDiscBytes = off_t(2295104) * 2048;

// A formatted image in an emulated drive, mounted; empty `drive` when it
// cannot be made (udftools missing).
struct MountedImage {
    MountedImage() {
        image = home.path() + "/disc.img";
        std::ofstream(image).flush();
        if (::truncate(image.c_str(), kDiscBytes) != 0) return;
        std::string cmd = "mkudffs --media-type=dvdram --udfrev=2.00 '" + image + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        ::setenv(kiso::udf::kEmulatedDrivesEnv, image.c_str(), 1);
        if (!kiso::udf::Frame::Attach() || FS_Initialize() <= 0) return;
        kiso::udf::DriveList::Get().ForEach([&](kiso::udf::DriveDevice& d) {
            if (d.path == image) drive = std::string(1, char('A' + d.drive_index)) + ":";
        });
        if (!drive.empty() && FS_Mount(drive.c_str(), 0) != 1) drive.clear();
    }
    ~MountedImage() {
        kiso::udf::Frame::Detach();
        ::unsetenv(kiso::udf::kEmulatedDrivesEnv);
    }
    kiso::testing::TempHome home;
    std::string image, drive;
};

}  // namespace kiso::bench
