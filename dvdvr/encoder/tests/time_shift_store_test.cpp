#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "dvdvr/encoder/tests/test_support.h"
#include "dvdvr/encoder/time_shift_store.h"
#include "dvdvr/plugcommon/video_timing.h"

namespace kiso::vr {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int64_t kStartMs = 1'700'000'000'000;  // a whole second

std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Fails creates or writes after a number of successful ones.
class FailingFiles final : public TimeShiftFiles {
public:
    int creates_left = 1 << 30;
    int writes_left = 1 << 30;
    int Create(const std::string& path) override {
        return creates_left-- > 0 ? TimeShiftFiles::Create(path) : -1;
    }
    bool Write(int fd, const void* data, size_t length) override {
        return writes_left-- > 0 && TimeShiftFiles::Write(fd, data, length);
    }
};

struct StoreRig {
    TempDir dir;
    clock::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(kStartMs))};
    FailingFiles files;
    std::unique_ptr<CTimeShiftStore> store;
    ComPtr<MemAllocator> module_allocator = MakeAllocator(1, 2048);
    ComPtr<MemAllocator> markers = MakeAllocator(8, 16);

    StoreRig() {
        CTimeShiftStore::Options o;
        o.clock = &clock;
        o.files = &files;
        o.start_writer = false;
        store = std::make_unique<CTimeShiftStore>(o);
    }
    std::string Folder() const { return dir / ""; }
    void Configure(int32_t packs = 100000, int32_t max = 50) {
        ASSERT_EQ(store->Configure(Folder(), module_allocator.get(), packs, max), S_OK);
    }
    void On(uint32_t mode) { ASSERT_EQ(store->SetMode(&mode), static_cast<int32_t>(mode)); }
    // Feeds samples and runs the writer until the input is empty.
    void Feed(const std::vector<ComPtr<IMediaSample>>& samples, size_t first = 0, size_t end = SIZE_MAX) {
        for (size_t i = first; i < std::min(end, samples.size()); ++i) {
            store->Input(ComPtr<IMediaSample>(samples[i]).detach());
            store->WriterPass(0);
        }
        while (store->InputQueue().size() > 0) store->WriterPass(0);
    }
    // A run of the store over the whole fixture, its last VOBU not yet indexed.
    void RecordOneStream();
    void Pump(int passes = 1) {
        for (int i = 0; i < passes; ++i) store->WriterPass(0);
    }
    // What reached a reader: pack counts and markers {kind, code}.
    struct Taken {
        int packs = 0;
        std::vector<std::pair<uint32_t, uint32_t>> markers;
    };
    static Taken Take(CTimeShiftReader& reader) {
        Taken t;
        ComPtr<IMediaSample> s;
        while (reader.Queue().Get(&s, 0) == media::QueueWait::Ok) {
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            const int32_t n = s->GetActualDataLength();
            if (n >= 2048) {
                t.packs += n / 2048;
            } else {
                auto w = [&](int i) { return uint32_t(p[i] | p[i + 1] << 8 | p[i + 2] << 16 | uint32_t(p[i + 3]) << 24); };
                t.markers.emplace_back(w(4), w(8));
            }
        }
        return t;
    }
};

StreamSamples Cgop(int copies = 1) { return CutStream(ReadFile(TopTestData("ntsc_cgop.mpg")), copies); }

void StoreRig::RecordOneStream() {
    Configure();
    On(2);
    Feed(Cgop().samples);
}

std::vector<TsiEntry> ReadEntries(const std::string& path, TsiHeader* header = nullptr) {
    const auto bytes = ReadFile(path);
    std::vector<TsiEntry> out;
    if (bytes.size() >= TsiHeader::kSize && header) *header = TsiHeader::Read(bytes.data());
    for (size_t off = TsiHeader::kSize; off + TsiEntry::kSize <= bytes.size(); off += TsiEntry::kSize)
        out.push_back(TsiEntry::Read(&bytes[off]));
    return out;
}

TEST(TimeShiftStore, OffPassesEverySampleToBothReaders) {
    StoreRig rig;
    auto s = Cgop();
    rig.Feed(s.samples);
    EXPECT_EQ(StoreRig::Take(rig.store->RecordingReader()).packs, 304);
    EXPECT_EQ(StoreRig::Take(rig.store->ViewingReader()).packs, 304);
    EXPECT_EQ(rig.store->RecordingReader().Position(), -1);
}

