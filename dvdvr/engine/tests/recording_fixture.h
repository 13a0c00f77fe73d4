// Recording onto a blank disc of the fake file-system plug-in through the
// fake encoder plug-in, with the engine's own image reader and writer, and
// a double for the host's recording stop callback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_add_vob.h"
#include "dvdvr/engine/VRIfo/tree_access.h"
#include "dvdvr/engine/tests/engine_fixture.h"
#include "dvdvr/engine/tests/fakes/fake_enc_control.h"
#include "dvdvr/engine/tests/stop_recorder.h"

namespace vr::testing {

inline constexpr uint32_t kStart = 90000;  // the fake's start PTM

inline PortInfo EncPort(uint32_t portType) { return PortInfo{kModuleTypeEncoder, 0, portType, 0, {}}; }

// What the host's stop callback received.
struct HostStop {
    // Held by value, since the test reads the record after the callback has returned.
    PortInfo port;
    int32_t cause;
    // Tells a stop without information from one whose information is all zero.
    bool hasInfo;
    VrRecStopInfo info;
};

// The engine gets a plain function pointer, so the callback reaches its recorder through the one
// instance in Get(). Stops therefore pile up across tests until Clear().
class HostDouble : public StopRecorder<HostStop> {
public:
    static HostDouble& Get() {
        static HostDouble host;
        return host;
    }
    static int32_t Callback(const PortInfo* port, int32_t cause, const VrRecStopInfo* info, intptr_t) {
        Get().Add(HostStop{port ? *port : PortInfo{}, cause, info != nullptr, info ? *info : VrRecStopInfo{}});
        return 0;
    }
};

class RecordingTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ifo::IfoManager().SetImageCodec(nullptr);  // real images
        enc.Reset();
        // The delivery settings live in the plug-in library and would otherwise carry over from
        // the test before.
        FakeEncDelivery d{};
        defaultDelivery(&d);
        setDelivery(&d);
        HostDouble::Get().Clear();
        fs.Reset();
        const std::string fsPath = fake::BinDir() + "/VRFakeFs.so";
        const std::string encPath = fake::BinDir() + "/VRFakeEnc.so";
        const char* names[] = {fsPath.c_str(), encPath.c_str()};
        // The engine is told its plug-ins before it is initialised, and the mount below needs
        // both.
        ASSERT_EQ(VRSetPluginList(2, names, 0), kOk);
        ASSERT_EQ(VRInitialize(0), kOk);
        StoreImage(kDrive, -1);
        int32_t error = 0;
        disc = Mount(kDrive, &error);
        ASSERT_TRUE(disc);
    }

    FakeEncDelivery Delivery() {
        FakeEncDelivery d{};
        defaultDelivery(&d);
        return d;
    }

    VrRecResource* Alloc(uint32_t portType = 2, int32_t* error = nullptr) {
        const PortInfo port = EncPort(portType);
        const VrRecClientBlock client{HostDouble::Callback, {}};
        int32_t scratch = 0;
        return VRRecAllocResources(disc, &port, &client, nullptr, error ? error : &scratch, 0);
    }

    // A whole movie recording with a delivery; the host's record of it.
    HostStop RecordMovie(const FakeEncDelivery& d, int32_t duration = 600) {
        setDelivery(&d);
        // Stops already recorded are counted so that this recording's own can be picked out: with
        // two present, it waits for three and returns stops[2].
        const size_t before = HostDouble::Get().Wait(0).size();
        VrRecResource* rec = Alloc();
        EXPECT_TRUE(rec);
        EXPECT_EQ(VRRecStart(rec, kRecMovie, duration, nullptr, 0, 0, 0), kOk);
        // With autoStop the encoder ends the recording by itself. Otherwise the stop waits for the
        // full delivery, or it would cut the recording short.
        if (!d.autoStop) {
            WaitDelivered(rec, d.entries);
            EXPECT_EQ(VRRecStop(rec, 0), kOk);
        }
        const auto stops = HostDouble::Get().Wait(before + 1);
        EXPECT_EQ(VRRecFreeResources(rec, 0), kOk);
        // If the wait ends without a new stop, a zeroed record is returned instead of reading past
        // the end.
        return stops.size() > before ? stops[before] : HostStop{};
    }

    // Waits until the encoder has delivered n entries.
    static void WaitDelivered(VrRecResource* rec, int32_t n) {
        PiStatusRecord status{};
        // Gives up silently after 10000 polls, at least ten seconds, and leaves it to the caller's
        // checks to fail. A negative status counts as not yet delivered.
        for (int i = 0; i < 10000 && VRRecGetStatus(rec, &status, nullptr) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static ifo::CIfoManager& M() { return ifo::IfoManager(); }
    // Fetched anew at each use, because a commit frees the caches and reloads them; a reference
    // kept across one would dangle.
    static const ifo::VrIfoCaches& Caches() { return *M().Caches(); }
    static int32_t Programs() { return int32_t(M().root->ORG_PGCI.PGC_GI.PG_Ns.GetValue()); }
    // Counts from 1 and gives null past the last VOB, which loops over the VOBs use as their end.
    static const ifo::VrMVobi* Vob(int32_t n) { return ifo::ListEntry<ifo::VrMVobi>(Caches().mVobi, n); }

    fake::FakeLibrary enc{"VRFakeEnc"};
    // decltype takes only the type from the fake's header; the address comes from the loaded
    // library. enc must be declared before the pointers looked up through it.
    decltype(FakeEncSetDelivery)* setDelivery = enc.Export<decltype(FakeEncSetDelivery)>("FakeEncSetDelivery");
    decltype(FakeEncDefaultDelivery)* defaultDelivery =
        enc.Export<decltype(FakeEncDefaultDelivery)>("FakeEncDefaultDelivery");
    decltype(FakeFsResetDiscs)* resetDiscs = fs.Export<decltype(FakeFsResetDiscs)>("FakeFsResetDiscs");
    decltype(FakeFsObjects)* objects = fs.Export<decltype(FakeFsObjects)>("FakeFsObjects");
    VrDiscHandle* disc = nullptr;
};

// A list of n zeroed elements, owned by whoever it is hung on.
inline ifo::VrTaggedList* ZeroList(uint32_t tag, uint32_t n, uint32_t elementSize) {
    // Header and elements share one block, and the size in the header covers both. The count is
    // widened before multiplying so that the product is not cut to 32 bits.
    const size_t bytes = sizeof(ifo::VrTaggedList) + size_t(n) * elementSize;
    auto* l = static_cast<ifo::VrTaggedList*>(std::calloc(1, bytes));
    *l = ifo::VrTaggedList{tag, uint32_t(bytes), n, elementSize};
    return l;
}

template <class T>
T* Elements(ifo::VrTaggedList* l) {
    // The elements begin right behind the header, so l + 1 is the first. Indexes here start at 0,
    // unlike ListEntry: Elements(l)[1] is entry 2.
    return reinterpret_cast<T*>(l + 1);
}

}  // namespace vr::testing
