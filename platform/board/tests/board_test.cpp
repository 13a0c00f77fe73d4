// The simulated board: stations, the program stream it delivers (checked
// with ffprobe), looped files, raw outputs, source switches and injected
// faults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/board/carriers.h"
#include "platform/board/pack_stamps.h"
#include "platform/board/sim_board.h"
#include "platform/media/program_stream.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"

namespace kiso::board {
namespace {

using namespace std::chrono_literals;
namespace ps = kiso::media::ps;

// Everything the board delivered, kept under a lock.
struct Recorder {
    // Guards all the fields below, as the board's callbacks fill them while the test's thread
    // waits and reads.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint8_t> stream;
    // One flag for each chunk delivered, not for each pack.
    std::vector<bool> discontinuity;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> pictures;
    std::vector<int64_t> sound_times;
    size_t sound_bytes = 0;
    bool keep_pictures = true;

    // The callbacks hold `this`, so the board must be stopped before the recorder goes. The tests
    // declare the recorder after the board, which means it is destroyed first. With `raw` false
    // only the program stream is recorded.
    void Attach(Board& b, bool raw) {
        b.Subscribe(Output::Program, [this](const Chunk& c) {
            std::lock_guard lock(mu);
            stream.insert(stream.end(), c.data, c.data + c.size);
            discontinuity.push_back(c.discontinuity);
            cv.notify_all();
        });
        if (!raw) return;
        b.Subscribe(Output::Video, [this](const Chunk& c) {
            std::lock_guard lock(mu);
            // Without keep_pictures the entry is a zero-filled buffer of the same size, so sizes
            // and counts can still be checked but contents cannot.
            pictures.emplace_back(c.time, keep_pictures ? std::vector<uint8_t>(c.data, c.data + c.size)
                                                         : std::vector<uint8_t>(c.size));
            cv.notify_all();
        });
        // Sound wakes no waiter; the other two outputs do, and the tests' predicates watch those.
        b.Subscribe(Output::Audio, [this](const Chunk& c) {
            std::lock_guard lock(mu);
            sound_times.push_back(c.time);
            sound_bytes += c.size;
        });
    }
    size_t Packs() {
        std::lock_guard lock(mu);
        // Rounds down, so a pack not yet complete is not counted.
        return stream.size() / kPackSize;
    }
    // Waits (bounded) until the predicate holds.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds bound = 20s) {
        // The predicate runs with this lock held, so it reads the fields directly. It must not
        // call Packs(), which would lock the same mutex again from the same thread.
        std::unique_lock lock(mu);
        return cv.wait_for(lock, bound, pred);
    }
};

// Options for quick tests: delivery not paced to real time, and no settling time after tuning. The
// signal test sets its own settling time on top of these.
SimOptions FastOptions(const std::string& folder) {
    SimOptions o;
    o.folder = folder;
    o.real_time = false;
    o.settle_ms = 0;
    return o;
}

std::string WriteStream(const std::string& folder, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + "/out.mpg";
    // The temporary stream closes the file at the end of this statement, so ffprobe finds it
    // complete.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // A missing file gives an empty vector rather than an error; the caller's size check catches
    // it.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The video elementary stream of whole packs.
std::vector<uint8_t> VideoBytes(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> out;
    // Joins the payloads of the video packets, because a start code can be split between two
    // packets and would be missed by a search pack by pack.
    ps::ForEachPes(stream.data(), stream.size(), [&](const ps::PesPacket& p) {
        if (p.kind == ps::StreamKind::Video) out.insert(out.end(), p.payload, p.payload + p.payload_size);
    });
    return out;
}

TEST(BoardStations, CarriersWithinOneMegahertzAreStations) {
    const auto& all = DefaultStations();
    struct Case {
        uint32_t khz;
        bool station;
        int channel;
    };
    // 92200 is 950 kHz above the carrier at 91250 and still finds it, while 94250 is 3 MHz from
    // the carriers on both sides and finds none.
    for (const Case& c : {Case{91250, true, 1}, Case{92200, true, 1}, Case{94250, false, 0},
                          Case{765250, true, 62}, Case{471250, true, 13}, Case{165250, true, 22},
                          Case{900000, false, 0}}) {
        const auto s = FindStation(all, c.khz);
        EXPECT_EQ(s.has_value(), c.station) << c.khz;
        if (s && c.channel != 0) {
            EXPECT_EQ(s->channel, c.channel) << c.khz;
        }
    }
    // Strictly rising, so the table holds no carrier twice.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].carrier_khz, all[i].carrier_khz);
}

TEST(BoardStations, ListNarrowsAndMarksSound) {
    std::vector<std::string> errors;
    // Covers each kind of line: a full comment, a comment after an entry, an entry without a sound
    // word (which becomes stereo), and three that are refused without stopping the rest.
    const auto list = ParseStations("91250 mono\n# comment\n97250 bilingual # sub too\n103250\n94250\nabc\n"
                                    "109250 loud\n",
                                    &errors);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].sound, StationSound::Mono);
    EXPECT_EQ(list[1].sound, StationSound::Bilingual);
    EXPECT_EQ(list[2].sound, StationSound::Stereo);
    EXPECT_EQ(errors.size(), 3u);  // no carrier near 94250, not a number, unknown sound

