/*
 * Drives the stream output from delivered samples to the sectors it writes, with doubles in place
 * of the disc, the module, the viewer and the clock. Samples cut from test streams go through the
 * output's store to its worker, which writes VOBs into memory and reports VOBUs and the end of a
 * recording. Hooks, events and notifications share one log, so their order can be checked. As the
 * worker runs on its own, results are read after waiting for a count or for empty queues. The disc
 * double and the hooks are reached through globals, so one rig may exist at a time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "dvdvr/encoder/enc_stream_output.h"
#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/encoder/tests/test_support.h"

namespace kiso::vr {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Everything the stream output calls out to, in one ordered log.
struct CallLog {
    // Needed because the output's worker adds entries while the test thread reads them.
    std::mutex mu;
    std::vector<std::string> calls;
    void Add(std::string s) {
        std::lock_guard lk(mu);
        calls.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the caller can walk through it while further calls
    // are being logged.
    std::vector<std::string> Get() {
        std::lock_guard lk(mu);
        return calls;
    }
    // Whole entries are compared, so counting "vobu" does not include "notify-vobu".
    int Count(const std::string& s) {
        auto c = Get();
        return static_cast<int>(std::count(c.begin(), c.end(), s));
    }
};

// The disc's file-system table over memory: keeps each VOB, and can fail
// the create, the zero-sector write, or a later write with an error or short.
struct FsioDouble {
    struct Vob {
        std::vector<uint8_t> bytes;
        bool closed = false;
    };
    std::mutex mu;
    // Create hands out the address of a Vob as its handle. Holding each one by pointer keeps that
    // address valid when the vector grows.
    std::vector<std::unique_ptr<Vob>> vobs;
    int32_t create_error = 0;
    int32_t zero_write_error = 0;
    int fail_write = 0;  // the n-th data write fails (1-based)
    int32_t write_error = 0;  // with this error, or short without one
    // Runs on across all VOBs of one double. Zero-sector writes are not counted, so fail_write
    // refers to writes that carry data.
    int writes = 0;
    ::vr::PiStreamIoBlock block{};

    // Write and Close receive just the object handle, so the static functions find the double's
    // lock and settings through this pointer. A second instance would take it over.
    static inline FsioDouble* current = nullptr;

    FsioDouble() {
        current = this;
        block.fsDisc = this;
        block.fsio.CreateObject = &Create;
        block.fsio.WriteObject = &Write;
        block.fsio.CloseObject = &Close;
    }
    ~FsioDouble() { current = nullptr; }

    static void* Create(void*, int32_t kind, uint32_t* id, void*, int32_t* error, uint32_t*) {
        auto& f = *current;
        std::lock_guard lk(f.mu);
        *error = f.create_error;
        // A failed create adds no VOB. On success the id is the size after the push, so the first
        // VOB has id 1 and sits at index 0, which is why tests subtract 1 from an id.
        if (f.create_error || kind != 2) return nullptr;
        f.vobs.push_back(std::make_unique<Vob>());
        *id = static_cast<uint32_t>(f.vobs.size());
        return f.vobs.back().get();
    }
    static int32_t Write(void* object, const void* data, int32_t sectors, int32_t, int32_t* error, int32_t) {
        auto& f = *current;
        std::lock_guard lk(f.mu);
        auto* vob = static_cast<Vob*>(object);
        *error = 0;
        // This request carries no data and has its own error setting, which lets a test fail the
        // start without failing a data write.
        if (sectors == 0) {
            *error = f.zero_write_error;
            return 0;
        }
        // Counted before the comparison, so 8 fails the eighth data write. The default 0 matches
        // no write, as the count is at least 1 here.
        if (++f.writes == f.fail_write) {
            *error = f.write_error;
            if (f.write_error) return 0;
            // The sectors that fit are still stored and their number is returned with error 0. A
            // request for one sector therefore stores nothing and answers 0.
            sectors -= 1;  // short, without an error
        }
        const auto* p = static_cast<const uint8_t*>(data);
        vob->bytes.insert(vob->bytes.end(), p, p + static_cast<size_t>(sectors) * 2048);
        return sectors;
    }
    static int32_t Close(void* object, int32_t, int32_t) {
        auto& f = *current;
        std::lock_guard lk(f.mu);
        auto* vob = static_cast<Vob*>(object);
        vob->closed = true;
        // Answers the VOB's length in sectors of 2048 bytes.
        return static_cast<int32_t>(vob->bytes.size() / 2048);
    }
    std::vector<uint8_t> Bytes(size_t i) {
        std::lock_guard lk(mu);
        // A VOB that was not created gives empty bytes, so a size check fails and nothing is read
        // out of range.
        return i < vobs.size() ? vobs[i]->bytes : std::vector<uint8_t>{};
    }
};

// The hooks are plain function pointers and cannot carry a rig with them. They use this pointer
// without a null test, so it has to be set for as long as an output can call them.
CallLog* g_log = nullptr;
void Hook1(uint32_t cause, uint32_t frames, uint32_t) { g_log->Add("hook1 " + std::to_string(cause) + " " + std::to_string(frames)); }
void Hook2(uint32_t cause, uint32_t, uint32_t) { g_log->Add("hook2 " + std::to_string(cause)); }
void EventHook(uint32_t code, uint32_t, uint32_t) { g_log->Add("event " + std::to_string(code)); }

// Records what the output reports to the module. VOBU data and the end record are copied, because
// the event holds pointers to them.
struct ModuleDouble final : IEncEventTarget {
    CallLog* log;
    std::mutex mu;
    std::vector<EncVobuInfo> vobus;
    std::vector<uint32_t> vob_ids;
    EncRecordInfo record{};
    uint32_t cause = 0;
    int32_t OnEncEvent(const EncEventRecord& e) override {
        if (e.kind == kEventVobu) {
            std::lock_guard lk(mu);
            vobus.push_back(*static_cast<const EncVobuInfo*>(e.c));
            vob_ids.push_back(e.b);
            log->Add("vobu");
        } else if (e.kind == kEventEnded) {
            {
                std::lock_guard lk(mu);
                record = *static_cast<const EncRecordInfo*>(e.d);
                cause = e.a;
            }
            // Logged after record and cause are stored, so a test that has seen this entry can
            // read both.
            log->Add("stop-callback");
        }
        return 0;
    }
    size_t Vobus() {
        std::lock_guard lk(mu);
        return vobus.size();
    }
};

struct NotifyDouble final : IEncoderStreamNotify {
    CallLog* log;
    // Atomic because the output's worker counts while the test thread reads.
    std::atomic<int> formats{0}, samples{0};
    std::atomic<bool> info{false};
    void Format(const uint32_t* zero, const EncFormatInfo* f) override {
        EXPECT_EQ(zero[0] | zero[1], 0u);
        EXPECT_EQ(f->width, 720u);
        ++formats;
    }
    void Sample(media::IMediaSample*) override { ++samples; }
    void RecordInfo(const EncRecordInfo*) override { info = true; }
    void VobuWritten(const EncVobuInfo*) override { log->Add("notify-vobu"); }
    void RecordEnded() override { log->Add("record-ended"); }
};

// Connects one output to all doubles. The output is declared last and destroyed first, so no
// double goes away while the worker may still call it.
struct OutputRig {
    CallLog log;
    FsioDouble fsio;
    ModuleDouble module;
    NotifyDouble notify;
    clock::FakeClock clock;
    std::unique_ptr<CEncStreamOutput> out;

    // Without a clock of its own the store gets a null pointer in its options. The test that plays
    // back from the store passes a fake one and moves it by hand.
    explicit OutputRig(clock::Clock* store_clock = nullptr) {
        g_log = &log;
        module.log = &log;
        notify.log = &log;
        CEncStreamOutput::Options o;
        o.clock = &clock;
        o.idle_wait_ms = 2;
        o.store.writer_wait_ms = 2;
        o.store.clock = store_clock;
        o.store.poll_ms = 1;
        out = std::make_unique<CEncStreamOutput>(o);
        out->SetStreamIo(&fsio.block, nullptr);
        out->SetModule(&module);
        out->SetNotify(&notify);
        out->SetHooks({&Hook1, &Hook2, &EventHook});
    }
    ~OutputRig() {
        // The output has to be gone before g_log is cleared, since a hook called in between would
        // follow a null pointer.
        out.reset();
        g_log = nullptr;
    }
    // Delivers the samples from first up to but not including end, cut to the number there are.
    // Each pointer is copied and the copy detached, so the output is handed a reference of its own
    // and the vector keeps its samples for later checks.
    void Feed(const std::vector<ComPtr<IMediaSample>>& samples, size_t first = 0, size_t end = SIZE_MAX) {
        for (size_t i = first; i < std::min(end, samples.size()); ++i)
            out->DeliverSample(ComPtr<IMediaSample>(samples[i]).detach());
    }
    void Marker(uint32_t kind, uint32_t code) {
        // Static, so the allocator outlives the rigs whose queues hold its marker samples.
        static auto allocator = MakeAllocator(64, 16);
        out->DeliverSample(MarkerSample(allocator.get(), kind, code).detach());
    }
    // Waits until the worker has taken everything given so far.
    bool Drained() {
        // Empty queues mean that the last sample has been taken, not that its effects are visible.
        // Tests that need an effect wait for that as well.
        return WaitFor([&] {
            return out->Store().InputQueue().size() == 0 && out->Store().RecordingReader().Queue().size() == 0 &&
                   out->Store().ViewingReader().Queue().size() == 0;
        });
    }
};

// What ffprobe finds in a written VOB, in one run.
struct ProbeResult {
    // The -1 matches no real stream, so a VOB in which ffprobe finds no video fails the
    // comparison.
    int video_frames = -1;
    double video_start = -1;
    std::string aspect;
    int audio_channels = 0;
    int video_packets = 0;
    bool dts_in_order = true;
};

// Reads one value from a line of ffprobe's compact output. In "packet|codec_type=video|dts=45045"
// the key dts is found with its bar at 23, and 23 + 3 + 2 = 28 is where the value starts. For the
// last field no further bar is found, and substr then takes the rest of the line.
std::string Field(const std::string& line, const std::string& key) {
    const auto at = line.find("|" + key + "=");
    if (at == std::string::npos) return {};
    const auto from = at + key.size() + 2;
    return line.substr(from, line.find('|', from) - from);
}

ProbeResult ProbeVob(const std::string& path) {
    ProbeResult r;
    std::istringstream out(CommandOutput(
        "ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames,start_time,"
        "display_aspect_ratio,channels:packet=codec_type,dts -of compact '" + path + "' 2>/dev/null"));
    // Starts below zero so that a first time stamp of 0 counts as in order.
    long long last = -1;
    for (std::string line; std::getline(out, line);) {
        const std::string type = Field(line, "codec_type");
        // Audio packets are passed over, because the order of decoding times is followed within
        // the video stream.
        if (line.rfind("packet|", 0) == 0 && type == "video") {
            const std::string dts = Field(line, "dts");
            // Packets without a decoding time are left out, since stoll would throw on an empty or
            // "N/A" field.
            if (dts.empty() || dts == "N/A") continue;
            const long long v = std::stoll(dts);
            r.dts_in_order = r.dts_in_order && v >= last;
            last = v;
            ++r.video_packets;
        } else if (line.rfind("stream|", 0) == 0 && type == "video") {
            r.video_frames = std::atoi(Field(line, "nb_read_frames").c_str());
            r.video_start = std::atof(Field(line, "start_time").c_str());
            r.aspect = Field(line, "display_aspect_ratio");
        } else if (line.rfind("stream|", 0) == 0 && type == "audio") {
            r.audio_channels = std::atoi(Field(line, "channels").c_str());
        }
    }
    return r;
}

struct FixtureCase {
    const char* name;
    bool top;
    int coding;  // audio coding of the record
};

// Every fixture, fed as EncDump samples: VOBUs are written only when the
// next one begins, rebased to a first SCR of 90090, and ffprobe reads the
// VOB with the stream information and first video time of the record.
TEST(EncStreamOutput, FixturesRecordAsTheRecordSays) {
    // The version call prints nothing when the program is missing, and the test is then skipped
    // and does not fail.
    if (CommandOutput("ffprobe -version 2>/dev/null").empty()) GTEST_SKIP() << "ffprobe is not installed";
    for (const FixtureCase& c : {FixtureCase{"ntsc_cgop.mpg", true, 0}, FixtureCase{"mp2.mpg", false, 2},
                                 FixtureCase{"ac3.mpg", false, 0}, FixtureCase{"lpcm.mpg", false, 4}}) {
        SCOPED_TRACE(c.name);
        OutputRig rig;
        const auto s = CutStream(ReadFile(c.top ? TopTestData(c.name) : FixturePath(c.name)));
        // The last VOBU has no successor to complete it, so it is not written. Three starts, for
        // example, give two written VOBUs.
        const size_t vobus = s.vobu_start.size() - 1;
        ASSERT_EQ(rig.out->Start(0), 0);
        rig.Feed(s.samples);
        ASSERT_TRUE(WaitFor([&] { return rig.module.Vobus() == vobus; }));
        ASSERT_TRUE(rig.Drained());
        EXPECT_TRUE(rig.notify.info.load());
        // The record is read below without a further wait, so Stop must have delivered the end
        // event before it returns. The second call finds no recording and is refused.
        ASSERT_EQ(rig.out->Stop(kStopCauseRequest), 0);
        EXPECT_EQ(rig.out->Stop(kStopCauseRequest), kNotNow);

        const auto vob = rig.fsio.Bytes(0);
        const int written = PacksOf(s, 0, static_cast<size_t>(s.vobu_start.back()));
        ASSERT_EQ(vob.size(), static_cast<size_t>(written) * 2048);
        // The parser takes a pointer to writable bytes, so the const is cast away although the
        // pack is only read here.
        EXPECT_EQ(CPsPackParser(const_cast<uint8_t*>(vob.data())).Scr(), kScrStart);
        const EncRecordInfo rec = rig.module.record;
        EXPECT_EQ(rec.writtenSize, written);
        int fields = 0;
        for (const auto& v : rig.module.vobus) fields += v.fields;
        // Two fields make a frame of 3003 ticks at 90 kHz. With 30 fields the end lies 15 * 3003 =
        // 45045 ticks after the start.
        EXPECT_EQ(rec.endPtm[0], rec.startPtm[0] + 3003u * static_cast<uint32_t>(fields / 2));
        EXPECT_EQ(rec.video.compressionMode, 1);
        EXPECT_EQ(rec.video.resolution, 0);
        EXPECT_EQ(rec.audio.codingMode, c.coding);

        TempDir dir;
        const std::string path = dir / "vob.mpg";
        WriteFile(path, vob);
        const ProbeResult probe = ProbeVob(path);
        EXPECT_EQ(probe.video_frames, fields / 2);
        // ffprobe prints the start as rounded seconds, so going back to ticks needs a small
        // tolerance.
        EXPECT_NEAR(probe.video_start * 90000, rec.startPtm[0], 2.0);
        EXPECT_EQ(rec.video.aspectRatio, probe.aspect == "16:9" ? 1 : 0) << probe.aspect;
        // The record stores a code and not a number of channels: 1 stands for two channels, and
        // other numbers are expected as 0.
        EXPECT_EQ(rec.audio.numChannels, probe.audio_channels == 2 ? 1 : 0);
        EXPECT_TRUE(probe.dts_in_order);
        EXPECT_GT(probe.video_packets, 0);

        // The end of a recording is reported in a fixed order, with the second hook last. The
        // first hook gets the frames rounded up, so 31 fields would be reported as 16.
        const std::vector<std::string> order = {"hook1 2 " + std::to_string((fields + 1) / 2), "stop-callback",
                                                "record-ended", "hook2 2"};
        auto calls = rig.log.Get();
        ASSERT_GE(calls.size(), order.size());
        EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), order);
        EXPECT_EQ(rig.log.Count("vobu"), static_cast<int>(vobus));
        EXPECT_EQ(rig.log.Count("notify-vobu"), static_cast<int>(vobus));
    }
}

// A frame limit of 300 stops with cause 1 at the first VOBU that brings the
// fields to 600.
TEST(EncStreamOutput, FrameLimitStopsAtTheVobuReachingIt) {
    OutputRig rig;
    const auto s = CutStream(ReadFile(TopTestData("ntsc_cgop.mpg")), 5);
    ASSERT_EQ(rig.out->Start(300), 0);
    rig.Feed(s.samples);
    ASSERT_TRUE(WaitFor([&] { return rig.log.Count("stop-callback") == 1; }));
    EXPECT_EQ(rig.module.cause, kStopCauseFrameLimit);
    int fields = 0;
    for (size_t i = 0; i < rig.module.vobus.size(); ++i) {
        // Checked before the last VOBU is added. The sum must still be below 600 here and reach it
        // with that VOBU, which shows that the recording stopped neither early nor one VOBU late.
        if (i + 1 == rig.module.vobus.size()) EXPECT_LT(fields, 600);
        fields += rig.module.vobus[i].fields;
    }
    EXPECT_GE(fields, 600);
    EXPECT_EQ(rig.out->State(), kStateIdle);
}

// After a stop event with 0x8778002B the next five VOBU starts drop what was
// gathered; the first pack kept after the flush is marked discontinuous.
TEST(EncStreamOutput, DiscontinuityDropsFiveVobuStarts) {
    OutputRig rig;
    const auto s = CutStream(ReadFile(TopTestData("ntsc_cgop.mpg")));
    ASSERT_EQ(rig.out->Start(0), 0);
    // The marker ends the first recording before it has received any packs, but its VOB was
    // already created. The data checked below is therefore in the second VOB, at index 1.
    rig.Marker(kMarkerStopEvent, kCodeDiscontinuity);
    ASSERT_TRUE(WaitFor([&] { return rig.log.Count("stop-callback") == 1; }));
    // This code has no short cause of its own and arrives unchanged.
    EXPECT_EQ(rig.module.cause, kCodeDiscontinuity);
    ASSERT_EQ(rig.out->Start(0), 0);
    rig.Feed(s.samples);
    // The starts at index 0 to 4 each drop what came before them, so gathering begins with the
    // pack at start 4. Starts 5 and 6 then complete one VOBU each, which makes two.
    ASSERT_TRUE(WaitFor([&] { return rig.module.Vobus() == 2; }));
    ASSERT_TRUE(rig.Drained());
    // Checked again once the queues are empty, to show that no third VOBU followed.
    EXPECT_EQ(rig.module.Vobus(), 2u);
    const auto vob = rig.fsio.Bytes(1);
    EXPECT_EQ(vob.size(), static_cast<size_t>(PacksOf(s, s.vobu_start[4], s.vobu_start[6])) * 2048);
    // The output marks the delivered sample itself, which can be seen here because the vector
    // holds the same object.
    EXPECT_EQ(s.samples[s.vobu_start[4]]->IsDiscontinuity(), S_OK);
    EXPECT_EQ(CPsPackParser(const_cast<uint8_t*>(vob.data())).Scr(), kScrStart);
}

// An odd number of fields ends the record with the extension 150.
TEST(EncStreamOutput, OddFieldsEndWithExtension150) {
    OutputRig rig;
    auto bytes = ReadFile(TopTestData("ntsc_cgop.mpg"));
    // Make the first frame picture of the stream a field picture.
    for (size_t i = 0; i + 7 < bytes.size(); ++i) {
        // Looks for an MPEG-2 picture coding extension: start code 00 00 01 B5 with 8 in the next
        // four bits. The low two bits of the seventh byte give the picture structure, 3 for a
        // frame and 1 for a top field.
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB5 &&
            (bytes[i + 4] >> 4) == 8 && (bytes[i + 6] & 3) == 3) {
            // Two bits change and the length does not, so packs and start positions stay where
            // they were. A byte of 0xF3 becomes 0xF1.
            bytes[i + 6] = static_cast<uint8_t>((bytes[i + 6] & ~3) | 1);
            break;
        }
    }
    const auto s = CutStream(bytes);
    ASSERT_EQ(rig.out->Start(0), 0);
    // Ends just before the third VOBU start. The second start completes the first VOBU, and the
    // second VOBU stays unfinished, so the record covers one VOBU with an odd number of fields.
    rig.Feed(s.samples, 0, static_cast<size_t>(s.vobu_start[2]));
    ASSERT_TRUE(WaitFor([&] { return rig.module.Vobus() == 1; }));
    ASSERT_EQ(rig.out->Stop(kStopCauseRequest), 0);
    const int fields = rig.module.vobus[0].fields;
    ASSERT_EQ(fields % 2, 1);
    EXPECT_EQ(rig.module.record.endPtm[1], 150u);
    // A single field lasts half of 3003, or 1501.5 ticks. The whole part goes into the first word,
    // and the half tick becomes 150 of the 300 steps of 27 MHz in a 90 kHz tick. For 29 fields the
    // distance is 14 * 3003 + 1501 = 43543.
    EXPECT_EQ(rig.module.record.endPtm[0], rig.module.record.startPtm[0] + 3003u * (fields / 2) + 1501u);
}

// A first VOBU without audio leaves the information pending; the stamps of
// the VOB still never go back, the base being that of the first VOBU.
TEST(EncStreamOutput, InformationLateKeepsTheFirstBase) {
    OutputRig rig;
    auto bytes = ReadFile(TopTestData("ntsc_cgop.mpg"));
    auto s0 = CutStream(bytes);
    const size_t first_vobu_end = static_cast<size_t>(PacksOf(s0, 0, s0.vobu_start[1]));
    for (size_t i = 0; i < first_vobu_end; ++i) {
        uint8_t* pack = bytes.data() + i * 2048;
        CPsPackParser parser(pack);
        // The stream id is the fourth byte of the PES header, after 00 00 01. The packet length
        // stays as it is, so the pack can still be parsed.
        if (parser.StreamId() == 0xBD) pack[parser.PesOffset() + 3] = 0xBE;  // audio becomes padding
    }
    const auto s = CutStream(bytes);
    ASSERT_EQ(rig.out->Start(0), 0);
    rig.Feed(s.samples);
    ASSERT_TRUE(WaitFor([&] { return rig.module.Vobus() == 6; }));
    EXPECT_TRUE(rig.notify.info.load());
    ASSERT_EQ(rig.out->Stop(kStopCauseRequest), 0);
    const auto vob = rig.fsio.Bytes(0);
    uint32_t last = 0;
    // Goes through the VOB pack by pack. If the base were taken again when the information
    // arrives, the clock values would fall back at that point.
    for (size_t off = 0; off + 2048 <= vob.size(); off += 2048) {
        const uint32_t scr = CPsPackParser(const_cast<uint8_t*>(vob.data() + off)).Scr();
        EXPECT_GE(scr, last) << off / 2048;
        last = scr;
    }
    EXPECT_EQ(CPsPackParser(const_cast<uint8_t*>(vob.data())).Scr(), kScrStart);
}

// Write faults: what the start answers, what stops the recording and with
// which cause, and that no VOBU is announced that is not wholly written.
TEST(EncStreamOutput, WriteFaults) {
    struct Case {
        const char* name;
        int32_t create_error, zero_error;
        int fail_write;
        int32_t write_error;
        int32_t start_result;
        uint32_t cause;
        size_t announced;
    };
    // The first two rows fail inside Start, which returns the disc's error itself. The other two
    // fail in the worker, where an error code becomes the stop cause as it is, and a short write
    // without a code becomes the disk error cause.
    const Case cases[] = {
        {"create fails", -7, 0, 0, 0, -7, 0, 0},
        {"zero-sector write fails", 0, -9, 0, 0, -9, 0, 0},
        {"write error", 0, 0, 8, -11, 0, static_cast<uint32_t>(-11), 1},
        {"short write", 0, 0, 8, 0, 0, kStopCauseDiskError, 1},
    };
    const auto s = CutStream(ReadFile(TopTestData("ntsc_cgop.mpg")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputRig rig;
        rig.fsio.create_error = c.create_error;
        rig.fsio.zero_write_error = c.zero_error;
        rig.fsio.fail_write = c.fail_write;
        rig.fsio.write_error = c.write_error;
        EXPECT_EQ(rig.out->Start(0), c.start_result);
        if (c.start_result != 0) {
            EXPECT_EQ(rig.out->State(), kStateIdle);
            // A failed create leaves no VOB behind. After a failed zero-sector write the VOB
            // exists and must have been closed again.
            if (!rig.fsio.vobs.empty()) EXPECT_TRUE(rig.fsio.vobs[0]->closed);
            continue;
        }
        rig.Feed(s.samples);
        ASSERT_TRUE(WaitFor([&] { return rig.log.Count("stop-callback") == 1; })) << ::testing::PrintToString(rig.log.Get()) << " writes " << rig.fsio.writes << " state " << rig.out->State() << " in " << rig.out->Store().InputQueue().size() << " rec " << rig.out->Store().RecordingReader().Queue().size();
        EXPECT_EQ(rig.module.cause, c.cause);
        // The VOBU in which the write failed is partly on the disc but must not be announced,
        // neither to the module nor to the viewer.
        EXPECT_EQ(rig.module.Vobus(), c.announced);
        EXPECT_EQ(rig.log.Count("notify-vobu"), static_cast<int>(c.announced));
        EXPECT_EQ(rig.out->State(), kStateIdle);
        // The eighth write falls in the second VOBU: the first is announced whole.
        EXPECT_EQ(rig.module.vobus[0].packs, PacksOf(s, s.vobu_start[0], s.vobu_start[1]));
    }
}

// The viewing path: packs only while viewing is on, markers as they say,
// and the event hook for kind 6.
TEST(EncStreamOutput, ViewingPath) {
    OutputRig rig;
    const auto s = CutStream(ReadFile(TopTestData("ntsc_cgop.mpg")));
    rig.Feed(s.samples, 0, 3);
    ASSERT_TRUE(rig.Drained());
    EXPECT_EQ(rig.notify.samples.load(), 0);
    rig.Marker(kMarkerViewingOn, 0);
    rig.Feed(s.samples, 3, 5);
    rig.Marker(kMarkerViewer1, 0);
    rig.Marker(kMarkerEvent, 77);
    // The event marker was delivered last, so its hook call shows that the packs and markers
    // before it have been handled.
    ASSERT_TRUE(WaitFor([&] { return rig.log.Count("event 77") == 1; }));
    // Three packs came before viewing was switched on and are not counted. The two fed afterwards
    // are, with one more sample for the markers.
    EXPECT_EQ(rig.notify.samples.load(), 3);
    const int formats = rig.notify.formats.load();
    rig.Marker(kMarkerViewingOff, 0);
    rig.Feed(s.samples, 5, 6);
    // Switching viewing off leads to at least one more format call, which shows that the marker
    // has been handled. The pack fed after it must not raise the sample count.
    ASSERT_TRUE(WaitFor([&] { return rig.notify.formats.load() >= formats + 1; }));
    ASSERT_TRUE(rig.Drained());
    EXPECT_EQ(rig.notify.samples.load(), 3);
}

// Recording from the time-shift store: the recording reader plays the
// segment back as time goes on, and the VOBs hold what was announced.
TEST(EncStreamOutputThreads, RecordsFromTheStore) {
    // Time in the store moves only when the test advances this clock, so playback does not depend
    // on the speed of the machine.
    clock::FakeClock store_clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
    OutputRig rig(&store_clock);
    TempDir dir;
    auto allocator = MakeAllocator(1, 2048);
    ASSERT_EQ(rig.out->ConfigureStore(dir / "", allocator.get(), 64, 50), S_OK);
    uint32_t on = 1;
    ASSERT_EQ(rig.out->StoreMode(&on), 1);
    const auto s = CutStream(ReadFile(TopTestData("ntsc_cgop.mpg")));
    rig.Feed(s.samples, 0, static_cast<size_t>(s.vobu_start[1]));
    // The store must be active before Start, so that the recording takes its packs from the
    // store's reader.
    ASSERT_TRUE(WaitFor([&] { return rig.out->Store().Active(); }));
    ASSERT_TRUE(rig.Drained());
    ASSERT_EQ(rig.out->Start(0), 0);
    // Mode and shift are refused while a recording reads from the store.
    EXPECT_EQ(rig.out->StoreMode(&on), kNotNow);
    EXPECT_EQ(rig.out->SetShift(2, 5), kNotNow);
    rig.Feed(s.samples, static_cast<size_t>(s.vobu_start[1]));
    // Each pass moves the store's time on by 100 ms and gives the worker 2 ms of real time. The
    // loop ends at three VOBUs or after 10 s of store time.
    for (int i = 0; i < 100 && rig.module.Vobus() < 3; ++i) {
        store_clock.Advance(100ms);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(rig.module.Vobus(), 3u);
    ASSERT_TRUE(WaitFor([&] { return rig.out->Store().RecordingReader().Queue().size() == 0; }));
    int32_t position = 0;
    EXPECT_EQ(rig.out->Position(2, &position), S_OK);
    EXPECT_GE(position, 0);
    EXPECT_EQ(rig.out->Position(3, &position), E_FAIL);
    rig.out->Stop(kStopCauseRequest);
    // Taken after Stop has returned, because the end event locks the same mutex and would wait on
    // this thread if it were held across the call.
    std::lock_guard lk(rig.module.mu);
    int packs = 0;
    // Only the VOBUs of the last VOB are added up, since that VOB's bytes are the ones compared
    // below.
    for (size_t i = 0; i < rig.module.vobus.size(); ++i)
        if (rig.module.vob_ids[i] == rig.module.vob_ids.back()) packs += rig.module.vobus[i].packs;
    const auto vob = rig.fsio.Bytes(rig.module.vob_ids.back() - 1);
    EXPECT_EQ(vob.size(), static_cast<size_t>(packs) * 2048);
    EXPECT_EQ(CPsPackParser(const_cast<uint8_t*>(vob.data())).Scr(), kScrStart);
}

// Starts and stops from another thread amid deliveries, mode switches and
// emergency stops amid a run: every VOB holds exactly its announced VOBUs.
TEST(EncStreamOutputThreads, StopsAndModeSwitchesAmidARun) {
    OutputRig rig;
    TempDir dir;
    auto allocator = MakeAllocator(1, 2048);
    ASSERT_EQ(rig.out->ConfigureStore(dir / "", allocator.get(), 64, 4), S_OK);
    const auto s = CutStream(ReadFile(TopTestData("ntsc_cgop.mpg")), 6);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            // The results of the calls in this loop are not checked. Whether a start or stop is
            // accepted depends on what the deliveries have caused by then.
            rig.out->Start(0);
            std::this_thread::sleep_for(1ms);
            rig.out->Stop(kStopCauseRequest);
            // Every third round asks for mode 2 and the others for 0, so the mode changes back and
            // forth during the run.
            uint32_t mode = i % 3 == 0 ? 2 : 0;
            rig.out->StoreMode(&mode);
            if (i % 7 == 0) rig.out->EmergencyStop();
            uint32_t vob = 0;
            int32_t frames = 0;
            rig.out->Status(&vob, &frames);
        }
    });
    for (size_t i = 0; i < s.samples.size(); ++i) {
        rig.out->DeliverSample(ComPtr<IMediaSample>(s.samples[i]).detach());
        // Spreads the deliveries over many rounds of the control thread, so that its calls fall at
        // different points of the stream.
        if (i % 8 == 0) std::this_thread::sleep_for(1ms);
    }
    done = true;
    control.join();
    // The control thread may have left a recording running. If there is none, the refusal does no
    // harm.
    rig.out->Stop(kStopCauseRequest);
    ASSERT_TRUE(rig.Drained());
    // With the output gone no further calls come in, so the lists below can be read without their
    // locks.
    rig.out.reset();
    std::map<uint32_t, int> announced;
    for (size_t i = 0; i < rig.module.vobus.size(); ++i) announced[rig.module.vob_ids[i]] += rig.module.vobus[i].packs;
    for (size_t v = 0; v < rig.fsio.vobs.size(); ++v) {
        EXPECT_TRUE(rig.fsio.vobs[v]->closed) << v;
        // A VOB without announced VOBUs gets 0 from the map and must therefore be empty. VOB ids
        // start at 1, hence v + 1.
        EXPECT_EQ(rig.fsio.vobs[v]->bytes.size(), static_cast<size_t>(announced[static_cast<uint32_t>(v + 1)]) * 2048)
            << v;
    }
}

TEST(EncStreamOutput, StopCodeMapping) {
    // Three codes have short causes of their own. A code without one, such as 0x87780028, is
    // returned as it came.
    EXPECT_EQ(MapStopCode(0x87780006), kStopCauseDiskError);
    EXPECT_EQ(MapStopCode(0x8778001F), 4u);
    EXPECT_EQ(MapStopCode(0x87780027), 2u);
    EXPECT_EQ(MapStopCode(0x87780028), 0x87780028u);
}

}  // namespace
}  // namespace kiso::vr
