// The registry of decoder modules: the four fixed modules (the software
// still-picture decoder and three known outside decoders), then the DVD
// decoders found in the framework's filter registry, either one filter that
// takes video, audio and sub-picture, or a video, audio and sub-picture
// filter whose best matches agree. Each module is held as its session.
// Modules are added only while the table is built; the table then lives
// unchanged until it is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/decoder/dec_graph.h"
#include "dvdvr/decoder/decode_session.h"
#include "platform/com/guid.h"

namespace kiso::playback {

inline constexpr com::Guid CLSID_TovelleDvdDecoder = com::MakeGuid("084D33A0-0565-11D4-AD2C-00004C15A0A0");
inline constexpr com::Guid CLSID_TovelleVrDecoder = com::MakeGuid("2D827BA0-3867-11D4-AD2E-00004CA3F384");
inline constexpr com::Guid CLSID_IntervideoVideoDecoder = com::MakeGuid("74162FDC-1BA2-4C6B-AE69-0A1ACDF92CE7");
inline constexpr com::Guid CLSID_IntervideoAudioDecoder = com::MakeGuid("9E89AA31-2E9D-4757-AB38-8C44EA581687");

inline constexpr int32_t kFirstFoundModuleId = 4096;
// Filters below this merit are not searched.
inline constexpr uint32_t kDecoderSearchMerit = 0x200001;
// The longest module name kept, in bytes with its terminating NUL.
inline constexpr size_t kModuleNameCapacity = 1024;

// A decoder filter as the registry lists it.
struct FilterRecord {
    com::Guid clsid{};
    std::string name;  // UTF-8
};

// The three lists of DVD decoder filters, in the registry's order.
struct DecoderCandidates {
    std::vector<FilterRecord> video;
    std::vector<FilterRecord> audio;
    std::vector<FilterRecord> subpicture;
};

// The candidates from the framework's filter registry: filters of merit
// 0x200001 or more with an input for DVD packs of MPEG-2 video (output
// video), of AC-3 audio (output audio) or of sub-pictures (output line-21
// GOP packets). A failed query leaves its list empty.
DecoderCandidates FindDecoderCandidates();

// The best match of `entry` in `list`: the first entry of the same class,
// else the one whose name shares the longest beginning (2 characters or
// more; the earlier of equals) with the entry's name. -1 for none.
int BestMatch(const FilterRecord& entry, const std::vector<FilterRecord>& list);

class DecoderModuleTable {
public:
    // Builds the table from the candidates; sessions make their graphs with
    // `factory`.
    DecoderModuleTable(DecoderCandidates candidates, DecGraphFactory factory);
    ~DecoderModuleTable();
    DecoderModuleTable(const DecoderModuleTable&) = delete;
    DecoderModuleTable& operator=(const DecoderModuleTable&) = delete;

    const std::vector<std::unique_ptr<DecodeSession>>& modules() const { return modules_; }
    DecodeSession* Find(int32_t id) const;
    // The session whose resource record this is; null for any other pointer.
    DecodeSession* FindByResource(const void* resource) const;

    // What the sessions share.
    std::shared_ptr<DecGraph> MakeGraph(const DecoderClsids& decoders) const;
    std::shared_ptr<DecGraph> ActiveGraph() const;
    // The graph becomes the active one when there is none.
    void OfferActiveGraph(const std::shared_ptr<DecGraph>& graph);
    void ClearActiveGraph();
    std::mutex& DiscReadLock() { return disc_read_mu_; }

private:
    void Add(int32_t id, std::string name, const DecoderClsids& decoders, DecoderCandidates& lists);
    int32_t IdFor(const com::Guid& video);
    bool AddCombinedDecoder(DecoderCandidates& lists);
    bool AddDecoderTriple(DecoderCandidates& lists);

    std::vector<std::unique_ptr<DecodeSession>> modules_;
    int32_t next_id_ = kFirstFoundModuleId;
    DecGraphFactory factory_;
    mutable std::mutex active_mu_;
    std::weak_ptr<DecGraph> active_;
    std::mutex disc_read_mu_;
};

}  // namespace kiso::playback
