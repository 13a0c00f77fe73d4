/*
 * Moves numbers between sub-fields and the bytes of the pack that holds them. The pack's bytes are
 * the master copy, and a sub-field's stored value is only a copy of its bits. TransferBits does
 * the work in both directions: GetNumber reloads through it before range checks and value texts,
 * and SetValue and FixRange write back through it. Pack operations that can replace the bytes
 * finish by unpacking the sub-fields, so the copies follow.
 */
#include "dvdvr/engine/VRIfo/bit_field_pack.h"

#include <cstdio>

#include "dvdvr/engine/VRIfo/nd_archive.h"

namespace vr::ifo {

CNDSubField::CNDSubField(int16_t msb, int16_t lsb, uint32_t minimum, uint32_t maximum, CNDBitFieldPack* pack,
                         const char* name, const char* comment)
    : CNDSubField(msb, lsb, minimum, maximum, pack,
                  FieldNamePool::Instance().TextsOf(name ? name : "", comment ? comment : "")) {}

void CNDBitFieldPack::AddSubFieldBeyondRoom(CNDSubField* s) {
    ReserveRoom(subFields_, subFields_.size() + 1);
    subFields_.push_back(s);
}

CNDBitFieldPack* CNDSubField::Pack() const {
    // The pack a sub-field was declared in is its parent for good; anything
    // else is looked at closely.
    if (GetParent() == pack_) return pack_;
    // A parent that is no pack gives null, and TransferBits then leaves the stored value alone.
    return dynamic_cast<CNDBitFieldPack*>(GetParent());
}

int CNDSubField::TransferBits(int direction) const {
    CNDBitFieldPack* pack = Pack();
    if (!pack) return 1;
    const int32_t len = pack->GetLength();
    uint8_t* bytes = pack->GetData();
    const int width = msb_ - lsb_ + 1;
    // An empty pack has no data pointer; it fails this test, and the bit loops below skip every
    // bit outside the length.
    if (WithinPackOf(len)) {
        // Bits within the pack: through the bytes that hold them, at most five.
        const int32_t first = len - 1 - msb_ / 8;
        // Bits 11..4 of the two bytes 12 34 give first 0, last 1 and word 0x1234; mask 0x0FF0 and
        // shift 4 then yield 0x23.
        const int32_t last = len - 1 - lsb_ / 8;
        uint64_t word = 0;
        for (int32_t b = first; b <= last; ++b) word = word << 8 | bytes[b];
        const int shift = lsb_ % 8;
        // The 64-bit type matters: a 32-bit field starting at bit 7 reaches bit 38, and a shift by
        // 32 would be undefined in 32 bits.
        const uint64_t mask = ((uint64_t{1} << width) - 1) << shift;
        if (direction) {
            SetStored(static_cast<uint32_t>((word & mask) >> shift));
            return 1;
        }
        // Neighbouring bits in the same bytes are kept, and value bits above the field's width are
        // dropped.
        word = (word & ~mask) | ((uint64_t{Stored()} << shift) & mask);
        for (int32_t b = last; b >= first; --b, word >>= 8) bytes[b] = static_cast<uint8_t>(word);
        return 1;
    }
    // Ranges that leave the pack or are wider than 32 bits go bit by bit; a read then keeps the
    // lowest 32 bits.
    if (direction) {
        uint32_t v = 0;
        for (int i = msb_; i >= lsb_; --i) {
            const int32_t byte = len - 1 - i / 8;
            // A bit outside the pack reads as 0.
            const uint32_t bit = (i >= 0 && byte >= 0 && byte < len) ? (bytes[byte] >> (i % 8)) & 1u : 0u;
            v = v << 1 | bit;
        }
        SetStored(v);
        return 1;
    }
    const uint32_t v = Stored();
    for (int i = msb_; i >= lsb_; --i) {
        const int32_t byte = len - 1 - i / 8;
        // The sign test is needed because -1 / 8 is 0, which would pass for the last byte.
        if (i < 0 || byte < 0 || byte >= len) continue;
        const int shift = i - lsb_;
        // Bits 32 and up of an overlong range are written as 0, as shifting a 32-bit value that
        // far is undefined.
        const bool set = shift < 32 && ((v >> shift) & 1u);
        const uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
        bytes[byte] = set ? static_cast<uint8_t>(bytes[byte] | mask) : static_cast<uint8_t>(bytes[byte] & ~mask);
    }
    return 1;
}

uint32_t CNDSubField::GetNumber() const {
    TransferBits(1);
    return Stored();
}

// The store must come first, since TransferBits writes the stored value. The argument is answered
// uncut: 0x1F set in a 4-bit field answers 0x1F, but the next GetNumber gives 0xF.
uint32_t CNDSubField::SetValue(uint32_t value) {
    Store(value);
    TransferBits(0);
    return value;
}

const std::string& CNDSubField::GetValueText(const char* format) {
    GetNumber();
    const int w = msb_ - lsb_;
    // w is one less than the width, so up to 8 bits show two hex digits and up to 16 show four.
    // The value is passed twice; a caller's format may use one or both, as unsigned numbers.
    const char* def = w <= 7 ? "%u (0x%02X)" : w <= 15 ? "%u (0x%04X)" : "%u (0x%08X)";
    char buf[256];
    std::snprintf(buf, sizeof buf, format ? format : def, Stored(), Stored());
    ValueTextRef() = buf;
    return ValueTextRef();
}

int32_t CNDSubField::CheckRange(int32_t position, int32_t, int32_t* errors) {
    const uint32_t v = GetNumber();
    if (errors) {
        if (v < minimum_) ++*errors;
        if (v > maximum_) ++*errors;
    }
    return position;
}

int32_t CNDReservedSubField::FixRange(int32_t position, int32_t, int32_t*) {
    GetNumber();
    return position;
}

// The clamped value goes into the pack's bytes too, otherwise the next reload would bring the old
// one back. With a range of 1..9, 0 becomes 1 and 12 becomes 9.
int32_t CNDSubField::FixRange(int32_t position, int32_t, int32_t* repairs) {
    const uint32_t v = GetNumber();
    uint32_t fixed = v;
    if (v < minimum_) fixed = minimum_;
    if (v > maximum_) fixed = maximum_;
    if (fixed != v) {
        SetStored(fixed);
        TransferBits(0);
        if (repairs) ++*repairs;
    }
    return position;
}

CNaviDataRoot& CNDSubField::Assign(const CNaviDataRoot& source) {
    if (&source == this) return *this;
    CNDULong::Assign(source);
    // The pack pointer is not taken over, so the sub-field stays tied to the pack it was declared
    // in.
    if (const auto* src = dynamic_cast<const CNDSubField*>(&source)) {
        msb_ = src->msb_;
        lsb_ = src->lsb_;
        minimum_ = src->minimum_;
        maximum_ = src->maximum_;
    }
    return *this;
}

// ------------------------------------------------------------------ packs

CNDSubField* CNDBitFieldPack::GetSubField(int32_t index) const {
    if (index < 0 || index >= GetNumofSubFields()) return nullptr;
    return subFields_[static_cast<size_t>(index)];
}

// Direction zero lays the stored values over the bytes in order of enrolment; where sub-fields
// overlap, the later one wins.
int CNDBitFieldPack::TransferAll(int direction) {
    for (CNDSubField* s : subFields_) s->TransferBits(direction);
    return 1;
}

void CNDBitFieldPack::Serialize(NdArchive& ar) {
    if (!IsOnDisc()) return;
    // Storing writes the pack's bytes as they are; stored sub-field values are not packed first.
    CNDByteArray::Serialize(ar);
    if (IsValid()) TransferAll(1);
}

CNaviDataRoot* CNDBitFieldPack::FindChild(std::string_view name) const {
    for (CNDSubField* s : subFields_)
        if (s->GetName() == name) return s;
    return nullptr;
}

// The bytes 12 34 with one sub-field on bits 11..4 show as "[ 12:34: ] name=35 (0x23), ". The
// format argument is ignored.
const std::string& CNDBitFieldPack::GetValueText(const char*) {
    std::string text;
    if (IsValid()) {
        char buf[8];
        text = "[ ";
        const uint8_t* d = GetData();
        for (int32_t i = 0; i < GetLength(); ++i) {
            std::snprintf(buf, sizeof buf, "%02X:", d[i]);
            text += buf;
        }
        text += " ] ";
        for (CNDSubField* s : subFields_) {
            if (!s) continue;
            text += s->GetName();
            text += '=';
            text += s->GetValueText(nullptr);
            text += ", ";
        }
    }
    ValueTextRef() = std::move(text);
    return ValueTextRef();
}

CNaviDataRoot& CNDBitFieldPack::Assign(const CNaviDataRoot& source) {
    if (!source.IsValid() || &source == this) return *this;
    CNDByteArray::Assign(source);
    TransferAll(1);
    const auto* src = dynamic_cast<const CNDBitFieldPack*>(&source);
    // Sub-fields are paired by position, not by name, so the counts must agree.
    if (src && src->subFields_.size() == subFields_.size())
        for (size_t i = 0; i < subFields_.size(); ++i) subFields_[i]->Assign(*src->subFields_[i]);
    return *this;
}

bool CNDBitFieldPack::SetValueText(const char* text) {
    if (!CNDByteArray::SetValueText(text)) return false;
    TransferAll(1);
    return true;
}

bool CNDBitFieldPack::CoversAllBits() const {
    const int32_t bits = GetLength() * 8;
    std::vector<int> used(static_cast<size_t>(bits), 0);
    for (const CNDSubField* s : subFields_) {
        // These bounds must hold before the counting loop, which uses bit numbers as indexes.
        if (s->GetLsb() < 0 || s->GetMsb() < s->GetLsb() || s->GetMsb() >= bits) return false;
        if (s->GetMsb() - s->GetLsb() >= 32) return false;
        for (int i = s->GetLsb(); i <= s->GetMsb(); ++i) ++used[static_cast<size_t>(i)];
    }
    // A count of 0 is a gap and 2 or more an overlap: 15..4 with 4..0 counts bit 4 twice and
    // fails.
    for (int u : used)
        if (u != 1) return false;
    return true;
}

}  // namespace vr::ifo
