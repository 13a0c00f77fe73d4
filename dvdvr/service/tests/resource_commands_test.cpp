// The resource, information and thumbnail commands through VrClient.so,
// each side in a process of its own: the real VRHost without a disc, and a
// service whose disc was mounted through the engine directly (the disc
// commands are not part of this group).
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "dvdvr/service/core/picture_stretch.h"
#include "dvdvr/service/core/resource_commands.h"
#include "dvdvr/service/core/text_rules.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/tests/daemon_fixture.h"
#include "kiso/bitmap.h"
#include "platform/home/home.h"
#include "vr/vr_engine.h"

namespace vr::service::testing {
namespace {


// Must run before the service starts, which reads this file once at its start. The thumbnail
// folder is relative, and the cache ends up under the test home, where a later test opens its
// index.
void WriteResourceIni(const std::string& home) {
    std::ofstream(home + "/VrClient.ini") << "[DVDVR Corvane Application Interface 1.0 L00]\n"
                                             "VrLastMnfId=KISO TEST\n"
                                             "Registry Key=Kiso\\VRTest\n"
                                             "Plugin Folder=" << BinDir() << "\n"
                                             "Thumbnail Folder=thumbs\n"
                                             "Fsio Plugin=VRFakeFs.so, 0x10001, 4\n"
                                             "Decoder Plugin=VRFakeDec.so, 0x210003, 2\n"
                                             "Realtime Encoder Plugin=VRFakeEnc.so, 0x128001, 0, 2\n"
                                             "Bitrate LP=1 2 3 4\nBitrate SP=1 2 3 4\n"
                                             "Bitrate XP=1 2 3 4\nBitrate XP2=1 2 3 4\n";
}

// One command with a 32-bit input (or none) and an output of outSize bytes.
struct Answer {
    int32_t result;
    std::vector<uint8_t> out;
    // An output shorter than a word gives all ones instead of a read past the end of the vector.
    uint32_t Word() const { return out.size() >= 4 ? Get32(out.data(), 0) : 0xFFFFFFFFu; }
};
// An empty input goes out as a null pointer with size 0, the form for a command without input. The
// output vector is zeroed and keeps its full size whatever the result is.
Answer Send(VrTaskHandle t, uint32_t code, std::vector<uint8_t> in, uint32_t outSize = 0) {
    Answer a{0, std::vector<uint8_t>(outSize)};
    a.result = SendDVDVR(t, code, in.empty() ? nullptr : in.data(), uint32_t(in.size()),
                         outSize ? a.out.data() : nullptr, outSize, nullptr);
    return a;
}

// One daemon and one open task per test. The order in SetUp matters: the configuration must be
// there before the daemon starts, and the daemon must run before a task can be opened.
class ResourceCommands : public DaemonTest {
protected:
    void SetUp() override {
        WriteResourceIni(home.path());
        StartDaemon();
        task = CreateVRTask();
        ASSERT_NE(task, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be no task. The task is closed
        // before the base class ends the daemon, so that the close still has a service to answer
        // it.
        if (task) {
            EXPECT_EQ(CloseVRTask(task), kOk);
        }
        DaemonTest::TearDown();
    }
    VrTaskHandle task = nullptr;
};

TEST_F(ResourceCommands, AllocateAndFreeByKind) {
    // The steps run in order against one service, and each result depends on what the earlier
    // steps left. A second allocation of a kind is refused as existing, and a second free as
    // missing, so moving a row changes the results expected after it.
    struct Step {
        uint32_t code, kind;
        int32_t result;
    };
    // Playback resources exist from the start.
    const Step steps[] = {
        {VRCMD_ALLOC_RESOURCES, kResourcePlayback, kResourcesExist},  {VRCMD_FREE_RESOURCES, kResourcePlayback, kOk},
        {VRCMD_FREE_RESOURCES, kResourcePlayback, kResourcesMissing}, {VRCMD_ALLOC_RESOURCES, kResourcePlayback, kOk},
        {VRCMD_ALLOC_RESOURCES, kResourceRecording, kOk},             {VRCMD_ALLOC_RESOURCES, kResourceRecording, kResourcesExist},
        {VRCMD_FREE_RESOURCES, kResourceRecording, kOk},              {VRCMD_FREE_RESOURCES, kResourceRecording, kResourcesMissing},
        {VRCMD_FREE_RESOURCES, 0x100020, kResourcesMissing},          {VRCMD_FREE_RESOURCES, 0x10003F, kResourcesMissing},
        {VRCMD_FREE_RESOURCES, 0x100002, kOk},                        {VRCMD_ALLOC_RESOURCES, 0x100002, kInvalidParameter},
    };
    for (const Step& s : steps)
        EXPECT_EQ(Send(task, s.code, Words({s.kind})).result, s.result) << std::hex << s.code << " " << s.kind;
    // Three bytes of input are too short for the 32-bit kind, so the size is refused whatever the
    // bytes say.
    EXPECT_EQ(Send(task, VRCMD_ALLOC_RESOURCES, {1, 0, 0}).result, kInvalidParameter);
}

TEST_F(ResourceCommands, HoldDecoderNeedsRecordingResources) {
    // The value 1 is valid here, so the refusal can only come from the missing recording
    // resources. The value 2 is tried after the allocation, where only the value itself can be
    // wrong.
    EXPECT_EQ(Send(task, VRCMD_HOLD_DECODER, Words({1})).result, kResourcesMissing);
    ASSERT_EQ(Send(task, VRCMD_ALLOC_RESOURCES, Words({kResourceRecording})).result, kOk);
    EXPECT_EQ(Send(task, VRCMD_HOLD_DECODER, Words({2})).result, kInvalidParameter);
    EXPECT_EQ(Send(task, VRCMD_HOLD_DECODER, Words({1})).result, kOk);
    EXPECT_EQ(Send(task, VRCMD_HOLD_DECODER, Words({0})).result, kOk);
}

TEST_F(ResourceCommands, VersionsAndTvSystemWithoutADisc) {
    EXPECT_EQ(Send(task, VRCMD_GET_VERSION, Words({0}), 4).Word(), ServiceVersionWord());
    EXPECT_EQ(Send(task, VRCMD_GET_VERSION, Words({1}), 4).Word(), EngineVersionWord());
    // The two words place the version differently: the service's has it in the top byte, the
    // engine's from bit 16 upwards. The shifts bring both to the same position before they are
    // compared.
    EXPECT_EQ(ServiceVersionWord() >> 24, EngineVersionWord() >> 16);  // one version
    // Selector 2 needs a mounted disc and 3 is past the known selectors. The two results differ,
    // which shows that a valid selector without a disc is not taken for a bad parameter.
    EXPECT_EQ(Send(task, VRCMD_GET_VERSION, Words({2}), 4).result, kNoDisc);
    EXPECT_EQ(Send(task, VRCMD_GET_VERSION, Words({3}), 4).result, kInvalidParameter);
    EXPECT_EQ(Send(task, VRCMD_GET_VERSION, Words({0}), 3).result, kInvalidParameter);

    // The same code sets the standard when it gets an input and reads it when it gets only an
    // output. Both values are written and read back, so a fixed answer could not pass.
    EXPECT_EQ(Send(task, VRCMD_TV_SYSTEM, Words({1})).result, kOk);
    EXPECT_EQ(Send(task, VRCMD_TV_SYSTEM, {}, 4).Word(), 1u);  // the configured standard, no disc to ask
    EXPECT_EQ(Send(task, VRCMD_TV_SYSTEM, Words({0})).result, kOk);
    EXPECT_EQ(Send(task, VRCMD_TV_SYSTEM, {}, 4).Word(), 0u);
    EXPECT_EQ(Send(task, VRCMD_TV_SYSTEM, {1, 0}).result, kInvalidParameter);
    EXPECT_EQ(Send(task, VRCMD_TV_SYSTEM, {}, 2).result, kInvalidParameter);
}

// Sizes are checked before the disc is asked for.
TEST_F(ResourceCommands, SizesThenTheDisc) {
    struct Case {
        uint32_t code;
        size_t in, out;
        int32_t result;
    };
    // The disc name takes up to 64 bytes when written, so 10 passes the size check and 65 does
    // not, but it is read with exactly 64, so 32 and 65 are both refused. A result of kNoDisc
    // means that the sizes were accepted.
    const Case cases[] = {
        {VRCMD_DISC_NAME, 0, 32, kInvalidParameter}, {VRCMD_DISC_NAME, 65, 0, kInvalidParameter}, {VRCMD_DISC_NAME, 0, 65, kInvalidParameter},
        {VRCMD_DISC_NAME, 0, 64, kNoDisc},           {VRCMD_DISC_NAME, 10, 0, kNoDisc},
        {VRCMD_DISC_INITIALIZE, 4, 0, kInvalidParameter}, {VRCMD_DISC_INITIALIZE, 0, 7, kInvalidParameter},
        {VRCMD_DISC_INITIALIZE, 8, 0, kNoDisc},      {VRCMD_DISC_INITIALIZE, 0, 8, kNoDisc},
        {VRCMD_GET_VOBU_BOUNDARY, 19, 20, kInvalidParameter}, {VRCMD_GET_VOBU_BOUNDARY, 20, 20, kNoDisc},
        {VRCMD_DISC_REP_PICTURE, 8, 0, kInvalidParameter}, {VRCMD_DISC_REP_PICTURE, 0, 16, kNoDisc},
        {VRCMD_TEXT_CHAR_CODE, 4, 8, kInvalidParameter},  {VRCMD_TEXT_CHAR_CODE, 4, 4, kNoDisc},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> in(c.in, 0);
        EXPECT_EQ(Send(task, c.code, in, uint32_t(c.out)).result, c.result)
            << std::hex << c.code << std::dec << " in " << c.in << " out " << c.out;
    }
    // The request has the full 92 bytes with kind 1 in its first word. The output is a bitmap
    // pointer, so its size is that of the pointer and not of a picture, and it must stay null when
    // the command is refused.
    uint8_t request[92] = {1};
    kiso::Bitmap* bitmap = nullptr;
    EXPECT_EQ(SendDVDVR(task, VRCMD_GET_THUMBNAIL, request, sizeof request, &bitmap, sizeof bitmap, nullptr), kNoDisc);
    EXPECT_EQ(bitmap, nullptr);
}

TEST_F(ResourceCommands, ReleaseAllFreesTheResources) {
    ASSERT_EQ(Send(task, VRCMD_ALLOC_RESOURCES, Words({kResourceRecording})).result, kOk);
    EXPECT_EQ(Send(task, VRCMD_RELEASE_ALL, {}).result, kOk);
    EXPECT_EQ(Send(task, VRCMD_FREE_RESOURCES, Words({kResourceRecording})).result, kResourcesMissing);
    // The playback resources were there from the start and not allocated by this test, yet the
    // release takes them too.
    EXPECT_EQ(Send(task, VRCMD_FREE_RESOURCES, Words({kResourcePlayback})).result, kResourcesMissing);
    uint8_t request[92] = {1};
    kiso::Bitmap* bitmap = nullptr;
    // There is no disc either, so this result shows that the resources are checked before the
    // disc. With playback resources present the same request answers kNoDisc.
    EXPECT_EQ(SendDVDVR(task, VRCMD_GET_THUMBNAIL, request, sizeof request, &bitmap, sizeof bitmap, nullptr),
              kResourcesMissing);
    EXPECT_EQ(Send(task, VRCMD_ALLOC_RESOURCES, Words({kResourcePlayback})).result, kOk);
}

// The halftone stretch: each colour is the mean of the area it covers.
TEST(ResourceCommandsStretch, AveragesEachColourOverItsArea) {
    kiso::BitmapPtr source = kiso::Bitmap::Create(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Pixels are three bytes wide in the order blue, green, red. Each colour varies along
            // a different axis or not at all, so mixed-up channels or axes give wrong means.
            uint8_t* p = source->Row(y) + 3 * x;
            p[0] = uint8_t(x < 2 ? 10 : 50);   // blue: left and right halves
            p[1] = uint8_t(y == 0 ? 0 : 200);  // green: top and bottom rows
            p[2] = 77;                          // red: uniform
        }
    // Each target pixel covers a 2 x 2 block. Green is (0 + 0 + 200 + 200) / 4 = 100 in both,
    // while blue stays 10 and 50 because neither block crosses the middle.
    kiso::BitmapPtr out = StretchPicture(*source, 2, 1);
    ASSERT_TRUE(out);
    const uint8_t* p = out->Row(0);
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[3], 50);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[4], 100);
    EXPECT_EQ(p[2], 77);
    EXPECT_EQ(p[5], 77);
    kiso::BitmapPtr up = StretchPicture(*source, 8, 4);
    ASSERT_TRUE(up);
    // The last row's last pixel, byte 3 x 7 + 2 = 23, has the uniform red, so enlarging fills the
    // picture to its far corner.
    EXPECT_EQ(up->Row(3)[3 * 7 + 2], 77);
}

// Which half of a two-half text a user reads and writes.
TEST(ResourceCommandsText, HalvesFollowTheLanguageAndTheDiscCode) {
    struct Case {
        const char* locale;
        uint32_t discCode;
        const char* text;
        int half;        // -1: refused
    };
    const Case cases[] = {
        {"C", 18, "\xE6\x97\xA5", 0},        // neutral: first half, unchecked
        {"en_GB.UTF-8", 17, "\xE9", 0},       // English likewise
        {"ja_JP.UTF-8", 18, "\xE6\x97\xA5", 1},
        {"ja_JP.UTF-8", 17, "\xE6\x97\xA5", -1},  // a Japanese title on a Latin disc
        {"ja_JP.UTF-8", 17, "TITLE", 0},
        {"ko_KR", 19, "\xEA\xB0\x80", 1},
        {"fr_FR@euro", 17, "\xE9t\xE9", 1},
        {"ru_RU", 17, "\xD0\x9C", -1},
        {"ru_RU", 0, "MIR", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const UserLanguage language = LanguageOfLocale(c.locale);
        std::array<uint8_t, 128> pair;
        // The filler shows which bytes a write touched: a refused text must leave it in place, and
        // an accepted one may change only its own 64-byte half.
        pair.fill(0xAA);
        const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text));
        const int32_t r = WriteHalf(language, c.discCode, text, pair);
        if (c.half < 0) {
            EXPECT_EQ(r, kTextDoesNotFit);
            EXPECT_EQ(pair[0], 0xAA);
            continue;
        }
        ASSERT_EQ(r, kOk);
        // Reading picks its half from the language and the disc code alone, without seeing the
        // text, so it must agree with the half the write chose.
        EXPECT_EQ(ReadHalf(language, c.discCode), c.half);
        const uint8_t* written = pair.data() + 64 * c.half;
        EXPECT_EQ(std::memcmp(written, c.text, text.size()), 0);
        EXPECT_EQ(written[63], 0);                  // the rest of the half cleared
        EXPECT_EQ(pair[64 * (1 - c.half)], 0xAA);  // the other half kept
    }
    EXPECT_EQ(CharacterSetOf(LanguageOfLocale("sv_SE")), 17u);
    EXPECT_EQ(CharacterSetOf(LanguageOfLocale("POSIX")), 0u);
}