// A run writes one segment named by the current second, flagged as the
// first of its run, indexing every finished VOBU; kind-4 markers are not
// kept, others are, and come back out of the reader at their place.
TEST(TimeShiftStore, RunWritesIndexedSegment) {
    StoreRig rig;
    rig.Configure();
    rig.On(2);
    auto s = Cgop();
    rig.Feed(s.samples, 0, s.vobu_start[2]);
    rig.store->Input(MarkerSample(rig.markers.get(), 4, 0).detach());
    rig.store->Input(MarkerSample(rig.markers.get(), 6, 0x1234).detach());
    rig.Feed(s.samples, s.vobu_start[2]);
    ASSERT_TRUE(rig.store->Active());
    const std::string name = Hex8(static_cast<uint32_t>(kStartMs / 1000));
    ASSERT_EQ(rig.store->Segments(), std::vector<uint32_t>{static_cast<uint32_t>(kStartMs / 1000)});
    TsiHeader header;
    const auto entries = ReadEntries(rig.dir / (name + ".TSI"), &header);
    EXPECT_EQ(header.flags, 1u);
    EXPECT_EQ(header.startMs, kStartMs);
    ASSERT_EQ(entries.size(), s.vobu_start.size() - 1);
    for (size_t v = 0; v + 1 < s.vobu_start.size(); ++v) {
        const int packs = PacksOf(s, s.vobu_start[v], s.vobu_start[v + 1]);
        EXPECT_EQ(entries[v].packs, packs) << v;
        EXPECT_EQ(entries[v].filePacks, packs + (v == 1 ? 1 : 0)) << v;  // the kept marker
        EXPECT_GT(entries[v].fields, 0) << v;
    }
    EXPECT_EQ(fs::file_size(rig.dir / (name + ".TSV")), (304u + 1) * 2048);

    // The viewing reader from the start of the store (a seek starts at the
    // first VOBU after the time sought): as the clock runs on, every later
    // indexed VOBU comes out, with the kept marker at its place.
    StoreRig::Take(rig.store->ViewingReader());  // what it took live
    rig.store->ViewingReader().SetShift(60);
    rig.clock.Advance(60s);
    for (int i = 0; i < 40; ++i) {
        rig.clock.Advance(100ms);
        rig.Pump();
    }
    auto taken = StoreRig::Take(rig.store->ViewingReader());
    int indexed = 0;
    for (size_t e = 1; e < entries.size(); ++e) indexed += entries[e].packs;
    EXPECT_EQ(taken.packs, indexed);
    EXPECT_NE(std::find(taken.markers.begin(), taken.markers.end(), std::make_pair(6u, 0x1234u)), taken.markers.end());
    EXPECT_EQ(std::count(taken.markers.begin(), taken.markers.end(), std::make_pair(4u, 0u)), 0);
    // The first segment of a run announces itself.
    EXPECT_NE(std::find(taken.markers.begin(), taken.markers.end(), std::make_pair(1u, kCodeRunStart)),
              taken.markers.end());
}

// A reader at no delay hands a VOBU out only once real time has come within
// 200 ms of the VOBU's time in its segment.
TEST(TimeShiftStore, ReaderWaitsUntilWithin200MsOfTheVobu) {
    StoreRig rig;
    rig.RecordOneStream();
    StoreRig::Take(rig.store->RecordingReader());
    const auto entries = ReadEntries(rig.dir / (Hex8(kStartMs / 1000) + ".TSI"));
    // The reader took the first VOBU as it was indexed; the second is due
    // 200 ms before its time.
    const int64_t due = ProcessVideoTiming().Ms(entries[0].fields / 2) - 200;
    rig.clock.Advance(std::chrono::milliseconds(due - 1));
    rig.Pump(3);
    EXPECT_EQ(StoreRig::Take(rig.store->RecordingReader()).packs, 0);
    rig.clock.Advance(1ms);
    rig.Pump(1);
    EXPECT_EQ(StoreRig::Take(rig.store->RecordingReader()).packs, entries[1].packs);
    EXPECT_EQ(rig.store->RecordingReader().Position(), 0);
}

