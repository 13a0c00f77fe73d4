// Byte leaves of the navigation tree: fixed-length byte fields and
// fixed-length, zero-padded text fields.
#pragma once

#include <cstdint>
#include <vector>

#include "dvdvr/engine/VRIfo/small_vector.h"

#include "dvdvr/engine/VRIfo/navi_data_node.h"

namespace vr::ifo {

class CNDByteArray : public CNaviDataRoot {
public:
    VR_ND_INLINE CNDByteArray(const NodeParent& parent = {}, int32_t length = 4,
                              const char* name = "FieldName Not Set for ByteArray",
                              const char* comment = "Comment Not Set for ByteArray")
        : CNaviDataRoot(parent, name, comment) {
        const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
        if (!data_.TryZeroResize(n)) SizeBeyondRoom(n);
    }

    const char* GetClassName() const override { return "CNDByteArray"; }
    void Serialize(NdArchive& ar) override;
    int32_t GetSize() override { return CalcSize(); }
    int32_t GetAddress() const override { return address_; }
    // "%02X:" per byte (or `format`), or "<0x%02X * %d>" when more than four
    // bytes are all equal; empty when not valid.
    const std::string& GetValueText(const char* format = nullptr) override;
    bool IsField() const override { return true; }
    int32_t CalcSize() override { return IsValid() && IsOnDisc() ? GetLength() : 0; }
    int32_t CalcAddress(int32_t position) override;
    // Size and bytes of a valid byte field.
    CNaviDataRoot& Assign(const CNaviDataRoot& source) override;

    // Changes the length; bytes added are zero. Answers n, or 0 when n is
    // negative or the bytes cannot be allocated (the field is unchanged).
    virtual int32_t SetSize(int32_t n);

    // True when the field is valid and holds exactly the bytes of the value
    // text (an empty text matches an empty field or a first byte of 0).
    virtual bool IsEqualText(const char* text) const;
    bool IsNotEqualText(const char* text) const { return !IsEqualText(text); }

    // Sets the bytes from a value text: empty zeroes the field, a byte
    // list fills it from the front (a shorter list zero-fills the rest).
    // A list longer than a fixed-width field is refused. Answers false,
    // leaving the field unchanged, when the text is refused.
    virtual bool SetValueText(const char* text);

    uint8_t* GetData() { return data_.empty() ? nullptr : data_.data(); }
    const uint8_t* GetData() const { return data_.empty() ? nullptr : data_.data(); }
    uint8_t* GetBytePtr(int32_t offset) { return data_.data() + offset; }
    int32_t GetLength() const { return static_cast<int32_t>(data_.size()); }

    // A fixed-width field keeps its length when set from a value text;
    // variable-width fields (item texts, manufacturer data, fillers) grow.
    bool IsFixedWidth() const { return fixedWidth_; }
    void SetFixedWidth(bool fixed) { fixedWidth_ = fixed; }

private:
    // The first n bytes of a field longer than the room inside it.
    void SizeBeyondRoom(size_t n);

    int32_t address_ = 0;
    bool fixedWidth_ = true;
    SmallVector<uint8_t, 8> data_;
};

class CNDByteArrayString : public CNDByteArray {
public:
    VR_ND_INLINE CNDByteArrayString(const NodeParent& parent = {}, int32_t length = 4,
                       const char* name = "FieldName Not Set for CNDByteArrayString",
                       const char* comment = "Comment Not Set for CNDByteArrayString")
        : CNDByteArray(parent, length, name, comment) {}

    const char* GetClassName() const override { return "CNDByteArrayString"; }
    // The bytes up to the first zero byte (or all of them) as text.
    const std::string& GetValueText(const char* format = nullptr) override;
    // Compares the stored text with a C text.
    bool IsEqualText(const char* text) const override;
    // Stores the first `length` bytes of the text, zero-padded.
    void SetString(const char* text);
};

}  // namespace vr::ifo