// --- with a disc ------------------------------------------------------------------

std::vector<uint8_t> SampleNavigation() {
    // A sample that can't be opened gives an empty vector and no error here; the service child
    // turns that into exit code 22.
    std::ifstream in(KISO_SAMPLE_IFO, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Printed as eight hexadecimal digits it names the disc's thumbnail folder, 00C0FFEE.
constexpr uint32_t kDiscId = 0x00C0FFEE;

// The service in a child process, made before this process has a thread,
// with the sample disc mounted through the engine as the disc commands
// would; the child reports the decoder's single-frame decodes at its end.
class MountedService : public ::testing::Test {
protected:
    void Start(bool readOnly) {
        WriteResourceIni(home.path());
        // The pipe is made before the fork so that both processes have it. Each then closes the
        // end it does not use.
        ASSERT_EQ(::pipe(report), 0);
        child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            // Leaves with _exit, so the child does not run the test program's own exit handlers or
            // go on with the remaining tests.
            _exit(RunService(readOnly));
        }
        ::close(report[1]);
        // The child needs time to mount the disc and listen, and no task can be opened until then.
        // Up to 400 tries 25 ms apart allow it about ten seconds.
        ASSERT_TRUE(kiso::ipc::WaitUntil([&] { return (task = CreateVRTask()) != nullptr; }, 400,
                                         std::chrono::milliseconds(25)));
    }
    void TearDown() override {
        if (task) CloseVRTask(task);
        // Stop sets the child to 0, so a service that a test has already ended is not signalled or
        // waited for again.
        if (child > 0) {
            ::kill(child, SIGTERM);
            int status = -1;
            ::waitpid(child, &status, 0);
            // The raw wait status is printed, which holds the exit code shifted left by eight
            // bits: code 23, a failed mount, shows as 5888.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        ::close(report[0]);
    }
    // Ends the service; the decodes it made.
    int32_t Stop() {
        CloseVRTask(task);
        task = nullptr;
        ::kill(child, SIGTERM);
        int status = -1;
        ::waitpid(child, &status, 0);
        child = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        int32_t decodes = -1;
        // The count waits in the pipe after the child has ended. As this process closed its own
        // write end, a child that left without writing gives an end of file here and not an
        // endless wait.
        EXPECT_EQ(::read(report[0], &decodes, sizeof decodes), ssize_t(sizeof decodes));
        return decodes;
    }

    // Does by hand what the disc commands would do, in their order: files on the fake drive,
    // thumbnails prepared, mount, disc state, playback resources, thumbnail cache. Each failing
    // step has its own exit code from 20 to 25, which the parent reports.
    int RunService(bool readOnly) {
        VrConfig config;
        if (LoadVrConfig(home.path() + "/VrClient.ini", BinDir(), config) != kOk) return 20;
        VrHost host(std::move(config));
        if (host.Start(HostOptions{true, true}) != kOk) return 21;
        fake::FakeLibrary fs("VRFakeFs"), dec("VRFakeDec");
        const auto setFile = fs.Export<decltype(FakeFsSetFile)>("FakeFsSetFile");
        const std::vector<uint8_t> nav = SampleNavigation();
        if (nav.empty()) return 22;
        // Module 4 is the one the configuration gives the file-system plug-in and the one the port
        // below mounts. The three must agree, or the mount finds no navigation files.
        setFile(4, kFakeIfo, nav.data(), int32_t(nav.size()));
        setFile(4, kFakeBup, nav.data(), int32_t(nav.size()));
        host.thumbnails().PrepareMount(nav);
        // A write-protected disc, mounted read-only as the disc commands
        // take it.
        if (readOnly) fs.Export<decltype(FakeFsSetFlags)>("FakeFsSetFlags")(4, kFakeAvDataUndescribed);
        const PortInfo port{kModuleTypeFileSystem, 4, 0, 0, {}};
        int32_t error = 0;
        VrDiscHandle* disc = VRDiscMount(&port, 3, &error, nullptr);
        if (!disc) return 23;
        // The mount went past the disc commands, so the host's record of the disc is filled in
        // here. Three programs make index 3 the first one out of range.
        DiscState& d = host.disc();
        d.handle = disc;
        d.readOnly = readOnly;
        d.id = kDiscId;
        d.programs = 3;
        if (AllocatePlaybackResources(host) != kOk) return 24;
        (void)host.thumbnails().Open(kDiscId);
        // Blocks until the parent's SIGTERM, so the decode count taken next covers the whole test.
        host.Run();  // releases the disc at its end
        const int32_t decodes = dec.Calls("PiDecDecodeOneFrame");
        return ::write(report[1], &decodes, sizeof decodes) == ssize_t(sizeof decodes) ? 0 : 25;
    }

    kiso::BitmapPtr Thumbnail(uint32_t kind, uint32_t index, uint32_t frame, int32_t width, int32_t height,
                              int32_t* result) {
        uint8_t in[92] = {};
        // The fields are 32-bit words at fixed offsets, and the height at 20 comes before the
        // width at 24, the reverse of this function's parameters.
        Put32(in, 0, kind);
        Put32(in, 4, index);
        Put32(in, 12, frame);
        Put32(in, 20, uint32_t(height));
        Put32(in, 24, uint32_t(width));
        kiso::Bitmap* bitmap = nullptr;
        *result = SendDVDVR(task, VRCMD_GET_THUMBNAIL, in, sizeof in, &bitmap, sizeof bitmap, nullptr);
        // The returned pointer takes over the bitmap the client made; after a refusal it is null.
        return kiso::BitmapPtr(bitmap);
    }

    kiso::testing::TempHome home;
    int report[2] = {-1, -1};
    pid_t child = 0;
    VrTaskHandle task = nullptr;
};

TEST_F(MountedService, TheSameThumbnailTwiceDecodesOnceAndCountsAUse) {
    Start(false);
    int32_t r = -1;
    kiso::BitmapPtr first = Thumbnail(1, 0, 5, 80, 60, &r);
    ASSERT_EQ(r, kOk);
    ASSERT_TRUE(first);
    kiso::BitmapPtr second = Thumbnail(1, 0, 5, 80, 60, &r);
    ASSERT_EQ(r, kOk);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->Width(), 80);
    EXPECT_EQ(first->Height(), 60);
    EXPECT_EQ(std::memcmp(first->Bits(), second->Bits(), first->ImageSize()), 0);
    EXPECT_EQ(first->Bits()[0], 5);  // the fake decoder's mark of the frame

    // Another size is decoded each time, past the cache; 0 x 0 takes the
    // decoder's own size.
    kiso::BitmapPtr whole = Thumbnail(1, 0, 5, 0, 0, &r);
    ASSERT_EQ(r, kOk);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->Width(), 720);
    EXPECT_EQ(whole->Height(), 576);
    EXPECT_EQ(Thumbnail(1, 3, 0, 80, 60, &r), nullptr);  // past the programs, no recording
    EXPECT_EQ(r, kInvalidParameter);
    EXPECT_EQ(Thumbnail(4, 0, 0, 80, 60, &r), nullptr);  // no such cell table
    EXPECT_EQ(r, kInvalidHandle);
    EXPECT_EQ(Thumbnail(3, 0, 0, 80, 60, &r), nullptr);
    EXPECT_EQ(r, kInvalidParameter);
    // The current picture without a held decoder is the resume marker's
    // (the start of the first program here).
    kiso::BitmapPtr current = Thumbnail(5, 7, 9, 80, 60, &r);
    ASSERT_EQ(r, kOk);
    ASSERT_TRUE(current);
    // The request asked for index 7 and frame 9, but the mark is 0: both are ignored for the
    // current picture.
    EXPECT_EQ(current->Bits()[0], 0);

    // The three decodes are the first 80 x 60 picture, the full-size one and the current picture.
    // The repeat came from the cache, and the refused requests decoded nothing.
    EXPECT_EQ(Stop(), 3);
    char name[16];
    std::snprintf(name, sizeof name, "%08X", kDiscId);
    std::ifstream index(kiso::home::HomeDir() + "/thumbs/" + name + "/THUMBNAIL.IDX", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(index)), {});
    // Read after the service has ended. The 36 bytes fit a count word and two records of 16 bytes,
    // so the words at 16 and 32 are the last of each record. The full-size picture left no record.
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ(Get32(bytes.data(), 0), 2u);
    EXPECT_EQ(Get32(bytes.data(), 16), 1u);  // one use
    EXPECT_EQ(Get32(bytes.data(), 32), 0u);
}

