// The program, playlist, entry-point and cell-table commands: the service
// core with the engine and its fake plug-ins in this process, the sample
// navigation image on the fake disc, the client VrClient in a child process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/edit_records.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/tests/child_client.h"
#include "dvdvr/service/tests/daemon_fixture.h"
#include "kiso/bitmap.h"
#include "platform/home/home.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_engine.h"
#include "vr/vr_folder.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

using testing::ChildClient;
using testing::Words;

using testing::kDrive;
using testing::kDriveModule;
// StartMounted overwrites this single byte to give the fake disc another text code, after it has
// asserted that the image is longer than 67 bytes.
constexpr size_t kCharSetOffset = 67;  // of the navigation image
// The answer to delete, merge, move and split while playbackActive is set. It is compared as a
// signed number, hence the cast from a literal above the int32_t range.
constexpr int32_t kStateBusyCode = int32_t(0x87780024);
constexpr int32_t kTextRefused = int32_t(0x87780025);
// The answer when a second entry point is set at a frame that already has one in the recording in
// progress.
constexpr int32_t kPendingTaken = int32_t(0x87780012);
// Plays three parts: an index or frame that is -1 when read as signed, the default of ItemInfoEx
// that means "take the text's real length", and the value Count and Duration return when their
// command failed.
constexpr uint32_t kBad = 0xFFFFFFFFu;

