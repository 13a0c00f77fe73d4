/*
 * Drives the encoder module, loaded as a shared object, against a test host and checks frames,
 * media types, settings and stream states. The fixture loads the libraries for each test; Connect
 * opens the module, applies settings and negotiates both pins, and Encode pushes PCM through
 * Start, Run, Receive, Flush and Stop and returns the joined output. The driver's host object is
 * the shared state: tests put pin types and buffer sizes into it before a call and read samples,
 * stamps and offered types back. The signal helpers make tones and score decoded audio by
 * signal-to-noise ratio, with external tools as independent readers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/FilterShared/tests/module_driver.h"
#include "codecs/SoundFilterA/audio_encoder_filter.h"
#include "platform/testing/temp_home.h"

namespace kiso::dst {

// The tests link the module's code too; this instance serves them.
DstModule& ThisModule() {
    static AudioEncoderFilter module;
    return module;
}

namespace {

using testing::Module;

// Pin numbers double as indexes into the test host's pins.
constexpr int32_t kIn = 0, kOut = 1;

// Builds a flattened type whose 20-byte wave format starts at offset 64. Alignment and byte rate
// are derived: stereo 16-bit at 44100 Hz gives 2 * 16 / 8 = 4 bytes and 44100 * 4 = 176400 bytes
// per second.
std::vector<uint8_t> PcmType(uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> t = testing::MediaType(kMajorAudio, kSubPcm, kFormatWave, 20);
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    testing::PutLe16(t, 64, 1);
    testing::PutLe16(t, 66, channels);
    testing::PutLe32(t, 68, rate);
    testing::PutLe32(t, 72, rate * align);
    testing::PutLe16(t, 76, align);
    testing::PutLe16(t, 78, bits);
    return t;
}

// The settings block as SetProp takes it, zeroed so that a field that is not put stays 0, which
// leaves the Video CD switch off.
struct Settings {
    std::array<uint8_t, 256> bytes{};
    void Put(size_t at, int32_t v) { PutLe32(bytes.data() + at, static_cast<uint32_t>(v)); }
};

// The index selects the bit rate: the tests below see 5 give 80, 8 give 128 and 11 give 224
// kbit/s.
Settings Defaults(int32_t index, int32_t dvd) {
    Settings s;
    s.Put(kAeParameter, 3);
    s.Put(kAeBitRateIndex, index);
    s.Put(kAeDvd, dvd);
    s.Put(kAeExtra, 1);
    return s;
}

// GoogleTest builds a new fixture, and so a new driver, for each test. Within one test Connect may
// be called repeatedly, because it begins with OpenFresh.
class AudioEncoderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.Load(testing::TestFamilyDir(), "SoundFilterA.so", "SoundHostA.so")); }

    // Opens, applies the settings, negotiates PCM in and Layer II out.
    void Connect(const std::vector<uint8_t>& pcm, const Settings& s) {
        // A failed ASSERT only returns from this helper, so callers wrap Connect in
        // ASSERT_NO_FATAL_FAILURE to end the test too.
        ASSERT_EQ(module.OpenFresh(), kOk);
        ASSERT_EQ(module.SetProp(kOut, kEncoderOutputPropertySet, kPropSettings, s.bytes.data(), 256), kOk);
        ASSERT_EQ(module.CheckInputMediaType(kIn, pcm.data()), kOk);
        // The module asks the host for a pin's current type, so the type is stored there before
        // the connection is completed.
        module.host->pins[kIn].media_type = pcm;
        ASSERT_EQ(module.CompleteConnect(kIn, 0), kOk);
        std::vector<uint8_t> out(kMtMaxFlattened);
        ASSERT_EQ(module.GetMediaType(kOut, 0, out.data()), kOk);
        // The buffer had the maximum size; the type itself is the head plus a 44-byte format, 64 +
        // 44 = 108 bytes.
        out.resize(kMtHead + 44);
        ASSERT_EQ(module.CheckOutputMediaType(kOut, out.data()), kOk);
        module.host->pins[kOut].media_type = out;
        ASSERT_EQ(module.CompleteConnect(kOut, 0), kOk);
    }

    // Encodes the PCM in samples of the given size; the encoded stream.
    std::vector<uint8_t> Encode(const std::vector<uint8_t>& pcm, size_t sample) {
        EXPECT_EQ(module.Start(), kOk);
        EXPECT_EQ(module.Run(), kOk);
        // The last piece may be short: 5000 bytes in samples of 4608 arrive as 4608 and then 392.
        for (size_t at = 0; at < pcm.size(); at += sample)
            EXPECT_EQ(module.Receive(kIn, pcm.data() + at, static_cast<int32_t>(std::min(sample, pcm.size() - at))), kOk);
        // Flush comes before Stop because it encodes the partial block that is still waiting.
        EXPECT_EQ(module.Flush(kIn), kOk);
        EXPECT_EQ(module.Stop(), kOk);
        EXPECT_TRUE(module.host->outstanding.empty());
        return module.Joined();
    }

    Module module;
};

// Two tones, different per channel, at half scale.
std::vector<int16_t> Tones(int rate, int channels, double seconds) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / rate;
            // Channel 0 carries 440 Hz and channel 1 660 Hz, so swapped or merged channels would
            // count as noise. The peak is at most 8000 + 4000 = 12000, which fits 16 bits.
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(
                8000 * std::sin(2 * M_PI * (440.0 + 220 * c) * t) + 4000 * std::sin(2 * M_PI * 3100.0 * t));
        }
    return pcm;
}

std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so a tool started next sees the
    // complete file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<int16_t> ReadPcm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Halving the size drops an odd trailing byte.
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// SNR in dB of decoded against reference, at the decoder delay (up to 3000
// samples) that fits a short window best.
double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& decoded, int channels) {
    const size_t ch = static_cast<size_t>(channels), frames = ref.size() / ch;
    // Compares frame i of ref with frame i + delay of decoded, returns the summed squared error
    // and passes the summed squared signal out by reference. Both sums stop where decoded ends, so
    // they cover the same frames.
    auto error = [&](size_t delay, size_t from, size_t to, double& signal) {
        double noise = 0;
        signal = 0;
        for (size_t i = from; i < to && (i + delay + 1) * ch <= decoded.size(); ++i)
            for (size_t c = 0; c < ch; ++c) {
                const double r = ref[i * ch + c], d = decoded[(i + delay) * ch + c];
                signal += r * r, noise += (r - d) * (r - d);
            }
        return noise;
    };
    size_t best = 0;
    // The negative start value makes delay 0 the first candidate whatever its error.
    double least = -1, signal = 0;
    for (size_t delay = 0; delay < 3000; ++delay) {
        const double e = error(delay, 4000, 5000, signal);
        if (least < 0 || e < least) least = e, best = delay;
    }
    // The start and the tail are left out of the score. The bound is unsigned, so ref must hold
    // more than 6000 frames; with 96000, frames 2000 up to 92000 are measured.
    const double noise = error(best, 2000, frames - 4000, signal);
    // Noise at a hundredth of the signal gives 20 dB; a perfect match would divide by zero and
    // reports 200 instead.
    return noise > 0 ? 10 * std::log10(signal / noise) : 200;
}

TEST_F(AudioEncoderTest, PcmBecomesLayer2ThatDecodesBackAsWellAsTwolame) {
    if (!testing::HaveTool("ffprobe") || !testing::HaveTool("twolame")) GTEST_SKIP() << "ffmpeg or twolame missing";
    kiso::testing::TempHome home;
    const std::string dir = home.path();
    const std::vector<int16_t> pcm = Tones(48000, 2, 2.0);
    ASSERT_NO_FATAL_FAILURE(Connect(PcmType(2, 48000, 16), Defaults(11, 1)));
    // The 96000 frames make 384000 bytes. Pieces of 10000 do not line up with blocks of 1152 * 4 =
    // 4608 bytes, so blocks must be joined across samples. 384000 / 4608 gives 83 whole blocks,
    // above the 80 required below.
    const std::vector<uint8_t> mp2 = Encode(Bytes(pcm), 10000);
    // One frame a sample, 144 * 224000 / 48000 bytes each; the first stamped 0..1.
    ASSERT_GE(module.host->samples.size(), 80u);
    for (const auto& s : module.host->samples) EXPECT_EQ(s.size(), 672u);
    EXPECT_EQ(int64_t{module.host->props[0].start}, 0);
    EXPECT_EQ(int64_t{module.host->props[0].stop}, 1);
    EXPECT_EQ(module.host->props[0].first_flag, 1);
    EXPECT_EQ(int64_t{module.host->props[1].start}, -1);
    EXPECT_EQ(module.host->props[1].first_flag, 0);

    WriteFile(dir + "/in.raw", Bytes(pcm));
    WriteFile(dir + "/ours.mp2", mp2);
    EXPECT_EQ(testing::CommandReport("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 " +
                                  dir + "/ours.mp2"),
              "mp2,48000,2,224000\n");
    // Both encoders get the same PCM, bit rate and stereo mode, and the same decoder reads both,
    // so a difference in score comes from the encoding.
    ASSERT_EQ(testing::CommandReport("twolame --quiet -r -s 48000 -N 2 -b 224 -m s " + dir + "/in.raw " + dir + "/theirs.mp2"), "");
    for (const char* name : {"ours", "theirs"})
        ASSERT_EQ(testing::CommandReport("ffmpeg -nostdin -v error -i " + dir + "/" + name + ".mp2 -f s16le -ac 2 -ar 48000 " +
                                      dir + "/" + name + ".raw"),
                  "");
    const double ours = Snr(pcm, ReadPcm(dir + "/ours.raw"), 2);
    const double theirs = Snr(pcm, ReadPcm(dir + "/theirs.raw"), 2);
    EXPECT_GT(ours, 15.0);
    // The module may fall at most 1 dB behind the reference encoder.
    EXPECT_GT(ours, theirs - 1.0);
    std::printf("SNR: module %.1f dB, twolame %.1f dB\n", ours, theirs);
}

// The stream carries as many channels as the media type announces.
TEST_F(AudioEncoderTest, ChannelCountFollowsTheAnnouncedType) {
    if (!testing::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    struct Case {
        uint16_t in_channels;
        int32_t index;
        uint16_t announced;
        const char* probe;
    };
    // MPEG-1 Layer II allows 80 kbit/s only in mono and 224 kbit/s only with two channels, so the
    // first case must mix down and the second must widen mono input. 128 kbit/s allows both, and
    // mono stays mono.
    const Case cases[] = {{2, 5, 1, "mp2,44100,1,80000\n"}, {1, 11, 2, "mp2,44100,2,224000\n"}, {1, 8, 1, "mp2,44100,1,128000\n"}};
    kiso::testing::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_NO_FATAL_FAILURE(Connect(PcmType(c.in_channels, 44100, 16), Defaults(c.index, 0)));
        // The channel count is the second 16-bit field of the wave format, hence the offset of 2.
        EXPECT_EQ(Le16(module.host->pins[kOut].media_type.data() + kMtHead + 2), c.announced);
        const std::vector<uint8_t> mp2 = Encode(Bytes(Tones(44100, c.in_channels, 0.5)), 4608);
        WriteFile(home.path() + "/c.mp2", mp2);
        EXPECT_EQ(testing::CommandReport("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 " +
                                      home.path() + "/c.mp2"),
                  c.probe);
    }
}

TEST_F(AudioEncoderTest, FrameBlocksFollowTheInputFormat) {
    struct Case {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        int32_t block;
    };
    // The block shrinks with the rate: 1152 samples of 4 bytes are 4608, 576 of 4 are 2304, and
    // 288 of 1 are 288.
    for (const Case& c : {Case{2, 44100, 16, 4608}, Case{2, 22050, 16, 2304}, Case{1, 11025, 8, 288}}) {
        ASSERT_NO_FATAL_FAILURE(Connect(PcmType(c.channels, c.rate, c.bits), Defaults(c.channels == 1 ? 8 : 11, 0)));
        ASSERT_EQ(module.Start(), kOk);
        // 10,000 bytes: whole blocks go to the core, the rest waits.
        std::vector<uint8_t> data(10000, c.bits == 8 ? 128 : 0);
        ASSERT_EQ(module.Receive(kIn, data.data(), static_cast<int32_t>(data.size())), kOk);
        const size_t frames = module.host->samples.size();
        EXPECT_EQ(module.Flush(kIn), kOk);
        EXPECT_EQ(module.Stop(), kOk);
        // Whole blocks number 2, 4 and 34. Each case leaves a remainder, 784, 784 and 208 bytes,
        // so the flush adds exactly one frame.
        EXPECT_EQ(10000 / c.block, static_cast<int32_t>(frames)) << c.rate;
        EXPECT_EQ(static_cast<int32_t>(module.host->samples.size()), 10000 / c.block + 1) << c.rate;
    }
}

TEST_F(AudioEncoderTest, SettingsAreValidatedAgainstTheInput) {
    ASSERT_EQ(module.OpenFresh(), kOk);
    // DVD switch with no input: the default input moves to 48 kHz.
    Settings dvd = Defaults(11, 1);
    EXPECT_EQ(module.SetProp(kOut, kEncoderOutputPropertySet, kPropSettings, dvd.bytes.data(), 256), kOk);
    EXPECT_EQ(module.CheckInputMediaType(kIn, PcmType(2, 44100, 16).data()), kFail);
    uint32_t status[64] = {}, got = 0;
    EXPECT_EQ(module.GetProp(kOut, kEncoderOutputPropertySet, kPropStatus, status, 256, &got), kOk);
    EXPECT_EQ(got, 256u);
    EXPECT_EQ(status[3], 1u);  // media type refused
    // An accepted type clears the refusal that the status reported before.
    EXPECT_EQ(module.CheckInputMediaType(kIn, PcmType(2, 48000, 16).data()), kOk);
    EXPECT_EQ(module.GetProp(kOut, kEncoderOutputPropertySet, kPropStatus, status, 256, &got), kOk);
    EXPECT_EQ(status[3], 0u);
    // Video CD: 48 kHz is refused; at 44.1 kHz the bit rate becomes 224 kbit/s whatever was asked.
    module.host->pins[kIn].media_type = PcmType(2, 48000, 16);
    Settings vcd = Defaults(4, 0);
    vcd.Put(kAeVideoCd, 1);
    // Setting the host's pin type is enough, without a connection, for the settings to be checked
    // against it.
    EXPECT_EQ(module.SetProp(kOut, kEncoderOutputPropertySet, kPropSettings, vcd.bytes.data(), 256), kFail);
    module.host->pins[kIn].media_type.clear();
    EXPECT_EQ(module.SetProp(kOut, kEncoderOutputPropertySet, kPropSettings, vcd.bytes.data(), 256), kOk);
    uint8_t settings[256] = {};
    EXPECT_EQ(module.GetProp(kOut, kEncoderOutputPropertySet, kPropSettings, settings, 256, &got), kOk);
    // The block read back holds the index the module chose, not the 4 that was sent.
    EXPECT_EQ(Le32(settings + kAeBitRateIndex), 11u);
    // With both pins typed, a new bit rate is offered to the host, which may refuse it.
    ASSERT_NO_FATAL_FAILURE(Connect(PcmType(2, 44100, 16), Defaults(11, 0)));
    module.host->accept_media_change = false;
    Settings low = Defaults(8, 0);
    EXPECT_NE(module.SetProp(kOut, kEncoderOutputPropertySet, kPropSettings, low.bytes.data(), 256), kOk);
    // The refused type was still built from the new settings, so the offer shows 128000 while the
    // settings below keep index 11.
    EXPECT_EQ(Le32(module.host->changed_type.data() + kMtHead + 24), 128000u);
    EXPECT_EQ(module.GetProp(kOut, kEncoderOutputPropertySet, kPropSettings, settings, 256, &got), kOk);
    EXPECT_EQ(Le32(settings + kAeBitRateIndex), 11u);
    module.host->accept_media_change = true;
    EXPECT_EQ(module.SetProp(kOut, kEncoderOutputPropertySet, kPropSettings, low.bytes.data(), 256), kOk);
    // Flags of the default settings: 20 + 8 (DVD switch off).
    EXPECT_EQ(Le16(module.host->changed_type.data() + kMtHead + 34), 28u);
    // Disconnecting the input asks the host to disconnect the output.
    EXPECT_EQ(module.BreakConnect(kIn), kOk);
    EXPECT_EQ(module.host->disconnects, 1);
    // Pin 7 is neither the input nor the output.
    EXPECT_EQ(module.BreakConnect(7), -1);
}

TEST_F(AudioEncoderTest, FlushPadsTheLastBlockAndFailuresStopTheStream) {
    ASSERT_NO_FATAL_FAILURE(Connect(PcmType(2, 44100, 16), Defaults(11, 0)));
    EXPECT_EQ(module.Receive(kIn, nullptr, 0), kWrongState);
    EXPECT_EQ(module.Flush(kIn), kWrongState);
    ASSERT_EQ(module.Start(), kOk);
    std::vector<uint8_t> data(100, 7);
    ASSERT_EQ(module.Receive(kIn, data.data(), 100), kOk);
    // Only the input pin takes data. The 100 bytes accepted before are far short of a 4608-byte
    // block, so nothing has come out yet.
    EXPECT_EQ(module.Receive(kOut, data.data(), 100), kFail);
    EXPECT_TRUE(module.host->samples.empty());
    EXPECT_EQ(module.Flush(kIn), kOk);
    EXPECT_FALSE(module.host->samples.empty());  // the padded block was encoded
    EXPECT_EQ(module.Stop(), kOk);
    // A buffer smaller than a frame fails the stream.
    ASSERT_EQ(module.Start(), kOk);
    // A 224 kbit/s frame at 44100 Hz takes 144 * 224000 / 44100, about 731 bytes, so 100 cannot
    // hold it.
    module.host->buffer_size = 100;
    std::vector<uint8_t> block(4608, 0);
    EXPECT_EQ(module.Receive(kIn, block.data(), 4608), kFail);
    EXPECT_EQ(module.Receive(kIn, block.data(), 4608), kFail);  // failed: blocks dropped
    EXPECT_EQ(module.Run(), kOk);
    // After the failure Run and Flush still succeed; the error shows in the status block instead.
    EXPECT_EQ(module.Flush(kIn), kOk);
    uint32_t status[64] = {}, got = 0;
    EXPECT_EQ(module.GetProp(kOut, kEncoderOutputPropertySet, kPropStatus, status, 256, &got), kOk);
    EXPECT_EQ(status[5], 1u);
    EXPECT_EQ(module.Stop(), kOk);
    // The failed frame must not leave a host buffer outstanding either.
    EXPECT_TRUE(module.host->outstanding.empty());
}

}  // namespace
}  // namespace kiso::dst
