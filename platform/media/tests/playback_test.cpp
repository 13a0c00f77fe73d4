// Plays the fixtures through the framework's own filters and compares what
// comes out with ffmpeg's reading of the same files.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/program_stream.h"
#include "platform/media/rate_change.h"
#include "platform/media/reference_filters.h"
#include "platform/media/source.h"
#include "platform/testing/command_output.h"

namespace kiso::media {
namespace {

using namespace com;
namespace fs = std::filesystem;

// Fixture directory from a compile-time macro; the tests append a slash and a file name.
const std::string kData = KISO_MEDIA_TEST_DATA;

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, which callers notice only through their own checks.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Has ffprobe decode the whole video stream and count the pictures. Empty or non-numeric output
// gives 0. The path goes into single quotes, so it must not contain one itself.
int FfprobeFrames(const std::string& file) {
    return std::atoi(kiso::testing::CommandOutput("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                             "-of csv=p=0 '" + file + "'")
                         .c_str());
}

// Decodes the audio to stereo 16-bit samples and divides the byte count by 4, the size of one
// frame: 384000 bytes are 96000 frames, or 2 s at 48 kHz.
int64_t FfmpegAudioFrames(const std::string& file) {
    return static_cast<int64_t>(
               kiso::testing::CommandOutput("ffmpeg -v error -i '" + file + "' -map 0:a -ac 2 -f s16le -acodec pcm_s16le -").size()) / 4;
}

// Frame n of the file as RGB24, as ffmpeg decodes it.
std::string FfmpegFrame(const std::string& file, int n) {
    // The comma inside eq() is escaped because ffmpeg's filter syntax would otherwise read it as
    // the start of another filter. A number past the last picture yields an empty string.
    return kiso::testing::CommandOutput("ffmpeg -v error -i '" + file + "' -map 0:v -vf 'select=eq(n\\," + std::to_string(n) +
                   ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}

// Mean absolute difference of two RGB24 pictures of the same size.
double MeanDifference(const std::string& a, const std::string& b) {
    // Pictures that cannot be compared get a huge difference, so a missing or wrongly sized
    // picture fails the checks for a small one. It also keeps the division below away from zero.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]));
    return sum / static_cast<double>(a.size());
}

// Mean over the R, G and B values of a box whose right and bottom edges are exclusive. A box of
// 110..290 by 110..190 covers 180 x 80 pixels, thus 43200 values. The box must lie inside the
// picture and must not be empty, as neither is checked.
double MeanOfBox(const std::string& rgb, int width, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c, ++n) sum += static_cast<uint8_t>(rgb[static_cast<size_t>((y * width + x) * 3 + c)]);
    return sum / n;
}

// Creates a class by its id and records a test failure, with the HRESULT in hex, if that does not
// work. The test goes on, so the pointer returned may be empty.
template <typename I>
ComPtr<I> Make(const Guid& clsid) {
    HRESULT hr = S_OK;
    ComPtr<I> p = CreateInstance<I>(clsid, &hr);
    EXPECT_TRUE(p) << std::hex << hr;
    return p;
}

// Looks a pin up by name; an unknown name is recorded as a failure and gives an empty pointer.
ComPtr<IPin> PinOf(IBaseFilter* f, const std::string& name) {
    ComPtr<IPin> p;
    f->FindPin(name, p.put());
    EXPECT_TRUE(p) << name;
    return p;
}

// The filter on the other side of a pin.
ComPtr<IBaseFilter> PeerFilter(IPin* pin) {
    ComPtr<IPin> peer;
    if (pin->ConnectedTo(peer.put()) != S_OK) return nullptr;
    PinInfo info;
    peer->QueryPinInfo(&info);
    // QueryPinInfo hands out a counted reference to the filter; adopting it avoids a second count
    // that nobody would release.
    return ComPtr<IBaseFilter>::Adopt(info.filter);
}

// The null renderers take any type, so the decoders go in by hand.
void AddDecoders(IGraphBuilder* graph, IBaseFilter* demux, IBaseFilter* video, IBaseFilter* audio) {
    // Builds both branches, demultiplexer to decoder to renderer, by pin name. The ASSERT macros
    // return from this helper only, so after a failure the calling test carries on with a graph
    // that is partly connected.
    ComPtr<IBaseFilter> video_decoder = CreateInstance<IBaseFilter>(CLSID_KisoVideoDecoder);
    ComPtr<IBaseFilter> audio_decoder = CreateInstance<IBaseFilter>(CLSID_KisoAudioDecoder);
    ASSERT_EQ(S_OK, graph->AddFilter(video_decoder.get(), "video decoder"));
    ASSERT_EQ(S_OK, graph->AddFilter(audio_decoder.get(), "audio decoder"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(demux, "Video").get(), PinOf(video_decoder.get(), "In").get(), nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(demux, "Audio").get(), PinOf(audio_decoder.get(), "XForm In").get(), nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(video_decoder.get(), "Out").get(), PinOf(video, "In").get(), nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(audio_decoder.get(), "XForm Out").get(), PinOf(audio, "In").get(), nullptr));
}

// Shared state for the playback tests. googletest makes a fresh object for every test, so each one
// starts with its own empty graph; tests that loop over several files must replace graph, control
// and events themselves.
class Playback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Chosen before any renderer is created, so that SDL needs neither a screen nor a sound
        // device.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        RegisterReferenceFilters();
    }

    // graph must stay the first member, since control and events are obtained from it while the
    // members are initialised in order.
    ComPtr<IGraphBuilder> graph = Make<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ComPtr<IMediaEvent> events = graph.As<IMediaEvent>();
    ComPtr<IBaseFilter> source, demux;

    void TearDown() override {
        // Ends streaming even when an ASSERT left the test early, before the members release the
        // filters.
        if (control) control->Stop();
    }

