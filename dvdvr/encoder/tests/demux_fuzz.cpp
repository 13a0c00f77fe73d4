// Feeds untrusted bytes to the pack parser (as packs, and as bare PES
// packets of every length) and to VRSplitter in chunks whose sizes come
// from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/encoder/tests/test_support.h"
#include "dvdvr/encoder/vr_splitter.h"
#include "platform/media/allocator.h"
#include "platform/media/guids.h"

using namespace kiso;
using namespace kiso::vr;
using namespace kiso::vr::testing;

namespace {

// The caller owns the bytes; in bare mode the vector holds exactly length of them, so a read past
// the packet also leaves its allocation and a memory checker can notice.
void Parse(std::vector<uint8_t>& pack, bool bare, size_t length) {
    CPsPackParser p;
    if (bare) p.SetPes(pack.data(), length);
    else p.Set(pack.data());
    // The volatile sum uses each getter's result, so the compiler cannot drop the calls or the
    // reads behind them.
    volatile uint32_t sink = p.Scr() ^ p.Pts() ^ p.Dts() ^ p.StreamId() ^ p.SubStreamId();
    int number = 0, kind = 0;
    sink = sink + p.GetAudioKind(&number, &kind) + p.IsDvdPack() + p.HasSystemHeader();
    // Touching the first and last byte tests both ends of the reported range; a payload that is
    // not null must hold at least one byte for this index to be valid.
    if (uint8_t* payload = p.Payload()) sink = sink + payload[0] + payload[p.PayloadLength() - 1];
    sink = sink + static_cast<uint32_t>(p.PayloadOffset() + p.HeaderLength() + p.HeaderBytesNeeded());
    // The writers run last, so the getters above see the input as it came.
    p.WriteScr(sink);
    p.WritePts(sink);
    p.WriteDts(sink);
}

void Split(const uint8_t* data, size_t size, size_t step) {
    ComPtr<VRSplitter> splitter = MakeObject<VRSplitter>();
    ComPtr<RecordingSink> video = MakeObject<RecordingSink>(), audio = MakeObject<RecordingSink>();
    ComPtr<IPin> v, a, in;
    splitter->FindPin("Video", v.put());
    splitter->FindPin("Audio", a.put());
    splitter->FindPin("Input", in.put());
    v->Connect(video->in(), nullptr);
    a->Connect(audio->in(), nullptr);
    video->Run(0);
    audio->Run(0);
    splitter->Run(0);
    ComPtr<IMemInputPin> input = in.As<IMemInputPin>();
    ComPtr<MemAllocator> feed = MemAllocator::Create();
    // The feed has one buffer of step bytes, so each sample must be given back before the next
    // pass can have it.
    ALLOCATOR_PROPERTIES want{1, static_cast<int32_t>(step), 1, 0}, got{};
    feed->SetProperties(&want, &got);
    feed->Commit();
    for (size_t at = 0; at < size; at += step) {
        // The last chunk takes what is left: 5000 bytes at step 2048 go in as 2048, 2048 and 904.
        const size_t n = std::min(step, size - at);
        ComPtr<IMediaSample> s;
        if (feed->GetBuffer(s.put(), nullptr, nullptr, 0) != S_OK) break;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, data + at, n);
        s->SetActualDataLength(static_cast<int32_t>(n));
        input->Receive(s.get());
    }
    // The splitter stops while its sinks still run and are linked, so whatever it hands on has
    // somewhere to go.
    splitter->Stop();
    video->Stop();
    audio->Stop();
    Unlink(v.get(), video->in());
    Unlink(a.get(), audio->in());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes give a step from 1 to 4096, never zero, which would keep the loop in
    // Split from advancing: 0x0FFF gives 4096 and 0x1000 wraps to 1.
    const size_t step = 1 + (size_t{data[0]} << 8 | data[1]) % 4096;
    data += 2, size -= 2;
    for (size_t at = 0; at < size; at += kPackSize) {
        // A short last piece is padded with zeros, because Set takes no length and gets a full
        // pack to read.
        std::vector<uint8_t> pack(kPackSize, 0);
        const size_t n = std::min(kPackSize, size - at);
        std::memcpy(pack.data(), data + at, n);
        Parse(pack, false, kPackSize);
        // The bare run gets its own unpadded copy, also because Parse has already written into
        // pack.
        std::vector<uint8_t> exact(data + at, data + at + n);
        Parse(exact, true, n);
    }
    Split(data, size, step);
    return 0;
}
