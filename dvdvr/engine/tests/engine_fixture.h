// The engine as its host sees it, over the fake file-system plug-in: the
// plug-in list, the fake's discs, and the stand-in image reader and writer
// in the IFO manager.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRIfo/tests/test_image_codec.h"
#include "dvdvr/engine/VRLib/init_api.h"
#include "dvdvr/engine/manage/plugin_management.h"
#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_engine.h"

namespace vr::testing {

inline constexpr uint32_t kDrive = 4;     // the fake's DVD-RAM drive
inline constexpr uint32_t kFolder = 100;  // the fake's hard-disk folder

inline PortInfo FsPort(uint32_t moduleId) { return PortInfo{kModuleTypeFileSystem, moduleId, 0, 0, {}}; }

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        VRTerminate(0);
        MgTermPluginManagement();
        resetDiscs_();
        codec = &ifo::testing::InstallTestCodec(ifo::IfoManager());
    }
    void TearDown() override {
        VRTerminate(0);
        ifo::IfoManager().SetImageCodec(nullptr);
        auto& m = ifo::IfoManager();
        m.FreeTree();
        m.discHandle = nullptr;
        m.state = ifo::kStateWritable;
        m.dirty = 0;
        m.stillAudioType = 0;
        resetDiscs_();
    }

    // Loads the fake file-system plug-in and the fakes named in `plugins`.
    void Initialize() {
        std::vector<std::string> paths{fake::BinDir() + "/VRFakeFs.so"};
        for (const std::string& name : plugins) paths.push_back(fake::BinDir() + "/" + name + ".so");
        std::vector<const char*> names;
        for (const std::string& p : paths) names.push_back(p.c_str());
        ASSERT_EQ(VRSetPluginList(int32_t(names.size()), names.data(), 0), kOk);
        ASSERT_EQ(VRInitialize(0), kOk);
    }
    std::vector<std::string> plugins;  // further fakes Initialize loads

    // A stored image with the still time, or none (a blank disc).
    void StoreImage(uint32_t moduleId, int stillTime) {
        if (stillTime < 0) {
            setFile_(moduleId, kFakeIfo, nullptr, -1);
            setFile_(moduleId, kFakeBup, nullptr, -1);
            return;
        }
        const auto image = ifo::testing::TestImage(uint8_t(stillTime));
        setFile_(moduleId, kFakeIfo, image.data(), int32_t(image.size()));
        setFile_(moduleId, kFakeBup, image.data(), int32_t(image.size()));
    }
    // The stored VR_MANGR.IFO (empty when absent).
    std::vector<uint8_t> Stored(uint32_t moduleId, int32_t file = kFakeIfo) {
        const int32_t n = getFile_(moduleId, file, nullptr, 0);
        std::vector<uint8_t> bytes(size_t(std::max(n, 0)));
        if (n > 0) getFile_(moduleId, file, bytes.data(), n);
        return bytes;
    }
    // STILL_TM of the stored image, -1 when there is none.
    int StoredStill(uint32_t moduleId) {
        const auto bytes = Stored(moduleId);
        return bytes.size() == ifo::testing::kTestImageSize ? bytes[12] : -1;
    }
    int TreeStill() {
        const auto& m = ifo::IfoManager();
        return m.root ? m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue() : -1;
    }

    VrDiscHandle* Mount(uint32_t moduleId, int32_t* error, uint32_t openMode = 3) {
        const PortInfo port = FsPort(moduleId);
        return VRDiscMount(&port, openMode, error, nullptr);
    }

public:
    // Initialises the engine; the drive holds still time 4, the folder 2;
    // the drive is mounted and its still time set to 6 in the tree only.
    VrDiscHandle* MountEditedDrive() {
        Initialize();
        StoreImage(kDrive, 4);
        StoreImage(kFolder, 2);
        int32_t error = 0;
        VrDiscHandle* disc = Mount(kDrive, &error);
        EXPECT_TRUE(disc);
        EXPECT_EQ(VRSetStillTime(disc, 6, 0), kOk);
        return disc;
    }

    kiso::testing::TempHome home;
    fake::FakeLibrary fs{"VRFakeFs"};
    ifo::testing::TestImageCodec* codec = nullptr;
    decltype(FakeFsSetFlags)* setFlags = fs.Export<decltype(FakeFsSetFlags)>("FakeFsSetFlags");
    decltype(FakeFsMounted)* mounted = fs.Export<decltype(FakeFsMounted)>("FakeFsMounted");

private:
    decltype(FakeFsSetFile)* setFile_ = fs.Export<decltype(FakeFsSetFile)>("FakeFsSetFile");
    decltype(FakeFsGetFile)* getFile_ = fs.Export<decltype(FakeFsGetFile)>("FakeFsGetFile");
    decltype(FakeFsResetDiscs)* resetDiscs_ = fs.Export<decltype(FakeFsResetDiscs)>("FakeFsResetDiscs");
};

}  // namespace vr::testing
