// The sample disc's navigation on the fake file-system plug-in's drive,
// mounted in a service core of the test process.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/tests/child_client.h"
#include "dvdvr/service/tests/daemon_fixture.h"

namespace vr::service::testing {

inline std::vector<uint8_t> SampleNavigationImage() {
    std::ifstream in(KISO_SAMPLE_IFO, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The service's configuration in a test home: the fake plug-ins (the fake
// decoder as module 2), the test's registry key and folders.
inline VrConfig FakePluginConfig(const std::string& home) {
    VrConfig config;
    config.registryKey = "Kiso\\VRTest";
    config.manufacturerId = "KISO TEST";
    config.serviceFolder = home;
    config.pluginFolder = home + "/plugins";
    const char* names[] = {"VRFakeFs", "VRFakeDec", "VRFakeEnc"};
    const PortInfo ports[] = {{kModuleTypeFileSystem, 4, 0, 0, {}},
                              {kModuleTypeDecoder, 2, 0, 0, {}},
                              {kModuleTypeEncoder, 0, 2, 0, {}}};
    for (size_t i = 0; i < 3; ++i) {
        config.plugins[i].path = fake::BinDir() + "/" + names[i] + ".so";
        config.plugins[i].port = ports[i];
    }
    return config;
}

// Puts the image on D: (navigation and backup; the programs in objects 2
// and 3) and mounts it; the mount's answer.
inline int32_t MountSampleImage(VrHost& host, fake::FakeLibrary& fs, const std::vector<uint8_t>& image) {
    const auto setFile = fs.Export<decltype(FakeFsSetFile)>("FakeFsSetFile");
    setFile(kDriveModule, kFakeIfo, image.data(), int32_t(image.size()));
    setFile(kDriveModule, kFakeBup, image.data(), int32_t(image.size()));
    fs.Export<decltype(FakeFsSetObjects)>("FakeFsSetObjects")(kDriveModule, 2, 3);
    CommandContext mount;
    mount.input = Words({kDrive, 0});
    return DiscMount(host, mount);
}

}  // namespace vr::service::testing
