// Number leaves of the navigation tree: unsigned 32-, 16- and 8-bit fields,
// stored big-endian. A number that is not valid reads as 0 and occupies no
// bytes.
#pragma once

#include <cstdint>

#include "dvdvr/engine/VRIfo/navi_data_node.h"

namespace vr::ifo {

// What the three number leaves share: address, value and width.
class CNDNumber : public CNaviDataRoot {
public:
    void Serialize(NdArchive& ar) override;
    int32_t GetSize() override { return CalcSize(); }
    int32_t GetAddress() const override { return address_; }
    const std::string& GetValueText(const char* format = nullptr) override;
    bool IsField() const override { return true; }
    int32_t CalcSize() override { return IsValid() && IsOnDisc() ? width_ : 0; }
    int32_t CalcAddress(int32_t position) override;
    // Node assignment, then address and value (also from an invalid
    // number).
    CNaviDataRoot& Assign(const CNaviDataRoot& source) override;

    // Stores the value (cut to the width) as read, valid, with the node's
    // ancestors made valid up to `top` (see SetValidBelow).
    void StoreRead(uint32_t value, CNaviDataRoot& top) {
        SetStored(value);
        GetValidRef() = 1;
        SetValidBelow(&top);
    }

    // The value widened to 32 bits (0 when not valid).
    virtual uint32_t GetNumber() const { return IsValid() ? value_ : 0; }
    int Width() const { return width_; }

protected:
    VR_ND_INLINE CNDNumber(const NodeParent& parent, const char* name, const char* comment, int width)
        : CNaviDataRoot(parent, name, comment), width_(static_cast<uint8_t>(width)) {}
    virtual const char* DefaultFormat() const = 0;
    // The stored value, whether valid or not.
    uint32_t Stored() const { return value_; }
    // The value another number takes from this one by assignment, whether
    // valid or not.
    virtual uint32_t AssignedValue() const { return value_; }
    // Stores the value (cut to the width), valid flag 1 and SetValid.
    void Store(uint32_t value);
    void SetStored(uint32_t value) const { value_ = value & Mask(); }

private:
    uint32_t Mask() const { return width_ == 4 ? 0xFFFFFFFFu : (1u << (8 * width_)) - 1; }

    uint8_t width_;  // 1, 2 or 4; first, so that it fills the node's padding
    int32_t address_ = 0;
    mutable uint32_t value_ = 0;  // a sub-field reloads it from its pack on read
};

class CNDULong : public CNDNumber {
public:
    VR_ND_INLINE explicit CNDULong(const NodeParent& parent = {}, const char* name = "FieldName Not Set for ULong",
                      const char* comment = "Comment Not Set for ULong")
        : CNDNumber(parent, name, comment, 4) {}
    const char* GetClassName() const override { return "CNDULong"; }
    virtual uint32_t GetValue() const { return GetNumber(); }
    void SetValue(uint32_t value) { Store(value); }

protected:
    const char* DefaultFormat() const override { return "%u (0x%08X)"; }
};

class CNDUShort : public CNDNumber {
public:
    VR_ND_INLINE explicit CNDUShort(const NodeParent& parent = {}, const char* name = "FieldName Not Set for UShort",
                       const char* comment = "Comment Not Set for UShort")
        : CNDNumber(parent, name, comment, 2) {}
    const char* GetClassName() const override { return "CNDUShort"; }
    uint16_t GetValue() const { return static_cast<uint16_t>(GetNumber()); }
    void SetValue(uint16_t value) { Store(value); }

protected:
    const char* DefaultFormat() const override { return "%d (0x%04X)"; }
};

class CNDUChar : public CNDNumber {
public:
    VR_ND_INLINE explicit CNDUChar(const NodeParent& parent = {}, const char* name = "FieldName Not Set for UChar",
                      const char* comment = "Comment Not Set for UChar")
        : CNDNumber(parent, name, comment, 1) {}
    const char* GetClassName() const override { return "CNDUChar"; }
    uint8_t GetValue() const { return static_cast<uint8_t>(GetNumber()); }
    virtual void SetValue(uint8_t value) { Store(value); }

protected:
    const char* DefaultFormat() const override { return "%d (0x%02X)"; }
};

}  // namespace vr::ifo