    // Source and demultiplexer on `file`.
    void Open(const std::string& file) {
        // Replaces source and demux but adds to whatever graph is current, so a loop has to make a
        // new graph first. Callers look up the demultiplexer's stream pins after this returns,
        // when its input is connected.
        source = Make<IBaseFilter>(CLSID_AsyncReader);
        ASSERT_EQ(S_OK, source.As<IFileSourceFilter>()->Load(file, nullptr));
        demux = Make<IBaseFilter>(CLSID_MPEG2Splitter);
        ASSERT_EQ(S_OK, graph->AddFilter(source.get(), "source"));
        ASSERT_EQ(S_OK, graph->AddFilter(demux.get(), "demux"));
        ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(source.get(), "Output").get(), PinOf(demux.get(), "Input").get(), nullptr));
    }
    ComPtr<IBaseFilter> AddRenderer(const Guid& clsid, const std::string& name) {
        ComPtr<IBaseFilter> r = Make<IBaseFilter>(clsid);
        EXPECT_EQ(S_OK, graph->AddFilter(r.get(), name));
        return r;
    }
    // Without a clock the renderers do not pace the frames, so a file plays as fast as it can be
    // decoded.
    void WithoutClock() { ASSERT_EQ(S_OK, graph.As<IMediaFilter>()->SetSyncSource(nullptr)); }
    // Run may answer with a success code other than S_OK while the state change is still under
    // way, hence Succeeded. On a timeout code stays 0, which differs from EC_COMPLETE, so the
    // caller's comparison fails too.
    int32_t PlayToEnd(uint32_t timeout_ms = 60000) {
        EXPECT_TRUE(Succeeded(control->Run()));
        int32_t code = 0;
        EXPECT_EQ(S_OK, events->WaitForCompletion(timeout_ms, &code));
        return code;
    }
    // Takes events off the queue until the wanted one comes; the others are discarded. The timeout
    // applies to each wait, not to the whole search, so a steady trickle of other events can make
    // the call last longer.
    bool WaitEvent(int32_t wanted, uint32_t timeout_ms = 20000) {
        for (;;) {
            int32_t code = 0;
            intptr_t p1 = 0, p2 = 0;
            if (events->GetEvent(&code, &p1, &p2, timeout_ms) != S_OK) return false;
            if (code == wanted) return true;
        }
    }
    // Seeks a paused graph to picture `frame` of `file` and steps onto it:
    // the picture shown is ffmpeg's picture `frame`, and one more step shows
    // the next one. The pictures follow each other at 1/rate seconds.
    void SeekAndStep(const ComPtr<IBaseFilter>& video, const std::string& file, int frame, int rate_num, int rate_den) {
        SCOPED_TRACE(file + " picture " + std::to_string(frame));
        // Positions count from the file's first time stamp of any stream; the
        // pictures follow each other from the first one.
        int64_t first = -1, start = INT64_MAX;
        std::istringstream lines(kiso::testing::CommandOutput(
            "ffprobe -v error -show_entries stream=codec_type,start_pts -of csv=p=0 '" + file + "'"));
        for (std::string line; std::getline(lines, line);) {
            // Each line of output has the form video,48003. Streams without a start time print N/A
            // and are left out. start ends up as the smallest time stamp of all streams and first
            // as that of the video.
            const size_t comma = line.find(',');
            if (comma == std::string::npos || line.compare(comma + 1, 3, "N/A") == 0) continue;
            const int64_t pts = std::strtoll(line.c_str() + comma + 1, nullptr, 10);
            start = std::min(start, pts);
            if (line.compare(0, comma, "video") == 0) first = pts;
        }
        // Also catches a file whose video gave no time stamp: first is then still -1 and below any
        // start of zero or more.
        ASSERT_GE(first, start);
        // Time stamps tick at 90 kHz and positions count 100 ns, a factor of 1000/9: 9000 ticks
        // become 1000000 units, or 0.1 s. Picture 40 at 30000/1001 adds 40 * 10000000 * 1001 /
        // 30000 = 13346666 units. The product before the division exceeds 32 bits, hence the
        // int64_t.
        const REFERENCE_TIME target = (first - start) * 1000 / 9 + int64_t{frame} * 10'000'000 * rate_den / rate_num;
        ASSERT_TRUE(Succeeded(control->Pause()));
        // A copy, because SetPositions takes its argument through a pointer to non-const, and
        // target should stay as computed.
        REFERENCE_TIME at = target;
        ASSERT_EQ(S_OK, graph.As<IMediaSeeking>()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0));
        ASSERT_EQ(S_OK, graph.As<IVideoFrameStep>()->Step(1, nullptr));
        ASSERT_TRUE(WaitEvent(EC_STEP_COMPLETE));
        int32_t drawn = 0;
        video.As<IQualProp>()->get_FramesDrawn(&drawn);
        // One picture drawn in all: those decoded on the way from the start of the GOP must not
        // have reached the screen.
        EXPECT_EQ(1, drawn);
        REFERENCE_TIME shown = -1;
        ASSERT_EQ(S_OK, video.As<IVideoFrameReadback>()->LastFrameTime(&shown));
        EXPECT_NEAR(0, shown, 1000);  // the segment starts at the target
        int32_t w = 0, h = 0;
        std::string rgb;
        ASSERT_EQ(S_OK, video.As<IVideoFrameReadback>()->ReadLastFrame(&w, &h, &rgb));
        // 4.0 is on the 0 to 255 scale, wide enough for rounding in the colour conversion.
        EXPECT_LT(MeanDifference(rgb, FfmpegFrame(file, frame)), 4.0);
        // The picture before must differ clearly, or a seek that landed one picture early would
        // pass unnoticed. Picture 0 has none before it.
        if (frame > 0) {
            EXPECT_GT(MeanDifference(rgb, FfmpegFrame(file, frame - 1)), 4.0);
        }
        // One more step shows the next frame.
        ASSERT_EQ(S_OK, graph.As<IVideoFrameStep>()->Step(1, nullptr));
        ASSERT_TRUE(WaitEvent(EC_STEP_COMPLETE));
        ASSERT_EQ(S_OK, video.As<IVideoFrameReadback>()->ReadLastFrame(&w, &h, &rgb));
        EXPECT_LT(MeanDifference(rgb, FfmpegFrame(file, frame + 1)), 4.0);
    }
};

// One file and what it should play as. The defaults describe the 720x480, 2 s files, so only the
// others in the table spell out a size and a length.
struct Fixture {
    const char* file;
    Guid audio_subtype;
    int width = 720, height = 480;
    double seconds = 2.0;
};

