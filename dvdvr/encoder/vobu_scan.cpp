/*
 * Gathers the figures of one VOBU: AddPack counts each pack and passes the payload of video packs
 * to Feed, which looks for start codes byte by byte and leaves the few header bytes behind them to
 * OnHeader. The parse state stays in members between calls, so a header may also straddle two
 * packs. Reset must come between VOBUs, or the counts run on.
 */
#include "dvdvr/encoder/vobu_scan.h"

#include <algorithm>

#include "dvdvr/encoder/ps_pack_parser.h"

namespace kiso::vr {

namespace {
constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr uint8_t kPictureCodingExtension = 8;
constexpr int kIntraPicture = 1;
}  // namespace

void VobuScanner::Reset() { *this = VobuScanner(); }

void VobuScanner::AddPack(const uint8_t* pack) {
    ++packs_;
    CPsPackParser parser(const_cast<uint8_t*>(pack));
    if (!parser.IsVideo()) return;
    if (const uint8_t* payload = parser.Payload()) Feed(payload, static_cast<size_t>(parser.PayloadLength()));
}

void VobuScanner::Feed(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (need_ > 0) {
            head_[got_++] = b;
            if (--need_ == 0) OnHeader();
        }
        if (expect_code_) {
            expect_code_ = false;
            code_ = b;
            got_ = 0;
            need_ = b == kPictureCode ? 2 : b == kExtensionCode ? 3 : 0;
            zeros_ = 0;
            continue;
        }
        if (b == 0) {
            ++zeros_;
        } else {
            expect_code_ = b == 1 && zeros_ >= 2;
            zeros_ = 0;
        }
    }
}

void VobuScanner::OnHeader() {
    if (code_ == kPictureCode) {
        const int type = (head_[1] >> 3) & 7;
        // AddPack has already counted the current pack, so the number is 1-based and 0 can mean
        // that none was found yet.
        if (type != kIntraPicture && first_ref_ == 0) first_ref_ = packs_;
    } else if (code_ == kExtensionCode && (head_[0] >> 4) == kPictureCodingExtension) {
        const int structure = head_[2] & 3;
        // A frame picture (3) gives two fields, a single field picture one: 15 frame pictures make
        // 30.
        fields_ += structure == 3 ? 2 : structure != 0 ? 1 : 0;
    }
}

EncVobuInfo VobuScanner::Info() const {
    EncVobuInfo info;
    info.firstRefSize = static_cast<uint8_t>(std::min(first_ref_, 255));
    info.fields = static_cast<uint8_t>(std::min(fields_, 255));
    info.packs = static_cast<uint16_t>(std::min(packs_, 0xFFFF));
    return info;
}

}  // namespace kiso::vr
