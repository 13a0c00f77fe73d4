// Single frames through the navigation model, a file-system double over
// in-memory VOBs and the still-picture decoder, and their race with the
// freeing of the resources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "dvdvr/decoder/still/thumbnail_decoder.h"
#include "dvdvr/decoder/tests/session_fixture.h"
#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tagged_list.h"
#include "kiso/bitmap.h"

namespace kiso::playback {
namespace {

using namespace ::vr::ifo;
using testing::DecoderCallbacks;
using testing::SessionTable;

// Single-frame decoding runs end to end here: a DecodeSession gets its file-system calls from a
// FakeFs and its navigation from a small Disc built in memory. The C-style calls reach the double
// only through FakeFs::Current(), so the fixture sets that pointer before it allocates the session
// and clears it only after the resources are freed. Every ReadObject call is logged as a Read, so
// a test can check both the decoded pixels and the exact packs requested for them. The last test
// shares the same fixture between two threads, which is why the double keeps its state behind a
// mutex.
constexpr size_t kPack = 2048;

// A file that can't be opened gives an empty vector and no error; the size check in SetUp is what
// catches it.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- the file-system plug-in's object calls over in-memory VOBs ----------------

struct Read {
    // Offset and count are in packs of 2048 bytes, not in bytes. In these tests kind 2 reads movie
    // VOBs and kind 3 still groups.
    int32_t kind, vob, offset, count;
    bool operator==(const Read&) const = default;
};

struct FakeFs {
    // Guards the members below while the race test decodes on one thread and frees on the other.
    std::mutex mu;
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> objects;  // (kind, vob) -> packs
    std::vector<Read> reads;
    // Goes up in OpenSession and down only in a CloseSession that succeeds, so zero at teardown
    // proves that each session was closed.
    int open_sessions = 0;
    // Once set it stays set, so the race test can look at it a single time after both threads are
    // done.
    bool read_without_session = false;
    int32_t open_error = 0;      // answered by OpenObject
    int32_t short_by = 0;        // packs a read falls short by
    int32_t close_error = 0;     // answered by CloseSession

