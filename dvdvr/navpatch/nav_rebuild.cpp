/*
 * Brings the addresses, end addresses and sector offsets of an image back in line with the records
 * it now holds. RebuildImage goes from the inside out: the single tables first, RTR_VMGI after
 * them because it places them by their lengths, and validation last. On the way the content is
 * fitted to the format's limits by dropping item texts, clearing or cutting entry points and
 * zeroing references to texts that are gone. Such losses come back as warning bits, which are
 * combined.
 */
#include "dvdvr/navpatch/nav_rebuild.h"

#include <algorithm>

#include "dvdvr/navpatch/nav_lengths.h"
#include "dvdvr/navpatch/nav_validate.h"

namespace vr::navpatch {

namespace {

// The manufacturer records lie back to back after their search pointers;
// the end address follows the last one.
void RebuildMnfit(Mnfit& t) {
    // Has to run before RebuildRtrVmgi, which takes this table's length from the end address set
    // here.
    size_t sa = kMnfitHeaderSize + 2 * t.items.size();
    for (Mnfi& m : t.items) {
        m.sa = static_cast<uint16_t>(sa);
        sa += kMnfiFixedSize + m.data.size();
    }
    t.mnfit_ea = static_cast<uint32_t>(sa - 1);
}

// A table longer than 0x8000 bytes loses item texts from its end (an
// append puts the second image's texts there) until it fits; addresses
// are 16-bit.
Result RebuildTxtdtMg(TxtdtMg& t) {
    Result result = kOk;
    // Removing from the end leaves the numbers of the remaining texts unchanged, so only
    // references above the new count need resetting later.
    while (!t.items.empty() && TxtdtMgLength(t) > kTxtdtMaxSize) {
        t.items.pop_back();
        result = kWarnTextsDropped;
    }
    size_t running = ItemTextBase(t);
    for (ItemText& it : t.items) {
        it.sa = static_cast<uint16_t>(running);
        running += it.text.size();
    }
    t.txtdt_mg_ea = static_cast<uint32_t>(static_cast<uint16_t>(running) - 1);
    return result;
}

void RebuildCellAddresses(Pgci& t) {
    size_t sa = PgciCellBase(t);
    for (Cell& c : t.cells) {
        c.sa = static_cast<uint32_t>(sa);
        sa += CellLength(c);
    }
}

// The chains' cell addresses are laid out as those of ORG_PGCI.
void RebuildUdPgcit(UdPgcit& t) {
    size_t sa = UdPgciBase(t);
    for (Pgci& p : t.pgcis) {
        RebuildCellAddresses(p);
        p.sa = static_cast<uint32_t>(sa);
        sa += PgciLength(p);
    }
    t.ud_pgcit_ea = static_cast<uint32_t>(sa - 1);
}

void RebuildSAvfit(SAvfit& t) {
    size_t sa = SVogiBase(t);
    uint64_t sectors = 0;
    for (SVogi& g : t.vogis) {
        g.sa = static_cast<uint32_t>(sa);
        g.s_vog_sa = static_cast<uint32_t>(sectors);
        sa += SVogiLength(g);
        sectors += SVogSectors(g);
    }
    // Still and additional-audio data are counted separately, so the sector count starts again at
    // 0 for the audio groups.
    sa = SAagiBase(t);
    sectors = 0;
    for (SAagi& g : t.aagis) {
        g.sa = static_cast<uint32_t>(sa);
        g.s_aag_sa = static_cast<uint32_t>(sectors);
        sa += SAagiLength(g);
        sectors += SAagSectors(g);
    }
    t.s_avfit_ea = static_cast<uint32_t>(SAvfitLength(t) - 1);
}

void RebuildMAvfit(MAvfit& t) {
    size_t sa = MVobiBase(t);
    uint64_t sectors = 0;
    // Each VOB starts at the sum of the sizes before it: VOBs of 10, 4 and 7 sectors get the
    // offsets 0, 10 and 14.
    for (MVobi& v : t.vobis) {
        v.sa = static_cast<uint32_t>(sa);
        v.adr_ofs = static_cast<uint32_t>(sectors);
        sa += MVobiLength(v);
        sectors += MVobSectors(v);
    }
    t.m_avfit_ea = static_cast<uint32_t>(MAvfitLength(t) - 1);
}

void FillMarker(MarkerInfo& m) {
    m.pgcn = 0xFF;
    m.pgn = 0xFF;
    m.cell = 0xFFFF;
    m.pt = Ptm{0xFFFFFFFF, 0xFFFF};
    m.tm.fill(0xFF);
}

// The tables follow each other in image order; an absent one has start
// address 0 and takes no space.
void RebuildRtrVmgi(NavImage& img, Markers markers) {
    RtrVmgi& t = img.vmgi;
    if (markers == Markers::kReset) {
        FillMarker(t.rsm_mrki);
        FillMarker(t.disc_rep_picti);
    }
    size_t at = RtrVmgiLength(t);
    auto place = [&at](uint32_t& sa, bool present, size_t length) {
        sa = present ? static_cast<uint32_t>(at) : 0;
        if (present) at += length;
    };
    place(t.m_avfit_sa, true, MAvfitLength(img.m_avfit));
    place(t.s_avfit_sa, true, SAvfitLength(img.s_avfit));
    place(t.org_pgci_sa, true, PgciLength(img.org_pgci));
    place(t.ud_pgcit_sa, img.ud_pgcit.has_value(), img.ud_pgcit ? UdPgcitLength(*img.ud_pgcit) : 0);
    place(t.txtdt_mg_sa, img.txtdt_mg.has_value(), img.txtdt_mg ? TxtdtMgLength(*img.txtdt_mg) : 0);
    place(t.mnfit_sa, img.mnfit.has_value(), img.mnfit ? MnfitLength(*img.mnfit) : 0);

    // Without a text table the count is 0, so every playlist reference to a text is cleared.
    size_t n_texts = img.txtdt_mg ? img.txtdt_mg->items.size() : 0;
    for (PlSrp& p : t.pl_srps)
        if (p.it_txt_srpn > n_texts) p.it_txt_srpn = 0;
    // The playlist table opens with 8 bytes: 3 skipped, the count and the 4-byte end address. An
    // end address names the last byte, hence 8 - 1 = 7 plus the search pointers.
    t.pl_srpt_ea = static_cast<uint32_t>(kPlSrpSize * t.pl_srps.size() + 7);
    t.vmgi_ea = t.pl_srpt_ea + static_cast<uint32_t>(kVmgiMatSize);
    t.rtr_vmg_ea = static_cast<uint32_t>(at - 1);
}

size_t CountTextEntryPoints(const Pgci& pgci) {
    size_t n = 0;
    for (const Cell& c : pgci.cells)
        for (const EntryPoint& ep : c.entry_points)
            if ((c.IsMovie() || c.IsStill()) && ep.Type() == 1) ++n;
    return n;
}

}  // namespace

Result EnforceEntryPointLimits(NavImage& img) {
    Pgci& org = img.org_pgci;
    if (org.cells.size() > kMaxCells) return kBadImage;
    uint32_t warnings = 0;

    size_t texts = CountTextEntryPoints(org);
    if (img.ud_pgcit)
        for (const Pgci& p : img.ud_pgcit->pgcis) texts += CountTextEntryPoints(p);
    // User-defined chains count towards the limit, but texts are taken only from ORG_PGCI, last
    // cell and last entry point first. At 3 over the limit, its last 3 text entry points lose
    // their text and keep their position.
    for (auto c = org.cells.rbegin(); c != org.cells.rend() && texts > kMaxTextEntryPoints; ++c) {
        if (!c->IsMovie() && !c->IsStill()) continue;
        for (auto ep = c->entry_points.rbegin(); ep != c->entry_points.rend() && texts > kMaxTextEntryPoints;
             ++ep) {
            if (ep->Type() != 1) continue;
            ep->ep_ty &= 0x3F;
            ep->text.fill(0);
            --texts;
            warnings |= static_cast<uint32_t>(kWarnTextEntryPointsCleared);
        }
    }

    size_t total = 0;
    for (Cell& c : org.cells) {
        if (!c.IsMovie() && !c.IsStill()) continue;
        if (total + c.entry_points.size() <= kMaxEntryPoints) {
            total += c.entry_points.size();
        } else {
            // With room for 5 more and 8 in this cell, the first 5 stay; cells after it then keep
            // none.
            c.entry_points.resize(kMaxEntryPoints - total);
            total = kMaxEntryPoints;
            warnings |= static_cast<uint32_t>(kWarnEntryPointsCut);
        }
    }

    if (img.txtdt_mg)
        for (Pgi& p : org.pgis)
            if (p.it_txt_srpn > img.txtdt_mg->items.size()) p.it_txt_srpn = 0;
    return static_cast<Result>(warnings);
}

Result RebuildImage(NavImage& img, Markers markers) {
    if (img.mnfit) RebuildMnfit(*img.mnfit);
    uint32_t warnings = 0;
    if (img.txtdt_mg) warnings |= static_cast<uint32_t>(RebuildTxtdtMg(*img.txtdt_mg));
    if (img.ud_pgcit) RebuildUdPgcit(*img.ud_pgcit);
    // Comes after the texts, because program references are checked against the texts that remain,
    // and before the cell addresses, because cleared or cut entry points shorten cells. The
    // user-defined chains are already laid out, but this step does not change them.
    Result limits = EnforceEntryPointLimits(img);
    RebuildCellAddresses(img.org_pgci);
    RebuildSAvfit(img.s_avfit);
    RebuildMAvfit(img.m_avfit);
    RebuildRtrVmgi(img, markers);

    // A validation failure takes precedence over the warnings and over a refusal from the limits
    // step.
    if (Result r = ValidateImage(img); r != kOk) return r;
    if (limits != kOk && !IsRebuildWarning(limits)) return limits;
    warnings |= static_cast<uint32_t>(limits);
    return static_cast<Result>(warnings);
}

}  // namespace vr::navpatch