// Rotation keeps at most maximum - 1 segments; a gap of more than 500 ms
// between two segments is jumped over by a reader.
TEST(TimeShiftStore, RotationAndGapBetweenRuns) {
    StoreRig rig;
    rig.Configure(60, 8);  // a new segment about every second VOBU
    rig.On(2);
    auto s = Cgop(3);
    rig.Feed(s.samples);
    EXPECT_EQ(rig.store->Segments().size(), 7u);
    int pairs = 0;
    for (const auto& e : fs::directory_iterator(rig.Folder())) pairs += e.path().extension() == ".TSI";
    EXPECT_EQ(pairs, 7);

    // A second run a minute later; the first ends at the next VOBU start.
    uint32_t off = 0;
    EXPECT_EQ(rig.store->SetMode(&off), 0);
    rig.Feed(Cgop().samples, 0, 1);
    EXPECT_FALSE(rig.store->Active());
    const auto first_run = rig.store->Segments();
    rig.clock.Advance(60s);
    rig.On(2);
    auto second = Cgop();
    rig.Feed(second.samples);
    const auto all = rig.store->Segments();
    ASSERT_EQ(all.size(), 7u);  // rotation dropped the oldest
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](uint32_t n) { return n >= kStartMs / 1000 + 60; }), 4);
    EXPECT_EQ(all[all.size() - 4], static_cast<uint32_t>(kStartMs / 1000 + 60));

    // A reader behind plays the first run's last segments, then jumps the gap.
    auto& reader = rig.store->ViewingReader();
    const int64_t behind = kStartMs + 60000 - int64_t{all[all.size() - 5]} * 1000 + 1000;
    reader.SetShift(static_cast<int32_t>(behind / 1000));
    for (int i = 0; i < 100 && reader.ShiftMs() >= behind - 1000; ++i) {
        rig.clock.Advance(100ms);
        rig.Pump();
        StoreRig::Take(reader);
    }
    EXPECT_LT(reader.ShiftMs(), 10000);
}

// Mode changes: 1 -> 2 refused; switching on with 1 deletes the store's
// segments but nothing else of the folder; without a folder nothing is on.
TEST(TimeShiftStore, ModesAndClearingTheFolder) {
    StoreRig rig;
    uint32_t one = 1, two = 2, three = 3;
    EXPECT_EQ(rig.store->SetMode(&one), kTimeShiftRefused);  // not configured
    EXPECT_EQ(rig.store->Configure(rig.dir / "missing", rig.module_allocator.get(), 100, 50), E_FAIL);
    for (const char* f : {"0000ABCD.TSV", "0000ABCD.TSI", "notes.TSV", "notes.TSI", "1234567.TSI", "ABCDEFGH.TSI"})
        WriteFile(rig.dir / f, {1, 2, 3});
    rig.Configure();
    EXPECT_EQ(rig.store->Segments(), std::vector<uint32_t>{0xABCD});
    EXPECT_EQ(rig.store->SetMode(&three), kTimeShiftRefused);
    EXPECT_EQ(rig.store->SetMode(&one), 1);
    EXPECT_EQ(rig.store->SetMode(&two), kTimeShiftRefused);
    EXPECT_EQ(rig.store->SetMode(nullptr), 1);
    EXPECT_FALSE(fs::exists(rig.dir / "0000ABCD.TSV"));
    EXPECT_FALSE(fs::exists(rig.dir / "0000ABCD.TSI"));
    for (const char* f : {"notes.TSV", "notes.TSI", "1234567.TSI", "ABCDEFGH.TSI"})
        EXPECT_TRUE(fs::exists(rig.dir / f)) << f;
    EXPECT_TRUE(rig.store->Segments().empty());
}

// A run that starts within the second of a listed segment (or after the
// clock was set back) takes the next free name instead of writing over it.
TEST(TimeShiftStore, NewSegmentNeverOverwritesAListedOne) {
    StoreRig rig;
    const uint32_t now = static_cast<uint32_t>(kStartMs / 1000);
    const std::vector<uint8_t> kept(100, 7);
    WriteFile(rig.dir / (Hex8(now) + ".TSV"), kept);
    WriteFile(rig.dir / (Hex8(now) + ".TSI"), kept);
    rig.RecordOneStream();
    EXPECT_EQ(rig.store->Segments(), (std::vector<uint32_t>{now, now + 1}));
    EXPECT_EQ(ReadFile(rig.dir / (Hex8(now) + ".TSV")), kept);
    EXPECT_EQ(ReadFile(rig.dir / (Hex8(now) + ".TSI")), kept);
}

