// A stand-in image reader and writer for tests of the IFO manager: the image
// is "DVD_RTR_VMG0", STILL_TM and CHRS (14 bytes). Results can be forced.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo::testing {

inline constexpr int32_t kTestImageSize = 14;

class TestImageCodec : public IfoImageCodec {
public:
    // kErrRepaired marks the tree dirty, kErrWriteProtected write protects
    // it; any other non-zero code fails the load.
    Result loadResult = kOk;
    Result saveResult = kOk;
    int loads = 0, saves = 0;

    Result Load(CIfoManager& m, const uint8_t* image, int32_t size) override {
        ++loads;
        if (size < kTestImageSize || std::memcmp(image, "DVD_RTR_VMG0", 12) != 0) return kErrNavData;
        if (Result rc = m.NewTree(); rc != kOk) return rc;
        auto& mat = m.root->RTR_VMGI.VMGI_MAT;
        mat.VMG_ID.SetString("DVD_RTR_VMG0");
        mat.STILL_TM.SetValue(image[12]);
        mat.CHRS.SetValue(image[13]);
        m.charSet = image[13];
        if (loadResult == kErrRepaired) m.dirty = 1;
        else if (loadResult == kErrWriteProtected) m.state = kStateWriteProtected;
        return loadResult;
    }

    Result Save(CIfoManager& m, uint8_t* image, int32_t capacity, int32_t* size) override {
        ++saves;
        if (saveResult != kOk) return saveResult;
        if (capacity < kTestImageSize) return kErrGeneral;
        const auto& mat = m.root->RTR_VMGI.VMGI_MAT;
        std::memcpy(image, "DVD_RTR_VMG0", 12);
        image[12] = mat.STILL_TM.GetValue();
        image[13] = mat.CHRS.GetValue();
        *size = kTestImageSize;
        return kOk;
    }
};

// Installs a TestImageCodec in a manager and keeps a reference to it.
inline TestImageCodec& InstallTestCodec(CIfoManager& m) {
    auto codec = std::make_unique<TestImageCodec>();
    TestImageCodec& ref = *codec;
    m.SetImageCodec(std::move(codec));
    return ref;
}

inline std::vector<uint8_t> TestImage(uint8_t stillTime, uint8_t charSet = 0) {
    std::vector<uint8_t> bytes{'D', 'V', 'D', '_', 'R', 'T', 'R', '_', 'V', 'M', 'G', '0', stillTime, charSet};
    return bytes;
}

}  // namespace vr::ifo::testing
