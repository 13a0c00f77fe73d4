// The C interface of the Layer II encoder core "SoundCoreA" as the audio
// encoder module calls it: an option list, PCM blocks of one frame's worth
// of samples in, encoded frames out through the output callback.
#pragma once

#include <cstdint>

#include "codecs/stream_core.h"
#include "kiso/export.h"

// A block of PCM handed to the core (16 bytes on a 32-bit build).
struct AudioCorePcm {
    const uint8_t* data;
    int32_t length;
    int32_t reserved1;
    int32_t reserved2;
};

// An encoded frame handed back.
struct AudioCoreFrame {
    const uint8_t* data;
    int32_t length;
};

// Output callback (option 2): 0 taken, -1 failed.
using AudioCoreOutput = int32_t (*)(const AudioCoreFrame* frames, int32_t count);

// Option keys of the core's open.
inline constexpr int32_t kAcOptOutput = 2;
inline constexpr int32_t kAcOptIdentity = 3;
inline constexpr int32_t kAcOptSampleKind = 5;
inline constexpr int32_t kAcOptRateStep = 20;
inline constexpr int32_t kAcOptChannelMode = 30;
inline constexpr int32_t kAcOptRateFamily = 40;
inline constexpr int32_t kAcOptBitRateIndex = 50;
inline constexpr int32_t kAcOptVideoCd = 110;
inline constexpr int32_t kAcOptParameter = 120;
inline constexpr int32_t kAcOptCopyright = 130;
inline constexpr int32_t kAcOptNotDvd = 140;
inline constexpr int32_t kAcOptExtra = 150;

// Results of the core's open.
inline constexpr int32_t kAcOk = 0;
inline constexpr int32_t kAcNoMemory = 1;
inline constexpr int32_t kAcInvalid = 2;

// The identity value a caller hands the core (option 3).
inline constexpr uint8_t kAudioCoreIdentity[16] = {'k', 'i', 's', 'o', '-', 'l', '2', '-',
                                                   'c', 'o', 'r', 'e', '-', 'v', '0', '1'};

KISO_CAPI int32_t KVK101000(const StreamCoreOption* options, int32_t count);
KISO_CAPI int32_t KVK101010();
KISO_CAPI int32_t KVK101020(const AudioCorePcm* blocks, int32_t count);
KISO_CAPI int32_t KVK101030();
KISO_CAPI int32_t KVK101040();