// A failing file layer ends the run: both readers get the stop marker, and
// what follows passes through instead of being lost.
TEST(TimeShiftStore, DiskFailureEndsTheRunWithTheStopMarker) {
    struct Case {
        const char* name;
        int creates, writes;
    };
    for (const Case& c : {Case{"create", 1, 1 << 30}, Case{"first write", 2, 0}, Case{"later write", 2, 20}}) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        rig.files.creates_left = c.creates;
        rig.files.writes_left = c.writes;
        rig.Configure();
        rig.On(2);
        auto s = Cgop();
        rig.Feed(s.samples);
        EXPECT_FALSE(rig.store->Active());
        EXPECT_EQ(rig.store->Mode(), 0u);
        for (auto* reader : {&rig.store->RecordingReader(), &rig.store->ViewingReader()}) {
            auto taken = StoreRig::Take(*reader);
            EXPECT_NE(std::find(taken.markers.begin(), taken.markers.end(),
                                std::make_pair(kMarkerStopEvent, kCodeTimeShiftDiskError)),
                      taken.markers.end());
            EXPECT_GT(taken.packs, 0);
        }
    }
}

// Index files are read back as untrusted: a cut or damaged one gives fewer
// entries, never a read past what is there.
TEST(TimeShiftStore, CutOrGarbageIndexReadsAsFewerEntries) {
    StoreRig rig;
    rig.RecordOneStream();
    uint32_t off = 0;
    rig.store->SetMode(&off);
    rig.Feed(Cgop().samples, 0, 1);
    const std::string tsi = rig.dir / (Hex8(kStartMs / 1000) + ".TSI");
    const auto entries = ReadEntries(tsi);
    ASSERT_EQ(entries.size(), 7u);
    uint32_t whole = 0;
    ASSERT_EQ(rig.store->SegmentQuery(nullptr, &whole), S_OK);
    int fields = 0;
    for (const auto& e : entries) fields += e.fields;
    EXPECT_EQ(whole, static_cast<uint32_t>(ProcessVideoTiming().Ms(fields / 2)));

    auto bytes = ReadFile(tsi);
    bytes.resize(TsiHeader::kSize + 3 * TsiEntry::kSize + 4);  // cut inside the fourth entry
    WriteFile(tsi, bytes);
    uint32_t cut = 0;
    rig.store->SegmentQuery(nullptr, &cut);
    EXPECT_EQ(cut, static_cast<uint32_t>(ProcessVideoTiming().Ms((entries[0].fields + entries[1].fields +
                                                                   entries[2].fields) / 2)));
    WriteFile(tsi, {1, 2, 3});
    rig.store->SegmentQuery(nullptr, &cut);
    EXPECT_EQ(cut, 0u);

    // Garbage claiming huge VOBUs: the reader hands out what the TSV holds.
    std::vector<uint8_t> garbage(TsiHeader::kSize + 4 * TsiEntry::kSize, 0xFF);
    TsiHeader{0, kStartMs}.Write(garbage.data());
    WriteFile(tsi, garbage);
    rig.Configure();
    rig.On(2);
    auto& reader = rig.store->ViewingReader();
    reader.SetShift(3600);
    rig.clock.Advance(3600s);
    rig.Feed(Cgop().samples);
    for (int i = 0; i < 20; ++i) rig.store->WriterPass(0);
    EXPECT_LE(StoreRig::Take(reader).packs, 305 + 304);
}

// The free-space rule lowers the maximum, never below the segment being
// written and one more.
TEST(TimeShiftStore, FreeSpaceLimitsTheSegmentCount) {
    StoreRig rig;
    rig.Configure(1 << 30, 50);  // 2 TiB per file fits nowhere
    EXPECT_EQ(rig.store->MaxFiles(), 2);
}

// ffprobe reads a segment file as the program stream it is.
TEST(TimeShiftStore, SegmentFileIsAProgramStream) {
    StoreRig rig;
    rig.RecordOneStream();
    const std::string tsv = rig.dir / (Hex8(kStartMs / 1000) + ".TSV");
    const std::string out = CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + tsv + "'");
    if (out.empty()) GTEST_SKIP() << "ffprobe is not installed";
    EXPECT_NE(out.find("mpeg2video"), std::string::npos) << out;
    EXPECT_NE(out.find("ac3"), std::string::npos) << out;
}

}  // namespace
}  // namespace kiso::vr
