// Feeds a program stream to the demultiplexer's reader and to the header
// readers that type its streams.
#include <cstring>

#include "platform/media/program_stream.h"

using namespace kiso::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ps::Reader reader(
        [&](int64_t pos, uint8_t* buf, size_t len) {
            if (pos < 0 || static_cast<size_t>(pos) > size || len > size - static_cast<size_t>(pos)) return false;
            std::memcpy(buf, data + pos, len);
            return true;
        },
        static_cast<int64_t>(size));
    ps::PesPacket pes;
    bool disc = false;
    int64_t pack = 0;
    while (reader.Next(&pes, &disc, &pack)) {
        ps::VideoInfo v;
        ps::AudioInfo a;
        switch (pes.kind) {
            case ps::StreamKind::Video: ps::ReadVideoInfo(pes.payload, pes.payload_size, &v); break;
            case ps::StreamKind::MpegAudio: ps::ReadMpegAudioInfo(pes.payload, pes.payload_size, &a); break;
            case ps::StreamKind::Ac3: ps::ReadAc3Info(pes.payload, pes.payload_size, &a); break;
            case ps::StreamKind::Lpcm: ps::ReadLpcmInfo(pes.payload, pes.payload_size, &a); break;
            default: break;
        }
    }
    // The same bytes as whole packs handed to a decoder.
    ps::ForEachPes(data, size, [](const ps::PesPacket&) {});
    return 0;
}
