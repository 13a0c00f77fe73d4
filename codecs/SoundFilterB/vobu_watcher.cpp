/*
 * Counts packs and pictures over successive batches of units and reports a VOBU when the next pack
 * with a system header arrives, then starts again from zero.
 */
#include "codecs/SoundFilterB/vobu_watcher.h"

namespace kiso::dst {

namespace {
constexpr int32_t kPackHeader = 2, kSystemHeader = 3, kPictureData = 122,
                  kPictureMore = kStreamCoreContinuation + kPictureData;
}

bool VobuWatcher::Report(VobuReport report) {
    // With a single picture f_ was never set, and l_ holds the last pack with picture data. Fields
    // are counted as two per picture.
    const int32_t f = f_ == 0 ? l_ : f_;
    const int32_t words[3] = {f, 2 * p_, n_};
    const bool ok = report(words, f, 2 * p_, n_) != 0;
    Clear();
    return ok;
}

bool VobuWatcher::ReportLast(VobuReport report) { return Report(report); }

bool VobuWatcher::Watch(const StreamCoreUnit* units, int32_t count, VobuReport report) {
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t kind = units[i].kind;
        const int32_t next = i + 1 < count ? units[i + 1].kind : -1;
        if (kind == kPackHeader) {
            // Report stands before ok so that an earlier failure does not skip it. The pack header
            // and system header must come in one batch, since next is -1 at its end.
            if (next == kSystemHeader && n_ > 0) ok = Report(report) && ok;
            ++n_;
            if (next == kPictureData || next == kPictureMore) l_ = n_;
        } else if (kind == kPictureData) {
            // The second picture's start fixes the count. A pack that opens with that picture is
            // included, because its header has already moved l_ on.
            if (f_ == 0 && p_ > 0) f_ = l_;
            ++p_;
            l_ = n_;
        } else if (kind == kPictureMore) {
            l_ = n_;
        }
    }
    return ok;
}

}  // namespace kiso::dst
