// An input stage of the multiplexer module: takes the samples of one pin,
// gathers them into fixed-size chunks (a chunk lying whole in a sample is
// used where it lies), cuts each chunk into access units once the next
// chunk is there to look ahead into, and hands them to the multiplexer.
// A refused hand-over (203) is repeated first on the next call.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/stream_core.h"

namespace kiso::dst {

using UnitPut = int32_t (*)(StreamCoreUnit* units, int32_t count);

class ChunkInput {
public:
    explicit ChunkInput(size_t chunk_size) : chunk_size_(chunk_size) {}
    virtual ~ChunkInput() = default;

    // Allocates the buffers; false when memory ran out.
    bool Open(UnitPut downstream);
    void Close();
    bool open() const { return open_; }

    // One sample: 0, 203 (offer the same sample again), or another code.
    int32_t Put(const uint8_t* data, size_t size);
    // End of input: hands on everything held. 0 when all is handed on,
    // 203 when the multiplexer refused (call again), or another code.
    int32_t End();

    // For tests: how many chunks were taken from samples without a copy.
    int borrowed_chunks() const { return borrowed_; }

protected:
    // Cuts a chunk into units_ (look-ahead may be empty). last: the input's
    // final bytes. Returns 0 or an error code.
    virtual int32_t Parse(const uint8_t* data, size_t n, const uint8_t* ahead, size_t ahead_n, bool last) = 0;
    // After the units of the last parse were taken.
    virtual void Committed() = 0;
    virtual void Reset() = 0;

    std::vector<StreamCoreUnit> units_;

private:
    struct Chunk {
        const uint8_t* data = nullptr;
        size_t fill = 0;
        bool borrowed = false;
        std::vector<uint8_t> own;
    };
    int32_t Send();
    void KeepChunks();
    void Retire(int index);

    size_t chunk_size_;
    UnitPut downstream_ = nullptr;
    bool open_ = false;
    Chunk chunks_[2];
    int filling_ = 0, older_ = 0, complete_ = 0;
    bool retry_ = false, ended_ = false, final_sent_ = false;
    size_t resume_ = 0;
    int borrowed_ = 0;
};

}  // namespace kiso::dst
