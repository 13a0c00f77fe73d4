// The disc contents record from a navigation image read off a disc: every
// read stays inside the image and inside the record, whatever the image
// holds, the program list (from the patch library) included.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dvdvr/avfs/disc_records.h"
#include "kiso/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kiso::avfs;
    static const NavPatchApi api{VIE_AppendIfo, VIE_CopyPgIfo, VIE_GetVroData, VIE_GetPgNum, VIE_GetPgInfo, VIE_SetMNF_ID};
    // A copy of exactly the image's size: the sanitizer sees any read past it.
    const std::vector<uint8_t> image(data, data + size);
    std::vector<uint8_t> record(kContentsSize);
    for (bool programs : {false, true}) {
        BeginContents(record.data());
        FillContentsFromImage(image, programs, &api, record.data());
        if (kiso::bytes::LoadLE32(record.data()) != kContentsTag || record[contents::kPrograms] > contents::kMaxPrograms)
            std::abort();
        if (!programs && record[contents::kPrograms] != 0) std::abort();
    }
    return 0;
}
