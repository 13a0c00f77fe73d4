/*
 * Makes one padding pack by pushing a single packet through three stages joined by sinks. The
 * pipeline's open links the generator to the table stage, that to the PES/pack stage, and the last
 * to the caller's sink. After that run only has to call the generator's put, whose sink call sets
 * the rest going, so its result is what the chain returns.
 */
#include "codecs/SoundCoreB/padding_pack.h"

#include <array>
#include <new>

#include "codecs/SoundCoreB/pes_packetizer.h"

namespace kiso::mux {

namespace {

constexpr int32_t kPaddingPacket = kPackBytes - kPackHeaderBytes;  // 2034

}  // namespace

int32_t PaddingGeneratorStage::open(const StreamCoreOption* options, int32_t count) {
    sink_ = FindSink(options, count);
    if (!IdentityMatches(options, count)) return kIdentity;
    if (!sink_) return kNoDownstream;
    try {
        headers_.assign(4096, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return 0;
}

int32_t PaddingGeneratorStage::put(StreamCoreUnit*, int32_t) {
    // The buffer is empty until an open has filled it and again after close, so a put outside that
    // span is refused here.
    if (headers_.empty()) return kNoDownstream;
    MuxBitWriter w;
    w.bind(headers_.data(), headers_.data() + headers_.size());
    StreamCoreUnit units[2];
    units[0].data = headers_.data();
    // The size written into the header is that of the whole packet, 2034 bytes, while this unit
    // covers the header alone; the body unit makes up the rest.
    units[0].length = WritePaddingHeader(w, kPaddingPacket) / 8;
    units[0].kind = kKindPesHeader;
    // The header bytes must be in headers_ before the sink is given a pointer to them.
    w.flush();
    units[1].data = kPaddingFill.data();
    units[1].length = kPaddingPacket - kPaddingHeaderBytes;
    units[1].kind = kKindPaddingBody;
    return sink_(units, 2);
}

int32_t PaddingPackPipeline::open(const StreamCoreOption* options, int32_t count) {
    close();
    out_sink_ = FindSink(options, count);
    if (!out_sink_) return kNoDownstream;
    if (!IdentityMatches(options, count)) return kIdentity;
    table_sink_ = SinkOf<StreamTableStage, &StreamTableStage::put>(table_);
    pes_pack_sink_ = SinkOf<PesPackStage, &PesPackStage::put>(pes_pack_);
    const StreamCoreOption generator_list[] = {{&table_sink_, kKeyDownstream}, {kStageIdentity.data(), kKeyIdentity}};
    const StreamCoreOption table_list[] = {{&pes_pack_sink_, kKeyDownstream},
                                           {kStageIdentity.data(), kKeyIdentity},
                                           {description_, kKeyStreamDescription}};
    // No DVD key is passed, so the builder uses its generic form: a 14-byte pack header and 2034
    // bytes of packet give 2048.
    const StreamCoreOption pes_list[] = {{&out_sink_, kKeyDownstream}, {kStageIdentity.data(), kKeyIdentity}};
    // A stage that fails to open has the ones opened before it closed again, and its own code is
    // replaced by kStageFailed.
    if (generator_.open(generator_list, 2) != 0) return kStageFailed;
    if (table_.open(table_list, 3) != 0) {
        generator_.close();
        return kStageFailed;
    }
    if (pes_pack_.open(pes_list, 2) != 0) {
        table_.close();
        generator_.close();
        return kStageFailed;
    }
    return 0;
}

int32_t PaddingPackPipeline::run() { return generator_.put(nullptr, 0); }

void PaddingPackPipeline::close() {
    pes_pack_.close();
    table_.close();
    generator_.close();
}

}  // namespace kiso::mux
