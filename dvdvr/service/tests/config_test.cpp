// VrClient.ini's grammar, the engine result mapping and the command table.
#include <gtest/gtest.h>

#include "dvdvr/service/core/command_table.h"
#include "dvdvr/service/core/result_map.h"
#include "dvdvr/service/core/vr_config.h"
#include "platform/home/home.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

// Checks the parser, the result map and the command table by direct calls, with no service
// running. The parser takes its text and base folder as arguments, so the tests build small
// configurations as strings, break one thing at a time and compare the result code. The text here
// varies key case, spacing and separators, and has decoy values before and after the section that
// counts.
const char* kGood =
    "; comment\n"
    "[Other]\nVrLastMnfId=no\n"
    "[DVDVR Corvane Application Interface 1.0 L00 build 7]\n"
    "VrLastMnfId = KISO\n"
    "registry key=Kiso\\VR\n"
    "Plugin Folder=plugins\\\n"
    "Thumbnail Folder=thumbs\n"
    "Thumbnail Size=160x120\n"
    "Fsio Plugin=VRFakeFs.so, 0x10001, 4\n"
    "Decoder Plugin=VRFakeDec.so 0x10021:2:010\n"
    "[DVDVR Corvane Application Interface 1.0 L00 second]\n"
    "VrLastMnfId=ignored\n";

TEST(VrConfig, ReadsTheFirstMatchingSection) {
    VrConfig c;
    ASSERT_EQ(ParseVrConfig(kGood, "/svc", c), kOk);
    EXPECT_EQ(c.manufacturerId, "KISO");
    EXPECT_EQ(c.registryKey, "Kiso\\VR");
    EXPECT_EQ(c.pluginFolder, "/svc/plugins");
    EXPECT_EQ(c.thumbnailFolder, kiso::home::HomeDir() + "/thumbs/");  // below the runtime home
    EXPECT_EQ(c.thumbnailWidth, 160);
    EXPECT_EQ(c.thumbnailHeight, 120);
    EXPECT_EQ(c.plugins[0].path, "/svc/plugins/VRFakeFs.so");
    EXPECT_EQ(c.plugins[0].port.moduleType, 0x10001u);
    EXPECT_EQ(c.plugins[0].port.moduleId, 4u);
    EXPECT_EQ(c.plugins[1].port.portType, 8u);  // leading 0: octal
    // The text names no encoder, so its slot stays empty and the absent bit rates are no error.
    EXPECT_TRUE(c.plugins[2].path.empty());
}

TEST(VrConfig, MissingPartsAreAConfigurationError) {
    const std::string head = "[DVDVR Corvane Application Interface 1.0 L00]\n";
    const std::string all = "VrLastMnfId=x\nRegistry Key=k\nPlugin Folder=p\nFsio Plugin=f.so\nDecoder Plugin=d.so\n";
    VrConfig c;
    EXPECT_EQ(ParseVrConfig(head + all, "/s", c), kOk);
    // The header is one 0 shorter than the one accepted above: no section matches, so the complete
    // keys below it do not count.
    EXPECT_EQ(ParseVrConfig("[DVDVR Corvane Application Interface 1.0 L0]\n" + all, "/s", c), kConfigMissing);
    for (const char* key : {"VrLastMnfId", "Registry Key", "Plugin Folder", "Fsio Plugin", "Decoder Plugin"}) {
        std::string text = head;
        std::string rest = all;
        // Cuts the key's line together with its newline. Registry Key starts at 14 and its newline
        // is at 28, so 28 - 14 + 1 = 15 characters go.
        rest.erase(rest.find(key), rest.find('\n', rest.find(key)) - rest.find(key) + 1);
        EXPECT_EQ(ParseVrConfig(text + rest, "/s", c), kConfigMissing) << key;
    }
    // The encoder needs all four bit rates, each of four numbers.
    const std::string enc = "Realtime Encoder Plugin=e.so,1,2\n";
    const std::string rates = "Bitrate LP=1 2 3 4\nBitrate SP=1,2,3,4\nBitrate XP=1, 2, 3, 4\n";
    EXPECT_EQ(ParseVrConfig(head + all + enc + rates, "/s", c), kConfigMissing);
    EXPECT_EQ(ParseVrConfig(head + all + enc + rates + "Bitrate XP2=1 2 3\n", "/s", c), kConfigMissing);
    ASSERT_EQ(ParseVrConfig(head + all + enc + rates + "Bitrate XP2=9 8 7 6\n", "/s", c), kOk);
    EXPECT_EQ(c.bitrates[3][0], 9u);
    EXPECT_EQ(c.plugins[2].path, "/s/p/e.so");
}

