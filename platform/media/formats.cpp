/*
 * Converts format structures to and from their packed little-endian bytes, one field at a time, so
 * the compiler's padding and the machine's byte order play no part. Each ToBytes appends to a
 * vector through an Out cursor, and each Read checks the block's size once and then walks it with
 * an In cursor that does no checks of its own. The Put and Get helpers for nested structures are
 * shared by the larger ones that contain them. A Put and its Get must list the same fields in the
 * same order and widths, since nothing in the bytes marks where a field begins.
 */
#include "platform/media/formats.h"

#include "kiso/byte_order.h"

namespace kiso::media {
namespace {

// Field cursors over a byte block whose size was checked by the caller.
struct Out {
    // A reference, so the caller's vector itself grows and the caller may append to it directly as
    // well.
    std::vector<uint8_t>& b;
    void U16(uint16_t v) {
        // Grow first, then take the address of the new tail: resize may move the storage.
        b.resize(b.size() + 2);
        bytes::StoreLE16(&b[b.size() - 2], v);
    }
    void U32(uint32_t v) {
        b.resize(b.size() + 4);
        bytes::StoreLE32(&b[b.size() - 4], v);
    }
    // The cast keeps the bit pattern, so negative values such as a negative biHeight come back
    // unchanged through In::I32.
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void I64(int64_t v) {
        b.resize(b.size() + 8);
        bytes::StoreLE64(&b[b.size() - 8], static_cast<uint64_t>(v));
    }
};

struct In {
    // The next unread byte. Each call moves it by the width read, with no end to compare against.
    const uint8_t* p;
    uint16_t U16() {
        uint16_t v = bytes::LoadLE16(p);
        p += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t v = bytes::LoadLE32(p);
        p += 4;
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() {
        int64_t v = static_cast<int64_t>(bytes::LoadLE64(p));
        p += 8;
        return v;
    }
};

// The comma operator evaluates left to right, so the order written here is the byte order. The
// same holds for the other Put and Get helpers.
void Put(Out& o, const RECT& r) {
    o.I32(r.left), o.I32(r.top), o.I32(r.right), o.I32(r.bottom);
}
void Get(In& i, RECT& r) {
    r.left = i.I32(), r.top = i.I32(), r.right = i.I32(), r.bottom = i.I32();
}
// Writes 40 bytes: nine 4-byte fields and two 2-byte ones. biSize is written as held, not
// computed.
void Put(Out& o, const BITMAPINFOHEADER& h) {
    o.U32(h.biSize), o.I32(h.biWidth), o.I32(h.biHeight), o.U16(h.biPlanes), o.U16(h.biBitCount);
    o.U32(h.biCompression), o.U32(h.biSizeImage), o.I32(h.biXPelsPerMeter), o.I32(h.biYPelsPerMeter);
    o.U32(h.biClrUsed), o.U32(h.biClrImportant);
}
void Get(In& i, BITMAPINFOHEADER& h) {
    h.biSize = i.U32(), h.biWidth = i.I32(), h.biHeight = i.I32(), h.biPlanes = i.U16(), h.biBitCount = i.U16();
    h.biCompression = i.U32(), h.biSizeImage = i.U32(), h.biXPelsPerMeter = i.I32(), h.biYPelsPerMeter = i.I32();
    h.biClrUsed = i.U32(), h.biClrImportant = i.U32();
}
// Comes to 112 bytes: 32 for the rectangles, 16 for the rates and frame time, 24 for six flag and
// aspect words, 40 for the bitmap header.
void Put(Out& o, const VIDEOINFOHEADER2& v) {
    Put(o, v.rcSource), Put(o, v.rcTarget);
    o.U32(v.dwBitRate), o.U32(v.dwBitErrorRate), o.I64(v.AvgTimePerFrame);
    o.U32(v.dwInterlaceFlags), o.U32(v.dwCopyProtectFlags), o.U32(v.dwPictAspectRatioX);
    o.U32(v.dwPictAspectRatioY), o.U32(v.dwControlFlags), o.U32(v.dwReserved2);
    Put(o, v.bmiHeader);
}
void Get(In& i, VIDEOINFOHEADER2& v) {
    Get(i, v.rcSource), Get(i, v.rcTarget);
    v.dwBitRate = i.U32(), v.dwBitErrorRate = i.U32(), v.AvgTimePerFrame = i.I64();
    v.dwInterlaceFlags = i.U32(), v.dwCopyProtectFlags = i.U32(), v.dwPictAspectRatioX = i.U32();
    v.dwPictAspectRatioY = i.U32(), v.dwControlFlags = i.U32(), v.dwReserved2 = i.U32();
    Get(i, v.bmiHeader);
}
// 18 bytes. cbSize is copied like any other field; the bytes it announces are not handled here.
void Put(Out& o, const WAVEFORMATEX& w) {
    o.U16(w.wFormatTag), o.U16(w.nChannels), o.U32(w.nSamplesPerSec), o.U32(w.nAvgBytesPerSec);
    o.U16(w.nBlockAlign), o.U16(w.wBitsPerSample), o.U16(w.cbSize);
}
void Get(In& i, WAVEFORMATEX& w) {
    w.wFormatTag = i.U16(), w.nChannels = i.U16(), w.nSamplesPerSec = i.U32(), w.nAvgBytesPerSec = i.U32();
    w.nBlockAlign = i.U16(), w.wBitsPerSample = i.U16(), w.cbSize = i.U16();
}

}  // namespace

std::vector<uint8_t> ToBytes(const VIDEOINFOHEADER& v) {
    std::vector<uint8_t> b;
    Out o{b};
    Put(o, v.rcSource), Put(o, v.rcTarget);
    o.U32(v.dwBitRate), o.U32(v.dwBitErrorRate), o.I64(v.AvgTimePerFrame);
    Put(o, v.bmiHeader);
    return b;
}

std::vector<uint8_t> ToBytes(const VIDEOINFOHEADER2& v) {
    std::vector<uint8_t> b;
    Out o{b};
    Put(o, v);
    return b;
}

// The fixed part is the 112-byte header plus five 4-byte words, 132 bytes in all; the sequence
// header follows.
std::vector<uint8_t> ToBytes(const MPEG2VIDEOINFO& v) {
    std::vector<uint8_t> b;
    Out o{b};
    Put(o, v.hdr);
    // The length comes from the vector and sits between the time code and the profile, though the
    // structure has no field for it.
    o.U32(v.dwStartTimeCode), o.U32(static_cast<uint32_t>(v.sequence_header.size()));
    o.U32(v.dwProfile), o.U32(v.dwLevel), o.U32(v.dwFlags);
    b.insert(b.end(), v.sequence_header.begin(), v.sequence_header.end());
    // Pads with zeros after the recorded length was written. An empty sequence header gives 136
    // bytes with length 0, and Read returns it empty again.
    if (b.size() < MPEG2VIDEOINFO::kSize) b.resize(MPEG2VIDEOINFO::kSize, 0);
    return b;
}

std::vector<uint8_t> ToBytes(const WAVEFORMATEX& w) {
    std::vector<uint8_t> b;
    Out o{b};
    Put(o, w);
    return b;
}

// 18 bytes of wave header and 22 more, 40 in all. wfx.cbSize is not set from this, so the caller
// has to fill it in.
std::vector<uint8_t> ToBytes(const MPEG1WAVEFORMAT& m) {
    std::vector<uint8_t> b;
    Out o{b};
    Put(o, m.wfx);
    o.U16(m.fwHeadLayer), o.U32(m.dwHeadBitrate), o.U16(m.fwHeadMode), o.U16(m.fwHeadModeExt);
    o.U16(m.wHeadEmphasis), o.U16(m.fwHeadFlags), o.U32(m.dwPTSLow), o.U32(m.dwPTSHigh);
    return b;
}

bool Read(const std::vector<uint8_t>& b, VIDEOINFOHEADER* out) {
    // Longer blocks are accepted and the bytes past the structure ignored.
    if (!out || b.size() < VIDEOINFOHEADER::kSize) return false;
    In i{b.data()};
    VIDEOINFOHEADER v;
    Get(i, v.rcSource), Get(i, v.rcTarget);
    v.dwBitRate = i.U32(), v.dwBitErrorRate = i.U32(), v.AvgTimePerFrame = i.I64();
    Get(i, v.bmiHeader);
    *out = v;
    return true;
}

bool Read(const std::vector<uint8_t>& b, VIDEOINFOHEADER2* out) {
    if (!out || b.size() < VIDEOINFOHEADER2::kSize) return false;
    In i{b.data()};
    // Decodes straight into the caller's object; after the size check nothing can fail halfway.
    Get(i, *out);
    return true;
}

bool Read(const std::vector<uint8_t>& b, MPEG2VIDEOINFO* out) {
    // Checks the fixed 132 bytes, not the padded 136, so a block written without padding can be
    // read too.
    if (!out || b.size() < MPEG2VIDEOINFO::kFixedSize) return false;
    In i{b.data()};
    MPEG2VIDEOINFO v;
    Get(i, v.hdr);
    v.dwStartTimeCode = i.U32();
    const uint32_t sequence = i.U32();
    v.dwProfile = i.U32(), v.dwLevel = i.U32(), v.dwFlags = i.U32();
    // The size check above keeps the subtraction from wrapping. A 140-byte block may announce up
    // to 8 bytes; 9 is refused, and *out is left as it was.
    if (sequence > b.size() - MPEG2VIDEOINFO::kFixedSize) return false;
    // The cursor has moved exactly past the fixed part, so it now stands at the first sequence
    // header byte.
    v.sequence_header.assign(i.p, i.p + sequence);
    *out = std::move(v);
    return true;
}

bool Read(const std::vector<uint8_t>& b, WAVEFORMATEX* out) {
    if (!out || b.size() < WAVEFORMATEX::kSize) return false;
    In i{b.data()};
    Get(i, *out);
    return true;
}

bool Read(const std::vector<uint8_t>& b, MPEG1WAVEFORMAT* out) {
    if (!out || b.size() < MPEG1WAVEFORMAT::kSize) return false;
    In i{b.data()};
    MPEG1WAVEFORMAT m;
    Get(i, m.wfx);
    m.fwHeadLayer = i.U16(), m.dwHeadBitrate = i.U32(), m.fwHeadMode = i.U16(), m.fwHeadModeExt = i.U16();
    m.wHeadEmphasis = i.U16(), m.fwHeadFlags = i.U16(), m.dwPTSLow = i.U32(), m.dwPTSHigh = i.U32();
    *out = m;
    return true;
}

}  // namespace kiso::media