// A file that cannot be opened gives an empty vector, not an error; the size assertion in
// StartMounted is what stops the test then.
std::vector<uint8_t> SampleNavigation() {
    std::ifstream in(KISO_SAMPLE_IFO, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies the characters without a terminator and relies on the zero-filled record for it. The
// record must already reach at + text.size(), because nothing is resized here.
std::vector<uint8_t> Text(std::vector<uint8_t> record, size_t at, const std::string& text) {
    std::memcpy(record.data() + at, text.data(), text.size());
    return record;
}
// Stops at the first zero byte or after n bytes, so a field filled to its last byte is still read
// correctly. The buffer must hold at + n bytes.
std::string TextAt(const std::vector<uint8_t>& b, size_t at, size_t n = 64) {
    const char* p = reinterpret_cast<const char*>(b.data() + at);
    return std::string(p, strnlen(p, n));
}

// The item information record.
std::vector<uint8_t> ItemInfo(uint32_t kind, uint32_t index, uint32_t change = 0, int32_t frame = 0,
                              const std::string& text = "", uint32_t protect = 0) {
    // The word at 12 selects what is changed: bit 1 the picture at the given frame, bit 2 the
    // text, bit 4 the protection. With 0 the record is a plain question. So 6 with "LIST" and
    // protect 1 asks for a new text and protection but leaves the picture alone.
    std::vector<uint8_t> r(144);
    Put32(r.data(), 0, kind);
    Put32(r.data(), 4, index);
    Put32(r.data(), 12, change);
    Put32(r.data(), 16, uint32_t(frame));
    Put32(r.data(), 84, protect);
    return Text(r, 20, text);
}

// The extended record: the information part asks nothing.
std::vector<uint8_t> ItemInfoEx(uint32_t kind, uint32_t index, uint32_t flags, uint32_t genre, uint32_t firstKind,
                                const std::string& first, const std::string& second,
                                uint32_t firstLength = kBad, uint32_t secondLength = kBad) {
    // The change word stays 0 here, so the text and protection of the first 144 bytes are left
    // alone. The flags at 144 choose the rest: 0x10 the genre, 0x20 the first text, 0x40 the
    // second. The two text fields take 256 bytes each: 160 + 256 = 416, then a length word, and
    // 420 + 256 = 676.
    std::vector<uint8_t> r = ItemInfo(kind, index);
    r.resize(676);
    Put32(r.data(), 144, flags);
    Put32(r.data(), 148, genre);
    Put32(r.data(), 152, firstKind);
    // The length word can be made to disagree with the text: "A" with firstLength 257 gives a
    // record whose bytes fit but whose stated length is one above the field.
    Put32(r.data(), 156, firstLength == kBad ? uint32_t(first.size()) : firstLength);
    // Capped at the field's 256 bytes, so a long first text cannot run into the second text's
    // length word at 416.
    std::memcpy(r.data() + 160, first.data(), std::min<size_t>(first.size(), 256));
    Put32(r.data(), 416, secondLength == kBad ? uint32_t(second.size()) : secondLength);
    std::memcpy(r.data() + 420, second.data(), std::min<size_t>(second.size(), 256));
    return r;
}

// The entry-point record.
std::vector<uint8_t> EntryPoint(uint32_t kind, uint32_t index, uint32_t entry, uint32_t flags, int32_t frame,
                                const std::string& text = "", uint32_t handle = 0) {
    // The flags say which members count: 1 the frame, 2 the entry index, 4 the text. So 5 sets a
    // named entry point at a frame, and 2 looks one up by its index. The text takes the last 64
    // bytes, 24 + 64 = 88. The handle matters for kind 4, a cell table.
    std::vector<uint8_t> r(88);
    Put32(r.data(), 0, kind);
    Put32(r.data(), 4, index);
    Put32(r.data(), 8, handle);
    Put32(r.data(), 12, entry);
    Put32(r.data(), 16, flags);
    Put32(r.data(), 20, uint32_t(frame));
    return Text(r, 24, text);
}

// Runs the service on a thread of the test process and sends it commands from a child process. The
// order is fixed: the child starts in SetUp, StartMounted builds the host and mounts the disc on
// the test's own thread, then RunHost starts the loop and the client's commands can be answered.
// StopHost undoes this and may be followed by another StartMounted in the same test.
class EditCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // StartMounted later takes its pid file under the run directory, so the directory has to
        // exist first.
        ASSERT_TRUE(kiso::home::MakeDirs(kiso::home::RunDir()));
        const char* locale = std::getenv("LC_ALL");
        // Copied into a string because the pointer from getenv may become invalid once
        // StartMounted calls setenv.
        if (locale) savedLocale = locale;
        // Keeps a variable that was set to an empty string apart from one that was not set, so
        // that TearDown can restore either state.
        hadLocale = locale != nullptr;
        // The child is started before a test calls RunHost, while no loop thread exists yet.
        client.Start();
    }
    void TearDown() override {
        // The unmount needs both a running loop and a living client, so it comes before either is
        // stopped. Its result is ignored because a test may have unmounted the disc already.
        if (loop.joinable()) (void)client.Result(VRCMD_DISC_UNMOUNT);
        client.Stop();
        StopHost();
        if (hadLocale)
            ::setenv("LC_ALL", savedLocale.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

    // The service with the sample image mounted on drive D: for a user of
    // the locale, the image's text code replaced when chrs is given; the
    // loop starts with RunHost.
    void StartMounted(const char* locale = "ja_JP.UTF-8", int chrs = -1, std::vector<uint8_t> image = {}) {
        ::setenv("LC_ALL", locale, 1);
        // LC_ALL is already changed at this point, before the host is built. The locale is handed
        // to the service through the environment alone; nothing in the configuration or the
        // options below carries it.
        VrConfig config;
        config.registryKey = "Kiso\\VRTest";
        config.manufacturerId = "KISO TEST";
        config.thumbnailFolder = home.path() + "/thumbs/";
        // The position in the list is the plug-in's slot: 0 the file system, 1 the decoder, 2 the
        // encoder. Reordering the names would load them into the wrong slots.
        int i = 0;
        for (const char* name : {"VRFakeFs", "VRFakeDec", "VRFakeEnc"})
            config.plugins[size_t(i++)].path = fake::BinDir() + "/" + name + ".so";
        // The pid file stays held when a test stops one host and starts the next, so a second
        // StartMounted must not try to acquire it again.
        if (!pidFile.held()) {
            ASSERT_TRUE(pidFile.Acquire(RunPath(kPidFile)));
        }
        host = std::make_unique<VrHost>(config);
        // A failed assertion leaves just this function, not the test. That is why callers that
        // start a second service wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(host->Start(HostOptions{true, false}), kOk);
        // The library stays open beyond the life of the host, because StopHost reads the edited
        // image back through it after the host is gone.
        fs = std::make_unique<fake::FakeLibrary>("VRFakeFs");
        if (image.empty()) image = SampleNavigation();
        // Guards the write at offset 67 below and also catches a sample file that could not be
        // read.
        ASSERT_GT(image.size(), kCharSetOffset);
        // The default of -1 keeps the image's own code; 17 or 18, as in the language table,
        // replaces it.
        if (chrs >= 0) image[kCharSetOffset] = uint8_t(chrs);
        const auto setFile = fs->Export<decltype(FakeFsSetFile)>("FakeFsSetFile");
        // The main file and its backup get the same bytes, so the mount starts from two copies
        // that agree. Both must be in place before DiscMount.
        setFile(kDriveModule, kFakeIfo, image.data(), int32_t(image.size()));
        setFile(kDriveModule, kFakeBup, image.data(), int32_t(image.size()));
        // The image's three programs lie in three objects.
        fs->Export<decltype(FakeFsSetObjects)>("FakeFsSetObjects")(kDriveModule, 2, 3);
        // The mount is called directly on this thread, since no loop is running yet to answer the
        // client.
        CommandContext mount;
        mount.input = Words({kDrive, 0});
        ASSERT_EQ(DiscMount(*host, mount), kOk);
        // Kept outside the host because the thumbnail folder is named after this number, and a
        // test looks into that folder after StopHost has destroyed the host.
        discId = host->disc().id;
    }
    // State that a test puts straight into the host, such as playbackActive, the resume marker or
    // the recording flag, is set before this call, while no other thread uses it. The thread
    // refers to the host through this fixture, so it must be joined before the host is reset.
    void RunHost() {
        loop = std::thread([this] { host->Run(); });
    }
    // Ends the service (releasing the disc as at its end); the image the
    // fake disc holds then.
    std::vector<uint8_t> StopHost() {
        // The client's task closes while the service still answers.
        client.Stop();
        // False when RunHost was never called or an earlier StopHost has joined the thread, so
        // calling StopHost again from TearDown does no harm.
        if (loop.joinable()) {
            // A recording flag left set would keep the loop.
            host->PostMessage(kMsgRecEnd, 0, 0);
            // Posted after the end of the recording, so that the loop has cleared the recording
            // flag by the time it is told to quit.
            host->PostMessage(kMsgQuit, 0, 0);
            loop.join();
        }
        // Destroying the host releases the disc, which is when the last state reaches the fake
        // disc. Reading the image before this line could miss edits such as the moved resume
        // marker.
        host.reset();
        std::vector<uint8_t> image;
        // Empty after an earlier StopHost, which resets it at its end. Only the first call after a
        // StartMounted returns the image; a repeated one returns an empty vector.
        if (fs) {
            const auto getFile = fs->Export<decltype(FakeFsGetFile)>("FakeFsGetFile");
            // The first call, with no buffer, asks for the size. A negative answer is treated as
            // an empty image and the second call is skipped.
            const int32_t n = getFile(kDriveModule, kFakeIfo, nullptr, 0);
            image.resize(size_t(std::max(n, 0)));
            if (n > 0) getFile(kDriveModule, kFakeIfo, image.data(), n);
        }
        fs.reset();
        return image;
    }

    // A client for the next service of the test (no thread may run).
    void RestartClient() { client.Start(); }

    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. A
    // failed command gives kBad and the answer's bytes are not touched.
    uint32_t Count(uint32_t kind) {
        ChildClient::Reply r = client.Send(VRCMD_EDIT_GET_COUNT, Words({kind}), 4);
        EXPECT_EQ(r.result, kOk);
        return r.result == kOk ? Get32(r.out.data(), 0) : kBad;
    }
    // The change word is 0, so this reads the item without altering it.
    ChildClient::Reply Info(uint32_t kind, uint32_t index) {
        return client.Send(VRCMD_EDIT_ITEM_INFO, ItemInfo(kind, index), 144);
    }
    // The word at 96 of the item information is the length in frames. As in Count, a failed
    // command gives kBad.
    uint32_t Duration(uint32_t kind, uint32_t index) {
        ChildClient::Reply r = Info(kind, index);
        EXPECT_EQ(r.result, kOk);
        return r.result == kOk ? Get32(r.out.data(), 96) : kBad;
    }
    // A new playlist of a whole program, through a cell table.
    void MakePlaylist(uint32_t program) {
        // The words are the kind of the source, its index and an unused handle, so the new table
        // starts as a copy of the program's cells.
        ChildClient::Reply made = client.Send(VRCMD_CT_CREATE, Words({1, program, 0}), 4);
        ASSERT_EQ(made.result, kOk);
        const uint32_t handle = Get32(made.out.data(), 0);
        // An index equal to the number of playlists appends: with one playlist present the new one
        // is saved at index 1. A smaller index would overwrite an existing playlist instead.
        ASSERT_EQ(client.Result(VRCMD_CT_SAVE, Words({Count(2), handle})), kOk);
        ASSERT_EQ(client.Result(VRCMD_CT_FREE, Words({handle})), kOk);
    }
    // The item text the engine stores.
    std::vector<uint8_t> StoredItemText(int32_t selector, int32_t id) {
        // Asks the engine directly, past the service, to see the stored bytes. The engine counts
        // items from 1 while the commands count from 0, so id 1 here is the program at index 0. An
        // error gives an empty vector.
        std::vector<uint8_t> text(1024);
        const int32_t n = VRFldGetItemText(host->disc().handle, selector, id, int32_t(text.size()), text.data(), 0);
        text.resize(size_t(std::max(n, 0)));
        return text;
    }

    // Declared first and so destroyed last: the temporary directory outlasts the pid file, the
    // client and the host.
    kiso::testing::TempHome home;
    kiso::ipc::PidFile pidFile;
    ChildClient client;
    std::unique_ptr<VrHost> host;
    std::unique_ptr<fake::FakeLibrary> fs;
    // Has to be joined before the fixture is destroyed, or the program would be terminated.
    // StopHost does it on each path through TearDown.
    std::thread loop;
    uint32_t discId = 0;
    std::string savedLocale;
    bool hadLocale = false;
};

TEST_F(EditCommands, ProgramInformationReadAndChanged) {
    StartMounted();
    RunHost();
    EXPECT_EQ(Count(1), 3u);
    EXPECT_EQ(Count(2), 0u);
    ChildClient::Reply info = Info(1, 0);
    ASSERT_EQ(info.result, kOk);
    EXPECT_EQ(Get32(info.out.data(), 0), 1u);
    // The question had 0 in this word; the answer has the bits of all three changeable parts, 1 +
    // 2 + 4 = 7.
    EXPECT_EQ(Get32(info.out.data(), 12), 7u);
    EXPECT_EQ(TextAt(info.out, 20), "TEST1");
    EXPECT_EQ(Get32(info.out.data(), 84), 0u);
    EXPECT_GT(Get32(info.out.data(), 88), 0u);  // bytes, a multiple of a sector
    EXPECT_EQ(Get32(info.out.data(), 88) % 2048, 0u);
    EXPECT_GT(Get32(info.out.data(), 96), 0u);   // frames
    EXPECT_GE(Get32(info.out.data(), 124), 1u);  // cells

    // Picture, text and protection at once; the answer tells the new state.
    ChildClient::Reply changed =
        client.Send(VRCMD_EDIT_ITEM_INFO, ItemInfo(1, 1, 7, 30, "HOLIDAY", 1), 144);
    ASSERT_EQ(changed.result, kOk);
    EXPECT_EQ(TextAt(changed.out, 20), "HOLIDAY");
    EXPECT_EQ(Get32(changed.out.data(), 84), 1u);
    ChildClient::Reply again = Info(1, 1);
    // The answer to a change must equal, byte for byte, what a separate read gives afterwards. A
    // service that echoed the request instead of the stored state would fail here.
    EXPECT_EQ(again.out, changed.out);
    // The request named frame 30, but the test demands no more than that a picture position was
    // stored.
    EXPECT_NE(Get32(again.out.data(), 16), 0u);
    // Without an output nothing is written back; a short one is refused.
    EXPECT_EQ(client.Result(VRCMD_EDIT_ITEM_INFO, ItemInfo(1, 1, 4, 0, "", 0)), kOk);
    EXPECT_EQ(Get32(Info(1, 1).out.data(), 84), 0u);
    // One byte short of the 144-byte record.
    EXPECT_EQ(client.Result(VRCMD_EDIT_ITEM_INFO, ItemInfo(1, 1), 143), kInvalidParameter);

    // A playlist refuses protection, and nothing else of the record is done.
    ASSERT_NO_FATAL_FAILURE(MakePlaylist(0));
    // Change word 6 asks for the text and the protection together. The empty text read next shows
    // that the refusal comes before the text is written, not halfway through.
    EXPECT_EQ(client.Result(VRCMD_EDIT_ITEM_INFO, ItemInfo(2, 0, 6, 0, "LIST", 1), 144), kInvalidParameter);
    EXPECT_EQ(TextAt(Info(2, 0).out, 20), "");
    ChildClient::Reply named = client.Send(VRCMD_EDIT_ITEM_INFO, ItemInfo(2, 0, 2, 0, "LIST"), 144);
    EXPECT_EQ(named.result, kOk);
    EXPECT_EQ(TextAt(named.out, 20), "LIST");
}

TEST_F(EditCommands, ItemTextsRoundTripAndTheSameGenreChangesNothing) {
    StartMounted();
    RunHost();
    // 256 is the longest text the record accepts, but one more than a stored field can hold. The
    // answer therefore reports 255 and the last character is dropped.
    const std::string first(256, 'F');
    ChildClient::Reply set =
        client.Send(VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x70, 3, 2, first, "second text"), 676);
    ASSERT_EQ(set.result, kOk);
    EXPECT_EQ(TextAt(set.out, 20), "TEST1");
    EXPECT_EQ(Get32(set.out.data(), 144), 0x70u);
    EXPECT_EQ(Get32(set.out.data(), 148), 3u);
    EXPECT_EQ(Get32(set.out.data(), 152), 2u);
    EXPECT_EQ(Get32(set.out.data(), 156), 255u);  // a field holds at most 255 bytes
    EXPECT_EQ(TextAt(set.out, 160, 255), first.substr(0, 255));
    EXPECT_EQ(Get32(set.out.data(), 416), 11u);
    EXPECT_EQ(TextAt(set.out, 420, 256), "second text");
    // Taken before the next command, as the reference for the check that setting genre 3 again
    // rewrites nothing.
    const std::vector<uint8_t> stored = StoredItemText(0, 1);
    ASSERT_GE(stored.size(), 2u);

    // The same genre again: the stored sequence stays as it was.
    ChildClient::Reply same = client.Send(VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x10, 3, 0, "", ""), 676);
    ASSERT_EQ(same.result, kOk);
    // Comparing the raw sequence is stricter than comparing the answers: removing and re-adding
    // the same genre would move its field to the end and show up here.
    EXPECT_EQ(StoredItemText(0, 1), stored);
    EXPECT_EQ(std::vector<uint8_t>(same.out.begin() + 144, same.out.end()),
              std::vector<uint8_t>(set.out.begin() + 144, set.out.end()));
    // Another genre replaces it; the texts stay.
    ChildClient::Reply other = client.Send(VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x10, 13, 0, "", ""), 676);
    ASSERT_EQ(other.result, kOk);
    // Only the genre flag 0x10 was sent, yet 0x70 comes back, because the flags of an answer list
    // what the item has, not what was asked.
    EXPECT_EQ(Get32(other.out.data(), 144), 0x70u);
    EXPECT_EQ(Get32(other.out.data(), 148), 13u);
    // The disc's own item text: the fields are found among others.
    ChildClient::Reply disc = client.Send(VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 2, 0, 0, 0, "", ""), 676);
    ASSERT_EQ(disc.result, kOk);
    // 0x20 + 0x40: the third program of the sample has both texts but no genre.
    EXPECT_EQ(Get32(disc.out.data(), 144), 0x60u);
    EXPECT_EQ(Get32(disc.out.data(), 152), 1u);
    EXPECT_EQ(Get32(disc.out.data(), 156), 4u);
    EXPECT_EQ(TextAt(disc.out, 160, 4), "L  3");
    EXPECT_EQ(TextAt(disc.out, 420, 256), "dvdvrx010VideoMode01");
}

