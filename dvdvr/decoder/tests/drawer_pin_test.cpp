#include "dvdvr/decoder/drawer_pin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "dvdvr/decoder/pack_allocator.h"
#include "platform/media/allocator.h"

namespace kiso::playback {
namespace {

using namespace com;
using namespace media;

// The pin the tap stands for: takes what it is given and answers a
// property set of its own.
class TapTarget final : public IPin, public IMemInputPin, public IKsPropertySet {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (Offer<IPin>(iid, this, out) || Offer<IMemInputPin>(iid, this, out) || Offer<IKsPropertySet>(iid, this, out))
            return S_OK;
        // IUnknown is reachable through all three bases, so it is answered through the IPin face:
        // a query for it must give the same pointer each time.
        if (iid == IUnknown::kIid) return Offer<IPin>(IPin::kIid, this, out) ? S_OK : E_NOINTERFACE;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const uint32_t left = refs_.Drop();
        if (!left) delete this;
        return left;
    }
    HRESULT Connect(IPin*, const MediaType*) override { return E_UNEXPECTED; }
    HRESULT ReceiveConnection(IPin*, const MediaType&) override { return S_OK; }
    HRESULT Disconnect() override { return S_FALSE; }
    HRESULT ConnectedTo(IPin**) override { return VFW_E_NOT_CONNECTED; }
    HRESULT ConnectionMediaType(MediaType*) override { return VFW_E_NOT_CONNECTED; }
    // The null first member is the owning filter: this pin belongs to none, and so to no graph,
    // which is the case RequestCapture is tried with below.
    HRESULT QueryPinInfo(PinInfo* info) override {
        *info = {nullptr, PinDirection::Input, "Input0"};
        return S_OK;
    }
    HRESULT QueryDirection(PinDirection* d) override {
        *d = PinDirection::Input;
        return S_OK;
    }
    HRESULT QueryId(std::string* id) override {
        *id = "Input0";
        return S_OK;
    }
    HRESULT QueryAccept(const MediaType&) override { return S_OK; }
    HRESULT GetMediaType(int, MediaType*) override { return VFW_S_NO_MORE_ITEMS; }
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
    HRESULT GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    HRESULT NotifyAllocator(IMemAllocator*, bool) override { return S_OK; }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT Receive(IMediaSample* s) override {
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        // Receive may run on the streaming thread while a test calls Frames, so both take the
        // lock. The sample needs at least one byte of data; TapFrames gives 2048.
        std::lock_guard lk(mu_);
        frames_.push_back(p[0]);
        return S_OK;
    }
    HRESULT ReceiveCanBlock() override { return S_FALSE; }
    HRESULT Set(const Guid&, uint32_t, const void*, uint32_t, const void*, uint32_t) override { return S_OK; }
    HRESULT Get(const Guid&, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) override { return S_OK; }
    HRESULT QuerySupported(const Guid&, uint32_t, uint32_t*) override { return S_OK; }

