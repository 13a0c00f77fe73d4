// A view over one program-stream pack or one PES packet: what kind of
// packet it is and where its header fields and payload lie. Only the first
// PES packet of a pack is looked at. Every field is read within the bytes
// given (at most one 2048-byte pack); a field that lies beyond them reads
// as absent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dvdvr/plugcommon/pack_bytes.h"

namespace kiso::playback {

using vr::kPackSize;
using PackBytes = vr::ConstPackBytes;

// Coding of an audio stream.
enum class AudioCoding : int32_t { Mpeg = 0, Ac3 = 1, Lpcm = 2 };

struct AudioStream {
    int32_t number = -1;  // -1: not audio
    AudioCoding coding = AudioCoding::Mpeg;
};

class PackParser {
public:
    PackParser() = default;

    // A pack: its PES packet starts at byte 14, or after the system header
    // when one follows the pack header.
    void AttachPack(const uint8_t* pack, size_t size = kPackSize);
    // A bare PES packet.
    void AttachPes(const uint8_t* pes, size_t size);

    bool IsPack() const;
    bool HasSystemHeader() const;
    // The PES packet's stream id, or -1 without a PES start code.
    int32_t StreamId() const;
    // The first payload byte of a private stream 1 packet, or -1.
    int32_t SubStreamId() const;
    bool IsVideo() const { return StreamId() == 0xE0; }
    bool IsSubPicture() const;
    AudioStream Audio() const;
    bool HasPts() const;
    // The low 32 bits of the 33-bit PTS; 0 without one.
    uint32_t Pts() const;
    // The real-time data of a navigation packet (from PES byte 7) and its
    // length within the pack, or null when this is not one.
    const uint8_t* NavigationData(size_t* length) const;
    // The payload's address and length; false when the PES header or the
    // length it gives does not fit the bytes.
    bool Payload(const uint8_t** data, size_t* length) const;

    const uint8_t* pack() const { return pack_.data(); }
    const uint8_t* pes() const { return pes_.data(); }

private:
    PackBytes pack_;
    PackBytes pes_;
};

}  // namespace kiso::playback
