// Bit-field packs: a group of bytes read as one big-endian unsigned number
// and split into sub-fields. Bit 0 is the least significant bit of the last
// byte. Sub-fields are declared in the concrete pack class, from the most
// significant bit down, with the pack as their parent; each enrols itself in
// its pack.
#pragma once

#include <cstdint>
#include <vector>

#include "dvdvr/engine/VRIfo/byte_array_fields.h"
#include "dvdvr/engine/VRIfo/value_fields.h"

namespace vr::ifo {

class CNDBitFieldPack;

class CNDSubField : public CNDULong {
public:
    // Bits msb..lsb (msb >= lsb, at most 32 bits) of `pack`, valid range
    // minimum..maximum.
    CNDSubField(int16_t msb = 0, int16_t lsb = 0, uint32_t minimum = 0, uint32_t maximum = 0,
                CNDBitFieldPack* pack = nullptr, const char* name = "FieldName Not Set for CNDSubField",
                const char* comment = "Comment Not Set for CNDSubField");
    // The same with the declared name and comment.
    CNDSubField(int16_t msb, int16_t lsb, uint32_t minimum, uint32_t maximum, CNDBitFieldPack* pack,
                       const NodeTexts& texts);

    const char* GetClassName() const override { return "CNDSubField"; }
    // The value of its bits, shown whether valid or not.
    const std::string& GetValueText(const char* format = nullptr) override;
    // Count / clamp a value outside minimum..maximum (after reloading it
    // from the pack). The position is answered unchanged.
    int32_t CheckRange(int32_t position, int32_t level, int32_t* errors) override;
    int32_t FixRange(int32_t position, int32_t level, int32_t* repairs) override;
    // Number assignment plus bit range and valid range.
    CNaviDataRoot& Assign(const CNaviDataRoot& source) override;

    // Reloads the value from the pack's bits; answered whether valid or not.
    uint32_t GetNumber() const override;
    uint32_t GetValue() const override { return GetNumber(); }
    int16_t GetLsb() const { return lsb_; }
    int16_t GetMsb() const { return msb_; }
    uint32_t GetMinimum() const { return minimum_; }
    uint32_t GetMaximum() const { return maximum_; }

    // Non-zero direction reads bits msb..lsb of the pack into the value;
    // zero writes the value's low bits into them. Answers 1.
    int TransferBits(int direction) const;

    // Stores the value, makes it and its pack valid and writes it through.
    uint32_t SetValue(uint32_t value);

private:
    CNDBitFieldPack* Pack() const;
    // An assignment takes the bits from the pack, as every read does: the
    // value stored is only what they held when last read.
    uint32_t AssignedValue() const override { return GetNumber(); }
    // True when the bits are 1 to 32 bits inside a pack of len bytes.
    bool WithinPackOf(int32_t len) const {
        const int width = msb_ - lsb_ + 1;
        return lsb_ >= 0 && width > 0 && width <= 32 && msb_ < 8 * len;
    }

    CNDBitFieldPack* pack_;  // the pack declared with
    int16_t msb_;
    int16_t lsb_;
    uint32_t minimum_;
    uint32_t maximum_;
};

// Reserved bits: counted by CheckRange like any sub-field, but never
// rewritten by FixRange; they keep the values they were read with.
class CNDReservedSubField : public CNDSubField {
public:
    using CNDSubField::CNDSubField;
    int32_t FixRange(int32_t position, int32_t level, int32_t* repairs) override;
};

class CNDBitFieldPack : public CNDByteArray {
public:
    VR_ND_INLINE CNDBitFieldPack(const NodeParent& parent = {}, int32_t length = 0,
                    const char* name = "FieldName Not Set for CNDBitFieldPack",
                    const char* comment = "Comment Not Set for CNDBitFieldPack")
        : CNDByteArray(parent, length, name, comment) {}

    const char* GetClassName() const override { return "CNDBitFieldPack"; }
    // Byte form, then every sub-field unpacked.
    void Serialize(NdArchive& ar) override;
    // Searches the sub-fields by name.
    CNaviDataRoot* FindChild(std::string_view name) const override;
    // "[ " bytes " ] " then "name=value, " per sub-field; empty when not
    // valid.
    const std::string& GetValueText(const char* format = nullptr) override;
    // Byte assignment, then every sub-field from the source's sub-field.
    CNaviDataRoot& Assign(const CNaviDataRoot& source) override;
    // Byte form from a value text, then every sub-field unpacked.
    bool SetValueText(const char* text) override;

    // TransferBits(direction) on every sub-field. Answers 1.
    int TransferAll(int direction);
    int32_t GetNumofSubFields() const { return static_cast<int32_t>(subFields_.size()); }
    CNDSubField* GetSubField(int32_t index) const;

    // True when the sub-fields cover every bit of the pack exactly once,
    // each within 32 bits.
    bool CoversAllBits() const;

private:
    friend class CNDSubField;
    [[gnu::always_inline]] void AddSubField(CNDSubField* s) {
        if (!subFields_.TryPushBack(s)) AddSubFieldBeyondRoom(s);
    }
    void AddSubFieldBeyondRoom(CNDSubField* s);

    SmallVector<CNDSubField*, 4> subFields_;  // embedded in the derived pack
};

VR_ND_INLINE CNDSubField::CNDSubField(int16_t msb, int16_t lsb, uint32_t minimum, uint32_t maximum, CNDBitFieldPack* pack,
                                const NodeTexts& texts)
    : CNDULong(NodeParent(pack).Pooled(texts), texts.nameText, texts.commentText),
      pack_(pack),
      msb_(msb),
      lsb_(lsb),
      minimum_(minimum),
      maximum_(maximum) {
    if (pack) pack->AddSubField(this);
}

}  // namespace vr::ifo