// Edits while a recording or a playback runs are refused.
TEST_F(EditCommands, StructuralEditsWaitForRecordingAndPlayback) {
    StartMounted();
    // Set before the loop starts, so that the first command already meets it.
    host->resources().playbackActive = true;
    RunHost();
    // The four words are well formed for each of these commands, for example a move from index 0
    // to 1 or a split at frame 1, so the state must be what refuses them.
    for (uint32_t code : {VRCMD_EDIT_DELETE, VRCMD_EDIT_MERGE, VRCMD_EDIT_MOVE, VRCMD_EDIT_SPLIT})
        EXPECT_EQ(client.Result(code, Words({1, 0, 0, 1})), kStateBusyCode) << std::hex << code;
    EXPECT_EQ(Count(1), 3u);
    // A new text does not alter the structure of the disc and stays allowed during playback.
    EXPECT_EQ(client.Send(VRCMD_EDIT_ITEM_INFO, ItemInfo(1, 0, 2, 0, "STILL"), 144).result, kOk);
}

TEST_F(EditCommands, DeleteMovesTheResumeMarkerAndForgetsThumbnails) {
    StartMounted();
    // Thumbnails of the three programs' objects, and a resume marker on the
    // last program.
    kiso::BitmapPtr picture = kiso::Bitmap::Create(80, 60);
    ASSERT_TRUE(picture);
    // The object numbers run from 1, matching the three objects that StartMounted gives the fake
    // disc.
    for (uint32_t vob = 1; vob <= 3; ++vob) ASSERT_EQ(host->thumbnails().Store(vob, 0, *picture), kOk);
    host->disc().resumeMarker = {1, 2, 0, 77};
    RunHost();
    // Deleting the second program must leave the first one's length as it was.
    const uint32_t duration1 = Duration(1, 0);
    ChildClient::Reply r = client.Send(VRCMD_EDIT_DELETE, Words({1, 1, 0, 0}), 20);
    ASSERT_EQ(r.result, kOk);
    EXPECT_GT(Get32(r.out.data(), 0), 0u);  // bytes freed
    EXPECT_EQ(Get32(r.out.data(), 0) % 2048, 0u);
    EXPECT_EQ(Get32(r.out.data(), 8), 0u);  // no playlist deleted
    EXPECT_EQ(Count(1), 2u);
    EXPECT_EQ(Duration(1, 0), duration1);
    EXPECT_EQ(TextAt(Info(1, 1).out, 20), "TEST3");
    // Ends the service before the cache's index file and the disc image are examined, so that
    // neither is read while it can still be written.
    const std::vector<uint8_t> image = StopHost();

    // Only the first program's object is left in the cache.
    char name[16];
    // The cache folder is the disc id as eight upper-case hexadecimal digits; with the terminator
    // that is 9 of the 16 bytes.
    std::snprintf(name, sizeof name, "%08X", discId);
    std::ifstream index(home.path() + "/thumbs/" + name + "/THUMBNAIL.IDX", std::ios::binary);
    const std::vector<uint8_t> entries((std::istreambuf_iterator<char>(index)), {});
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(Get32(entries.data(), 0), 1u);
    EXPECT_EQ(Get32(entries.data(), 4), 1u);
    // The marker moved to the program before, at frame 0, and was stored.
    ASSERT_NO_FATAL_FAILURE(StartMounted("ja_JP.UTF-8", -1, image));
    VrPgPlPosition marker{};
    ASSERT_EQ(VRIfoGetResumeMarker(host->disc().handle, &marker, 0), kOk);
    EXPECT_EQ(marker.selector, 0);
    // Engine ids count from 1, so 2 is the program at index 1. That is TEST3, which moved up from
    // index 2 when TEST2 was deleted; frame 77 of the old marker was not kept.
    EXPECT_EQ(marker.id, 2);
    EXPECT_EQ(marker.frame, 0);
}