    // Returns a reference to the static pointer so that the fixture can assign through it. Only
    // one double can be installed at a time.
    static FakeFs*& Current() {
        static FakeFs* fs = nullptr;
        return fs;
    }
};

struct Session {
    int id;
};
// The position changes only in SeekObject. ReadObject leaves it alone, so two reads without a seek
// between them return the same packs.
struct Object {
    Session* session;
    int32_t kind, vob, position;
};

void* OpenSession(void*, int32_t, int32_t, int32_t, int32_t, int32_t* error, int32_t) {
    FakeFs& fs = *FakeFs::Current();
    std::lock_guard lk(fs.mu);
    ++fs.open_sessions;
    *error = 0;
    return new Session{fs.open_sessions};
}
int32_t CloseSession(void* session, int32_t, int32_t) {
    FakeFs& fs = *FakeFs::Current();
    std::lock_guard lk(fs.mu);
    // A failing close leaves before the count drops and the session is deleted, so the handle
    // stays valid and can be closed again later.
    if (fs.close_error) return fs.close_error;
    --fs.open_sessions;
    delete static_cast<Session*>(session);
    return 0;
}
void* OpenObject(void*, int32_t kind, uint32_t vob, uint32_t, void* session, int32_t* error, int32_t) {
    FakeFs& fs = *FakeFs::Current();
    std::lock_guard lk(fs.mu);
    *error = fs.open_error;
    if (fs.open_error) return nullptr;
    return new Object{static_cast<Session*>(session), kind, static_cast<int32_t>(vob), 0};
}
int32_t SeekObject(void* object, int32_t offset, int32_t origin, int32_t) {
    // Only origin 1 is taken, and it sets the absolute pack position. The range isn't checked
    // here; ReadObject copes with a position past the end.
    if (origin != 1) return -2;
    static_cast<Object*>(object)->position = offset;
    return 0;
}
int32_t ReadObject(void* object, void* buffer, int32_t count, int32_t, int32_t* error, int32_t) {
    FakeFs& fs = *FakeFs::Current();
    auto* o = static_cast<Object*>(object);
    std::lock_guard lk(fs.mu);
    if (fs.open_sessions == 0) fs.read_without_session = true;
    // Logged before the outcome is known, so short reads appear in the list too.
    fs.reads.push_back({o->kind, o->vob, o->position, count});
    // An unknown key makes an empty entry, so the read yields no packs and error -1 instead of
    // failing in the lookup.
    const std::vector<uint8_t>& data = fs.objects[{o->kind, o->vob}];
    const int32_t have = static_cast<int32_t>(data.size() / kPack) - o->position;
    // With 20 packs, position 0, a count of 18 and short_by 1, this is min(18, 20) - 1 = 17, and
    // 17 < 18 sets the error to -1. The outer max keeps a position past the end from giving a
    // negative count.
    const int32_t n = std::max(0, std::min(count, have) - fs.short_by);
    if (n > 0) std::memcpy(buffer, data.data() + o->position * kPack, n * kPack);
    *error = n < count ? -1 : 0;
    return n;
}
int32_t CloseObject(void* object, int32_t, int32_t) {
    delete static_cast<Object*>(object);
    return 0;
}

::vr::PiStreamIoBlock StreamBlock() {
    ::vr::PiStreamIoBlock b{};
    // Only the address matters: it stands for a disc that is present. A block without one leaves
    // the session with no file-system session.
    static int disc;
    b.fsDisc = &disc;
    b.rate = b.peakRate = ::vr::kStreamRateDefault;
    b.fsio.header = {1, sizeof(::vr::PiFsioProcTable), ::vr::kCategoryFileSystem, ::vr::kPlugTypeFsio};
    b.fsio.OpenSession = OpenSession;
    b.fsio.CloseSession = CloseSession;
    b.fsio.OpenObject = OpenObject;
    b.fsio.SeekObject = SeekObject;
    b.fsio.ReadObject = ReadObject;
    b.fsio.CloseObject = CloseObject;
    return b;
}

// --- the disc -------------------------------------------------------------------

template <class T>
void Fill(VrTaggedList*& slot, uint32_t tag, const std::vector<T>& items) {
    // The lookup result is dereferenced unchecked, so the tag must be one that FindListKind knows.
    const VrListKind& kind = *FindListKind(tag);
    const auto n = static_cast<uint32_t>(items.size());
    // A list is a 16-byte header followed directly by its items; two items make 16 + 2 * sizeof(T)
    // bytes, the same total that the header records.
    auto* raw = static_cast<VrTaggedList*>(std::calloc(1, 16 + n * sizeof(T)));
    *raw = VrTaggedList{tag, static_cast<uint32_t>(16 + n * sizeof(T)), n, sizeof(T)};
    // Items go over as raw bytes, so T must be trivially copyable, and a nested list such as
    // vob.vobu travels as its pointer.
    std::memcpy(reinterpret_cast<uint8_t*>(raw) + 16, items.data(), n * sizeof(T));
    // ASSERT_EQ returns from the enclosing function, which must therefore be void. The caller
    // carries on after a failure, though the test is marked as failed.
    ASSERT_EQ(VrTaggedListRef(kind, slot).Assign(raw), ::vr::kOk);
    VrTaggedListRef(kind, raw).Free();
}

// Movie VOB 1 is the 720x480 fixture of four pictures (I P P P in 20 packs)
// taken as two VOBUs of two frames: 18 packs (the I picture in the first
// 13) and 2 packs. Still group 1 holds one picture of 13 packs, the same I
// picture.
struct Disc {
    VrTaggedListSlot mVobSti{kTagMVobSti}, mVobi{kTagMVobi}, sVobSti{kTagSVobSti}, sVogi{kTagSVogi};
    std::vector<uint8_t> packs = ReadFile(std::string(STILL_TEST_DATA) + "/i720_ipp.mpg");
    VrIfoCaches caches{};
    std::vector<uint8_t> movie_program = Program({0, 1, 0, 4});
    std::vector<uint8_t> still_program = Program({1, 1, 1, 1});

