/*
 * Checks the value types that filters exchange and the two tables that serve them: GUID byte
 * order, media type matching and flattening, format records as bytes, class registration, and
 * property sets. The format tests write a record to bytes, probe the bytes at fixed offsets, read
 * them back and compare, then shorten the input to see it refused. The factory test counts live
 * objects to show that neither a used nor a refused instance stays behind.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kiso/byte_order.h"
#include "codecs/dst_filter.h"
#include "platform/com/factory.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"
#include "platform/media/media_type.h"
#include "platform/media/property_set.h"

namespace kiso::media {
namespace {

using namespace com;

TEST(Guid, TextFormKeepsWindowsByteOrder) {
    constexpr Guid g = MakeGuid("01020304-0506-0708-090A-0B0C0D0E0F10");
    // The first three groups are stored little-endian and the last eight bytes as written:
    // 01020304 becomes 4, 3, 2, 1 and 0506 becomes 6, 5, while 090A stays 9, 10.
    const uint8_t want[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(0, memcmp(g.bytes, want, 16));
    EXPECT_TRUE(GUID_NULL.IsNull());
    // The stream-encoding modules see the same type.
    static_assert(std::is_same_v<dst::Guid, Guid>);
    EXPECT_EQ(dst::kMajorVideo, MEDIATYPE_Video);
}

TEST(MediaType, NullFieldsOfAPatternMatchAnything) {
    MediaType t;
    t.majortype = MEDIATYPE_Video;
    t.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    t.formattype = FORMAT_MPEG2Video;
    t.format = {1, 2, 3};
    // Each row is a pattern tried against t. A null GUID or an empty block places no condition, so
    // the all-null row matches, while a block that is given must equal t's bytes: {1, 2, 4} fails
    // against {1, 2, 3}.
    struct Case {
        Guid major, sub, format;
        std::vector<uint8_t> block;
        bool match;
    } cases[] = {
        {GUID_NULL, GUID_NULL, GUID_NULL, {}, true},
        {MEDIATYPE_Video, GUID_NULL, GUID_NULL, {}, true},
        {MEDIATYPE_Audio, GUID_NULL, GUID_NULL, {}, false},
        {GUID_NULL, MEDIASUBTYPE_MPEG2_VIDEO, GUID_NULL, {}, true},
        {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_AUDIO, GUID_NULL, {}, false},
        {GUID_NULL, GUID_NULL, FORMAT_MPEG2Video, {}, true},
        {GUID_NULL, GUID_NULL, FORMAT_VideoInfo, {}, false},
        {GUID_NULL, GUID_NULL, FORMAT_MPEG2Video, {1, 2, 3}, true},
        {GUID_NULL, GUID_NULL, FORMAT_MPEG2Video, {1, 2, 4}, false},
    };
    for (const Case& c : cases) {
        MediaType p;
        p.majortype = c.major, p.subtype = c.sub, p.formattype = c.format, p.format = c.block;
        EXPECT_EQ(c.match, t.Matches(p));
    }
}

TEST(MediaType, FlattenedFormRoundTripsAndRejectsShortInput) {
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.fixed_size_samples = true;
    t.temporal_compression = true;
    t.sample_size = 4;
    t.formattype = FORMAT_WaveFormatEx;
    // The numbers agree with each other: 2 channels of 16 bits make 4 bytes per frame, and 48000
    // frames of 4 bytes make 192000 bytes per second.
    WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    t.format = ToBytes(w);
    std::vector<uint8_t> flat(FlattenedSize(t));
    ASSERT_TRUE(Flatten(t, flat.data(), flat.size()));
    EXPECT_FALSE(Flatten(t, flat.data(), flat.size() - 1));
    // The head as the filter modules read it.
    EXPECT_EQ(0, memcmp(flat.data() + dst::kMtMajor, MEDIATYPE_Audio.bytes, 16));
    EXPECT_EQ(0, memcmp(flat.data() + dst::kMtFormatType, FORMAT_WaveFormatEx.bytes, 16));
    // The format block is one WAVEFORMATEX of 18 bytes, small enough for the low byte of the
    // length field to hold it all.
    EXPECT_EQ(18, flat[dst::kMtFormatLength]);
    MediaType back;
    ASSERT_TRUE(Unflatten(flat.data(), flat.size(), &back));
    EXPECT_EQ(t, back);
    // One byte less than the fixed head, so there is not even a complete length field region to
    // trust.
    EXPECT_FALSE(Unflatten(flat.data(), kFlatHead - 1, &back));
    EXPECT_FALSE(Unflatten(flat.data(), flat.size() - 1, &back));  // format length past the end
}

TEST(Formats, RecordsKeepTheirByteSizesAndRoundTrip) {
    VIDEOINFOHEADER vih;
    vih.rcSource = {0, 0, 720, 480};
    // In units of 100 ns, one picture at 30000/1001 per second.
    vih.AvgTimePerFrame = 333667;
    vih.bmiHeader.biWidth = 720;
    vih.bmiHeader.biHeight = 480;
    VIDEOINFOHEADER2 vih2;
    vih2.dwPictAspectRatioX = 16;
    vih2.dwPictAspectRatioY = 9;
    vih2.bmiHeader.biCompression = 0x3247504D;
    MPEG2VIDEOINFO m2;
    m2.hdr = vih2;
    m2.dwProfile = 4;
    m2.dwLevel = 8;
    m2.sequence_header = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24};
    // The last field counts the bytes that follow the 18-byte WAVEFORMATEX: the MPEG1WAVEFORMAT
    // fields add 22.
    WAVEFORMATEX wfx{WAVE_FORMAT_MPEG, 2, 48000, 24000, 1, 0, 22};
    MPEG1WAVEFORMAT m1;
    m1.wfx = wfx;
    m1.fwHeadLayer = 2;
    m1.dwHeadBitrate = 192000;
    m1.dwPTSHigh = 7;

    EXPECT_EQ(ToBytes(vih).size(), VIDEOINFOHEADER::kSize);
    EXPECT_EQ(ToBytes(vih2).size(), VIDEOINFOHEADER2::kSize);
    EXPECT_EQ(ToBytes(wfx).size(), WAVEFORMATEX::kSize);
    EXPECT_EQ(ToBytes(m1).size(), MPEG1WAVEFORMAT::kSize);
    EXPECT_EQ(ToBytes(m2).size(), MPEG2VIDEOINFO::kFixedSize + 8);
    EXPECT_EQ(ToBytes(MPEG2VIDEOINFO{}).size(), MPEG2VIDEOINFO::kSize);
    // Field offsets that readers of the bytes rely on.
    EXPECT_EQ(333667u, bytes::LoadLE32(ToBytes(vih).data() + 40));
    // The bitmap header starts at 48, after two 16-byte rectangles, two 4-byte rates and the
    // 8-byte frame time; its width follows its own 4-byte size field.
    EXPECT_EQ(720u, bytes::LoadLE32(ToBytes(vih).data() + 48 + 4));
    EXPECT_EQ(16u, bytes::LoadLE32(ToBytes(vih2).data() + 56));
    // This 8 is the byte count of the sequence header, which follows the 112-byte hdr and a 4-byte
    // time code. dwLevel is also 8 but lies further on, at 124.
    EXPECT_EQ(8u, bytes::LoadLE32(ToBytes(m2).data() + 116));
    // 18 bytes of WAVEFORMATEX and the 2-byte layer field come before the bit rate.
    EXPECT_EQ(192000u, bytes::LoadLE32(ToBytes(m1).data() + 20));

    VIDEOINFOHEADER vih_back;
    VIDEOINFOHEADER2 vih2_back;
    MPEG2VIDEOINFO m2_back;
    WAVEFORMATEX wfx_back;
    MPEG1WAVEFORMAT m1_back;
    ASSERT_TRUE(Read(ToBytes(vih), &vih_back));
    ASSERT_TRUE(Read(ToBytes(vih2), &vih2_back));
    ASSERT_TRUE(Read(ToBytes(m2), &m2_back));
    ASSERT_TRUE(Read(ToBytes(wfx), &wfx_back));
    ASSERT_TRUE(Read(ToBytes(m1), &m1_back));
    EXPECT_EQ(vih, vih_back);
    EXPECT_EQ(vih2, vih2_back);
    EXPECT_EQ(m2, m2_back);
    EXPECT_EQ(wfx, wfx_back);
    EXPECT_EQ(m1, m1_back);

    // Short blocks, and a sequence header longer than the block, are refused.
    auto cut = [](std::vector<uint8_t> b) {
        // The block is taken by value, so the caller's bytes keep their length.
        b.pop_back();
        return b;
    };
    EXPECT_FALSE(Read(cut(ToBytes(vih)), &vih_back));
    EXPECT_FALSE(Read(cut(ToBytes(wfx)), &wfx_back));
    EXPECT_FALSE(Read(cut(ToBytes(m1)), &m1_back));
    // The record still announces 8 bytes of sequence header while only 7 remain.
    EXPECT_FALSE(Read(cut(ToBytes(m2)), &m2_back));
}

// A minimal COM object that counts its live instances, so the factory test can see creation and
// destruction.
class Thing final : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("7E570000-0000-0000-0000-000000000001");
    static inline std::atomic<int> alive{0};
    Thing() { ++alive; }
    ~Thing() { --alive; }
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        *out = nullptr;
        // The || binds tighter than the ?:, so S_OK is returned if either interface was offered. A
        // refusal leaves *out null, as set above.
        return Offer<Thing>(iid, this, out) || Offer<IUnknown>(iid, this, out) ? S_OK : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        const uint32_t left = refs_.Drop();
        if (!left) delete this;
        return left;
    }

private:
    RefCount refs_;
};

TEST(Factory, CreatesRegisteredClassesOnly) {
    static constexpr Guid kOtherIid = MakeGuid("7E570000-0000-0000-0000-0000000000C2");
    constexpr Guid clsid = MakeGuid("7E570000-0000-0000-0000-0000000000C1");
    HRESULT hr = S_OK;
    EXPECT_FALSE(CreateInstance<Thing>(clsid, &hr));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
    ASSERT_EQ(S_OK, KisoCom_RegisterClass(&clsid, CreateOf<Thing>));
    {
        ComPtr<Thing> t = CreateInstance<Thing>(clsid, &hr);
        ASSERT_TRUE(t);
        EXPECT_EQ(1, Thing::alive.load());
        void* other = nullptr;
        EXPECT_EQ(E_NOINTERFACE, KisoCom_CreateInstance(&clsid, &kOtherIid, &other));
        EXPECT_EQ(nullptr, other);
    }
    // Covers two objects: the one t held, and any instance made for the refused interface request,
    // which must not outlive that call.
    EXPECT_EQ(0, Thing::alive.load());
    EXPECT_EQ(S_FALSE, KisoCom_UnregisterClass(&clsid, nullptr));  // not the creator that serves it
    EXPECT_EQ(S_OK, KisoCom_UnregisterClass(&clsid, CreateOf<Thing>));
    EXPECT_FALSE(CreateInstance<Thing>(clsid));
}

TEST(PropertySets, AnswerSupportAndTheRightRefusals) {
    constexpr Guid set = MakeGuid("7E570000-0000-0000-0000-0000000000D1");
    constexpr Guid other = MakeGuid("7E570000-0000-0000-0000-0000000000D2");
    PropertyTable t;
    uint32_t stored = 5;
    // Property 1 has a getter and a setter that share stored, so a Set is visible in the next Get.
    // The setter refuses fewer than 4 bytes before it copies.
    t.Add(set, 1, PropertyTable::Value<uint32_t>([&] { return stored; }), [&](const void* d, uint32_t n) {
        if (n < 4) return E_INVALIDARG;
        memcpy(&stored, d, 4);
        return S_OK;
    });
    // No setter is given, so support is reported as get only and Set answers that the property id
    // is unsupported.
    t.Add(set, 2, PropertyTable::Value<uint32_t>([] { return 9u; }));
    uint32_t support = 0, v = 0, returned = 0;
    EXPECT_EQ(S_OK, t.QuerySupported(set, 1, &support));
    EXPECT_EQ(KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET, support);
    EXPECT_EQ(S_OK, t.QuerySupported(set, 2, &support));
    EXPECT_EQ(KSPROPERTY_SUPPORT_GET, support);
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, t.QuerySupported(set, 3, &support));
    EXPECT_EQ(E_PROP_SET_UNSUPPORTED, t.QuerySupported(other, 1, &support));
    const uint32_t seven = 7;
    EXPECT_EQ(S_OK, t.Set(set, 1, &seven, 4));
    EXPECT_EQ(S_OK, t.Get(set, 1, &v, 4, &returned));
    EXPECT_EQ(7u, v);
    EXPECT_EQ(4u, returned);
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, t.Set(set, 2, &seven, 4));
    // Two bytes cannot hold the 4-byte value, which is an error, unlike the null buffer of size 0
    // below.
    EXPECT_EQ(E_UNEXPECTED, t.Get(set, 1, &v, 2, &returned));
    EXPECT_EQ(S_OK, t.Get(set, 1, nullptr, 0, &returned));  // asks the size
    EXPECT_EQ(4u, returned);
}

}  // namespace
}  // namespace kiso::media
