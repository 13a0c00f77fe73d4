/*
 * Moves a number field between its stored 32-bit value and its big-endian bytes, text and address,
 * with the valid flag deciding whether it shows or occupies anything.
 */
#include "dvdvr/engine/VRIfo/value_fields.h"

#include <cstdio>

#include "dvdvr/engine/VRIfo/big_endian.h"
#include "dvdvr/engine/VRIfo/nd_archive.h"

namespace vr::ifo {

void CNDNumber::Store(uint32_t value) {
    SetStored(value);
    GetValidRef() = 1;
    SetValid();
}

void CNDNumber::Serialize(NdArchive& ar) {
    if (!IsOnDisc()) return;
    uint8_t bytes[4];
    if (ar.IsStoring()) {
        // An invalid number occupies no bytes.
        if (!IsValid()) return;
        StoreBE(bytes, value_, width_);
        ar.Write(bytes, static_cast<size_t>(width_));
        return;
    }
    if (ar.AtEnd()) return;
    if (!ar.Read(bytes, static_cast<size_t>(width_))) return;
    SetStored(LoadBE(bytes, width_));
    // Unlike Store, loading raises only this node's own flag and does not call SetValid.
    GetValidRef() = 1;
}

const std::string& CNDNumber::GetValueText(const char* format) {
    std::string& text = ValueTextRef();
    text.clear();
    if (!IsValid()) return text;
    char buf[256];
    // The value is passed twice because the default formats print it in decimal and then in
    // hexadecimal; a format such as "%u" uses just the first.
    std::snprintf(buf, sizeof buf, format ? format : DefaultFormat(), value_, value_);
    text = buf;
    return text;
}

int32_t CNDNumber::CalcAddress(int32_t position) {
    address_ = position;
    return position + CalcSize();
}

CNaviDataRoot& CNDNumber::Assign(const CNaviDataRoot& source) {
    if (&source == this) return *this;
    AssignNode(source);
    if (const auto* src = dynamic_cast<const CNDNumber*>(&source)) {
        address_ = src->address_;
        SetStored(src->AssignedValue());
    }
    return *this;
}

}  // namespace vr::ifo