TEST_F(EditCommands, MoveMergeAndSplitPrograms) {
    StartMounted();
    RunHost();
    // Named by the starting order: d[0] belongs to TEST1, d[1] to TEST2, d[2] to TEST3. The
    // indices of the programs change below, but these do not.
    const uint32_t d[3] = {Duration(1, 0), Duration(1, 1), Duration(1, 2)};
    // Move the first to the end.
    ASSERT_EQ(client.Result(VRCMD_EDIT_MOVE, Words({1, 0, 0, 2})), kOk);
    // The order is now TEST2, TEST3, TEST1. The program is taken out and put in at the target
    // index, and those between move up.
    EXPECT_EQ(TextAt(Info(1, 2).out, 20), "TEST1");
    EXPECT_EQ(client.Result(VRCMD_EDIT_MOVE, Words({1, 1, 0, 1})), kOk);  // to itself: nothing
    // Merge TEST1 (now last) into TEST2 (now first).
    ASSERT_EQ(client.Result(VRCMD_EDIT_MERGE, Words({1, 0, 0, 2})), kOk);
    EXPECT_EQ(Count(1), 2u);
    // TEST2 comes first in the merged program, so its seam lies at frame d[1]. TEST3 is now at
    // index 1.
    EXPECT_EQ(Duration(1, 0), d[1] + d[0]);
    // Split the merged program in two.
    ASSERT_EQ(client.Result(VRCMD_EDIT_SPLIT, Words({1, 0, 0, d[1]})), kOk);
    EXPECT_EQ(Count(1), 3u);
    // Just the sum is checked, so the cut of a program need not fall exactly on the frame asked
    // for. The playlist test below does demand the exact frame.
    EXPECT_EQ(Duration(1, 0) + Duration(1, 1), d[1] + d[0]);
    EXPECT_EQ(Duration(1, 2), d[2]);
}

// A merge the engine refuses puts the moved program back.
TEST_F(EditCommands, FailedMergeUndoesTheMove) {
    StartMounted();
    RunHost();
    // A protected program cannot be merged.
    ASSERT_EQ(client.Send(VRCMD_EDIT_ITEM_INFO, ItemInfo(1, 0, 4, 0, "", 1), 144).result, kOk);
    // Programs 0 and 2 are not neighbours, so the merge first has to move one of them. The refusal
    // comes after that move, and the three texts below prove that the old order is back.
    EXPECT_NE(client.Result(VRCMD_EDIT_MERGE, Words({1, 0, 0, 2})), kOk);
    EXPECT_EQ(Count(1), 3u);
    EXPECT_EQ(TextAt(Info(1, 0).out, 20), "TEST1");
    EXPECT_EQ(TextAt(Info(1, 1).out, 20), "TEST2");
    EXPECT_EQ(TextAt(Info(1, 2).out, 20), "TEST3");
}

TEST_F(EditCommands, PlaylistsMergeSplitMoveAndDelete) {
    StartMounted();
    RunHost();
    ASSERT_NO_FATAL_FAILURE(MakePlaylist(0));
    ASSERT_NO_FATAL_FAILURE(MakePlaylist(2));
    ASSERT_EQ(Count(2), 2u);
    // d0 is the playlist made from the first program and d1 the one from the third. After the move
    // their order is d1, d0, which is why the later split is made at d1.
    const uint32_t d0 = Duration(2, 0), d1 = Duration(2, 1);
    EXPECT_EQ(d0, Duration(1, 0));
    ASSERT_EQ(client.Result(VRCMD_EDIT_MOVE, Words({2, 1, 0, 0})), kOk);
    EXPECT_EQ(Duration(2, 0), d1);
    ASSERT_EQ(client.Result(VRCMD_EDIT_MERGE, Words({2, 0, 0, 1})), kOk);
    EXPECT_EQ(Count(2), 1u);
    EXPECT_EQ(Duration(2, 0), d0 + d1);
    ASSERT_EQ(client.Result(VRCMD_EDIT_SPLIT, Words({2, 0, 0, d1})), kOk);
    EXPECT_EQ(Count(2), 2u);
    EXPECT_EQ(Duration(2, 0), d1);
    EXPECT_EQ(Duration(2, 1), d0);
    ChildClient::Reply r = client.Send(VRCMD_EDIT_DELETE, Words({2, 1, 0, 0}), 20);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(Get32(r.out.data(), 0), 0u);  // a playlist frees nothing
    EXPECT_EQ(Count(2), 1u);
    // Deleting a playlist must leave the programs it was made from.
    EXPECT_EQ(Count(1), 3u);
}

// The half of a two-half text a user writes and reads, and the item texts
// of another code.
TEST_F(EditCommands, LanguageTable) {
    // One line of the table is one full life of the service: a locale, the disc's text code, a
    // text to write, the expected answer and the half of the stored pair that must hold it.
    struct Case {
        const char* locale;
        int chrs;
        const char* text;
        int32_t result;
        int half;  // where the text lands (-1: refused)
    } cases[] = {
        {"ja_JP.UTF-8", 17, "\xe6\x97\xa5\xe6\x9c\xac", kTextRefused, -1},
        {"ja_JP.UTF-8", 17, "ASCII", kOk, 0},
        {"ja_JP.UTF-8", 18, "\xe6\x97\xa5\xe6\x9c\xac", kOk, 1},
        {"en_GB.UTF-8", 17, "ASCII", kOk, 0},
        {"C", 18, "ASCII", kOk, 0},
        // Unchecked by the service; the engine keeps its first half ASCII.
        {"C", 18, "\xc3\xa9t\xc3\xa9", kInvalidParameter, -1},
        {"sv_SE.UTF-8", 17, "\xc3\xa9t\xc3\xa9", kOk, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.locale << " " << c.chrs << " " << c.text);
        ASSERT_NO_FATAL_FAILURE(StartMounted(c.locale, c.chrs));
        RunHost();
        EXPECT_EQ(client.Result(VRCMD_EDIT_ITEM_INFO, ItemInfo(1, 0, 2, 0, c.text), 144), c.result);
        // A refused text has no half to look at, so for -1 the answer alone is checked.
        if (c.half >= 0) {
            uint8_t pair[128] = {};
            ASSERT_EQ(VRFldGetPrimaryText(host->disc().handle, 0, 1, pair, 0), kOk);
            // The pair is two fields of 64 bytes. Half 1 starts at byte 64, so the engine's
            // storage is checked apart from the way the service picks a half when reading.
            EXPECT_STREQ(reinterpret_cast<char*>(pair + 64 * c.half), c.text);
            // The reader of that language reads it back.
            EXPECT_EQ(TextAt(Info(1, 0).out, 20), c.text);
        }
        (void)client.Result(VRCMD_DISC_UNMOUNT);
        // StopHost also stops the client. The next case needs a new child, and that is started
        // once the loop thread has been joined.
        StopHost();
        RestartClient();
    }
    // Item texts (code 18 on this disc) of another code than the user's,
    // written and read.
    ASSERT_NO_FATAL_FAILURE(StartMounted("ko_KR.UTF-8"));
    RunHost();
    // Even a plain ASCII item text is refused when the codes differ. The program name above is
    // more tolerant: ASCII is accepted there under code 17 for the same Japanese user whose other
    // text is refused.
    EXPECT_EQ(client.Result(VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x20, 0, 1, "ASCII", ""), 676), kTextRefused);
    EXPECT_EQ(client.Result(VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 2, 0, 0, 0, "", ""), 676), kTextRefused);
    EXPECT_EQ(client.Result(VRCMD_EP_SET, EntryPoint(1, 0, 0, 5, 10, "\xed\x95\x9c"), 88), kTextRefused);
}