const Fixture kFixtures[] = {
    {"ntsc_mp2.mpg", MEDIASUBTYPE_MPEG2_AUDIO},
    {"ntsc_ac3.mpg", MEDIASUBTYPE_DOLBY_AC3},
    {"ntsc_lpcm.mpg", MEDIASUBTYPE_DVD_LPCM_AUDIO},
    // PAL: the output buffers hold a 720x576 picture.
    {"pal43_mp2.mpg", MEDIASUBTYPE_MPEG2_AUDIO, 720, 576, 0.6},
    {"pal169_ac3.mpg", MEDIASUBTYPE_DOLBY_AC3, 720, 576, 0.6},
    {"pal43_lpcm.mpg", MEDIASUBTYPE_DVD_LPCM_AUDIO, 720, 576, 0.6},
    {"pal169_mp2.mpg", MEDIASUBTYPE_MPEG2_AUDIO, 720, 576, 1.0},
};

TEST_F(Playback, EachFixturePlaysToCompleteWithEveryFrameAndSample) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        // A new graph for each file; filters of the previous one would otherwise still be in it
        // and upset the filter count below.
        graph = Make<IGraphBuilder>(CLSID_FilterGraph);
        control = graph.As<IMediaControl>();
        events = graph.As<IMediaEvent>();
        const std::string file = kData + "/" + f.file;
        Open(file);
        ComPtr<IPin> audio_out = PinOf(demux.get(), "Audio");
        MediaType mt;
        // The first type the pin offers must name the audio coding of this file, since the decoder
        // is chosen from it by the connection below.
        ASSERT_EQ(S_OK, audio_out->GetMediaType(0, &mt));
        EXPECT_EQ(f.audio_subtype, mt.subtype);
        ComPtr<IBaseFilter> video = AddRenderer(CLSID_VideoRenderer, "video");
        ComPtr<IBaseFilter> audio = AddRenderer(CLSID_DSoundRender, "audio");
        // The decoders come in through the registry.
        ASSERT_EQ(S_OK, graph->Connect(PinOf(demux.get(), "Video").get(), PinOf(video.get(), "VMR Input0").get()));
        ASSERT_EQ(S_OK, graph->Connect(audio_out.get(), PinOf(audio.get(), "Audio Input pin (rendered)").get()));
        EXPECT_EQ(6, graph->FilterCount());  // with the two decoders
        REFERENCE_TIME duration = 0;
        ASSERT_EQ(S_OK, graph.As<IMediaSeeking>()->GetDuration(&duration));
        // Durations are in units of 100 ns, so dividing by 1e7 gives seconds; 0.1 s of slack
        // covers the streams' differing ends.
        EXPECT_NEAR(f.seconds, duration / 1e7, 0.1);

        // The graph keeps its clock here, so playing takes real time: about 8.8 s over all
        // fixtures.
        EXPECT_EQ(EC_COMPLETE, PlayToEnd());
        int32_t drawn = 0;
        video.As<IQualProp>()->get_FramesDrawn(&drawn);
        const int frames = FfprobeFrames(file);
        EXPECT_EQ(frames, drawn);
        // Compares exact counts, so one lost or doubled audio frame fails the test.
        EXPECT_EQ(FfmpegAudioFrames(file), audio.As<IRenderCounts>()->AudioFramesRendered());

        int32_t w = 0, h = 0;
        std::string rgb;
        ASSERT_EQ(S_OK, video.As<IVideoFrameReadback>()->ReadLastFrame(&w, &h, &rgb));
        EXPECT_EQ(f.width, w);
        EXPECT_EQ(f.height, h);
        // The renderer's colour conversion differs from ffmpeg's by rounding.
        EXPECT_LT(MeanDifference(rgb, FfmpegFrame(file, frames - 1)), 4.0);
        // Stopped before the next round replaces the graph and its filters.
        control->Stop();
    }
}