    testing::TempHome home;
    // Written before the board is created. The file takes the place of the default list, so 91250,
    // a station by default, has no signal below.
    std::ofstream(home.path() + "/stations") << "97250 bilingual\n";
    SimBoard board(FastOptions(home.path()));
    ASSERT_EQ(board.Init(), kOk);
    ASSERT_EQ(board.Tune(91250), kOk);
    EXPECT_FALSE(board.SignalPresent());
    ASSERT_EQ(board.Tune(97250), kOk);
    EXPECT_TRUE(board.SignalPresent());
    // A bilingual station offers mono and the three language modes, but not stereo.
    EXPECT_EQ(board.AvailableTvSoundModes(), kSoundMono | kSoundLangA | kSoundLangB | kSoundLangC);
}

struct StreamCase {
    int width, height;
    TvSystem system;
};

class BoardProgramStream : public ::testing::TestWithParam<StreamCase> {};

// The stream at each encoder setting is what a DVD recorder expects: the
// size, I pictures every 15, closed GOPs opening VOBUs, Layer II sound at
// 48 kHz and 224 kbit/s, 2048-byte packs at the DVD multiplex rate.
TEST_P(BoardProgramStream, FfprobeReadsTheSettings) {
    const StreamCase c = GetParam();
    testing::TempHome home;
    SimBoard board(FastOptions(home.path()));
    ASSERT_EQ(board.Init(), kOk);
    ASSERT_EQ(board.SetTvSystem(c.system), kOk);
    EncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    // Rate and peak are set alike, asking for a constant 6000 kbit/s.
    s.video_kbps = s.video_peak_kbps = 6000;
    ASSERT_EQ(board.SetEncoder(s), kOk);
    ASSERT_EQ(board.Tune(97250), kOk);
    Recorder rec;
    rec.Attach(board, false);
    ASSERT_EQ(board.Start(), kOk);
    // Bounded at 2000 waits of 5 ms, about 10 s. 62 pictures begin five GOPs of 15, at 0, 15, 30,
    // 45 and 60; the check below asks for four, which leaves room for one not yet delivered.
    for (int i = 0; i < 2000 && board.GetStatus().frames < 62; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(board.Stop(), kOk);

    std::vector<uint8_t> stream;
    {
        std::lock_guard lock(rec.mu);
        stream = rec.stream;
    }
    ASSERT_GT(stream.size(), 20 * kPackSize);
    ASSERT_EQ(stream.size() % kPackSize, 0u);
    int nav_packs = 0;
    for (size_t at = 0; at < stream.size(); at += kPackSize) {
        const uint8_t* p = stream.data() + at;
        ASSERT_TRUE(IsWholePack(p, kPackSize)) << at / kPackSize;
        // The multiplex rate is 22 bits followed by two marker bits: 0x0189C3 >> 2 is 25200, in
        // units of 50 bytes a second, or 10.08 Mbit/s. The low three bits of 0xF8 are a stuffing
        // length of 0, which is why the first packet can be looked for at byte 14.
        EXPECT_EQ((std::vector<uint8_t>(p + 10, p + 14)), (std::vector<uint8_t>{0x01, 0x89, 0xC3, 0xF8}));
        if (p[14] == 0 && p[15] == 0 && p[16] == 1 && p[17] == 0xBB) {
            // Skips the 14-byte pack header, the 6 bytes of start code and length, and the length
            // itself. A length of 18 would put the next packet at 38 and its stream id, 0xBF for
            // private stream 2, at 41.
            const size_t after = 14 + 6 + (size_t{p[18]} << 8 | p[19]);
            EXPECT_EQ(p[after + 3], 0xBF) << "a system header is followed by the navigation packets";
            ++nav_packs;
        }
    }
    const auto video = VideoBytes(stream);
    int gops = 0;
    // Written as an addition because `video.size() - 8` would wrap round to a huge number for a
    // short stream.
    for (size_t i = 0; i + 8 <= video.size(); ++i) {
        // 00 00 01 B8 starts a GOP header. Its time code fills 25 bits, the last being the top bit
        // of byte 7, so the closed GOP flag is the next bit, 0x40.
        if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && video[i + 3] == 0xB8) {
            ++gops;
            EXPECT_TRUE(video[i + 7] & 0x40) << "closed GOP";
        }
    }
    EXPECT_GE(gops, 4);
    // Equal counts mean that every GOP opens a VOBU of its own.
    EXPECT_EQ(nav_packs, gops);

    const std::string file = WriteStream(home.path(), stream);
    const std::string streams = testing::CommandOutput(
        "ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,bit_rate,channels "
        "-of compact=p=0 '" + file + "'");
    std::ostringstream want_video;
    want_video << "codec_name=mpeg2video|width=" << c.width << "|height=" << c.height;
    EXPECT_NE(streams.find(want_video.str()), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=mp2|sample_rate=48000|channels=2"), std::string::npos) << streams;
    // Checked apart from the sound line above, so it does not matter where ffprobe prints it among
    // the fields.
    EXPECT_NE(streams.find("bit_rate=224000"), std::string::npos) << streams;

    const std::string types = testing::CommandOutput(
        "ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + file + "'");
    std::vector<size_t> intra;
    size_t index = 0;
    for (char t : types) {
        if (t == '\n') continue;
        if (t == 'I') intra.push_back(index);
        if (t == 'I' || t == 'P' || t == 'B') ++index;
    }
    ASSERT_GE(intra.size(), 4u) << types;
    for (size_t i = 1; i < intra.size(); ++i) EXPECT_EQ(intra[i] - intra[i - 1], 15u) << types;
}

INSTANTIATE_TEST_SUITE_P(Settings, BoardProgramStream,
                         ::testing::Values(StreamCase{720, 480, TvSystem::NtscJapan},
                                           StreamCase{352, 480, TvSystem::NtscJapan},
                                           StreamCase{352, 240, TvSystem::NtscJapan},
                                           StreamCase{720, 576, TvSystem::Pal}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores, hence an x between width and height.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// A station's file plays in a loop: damaged packs are dropped and the
// stamps go on across each restart.
TEST(BoardLoopedFile, DamagedPacksSkippedStampsNeverGoBack) {
    testing::TempHome home;
    auto file = ReadBytes(KISO_BOARD_TEST_DATA "/ntsc_cgop.mpg");
    // Makes sure that the insertion at pack 50 falls inside the file.
    ASSERT_GT(file.size(), 100 * kPackSize);
    const size_t file_packs = file.size() / kPackSize;
    // One pack of noise in the middle and a torn pack at the end.
    std::vector<uint8_t> noise(kPackSize, 0x5A);
    // Inserted on a pack boundary, so the good packs after it stay aligned. The 700 bytes at the
    // end break the alignment just where the file starts again.
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(50 * kPackSize), noise.begin(), noise.end());
    file.insert(file.end(), noise.begin(), noise.begin() + 700);
    // The file is named after the carrier in kHz, which ties it to the station tuned below.
    std::ofstream(home.path() + "/91250.mpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    SimBoard board(FastOptions(home.path()));
    ASSERT_EQ(board.Init(), kOk);
    ASSERT_EQ(board.Tune(91250), kOk);
    Recorder rec;
    rec.keep_pictures = false;
    rec.Attach(board, true);
    ASSERT_EQ(board.Start(), kOk);
    // The count is of the undamaged file, so three times as many packs means that the file has
    // started again at least twice.
    ASSERT_TRUE(rec.WaitFor([&] { return rec.stream.size() / kPackSize >= 3 * file_packs; }));
    board.Stop();

    std::lock_guard lock(rec.mu);
    int64_t last_scr = -1, last_audio = -1;
    for (size_t at = 0; at < rec.stream.size(); at += kPackSize) {
        const uint8_t* p = rec.stream.data() + at;
        ASSERT_TRUE(IsWholePack(p, kPackSize));
        // Each clock stamp must be greater than the one before, so neither a repeat nor a step
        // back at a restart gets through.
        EXPECT_GT(PackScr(p), last_scr) << at / kPackSize;
        last_scr = PackScr(p);
        ps::ForEachPes(p, kPackSize, [&](const ps::PesPacket& pes) {
            // Only packets that carry a stamp are compared, and only those of the AC-3 sound.
            if (pes.kind != ps::StreamKind::Ac3 || pes.pts == ps::kNoPts) return;
            EXPECT_GT(pes.pts, last_audio) << at / kPackSize;
            last_audio = pes.pts;
        });
    }
    // The raw outputs decode the file's pictures and its AC-3 sound.
    EXPECT_GE(rec.pictures.size(), 200u);
    // Four bytes a stereo sample at 48 kHz, so this is more than four seconds of sound.
    EXPECT_GT(rec.sound_bytes, 48000u * 4 * 4);
    // A new pass starts a discontinuity once per pass, not per pack.
    const auto marks = std::count(rec.discontinuity.begin(), rec.discontinuity.end(), true);
    // Three full passes give three marks, the first pass included; a fourth may have begun before
    // the board stopped.
    EXPECT_GE(marks, 3);
    EXPECT_LE(marks, 4);
}

// The raw outputs: YUY2 pictures at 29.97 per second and 48 kHz stereo.
TEST(BoardRawOutputs, PicturesAndSoundAtTheirRates) {
    testing::TempHome home;
    SimBoard board(FastOptions(home.path()));
    ASSERT_EQ(board.Init(), kOk);
    ASSERT_EQ(board.Tune(91250), kOk);
    Recorder rec;
    rec.Attach(board, true);
    ASSERT_EQ(board.Start(), kOk);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.pictures.size() >= 40; }));
    board.Stop();

    std::lock_guard lock(rec.mu);
    for (size_t i = 0; i < rec.pictures.size(); ++i) {
        // Two bytes a pixel in YUY2: 691200 for the default picture size.
        ASSERT_EQ(rec.pictures[i].second.size(), 720u * 480 * 2);
        // Exact multiples from zero, so a dropped or repeated picture shows as a jump in time.
        EXPECT_EQ(rec.pictures[i].first, static_cast<int64_t>(i) * 333667);
    }
    // The first line lies in the colour bars: bright luma, not black.
    EXPECT_GT(rec.pictures[20].second[0], 100);
    // Forty pictures last 40 * 1001 / 30000 = 1.33 s, which is 64064 stereo samples of 4 bytes.
    // The 10 % allowance covers a stop that falls between a picture and its sound.
    const double seconds = static_cast<double>(rec.pictures.size()) * 1001 / 30000;
    const double samples = static_cast<double>(rec.sound_bytes) / 4;
    EXPECT_NEAR(samples / seconds, 48000, 48000 * 0.1);
    for (size_t i = 1; i < rec.sound_times.size(); ++i) EXPECT_GT(rec.sound_times[i], rec.sound_times[i - 1]);
}

// A route to another input switches what the stream carries.
TEST(BoardInputs, SwitchChangesTheSource) {
    testing::TempHome home;
    std::filesystem::copy_file(KISO_BOARD_MEDIA_DATA "/ntsc_mp2.mpg", home.path() + "/composite.mpg");
    SimBoard board(FastOptions(home.path()));
    ASSERT_EQ(board.Init(), kOk);
    EncoderSettings s;
    // Narrower than the composite file, which is 720 wide, so the width alone tells the two
    // sources apart.
    s.width = 352;
    s.height = 240;
    ASSERT_EQ(board.SetEncoder(s), kOk);
    ASSERT_EQ(board.Tune(91250), kOk);
    Recorder rec;
    rec.Attach(board, false);
    ASSERT_EQ(board.Start(), kOk);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.stream.size() >= 40 * kPackSize; }));
    // Taken before the switch, so the packs up to here can only come from the tuner.
    const size_t switched_at = rec.Packs();
    ASSERT_EQ(board.SetInput(Input::Composite), kOk);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.stream.size() / kPackSize >= switched_at + 200; }));
    board.Stop();

    std::lock_guard lock(rec.mu);
    // Gathers the different picture widths in a range of packs, read from the sequence headers (00
    // 00 01 B3). It takes no lock itself and relies on the caller holding it.
    auto sizes_in = [&](size_t from, size_t to) {
        std::set<int> widths;
        const std::vector<uint8_t> part(rec.stream.begin() + static_cast<std::ptrdiff_t>(from * kPackSize),
                                        rec.stream.begin() + static_cast<std::ptrdiff_t>(to * kPackSize));
        const auto video = VideoBytes(part);
        for (size_t i = 0; i + 12 <= video.size(); ++i) {
            if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && video[i + 3] == 0xB3) {
                ps::VideoInfo info;
                if (ps::ReadVideoInfo(video.data() + i, video.size() - i, &info)) widths.insert(info.width);
            }
        }
        return widths;
    };
    EXPECT_EQ(sizes_in(0, switched_at), std::set<int>{352});
    // Looks at the last 100 packs only. At least 200 arrived after the count was taken, so packs
    // still on their way during the switch fall outside.
    EXPECT_EQ(sizes_in(rec.stream.size() / kPackSize - 100, rec.stream.size() / kPackSize), std::set<int>{720});
    EXPECT_EQ(board.AvailableTvSoundModes(), kSoundMono | kSoundStereo);
}