TEST_F(EditCommands, EntryPointsByFrameAndByIndex) {
    StartMounted();
    RunHost();
    // A failed command returns its error code as the count, so a failure shows up as a wrong
    // number in the comparisons instead of being taken for 0.
    auto count = [&](uint32_t kind, uint32_t index) {
        ChildClient::Reply r = client.Send(VRCMD_EP_GET_COUNT, Words({kind, index, 0}), 4);
        return r.result == kOk ? Get32(r.out.data(), 0) : uint32_t(r.result);
    };
    // Later counts are compared with this one, so the test does not depend on how many entry
    // points the sample program already has.
    const uint32_t before = count(1, 0);
    ChildClient::Reply set = client.Send(VRCMD_EP_SET, EntryPoint(1, 0, 0, 5, 60, "CHAPTER"), 88);
    ASSERT_EQ(set.result, kOk);
    // Bit 2 in the answer says that the entry index at 12 is filled in, although the request had
    // only the frame and the text.
    EXPECT_EQ(Get32(set.out.data(), 16) & 2, 2u);
    const uint32_t entry = Get32(set.out.data(), 12);
    EXPECT_EQ(count(1, 0), before + 1);
    // By frame and by index, with the text.
    ChildClient::Reply byFrame = client.Send(VRCMD_EP_GET, EntryPoint(1, 0, 0, 1, 60), 88);
    ASSERT_EQ(byFrame.result, kOk);
    EXPECT_EQ(Get32(byFrame.out.data(), 12), entry);
    // 1 + 2 + 4: whichever way the point was looked up, the answer carries the frame, the index
    // and the text.
    EXPECT_EQ(Get32(byFrame.out.data(), 16), 7u);
    EXPECT_EQ(TextAt(byFrame.out, 24), "CHAPTER");
    ChildClient::Reply byIndex = client.Send(VRCMD_EP_GET, EntryPoint(1, 0, entry, 2, 0), 88);
    ASSERT_EQ(byIndex.result, kOk);
    EXPECT_EQ(Get32(byIndex.out.data(), 20), 60u);
    EXPECT_EQ(TextAt(byIndex.out, 24), "CHAPTER");
    // Renamed by frame.
    ASSERT_EQ(client.Result(VRCMD_EP_SET_TEXT, EntryPoint(1, 0, 0, 5, 60, "SCENE"), 88), kOk);
    EXPECT_EQ(TextAt(client.Send(VRCMD_EP_GET, EntryPoint(1, 0, entry, 2, 0), 88).out, 24), "SCENE");
    // Without bit 4 the record carries no text to set, so the rename is refused although the frame
    // is right.
    EXPECT_EQ(client.Result(VRCMD_EP_SET_TEXT, EntryPoint(1, 0, 0, 1, 60, "SCENE")), kInvalidParameter);
    // One frame past the point at 60: a lookup by frame wants an exact match, not the nearest
    // point.
    EXPECT_EQ(client.Result(VRCMD_EP_GET, EntryPoint(1, 0, 0, 1, 61), 88), kInvalidParameter);
    // Deleted by index, then by frame.
    ASSERT_EQ(client.Result(VRCMD_EP_SET, EntryPoint(1, 0, 0, 1, 90)), kOk);
    // The point at 90 may get a new index when this one is deleted, so it is deleted by its frame
    // on the next line.
    ASSERT_EQ(client.Result(VRCMD_EP_DELETE, EntryPoint(1, 0, entry, 2, 0)), kOk);
    ASSERT_EQ(client.Result(VRCMD_EP_DELETE, EntryPoint(1, 0, 0, 1, 90)), kOk);
    EXPECT_EQ(count(1, 0), before);
    EXPECT_EQ(client.Result(VRCMD_EP_DELETE, EntryPoint(1, 0, 0, 1, 90)), kInvalidParameter);
    // The program again has "before" points, so this index is one past the last.
    EXPECT_EQ(client.Result(VRCMD_EP_DELETE, EntryPoint(1, 0, before, 2, 0)), kInvalidParameter);

    // A playlist without entry points shows one at frame 0.
    ASSERT_NO_FATAL_FAILURE(MakePlaylist(1));
    const uint32_t playlistPoints = count(2, 0);
    ASSERT_GE(playlistPoints, 1u);
    // Flag 2 makes the index count, so the frame 99 is ignored and the answer brings frame 0.
    ChildClient::Reply first = client.Send(VRCMD_EP_GET, EntryPoint(2, 0, 0, 2, 99), 88);
    ASSERT_EQ(first.result, kOk);
    EXPECT_EQ(Get32(first.out.data(), 20), 0u);
    EXPECT_EQ(Get32(first.out.data(), 16) & 3, 3u);
}

TEST_F(EditCommands, PendingEntryPointsOfTheRecordingInProgress) {
    StartMounted();
    host->SetRecordingActive(true);
    RunHost();
    auto count = [&] {
        // The disc has three finished programs, 0 to 2. Index 3, one past them, names the
        // recording in progress and is valid only while that runs.
        ChildClient::Reply r = client.Send(VRCMD_EP_GET_COUNT, Words({1, 3, 0}), 4);
        return r.result == kOk ? Get32(r.out.data(), 0) : uint32_t(r.result);
    };
    EXPECT_EQ(count(), 0u);
    // Kept sorted by frame, the index the position.
    for (int32_t frame : {300, 100, 200}) ASSERT_EQ(client.Result(VRCMD_EP_SET, EntryPoint(1, 3, 0, 1, frame)), kOk);
    EXPECT_EQ(client.Result(VRCMD_EP_SET, EntryPoint(1, 3, 0, 1, 200)), kPendingTaken);
    EXPECT_EQ(count(), 3u);
    // The points arrived as 300, 100, 200 but are held as 100, 200, 300, so index 1 is frame 200.
    ChildClient::Reply second = client.Send(VRCMD_EP_GET, EntryPoint(1, 3, 1, 2, 0), 88);
    ASSERT_EQ(second.result, kOk);
    EXPECT_EQ(Get32(second.out.data(), 20), 200u);
    ChildClient::Reply found = client.Send(VRCMD_EP_GET, EntryPoint(1, 3, 0, 1, 300), 88);
    ASSERT_EQ(found.result, kOk);
    EXPECT_EQ(Get32(found.out.data(), 12), 2u);
    // Removes frame 100 at index 0. Frame 300 moves down from index 2 to 1, and index 2 becomes
    // invalid.
    ASSERT_EQ(client.Result(VRCMD_EP_DELETE, EntryPoint(1, 3, 0, 2, 0)), kOk);
    ChildClient::Reply renumbered = client.Send(VRCMD_EP_GET, EntryPoint(1, 3, 0, 1, 300), 88);
    EXPECT_EQ(Get32(renumbered.out.data(), 12), 1u);
    EXPECT_EQ(client.Result(VRCMD_EP_DELETE, EntryPoint(1, 3, 2, 2, 0)), kInvalidParameter);
    EXPECT_EQ(count(), 2u);
    // The recording's end empties them; the index is out of range then.
    host->PostMessage(kMsgRecEnd, 0, 0);
    // Posting only queues the message. The loop thread handles it later, so the test waits for the
    // flag to fall before it asks again.
    ASSERT_TRUE(kiso::ipc::WaitUntil([&] { return !host->recordingActive(); }, 200, std::chrono::milliseconds(5)));
    // The lambda hands back the error code itself, since index 3 no longer names anything.
    EXPECT_EQ(count(), uint32_t(kInvalidParameter));
    EXPECT_EQ(client.Result(VRCMD_EP_SET, EntryPoint(1, 3, 0, 1, 100)), kInvalidParameter);
}

