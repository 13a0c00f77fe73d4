// What the encoder plug-in's module tests share: the process's module object
// with the graph double as its own graph, a file-system table double whose
// disc counts sessions and objects, and the engine's callbacks recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "dvdvr/encoder/enc_plugin_module.h"
#include "dvdvr/encoder/tests/encoder_graph_double.h"
#include "kiso/export.h"

KISO_CAPI int32_t PiCmQueryPlugInInfo(vr::PiPlugInInfo*, int32_t);
KISO_CAPI int32_t PiCmQueryPlugTypeTbl(uint32_t, int32_t*, int32_t);
KISO_CAPI int32_t PiCmQueryPlugProcTable(vr::PiProcTableHeader*);

namespace kiso::vr::testing {

// The disc of the file-system double: sessions and objects are counted,
// and the next open or close can be made to fail.
struct EncFakeDisc {
    int32_t openError = 0;      // *error of the next opens
    bool openNull = false;      // the next opens give no session
    int32_t closeResult = 0;    // result of the next closes
    int opens = 0, closes = 0;
    int32_t lastRate = 0, lastPeak = 0, lastDirection = 0;
    // Its address is the session handle, and CloseSession works back from it to the disc, so it
    // has to stay a member of this struct.
    int sessionToken = 0;
    uint32_t nextVob = 1;
    int objectToken = 0;

    // Writes the error code whether or not a session is given, so a test can set openError and
    // openNull apart from each other. The call is counted and its values are kept even when it
    // fails.
    static void* OpenSession(void* disc, int32_t direction, int32_t rate, int32_t peak, int32_t, int32_t* error,
                             int32_t) {
        auto* d = static_cast<EncFakeDisc*>(disc);
        ++d->opens;
        d->lastDirection = direction;
        d->lastRate = rate;
        d->lastPeak = peak;
        *error = d->openError;
        return d->openNull ? nullptr : &d->sessionToken;
    }
    static int32_t CloseSession(void* session, int32_t, int32_t) {
        // The close gets no disc pointer, so this subtracts the member's offset from the handle to
        // find the disc. It works only for the handle that OpenSession returned.
        auto* d = reinterpret_cast<EncFakeDisc*>(static_cast<char*>(session) - offsetof(EncFakeDisc, sessionToken));
        ++d->closes;
        return d->closeResult;
    }
    static void* CreateObject(void* disc, int32_t, uint32_t* vob, void*, int32_t* error, uint32_t*) {
        auto* d = static_cast<EncFakeDisc*>(disc);
        *vob = d->nextVob++;
        *error = 0;
        return &d->objectToken;
    }
    static int32_t WriteObject(void*, const void*, int32_t sectors, int32_t, int32_t* error, int32_t) {
        *error = 0;
        // Reports every sector as written, so a write to this disc never falls short.
        return sectors;
    }
    static int32_t CloseObject(void*, int32_t, int32_t) { return 0; }

    ::vr::PiStreamIoBlock Block() {
        ::vr::PiStreamIoBlock block{};
        // The block keeps a pointer to this disc, which must not move or go away while the block
        // is in use.
        block.fsDisc = this;
        block.rate = block.peakRate = ::vr::kStreamRateDefault;
        block.fsio.header = {::vr::kProcTableVersion, sizeof(::vr::PiFsioProcTable), ::vr::kCategoryFileSystem,
                             ::vr::kPlugTypeFsio};
        block.fsio.OpenSession = OpenSession;
        block.fsio.CloseSession = CloseSession;
        block.fsio.CreateObject = CreateObject;
        block.fsio.WriteObject = WriteObject;
        block.fsio.CloseObject = CloseObject;
        return block;
    }
};

// The engine's callbacks as the module makes them.
struct EncCallbackLog {
    // Guards the three vectors, since callbacks may come from another thread; the stop counter is
    // atomic and can be watched without it.
    std::mutex mu;
    std::vector<std::vector<intptr_t>> vobus;
    std::vector<int32_t> stops;
    std::vector<uint32_t> statesInStop;
    std::atomic<int> stopCount{0};

