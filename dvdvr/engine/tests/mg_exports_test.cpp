/*
 * Loads three fake plug-ins (file system, encoder, decoder) into the engine's plug-in management
 * and drives its C exports through them. The fixture initializes that management before a test and
 * shuts it down after it. The tests call an export and compare its answer with what the fakes
 * hold, or change a fake first with Inject, SetText or DropSlot to see how errors and odd answers
 * come through. Plug-in management is shared by the whole process, so it has to be emptied between
 * tests. The last test works without the fixture and opens the built engine library itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/engine/manage/plugin_management.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_engine.h"

namespace vr {
namespace {

using fake::BinDir;

PortInfo Port(uint32_t moduleType, uint32_t moduleId, uint32_t portType = 0) {
    return PortInfo{moduleType, moduleId, portType, 0, {}};
}

class MgExports : public ::testing::Test {
protected:
    void SetUp() override {
        // Shutting down first gives a start with no plug-ins loaded, whatever ran earlier in this
        // process. It also means that shutting down must be harmless when nothing was initialized.
        MgTermPluginManagement();
        std::vector<std::string> names;
        for (const char* n : {"VRFakeFs", "VRFakeEnc", "VRFakeDec"}) names.push_back(BinDir() + "/" + n + ".so");
        ASSERT_EQ(MgInitPluginManagement(home.path().c_str(), names), kOk);
    }
    void TearDown() override { MgTermPluginManagement(); }

    // Uses the export's two-step protocol: a null buffer of size 0 asks for the count, then a
    // buffer of that size is filled, and both answers must agree. A negative count becomes an
    // empty vector, since casting it to size_t would ask for a huge one.
    std::vector<PiPortInfoEntry> Ports(uint32_t category) {
        int32_t n = VRMgGetPortInfoTable(category, nullptr, 0, 0);
        std::vector<PiPortInfoEntry> entries(size_t(std::max(n, 0)));
        EXPECT_EQ(VRMgGetPortInfoTable(category, entries.data(), n, 0), n);
        return entries;
    }

    // GoogleTest builds these members before SetUp and destroys them after TearDown, so the home
    // directory and the fakes outlive the plug-in management that uses them.
    kiso::testing::TempHome home;
    fake::FakeLibrary fs{"VRFakeFs"}, enc{"VRFakeEnc"}, dec{"VRFakeDec"};
};

TEST_F(MgExports, PortTableListsEveryPortOfACategoryWithItsNames) {
    struct Want {
        uint32_t moduleType, moduleId, portType;
        const char* moduleName;
        const char* portName;
    };
    // The ASSERT returns from the lambda alone: a wrong size skips the element comparison, which
    // would index past the end, and the next category is still checked.
    auto check = [&](uint32_t category, std::vector<Want> want) {
        auto got = Ports(category);
        ASSERT_EQ(got.size(), want.size()) << std::hex << category;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(SamePort(got[i].port, Port(want[i].moduleType, want[i].moduleId, want[i].portType))) << i;
            EXPECT_STREQ(got[i].moduleName, want[i].moduleName);
            EXPECT_STREQ(got[i].portName, want[i].portName);
        }
    };
    check(kCategoryFileSystem, {{kModuleTypeFileSystem, 4, 0, "DVD-RAM 4.7GB Drive : D", ""}});
    check(kCategoryEncoder, {{kModuleTypeEncoder, 0, 0, "Encoder generic module", "Composite"},
                             {kModuleTypeEncoder, 0, 1, "Encoder generic module", "S-Video"},
                             {kModuleTypeEncoder, 0, 2, "Encoder generic module", "Tuner"}});
    // Module ids need not be contiguous: id 4 is absent here, and the table keeps the order 1, 2,
    // 3, 5.
    check(kCategoryDecoder, {{kModuleTypeDecoder, 1, 0, "Thumbnail Decoder", "Overlay"},
                             {kModuleTypeDecoder, 2, 0, "Decoder 2", "Overlay"},
                             {kModuleTypeDecoder, 3, 0, "Decoder 3", "Overlay"},
                             {kModuleTypeDecoder, 5, 0, "Decoder 5", "Overlay"}});
    // A category the table does not know counts as empty here, whereas VRMgGetPortName reports
    // kErrUnknownCategory for the same value.
    EXPECT_EQ(VRMgGetPortInfoTable(0x10031, nullptr, 0, 0), 0);
}

TEST_F(MgExports, PortTableTooSmallWritesNothing) {
    std::vector<PiPortInfoEntry> entries(4);
    // Filling the bytes with 0xAB makes an untouched moduleType read 0xABABABAB, so a write to
    // that field shows up.
    std::memset(entries.data(), 0xAB, entries.size() * sizeof entries[0]);
    // Room for 3 entries when the decoder has 4 ports: the answer is the needed count, 4, and not
    // even the first three are filled in.
    EXPECT_EQ(VRMgGetPortInfoTable(kCategoryDecoder, entries.data(), 3, 0), 4);
    for (const auto& e : entries) EXPECT_EQ(e.port.moduleType, 0xABABABABu);
}

TEST_F(MgExports, PortTableBoundsWhatAPluginAnswers) {
    std::string longName(100, 'm');
    dec.SetText("module:2", longName.c_str());
    dec.Inject("PiPortGetPortName", kErrUnknownModule, 0, 1);          // first port has no name
    // The last two arguments of Inject are the index of the first call affected and the number of
    // calls. So the first id query answers normally and the second claims 9 ids, yet the table
    // must stay at 4 entries.
    dec.Inject("PiPortGetModuleIdTable", 9, 1, 1);                     // fills more ids than it announced
    auto ports = Ports(kCategoryDecoder);
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_STREQ(ports[0].portName, "");
    // Module 2 is the second entry. Its 100 characters are cut to 63, leaving room for the
    // terminating zero in a 64-byte name.
    EXPECT_EQ(std::string(ports[1].moduleName), longName.substr(0, 63));

    // A negative port count from the plug-in is treated as no ports; the -5 must not reach the
    // caller or lower the total.
    enc.Inject("PiPortGetPortTypeTable", -5);                          // a module without ports
    EXPECT_EQ(VRMgGetPortInfoTable(kCategoryEncoder, nullptr, 0, 0), 0);
}

TEST_F(MgExports, PortNameFindsThePortOnItsFirstSixteenBytes) {
    char moduleName[64], portName[64];
    PortInfo tuner = Port(kModuleTypeEncoder, 0, 2);
    // Junk in the reserved bytes must not prevent the match, because only the fields before them
    // identify a port.
    std::memset(tuner.reserved, 0x5A, sizeof tuner.reserved);
    ASSERT_EQ(VRMgGetPortName(kCategoryEncoder, &tuner, moduleName, portName, 0), kOk);
    EXPECT_STREQ(moduleName, "Encoder generic module");
    EXPECT_STREQ(portName, "Tuner");

    // The encoder's port types are 0 to 2, so type 3 is the first one that names no port.
    PortInfo fourth = Port(kModuleTypeEncoder, 0, 3);
    EXPECT_EQ(VRMgGetPortName(kCategoryEncoder, &fourth, moduleName, portName, 0), kErrGeneral);
    EXPECT_EQ(VRMgGetPortName(0x10031, &tuner, moduleName, portName, 0), kErrUnknownCategory);
    EXPECT_EQ(VRMgGetPortName(kCategoryEncoder, nullptr, moduleName, portName, 0), kErrParam);
    EXPECT_EQ(VRMgGetPortName(kCategoryEncoder, &tuner, nullptr, portName, 0), kErrParam);
    EXPECT_EQ(VRMgGetPortName(kCategoryEncoder, &tuner, moduleName, nullptr, 0), kErrParam);
}

TEST_F(MgExports, ExtraCommandReachesTheTableOfThePlugType) {
    struct Case {
        uint32_t category, plugType, moduleType;
        fake::FakeLibrary* plugin;
    } cases[] = {
        {kCategoryFileSystem, kPlugTypePort, kModuleTypeFileSystem, &fs},
        {kCategoryFileSystem, kPlugTypeFsio, kModuleTypeFileSystem, &fs},
        {kCategoryFileSystem, kPlugTypeFsed, kModuleTypeFileSystem, &fs},
        {kCategoryFileSystem, kPlugTypeFspc, kModuleTypeFileSystem, &fs},
        {kCategoryEncoder, kPlugTypePort, kModuleTypeEncoder, &enc},
        {kCategoryEncoder, kPlugTypeEnc, kModuleTypeEncoder, &enc},
        {kCategoryEncoder, kPlugTypeOvly, kModuleTypeEncoder, &enc},
        {kCategoryDecoder, kPlugTypePort, kModuleTypeDecoder, &dec},
        {kCategoryDecoder, kPlugTypeDec, kModuleTypeDecoder, &dec},
        {kCategoryDecoder, kPlugTypeOvly, kModuleTypeDecoder, &dec},
    };
    int in = 1, out = 2;
    for (const Case& c : cases) {
        // No fake lists this port: the encoder has only module 0, the drive is module 4, and
        // decoder 5 has only port type 0. The command must arrive all the same, so routing cannot
        // depend on the port table.
        PortInfo port = Port(c.moduleType, 5, 1);
        // The fake answers its plug type plus the command, which shows the table that was reached:
        // the encoder table, 0x300, gives 0x377.
        EXPECT_EQ(VRMgExtraCommand(c.category, c.plugType, &port, 0x77, &in, &out), int32_t(c.plugType) + 0x77);
        FakeCall call = c.plugin->LastCall();
        EXPECT_EQ(call.plugType, c.plugType);
        EXPECT_TRUE(SamePort(call.port, port));
        EXPECT_EQ(call.command, 0x77);
        // Compares addresses, not values: the caller's buffers must be handed on as they are,
        // without a copy in between.
        EXPECT_EQ(call.in, &in);
        EXPECT_EQ(call.out, &out);
    }
}

TEST_F(MgExports, ExtraCommandRefusals) {
    PortInfo encoder = Port(kModuleTypeEncoder, 0);
    EXPECT_EQ(VRMgExtraCommand(kCategoryEncoder, 0x600, &encoder, 1, nullptr, nullptr), kErrParam);
    EXPECT_EQ(VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, nullptr, 1, nullptr, nullptr), kErrParam);
    // The plug type and the port are valid by themselves but do not belong to the decoder
    // category, which gives kErrGeneral. The unknown plug type 0x600 above is a parameter error
    // instead.
    EXPECT_EQ(VRMgExtraCommand(kCategoryDecoder, kPlugTypeEnc, &encoder, 1, nullptr, nullptr), kErrGeneral);
    PortInfo nobody = Port(0x999, 0);
    EXPECT_EQ(VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &nobody, 1, nullptr, nullptr), kErrGeneral);

    // An error from the plug-in's own command comes back unchanged.
    enc.Inject("ExtraCommand:0x300", kErrBusy);
    EXPECT_EQ(VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &encoder, 1, nullptr, nullptr), kErrBusy);
    // The extra command sits in the last slot of the encoder table. With that slot empty the
    // engine must answer kErrNotOffered rather than call through it.
    enc.DropSlot(kPlugTypeEnc, PiEncProcTable::kSlots - 1);
    EXPECT_EQ(VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &encoder, 1, nullptr, nullptr), kErrNotOffered);
}

TEST_F(MgExports, FsioControlDiscReachesTheFileSystemPlugin) {
    PortInfo drive = Port(kModuleTypeFileSystem, 4);
    int32_t out = 0;
    EXPECT_EQ(VRMgFsioControlDisc(&drive, 3, &out), 0);
    EXPECT_EQ(out, 1);
    FakeCall call = fs.LastCall();
    EXPECT_EQ(call.command, 3);
    EXPECT_TRUE(SamePort(call.port, drive));

    fs.Inject("PiFsioControlDisc", -65);
    EXPECT_EQ(VRMgFsioControlDisc(&drive, 1, &out), -65);
    // Slot 1 of this table is the disc control, so dropping it turns the plug-in's own answer into
    // kErrNotOffered.
    fs.DropSlot(kPlugTypeFsio, 1);
    EXPECT_EQ(VRMgFsioControlDisc(&drive, 1, &out), kErrNotOffered);

    // This export takes no category, and a port that belongs to the encoder must not reach the
    // file-system plug-in.
    PortInfo encoder = Port(kModuleTypeEncoder, 0);
    EXPECT_EQ(VRMgFsioControlDisc(&encoder, 1, &out), kErrGeneral);
    EXPECT_EQ(VRMgFsioControlDisc(nullptr, 1, &out), kErrParam);
}

TEST_F(MgExports, WithoutPluginsNothingIsFound) {
    // Undoes what SetUp loaded. TearDown shuts down once more, so repeated calls have to be
    // accepted.
    MgTermPluginManagement();
    PortInfo encoder = Port(kModuleTypeEncoder, 0);
    char moduleName[64], portName[64];
    EXPECT_EQ(VRMgGetPortInfoTable(kCategoryEncoder, nullptr, 0, 0), 0);
    EXPECT_EQ(VRMgGetPortName(kCategoryEncoder, &encoder, moduleName, portName, 0), kErrGeneral);
    EXPECT_EQ(VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &encoder, 1, nullptr, nullptr), kErrGeneral);
}

TEST(VREngineLibrary, ExportsOnlyItsCInterface) {
    kiso::dynlib::Library engine;
    ASSERT_EQ(engine.Open(BinDir() + "/VREngine.so"), kiso::dynlib::Result::Ok) << engine.error();
    for (const char* name : {"VRMgGetPortInfoTable", "VRMgGetPortName", "VRMgExtraCommand", "VRMgFsioControlDisc"}) {
        void* p = nullptr;
        EXPECT_EQ(engine.Symbol(name, &p), kiso::dynlib::Result::Ok) << name;
    }
    void* p = nullptr;
    // These are the mangled C++ names of vr::MgTermPluginManagement and vr::DbgLogPrintf. A
    // missing symbol is the expected result, so the strings must follow a change in either
    // signature.
    EXPECT_EQ(engine.Symbol("_ZN2vr22MgTermPluginManagementEv", &p), kiso::dynlib::Result::SymbolMissing);
    EXPECT_EQ(engine.Symbol("_ZN2vr12DbgLogPrintfEjPKcz", &p), kiso::dynlib::Result::SymbolMissing);

    // Taking the type from the header's declaration keeps this pointer in step with the export's
    // signature.
    decltype(VRMgGetPortInfoTable)* ports = nullptr;
    ASSERT_EQ(engine.Function("VRMgGetPortInfoTable", ports), kiso::dynlib::Result::Ok);
    EXPECT_EQ(ports(kCategoryEncoder, nullptr, 0, 0), 0);  // nothing loaded in that copy
}

}  // namespace
}  // namespace vr