TEST(BoardSignal, StationLocksWithin300msEmptyCarrierNever) {
    testing::TempHome home;
    SimOptions o = FastOptions(home.path());
    // Gives the lock a real delay, so the wait below has something to measure.
    o.settle_ms = 50;
    SimBoard board(o);
    ASSERT_EQ(board.Init(), kOk);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(board.Tune(91250), kOk);
    while (!board.Locked() && std::chrono::steady_clock::now() - start < 1s) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(board.SignalPresent());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(board.AvailableTvSoundModes(), kSoundMono | kSoundStereo);

    // No wait here: the former station's lock must end with the call itself.
    ASSERT_EQ(board.Tune(94250), kOk);
    EXPECT_FALSE(board.SignalPresent());
    EXPECT_FALSE(board.Locked());
    EXPECT_EQ(board.AvailableTvSoundModes(), 0);
    // A frequency out of range is refused, which is different from a valid one where no station
    // sends.
    EXPECT_EQ(board.Tune(10), kBadArgument);
}

// Each fault shows in the call log, the lock and the stream.
TEST(BoardInjections, FaultsShowInCallsLockAndStream) {
    testing::TempHome home;
    SimBoard board(FastOptions(home.path()));
    ASSERT_EQ(board.Init(), kOk);
    ASSERT_EQ(board.Tune(91250), kOk);

    // A failing call by name.
    Injections fail;
    fail.failing_calls = {"Tune"};
    board.Inject(fail);
    EXPECT_EQ(board.Tune(97250), kFailed);
    // The failed call must leave the board on the old station.
    EXPECT_EQ(board.Frequency(), 91250u);
    // Inject replaces the whole set of faults, so an empty one clears them all.
    board.Inject({});
    const auto log = board.CallLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Tune 97250"), log.end());

    // Late firmware.
    Injections late;
    late.firmware_delay_ms = 150;
    board.Inject(late);
    // The delay counts from initialisation, so Init is called again once the fault is set.
    ASSERT_EQ(board.Init(), kOk);
    EXPECT_FALSE(board.FirmwareReady());
    const auto start = std::chrono::steady_clock::now();
    while (!board.FirmwareReady() && std::chrono::steady_clock::now() - start < 2s) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(board.FirmwareReady());
    // Less than the 150 ms set, since the clock here starts after Init has returned.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    board.Inject({});

    // Signal loss: no lock, a black picture.
    Recorder rec;
    rec.keep_pictures = true;
    rec.Attach(board, true);
    ASSERT_EQ(board.Start(), kOk);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.pictures.size() >= 10; }));
    Injections loss;
    loss.signal_loss = true;
    board.Inject(loss);
    // Holds at once, with no wait, although the board is streaming.
    EXPECT_FALSE(board.Locked());
    EXPECT_FALSE(board.GetStatus().signal);
    size_t from = 0;
    {
        std::lock_guard lock(rec.mu);
        from = rec.pictures.size();
    }
    // Lets 40 more pictures pass, so the last one was made well after the signal went.
    ASSERT_TRUE(rec.WaitFor([&] { return rec.pictures.size() >= from + 40; }));
    {
        std::lock_guard lock(rec.mu);
        // Black has luma 16 and the darkest colour bar 35, so 30 separates the two.
        EXPECT_LT(rec.pictures.back().second[0], 30) << "black after the signal went";
    }

    // A stalled encoder delivers nothing until it recovers; the file form.
    board.Inject({});
    std::ofstream(home.path() + "/inject") << "stalled-encoder\n";
    const auto stalled_since = std::chrono::steady_clock::now();
    // Unlike Inject, the file has to be noticed by the board first, so the test waits up to 5 s
    // for the stall to show.
    while (!board.GetStatus().stalled && std::chrono::steady_clock::now() - stalled_since < 5s)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(board.GetStatus().stalled);
    // Read before the wait, as Packs() takes the lock that WaitFor holds.
    const size_t packs = rec.Packs();
    // Success here is the wait running out: no further pack in 100 ms.
    EXPECT_FALSE(rec.WaitFor([&] { return rec.stream.size() / kPackSize > packs; }, 100ms));
    std::filesystem::remove(home.path() + "/inject");
    EXPECT_TRUE(rec.WaitFor([&] { return rec.stream.size() / kPackSize > packs + 10; }));
    board.Stop();
    // The signal is back too, the loss having been cleared before the stall.
    EXPECT_TRUE(board.Locked());
}

