// Trick-play repacking of the video stream: cuts the MPEG-2 video elementary
// stream out of program-stream packs, keeps the pictures the trick-play mode
// allows (renumbering temporal references and GOP time codes in mode 1) and
// wraps what it keeps into fresh 2048-byte packs, the first of a run with
// the run's time stamps. The owner supplies where an empty output pack comes
// from and where a finished one goes. Not locked: one thread drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/interfaces.h"

namespace kiso::playback {

class VideoRepacker {
public:
    // Keep every picture; I and P pictures renumbered; the first I picture.
    static constexpr int32_t kAllPictures = 0;
    static constexpr int32_t kIAndP = 1;
    static constexpr int32_t kFirstI = 2;
    // A unit (a picture, a header) larger than this ends the run: the input
    // is damaged, and it is not held in memory.
    static constexpr size_t kDefaultUnitLimit = 4 * 1024 * 1024;

    explicit VideoRepacker(size_t unit_limit = kDefaultUnitLimit);
    virtual ~VideoRepacker();
    VideoRepacker(const VideoRepacker&) = delete;
    VideoRepacker& operator=(const VideoRepacker&) = delete;

    // An empty output sample of at least 2048 bytes.
    virtual com::HRESULT GetBuffer(media::IMediaSample** sample) = 0;
    // Takes a finished 2048-byte pack over.
    virtual void Deliver(com::ComPtr<media::IMediaSample> sample) = 0;

    // The PAL flag gives the frame rate when a sequence header has no
    // usable one. Restarts the time code.
    void SetMode(int32_t mode, int32_t pal);
    // Starts a run whose first pack carries these 90 kHz time stamps.
    void Begin(int64_t pts, int64_t dts);
    // One input pack with a video PES packet (the caller keeps it). 1 when
    // the run has ended: a sequence end was met, mode 2 has passed its
    // picture, or a unit outgrew the limit; otherwise 0.
    int32_t PutPack(media::IMediaSample* sample);
    // Emits what is pending and delivers the last pack, padded to 2048 bytes.
    void Finish();

private:
    bool AppendToUnit(const uint8_t* data, size_t n);
    void OpenUnit(uint32_t code);
    void EmitUnit(size_t n);
    bool PassPicture(size_t n);
    bool PassSequenceHeader(size_t n);
    bool PassGop(size_t n);
    void AdvanceTimeCode();
    bool OpenPack(bool first);
    void WriteOut(const uint8_t* data, size_t n);
    void DeliverPack();
    void DropPack();
    int32_t EndRunOnLostUnit();

    const size_t unit_limit_;
    int32_t mode_ = 0;
    int32_t pal_ = 0;
    com::ComPtr<media::IMediaSample> out_;
    uint8_t* pack_ = nullptr;  // out_'s bytes
    size_t pack_pos_ = 0;      // 0: no pack open
    size_t header_length_ = 0; // PES header data length of the open pack
    std::vector<uint8_t> unit_;
    size_t unit_length_ = 0;
    uint32_t unit_code_ = 0;
    int64_t pts_ = 0, dts_ = 0;
    bool waiting_ = false;
    bool stop_ = false;
    int32_t pictures_ = 0, seconds_ = 0, minutes_ = 0, hours_ = 0;
    uint32_t temporal_reference_ = 0;
    uint32_t start_code_ = 0;
    int32_t frame_rate_ = 0;
};

// Whole frames per second for a sequence header's frame-rate code; 0 for a
// code that names none.
int32_t FrameRateOfCode(uint32_t code);

}  // namespace kiso::playback
