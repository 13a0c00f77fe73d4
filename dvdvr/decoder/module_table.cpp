/*
 * Builds the table of decode sessions from a fixed list and the decoders registered on the system.
 * Fixed modules go in first, then single decoders that serve video, audio and subpicture alike,
 * then triples matched by name. Adding a module takes its decoders off the candidate lists, so
 * this order decides which module gets a decoder. Afterwards the table finds sessions by id or
 * resource, makes graphs through the factory and keeps a weak reference to the active graph under
 * a lock.
 */
#include "dvdvr/decoder/module_table.h"

#include <algorithm>
#include <iterator>

#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"

namespace kiso::playback {
namespace {

using com::Guid;

struct FixedModule {
    int32_t id;
    const char* name;
    DecoderClsids decoders;
};

const FixedModule kFixedModules[] = {
    {1, "Thumbnail Decoder", {}},
    {2, "Tovelle Decoder for DVD", {CLSID_TovelleDvdDecoder, CLSID_TovelleDvdDecoder, CLSID_TovelleDvdDecoder}},
    {3, "Tovelle Decoder for VR", {CLSID_TovelleVrDecoder, CLSID_TovelleVrDecoder, CLSID_TovelleVrDecoder}},
    {5, "Intervideo Decoder",
     {CLSID_IntervideoVideoDecoder, CLSID_IntervideoAudioDecoder, CLSID_IntervideoVideoDecoder}},
};

// The friendly names of the general filter category by class.
std::string NameOf(const Guid& clsid) {
    char name[kModuleNameCapacity];
    Guid found{};
    for (uint32_t i = 0;; ++i) {
        const int32_t hr = KisoMedia_EnumCategory(&media::CLSID_LegacyAmFilterCategory, i, &found, nullptr, name,
                                                  sizeof name, nullptr, 0);
        // The end of the category and an error both end the walk here. The name is then empty, and
        // BestMatch can match such a record only by its class.
        if (hr != com::S_OK) return {};
        if (found == clsid) return name;
    }
}

// Asks twice: first for the number of filters, then for their classes. A failure of either call
// gives an empty list, the same as no decoder found.
std::vector<FilterRecord> Query(const Guid& inSub, const Guid& outMajor, const Guid& outSub) {
    const KisoRegPinType in{media::MEDIATYPE_DVD_ENCRYPTED_PACK, inSub};
    const KisoRegPinType out{outMajor, outSub};
    uint32_t count = 0;
    if (KisoMedia_FindFilters(kDecoderSearchMerit, &in, 1, &out, 1, nullptr, 0, &count) != com::S_OK) return {};
    std::vector<Guid> clsids(count);
    if (KisoMedia_FindFilters(kDecoderSearchMerit, &in, 1, &out, 1, clsids.data(), count, &count) != com::S_OK)
        return {};
    // The set of filters can change between the two calls, so the list is cut to what was both
    // reported and given room.
    clsids.resize(std::min<size_t>(count, clsids.size()));
    std::vector<FilterRecord> records;
    records.reserve(clsids.size());
    for (const Guid& c : clsids) records.push_back({c, NameOf(c)});
    return records;
}

// The code points of a UTF-8 name; a byte that starts no valid sequence
// stands for itself.
std::u32string CodePoints(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow, and the mask below strips its length bits.
        // For C3 A9, one byte follows: C3 & 1F is 3, and 3 << 6 | 29 gives E9.
        int extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // A sequence that would run past the end of the string is taken as a single byte, which
        // keeps the reads at i + k inside it.
        if (i + extra >= s.size() + (extra ? 0 : 1)) extra = 0;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        // Only the lead byte is used up, so the bytes after it are looked at afresh in the next
        // rounds.
        if (!ok) {
            c = b;
            extra = 0;
        }
        out.push_back(c);
        i += 1 + extra;
    }
    return out;
}

// Stops at the end of the shorter name. Comparing code points rather than bytes keeps two
// different characters with the same lead byte from counting as partly equal.
size_t CommonBeginning(const std::u32string& a, const std::u32string& b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<size_t>(ia - a.begin());
}

bool Contains(const std::vector<FilterRecord>& list, const Guid& clsid) {
    return std::any_of(list.begin(), list.end(), [&](const FilterRecord& r) { return r.clsid == clsid; });
}

// A class that is not in the list changes nothing, which happens when a fixed module's decoder is
// not registered.
void RemoveFirst(std::vector<FilterRecord>& list, const Guid& clsid) {
    auto it = std::find_if(list.begin(), list.end(), [&](const FilterRecord& r) { return r.clsid == clsid; });
    if (it != list.end()) list.erase(it);
}

// A name cut to the capacity at a character boundary.
std::string ModuleName(const std::string& name) {
    if (name.size() < kModuleNameCapacity) return name;
    // One byte is left for a terminator. If the cut falls inside a character, it moves back to
    // that character's lead byte, so the whole character is dropped.
    size_t n = kModuleNameCapacity - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

}  // namespace

DecoderCandidates FindDecoderCandidates() {
    DecoderCandidates c;
    c.video = Query(media::MEDIASUBTYPE_MPEG2_VIDEO, media::MEDIATYPE_Video, com::GUID_NULL);
    c.audio = Query(media::MEDIASUBTYPE_DOLBY_AC3, media::MEDIATYPE_Audio, com::GUID_NULL);
    c.subpicture = Query(media::MEDIASUBTYPE_DVD_SUBPICTURE, media::MEDIATYPE_AUXLine21Data,
                         media::MEDIASUBTYPE_Line21_GOPPacket);
    return c;
}

// The same class wins at once; otherwise the longest common beginning does, and the earlier entry
// on a tie. "ABC Video" shares four characters with "ABC Audio" but only one with "AX Audio",
// which is too few. Returns -1 without a match.
int BestMatch(const FilterRecord& entry, const std::vector<FilterRecord>& list) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].clsid == entry.clsid) return static_cast<int>(i);
    const std::u32string name = CodePoints(entry.name);
    if (name.empty()) return -1;
    int best = -1;
    size_t best_length = 1;  // only 2 or more count
    for (size_t i = 0; i < list.size(); ++i) {
        const size_t n = CommonBeginning(name, CodePoints(list[i].name));
        if (n > best_length) {
            best_length = n;
            best = static_cast<int>(i);
        }
    }
    return best;
}

