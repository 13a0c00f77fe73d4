// The module registry: fixed modules, combined decoders, decoder triples
// whose best matches agree, and the search over the framework's registry.
#include "dvdvr/decoder/module_table.h"

#include <gtest/gtest.h>

#include "dvdvr/decoder/tests/fake_dec_graph.h"
#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"
#include "platform/media/reference_filters.h"

namespace kiso::playback {
namespace {

using com::Guid;
using com::MakeGuid;

// The leading digit shows the role in these tests: 1 video, 2 audio, 3 sub-picture, 4 one filter
// for all three.
const Guid kV1 = MakeGuid("11111111-0000-0000-0000-000000000001");
const Guid kV2 = MakeGuid("11111111-0000-0000-0000-000000000002");
const Guid kA1 = MakeGuid("22222222-0000-0000-0000-000000000001");
const Guid kS1 = MakeGuid("33333333-0000-0000-0000-000000000001");
const Guid kCombined = MakeGuid("44444444-0000-0000-0000-000000000001");

// A plain copy of what the tests compare, independent of the table it was read from.
struct Module {
    int32_t id;
    std::string name;
    DecoderClsids decoders;
};

// Keeps the table's order, which the tests rely on when they index the result.
std::vector<Module> ModulesOf(const DecoderModuleTable& t) {
    std::vector<Module> out;
    for (const auto& m : t.modules()) out.push_back({m->id(), m->name(), m->decoders()});
    return out;
}

// Argument-dependent lookup does not reach into this unnamed namespace from gtest's templates, so
// the tests write the comparison out inside EXPECT_TRUE instead of using EXPECT_EQ.
bool operator==(const DecoderClsids& a, const DecoderClsids& b) {
    return a.video == b.video && a.audio == b.audio && a.subpicture == b.subpicture;
}

// Empty candidate lists leave just the built-in entries. Their ids skip 4, so position and id
// differ: the module at index 3 has id 5, and looking up 4 finds nothing.
TEST(ModuleTable, FixedModulesComeFirstWithTheirDecoders) {
    // The second argument makes the playback graphs; a table can be built and read without one.
    DecoderModuleTable t({}, nullptr);
    const auto m = ModulesOf(t);
    ASSERT_EQ(m.size(), 4u);
    const int32_t ids[] = {1, 2, 3, 5};
    const char* names[] = {"Thumbnail Decoder", "Tovelle Decoder for DVD", "Tovelle Decoder for VR",
                           "Intervideo Decoder"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m[i].id, ids[i]);
        EXPECT_EQ(m[i].name, names[i]);
        EXPECT_EQ(t.modules()[i]->IsSoftware(), i == 0);
    }
    // One class serves both video and sub-picture here, with a separate class for audio.
    EXPECT_TRUE((m[3].decoders == DecoderClsids{CLSID_IntervideoVideoDecoder, CLSID_IntervideoAudioDecoder,
                                                 CLSID_IntervideoVideoDecoder}));
    EXPECT_EQ(t.Find(4), nullptr);
}

// BestMatch gives an index into the list, or -1. An equal class beats any name; otherwise the
// longest shared beginning of at least two characters wins, and the earlier entry wins a tie.
// "Acme Sub Video" shares 5 characters with "Acme Audio" and 8 with "Acme Sub", so the result is
// 1.
TEST(ModuleTable, BestMatchByClassThenLongestNameBeginning) {
    const std::vector<FilterRecord> list = {
        {kA1, "Acme Audio"}, {kS1, "Acme Sub"}, {kV2, "Zeta Audio"}, {kA1, "Acme Audio again"}};
    struct Case {
        FilterRecord entry;
        int want;
    } cases[] = {
        {{kA1, "whatever"}, 0},          // same class first
        {{kV1, "Acme Video"}, 0},        // "Acme " on both: the earlier wins
        {{kV1, "Acme Sub Video"}, 1},    // "Acme Sub" is longer
        {{kV1, "Z"}, -1},                // one character does not count
        {{kV1, "Ze"}, 2},
        {{kV1, ""}, -1},                 // an empty name matches nothing
        {{kV1, "Ärger"}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(BestMatch(c.entry, list), c.want) << c.entry.name;
    // Characters outside ASCII count towards the beginning as well: the two names share everything
    // up to the last letter.
    EXPECT_EQ(BestMatch({kV1, "Äpfel A"}, {{kA1, "Äpfel B"}}), 0);
}

// The lists stand in the order video, audio, sub-picture.
struct SearchCase {
    const char* what;
    DecoderCandidates lists;
    std::vector<Module> found;  // after the four fixed modules
};

// Newly found decoders are numbered from 4096 in one sequence, combined ones first. In the triple
// case "Kiso Video Sub" shares 10 characters with "Kiso Video" but 11 with "Kiso Video Pro",
// because the space counts, so the longer name wins.
TEST(ModuleTable, FoundDecodersFollowTheFixedOnes) {
    const SearchCase cases[] = {
        {"a combined decoder is one module",
         {{{kCombined, "Acme DVD Decoder"}}, {{kCombined, "Acme DVD Decoder"}}, {{kCombined, "Acme DVD Decoder"}}},
         {{4096, "Acme DVD Decoder", {kCombined, kCombined, kCombined}}}},
        {"a decoder without audio is none",
         {{{kCombined, "Acme DVD Decoder"}}, {}, {{kCombined, "Acme DVD Decoder"}}},
         {}},
        {"known classes take their own ids",
         {{{CLSID_TovelleVrDecoder, "VR one"}, {CLSID_TovelleVrDecoder, "VR two"}},
          {{CLSID_TovelleVrDecoder, "VR one"}, {CLSID_TovelleVrDecoder, "VR two"}},
          {{CLSID_TovelleVrDecoder, "VR one"}, {CLSID_TovelleVrDecoder, "VR two"}}},
         {{3, "VR two", {CLSID_TovelleVrDecoder, CLSID_TovelleVrDecoder, CLSID_TovelleVrDecoder}}}},
        {"a triple whose matches agree both ways",
         {{{kV1, "Kiso Video"}, {kV2, "Kiso Video Pro"}},
          {{kA1, "Kiso Video Pro Audio"}},
          {{kS1, "Kiso Video Sub"}}},
         // The sub-picture filter's best video match is "Kiso Video Pro", so
         // "Kiso Video" gets no module.
         {{4096, "Kiso Video Pro", {kV2, kA1, kS1}}}},
        {"combined decoders come before triples",
         {{{kV1, "Foo Video"}, {kCombined, "Bar"}},
          {{kA1, "Foo Audio"}, {kCombined, "Bar"}},
          {{kS1, "Foo Sub"}, {kCombined, "Bar"}}},
         {{4096, "Bar", {kCombined, kCombined, kCombined}}, {4097, "Foo Video", {kV1, kA1, kS1}}}},
        {"the fixed modules' filters are not found again",
         {{{CLSID_TovelleDvdDecoder, "Tovelle"}}, {{CLSID_TovelleDvdDecoder, "Tovelle"}},
          {{CLSID_TovelleDvdDecoder, "Tovelle"}}},
         {}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        DecoderModuleTable t(c.lists, nullptr);
        const auto m = ModulesOf(t);
        // The four fixed modules are counted even when a found one has the same id: "VR two" has
        // id 3 as well and makes five modules.
        ASSERT_EQ(m.size(), 4 + c.found.size());
        for (size_t i = 0; i < c.found.size(); ++i) {
            EXPECT_EQ(m[4 + i].id, c.found[i].id);
            EXPECT_EQ(m[4 + i].name, c.found[i].name);
            EXPECT_TRUE(m[4 + i].decoders == c.found[i].decoders);
            EXPECT_FALSE(t.modules()[4 + i]->IsSoftware());
        }
    }
}

// The name stays 1030 bytes long, since two bytes replace two. A plain cut after 1023 bytes would
// keep the first byte of the two-byte character at offset 1022 and leave broken UTF-8, so the cut
// moves back to 1022.
TEST(ModuleTable, LongNamesAreCutAtACharacterBoundary) {
    std::string name(1030, 'a');
    name.replace(1022, 2, "\xC3\xA4");  // an 'ä' across the cut at 1023 bytes
    DecoderModuleTable t({{{kCombined, name}}, {{kCombined, name}}, {{kCombined, name}}}, nullptr);
    ASSERT_EQ(t.modules().size(), 5u);
    EXPECT_EQ(t.modules()[4]->name().size(), 1022u);
    EXPECT_TRUE(t.modules()[4]->name() == name.substr(0, 1022));
}

// The framework's own decoders, and a combined decoder registered here,
// are found through the filter registry (kiso_media.so registers its own
// filters when it is loaded).
TEST(ModuleTable, SearchesTheFrameworkRegistry) {
    const KisoRegPinType in[] = {{media::MEDIATYPE_DVD_ENCRYPTED_PACK, media::MEDIASUBTYPE_MPEG2_VIDEO},
                                 {media::MEDIATYPE_DVD_ENCRYPTED_PACK, media::MEDIASUBTYPE_DOLBY_AC3},
                                 {media::MEDIATYPE_DVD_ENCRYPTED_PACK, media::MEDIASUBTYPE_DVD_SUBPICTURE}};
    const KisoRegPinType out[] = {{media::MEDIATYPE_Video, com::GUID_NULL},
                                  {media::MEDIATYPE_Audio, com::GUID_NULL},
                                  {media::MEDIATYPE_AUXLine21Data, media::MEDIASUBTYPE_Line21_GOPPacket}};
    const KisoRegPin pins[] = {{0, 3, in}, {1, 3, out}};
    const KisoRegFilter combined{kCombined, "Acme DVD Decoder", nullptr, 0x600000, 2, pins};
    // Same pins as the combined decoder, so its lower merit is what keeps it out of the result.
    const KisoRegFilter too_low{kV1, "Acme Low Merit", nullptr, 0x200000, 2, pins};
    ASSERT_EQ(KisoMedia_RegisterFilter(nullptr, &combined), com::S_OK);
    ASSERT_EQ(KisoMedia_RegisterFilter(nullptr, &too_low), com::S_OK);
    // The registry is searched while this line runs and the table keeps what it needs. Both
    // filters can therefore be unregistered before the checks, and a failed check does not leave
    // them behind for later tests.
    DecoderModuleTable t(FindDecoderCandidates(), nullptr);
    KisoMedia_UnregisterFilter(nullptr, &kCombined);
    KisoMedia_UnregisterFilter(nullptr, &kV1);

    const auto m = ModulesOf(t);
    // Four fixed modules, the combined decoder, then the framework's own set. That set uses a
    // different class for audio, so it is a triple and is numbered after the combined one. Another
    // suitable decoder in the registry would change this count.
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[4].id, 4096);
    EXPECT_EQ(m[4].name, "Acme DVD Decoder");
    EXPECT_EQ(m[5].id, 4097);
    EXPECT_EQ(m[5].name, "Kiso DVD Video Decoder");
    EXPECT_TRUE((m[5].decoders == DecoderClsids{media::CLSID_KisoVideoDecoder, media::CLSID_KisoAudioDecoder,
                                                 media::CLSID_KisoVideoDecoder}));
}

}  // namespace
}  // namespace kiso::playback
