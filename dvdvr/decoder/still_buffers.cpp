/*
 * Detects where an I-picture ends in a run of video packs, and holds one finished picture while
 * the next is collected. Append adds packs to buffers_[filling_], Swap exchanges the roles of the
 * two buffers, and Grab joins and decodes the packs of the other one. mu_ guards both buffers and
 * filling_; the scanner has its own state and takes no lock.
 */
#include "dvdvr/decoder/still_buffers.h"

#include <cstring>
#include <memory>
#include <new>

#include "dvdvr/decoder/still/thumbnail_decoder.h"
#include "dvdvr/plugcommon/pack_bytes.h"

namespace kiso::playback {

namespace {
constexpr int kWholeFrame = 3;
bool IsIPicture(uint8_t coding_byte) { return (coding_byte >> 3 & 7) == 1; }
}  // namespace

bool PictureEndScanner::StartsNonIPicture(const uint8_t* payload, size_t length) {
    if (!payload) return false;
    // The previous payload ended between a picture start code and its coding type, so the type is
    // read here first.
    if (register_ == 0x100 && pending_ < length && !IsIPicture(payload[pending_])) {
        register_ = 0xFFFFFFFF;
        return true;
    }
    for (size_t i = 0; i < length; ++i) {
        register_ = register_ << 8 | payload[i];
        if (register_ != 0x100) continue;
        const size_t left = length - 1 - i;
        if (left < 2) {
            // The type is in the second byte after the start code: with none left it is at index 1
            // of the next payload, with one left at index 0. Returning now keeps register_ at
            // 0x100, which the next call looks for.
            pending_ = 1 - left;
            return false;
        }
        if (!IsIPicture(payload[i + 2])) {
            register_ = 0xFFFFFFFF;
            return true;
        }
    }
    return false;
}

void StillBuffers::Append(media::IMediaSample* sample, REFERENCE_TIME gop_start) {
    std::lock_guard lock(mu_);
    Buffer& b = buffers_[filling_];
    b.packs.emplace_back(sample);
    if (gop_start >= 0) b.gop_start = gop_start;
}

void StillBuffers::Swap() {
    std::vector<com::ComPtr<media::IMediaSample>> dropped;  // released outside the lock
    std::lock_guard lock(mu_);
    // When held, filling_ stays, so the new picture is discarded and the older complete one
    // survives.
    if (!buffers_[filling_].hold) filling_ = 1 - filling_;
    Buffer& b = buffers_[filling_];
    dropped.swap(b.packs);
    b.hold = false;
}

void StillBuffers::Hold() {
    std::lock_guard lock(mu_);
    buffers_[filling_].hold = true;
}

com::HRESULT StillBuffers::Grab(BitmapPtr* out, REFERENCE_TIME* gop_start) {
    if (out) out->reset();
    // Decoding runs under the lock, so the router cannot swap meanwhile.
    std::lock_guard lock(mu_);
    const Buffer& b = buffers_[1 - filling_];
    if (gop_start) *gop_start = b.gop_start;
    if (b.packs.empty()) return com::S_FALSE;
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[b.packs.size() * vr::kPackSize]);
    if (!memory) return com::E_FAIL;
    size_t size = 0;
    for (const auto& pack : b.packs) {
        uint8_t* bytes = nullptr;
        const int32_t n = pack->GetActualDataLength();
        if (com::Failed(pack->GetPointer(&bytes)) || !bytes || n <= 0) continue;
        // The cap keeps each copy within the kPackSize share allocated for its pack.
        const size_t take = std::min(static_cast<size_t>(n), vr::kPackSize);
        std::memcpy(memory.get() + size, bytes, take);
        size += take;
    }
    BitmapPtr bitmap = still::DecodeStillBitmap(memory.get(), size, 0, 0, kWholeFrame, nullptr);
    if (out) *out = std::move(bitmap);
    return com::S_OK;
}

size_t StillBuffers::FillingCount() const {
    std::lock_guard lock(mu_);
    return buffers_[filling_].packs.size();
}

size_t StillBuffers::CompleteCount() const {
    std::lock_guard lock(mu_);
    return buffers_[1 - filling_].packs.size();
}

}  // namespace kiso::playback