    std::vector<uint8_t> Frames() {
        std::lock_guard lk(mu_);
        return frames_;
    }

private:
    RefCount refs_;
    std::mutex mu_;
    std::vector<uint8_t> frames_;  // the first byte of each
};

// Frame n: a sample whose first byte is n.
struct TapFrames {
    ComPtr<PackAllocator> packs = PackAllocator::Create(nullptr, 64);
    std::vector<std::vector<uint8_t>> memory;
    TapFrames() { packs->Commit(); }
    ComPtr<IMediaSample> Frame(uint8_t n) {
        // The sample points into this buffer, so TapFrames must outlive its samples. Growing the
        // outer vector moves the inner ones without moving their bytes, and pointers handed out
        // earlier stay valid.
        memory.emplace_back(2048, n);
        ComPtr<IMediaSample> s;
        packs->GetPackSample(s.put(), memory.back().data(), 2048);
        return s;
    }
};

TEST(DrawerPin, ForwardsToItsTargetAndSkipsFrames) {
    ComPtr<DrawerPin> tap = DrawerPin::Create();
    ComPtr<TapTarget> target(new TapTarget);
    TapFrames frames;
    EXPECT_EQ(tap->Receive(frames.Frame(0).get()), E_FAIL) << "no target";
    ASSERT_EQ(tap->SetTarget(target.get()), S_OK);
    EXPECT_TRUE(tap->HasTarget());

    // Its own two faces; everything else is the target's.
    ComPtr<IKsPropertySet> props = QueryAs<IKsPropertySet>(static_cast<IPin*>(tap.get()));
    // Both sides are cast to the same interface, since each base of a multiply derived object has
    // its own address.
    EXPECT_EQ(props.get(), static_cast<IKsPropertySet*>(target.get()));
    EXPECT_EQ(QueryAs<IMemInputPin>(static_cast<IPin*>(tap.get())).get(), static_cast<IMemInputPin*>(tap.get()));
    EXPECT_EQ(tap->QueryInterface(IPin::kIid, nullptr), E_POINTER);
    std::string id;
    EXPECT_EQ(tap->QueryId(&id), S_OK);
    EXPECT_EQ(id, "Input0");

    // Frames 1, 2 and 3 are swallowed, yet Receive still answers S_OK for them, so the sender sees
    // no difference. Frame 0 is missing from the list because it was refused before there was a
    // target.
    tap->SkipFrames(3);
    for (uint8_t n = 1; n <= 6; ++n) EXPECT_EQ(tap->Receive(frames.Frame(n).get()), S_OK);
    EXPECT_EQ(target->Frames(), (std::vector<uint8_t>{4, 5, 6})) << "the fourth frame shows first";

    EXPECT_EQ(tap->RequestCapture(), E_FAIL) << "a target in no graph";
    EXPECT_FALSE(tap->GetCaptureBitmap());
    EXPECT_EQ(tap->SetTarget(nullptr), S_OK);
    EXPECT_FALSE(tap->HasTarget());
    EXPECT_EQ(tap->RequestCapture(), E_FAIL);
}

// A packed frame takes two bytes a pixel, so 352 x 240 x 2 = 168960 leads back to 352 by 240. The
// request of 1000 by 480 would need 960000 bytes, more than any length in the table, so it cannot
// be kept.
TEST(DrawerPin, ChoosesTheBitmapSizeFromTheCapturedLength) {
    struct Case {
        size_t length;
        int32_t width, height, stride;
    };
    // A larger frame was expected (720 wide); the length decides.
    const Case cases[] = {{168960, 352, 240, 352}, {337920, 352, 480, 352}, {460800, 480, 480, 480},
                          {522240, 544, 480, 544}, {675840, 704, 480, 704}, {691200, 720, 480, 720}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(ChooseCaptureGeometry(c.length, 1000, 480, 1000, 480), (CaptureGeometry{c.width, c.height, c.stride}));
    }
    // A length that fits the request keeps it, the width limited to the stride.
    EXPECT_EQ(ChooseCaptureGeometry(720 * 480 * 2, 704, 480, 720, 480), (CaptureGeometry{704, 480, 720}));
    // Without a known height, 480 lines are taken.
    EXPECT_EQ(ChooseCaptureGeometry(720 * 480 * 2, 720, 0, 0, 480), (CaptureGeometry{720, 480, 720}));
    // 576 lines.
    EXPECT_EQ(ChooseCaptureGeometry(352 * 288 * 2, 1000, 576, 1000, 576), (CaptureGeometry{352, 288, 352}));
}

TEST(DrawerPin, ConvertsPackedFramesToPinnedPixels) {
    // Two rows of two pixels each: black and white, then red and red.
    const uint8_t frame[] = {16, 128, 235, 128, 81, 90, 81, 240};
    BitmapPtr b = PackedFrameToBitmap(frame, sizeof frame, 2, 2, 2);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Width(), 2);
    ASSERT_EQ(b->Height(), 2);
    // Pixels come out as blue, green, red, so red is 0, 0, 255.
    const uint8_t top[] = {0, 0, 0, 255, 255, 255};
    const uint8_t bottom[] = {0, 0, 255, 0, 0, 255};
    EXPECT_EQ(std::memcmp(b->Row(0), top, 6), 0);
    EXPECT_EQ(std::memcmp(b->Row(1), bottom, 6), 0);
    // Rows that the length does not hold are left out; bad geometry gives none.
    BitmapPtr one = PackedFrameToBitmap(frame, 4, 2, 2, 2);
    ASSERT_TRUE(one);
    // A row takes stride 2 x 2 = 4 bytes, so four bytes hold one of the two rows asked for.
    EXPECT_EQ(one->Height(), 1);
    // Refused in turn: a width of 4 beyond the stride of 2, a height of zero, and no frame.
    EXPECT_FALSE(PackedFrameToBitmap(frame, sizeof frame, 4, 2, 2));
    EXPECT_FALSE(PackedFrameToBitmap(frame, sizeof frame, 2, 0, 2));
    EXPECT_FALSE(PackedFrameToBitmap(nullptr, 8, 2, 2, 2));
}

// Frames arrive on a streaming thread while the session skips and polls.
TEST(DrawerPinThreads, SkipsWhileFramesArrive) {
    ComPtr<DrawerPin> tap = DrawerPin::Create();
    ComPtr<TapTarget> target(new TapTarget);
    tap->SetTarget(target.get());
    TapFrames frames;
    std::vector<ComPtr<IMediaSample>> samples;
    // All samples are made before the thread starts, because TapFrames has no lock of its own.
    for (uint8_t n = 0; n < 50; ++n) samples.push_back(frames.Frame(n));
    std::atomic<bool> done{false};
    std::thread streaming([&] {
        for (auto& s : samples) tap->Receive(s.get());
        done = true;
    });
    while (!done.load()) {
        tap->SkipFrames(1);
        tap->IsCaptured();
    }
    streaming.join();
    // How many frames the skips swallow depends on timing, so only the upper bound can be checked.
    EXPECT_LE(target->Frames().size(), samples.size());
}

}  // namespace
}  // namespace kiso::playback
