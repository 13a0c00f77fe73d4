/*
 * Guards the system routines with an open state, so that start, put, endStream and flush give
 * kInvalid before a successful open. It passes lists from the start and closing steps to the sink
 * itself, while put leaves the output to the routines. Flush is a sequence of steps that can be
 * called again after a refusal and goes on where it stopped.
 */
#include "codecs/SoundCoreB/system_mux_stage.h"

#include <new>

namespace kiso::mux {

int32_t SystemMuxStage::open(const StreamCoreOption* options, int32_t count) {
    close();
    if (count < 0 || count > kSystemMaxOptions || (count > 0 && !options)) return kInvalid;
    sink_ = FindSink(options, count);
    std::vector<StreamCoreOption> list;
    try {
        // The extended list lasts only for this call, so the routines must not keep a pointer to
        // it. The attach count it points to is a member and lives as long as the stage.
        list.assign(options, options + count);
        list.push_back({&attach_count_, kKeyAttachCount});
        list.push_back({attach_table_, kKeyAttachTable});
        list.push_back({release_table_, kKeyReleaseTable});
    } catch (const std::bad_alloc&) {
        return 3025;
    }
    int32_t rc = routines_.open(list.data(), static_cast<int32_t>(list.size()));
    if (rc != 0) return rc;
    opened_ = true;
    flush_phase_ = FlushPhase::Idle;
    return 0;
}

int32_t SystemMuxStage::deliver(const UnitList& out) {
    if (out.count == 0) return 0;
    if (!sink_) return kInvalid;
    return sink_(out.units, out.count);
}

int32_t SystemMuxStage::start() {
    if (!opened_) return kInvalid;
    UnitList out;
    int32_t rc = routines_.start(out);
    if (rc != 0) return rc;
    return deliver(out);
}

int32_t SystemMuxStage::put(StreamCoreUnit* units, int32_t count) {
    if (!opened_ || count < 0 || (count > 0 && !units)) return kInvalid;
    if (count == 0) return 0;
    return routines_.put(units, count);
}

int32_t SystemMuxStage::endStream(int32_t tag, int32_t stream_class) {
    if (!opened_) return kInvalid;
    return routines_.endStream(tag, stream_class);
}

int32_t SystemMuxStage::flush() {
    if (!opened_) return kInvalid;
    int32_t rc = 0;
    switch (flush_phase_) {
        // The phase moves on only after its step has succeeded. If the sink refuses the closing
        // list, the phase stays ClosingBuilt and the next flush repeats the delivery alone,
        // without ending the streams or building the list again.
        case FlushPhase::Idle:
            rc = routines_.endOfStream();
            if (rc != 0) return rc;
            flush_phase_ = FlushPhase::Ended;
            [[fallthrough]];
        case FlushPhase::Ended:
            closing_ = UnitList{};
            rc = routines_.closing(closing_);
            if (rc != 0) return rc;
            flush_phase_ = FlushPhase::ClosingBuilt;
            [[fallthrough]];
        case FlushPhase::ClosingBuilt:
            rc = deliver(closing_);
            if (rc != 0) return rc;
            flush_phase_ = FlushPhase::Done;
            [[fallthrough]];
        case FlushPhase::Done:
            return 0;
    }
    return 0;
}

void SystemMuxStage::close() {
    // The routines are closed only if their open succeeded; one that fails has to clean up after
    // itself.
    if (opened_) routines_.close();
    opened_ = false;
    closing_ = UnitList{};
    flush_phase_ = FlushPhase::Idle;
}

}  // namespace kiso::mux