// Tuning and switching inputs while the board streams to every output.
TEST(BoardStreaming, TuningAmidStreaming) {
    testing::TempHome home;
    // One of the four carriers plays a file, so tuning also moves between a file and the other
    // sources.
    std::filesystem::copy_file(KISO_BOARD_MEDIA_DATA "/ntsc_mp2.mpg", home.path() + "/97250.mpg");
    SimBoard board(FastOptions(home.path()));
    ASSERT_EQ(board.Init(), kOk);
    Recorder rec;
    rec.keep_pictures = false;
    rec.Attach(board, true);
    ASSERT_EQ(board.Start(), kOk);
    std::thread tuner([&] {
        const uint32_t carriers[] = {91250, 94250, 97250, 103250};
        for (int i = 0; i < 40; ++i) {
            board.Tune(carriers[i % 4]);
            // Changes the input at steps 9, 19, 29 and 39, to composite and back in turn, so the
            // run ends on the tuner.
            if (i % 10 == 9) board.SetInput(i % 20 == 9 ? Input::Composite : Input::Tuner);
            board.SetTvSoundMode(i % 2 ? kSoundStereo : kSoundMono);
            (void)board.GetStatus();
            std::this_thread::sleep_for(2ms);
        }
    });
    // Joined before the stop, so all 40 steps fall while the board is streaming.
    tuner.join();
    board.Stop();
    std::lock_guard lock(rec.mu);
    ASSERT_GT(rec.stream.size(), 0u);
    // Whatever moment a change comes, it must fall between packs and never leave half of one in
    // the stream.
    for (size_t at = 0; at < rec.stream.size(); at += kPackSize)
        ASSERT_TRUE(IsWholePack(rec.stream.data() + at, kPackSize)) << at / kPackSize;
}

}  // namespace
}  // namespace kiso::board