// Writes the demultiplexer's video output to disk and expects the same bytes that ffmpeg gets by
// copying the stream without decoding it.
TEST_F(Playback, VideoPinIntoFileSinkGivesTheElementaryStream) {
    const std::string file = kData + "/ntsc_mp2.mpg";
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("kiso_media_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "video.m2v").string(), expected = (dir / "ffmpeg.m2v").string();
    Open(file);
    ComPtr<IBaseFilter> sink = AddRenderer(CLSID_FileWriter, "sink");
    ASSERT_EQ(S_OK, sink.As<IFileSinkFilter>()->SetFileName(out, nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(demux.get(), "Video").get(), PinOf(sink.get(), "in").get(), nullptr));
    WithoutClock();
    EXPECT_EQ(EC_COMPLETE, PlayToEnd());
    control->Stop();
    kiso::testing::CommandOutput("ffmpeg -v error -y -i '" + file + "' -map 0:v -c copy -f mpeg2video '" + expected + "'");
    const std::string ours = ReadFile(out), theirs = ReadFile(expected);
    // Guards the comparison below: two empty files would be equal as well.
    EXPECT_GT(theirs.size(), 10000u);
    // Compared as a bool, with the sizes as the message, so that a mismatch does not print whole
    // files of binary data.
    EXPECT_TRUE(ours == theirs) << ours.size() << " bytes against " << theirs.size();
    fs::remove_all(dir);
}

TEST_F(Playback, FileSinkRefusesMoreAfterAFailedWrite) {
    Open(kData + "/ntsc_mp2.mpg");
    ComPtr<IBaseFilter> sink = AddRenderer(CLSID_FileWriter, "sink");
    // On Linux this device accepts an open but answers writes with a full-disk error, which is the
    // failure wanted here. The graph must then end with EC_ERRORABORT and not with EC_COMPLETE.
    ASSERT_EQ(S_OK, sink.As<IFileSinkFilter>()->SetFileName("/dev/full", nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(demux.get(), "Video").get(), PinOf(sink.get(), "in").get(), nullptr));
    WithoutClock();
    EXPECT_EQ(EC_ERRORABORT, PlayToEnd());
}

// A sub-picture unit: a 200x100 box of colour 1 at (100, 100), shown at once.
std::vector<uint8_t> SubpictureUnit() {
    // The corner coordinates are inclusive: 100 to 299 is 200 pixels and 100 to 199 is 100 lines.
    const int x0 = 100, x1 = 299, y0 = 100, y1 = 199, lines = y1 - y0 + 1;
    // Four bytes kept free for the total size and the control offset, which are known only at the
    // end.
    std::vector<uint8_t> u(4);
    // The picture is stored as two fields of 50 lines, each line one 2-byte code. That puts the
    // top field at offset 4, the bottom field at 104 and the control part at 204.
    const size_t top = u.size();
    for (int i = 0; i < lines / 2; ++i) u.insert(u.end(), {0x00, 0x01});  // colour 1 to the end of the line
    const size_t bottom = u.size();
    for (int i = 0; i < lines / 2; ++i) u.insert(u.end(), {0x00, 0x01});
    const size_t control = u.size();
    // A delay of zero, then the offset of the next control sequence. It points back at this one,
    // which marks it as the last.
    u.insert(u.end(), {0, 0, static_cast<uint8_t>(control >> 8), static_cast<uint8_t>(control)});
    // The coordinates are packed as 12-bit pairs into three bytes: x 100 and 299 are 0x064 and
    // 0x12B and become 06 41 2B; y 100 and 199 become 06 40 C7. The field offsets follow as
    // big-endian 16-bit values.
    u.insert(u.end(), {0x01, 0x03, 0x00, 0x10, 0x04, 0x00, 0xF0, 0x05,
                       static_cast<uint8_t>(x0 >> 4), static_cast<uint8_t>((x0 & 15) << 4 | x1 >> 8), static_cast<uint8_t>(x1),
                       static_cast<uint8_t>(y0 >> 4), static_cast<uint8_t>((y0 & 15) << 4 | y1 >> 8), static_cast<uint8_t>(y1),
                       0x06, static_cast<uint8_t>(top >> 8), static_cast<uint8_t>(top), static_cast<uint8_t>(bottom >> 8),
                       static_cast<uint8_t>(bottom), 0xFF});
    // Big-endian: the unit is 228 bytes long, so these four bytes become 00 E4 00 CC.
    u[0] = static_cast<uint8_t>(u.size() >> 8);
    u[1] = static_cast<uint8_t>(u.size());
    u[2] = static_cast<uint8_t>(control >> 8);
    u[3] = static_cast<uint8_t>(control);
    return u;
}

// A 2048-byte pack carrying the unit as sub-picture stream 0x20 at `pts`.
std::string SubpicturePack(int64_t pts) {
    // A 14-byte pack header whose last byte has its low three bits clear, so no stuffing follows
    // and the packet starts right behind it.
    std::vector<uint8_t> pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    const std::vector<uint8_t> unit = SubpictureUnit();
    // A 15-byte packet head: bytes 4 and 5 take the length, 9 to 13 the time stamp, and the last
    // one is the sub-stream number, which must agree with the pin name Subpicture 0x20 used below.
    std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x81, 0x80, 5, 0, 0, 0, 0, 0, 0x20};
    // The 33-bit time stamp is split into 3, 15 and 15 bits, each part closed by a marker bit of
    // 1. For pts 90000 the five bytes are 21 00 05 BF 21.
    pes[9] = static_cast<uint8_t>(0x21 | (pts >> 29 & 0x0E));
    pes[10] = static_cast<uint8_t>(pts >> 22);
    pes[11] = static_cast<uint8_t>(pts >> 14 | 1);
    pes[12] = static_cast<uint8_t>(pts >> 7);
    pes[13] = static_cast<uint8_t>(pts << 1 | 1);
    pes.insert(pes.end(), unit.begin(), unit.end());
    // The length field does not count the six bytes up to and including itself: 15 + 228 - 6 =
    // 237.
    const size_t len = pes.size() - 6;
    pes[4] = static_cast<uint8_t>(len >> 8);
    pes[5] = static_cast<uint8_t>(len);
    pack.insert(pack.end(), pes.begin(), pes.end());
    // With 14 + 243 bytes used and 6 for the padding packet's own head, 1785 remain. The
    // subtraction is unsigned, so the unit has to leave at least those 6 bytes free.
    const size_t room = 2048 - pack.size() - 6;  // a padding packet fills the pack
    pack.insert(pack.end(), {0, 0, 1, 0xBE, static_cast<uint8_t>(room >> 8), static_cast<uint8_t>(room)});
    pack.resize(2048, 0xFF);
    return std::string(pack.begin(), pack.end());
}

// First time stamp, in stream order, of a video packet that has one, or kNoPts if there is none.
// The walk visits all packets, so the test on first keeps later ones from replacing it.
int64_t FirstVideoPts(const std::string& bytes) {
    int64_t first = ps::kNoPts;
    ps::ForEachPes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), [&](const ps::PesPacket& p) {
        if (first == ps::kNoPts && p.kind == ps::StreamKind::Video && p.pts != ps::kNoPts) first = p.pts;
    });
    return first;
}

