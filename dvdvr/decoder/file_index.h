// Plain program-stream files: a start-code scanner that reads a file in
// 64 KiB blocks and skips whole headers and packets by their lengths, and
// the VOBU index built with it (a VOBU starts at each pack that carries a
// system header), with the file's first video PTS and the largest PTS of
// its last MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kiso::playback {

// One VOBU of a plain file: its bytes (to the next VOBU), the 2048-byte
// units from its start up to its second picture (0: not found), and its
// fields (two per frame picture).
struct FileVobuEntry {
    uint32_t length = 0;
    uint16_t iPicturePacks = 0;
    uint16_t fields = 0;
    friend bool operator==(const FileVobuEntry&, const FileVobuEntry&) = default;
};
static_assert(sizeof(FileVobuEntry) == 8);

// A start code met by the scanner: the byte after 00 00 01, the file
// offset of the 00, and the bytes from there (at least 32 unless the
// scanned range ends first).
struct StartCode {
    uint8_t code = 0;
    int64_t offset = 0;
    const uint8_t* bytes = nullptr;
    size_t available = 0;
};

class StartCodeScanner {
public:
    static constexpr size_t kBlock = 65536;
    static constexpr size_t kKeep = 32;

    // Scans [begin, end) of the open file `fd`.
    StartCodeScanner(int fd, int64_t begin, int64_t end);
    // The next code; false at the end of the range or on a failed read.
    bool Next(StartCode* code);
    // Goes on `length` bytes after the start of the last code returned.
    void Skip(int64_t length);

private:
    bool Refill(size_t keep_from);

    int fd_;
    int64_t end_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, len_ = 0;
    int64_t base_ = 0;  // file offset of buf_[0]
    int64_t last_ = 0;  // offset of the last code returned
    bool ended_ = false;
};

// How far the scanner skips at a code: whole pack headers, system headers
// and packets (padding, private streams, audio); for video the PES header
// only (`*video_header` gets its length), its payload's codes being
// scanned; picture start 5; extension 4, or 8 for a picture coding
// extension; any other code 4.
int64_t StartCodeLength(const StartCode& code, int32_t* video_header);

// The PTS of a PES packet at `bytes` (90 kHz), or -1.
int64_t PesPts(const uint8_t* bytes, size_t available);

struct FileIndexHooks {
    std::function<bool()> stop;                          // asked at every code
    std::function<void(int64_t packs)> on_pack;          // at every pack header
    std::function<void(const FileVobuEntry&)> append;    // each VOBU closed
    std::function<void(int64_t last_pts)> end_scanned;   // the last MiB read
};

// Indexes the file of `size` bytes from its start. `first_pts` gets the
// first video PTS, `last_pts` the largest video PTS of the last MiB when
// the file is larger than that (both 0 when none). False when stopped.
bool IndexProgramStream(int fd, int64_t size, const FileIndexHooks& hooks, int64_t* first_pts, int64_t* last_pts);

}  // namespace kiso::playback