DecoderModuleTable::DecoderModuleTable(DecoderCandidates lists, DecGraphFactory factory)
    : factory_(std::move(factory)) {
    for (const FixedModule& m : kFixedModules) Add(m.id, m.name, m.decoders, lists);
    // Each success changes the lists, so the search starts again from the front. It ends because
    // each module found takes an entry off the video list.
    while (AddCombinedDecoder(lists)) {
    }
    while (AddDecoderTriple(lists)) {
    }
}

DecoderModuleTable::~DecoderModuleTable() {
    // Graphs end before the table they report to.
    for (auto& m : modules_) m->FreeDecodeResources();
}

void DecoderModuleTable::Add(int32_t id, std::string name, const DecoderClsids& decoders, DecoderCandidates& lists) {
    modules_.push_back(std::make_unique<DecodeSession>(*this, id, std::move(name), decoders));
    RemoveFirst(lists.video, decoders.video);
    RemoveFirst(lists.audio, decoders.audio);
    RemoveFirst(lists.subpicture, decoders.subpicture);
}

// A decoder with the video class of a fixed module takes that module's id; others use up the next
// free one. Module 1 lists no decoders and is passed over.
int32_t DecoderModuleTable::IdFor(const Guid& video) {
    for (const FixedModule& m : kFixedModules)
        if (m.id != 1 && m.decoders.video == video) return m.id;
    return next_id_++;
}

bool DecoderModuleTable::AddCombinedDecoder(DecoderCandidates& lists) {
    for (const FilterRecord& v : lists.video) {
        if (!Contains(lists.audio, v.clsid) || !Contains(lists.subpicture, v.clsid)) continue;
        // Add erases from the list v refers to, so the record is copied first.
        const FilterRecord found = v;
        Add(IdFor(found.clsid), ModuleName(found.name), {found.clsid, found.clsid, found.clsid}, lists);
        return true;
    }
    return false;
}

bool DecoderModuleTable::AddDecoderTriple(DecoderCandidates& lists) {
    for (size_t vi = 0; vi < lists.video.size(); ++vi) {
        const FilterRecord& v = lists.video[vi];
        const int si = BestMatch(v, lists.subpicture);
        const int ai = BestMatch(v, lists.audio);
        if (si < 0 || ai < 0) continue;
        const FilterRecord& s = lists.subpicture[static_cast<size_t>(si)];
        const FilterRecord& a = lists.audio[static_cast<size_t>(ai)];
        // All three have to choose one another, in both directions. With "ABC Video", "ABCD Video"
        // and "ABCD Audio", the first would pick the audio decoder by three characters, but that
        // one prefers "ABCD Video" by five, so "ABC Video" is passed over.
        if (BestMatch(s, lists.video) != static_cast<int>(vi) || BestMatch(s, lists.audio) != ai ||
            BestMatch(a, lists.video) != static_cast<int>(vi) || BestMatch(a, lists.subpicture) != si)
            continue;
        // As above, the copies are made before Add shifts the entries that v, a and s refer to.
        const FilterRecord found_v = v;
        const DecoderClsids decoders{v.clsid, a.clsid, s.clsid};
        Add(IdFor(found_v.clsid), ModuleName(found_v.name), decoders, lists);
        return true;
    }
    return false;
}

DecodeSession* DecoderModuleTable::Find(int32_t id) const {
    for (const auto& m : modules_)
        if (m->id() == id) return m.get();
    return nullptr;
}

DecodeSession* DecoderModuleTable::FindByResource(const void* resource) const {
    for (const auto& m : modules_)
        if (m->Owns(resource)) return m.get();
    return nullptr;
}

std::shared_ptr<DecGraph> DecoderModuleTable::MakeGraph(const DecoderClsids& decoders) const {
    return factory_ ? factory_(decoders) : nullptr;
}

// The table does not keep the graph alive; the returned pointer does while the caller holds it. It
// is null once the graph is gone.
std::shared_ptr<DecGraph> DecoderModuleTable::ActiveGraph() const {
    std::lock_guard lk(active_mu_);
    return active_.lock();
}

// The first graph offered stays active as long as it lives; a later offer takes effect only after
// it has ended or been cleared.
void DecoderModuleTable::OfferActiveGraph(const std::shared_ptr<DecGraph>& graph) {
    std::lock_guard lk(active_mu_);
    if (!active_.lock()) active_ = graph;
}

void DecoderModuleTable::ClearActiveGraph() {
    std::lock_guard lk(active_mu_);
    active_.reset();
}

}  // namespace kiso::playback
