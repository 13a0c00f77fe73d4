/*
 * Builds and checks the 16-byte tag in front of a UDF descriptor, and fills the regid and
 * timestamp fields used inside descriptors. A descriptor's body has to be complete before its tag
 * is made, because the CRC covers the bytes behind the tag and the checksum in turn covers the
 * CRC. Code that edits a body afterwards calls RefreshDescriptorCrc, which leaves id and location
 * alone, and VerifyDescriptorTag repeats both sums when a descriptor is read back.
 */
#include "dvdvr/udf/descriptor_tag.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kiso::udf {

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 8;
        // Bits above 15 pile up in c but are not tested, and the cast below drops them: i = 1
        // reaches 0x8000 after seven shifts, then 0x11021, stored as 0x1021.
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}
constexpr auto kCrcTable = MakeCrcTable();

uint8_t TagChecksum(const uint8_t* tag) {
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        // Byte 4 holds the sum itself, so making and checking a tag can share this loop.
        if (i != 4) sum += tag[i];
    }
    return static_cast<uint8_t>(sum);
}

}  // namespace

uint16_t CrcCcitt(size_t length, const uint8_t* bytes) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

bool MakeDescriptorTag(const TagStamp& stamp, uint16_t id, size_t total, uint32_t location, uint8_t* buffer) {
    if (total < kTagSize || total - kTagSize > 0xFFFF) return false;
    size_t crc_length = total - kTagSize;
    PutLE16(buffer, id);
    PutLE16(buffer + 2, stamp.udf_revision >= 0x0200 ? 3 : 2);
    buffer[5] = 0;
    PutLE16(buffer + 6, stamp.serial);
    PutLE16(buffer + 8, CrcCcitt(crc_length, buffer + kTagSize));
    PutLE16(buffer + 10, static_cast<uint32_t>(crc_length));
    PutLE32(buffer + 12, location);
    // Has to come last, since it sums the CRC, serial and location stored above.
    buffer[4] = TagChecksum(buffer);
    return true;
}

void RefreshDescriptorCrc(size_t available, uint8_t* buffer) {
    if (available < kTagSize) return;
    size_t crc_length = std::min<size_t>(LE16(buffer + 10), available - kTagSize);
    PutLE16(buffer + 8, CrcCcitt(crc_length, buffer + kTagSize));
    buffer[4] = TagChecksum(buffer);
}

int VerifyDescriptorTag(RequestContext& ctx, int expected_id, uint32_t location, size_t available,
                        const uint8_t* buffer) {
    if (available < kTagSize) return -1;
    if (TagChecksum(buffer) != buffer[4] || LE32(buffer + 12) != location) {
        ctx.SetError(kErrTagChecksum);
        return -1;
    }
    int id = LE16(buffer);
    if (expected_id != -1 && id != expected_id) {
        ctx.SetError(kErrTagId);
        return -1;
    }
    size_t crc_length = LE16(buffer + 10);
    // Like a buffer below 16 bytes, this returns -1 without setting an error code.
    if (crc_length + kTagSize > available) return -1;
    if (CrcCcitt(crc_length, buffer + kTagSize) != LE16(buffer + 8)) {
        ctx.SetError(kErrTagCrc);
        return -1;
    }
    return id;
}

void FillRegid(std::string_view identifier, int kind, uint16_t udf_revision, uint8_t* out) {
    std::memset(out, 0, kRegidSize);
    std::memcpy(out + 1, identifier.data(), std::min<size_t>(identifier.size(), 23));
    switch (kind) {
        case 0:
            PutLE16(out + 24, udf_revision);
            break;
        case 1:
            PutLE16(out + 24, udf_revision);
            out[26] = kOsClass;
            out[27] = 0;
            break;
        case 2:
            out[24] = kOsClass;
            out[25] = 0;
            break;
        default:
            break;
    }
}

void FillImplementationRegid(uint8_t* out) { FillRegid(kImplementationId, 2, 0, out); }

bool RegidMatches(std::string_view wanted, const uint8_t* regid) {
    if (wanted.empty()) return true;
    // The flag byte is compared only for names with a leading '*', where it must be 0; the text is
    // matched as a prefix.
    if (wanted[0] == '*' && regid[0] != 0) return false;
    size_t n = std::min<size_t>(wanted.size(), 23);
    return std::memcmp(wanted.data(), regid + 1, n) == 0;
}

void MakeTimestamp(uint8_t* out) { MakeTimestampAt(std::time(nullptr), out); }

void MakeTimestampAt(std::time_t when, uint8_t* out) {
    std::tm tm {};
    localtime_r(&when, &tm);
    // The zone offset of the local time written, summer time included, so
    // that the time stamp names the right instant.
    int offset = static_cast<int>(tm.tm_gmtoff / 60);
    // The offset is kept in 12 bits of two's complement under the type: +60 minutes gives 0x103C
    // and -300 gives 0x1ED4.
    PutLE16(out, 0x1000u | (static_cast<uint32_t>(offset) & 0xFFF));
    PutLE16(out + 2, static_cast<uint32_t>(tm.tm_year + 1900));
    out[4] = static_cast<uint8_t>(tm.tm_mon + 1);
    out[5] = static_cast<uint8_t>(tm.tm_mday);
    out[6] = static_cast<uint8_t>(tm.tm_hour);
    out[7] = static_cast<uint8_t>(tm.tm_min);
    out[8] = static_cast<uint8_t>(tm.tm_sec);
    out[9] = out[10] = out[11] = 0;
}

}  // namespace kiso::udf
