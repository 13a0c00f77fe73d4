// A view over one MPEG-2 program-stream pack (or one PES packet) in memory:
// finds the PES packet, reads and rewrites the SCR, PTS and DTS in place,
// and finds the payload of video, MPEG audio, AC-3, LPCM, sub-picture and
// private-stream-2 packets. Time stamps are handled as their low 32 bits.
//
// Every offset is checked against the pack (2048 bytes) or the bytes given
// with a bare PES packet: a system header or PES header that runs past
// them makes the packet absent (no time stamps, no payload, not audio), and
// writes then change nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dvdvr/plugcommon/pack_bytes.h"

namespace kiso::vr {

class CPsPackParser {
public:
    static constexpr uint32_t kNoScr = 0xFFFFFFFF;
    enum AudioKind : int { kAudioMpeg = 0, kAudioAc3 = 1, kAudioLpcm = 2 };

    CPsPackParser() = default;
    explicit CPsPackParser(uint8_t* pack) { Set(pack); }

    // A whole 2048-byte pack (null: none).
    void Set(uint8_t* pack);
    // A PES packet without a pack, of which `available` bytes may be read.
    void SetPes(uint8_t* pes, size_t available);

    bool IsDvdPack() const;
    bool HasSystemHeader() const;
    // 0 when there is no PES packet.
    uint8_t StreamId() const;
    bool IsVideo() const { return StreamId() == 0xE0; }
    // The sub-stream id of private stream 1; 0 for other packets.
    uint8_t SubStreamId() const;
    bool PtsFlag() const;
    bool DtsFlag() const;

    // kNoScr without a pack.
    uint32_t Scr() const;
    // 0 when the packet carries none.
    uint32_t Pts() const;
    uint32_t Dts() const;
    // 1 when written, else 0.
    int WriteScr(uint32_t value);
    int WritePts(uint32_t value);
    int WriteDts(uint32_t value);

    // The PES header with the private-stream-1 sub-stream header: its byte
    // count, or 0 when it is not whole inside the bytes.
    size_t HeaderLength() const;
    // Bytes from the PES start that must be present to read the whole
    // header (at least 9); once that many are there, HeaderLength is known.
    size_t HeaderBytesNeeded() const;
    // Payload bytes announced by the packet length after the header; -1
    // without a whole header or when the length is shorter than the header.
    int32_t AnnouncedPayloadLength() const;

    // The payload and its length, only when it lies whole inside the bytes
    // (null and 0 otherwise).
    uint8_t* Payload() const;
    int32_t PayloadLength() const;
    // Payload start minus the pack start (or the PES start without a pack);
    // -1 without a payload.
    int32_t PayloadOffset() const;
    // Offset of the PES packet from the pack start; -1 without one.
    int32_t PesOffset() const;

    // Audio packets: the stream number and kind.
    bool GetAudioKind(int* number, int* kind) const;

private:
    bool HasPes() const { return pes_ok_; }
    bool TimedStream() const;
    size_t HeaderEnd() const;  // PES-relative end of the PES header proper; 0 if not whole
    size_t SubHeaderLength() const;
    uint32_t ReadStamp(size_t offset) const;
    void WriteStamp(size_t offset, uint32_t value);

    PackBytes bytes_;     // the pack, or the PES bytes
    bool has_pack_ = false;
    bool pes_ok_ = false;
    size_t pes_ = 0;      // offset of the PES packet inside bytes_
};

}  // namespace kiso::vr