TEST(VrConfig, ValueGrammar) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t type, id, port;
        const char* file;
    } cases[] = {
        {"a.so", true, 0, 0, 0, "a.so"},
        {"a.so,1", true, 1, 0, 0, "a.so"},
        {"a.so 0x10:017:9", true, 16, 15, 9, "a.so"},
        {"a.so, , 3", true, 3, 0, 0, "a.so"},
        {"a.so,x", false, 0, 0, 0, "a.so"},
        {"", false, 0, 0, 0, ""},
    };
    // Separators in a row count as one, so in "a.so, , 3" the 3 is the module type, not the id.
    // Numbers left out read as 0.
    for (const Case& k : cases) {
        std::string file;
        PortInfo p{};
        EXPECT_EQ(ParsePluginValue(k.text, file, p), k.ok) << k.text;
        if (!k.ok) continue;
        EXPECT_EQ(file, k.file);
        EXPECT_EQ(p.moduleType, k.type) << k.text;
        EXPECT_EQ(p.moduleId, k.id) << k.text;
        EXPECT_EQ(p.portType, k.port) << k.text;
    }
    // Starts from another size than the expected 100 by 50, so the checks prove that both values
    // were written.
    int32_t w = 80, h = 60;
    EXPECT_TRUE(ParseThumbnailSize("100*50", w, h));
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    EXPECT_FALSE(ParseThumbnailSize("0x50", w, h));
    EXPECT_FALSE(ParseThumbnailSize("100", w, h));
    EXPECT_FALSE(ParseThumbnailSize("100x-5", w, h));
    std::array<uint32_t, 4> r{};
    EXPECT_FALSE(ParseBitrate("1 2 x 4", r));
}

TEST(ResultMap, EngineCodes) {
    struct Case {
        uint32_t code;
        bool readOnly;
        uint32_t answer;
    } cases[] = {
        {0, false, 0},
        {0xFEFFFF9F, true, 19},
        {0xFEFFFF9F, false, 0x87780016},
        {0x87780012, false, 0x87780012},
        {uint32_t(-1), false, 0x87780001},
        {uint32_t(-3), false, 87},
        {uint32_t(-39), false, 19},
        {uint32_t(-116), false, 0x87780005},
        {0xFF7FFFF8, false, 5023},
        {uint32_t(-(0x01000000 + 30)), false, 0x87780009},
        {uint32_t(-(0x01000000 + 49)), false, 0x87780012},
        {uint32_t(-(0x02000000 + 336)), false, 1785},
        {uint32_t(-(0x02000000 + 369)), false, 0x87780008},
        {0xFDFEFFEF, false, 13},
        {uint32_t(-400), false, uint32_t(-400)},  // not in the table: passed on
        {1234, false, 1234},
    };
    // 0xFEFFFF9F is -(0x01000000 + 97) and is tried both ways, as only the read-only flag decides
    // between 19 and 0x87780016. A code that is already a service result, such as 0x87780012,
    // comes back unchanged.
    for (const Case& k : cases)
        EXPECT_EQ(uint32_t(MapEngineResult(int32_t(k.code), k.readOnly)), k.answer) << std::hex << k.code;
}

TEST(CommandTable, KnowsEveryGroupAndNothingElse) {
    const auto table = CommandTable();
    // Strictly less: the codes ascend and none occurs twice.
    for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code);
    for (uint32_t code : {0x10101u, 0x80010201u, 0x10314u, 0x40010401u, 0x4001050Bu, 0x80010510u, 0x10523u, 0x1060Bu})
        EXPECT_NE(FindCommand(code), nullptr) << std::hex << code;
    // The high bits belong to the code: 0x4001050B and 0x80010510 are known above, but 0x1050B and
    // 0x10510 are not.
    for (uint32_t code : {0x10108u, 0x1050Bu, 0x10510u, 0x10605u, 0x10607u, 0x10F01u, 0x12345u})
        EXPECT_EQ(FindCommand(code), nullptr) << std::hex << code;
}

}  // namespace
}  // namespace vr::service
