// The Layer II encoder core "SoundCoreA" for tests and the benchmark: the
// calls the audio encoder module makes of its core, over libtwolame. Blocks
// at half or quarter rate are brought to the frame's rate by linear
// interpolation; 8-bit samples are widened to 16 bits.
#include <twolame.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/audio_core.h"

namespace {

constexpr uint8_t kSample16[16] = {0xA7, 0x31, 0x11, 0x37, 0xF7, 0xB9, 0xD2, 0x11,
                                   0x82, 0xC9, 0x00, 0xA0, 0x24, 0x36, 0xE7, 0xC9};
// Differs from kSample16 in the first byte only.
constexpr uint8_t kSample8[16] = {0x60, 0x31, 0x11, 0x37, 0xF7, 0xB9, 0xD2, 0x11,
                                  0x82, 0xC9, 0x00, 0xA0, 0x24, 0x36, 0xE7, 0xC9};
// Indexed by the frame header's four-bit rate field as well as by the open option; entry 0 is not
// a usable rate.
constexpr int kKbits[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kFamilyRate[3] = {44100, 48000, 32000};

struct Core {
    twolame_options* options = nullptr;
    AudioCoreOutput output = nullptr;
    int channels = 2, step = 0, bits = 16, rate = 44100, kbits = 224;
    bool started = false;
    std::vector<short> pcm;           // 16-bit interleaved at the frame rate
    std::vector<unsigned char> out;   // encoded bytes
    // Kept from block to block, so interpolation runs on smoothly over a block boundary.
    short last[2] = {0, 0};           // previous sample for interpolation
};
std::unique_ptr<Core> g_core;

// The first entry with the key wins. It returns 1 even when the stored value is null, so callers
// test the pointer as well.
int32_t Get(const StreamCoreOption* o, int32_t count, int32_t key, const void** value) {
    for (int32_t i = 0; i < count; ++i)
        if (o[i].key == key) return *value = o[i].value, 1;
    return 0;
}
int32_t Int(const void* p) {
    int32_t v;
    // Copied bytewise, so the option's value needs no particular alignment.
    std::memcpy(&v, p, 4);
    return v;
}

// Hands every whole frame in out to the caller, one per call.
int32_t Deliver(int bytes) {
    int at = 0;
    while (at + 4 <= bytes) {
        const unsigned char* h = g_core->out.data() + at;
        // The third header byte holds rate index, sampling rate and padding bit. For 0xA2 these
        // are 10, 0 and 1: 144000 * 192 / 44100 gives 626, and padding makes the frame 627 bytes.
        const int index = h[2] >> 4, fs = h[2] >> 2 & 3;
        if (h[0] != 0xFF || index < 1 || index > 14 || fs > 2) return -1;
        const int length = 144000 * kKbits[index] / kFamilyRate[fs] + (h[2] >> 1 & 1);
        if (at + length > bytes) return -1;
        // The frame points into out, which the next encode call overwrites, so the receiver must
        // copy whatever it wants to keep longer.
        const AudioCoreFrame frame{h, length};
        if (g_core->output(&frame, 1) != 0) return -1;
        at += length;
    }
    return 0;
}

}  // namespace

KISO_CAPI int32_t KVK101000(const StreamCoreOption* o, int32_t count) {
    if (g_core || !o || count < 0) return kAcInvalid;
    const void *mode, *family, *step, *kind, *index, *output, *identity;
    if (!Get(o, count, kAcOptChannelMode, &mode) || !Get(o, count, kAcOptRateFamily, &family) ||
        !Get(o, count, kAcOptRateStep, &step) || !Get(o, count, kAcOptSampleKind, &kind) ||
        !Get(o, count, kAcOptBitRateIndex, &index) || !Get(o, count, kAcOptOutput, &output) ||
        !Get(o, count, kAcOptIdentity, &identity) || !mode || !family || !step || !kind || !index || !output ||
        !identity)
        return kAcInvalid;
    if (std::memcmp(identity, kAudioCoreIdentity, 16) != 0) return kAcInvalid;
    const int32_t m = Int(mode), f = Int(family), s = Int(step), i = Int(index);
    // Mode 0 selects two channels and mode 3 one; no other mode is taken. The limits on f and i
    // also keep the table lookups below in range.
    if ((m != 0 && m != 3) || f < 0 || f > 2 || s < 0 || s > 2 || i < 1 || i > 14) return kAcInvalid;
    const bool sixteen = std::memcmp(kind, kSample16, 16) == 0;
    if (!sixteen && std::memcmp(kind, kSample8, 16) != 0) return kAcInvalid;
    // Built in a local and moved to g_core only at the end, so a failed open leaves no current
    // core and can be tried again.
    auto core = std::make_unique<Core>();
    core->channels = m == 0 ? 2 : 1;
    core->step = s;
    core->bits = sixteen ? 16 : 8;
    core->rate = kFamilyRate[f];
    core->kbits = kKbits[i];
    core->output = reinterpret_cast<AudioCoreOutput>(const_cast<void*>(output));
    core->options = twolame_init();
    const void* copyright = nullptr;
    if (!core->options) return kAcNoMemory;
    twolame_set_num_channels(core->options, core->channels);
    // Input and output rates are equal because KVK101020 has already raised the samples to the
    // frame's rate, so the library does no resampling.
    twolame_set_in_samplerate(core->options, core->rate);
    twolame_set_out_samplerate(core->options, core->rate);
    twolame_set_bitrate(core->options, core->kbits);
    twolame_set_mode(core->options, core->channels == 2 ? TWOLAME_STEREO : TWOLAME_MONO);
    if (Get(o, count, kAcOptCopyright, &copyright) && copyright) twolame_set_copyright(core->options, Int(copyright) != 0);
    if (twolame_init_params(core->options) != 0) {
        // Core has no destructor that frees the encoder, so it must be closed by hand before the
        // local goes away.
        twolame_close(&core->options);
        return kAcInvalid;
    }
    core->out.resize(16384);
    g_core = std::move(core);
    return kAcOk;
}

// Only sets the flag that KVK101020 and KVK101030 require; the encoder itself was made ready by
// the open.
KISO_CAPI int32_t KVK101010() {
    if (!g_core) return 2;
    g_core->started = true;
    return 0;
}

KISO_CAPI int32_t KVK101020(const AudioCorePcm* blocks, int32_t count) {
    if (!g_core || !g_core->started || !blocks || count < 0) return 2;
    Core& c = *g_core;
    for (int32_t b = 0; b < count; ++b) {
        const int width = c.bits / 8;
        if (!blocks[b].data || blocks[b].length < 0) return 2;
        // A frame here is one sample for each channel. Bytes beyond the last whole frame are not
        // encoded.
        const int frames = blocks[b].length / (width * c.channels);
        // Steps 0, 1 and 2 give 1, 2 and 4 output samples for each input sample.
        const int factor = 1 << c.step;
        c.pcm.resize(static_cast<size_t>(frames * factor * c.channels));
        if (factor == 1 && width == 2) {
            std::memcpy(c.pcm.data(), blocks[b].data, c.pcm.size() * 2);  // little-endian 16-bit as it is
            if (frames > 0)
                for (int ch = 0; ch < c.channels; ++ch) c.last[ch] = c.pcm[static_cast<size_t>((frames - 1) * c.channels + ch)];
        } else {
            for (int i = 0; i < frames; ++i) {
                for (int ch = 0; ch < c.channels; ++ch) {
                    const uint8_t* p = blocks[b].data + (i * c.channels + ch) * width;
                    // 8-bit input is unsigned with its midpoint at 128: 0 becomes -32768, 128
                    // becomes 0 and 255 becomes 32512.
                    const short v = width == 2 ? static_cast<short>(p[0] | p[1] << 8) : static_cast<short>((p[0] - 128) << 8);
                    // Walks from the previous sample to v and ends exactly on v: with factor 4,
                    // last 0 and v 100 it writes 25, 50, 75, 100. With factor 1 it writes v
                    // itself, so 8-bit input at full rate is only widened.
                    for (int k = 0; k < factor; ++k)
                        c.pcm[static_cast<size_t>(((i * factor + k) * c.channels) + ch)] =
                            static_cast<short>(c.last[ch] + (v - c.last[ch]) * (k + 1) / factor);
                    c.last[ch] = v;
                }
            }
        }
        // The length is in samples per channel, not in shorts. The encoder holds back samples
        // until a frame is full, so n may be 0, and Deliver then has nothing to hand on.
        const int n = twolame_encode_buffer_interleaved(c.options, c.pcm.data(), frames * factor, c.out.data(),
                                                        static_cast<int>(c.out.size()));
        if (n < 0 || Deliver(n) != 0) return -1;
    }
    return 0;
}

KISO_CAPI int32_t KVK101030() {
    if (!g_core || !g_core->started) return 2;
    // Brings out the samples the encoder still holds as a last frame, so it belongs after the
    // final block.
    const int n = twolame_encode_flush(g_core->options, g_core->out.data(), static_cast<int>(g_core->out.size()));
    if (n < 0 || Deliver(n) != 0) return -1;
    return 0;
}

KISO_CAPI int32_t KVK101040() {
    if (g_core) {
        // The options must be closed while the Core that holds the pointer still exists. Closing
        // without a core also succeeds, and afterwards KVK101000 can open a new one.
        twolame_close(&g_core->options);
        g_core.reset();
    }
    return 0;
}