TEST_F(EditCommands, CellTables) {
    StartMounted();
    RunHost();
    auto create = [&](std::vector<uint8_t> in) {
        ChildClient::Reply r = client.Send(VRCMD_CT_CREATE, in, 4);
        EXPECT_EQ(r.result, kOk);
        return r.result == kOk ? Get32(r.out.data(), 0) : 0u;
    };
    // An error code comes back in place of the count, which lets the checks after a free or an
    // unmount compare it with the expected refusal.
    auto cells = [&](uint32_t handle) {
        ChildClient::Reply r = client.Send(VRCMD_CT_GET_CELL_COUNT, Words({handle}), 4);
        return r.result == kOk ? Get32(r.out.data(), 0) : uint32_t(r.result);
    };
    // The answer repeats the handle and the cell number, then gives the program at 8, its first
    // frame at 12, the length at 16, the cell's position in the table at 20 and the table's total
    // length at 24.
    auto cell = [&](uint32_t handle, uint32_t n) {
        return client.Send(VRCMD_CT_GET_CELL, Words({handle, n, 0, 0, 0, 0, 0}), 28);
    };
    const uint32_t d0 = Duration(1, 0);
    const uint32_t empty = create({});
    EXPECT_EQ(cells(empty), 0u);
    // Two stretches of one program apart: two cells; one that continues the
    // one before: no new cell.
    ASSERT_EQ(client.Result(VRCMD_CT_COPY_PART, Words({empty, 0, 0, 10, 20, 0, 0})), kOk);
    ASSERT_EQ(client.Result(VRCMD_CT_COPY_PART, Words({empty, 1, 0, 50, 20, 0, 0})), kOk);
    EXPECT_EQ(cells(empty), 2u);
    ChildClient::Reply c1 = cell(empty, 1);
    ASSERT_EQ(c1.result, kOk);
    EXPECT_EQ(Get32(c1.out.data(), 8), 0u);
    EXPECT_EQ(Get32(c1.out.data(), 12), 50u);
    EXPECT_EQ(Get32(c1.out.data(), 16), 20u);
    // The second cell starts after the 20 frames of the first one; the two together make the total
    // of 40.
    EXPECT_EQ(Get32(c1.out.data(), 20), 20u);  // position
    EXPECT_EQ(Get32(c1.out.data(), 24), 40u);  // total
    // The last cell covers frames 50 to 69 and this stretch starts at 70, so the cell grows from
    // 20 to 25 frames and the count stays 2.
    ASSERT_EQ(client.Result(VRCMD_CT_COPY_PART, Words({empty, 2, 0, 70, 5, 0, 0})), kOk);
    EXPECT_EQ(cells(empty), 2u);
    EXPECT_EQ(Get32(cell(empty, 1).out.data(), 16), 25u);
    // Another program's stretch in front.
    ASSERT_EQ(client.Result(VRCMD_CT_COPY_PART, Words({empty, 0, 2, 0, 15, 0, 0})), kOk);
    EXPECT_EQ(cells(empty), 3u);
    EXPECT_EQ(Get32(cell(empty, 0).out.data(), 8), 2u);
    // Set replaces a cell, cut removes one.
    ASSERT_EQ(client.Result(VRCMD_CT_SET_CELL, Words({empty, 0, 1, 5, 10, 0, 0})), kOk);
    EXPECT_EQ(Get32(cell(empty, 0).out.data(), 8), 1u);
    EXPECT_EQ(Get32(cell(empty, 0).out.data(), 16), 10u);
    ASSERT_EQ(client.Result(VRCMD_CT_CUT_CELL, Words({empty, 0, 0, 0, 0, 0, 0})), kOk);
    EXPECT_EQ(cells(empty), 2u);
    // The cell in front is gone and the first stretch, from frame 10, has moved back to index 0.
    EXPECT_EQ(Get32(cell(empty, 0).out.data(), 12), 10u);

    // A program's table and a copy of a whole object.
    const uint32_t whole = create(Words({1, 0, 0}));
    EXPECT_EQ(cells(whole), 1u);
    EXPECT_EQ(Get32(cell(whole, 0).out.data(), 16), d0);
    // The third word is the kind of the source, and 4 means another table, so the fourth word is a
    // handle and not an index. The two cells of that table follow the one already there, 1 + 2 =
    // 3.
    ASSERT_EQ(client.Result(VRCMD_CT_COPY_CELL, Words({whole, 1, 4, empty, 0})), kOk);
    EXPECT_EQ(cells(whole), 3u);
    EXPECT_EQ(client.Result(VRCMD_CT_COPY_CELL, Words({whole, 1, 4, 999, 0})), kInvalidHandle);
    // Its entry points, read as kind 4.
    ChildClient::Reply ep = client.Send(VRCMD_EP_GET, EntryPoint(4, 0, 1, 2, 0, "", whole), 88);
    ASSERT_EQ(ep.result, kOk);
    EXPECT_EQ(Get32(ep.out.data(), 0), 4u);
    EXPECT_EQ(Get32(ep.out.data(), 20), d0);
    ChildClient::Reply epByFrame = client.Send(VRCMD_EP_GET, EntryPoint(4, 0, 0, 1, int32_t(d0), "", whole), 88);
    ASSERT_EQ(epByFrame.result, kOk);
    EXPECT_EQ(Get32(epByFrame.out.data(), 12), 1u);

    // Saved as a new playlist at index = count, then over it below the count.
    ASSERT_EQ(client.Result(VRCMD_CT_SAVE, Words({0, empty})), kOk);
    EXPECT_EQ(Count(2), 1u);
    // The stretches left in the table are 20 and 25 frames long.
    EXPECT_EQ(Duration(2, 0), 45u);
    ASSERT_EQ(client.Result(VRCMD_CT_SAVE, Words({0, whole})), kOk);
    EXPECT_EQ(Count(2), 1u);
    EXPECT_EQ(Duration(2, 0), d0 + 45);
    // With one playlist, index 0 overwrites and index 1 appends; 2 would leave a gap and is
    // refused.
    EXPECT_EQ(client.Result(VRCMD_CT_SAVE, Words({2, whole})), kInvalidParameter);
    // A playlist's table copied in a new object.
    const uint32_t fromPlaylist = create(Words({2, 0, 0}));
    EXPECT_EQ(cells(fromPlaylist), 3u);

    ASSERT_EQ(client.Result(VRCMD_CT_FREE, Words({fromPlaylist})), kOk);
    EXPECT_EQ(cells(fromPlaylist), uint32_t(kInvalidHandle));
    // After the release every handle is gone: 4318 without a disc, 6 on the
    // next disc.
    ASSERT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    EXPECT_EQ(cells(whole), uint32_t(kNoDisc));
    ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 0})), kOk);
    // The old handle numbers must not find anything on the new disc, even though the same disc was
    // mounted again.
    EXPECT_EQ(cells(whole), uint32_t(kInvalidHandle));
    EXPECT_EQ(cells(empty), uint32_t(kInvalidHandle));
}