    Disc() {
        Fill(mVobSti.Slot(), kTagMVobSti, std::vector{VrMVobSti{}});
        VrMVobi vob{};
        vob.M_VOB_STIN = 1;
        Fill(vob.vobu, kTagVobuEntry, std::vector{VrVobuEntry{13, 4, 18}, VrVobuEntry{1, 4, 2}});
        Fill(mVobi.Slot(), kTagMVobi, std::vector{vob});
        Fill(sVobSti.Slot(), kTagSVobSti, std::vector{VrSVobSti{}});
        VrSVogi g{};
        g.S_VOB_STIN = 1;
        VrStillVobEntry e{};
        e.videoSize = 13;
        Fill(g.entries, kTagStillVobEntry, std::vector{e});
        Fill(sVogi.Slot(), kTagSVogi, std::vector{g});
        // Must come last, since it takes the list pointers from slots that the calls above have
        // filled.
        caches = {mVobSti.Get(), mVobi.Get(), sVobSti.Get(), sVogi.Get(), nullptr, nullptr};
    }
    // Lays out one cell behind the same 16-byte header that Fill writes, but in a plain byte
    // vector that callers cast to VrTaggedList.
    static std::vector<uint8_t> Program(const VrProgramCell& cell) {
        std::vector<uint8_t> b(16 + sizeof cell);
        const VrTaggedList head{kTagProgram, static_cast<uint32_t>(b.size()), 1, sizeof cell};
        std::memcpy(b.data(), &head, 16);
        std::memcpy(b.data() + 16, &cell, sizeof cell);
        return b;
    }
    // Counts packs, and n must not exceed what was loaded, since the end iterator isn't checked.
    std::vector<uint8_t> First(int32_t n) const {
        return std::vector<uint8_t>(packs.begin(), packs.begin() + n * kPack);
    }
};

bool SameBitmap(const Bitmap& a, const Bitmap& b) {
    // The dimensions are compared first because memcmp reads a's image size from both bitmaps.
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::memcmp(a.Bits(), b.Bits(), a.ImageSize()) == 0;
}

class DecodeOneFrame : public SessionTable {
protected:
    void SetUp() override {
        SessionTable::SetUp();
        // Has to precede Allocated, whose allocation calls into the double.
        FakeFs::Current() = &fs;
        // Stops here if the fixture file is missing or has another length; First(13) below would
        // otherwise run past the end of the data.
        ASSERT_EQ(disc.packs.size(), 20 * kPack);
        fs.objects[{2, 1}] = disc.packs;
        fs.objects[{3, 1}] = disc.First(13);
        session = &Allocated(1);
    }
    void TearDown() override {
        // A test may have left a close error behind, and with it the free below would keep the
        // session open.
        fs.close_error = 0;
        // Goes through the table and not through the session pointer, which is still null if SetUp
        // stopped early.
        table.Find(1)->FreeDecodeResources();
        EXPECT_EQ(fs.open_sessions, 0);
        FakeFs::Current() = nullptr;
    }
    DecodeSession& Allocated(int32_t module) {
        DecodeSession& s = Session(module);
        // The result is ignored on purpose: after a free the module is still initialised, so on a
        // second allocation this call finds nothing to do.
        s.InitModule();
        const ::vr::PiCallbackTable cb = DecoderCallbacks();
        const ::vr::PiStreamIoBlock block = StreamBlock();
        // Starts nonzero so that the check for 0 proves the call wrote it.
        int32_t error = 1;
        EXPECT_NE(s.AllocDecodeResources(&cb, &block, &error), nullptr);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(s.SetVobInfoPack(&disc.caches), 0);
        EXPECT_EQ(s.SetProgram(reinterpret_cast<const VrTaggedList*>(disc.movie_program.data())), 0);
        return s;
    }
    // Asks for a new Bitmap through the out pointer and takes ownership of it. A refused call is
    // reported with its frame number.
    BitmapPtr Frame(int32_t frame, int32_t w = 80, int32_t h = 60) {
        void* out = nullptr;
        const int32_t r = session->DecodeOneFrame(frame, 0, w, h, kFrameBitmap << 16, &out);
        EXPECT_EQ(r, 0) << frame;
        return BitmapPtr(static_cast<Bitmap*>(out));
    }