TEST_F(Playback, SubpictureShowsInTheFramesWithThePaletteSet) {
    const std::string original = ReadFile(kData + "/ntsc_mp2.mpg");
    // The first 64 KiB are enough to find a time stamp; the assertion below catches the case where
    // they are not.
    const int64_t pts = FirstVideoPts(original.substr(0, 64 * 1024));
    ASSERT_NE(ps::kNoPts, pts);
    const fs::path file = fs::temp_directory_path() / ("kiso_subpic_" + std::to_string(getpid()) + ".mpg");
    {
        // The inner scope closes the file, and so flushes it, before the graph opens it.
        std::ofstream out(file, std::ios::binary);
        // The new pack goes in after the first 2048-byte pack, on a pack boundary. It carries the
        // first picture's time, so the box is due from the start of the video.
        out << original.substr(0, 2048) << SubpicturePack(pts) << original.substr(2048);
    }
    Open(file.string());
    ComPtr<IBaseFilter> video = AddRenderer(CLSID_VideoRenderer, "video");
    ASSERT_EQ(S_OK, graph->Connect(PinOf(demux.get(), "Video").get(), PinOf(video.get(), "VMR Input0").get()));
    // Connect inserted the decoder by itself, so the test reaches it through the renderer's peer;
    // its sub-picture input then has to be connected by hand.
    ComPtr<IBaseFilter> decoder = PeerFilter(PinOf(video.get(), "VMR Input0").get());
    ASSERT_TRUE(decoder);
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(demux.get(), "Subpicture 0x20").get(),
                                         PinOf(decoder.get(), "Subpicture").get(), nullptr));
    uint8_t palette[kSubpicPaletteSize] = {};
    // Entries take 4 bytes each, so entry 1 starts at byte 4, whose first byte stays 0. Luma 235
    // with both colour differences at the neutral 128 is white in video range.
    palette[4 + 1] = 235, palette[4 + 2] = 128, palette[4 + 3] = 128;  // entry 1: white
    ASSERT_EQ(S_OK, decoder.As<IKsPropertySet>()->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, nullptr,
                                                     0, palette, sizeof palette));
    WithoutClock();
    EXPECT_EQ(EC_COMPLETE, PlayToEnd());
    int32_t w = 0, h = 0;
    std::string rgb;
    ASSERT_EQ(S_OK, video.As<IVideoFrameReadback>()->ReadLastFrame(&w, &h, &rgb));
    ASSERT_EQ(720, w);
    // The same last picture from the file without the sub-picture, as the reference for both
    // boxes.
    const std::string plain = FfmpegFrame(kData + "/ntsc_mp2.mpg", FfprobeFrames(kData + "/ntsc_mp2.mpg") - 1);
    // Measured 10 pixels inside the drawn box, so edge effects do not count. The limit below shows
    // the plain picture is darker there, so the white can only come from the sub-picture.
    EXPECT_GT(MeanOfBox(rgb, w, 110, 110, 290, 190), 245.0);
    EXPECT_LT(MeanOfBox(plain, w, 110, 110, 290, 190), 200.0);
    // Outside the box the picture is the video's.
    EXPECT_LT(std::abs(MeanOfBox(rgb, w, 400, 300, 700, 460) - MeanOfBox(plain, w, 400, 300, 700, 460)), 4.0);
    fs::remove(file);
}

TEST_F(Playback, SeekThenStepPresentsTheFrameAtThatTime) {
    // Each picture lies after a GOP start, so pictures before it are
    // decoded and dropped.
    struct SeekCase {
        const char* file;
        int frame;
        int rate_num, rate_den;
    };
    // Picture 40 lies in the GOP that starts at 30, so ten pictures are decoded and dropped;
    // picture 13 follows the GOP start at 12, so one is. Rates are fractions because 30000/1001
    // has no exact decimal form.
    const SeekCase cases[] = {
        {"ntsc_mp2.mpg", 40, 30000, 1001},  // GOPs of 15 pictures
        {"pal43_mp2.mpg", 13, 25, 1},       // GOPs of 12
        {"pal169_mp2.mpg", 20, 25, 1},
    };
    for (const SeekCase& c : cases) {
        graph = Make<IGraphBuilder>(CLSID_FilterGraph);
        control = graph.As<IMediaControl>();
        events = graph.As<IMediaEvent>();
        Open(kData + "/" + c.file);
        ComPtr<IBaseFilter> video = AddRenderer(CLSID_VideoRenderer, "video");
        ASSERT_EQ(S_OK, graph->Connect(PinOf(demux.get(), "Video").get(), PinOf(video.get(), "VMR Input0").get()));
        WithoutClock();
        SeekAndStep(video, kData + "/" + c.file, c.frame, c.rate_num, c.rate_den);
        control->Stop();
    }
}

TEST_F(Playback, VideoBuffersFoundTooSmallAreMadeAgain) {
    const std::string file = kData + "/ntsc_mp2.mpg";
    Open(file);
    ComPtr<IBaseFilter> video = AddRenderer(CLSID_NullRenderer, "video");
    ComPtr<IBaseFilter> audio = AddRenderer(CLSID_NullRenderer, "audio");
    AddDecoders(graph.get(), demux.get(), video.get(), audio.get());
    // The decoder took the renderer's allocator; shrink its buffers.
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, PinOf(video.get(), "In").As<IMemInputPin>()->GetAllocator(allocator.put()));
    // Three buffers of 1000 bytes, far less than a 720x480 picture needs. They are set after the
    // connection has agreed on a size and before the graph runs, while the allocator can still be
    // changed.
    ALLOCATOR_PROPERTIES small{3, 1000, 1, 0}, got{};
    ASSERT_EQ(S_OK, allocator->SetProperties(&small, &got));
    WithoutClock();
    EXPECT_EQ(EC_COMPLETE, PlayToEnd());
    // Making the buffers again must not cost a picture, not even the first.
    EXPECT_EQ(FfprobeFrames(file), video.As<IRenderCounts>()->SamplesRendered());
}

// The file with a 2048-byte padding pack after each of its packs: as long
// again `copies` + 1 times, so that a seek's search starts well after the
// file's only sequence header.
std::string WithPaddingPacks(const std::string& bytes, int copies) {
    std::string out;
    // Only whole packs are copied; a remainder shorter than 2048 bytes would be dropped.
    for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048) {
        out.append(bytes, at, 2048);
        // A pack header is 14 bytes plus the number of stuffing bytes given in the low three bits
        // of byte 13.
        const size_t header = 14 + (static_cast<uint8_t>(bytes[at + 13]) & 7);
        // The padding pack repeats the header of the pack before it, so the clock values in the
        // file never run backwards because of it.
        std::string pad = bytes.substr(at, header);
        const size_t room = 2048 - header - 6;
        // Built from a list of characters because it starts with zero bytes, at which a C string
        // would end.
        pad += std::string{'\0', '\0', '\1', '\xBE', static_cast<char>(room >> 8), static_cast<char>(room & 0xFF)};
        pad.resize(2048, '\xFF');
        for (int i = 0; i < copies; ++i) out += pad;
    }
    return out;
}