// Needs the disc-information exports of the engine.
TEST_F(MountedService, DiscNameOfSixtyFourBytes) {
    Start(false);
    std::vector<uint8_t> name(64, 0);
    // Seven letters and 57 zeros: the comparison below covers the padding as well as the text.
    std::memcpy(name.data(), "HOLIDAY", 7);
    EXPECT_EQ(Send(task, VRCMD_DISC_NAME, name).result, kOk);
    Answer a = Send(task, VRCMD_DISC_NAME, {}, 64);
    EXPECT_EQ(a.result, kOk);
    EXPECT_EQ(a.out, name);
    EXPECT_EQ(Send(task, VRCMD_DISC_NAME, {}, 32).result, kInvalidParameter);
}

// Needs the disc-information exports of the engine: their write-protection
// code on a read-only mount arrives as 19.
TEST_F(MountedService, WriteProtectionOnAReadOnlyMountIsNineteen) {
    Start(true);
    EXPECT_EQ(Send(task, VRCMD_DISC_REP_PICTURE, Words({1, 0, 0, 0})).result, 19);
    // Eight bytes are a valid length for a name, so the refusal comes from the protection and not
    // from the size check.
    EXPECT_EQ(Send(task, VRCMD_DISC_NAME, std::vector<uint8_t>(8, 'A')).result, 19);
}

}  // namespace
}  // namespace vr::service::testing
