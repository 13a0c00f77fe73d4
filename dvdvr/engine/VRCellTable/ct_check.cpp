// The consistency check every loaded or verified table passes (with its
// small repairs), the dump of a table to the log, and the commercial-skip
// table built from entry points marked "CM-IN" and "CM-OUT".
#include <cstring>
#include <string_view>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/common/dbg_log.h"

namespace vr {
namespace {

constexpr int32_t kMaxCommercialFrames = 9000;

std::string_view AsciiText(const VrEpInfo& e) {
    const void* zero = std::memchr(e.ascii, 0, sizeof e.ascii);
    const size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - e.ascii) : sizeof e.ascii;
    return {reinterpret_cast<const char*>(e.ascii), n};
}

Result CellInfoCheck(const VrCellInfo& c) {
    if (c.startPos < c.minCellPos || c.maxCellPos < c.endPos) {
        LogError(kLogCellTable, "CTCellInfoCheck error [startPos(%d):minCellPos(%d):endPos(%d):maxCellPos(%d)]",
                 int32_t(c.startPos), int32_t(c.minCellPos), int32_t(c.endPos), int32_t(c.maxCellPos));
        return kErrCellTable;
    }
    if (c.cellType == 0) {
        const int32_t calc = int32_t(c.endPos - c.startPos);
        if (calc != c.duration) {
            LogError(kLogCellTable, "CTCellInfoCheck error [calcDuration(%d):duration(%d)]", calc, c.duration);
            return kErrCellTable;
        }
    } else if (c.cellType != 1) {
        LogError(kLogCellTable, "CTCellInfoCheck error [cellType(%d)]", c.cellType);
        return kErrCellTable;
    }
    return kOk;
}

}  // namespace

Result CTCheck(CtTable* ct) {
    if (!ct) return kErrParam;
    int32_t& rep = ct->RepPict();
    if (rep != -1) {
        const int32_t total = ct->cells.empty() ? 0 : CtGetTotalDuration(*ct);
        if (rep < 0) {
            LogError(kLogCellTable, "CTCheck error [repPict(%d):totalDuration(%d)]", rep, total);
            rep = -1;
        } else if (total > 0 && rep > total) {
            LogError(kLogCellTable, "CTCheck error [repPict(%d):totalDuration(%d)]", rep, total);
            rep = total;
        }
    }
    for (const VrCellInfo& c : ct->cells) {
        if (c.cellType != 0 && c.cellType != 1) {
            LogError(kLogCellTable, "CTCheck error [cellType(%d)]", c.cellType);
            return kErrCellTable;
        }
        if (c.vobId < 1 || c.vobId > 999) {
            LogError(kLogCellTable, "CTCheck error [vobId(%d)]", c.vobId);
            return kErrCellTable;
        }
        if (Result rc = CellInfoCheck(c); rc != kOk) return rc;
    }
    for (VrEpInfo& e : ct->eps) {
        if (e.epType != 0 && e.epType != 1) {
            LogError(kLogCellTable, "CTCheck error [epType(%d)]", e.epType);
            return kErrCellTable;
        }
        if (e.cellId < 1 || e.cellId > ct->NumCells()) {
            LogError(kLogCellTable, "CTCheck error [cellId(%d):numCells(%d)]", e.cellId, ct->NumCells());
            return kErrCellTable;
        }
        const VrCellInfo& c = ct->cells[size_t(e.cellId - 1)];
        if (e.frame < 0 || uint32_t(e.frame) < c.startPos || uint32_t(e.frame) > c.endPos) {
            LogError(kLogCellTable, "CTCheck error [frame(%d):startPos(%d):endPos(%d)]", e.frame,
                     int32_t(c.startPos), int32_t(c.endPos));
            return kErrCellTable;
        }
        // A movie entry point on the end of its cell goes to the last frame.
        if (c.cellType == 0 && uint32_t(e.frame) == c.endPos && e.frame > 0) --e.frame;
    }
    // Entry points repeating the position of the first one go.
    if (ct->NumEPs() >= 2) {
        const int32_t first = CtGetEPFrame(*ct, 1);
        for (int32_t i = ct->NumEPs(); i >= 2; --i)
            if (CtGetEPFrame(*ct, i) == first) CtDeleteEP(*ct, i);
    }
    ct->Sync();
    return kOk;
}

