// Feeds bytes to the frame decoder as a stream of frames, the way an
// endpoint reads them from a peer; every decoded frame must encode back to
// the bytes it came from.
#include "platform/endpoint/frame.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> rest(data, size);
    while (!rest.empty()) {
        kiso::endpoint::Frame f;
        kiso::endpoint::Decoded d = kiso::endpoint::DecodeFrame(rest, &f);
        if (d.status != kiso::endpoint::DecodeStatus::Ok) break;
        if (d.consumed == 0 || d.consumed > rest.size()) std::abort();
        std::vector<uint8_t> again = kiso::endpoint::EncodeFrame(f);
        if (again.size() != d.consumed || std::memcmp(again.data(), rest.data(), d.consumed) != 0) std::abort();
        rest = rest.subspan(d.consumed);
    }
    return 0;
}
