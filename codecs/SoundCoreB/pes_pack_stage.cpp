#include "codecs/SoundCoreB/pes_pack_stage.h"

#include <new>

namespace kiso::mux {

int32_t PesPackStage::open(const StreamCoreOption* options, int32_t count) {
    close();
    if (count < 0 || (count > 0 && !options)) return kInvalid;
    sink_ = FindSink(options, count);
    if (!IdentityMatches(options, count)) return kIdentity;
    if (!sink_) return kInvalid;
    try {
        headers_.assign(kHeaderBytes, 0);
        output_.assign(kOutputRecords, StreamCoreUnit{});
    } catch (const std::bad_alloc&) {
        close();
        return kNoMemory;
    }
    if (routines_.open(options, count) != 0) {
        headers_ = {};
        output_ = {};
        return kInvalid;
    }
    opened_ = true;
    return 0;
}

int32_t PesPackStage::put(StreamCoreUnit* units, int32_t count) {
    if (!opened_ || count < 0 || (count > 0 && !units)) return kInvalid;
    // A put refused below comes again with the same list: offer the packs
    // built for it the first time. Building them again would not give the
    // same packs, since the routines have moved past them (a VOBU start
    // would lose its system header).
    const bool repeat = refused_.units && refused_.units == units && refused_.count == count;
    refused_ = {};
    if (!repeat) {
        UnitList out{output_.data(), 0, static_cast<int32_t>(output_.size())};
        int32_t rc = routines_.build(units, count, headers_, out);
        built_ = out.count;
        if (rc != 0) {
            built_ = 0;
            return rc;
        }
    }
    if (built_ == 0) return 0;
    int32_t rc = sink_(output_.data(), built_);
    if (rc == kStageBusy) refused_ = {units, count};
    return rc;
}

void PesPackStage::close() {
    if (opened_) routines_.close();
    opened_ = false;
    refused_ = {};
    built_ = 0;
    headers_ = {};
    output_ = {};
}

}  // namespace kiso::mux
