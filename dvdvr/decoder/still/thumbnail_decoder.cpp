/*
 * Pulls one picture out of an MPEG program stream held in memory, as a bitmap or as packed
 * samples. A call takes the mutex, extracts the video stream, walks its start codes to the wanted
 * picture, scales that and copies it out, then resets. NextEvent parses headers into params_ and
 * leaves reader_ behind them, so a picture has to be decoded before the next event is asked for.
 * Decoding keeps two reference stores, newest_ and older_, which P and B pictures predict from and
 * which also turn coded order into display order.
 */
#include "dvdvr/decoder/still/thumbnail_decoder.h"

#include <new>
#include <utility>

#include "dvdvr/decoder/still/decode_error.h"
#include "dvdvr/decoder/still/elementary_stream.h"
#include "dvdvr/decoder/still/picture_decoder.h"

namespace kiso::still {
namespace {

// Whole 32-bit codes, with the 00 00 01 prefix included. Slice codes start at 0x101 and so fall to
// the default case in NextEvent.
enum : uint32_t {
    kPictureStartCode = 0x100,
    kSequenceHeaderCode = 0x1B3,
    kSequenceEndCode = 0x1B7,
    kGopStartCode = 0x1B8,
};

// Runs one entry's work, turning a fault into "no result" and its text.
template <typename Fn>
void Guarded(std::string& last_error, Fn&& fn) {
    // Cleared first, so a call that finds no picture without raising a fault leaves an empty text.
    last_error.clear();
    try {
        fn();
    } catch (const DecodeError& e) {
        last_error = e.what();
    } catch (const std::bad_alloc&) {
        last_error = kErrOutOfMemory;
    }
}

}  // namespace

bool ThumbnailDecoder::Begin(const uint8_t* packs, size_t size) {
    if (!ExtractVideoStream(packs, size, stream_)) return false;
    // Attached only after the extraction, since filling the vector may move its data.
    reader_.Attach(stream_.data(), stream_.size());
    params_ = StreamParams{};
    b_store_fresh_ = false;
    return true;
}

// Moving the stores out leaves both references null, which is how DecodeCurrentPicture knows that
// a new call has nothing to predict from. At most two stores gather here, because a spare is taken
// before a new one is allocated.
void ThumbnailDecoder::Reset() {
    // No references survive a call; their memory is kept for the next one.
    for (std::unique_ptr<FrameStore>* ref : {&newest_, &older_})
        if (*ref) spare_stores_.push_back(std::move(*ref));
    reader_.Detach();
}

ThumbnailDecoder::Event ThumbnailDecoder::NextEvent() {
    for (;;) {
        uint32_t code = reader_.NextStartCode();
        // Answered before the skip, so the end code stays unread. Apart from a fault, this is the
        // only way out when no further header turns up.
        if (code == kSequenceEndCode) return Event::kEnd;
        reader_.Skip(32);
        switch (code) {
            case kPictureStartCode:
                // Without a sequence header there is nothing to size it by;
                // a damaged header is passed over with its slices.
                if (!params_.have_sequence || !ParsePictureHeader(reader_, params_)) continue;
                return Event::kPicture;
            case kSequenceHeaderCode:
                if (!ParseSequenceHeader(reader_, params_)) continue;  // damaged: the last one holds
                return Event::kSequence;
            case kGopStartCode:
                ParseGopHeader(reader_, params_);
                return Event::kGop;
            default:
                continue;  // slices of skipped pictures, user data, ...
        }
    }
}

void ThumbnailDecoder::DecodeFrameOrFields(FrameStore* target, FrameStore* forward, FrameStore* backward) {
    if (!target->Resize(params_.coded_width, params_.coded_height)) Raise(kErrStoreOutOfMemory);
    target->SetDisplaySize(params_.horizontal_size, params_.vertical_size);
    PictureDecoder decoder(reader_, params_);
    decoder.Decode({target, forward, backward, false});
    // Kept aside because parsing the second field's header overwrites params_.
    const int first = params_.picture_structure;
    if (first == kFramePicture) return;

    // The second field follows as a picture of its own.
    if (reader_.NextStartCode() != kPictureStartCode) return;
    // The code is consumed only now; if something else follows the first field, the return above
    // leaves it for NextEvent.
    reader_.Skip(32);
    if (!ParsePictureHeader(reader_, params_)) return;
    if (params_.picture_structure == kFramePicture || params_.picture_structure == first) return;
    decoder.Decode({target, forward, backward, true});
}

bool ThumbnailDecoder::DecodeCurrentPicture() {
    const int type = params_.picture_coding_type;
    if (type == kCodingI || type == kCodingP) {
        if (type == kCodingP && !newest_) return false;
        if (!older_ && !spare_stores_.empty()) {
            // Nothing of an earlier call may show through in this one.
            older_ = std::move(spare_stores_.back());
            spare_stores_.pop_back();
            older_->Clear();
        }
        if (!older_) {
            older_.reset(new (std::nothrow) FrameStore);
            if (!older_) Raise(kErrOutOfMemory);
        }
        // The older store becomes the target and the newest becomes the forward reference. After
        // I0 and P3, decoding P6 overwrites I0's store and leaves older_ = P3, newest_ = P6. For
        // the first picture of a call older_ ends up null.
        std::swap(older_, newest_);
        DecodeFrameOrFields(newest_.get(), older_.get(), nullptr);
        return true;
    }
    if (type == kCodingB) {
        if (!older_ || !newest_) return false;
        if (!b_store_fresh_) {
            b_store_.Clear();
            b_store_fresh_ = true;
        }
        DecodeFrameOrFields(&b_store_, older_.get(), newest_.get());
        return true;
    }
    return false;
}

FrameStore* ThumbnailDecoder::FirstIntraPicture() {
    for (;;) {
        Event e = NextEvent();
        if (e == Event::kEnd) return nullptr;
        if (e == Event::kPicture && params_.picture_coding_type == kCodingI) {
            DecodeCurrentPicture();
            return newest_.get();
        }
    }
}

// Counts down pictures as they fall due for display. With coded order I0 P3 B1 B2 P6 and index 2,
// P3 releases I0 (counter 1), B1 is passed over undecoded (counter 0) and B2 is decoded and
// returned. With index 3, B2 brings the counter to 0 and P6 then releases P3.
FrameStore* ThumbnailDecoder::PictureAt(int index) {
    int counter = index;
    // The first field of a B picture passed over: its second field is part
    // of the same picture.
    int passed_b_field = 0;
    for (;;) {
        Event e = NextEvent();
        if (e == Event::kEnd) return counter == 0 ? newest_.get() : nullptr;
        if (e != Event::kPicture) continue;
        const int type = params_.picture_coding_type;
        const int structure = params_.picture_structure;
        if (passed_b_field) {
            // After a top B field was counted, a bottom B field is skipped, while another top
            // field counts as a new picture. Reference fields need no such care, since decoding
            // the first consumes both.
            const bool second_field = type == kCodingB && structure != kFramePicture && structure != passed_b_field;
            passed_b_field = 0;
            if (second_field) continue;
        }
        if (type == kCodingI || type == kCodingP) {
            if (!DecodeCurrentPicture()) continue;  // a P picture without its reference
            // The older reference is the next picture in display order.
            if (older_) {
                if (counter == 0) return older_.get();
                --counter;
            }
        } else if (type == kCodingB) {
            if (counter > 0) {
                --counter;
                if (structure != kFramePicture) passed_b_field = structure;
            } else if (DecodeCurrentPicture()) {
                return &b_store_;
            }
        }
    }
}

// Leaves the scaled picture in output_, from which MakeBitmap or CopyPacked then takes it.
bool ThumbnailDecoder::Render(FrameStore* picture, int width, int height, int mode) {
    return picture && !picture->Empty() && output_.Scale(*picture, width, height, mode);
}

BitmapPtr ThumbnailDecoder::DecodeStillBitmap(const uint8_t* packs, size_t size, int width, int height,
                                              int mode, int* picture_count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (picture_count) *picture_count = 0;
    BitmapPtr result;
    Guarded(last_error_, [&] {
        if (Begin(packs, size) && Render(FirstIntraPicture(), width, height, mode)) result = output_.MakeBitmap();
    });
    // Outside Guarded, so that the references are also released after a fault it has caught.
    Reset();
    return result;
}

BitmapPtr ThumbnailDecoder::DecodeFrameBitmap(const uint8_t* packs, size_t size, int index, int width,
                                              int height, int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    BitmapPtr result;
    Guarded(last_error_, [&] {
        // A negative index must stop here: in PictureAt it would fail the counter > 0 test and
        // return the first decodable B picture.
        if (index >= 0 && Begin(packs, size) && Render(PictureAt(index), width, height, mode))
            result = output_.MakeBitmap();
    });
    Reset();
    return result;
}

int ThumbnailDecoder::DecodeFrameYuy2(const uint8_t* packs, size_t size, int index, int width, int height,
                                      int pitch, int mode, uint8_t* dst, size_t dst_size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays 0 unless CopyPacked is reached, so every earlier failure reports nothing written.
    int written = 0;
    Guarded(last_error_, [&] {
        if (index >= 0 && Begin(packs, size) && Render(PictureAt(index), width, height, mode))
            written = output_.CopyPacked(dst, dst_size, pitch);
    });
    Reset();
    return written;
}

// Returns a copy made under the lock. The text belongs to whichever call ran last, on any thread.
std::string ThumbnailDecoder::LastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_error_;
}

ThumbnailDecoder& ProcessThumbnailDecoder() {
    // Built on first use, which C++ makes thread-safe, and kept until the process exits together
    // with its spare stores.
    static ThumbnailDecoder decoder;
    return decoder;
}

BitmapPtr DecodeStillBitmap(const uint8_t* packs, size_t size, int width, int height, int mode,
                            int* picture_count) {
    return ProcessThumbnailDecoder().DecodeStillBitmap(packs, size, width, height, mode, picture_count);
}

BitmapPtr DecodeFrameBitmap(const uint8_t* packs, size_t size, int index, int width, int height, int mode) {
    return ProcessThumbnailDecoder().DecodeFrameBitmap(packs, size, index, width, height, mode);
}

int DecodeFrameYuy2(const uint8_t* packs, size_t size, int index, int width, int height, int pitch, int mode,
                    uint8_t* dst, size_t dst_size) {
    return ProcessThumbnailDecoder().DecodeFrameYuy2(packs, size, index, width, height, pitch, mode, dst,
                                                     dst_size);
}

}  // namespace kiso::still
