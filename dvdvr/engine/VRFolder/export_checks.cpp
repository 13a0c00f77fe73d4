/*
 * Runs an export's argument checks as a chain and logs its entry line. Each check hands a lambda
 * to Then, which runs it only while rc_ is still kOk, so a later check may rely on the earlier
 * ones having passed. The chain itself keeps only that result; the disc state is read from
 * IfoManager() and the cell-table module.
 */
#include "dvdvr/engine/VRFolder/export_checks.h"

#include <cstdarg>
#include <cstdio>

#include "dvdvr/engine/VRCellTable/ct_table.h"

namespace vr {

ExportTrace::ExportTrace(const LogModule& module, const char* format, ...) : module_(module) {
    va_list ap;
    va_start(ap, format);
    if (std::vsnprintf(text_, sizeof text_, format, ap) < 0) text_[0] = '\0';
    va_end(ap);
    LogTrace(module_, "%s", text_);
}

void ExportTrace::Failure() const { LogFailure(module_, "%s", text_); }

ExportChecks& ExportChecks::Disc(const VrDiscHandle* disc) {
    return Then([&] {
        if (Result rc = CtCheckDiscHandle(disc); rc != kOk) return rc;
        // Another mounted disc's handle would reach the tree of the disc
        // loaded last, and change that disc.
        const ifo::CIfoManager& m = ifo::IfoManager();
        // By now the handle is the cell-table module's current disc, even when this test fails.
        return m.IsCurrentDisc(disc) && m.root ? kOk : kErrParam;
    });
}

ExportChecks& ExportChecks::Writable() {
    return Then([] { return ifo::IfoManager().CheckWritable(); });
}

ExportChecks& ExportChecks::SelectorAndId(int32_t selector, int32_t id) {
    return Then([&] {
        if (selector != 0 && selector != 1) return kErrParam;
        // Id 0 names nothing: the operations behind would index id - 1.
        return id >= 1 && id <= ifo::IfoManager().GetNumofPGPL(selector) ? kOk : kErrParam;
    });
}

ExportChecks& ExportChecks::NotProtected(int32_t selector, int32_t id) {
    return Then([&] { return selector == 0 ? ifo::IfoManager().IsProtected(id) : kOk; });
}

ExportChecks& ExportChecks::NoCellTables() {
    return Then([] { return CtGetCellTableNum() != 0 ? kErrCellTablesOpen : kOk; });
}

// `text` is read without a null test, so one made through That has to come earlier in the chain.
// The second 64 bytes may hold any values.
ExportChecks& ExportChecks::Text(const uint8_t* text) {
    return Then([&] {
        for (int i = 0; i < 64; ++i)
            if (text[i] >= 0x80) return kErrParam;
        for (int i = 0; i < 64; ++i)
            if (text[i] != 0 || text[i + 64] != 0) return kOk;
        return kErrParam;
    });
}

ExportChecks& ExportChecks::That(bool ok) {
    return Then([&] { return ok ? kOk : kErrParam; });
}

}  // namespace vr