TEST_F(Playback, SeekToEachGopOfAStreamWithOneSequenceHeader) {
    const std::string fixture = kData + "/ntsc_one_sequence_header.mpg";
    const std::string bytes = ReadFile(fixture);
    // WithPaddingPacks works in steps of 2048 bytes, so a fixture of another length would lose its
    // end.
    ASSERT_EQ(0u, bytes.size() % 2048);
    const fs::path file = fs::temp_directory_path() / ("kiso_one_sequence_" + std::to_string(getpid()) + ".mpg");
    // The stream is a temporary that closes at the end of this statement, so the data is on file
    // before Open reads it.
    std::ofstream(file, std::ios::binary) << WithPaddingPacks(bytes, 3);
    for (int gop = 0; gop < 6; ++gop) {  // GOPs of 15 pictures, the sequence header only in front of the first
        graph = Make<IGraphBuilder>(CLSID_FilterGraph);
        control = graph.As<IMediaControl>();
        events = graph.As<IMediaEvent>();
        Open(file.string());
        ComPtr<IBaseFilter> video = AddRenderer(CLSID_VideoRenderer, "video");
        ASSERT_EQ(S_OK, graph->Connect(PinOf(demux.get(), "Video").get(), PinOf(video.get(), "VMR Input0").get()));
        WithoutClock();
        // Targets pictures 0, 15, 30, 45, 60 and 75. From the second round on the decoder starts
        // at a GOP without a sequence header in front and must still show the right picture.
        SeekAndStep(video, file.string(), gop * 15, 30000, 1001);
        control->Stop();
    }
    fs::remove(file);
}

TEST_F(Playback, DamagedPacksAreSkippedAndPlayContinues) {
    std::string bytes = ReadFile(kData + "/ntsc_mp2.mpg");
    // Scribble over a few packs in the middle.
    for (size_t at = 40 * 2048; at < 44 * 2048; at += 97) bytes[at] = static_cast<char>(0x5A);
    const fs::path file = fs::temp_directory_path() / ("kiso_damaged_" + std::to_string(getpid()) + ".mpg");
    // The damage is one byte in every 97 across packs 40 to 43, 85 bytes in all; the fixture
    // itself is left as it is.
    std::ofstream(file, std::ios::binary) << bytes;
    Open(file.string());
    ComPtr<IBaseFilter> video = AddRenderer(CLSID_NullRenderer, "video");
    ComPtr<IBaseFilter> audio = AddRenderer(CLSID_NullRenderer, "audio");
    AddDecoders(graph.get(), demux.get(), video.get(), audio.get());
    WithoutClock();
    EXPECT_EQ(EC_COMPLETE, PlayToEnd());
    // Some pictures are lost with the damaged packs; the rest are shown.
    const int64_t shown = video.As<IRenderCounts>()->SamplesRendered();
    EXPECT_GT(shown, 30);
    // The + 1 makes the limit inclusive: as many pictures as the undamaged file has are allowed,
    // but no more.
    EXPECT_LT(shown, FfprobeFrames(kData + "/ntsc_mp2.mpg") + 1);
    fs::remove(file);
}

// Hands out a file as 2048-byte packs of one media type, without times.
class PackSource final : public SourceFilter {
public:
    PackSource(std::string bytes, const Guid& subtype)
        : SourceFilter(MakeGuid("5A000000-0000-0000-0000-0000000000F0")), bytes_(std::move(bytes)) {
        // The filter owns its single pin through pins_, so the pin's plain pointer back to the
        // filter stays valid as long as the pin exists.
        pins_.push_back(std::make_unique<Pin>(this, subtype));
    }
    IPin* out() { return pins_[0].get(); }

private:
    class Pin final : public SourceStreamPin {
    public:
        Pin(PackSource* f, const Guid& subtype) : SourceStreamPin(f, "Out"), owner_(f), subtype_(subtype) {}
        HRESULT GetMediaType(int i, MediaType* t) override {
            // One type only; index 1 and above end the enumeration.
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            t->majortype = MEDIATYPE_DVD_ENCRYPTED_PACK;
            t->subtype = subtype_;
            t->formattype = FORMAT_None;
            return S_OK;
        }

    protected:
        HRESULT CheckMediaType(const MediaType& t) override {
            // The && is evaluated before the ?:, so both the major type and the subtype have to
            // match.
            return t.majortype == MEDIATYPE_DVD_ENCRYPTED_PACK && t.subtype == subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        // Ignores what the other side asked for: each sample carries exactly one pack, so 2048
        // bytes are enough, and four buffers let packs queue up.
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
            ALLOCATOR_PROPERTIES want{4, 2048, 1, 0}, got{};
            return a->SetProperties(&want, &got);
        }
        HRESULT FillBuffer(IMediaSample* s) override {
            // S_FALSE ends the stream. A last piece shorter than a pack is not sent. next_ only
            // moves forward, so one object plays its data once.
            if (next_ + 2048 > owner_->bytes_.size()) return S_FALSE;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            std::memcpy(p, owner_->bytes_.data() + next_, 2048);
            s->SetActualDataLength(2048);
            // Samples go out without times, which leaves the decoders only the time stamps inside
            // the packs.
            s->SetTime(nullptr, nullptr);
            next_ += 2048;
            return S_OK;
        }

    private:
        PackSource* owner_;
        Guid subtype_;
        size_t next_ = 0;
    };
    std::string bytes_;
};

