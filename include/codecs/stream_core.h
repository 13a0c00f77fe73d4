// Records shared by the stream-encoding cores and their callers: the option
// list entry that configures a core and links its stages, the access-unit
// record that carries elementary-stream units in and program-stream pieces
// out, and the C interface of the multiplexer core "SoundCoreB".
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiso/export.h"

// One entry of an option list: what the value is (key) and where it lies.
// For the output callback (key 2) the value is the function itself.
struct StreamCoreOption {
    const void* value;
    int32_t key;
};
static_assert(sizeof(StreamCoreOption) == 2 * sizeof(void*));
static_assert(offsetof(StreamCoreOption, value) == 0);

// An access unit handed to the multiplexer, or a piece of the program
// stream handed back. Ten 32-bit words on a 32-bit build; the data pointer
// takes its native size here and the other words keep their order.
struct StreamCoreUnit {
    const uint8_t* data = nullptr;  // first byte of the unit
    int32_t length = 0;        // bytes
    int32_t aux = 0;           // a picture's temporal reference; 0 otherwise, -1 continuation
    int32_t kind = 0;          // unit kind; +1000000 on a piece that continues a unit
    int32_t tag = 0;           // stream tag (65 video, 68 audio)
    int32_t work20 = 0;        // working words of the stages
    int32_t work24 = 0;
    int32_t streamClass = 0;   // 1 video, 3 audio
    int32_t word32 = 0;        // third stream-table word
    int32_t work36 = 0;
};
static_assert(offsetof(StreamCoreUnit, length) == sizeof(void*));
static_assert(sizeof(StreamCoreUnit) ==
              (sizeof(void*) + 9 * sizeof(int32_t) + alignof(void*) - 1) / alignof(void*) *
                  alignof(void*));

inline constexpr int32_t kStreamCoreContinuation = 1000000;

// Output callback (option type 2): 0 accepted, -10000 offer the same
// records again later, anything else an error passed up.
using StreamCoreOutput = int32_t (*)(StreamCoreUnit* units, int32_t count);

// Option types of the multiplexer's open.
inline constexpr int32_t kMuxOptOutput = 2;
inline constexpr int32_t kMuxOptVideoRate = 10;        // units of 400 bit/s
inline constexpr int32_t kMuxOptAudioRateIndex = 30;   // Layer II bit-rate index 1..14
inline constexpr int32_t kMuxOptDvd = 50;
inline constexpr int32_t kMuxOptCopyright = 100;
inline constexpr int32_t kMuxOptOriginal = 110;
inline constexpr int32_t kMuxOptQueueSeconds = 10010;
inline constexpr int32_t kMuxOptQueueMillis = 10020;

// Results of the multiplexer's exports; other codes pass through unchanged.
inline constexpr int32_t kMuxOk = 0;
inline constexpr int32_t kMuxNoMemory = 201;
inline constexpr int32_t kMuxInvalid = 202;   // bad parameter, or a call out of order
inline constexpr int32_t kMuxBusy = 203;      // repeat the same call later
inline constexpr int32_t kMuxIdentity = 204;
inline constexpr int32_t kMuxPlacement = 205;

// The multiplexer core. Order: open, start, puts, flush, close.
KISO_CAPI int32_t KVK202000(const StreamCoreOption* options, int32_t count);
KISO_CAPI int32_t KVK202010();
KISO_CAPI int32_t KVK202020(StreamCoreUnit* units, int32_t count);
KISO_CAPI int32_t KVK202030(StreamCoreUnit* units, int32_t count);
KISO_CAPI int32_t KVK202040();
KISO_CAPI int32_t KVK202050();

// One input of the multiplexer has ended while the other goes on: the
// stream's packetizer is flushed and the scheduler no longer waits for it,
// so the other stream keeps being taken. Same results as the flush; 203
// means call again. The flush at the end still ends both streams.
inline constexpr int32_t kMuxStreamVideo = 0;
inline constexpr int32_t kMuxStreamAudio = 1;
KISO_CAPI int32_t KisoMuxEndStream(int32_t stream);