    FakeFs fs;
    Disc disc;
    DecodeSession* session = nullptr;
};

TEST_F(DecodeOneFrame, GivesTheStillDecodersPictureOfTheSamePacks) {
    const std::vector<uint8_t> all = disc.First(20), first = disc.First(18), picture = disc.First(13);
    // Each case pairs a frame with the one read it should cause and the picture a direct decode
    // gives. The picture index counts from the first pack read: frame 3 is the two pictures of the
    // first VOBU plus offset 1, so index 3 in 18 + 2 = 20 packs.
    struct Case {
        int32_t frame;
        Read read;
        BitmapPtr want;
    } cases[] = {
        // The first picture of the VOB: its first reference picture's packs.
        {0, {2, 1, 0, 13}, still::DecodeStillBitmap(picture.data(), picture.size(), 80, 60, 3, nullptr)},
        // No VOBU before the first.
        {1, {2, 1, 0, 18}, still::DecodeFrameBitmap(first.data(), first.size(), 1, 80, 60, 3)},
        // Offsets 0 and 1 of the second VOBU read the first with it.
        {2, {2, 1, 0, 20}, still::DecodeFrameBitmap(all.data(), all.size(), 2, 80, 60, 3)},
        {3, {2, 1, 0, 20}, still::DecodeFrameBitmap(all.data(), all.size(), 3, 80, 60, 3)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.frame);
        ASSERT_TRUE(c.want);
        // Cleared for each case so that a size of 1 means one read per frame.
        fs.reads.clear();
        BitmapPtr got = Frame(c.frame);
        ASSERT_TRUE(got);
        EXPECT_TRUE(SameBitmap(*got, *c.want));
        ASSERT_EQ(fs.reads.size(), 1u);
        EXPECT_EQ(fs.reads[0], c.read);
    }
    // A still picture reads its group's video packs.
    ASSERT_EQ(session->SetProgram(reinterpret_cast<const VrTaggedList*>(disc.still_program.data())), 0);
    fs.reads.clear();
    BitmapPtr still = Frame(0);
    ASSERT_TRUE(still);
    EXPECT_TRUE(SameBitmap(*still, *still::DecodeStillBitmap(picture.data(), picture.size(), 80, 60, 3, nullptr)));
    ASSERT_EQ(fs.reads.size(), 1u);
    // The count of 13 comes from videoSize in the group's only entry.
    EXPECT_EQ(fs.reads[0], (Read{3, 1, 0, 13}));
}

TEST_F(DecodeOneFrame, PixelsFormatsAndFaults) {
    // Format 0: rows of {R, G, B, 255} in the bitmap's order.
    BitmapPtr want = Frame(1);
    std::vector<uint8_t> pixels(80 * 60 * 4);
    // For format 0 the last argument is the pixel buffer itself, cast to void**, and not the
    // address of a pointer to fill.
    ASSERT_EQ(session->DecodeOneFrame(1, 0, 80, 60, 0, reinterpret_cast<void**>(pixels.data())), 0);
    const uint8_t* row = want->Row(59);
    // Pixel 7 of the last row lies at (59 * 80 + 7) * 4 = 18908. The bitmap stores blue first with
    // 3 bytes a pixel, so its red is at 7 * 3 + 2 = 23.
    const uint8_t* px = pixels.data() + (59 * 80 + 7) * 4;
    EXPECT_EQ(px[0], row[7 * 3 + 2]);
    EXPECT_EQ(px[1], row[7 * 3 + 1]);
    EXPECT_EQ(px[2], row[7 * 3]);
    EXPECT_EQ(px[3], 255);

    void* out = nullptr;
    struct Case {
        const char* what;
        int32_t frame, flags, width, height;
        uint32_t format;
        int32_t result;
    } cases[] = {
        {"another format", 1, 0, 80, 60, 0x10000, kDecBadArgument},
        {"a bitmap of another size", 1, 0, 0, 0, 0, kDecOverlayFailed},
        {"no active graph", 1, kFrameOfActiveGraph, 80, 60, kFrameBitmap << 16, kDecRefused},
        {"a frame beyond the program", 400, 0, 80, 60, kFrameBitmap << 16, 0},  // the last one
    };
    for (const Case& c : cases) {
        // Large enough for the full 720x480 picture at 4 bytes a pixel, whatever size the call
        // works with.
        std::vector<uint8_t> buffer(720 * 480 * 4);
        void** target = c.format == 0 ? reinterpret_cast<void**>(buffer.data()) : &out;
        EXPECT_EQ(session->DecodeOneFrame(c.frame, c.flags, c.width, c.height, c.format, target), c.result)
            << c.what;
        // Only a bitmap call that succeeded leaves an object in out for the caller to delete.
        if (c.result == 0 && c.format != 0) delete static_cast<Bitmap*>(out);
    }

    // Faults of the file system end the call with the graph's refusal.
    fs.short_by = 1;
    // The read asks for 18 packs and gets 17. The refusal shows that a partial VOBU isn't decoded.
    EXPECT_EQ(session->DecodeOneFrame(1, 0, 80, 60, kFrameBitmap << 16, &out), kDecRefused);
    fs.short_by = 0;
    fs.open_error = -2;
    EXPECT_EQ(session->DecodeOneFrame(1, 0, 80, 60, kFrameBitmap << 16, &out), kDecRefused);
    fs.open_error = 0;
    // Packs that hold no picture.
    fs.objects[{2, 1}] = std::vector<uint8_t>(20 * kPack, 0);
    EXPECT_EQ(session->DecodeOneFrame(1, 0, 80, 60, kFrameBitmap << 16, &out), kDecRefused);
}

TEST_F(DecodeOneFrame, NeedsNavigationAndAFileSystemSession) {
    DecodeSession& bare = Session(1);
    // This is the fixture's own module, so freeing it leaves a session that is initialised but has
    // neither navigation nor a file-system session.
    ASSERT_EQ(bare.FreeDecodeResources(), 0);
    void* out = nullptr;
    EXPECT_EQ(bare.DecodeOneFrame(0, 0, 80, 60, kFrameBitmap << 16, &out), kDecRefused);
    // A failed close keeps the session, and the error in the record.
    session = &Allocated(1);
    fs.close_error = -7;
    // The file system's own code comes back unchanged, and the two checks below show that the
    // record survives for another attempt.
    EXPECT_EQ(session->FreeDecodeResources(), -7);
    EXPECT_EQ(static_cast<int32_t>(session->resource()->head.words[2]), -7);
    EXPECT_NE(session->resource()->fsSession, nullptr);
    fs.close_error = 0;
}

// The still buffer command decodes packs it is handed, without a session.
TEST_F(DecodeOneFrame, StillBufferCommand) {
    const std::vector<uint8_t> picture = disc.First(13);
    StillBufferRequest r{picture.data(), static_cast<int32_t>(picture.size()), 80, 60};
    Bitmap* out = nullptr;
    EXPECT_EQ(DecodeSession::DecodeStillBuffer(&r, &out), 0);
    ASSERT_NE(out, nullptr);
    // Takes ownership before out is used again for the second call.
    BitmapPtr got(out);
    EXPECT_TRUE(SameBitmap(*got, *still::DecodeStillBitmap(picture.data(), picture.size(), 80, 60, 3, nullptr)));
    r.size = 0;
    // Zero bytes count as success with no picture. Since out still holds the first bitmap's
    // address, the null check proves that the call wrote to it.
    EXPECT_EQ(DecodeSession::DecodeStillBuffer(&r, &out), 0);
    EXPECT_EQ(out, nullptr);
}

class DecodeSessionThreadsOneFrame : public DecodeOneFrame {};

// Single frames while another thread frees and allocates again: a read
// never goes through a closed file-system session.
TEST_F(DecodeSessionThreadsOneFrame, RacesFreeDecodeResources) {
    std::atomic<bool> done{false};
    std::atomic<int> decoded{0};
    std::thread engine([&] {
        for (int i = 0; i < 20; ++i) {
            // Let a decode through now and then, then pull the session away.
            const int before = decoded;
            // Waits at most 200 * 5 ms = 1 s a round, so the test still finishes if no decode gets
            // through.
            for (int wait = 0; wait < 200 && decoded == before; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            session->FreeDecodeResources();
            // The returned reference is dropped: writing it to session would race with the
            // decoding thread, which reads that pointer.
            Allocated(1);
        }
        done = true;
    });
    while (!done) {
        void* out = nullptr;
        const int32_t r = session->DecodeOneFrame(2, 0, 80, 60, kFrameBitmap << 16, &out);
        // Both answers are right, depending on whether the decode or the free came first.
        EXPECT_TRUE(r == 0 || r == kDecRefused) << r;
        if (r == 0) {
            ++decoded;
            delete static_cast<Bitmap*>(out);
        }
    }
    engine.join();
    std::lock_guard lk(fs.mu);
    EXPECT_FALSE(fs.read_without_session);
    // Without at least one success the run would pass without having exercised the race.
    EXPECT_GT(decoded.load(), 0);
}

}  // namespace
}  // namespace kiso::playback