TEST_F(Playback, DecodersTakeWholePacksTimedFromThePes) {
    const std::string file = kData + "/ntsc_ac3.mpg";
    const std::string bytes = ReadFile(file);
    // Both sources send the whole file, audio and video packs alike; each decoder has to pick out
    // its own stream. The subtype only tells it which kind to expect.
    auto video_packs = MakeObject<PackSource>(bytes, MEDIASUBTYPE_MPEG2_VIDEO);
    auto audio_packs = MakeObject<PackSource>(bytes, MEDIASUBTYPE_DOLBY_AC3);
    ComPtr<IBaseFilter> video_decoder = Make<IBaseFilter>(CLSID_KisoVideoDecoder);
    ComPtr<IBaseFilter> audio_decoder = Make<IBaseFilter>(CLSID_KisoAudioDecoder);
    ComPtr<IBaseFilter> video = AddRenderer(CLSID_NullRenderer, "video");
    ComPtr<IBaseFilter> audio = AddRenderer(CLSID_NullRenderer, "audio");
    ASSERT_EQ(S_OK, graph->AddFilter(video_packs.get(), "video packs"));
    ASSERT_EQ(S_OK, graph->AddFilter(audio_packs.get(), "audio packs"));
    ASSERT_EQ(S_OK, graph->AddFilter(video_decoder.get(), "video decoder"));
    ASSERT_EQ(S_OK, graph->AddFilter(audio_decoder.get(), "audio decoder"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(video_packs->out(), PinOf(video_decoder.get(), "In").get(), nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(audio_packs->out(), PinOf(audio_decoder.get(), "XForm In").get(), nullptr));
    ASSERT_EQ(S_OK, graph->Connect(PinOf(video_decoder.get(), "Out").get(), PinOf(video.get(), "In").get()));
    ASSERT_EQ(S_OK, graph->Connect(PinOf(audio_decoder.get(), "XForm Out").get(), PinOf(audio.get(), "In").get()));
    WithoutClock();
    EXPECT_EQ(EC_COMPLETE, PlayToEnd());
    // Equal counts show that neither decoder lost data to packs that belong to the other.
    EXPECT_EQ(FfprobeFrames(file), video.As<IRenderCounts>()->SamplesRendered());
    EXPECT_EQ(FfmpegAudioFrames(file), audio.As<IRenderCounts>()->AudioFramesRendered());
}

TEST(DecoderProperties, RateChangeAndCompositeAreTakenOnTheInputPins) {
    RegisterReferenceFilters();
    struct PinCase {
        Guid decoder;
        const char* pin;
    };
    for (const PinCase& c : {PinCase{CLSID_KisoVideoDecoder, "In"}, PinCase{CLSID_KisoVideoDecoder, "Subpicture"},
                             PinCase{CLSID_KisoAudioDecoder, "XForm In"}}) {
        SCOPED_TRACE(c.pin);
        ComPtr<IBaseFilter> decoder = Make<IBaseFilter>(c.decoder);
        ComPtr<IKsPropertySet> props = PinOf(decoder.get(), c.pin).As<IKsPropertySet>();
        ASSERT_TRUE(props);
        uint32_t support = 0;
        ASSERT_EQ(props->QuerySupported(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, &support), S_OK);
        EXPECT_TRUE(support & KSPROPERTY_SUPPORT_SET);
        // The first 8 bytes are the start time, little-endian 0x989680 = 10000000 units, the next
        // 4 the rate; the rest stays zero.
        uint8_t change[16] = {0x80, 0x96, 0x98, 0x00, 0, 0, 0, 0, 0x88, 0x13, 0, 0};  // 1 s, rate 5000
        EXPECT_EQ(props->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, change, 16), S_OK);
        uint8_t back[16] = {};
        uint32_t got = 0;
        EXPECT_EQ(props->Get(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, back, 16, &got), S_OK);
        EXPECT_EQ(0, std::memcmp(change, back, 16));
        if (c.decoder == CLSID_KisoVideoDecoder) {
            const int32_t off = 0;
            EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, nullptr, 0, &off, 4), S_OK);
            // Starts at 1 so that the 0 expected below can only have come from Get.
            int32_t now = 1;
            EXPECT_EQ(props->Get(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, nullptr, 0, &now, 4, &got),
                      S_OK);
            EXPECT_EQ(now, 0);
        }
    }

    // Times after the start run at rate / 10000 of their pace.
    struct ScaleCase {
        int32_t rate;
        int64_t t, scaled;
    };
    // With the change at 10 s, a time of 5 s stays as it is. At 5000, 12 s becomes 10 + 2 * 0.5 =
    // 11 s; at 20000 it becomes 10 + 2 * 2 = 14 s. The last row tests single units: 4 past the
    // start at rate 2500 become 1.
    const ScaleCase cases[] = {{5000, 5 * kUnitsPerSecond, 5 * kUnitsPerSecond},  {5000, 12 * kUnitsPerSecond, 11 * kUnitsPerSecond},
                               {20000, 12 * kUnitsPerSecond, 14 * kUnitsPerSecond}, {10000, 12 * kUnitsPerSecond, 12 * kUnitsPerSecond},
                               {2500, 10 * kUnitsPerSecond + 4, 10 * kUnitsPerSecond + 1}};
    for (const ScaleCase& c : cases) {
        PropertyTable table;
        SimpleRateChange rate;
        rate.Install(table);
        uint8_t change[16] = {};
        const int64_t start = 10 * kUnitsPerSecond;
        std::memcpy(change, &start, 8);
        std::memcpy(change + 8, &c.rate, 4);
        ASSERT_EQ(table.Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, change, 16), S_OK);
        EXPECT_EQ(rate.Scale(c.t), c.scaled) << c.rate;
        // A rate of zero would stop time altogether and must be refused.
        const int32_t zero = 0;
        std::memcpy(change + 8, &zero, 4);
        EXPECT_EQ(table.Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, change, 16), E_INVALIDARG);
    }
}

TEST(PlaybackThreads, PlayPauseSeekAndStopFromSeveralThreads) {
    RegisterReferenceFilters();
    ComPtr<IGraphBuilder> graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IBaseFilter> source = CreateInstance<IBaseFilter>(CLSID_AsyncReader);
    ComPtr<IBaseFilter> demux = CreateInstance<IBaseFilter>(CLSID_MPEG2Splitter);
    ComPtr<IBaseFilter> video = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    ComPtr<IBaseFilter> audio = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    ASSERT_EQ(S_OK, source.As<IFileSourceFilter>()->Load(kData + "/ntsc_ac3.mpg", nullptr));
    for (auto& [f, name] : {std::pair{source, "source"}, {demux, "demux"}, {video, "video"}, {audio, "audio"}})
        ASSERT_EQ(S_OK, graph->AddFilter(f.get(), name));
    ComPtr<IPin> out, in;
    source->FindPin("Output", out.put());
    demux->FindPin("Input", in.put());
    ASSERT_EQ(S_OK, graph->ConnectDirect(out.get(), in.get(), nullptr));
    AddDecoders(graph.get(), demux.get(), video.get(), audio.get());
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            // Fixed seeds give each thread the same sequence of calls in every run; only the
            // interleaving varies.
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int i = 0; i < 25; ++i) {
                switch (rng() % 4) {
                    // Results are ignored, since a call may lawfully fail or be overtaken by
                    // another thread. What matters is that no call crashes or blocks for good.
                    case 0: control->Run(); break;
                    case 1: control->Pause(); break;
                    case 2: {
                        // Seeks to 0.0 to 1.8 s in steps of a tenth.
                        REFERENCE_TIME at = static_cast<REFERENCE_TIME>(rng() % 19) * kUnitsPerSecond / 10;
                        seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0);
                        break;
                    }
                    default: control->Stop(); break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 10));
            }
        });
    }
    for (auto& t : threads) t.join();
    // Still plays to the end afterwards.
    control->Stop();
    // Back to the start, as the last random seek may have left the position anywhere.
    REFERENCE_TIME zero = 0;
    ASSERT_EQ(S_OK, seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    ASSERT_EQ(S_OK, graph.As<IMediaFilter>()->SetSyncSource(nullptr));
    ComPtr<IMediaEvent> events = graph.As<IMediaEvent>();
    int32_t code = 0;
    intptr_t p1, p2;
    // Empties the queue first: an EC_COMPLETE left from the random phase would end the wait below
    // before the new run has played.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    }
    ASSERT_TRUE(Succeeded(control->Run()));
    ASSERT_EQ(S_OK, events->WaitForCompletion(60000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    control->Stop();
}

}  // namespace
}  // namespace kiso::media

