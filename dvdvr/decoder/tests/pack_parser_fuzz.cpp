// Fuzz target: every query of the pack parser over arbitrary bytes taken
// as a pack and as a bare PES packet.
#include <cstddef>
#include <cstdint>

#include "dvdvr/decoder/pack_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kiso::playback;
    PackParser p;
    for (int as_pack = 0; as_pack < 2; ++as_pack) {
        if (as_pack) p.AttachPack(data, size);
        else p.AttachPes(data, size);
        volatile uint64_t sink = 0;
        sink = sink + p.IsPack() + p.HasSystemHeader() + uint32_t(p.StreamId()) + uint32_t(p.SubStreamId());
        sink = sink + p.IsVideo() + p.IsSubPicture() + uint32_t(p.Audio().number) + p.HasPts() + p.Pts();
        size_t length = 0;
        if (const uint8_t* nav = p.NavigationData(&length); nav && length) sink = sink + nav[length - 1];
        const uint8_t* payload = nullptr;
        if (p.Payload(&payload, &length) && length) sink = sink + payload[0] + payload[length - 1];
    }
    return 0;
}