    // Stop uses none of its arguments to find the log, so both callbacks look it up here. It must
    // be set for as long as a callback can come, as they use it without a null check.
    static EncCallbackLog*& Current() {
        static EncCallbackLog* current = nullptr;
        return current;
    }
    static int32_t Vobu(const ::vr::PortInfo*, int32_t vob, int32_t a, int32_t b, int32_t c, void* user) {
        EncCallbackLog* log = Current();
        std::lock_guard lk(log->mu);
        log->vobus.push_back({vob, a, b, c, reinterpret_cast<intptr_t>(user)});
        // A fixed value that a test can recognise as this callback's result.
        return 7;
    }
    static int32_t Stop(const ::vr::PortInfo*, int32_t cause, const void*, intptr_t) {
        EncCallbackLog* log = Current();
        {
            std::lock_guard lk(log->mu);
            log->stops.push_back(cause);
            // Records the state seen from inside the callback, and skips it when there is no
            // module object.
            if (CEncPluginModule* m = EncPluginModule()) log->statesInStop.push_back(m->state());
        }
        // Raised after the entry is stored and the lock is released, so whoever sees the new count
        // can also find the entry.
        log->stopCount.fetch_add(1);
        return 0;
    }
};

class EncPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the module is touched, so that any callback finds a log.
        EncCallbackLog::Current() = &callbacks_log;
        // Comes before the module is fetched; the null block with size 0 asks for no information,
        // and the call is expected to return 1.
        ASSERT_EQ(PiCmQueryPlugInInfo(nullptr, 0), 1);
        module = EncPluginModule();
        ASSERT_NE(module, nullptr);
        // The factory captures this fixture, which therefore has to outlive the module; TearDown
        // deletes the module first.
        module->SetOwnGraphFactory([this](media::IMemAllocator* allocator, IEncStreamSink*, const std::string* path,
                                          const Guid&) {
            EncGraphSlot slot;
            auto graph = std::make_unique<EncoderGraphDouble>(allocator);
            graph_double = graph.get();
            // A graph made from a class id comes without a path, and the placeholder shows which
            // way was taken.
            own_path = path ? *path : std::string("<class>");
            slot.own = std::make_unique<EncoderGraphDoubleOps>(*graph);
            slot.graph = std::move(graph);
            return slot;
        });
        callbacks.tag = ::vr::kEncCallbackTag;
        callbacks.size = sizeof callbacks;
        callbacks.enc.vobuEntry = EncCallbackLog::Vobu;
        callbacks.enc.stop = EncCallbackLog::Stop;
        block = disc.Block();
    }
    void TearDown() override {
        // The module goes first, so a callback made during its deletion still finds the log.
        DeleteEncPluginModule();
        EncCallbackLog::Current() = nullptr;
    }

    // Init and allocation, with the disc or without.
    PiEncResource* Allocate(bool withDisc) {
        // Initialises only once, so a test can free the resources and allocate again.
        if (module->state() == kEncModuleNone) {
            EXPECT_EQ(module->InitModule(), 0);
        }
        // Starts at 1, so a 0 afterwards proves that the call wrote it.
        int32_t err = 1;
        PiEncResource* r = module->AllocEncodeResources(&port, &callbacks, withDisc ? &block : nullptr, &err);
        EXPECT_EQ(err, 0);
        return r;
    }
    int32_t LoadOwnGraph() {
        // The file need not exist, because the factory set in SetUp makes a double and only notes
        // the path.
        return module->ExtraCommand(PIENC_CMD_LOAD_ENCODER_MODULE, const_cast<char*>("/x/BoardCapture.so"), nullptr);
    }

    CEncPluginModule* module = nullptr;
    // Not owned: the module's slot holds the double, and this pointer is stale once the resources
    // are freed.
    EncoderGraphDouble* graph_double = nullptr;
    std::string own_path;
    ::vr::PortInfo port{::vr::kModuleTypeEncoder, 0, 2, 0, {}};
    ::vr::PiCallbackTable callbacks{};
    EncFakeDisc disc;
    ::vr::PiStreamIoBlock block{};
    EncCallbackLog callbacks_log;
};

}  // namespace kiso::vr::testing