void CtDumpCellTable(const CtTable* ct) {
    if (!ct) {
        LogError(kLogCellTable, "Dump-->pCellTable=NULL");
        return;
    }
    LogError(kLogCellTable, "Dump-->pCellTable->repPictFrame=%d", ct->t.repPictFrame);
    LogError(kLogCellTable, "Dump-->pCellTable->numCells=%d", ct->NumCells());
    if (ct->cells.empty()) LogError(kLogCellTable, "Dump-->(pCellTable->pCellInfo=NULL)");
    for (size_t i = 0; i < ct->cells.size(); ++i) {
        const VrCellInfo& c = ct->cells[i];
        LogError(kLogCellTable, "Dump-->Cell#%02d[tp%d id%d %d-%d %d-%d du%d te%d", int(i + 1), c.cellType, c.vobId,
                 int32_t(c.startPos), int32_t(c.endPos), int32_t(c.minCellPos), int32_t(c.maxCellPos), c.duration,
                 c.te);
    }
    LogError(kLogCellTable, "Dump-->pCellTable->numEPs=%d", ct->NumEPs());
    if (ct->eps.empty()) LogError(kLogCellTable, "Dump-->(pCellTable->pEpInfo=NULL)");
    for (size_t i = 0; i < ct->eps.size(); ++i) {
        const VrEpInfo& e = ct->eps[i];
        // Text halves need not end in a zero byte.
        LogError(kLogCellTable, "Dump-->Ep#%02d[tp%d id%d frm%d %.64s:%.64s", int(i + 1), e.epType, e.cellId, e.frame,
                 reinterpret_cast<const char*>(e.ascii), reinterpret_cast<const char*>(e.last));
    }
}

int32_t CtFindEPByText(const CtTable* ct, int32_t from, const char* pattern) {
    if (!ct) return kErrParam;
    if (from > ct->NumEPs()) return kErrCellTable;
    for (int32_t i = from < 1 ? 1 : from; i <= ct->NumEPs(); ++i) {
        const VrEpInfo& e = ct->eps[size_t(i - 1)];
        if (e.epType == 1 && AsciiText(e).find(pattern) != std::string_view::npos) return i;
    }
    return 0;
}

CtTable* CtGetCMSkipCellTable(CtTable* ct, VrCmSkipMap* map, int32_t* err) {
    LogTrace(kLogCellTable, "CtGetCMSkipCellTable");
    auto fail = [&](Result rc) -> CtTable* {
        if (err) *err = rc;
        return nullptr;
    };
    if (!ct || !map) return fail(kErrCellTable);
    int32_t in = CtFindEPByText(ct, 1, "CM-IN");
    if (in <= 0) return nullptr;
    const int32_t total = CtGetTotalDuration(*ct);
    if (total < 0) return fail(total);
    CtTable* result = nullptr;
    try {
        result = &CtNewTable();
        std::vector<VrCmSkipEntry> entries;
        int32_t prevOut = 0, skipped = 0;
        // A segment [s, e) of the table kept in the result.
        auto keep = [&](int32_t s, int32_t e) -> Result {
            if (Result rc = CtAppendPartOfCt(*result, *ct, s, e); rc != kOk) return rc;
            entries.push_back(VrCmSkipEntry{s - skipped, e - skipped, skipped});
            return kOk;
        };
        Result rc = kOk;
        while (in > 0 && rc == kOk) {
            const int32_t inFrame = CtGetEPFrame(*ct, in);
            if (inFrame < 0) {
                rc = inFrame;
                break;
            }
            if (rc = keep(prevOut, inFrame); rc != kOk) break;
            const int32_t out = CtFindEPByText(ct, in, "CM-OUT");
            if (out <= 0) {
                // Everything from here on is skipped: the end of the result
                // maps to the end of the table.
                entries.push_back(VrCmSkipEntry{inFrame - skipped, inFrame - skipped, skipped + total - inFrame});
                map->entries.insert(map->entries.end(), entries.begin(), entries.end());
                result->Sync();
                return result;
            }
            const int32_t outFrame = CtGetEPFrame(*ct, out);
            if (outFrame < 0) {
                rc = outFrame;
                break;
            }
            if (outFrame - inFrame > kMaxCommercialFrames) rc = keep(inFrame, outFrame);
            else skipped += outFrame - inFrame;
            prevOut = outFrame;
            // From the entry point after "CM-OUT": one text may hold both words.
            in = out + 1 > ct->NumEPs() ? 0 : CtFindEPByText(ct, out + 1, "CM-IN");
        }
        if (rc == kOk && prevOut < total) rc = keep(prevOut, total);
        if (rc != kOk) {
            CTFreeCt(&result->t);
            return fail(rc);
        }
        map->entries.insert(map->entries.end(), entries.begin(), entries.end());
        result->Sync();
        return result;
    } catch (const std::bad_alloc&) {
        if (result) CTFreeCt(&result->t);
        return fail(kErrNoMemory);
    }
}

}  // namespace vr
