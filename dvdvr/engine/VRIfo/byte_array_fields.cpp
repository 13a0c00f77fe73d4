/*
 * Loads, stores, compares and converts fixed-length byte fields and zero-padded text fields. Value
 * texts pass through ParseValueText and are then read as a list of three characters per byte, both
 * for comparing and for setting. Validity steers the rest: a field that is not valid writes no
 * bytes, takes no room in the address calculation, shows an empty text and equals no text.
 */
#include "dvdvr/engine/VRIfo/byte_array_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/value_text.h"

namespace vr::ifo {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Entry i starts at character 3 * i: two hex digits, then a separator that is skipped. "1F:" gives
// 1 << 4 | 15, or 0x1F.
uint8_t ListByte(const std::string& list, size_t i) {
    return static_cast<uint8_t>(HexDigit(list[3 * i]) << 4 | HexDigit(list[3 * i + 1]));
}

}  // namespace

void CNDByteArray::SizeBeyondRoom(size_t n) {
    ReserveRoom(data_, n);
    data_.resize(n, 0);
}

void CNDByteArray::Serialize(NdArchive& ar) {
    if (!IsOnDisc()) return;
    if (ar.IsStoring()) {
        // An invalid field occupies no bytes.
        if (IsValid()) ar.Write(data_.data(), data_.size());
        return;
    }
    // The length is not read from the archive; the current size decides how many bytes are taken.
    // At the end of the archive, bytes and validity stay as they were.
    if (ar.AtEnd()) return;
    // A short read copies nothing.
    if (!ar.Read(data_.data(), data_.size())) return;
    GetValidRef() = 1;
}

const std::string& CNDByteArray::GetValueText(const char* format) {
    std::string& text = ValueTextRef();
    text.clear();
    if (!IsValid() || data_.empty()) return text;
    char buf[64];
    // Eight bytes of FF show as "<0xFF * 8>", whatever format was passed; four equal bytes are
    // still listed singly.
    const bool allEqual = std::all_of(data_.begin(), data_.end(), [&](uint8_t b) { return b == data_[0]; });
    if (allEqual && data_.size() > 4) {
        std::snprintf(buf, sizeof buf, "<0x%02X * %d>", data_[0], GetLength());
        text = buf;
        return text;
    }
    text.reserve(data_.size() * 3);
    for (uint8_t b : data_) {
        std::snprintf(buf, sizeof buf, format ? format : "%02X:", b);
        text += buf;
    }
    return text;
}

// A field that is not valid or not on disc has size 0, so the next field gets the same address.
int32_t CNDByteArray::CalcAddress(int32_t position) {
    address_ = position;
    return position + CalcSize();
}

CNaviDataRoot& CNDByteArray::Assign(const CNaviDataRoot& source) {
    if (!source.IsValid() || &source == this) return *this;
    const auto* src = dynamic_cast<const CNDByteArray*>(&source);
    if (!src) return *this;
    // Resizing comes before the node data is taken over, so a failed allocation leaves the field
    // as it was. The fixed-width mark does not stop an assignment from changing the length.
    if (SetSize(src->GetLength()) != src->GetLength()) return *this;
    AssignNode(source);
    if (!data_.empty()) std::memcpy(data_.data(), src->data_.data(), data_.size());
    SetValid();
    return *this;
}

// An answer of 0 can mean failure or a successful resize to 0, so callers compare it with the n
// they asked for.
int32_t CNDByteArray::SetSize(int32_t n) {
    if (n < 0) return 0;
    if (n == GetLength()) return n;
    try {
        ReserveRoom(data_, static_cast<size_t>(n));
        data_.resize(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (n == 0) data_.shrink_to_fit();
    return n;
}

bool CNDByteArray::IsEqualText(const char* text) const {
    if (!IsValid() || !text) return false;
    if (*text == '\0') return data_.empty() || data_[0] == 0;
    if (data_.empty()) return false;
    std::string list(text);
    if (ParseValueText(list) != kValueByteList) return false;
    // The lengths must match exactly; a shorter list, which SetValueText would pad with zeros,
    // does not count as equal.
    if (list.size() != 3 * data_.size()) return false;
    for (size_t i = 0; i < data_.size(); ++i)
        if (ListByte(list, i) != data_[i]) return false;
    return true;
}

bool CNDByteArray::SetValueText(const char* text) {
    if (!text || *text == '\0') {
        if (!data_.empty()) {
            std::fill(data_.begin(), data_.end(), 0);
            GetValidRef() = 1;
        }
        SetValid();
        return true;
    }
    std::string list(text);
    if (ParseValueText(list) != kValueByteList) return false;
    const size_t count = list.size() / 3;
    // Refusals happen before any byte is written, which keeps the old contents whole.
    if (count > data_.size()) {
        // A fixed-width field never grows from a value text.
        if (fixedWidth_) return false;
        if (SetSize(static_cast<int32_t>(count)) != static_cast<int32_t>(count)) return false;
    }
    // The list 0A:0B: set in a four-byte field leaves 0A 0B 00 00.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = i < count ? ListByte(list, i) : 0;
    GetValidRef() = 1;
    SetValid();
    return true;
}

// ------------------------------------------------------------------ texts

const std::string& CNDByteArrayString::GetValueText(const char*) {
    std::string& text = ValueTextRef();
    text.clear();
    if (!IsValid()) return text;
    const uint8_t* d = GetData();
    const size_t len = static_cast<size_t>(GetLength());
    // The length bounds the scan because a text that fills the field has no closing zero.
    size_t n = 0;
    while (n < len && d[n] != 0) ++n;
    text.assign(reinterpret_cast<const char*>(d), n);
    return text;
}

bool CNDByteArrayString::IsEqualText(const char* text) const {
    if (!IsValid() || !text) return false;
    const uint8_t* d = GetData();
    const size_t len = static_cast<size_t>(GetLength());
    if (*text == '\0') return len == 0 || d[0] == 0;
    // The loop cannot run past the end of the C text: its closing zero either differs from the
    // stored byte or ends the comparison as equal.
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c != d[i]) return false;
        if (c == 0) return true;
    }
    // Every stored byte matched without a zero, so the C text must end here too: a four-byte ABCD
    // equals "ABCD" but not "ABCDE".
    return text[len] == '\0';
}

void CNDByteArrayString::SetString(const char* text) {
    const size_t len = static_cast<size_t>(GetLength());
    // A longer text is cut by bytes and then has no closing zero: in four bytes, "ABCDEF" is kept
    // as ABCD. A null text clears the field.
    const size_t n = text ? std::min(std::strlen(text), len) : 0;
    uint8_t* d = GetData();
    if (len) {
        if (n) std::memcpy(d, text, n);
        std::memset(d + n, 0, len - n);
    }
    GetValidRef() = 1;
    SetValid();
}

}  // namespace vr::ifo