// ---- the renderer inside a window of another program, under Xvfb ----
// (Xlib's headers define macros such as None and Status, so they come after
// the code above.)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; it is passed on so that the server
// inherits this process's environment.
extern char** environ;

namespace kiso::media {
namespace {

// An Xvfb server of our own on a free display, ended with the test.
class Xvfb {
public:
    Xvfb() {
        // Without the server program display_ stays empty, which the test takes as the sign to
        // skip.
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        // A display number no server holds a lock file for.
        int n = 50 + getpid() % 400;
        while (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) ++n;
        const std::string display = ":" + std::to_string(n);
        const char* argv[] = {"/usr/bin/Xvfb", display.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the server's output and errors to /dev/null, so they do not mix with the test's
        // own.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself. pid_ is reset because its value is
        // unspecified after a failure, and the destructor would signal whatever process it names.
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        display_ = display;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the server to end, so that no zombie is left.
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Sets an environment variable for the lifetime of the object, then restores the old value or
// removes the variable if there was none.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // had_ tells an empty value from a missing one.
        if (const char* old = getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Not copied, so the name must outlive the object; the callers pass string literals.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(PlaybackX11, RendererDrawsIntoAWindowGivenByItsId) {
    Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    RegisterReferenceFilters();
    // Replaces the offscreen driver that the Playback tests may have left in the environment.
    // Declared after server, so both variables are restored before the server is ended.
    ScopedEnv display("DISPLAY", server.display()), driver("SDL_VIDEODRIVER", "x11");
    // The server takes a moment to start.
    Display* x = nullptr;
    // Up to 200 tries, 50 ms apart, give the server about 10 s to accept connections.
    for (int i = 0; i < 200 && !(x = XOpenDisplay(server.display().c_str())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(nullptr, x) << server.display();
    // The window has the size of the video, so its pixels can be compared one to one without
    // scaling.
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 720, 480, 0, 0, 0);
    XMapWindow(x, window);
    // Waits until the server has processed the requests, so the window exists when another
    // connection refers to it by its id.
    XSync(x, False);

    const std::string file = kData + "/ntsc_mp2.mpg";
    ComPtr<IGraphBuilder> graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IBaseFilter> source = CreateInstance<IBaseFilter>(CLSID_AsyncReader);
    ComPtr<IBaseFilter> demux = CreateInstance<IBaseFilter>(CLSID_MPEG2Splitter);
    ComPtr<IBaseFilter> video = CreateInstance<IBaseFilter>(CLSID_VideoRenderer);
    ASSERT_EQ(S_OK, source.As<IFileSourceFilter>()->Load(file, nullptr));
    ASSERT_EQ(S_OK, graph->AddFilter(source.get(), "source"));
    ASSERT_EQ(S_OK, graph->AddFilter(demux.get(), "demux"));
    ASSERT_EQ(S_OK, graph->AddFilter(video.get(), "video"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(source.get(), "Output").get(), PinOf(demux.get(), "Input").get(), nullptr));
    ASSERT_EQ(S_OK, graph->Connect(PinOf(demux.get(), "Video").get(), PinOf(video.get(), "VMR Input0").get()));
    // Handed over before the graph runs, so that the pictures go into this window from the first
    // one on.
    ASSERT_EQ(S_OK, video.As<IVideoWindow>()->put_Owner(static_cast<intptr_t>(window)));
    ASSERT_EQ(S_OK, graph.As<IMediaFilter>()->SetSyncSource(nullptr));
    ASSERT_TRUE(Succeeded(graph.As<IMediaControl>()->Run()));
    int32_t code = 0;
    ASSERT_EQ(S_OK, graph.As<IMediaEvent>()->WaitForCompletion(60000, &code));
    EXPECT_EQ(EC_COMPLETE, code);

    // Reads the window back over the test's own connection; after the end of play it still shows
    // the last picture.
    XImage* image = XGetImage(x, window, 0, 0, 720, 480, AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, image);
    std::string rgb(720 * 480 * 3, '\0');
    for (int y = 0; y < 480; ++y)
        for (int px = 0; px < 720; ++px) {
            // At depth 24 a pixel value holds red in bits 16 to 23, green in 8 to 15 and blue in 0
            // to 7, repacked here in ffmpeg's rgb24 order.
            const unsigned long p = XGetPixel(image, px, y);
            const size_t at = static_cast<size_t>((y * 720 + px) * 3);
            rgb[at] = static_cast<char>(p >> 16 & 0xFF);
            rgb[at + 1] = static_cast<char>(p >> 8 & 0xFF);
            rgb[at + 2] = static_cast<char>(p & 0xFF);
        }
    XDestroyImage(image);
    EXPECT_LT(MeanDifference(rgb, FfmpegFrame(file, FfprobeFrames(file) - 1)), 4.0);
    graph.As<IMediaControl>()->Stop();
    // Both the graph and video hold references to the renderer, so both are dropped before the
    // window it draws into is destroyed and the display is closed.
    graph.reset();
    video.reset();
    XDestroyWindow(x, window);
    XCloseDisplay(x);
}

}  // namespace
}  // namespace kiso::media