// Client input, one table per command: nothing is done.
TEST_F(EditCommands, BadInput) {
    StartMounted();
    RunHost();
    // Stays empty throughout, so that even cell 0 is out of range for it. A failed create gives 0.
    const uint32_t handle = [&] {
        ChildClient::Reply r = client.Send(VRCMD_CT_CREATE, {}, 4);
        return r.result == kOk ? Get32(r.out.data(), 0) : 0u;
    }();
    // An object of one cell, which a refused set keeps.
    const uint32_t filled = [&] {
        ChildClient::Reply r = client.Send(VRCMD_CT_CREATE, {}, 4);
        return r.result == kOk ? Get32(r.out.data(), 0) : 0u;
    }();
    // One cell of frames 0 to 9 of the second program. The end of the test looks for just these
    // values.
    ASSERT_EQ(client.Result(VRCMD_CT_COPY_PART, Words({filled, 0, 1, 0, 10, 0, 0})), kOk);
    // A row is mostly a valid record with one thing wrong: a size one byte short, a kind out of
    // range, an index equal to the count, or kBad for a negative number. The sizes matter as much
    // as the values, for example 19 where the delete answer needs 20.
    struct Case {
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t outSize;
        int32_t result;
    } cases[] = {
        {VRCMD_EDIT_GET_COUNT, {1, 0, 0}, 4, kInvalidParameter},
        {VRCMD_EDIT_GET_COUNT, Words({3}), 4, kInvalidParameter},
        {VRCMD_EDIT_GET_COUNT, Words({1}), 3, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO, std::vector<uint8_t>(143), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO, ItemInfo(0, 0), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO, ItemInfo(4, 0), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO, ItemInfo(1, kBad), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO, ItemInfo(1, 3), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO, ItemInfo(2, 0), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO_EX, std::vector<uint8_t>(675), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x10, 0, 0, "", ""), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x10, 14, 0, "", ""), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x20, 0, 0, "A", ""), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x20, 0, 4, "A", ""), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x20, 0, 1, "A", "", 257), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 0, 0x40, 0, 0, "", "B", kBad, 257), 0, kInvalidParameter},
        {VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, kBad, 0, 0, 0, "", ""), 0, kInvalidParameter},
        {VRCMD_EDIT_DELETE, Words({1, 0, 0}), 0, kInvalidParameter},
        {VRCMD_EDIT_DELETE, Words({1, 0, 0, 0}), 19, kInvalidParameter},
        {VRCMD_EDIT_DELETE, Words({3, 0, 0, 0}), 0, kInvalidParameter},
        {VRCMD_EDIT_DELETE, Words({1, kBad, 0, 0}), 0, kInvalidParameter},
        {VRCMD_EDIT_DELETE, Words({1, 3, 0, 0}), 0, kInvalidParameter},
        {VRCMD_EDIT_MERGE, Words({1, 0, 0}), 0, kInvalidParameter},
        {VRCMD_EDIT_MERGE, Words({0, 0, 0, 1}), 0, kInvalidParameter},
        {VRCMD_EDIT_MERGE, Words({1, 0, 0, kBad}), 0, kInvalidParameter},
        {VRCMD_EDIT_MERGE, Words({1, 3, 0, 0}), 0, kInvalidParameter},
        {VRCMD_EDIT_MERGE, Words({1, 1, 0, 1}), 0, kInvalidParameter},
        {VRCMD_EDIT_MOVE, Words({1, 0, 0, kBad}), 0, kInvalidParameter},
        {VRCMD_EDIT_MOVE, Words({1, kBad, 0, 0}), 0, kInvalidParameter},
        {VRCMD_EDIT_MOVE, Words({1, 0, 0, 3}), 0, kInvalidParameter},
        {VRCMD_EDIT_MOVE, Words({4, 0, 0, 1}), 0, kInvalidParameter},
        {VRCMD_EDIT_SPLIT, Words({1, kBad, 0, 10}), 0, kInvalidParameter},
        {VRCMD_EDIT_SPLIT, Words({2, 0, 0, 10}), 0, kInvalidParameter},
        {VRCMD_EDIT_SPLIT, Words({0, 0, 0, 10}), 0, kInvalidParameter},
        {VRCMD_EP_SET, std::vector<uint8_t>(87), 0, kInvalidParameter},
        {VRCMD_EP_SET, EntryPoint(2, 0, 0, 1, 10), 0, kInvalidParameter},
        {VRCMD_EP_SET, EntryPoint(1, 0, 0, 0, 10), 0, kInvalidParameter},
        {VRCMD_EP_SET, EntryPoint(1, 3, 0, 1, 10), 0, kInvalidParameter},
        {VRCMD_EP_SET, EntryPoint(1, kBad, 0, 1, 10), 0, kInvalidParameter},
        {VRCMD_EP_SET, EntryPoint(1, 0, 0, 1, 10), 87, kInvalidParameter},
        {VRCMD_EP_DELETE, EntryPoint(0, 0, 0, 2, 0), 0, kInvalidParameter},
        {VRCMD_EP_DELETE, EntryPoint(1, 0, 0, 0, 0), 0, kInvalidParameter},
        {VRCMD_EP_DELETE, EntryPoint(1, 0, kBad, 2, 0), 0, kInvalidParameter},
        {VRCMD_EP_SET_TEXT, EntryPoint(1, 0, 0, 3, 0, "A"), 0, kInvalidParameter},
        {VRCMD_EP_SET_TEXT, EntryPoint(2, 0, 0, 6, 0, "A"), 0, kInvalidParameter},
        {VRCMD_EP_SET_TEXT, EntryPoint(1, 0, kBad, 6, 0, "A"), 0, kInvalidParameter},
        {VRCMD_EP_GET, EntryPoint(1, 0, 0, 2, 0), 87, kInvalidParameter},
        {VRCMD_EP_GET, EntryPoint(1, 0, 0, 0, 0), 88, kInvalidParameter},
        {VRCMD_EP_GET, EntryPoint(3, 0, 0, 2, 0), 88, kInvalidParameter},
        {VRCMD_EP_GET, EntryPoint(1, kBad, 0, 2, 0), 88, kInvalidParameter},
        {VRCMD_EP_GET, EntryPoint(1, 0, kBad, 2, 0), 88, kInvalidParameter},
        {VRCMD_EP_GET, EntryPoint(4, 0, 0, 2, 0, "", 999), 88, kInvalidHandle},
        {VRCMD_EP_GET, EntryPoint(4, 0, 0, 2, 0, "", handle), 88, kInvalidParameter},
        {VRCMD_EP_GET_COUNT, Words({1, 0}), 4, kInvalidParameter},
        {VRCMD_EP_GET_COUNT, Words({1, 0, 0}), 3, kInvalidParameter},
        {VRCMD_EP_GET_COUNT, Words({1, 3, 0}), 4, kInvalidParameter},
        {VRCMD_EP_GET_COUNT, Words({2, 0, 0}), 4, kInvalidParameter},
        {VRCMD_EP_GET_COUNT, Words({0, 0, 0}), 4, kInvalidParameter},
        {VRCMD_CT_CREATE, {1, 2, 3}, 4, kInvalidParameter},
        {VRCMD_CT_CREATE, {}, 3, kInvalidParameter},
        {VRCMD_CT_CREATE, Words({3, 0, 0}), 4, kInvalidParameter},
        {VRCMD_CT_CREATE, Words({1, kBad, 0}), 4, kInvalidParameter},
        {VRCMD_CT_CREATE, Words({2, 0, 0}), 4, kInvalidParameter},
        {VRCMD_CT_FREE, {1, 0}, 0, kInvalidParameter},
        {VRCMD_CT_FREE, Words({999}), 0, kInvalidHandle},
        {VRCMD_CT_SAVE, Words({0}), 0, kInvalidParameter},
        {VRCMD_CT_SAVE, Words({1, handle}), 0, kInvalidParameter},
        {VRCMD_CT_SAVE, Words({kBad, handle}), 0, kInvalidParameter},
        {VRCMD_CT_SAVE, Words({0, 999}), 0, kInvalidHandle},
        {VRCMD_CT_GET_CELL, Words({handle, 0, 0, 0, 0, 0}), 28, kInvalidParameter},
        {VRCMD_CT_GET_CELL, Words({handle, 0, 0, 0, 0, 0, 0}), 27, kInvalidParameter},
        {VRCMD_CT_GET_CELL, Words({handle, 0, 0, 0, 0, 0, 0}), 28, kInvalidParameter},
        {VRCMD_CT_GET_CELL, Words({999, 0, 0, 0, 0, 0, 0}), 28, kInvalidHandle},
        {VRCMD_CT_COPY_PART, Words({handle, 1, 0, 0, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_PART, Words({handle, kBad, 0, 0, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_PART, Words({handle, 0, 3, 0, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_PART, Words({handle, 0, kBad, 0, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_PART, Words({handle, 0, 0, kBad, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_PART, Words({handle, 0, 0, 10, kBad, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_PART, Words({handle, 0, 0, 0, 0, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_PART, Words({handle, 0, 0, 0, 10, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_CELL, Words({handle, 0, 3, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_CELL, Words({handle, 0, 1, 3, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_CELL, Words({handle, 1, 1, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_COPY_CELL, Words({handle, 0, 1, 0}), 0, kInvalidParameter},
        {VRCMD_CT_CUT_CELL, Words({handle, 0, 0, 0, 0, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_CUT_CELL, Words({handle, kBad, 0, 0, 0, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_SET_CELL, Words({handle, 0, 0, 0, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_SET_CELL, Words({filled, 0, 0, kBad, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_SET_CELL, Words({filled, 0, 3, 0, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_SET_CELL, Words({filled, 1, 0, 0, 10, 0, 0}), 0, kInvalidParameter},
        {VRCMD_CT_GET_CELL_COUNT, {1}, 4, kInvalidParameter},
        {VRCMD_CT_GET_CELL_COUNT, Words({handle}), 3, kInvalidParameter},
    };
    // The cases share one service and nothing is restored between them, so a command that was
    // refused but did part of its work would upset later rows or the checks that follow.
    for (const Case& c : cases) {
        // Names the failing row by its command code, its input size and its second word, which is
        // mostly the index. Inputs under 8 bytes have no second word and show 0.
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << std::dec << " " << c.in.size() << " "
                                          << (c.in.size() >= 8 ? Get32(c.in.data(), 4) : 0));
        EXPECT_EQ(client.Result(c.code, c.in, c.outSize), c.result);
    }
    // Nothing changed.
    EXPECT_EQ(Count(1), 3u);
    EXPECT_EQ(Count(2), 0u);
    EXPECT_EQ(TextAt(Info(1, 0).out, 20), "TEST1");
    ChildClient::Reply n = client.Send(VRCMD_CT_GET_CELL_COUNT, Words({handle}), 4);
    EXPECT_EQ(Get32(n.out.data(), 0), 0u);
    // The refused set commands aimed at this table must have left its cell as it was, program 1
    // with 10 frames.
    ChildClient::Reply kept = client.Send(VRCMD_CT_GET_CELL, Words({filled, 0, 0, 0, 0, 0, 0}), 28);
    ASSERT_EQ(kept.result, kOk);
    EXPECT_EQ(Get32(kept.out.data(), 8), 1u);
    EXPECT_EQ(Get32(kept.out.data(), 16), 10u);
}

TEST_F(EditCommands, WithoutADiscEveryCommandAnswers4318) {
    StartMounted();
    RunHost();
    ASSERT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    const uint32_t codes[] = {VRCMD_EDIT_GET_COUNT, VRCMD_EDIT_ITEM_INFO, VRCMD_EDIT_DELETE, VRCMD_EDIT_MERGE,
                              VRCMD_EDIT_MOVE,      VRCMD_EDIT_ITEM_INFO_EX, VRCMD_EDIT_SPLIT, VRCMD_EP_SET,
                              VRCMD_EP_DELETE,      VRCMD_EP_SET_TEXT,   VRCMD_EP_GET,      VRCMD_EP_GET_COUNT,
                              VRCMD_CT_CREATE,      VRCMD_CT_FREE,       VRCMD_CT_SAVE,     VRCMD_CT_GET_CELL,
                              VRCMD_CT_COPY_PART,   VRCMD_CT_COPY_CELL,  VRCMD_CT_CUT_CELL, VRCMD_CT_SET_CELL,
                              VRCMD_CT_GET_CELL_COUNT};
    // The same 676 bytes go to each command. That is the wrong size for most of them, and still
    // the answer is the missing disc: this check has to come before the one of the record's size.
    for (uint32_t code : codes)
        EXPECT_EQ(client.Result(code, std::vector<uint8_t>(676, 1), 676), kNoDisc) << std::hex << code;
}

// The image the edits leave loads and verifies in a fresh engine.
TEST_F(EditCommands, EditedImageMountsAgain) {
    StartMounted();
    RunHost();
    ASSERT_EQ(client.Send(VRCMD_EDIT_ITEM_INFO, ItemInfo(1, 2, 2, 0, "RENAMED"), 144).result, kOk);
    ASSERT_EQ(client.Send(VRCMD_EDIT_ITEM_INFO_EX, ItemInfoEx(1, 2, 0x30, 4, 1, "title", ""), 676).result, kOk);
    ASSERT_EQ(client.Result(VRCMD_EP_SET, EntryPoint(1, 2, 0, 5, 40, "MARK")), kOk);
    // Cuts the first program at frame 100 and pushes the others one index up. The playlist is then
    // made from its second half, and the merge joins the two halves again, so these steps exercise
    // changes that affect one another.
    ASSERT_EQ(client.Result(VRCMD_EDIT_SPLIT, Words({1, 0, 0, 100})), kOk);
    ASSERT_NO_FATAL_FAILURE(MakePlaylist(1));
    ASSERT_EQ(client.Result(VRCMD_EDIT_MERGE, Words({1, 0, 0, 1})), kOk);
    // The renamed program is the last one throughout: index 2, then 3 after the split, 2 after the
    // merge and 1 now.
    ASSERT_EQ(client.Result(VRCMD_EDIT_DELETE, Words({1, 0, 0, 1})), kOk);  // and its playlists
    // Read while the disc is still mounted, to be compared with what a fresh mount finds.
    const uint32_t programs = Count(1), playlists = Count(2);
    ASSERT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    const std::vector<uint8_t> image = StopHost();
    ASSERT_FALSE(image.empty());

    ASSERT_NO_FATAL_FAILURE(StartMounted("ja_JP.UTF-8", -1, image));
    EXPECT_EQ(host->disc().programs, int32_t(programs));
    EXPECT_EQ(host->disc().playlists, int32_t(playlists));
    uint8_t text[128] = {};
    // Engine ids count from 1, so the number of programs is also the id of the last one, the
    // renamed program.
    ASSERT_EQ(VRFldGetPrimaryText(host->disc().handle, 0, int32_t(programs), text, 0), kOk);
    // For this Japanese user the text was written to the second half of the pair, which begins at
    // byte 64.
    EXPECT_STREQ(reinterpret_cast<char*>(text + 64), "RENAMED");
    ASSERT_EQ(VRFldGetNumofEPs(host->disc().handle, 0, int32_t(programs), 0), 1);
    // Entry points also count from 1 in the engine, so 1 is the one set at frame 40.
    EXPECT_EQ(VRFldGetEPFrame(host->disc().handle, 0, int32_t(programs), 1, 0), 40);
}

}  // namespace
}  // namespace vr::service

namespace vr::service {
namespace {

// --- pieces ---------------------------------------------------------------------------

TEST(EditRecordsPieces, ItemTextFieldsEndWithinTheText) {
    // A field is a code byte, a length byte and that many bytes of content. Parsing stops at the
    // first field that does not fit: in the fourth case the length 10 is followed by one byte, so
    // the field is dropped while the one before it is kept.
    struct Case {
        std::vector<uint8_t> text;
        std::vector<uint8_t> codes;
    } cases[] = {
        {{}, {}},
        {{0x32}, {}},                                        // a code without its length
        {{0x32, 0, 0x60, 3, 'a', 'b', 'c'}, {0x32, 0x60}},
        {{0x32, 0, 0x80, 10, 'x'}, {0x32}},                  // the second runs past the end
        {{0x90, 2, 1, 2, 0x61, 255}, {0x90}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> codes;
        for (const ItemTextField& f : ParseItemText(c.text)) codes.push_back(f.code);
        EXPECT_EQ(codes, c.codes);
    }
    std::vector<uint8_t> text{0x90, 1, 7, 0x33, 0, 0x60, 1, 'a', 0x80, 1, 'b'};
    // Both ends of the range belong to it. This call takes out 0x33 and the next, with equal ends,
    // takes out exactly 0x80. The fields 0x90 and 0x60 close up in their old order and 0x35 is
    // added at the end.
    RemoveItemTextFields(text, 0x31, 0x3D);
    RemoveItemTextFields(text, 0x80, 0x80);
    AppendItemTextField(text, 0x35, {});
    EXPECT_EQ(text, (std::vector<uint8_t>{0x90, 1, 7, 0x60, 1, 'a', 0x35, 0}));
    // A field's length is one byte.
    text.clear();
    AppendItemTextField(text, 0x80, std::vector<uint8_t>(300, 'z'));
    // Code byte, length byte and 255 of the 300 bytes: 2 + 255 = 257.
    EXPECT_EQ(text.size(), 257u);
    EXPECT_EQ(text[1], 255);
}

TEST(EditRecordsPieces, RecordsReadAndWrittenFieldByField) {
    std::array<uint8_t, kItemInfoExSize> in;
    // Neighbouring bytes differ in this pattern, so a field read from or written to a wrong offset
    // changes the result. The length words come out far above 256, which shows that reading and
    // writing copy them without judging them.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + 3);
    std::array<uint8_t, kItemInfoExSize> out{};
    // The two writers share the buffer: the first fills the leading 144 bytes and the second the
    // rest. The buffer starts as zeros, so a gap between them would show in the comparison.
    WriteItemInfo(ReadItemInfo(std::span<const uint8_t>(in).first<kItemInfoSize>()),
                  std::span<uint8_t>(out).first<kItemInfoSize>());
    WriteItemText(ReadItemText(in), out);
    EXPECT_EQ(out, in);
    const ItemTextRecord t = ReadItemText(in);
    EXPECT_EQ(t.flags, Get32(in.data(), 144));
    EXPECT_EQ(t.secondLength, Get32(in.data(), 416));
    std::array<uint8_t, kEntryPointSize> ep{}, back{};
    // Gives the bytes 1 to 88, none of them zero, so a byte that WriteEntryPoint leaves out stays
    // 0 in the result and is noticed.
    for (size_t i = 0; i < ep.size(); ++i) ep[i] = uint8_t(i + 1);
    const EntryPointRecord r = ReadEntryPoint(ep);
    EXPECT_EQ(r.entry, Get32(ep.data(), 12));
    EXPECT_EQ(uint32_t(r.frame), Get32(ep.data(), 20));
    WriteEntryPoint(r, back);
    EXPECT_EQ(back, ep);
}

}  // namespace
}  // namespace vr::service
