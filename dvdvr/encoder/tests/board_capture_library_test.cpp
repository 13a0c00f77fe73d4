// BoardCapture.so as a host loads it: its exports, its class in the
// process's class table, its class objects and their counts, registration
// under HKEY_CLASSES_ROOT, and a copy without the board library beside it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "dvdvr/encoder/tests/board_capture_fixture.h"
#include "platform/com/class_factory.h"
#include "platform/dynlib/dynlib.h"
#include "platform/registry/registry.h"

namespace kiso::vr::board_capture_test {
namespace {

using CreateEncoderFn = IVREncoder* (*)(int32_t*);
using GetClassObjectFn = int32_t (*)(const Guid*, const Guid*, void**);
using NoArgumentFn = int32_t (*)();

// The library's entry points, looked up by name. They stay null until Bind succeeds and point into
// the loaded library, so they can be called only while it is loaded.
struct BoardCaptureExports {
    CreateEncoderFn create = nullptr;
    GetClassObjectFn get_class_object = nullptr;
    NoArgumentFn can_unload = nullptr, register_server = nullptr, unregister_server = nullptr;

    // The chain of && stops at the first name that does not resolve, leaving the later pointers
    // null. A caller therefore has to check the result before it uses any of them.
    bool Bind(const dynlib::Library& lib) {
        return lib.Function("CreateEncoder", create) == dynlib::Result::Ok &&
               lib.Function("DllGetClassObject", get_class_object) == dynlib::Result::Ok &&
               lib.Function("DllCanUnloadNow", can_unload) == dynlib::Result::Ok &&
               lib.Function("DllRegisterServer", register_server) == dynlib::Result::Ok &&
               lib.Function("DllUnregisterServer", unregister_server) == dynlib::Result::Ok;
    }
};

// Opens the library and binds its exports afresh for each test. Encoders and factories are locals
// of the test bodies, so they are released before lib_ is destroyed with the fixture.
class BoardCaptureLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here or in the next check keeps the test body from running, so the tests
        // can call the exports without checking them for null.
        ASSERT_EQ(lib_.Open(KISO_BOARD_CAPTURE_LIBRARY), dynlib::Result::Ok) << lib_.error();
        ASSERT_TRUE(exports_.Bind(lib_));
    }
    dynlib::Library lib_;
    BoardCaptureExports exports_;
};

TEST_F(BoardCaptureLibrary, CreateEncoderAndTheClassTableGiveWorkingEncoders) {
    // An arbitrary start value: if CreateEncoder stored any other result through the pointer, the
    // check below would show it.
    int32_t result = 12345;
    ComPtr<IVREncoder> made = ComPtr<IVREncoder>::Adopt(exports_.create(&result));
    ASSERT_TRUE(made);
    EXPECT_EQ(result, 12345);  // not written
    ComPtr<IUnknown> unknown;
    // This takes a second reference to the same encoder, so both made and unknown must be reset
    // before the library can report that it may unload.
    ASSERT_EQ(made->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    // It finds the board library beside it.
    EXPECT_EQ(made->Initialize(0x80000002u, "k", nullptr), S_OK);
    EXPECT_EQ(exports_.can_unload(), S_FALSE);
    made.reset();
    unknown.reset();
    EXPECT_EQ(exports_.can_unload(), S_OK);

    // Loading the library put its class into the process's table.
    HRESULT hr = E_FAIL;
    // This goes through the class id alone and not through the bound exports. hr starts as E_FAIL,
    // so S_OK must have been written by the call.
    ComPtr<IVREncoder> created = CreateInstance<IVREncoder>(CLSID_BoardCaptureEncoder, &hr);
    EXPECT_EQ(hr, S_OK);
    ASSERT_TRUE(created);
    VREncStatus status;
    created->GetEncStatus(&status);
    // The Initialize call on the earlier encoder leaves no trace here: a new object starts in its
    // own uninitialised state.
    EXPECT_EQ(status.state, kEncStateNotInitialised);
}

TEST_F(BoardCaptureLibrary, ClassObjectCountsObjectsAndLocks) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(exports_.get_class_object(&CLSID_BoardCaptureEncoder, &IID_IClassFactory, factory.put_void()), S_OK);
    EXPECT_EQ(exports_.can_unload(), S_FALSE);  // the class object is alive

    ComPtr<IUnknown> other;
    const Guid unknown_class = MakeGuid("00000000-1111-2222-3333-444444444444");
    EXPECT_EQ(exports_.get_class_object(&unknown_class, &IID_IClassFactory, other.put_void()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(other);

    ComPtr<IVREncoder> encoder;
    // Any non-null outer object asks for aggregation; the factory itself merely serves as one. The
    // refusal must also leave the output pointer null.
    EXPECT_EQ(factory->CreateInstance(factory.get(), IVREncoder::kIid, encoder.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(encoder);
    ASSERT_EQ(factory->CreateInstance(nullptr, IVREncoder::kIid, encoder.put_void()), S_OK);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->Reserved11(), E_NOTIMPL);

    ASSERT_EQ(factory->LockServer(true), S_OK);
    // The class object goes while its lock stays. The encoder and the lock now each hold the
    // library, and they are taken away one at a time below.
    factory.reset();
    EXPECT_EQ(exports_.can_unload(), S_FALSE);  // the object and the lock
    encoder.reset();
    EXPECT_EQ(exports_.can_unload(), S_FALSE);  // the lock
    // The lock outlives the factory that took it, so a newly fetched class object can release it.
    // The count thus belongs to the library and not to one factory.
    ASSERT_EQ(exports_.get_class_object(&CLSID_BoardCaptureEncoder, &IID_IUnknown, factory.put_void()), S_OK);
    ASSERT_EQ(factory->LockServer(false), S_OK);
    factory.reset();
    EXPECT_EQ(exports_.can_unload(), S_OK);
}

TEST_F(BoardCaptureLibrary, RegisterWritesTheInProcessServerAndUnregisterRemovesIt) {
    const std::string key = "CLSID\\{7F199401-A86D-49B0-ADAE-61A6254E8033}";
    ASSERT_EQ(exports_.register_server(), S_OK);
    reg::Key cls, server;
    ASSERT_EQ(reg::Key::Open(reg::Root::ClassesRoot, key, cls), reg::kOk);
    std::string name, path, model;
    EXPECT_EQ(cls.QueryString("", name), reg::kOk);
    EXPECT_EQ(name, "DUZevudadEda177");
    ASSERT_EQ(cls.OpenSub("InprocServer32", server), reg::kOk);
    EXPECT_EQ(server.QueryString("", path), reg::kOk);
    char real[PATH_MAX];
    // The registered path is compared with the resolved absolute path, so a relative path or a
    // symbolic link in the build's constant does not matter.
    ASSERT_TRUE(::realpath(KISO_BOARD_CAPTURE_LIBRARY, real));
    EXPECT_EQ(path, real);
    EXPECT_EQ(server.QueryString("ThreadingModel", model), reg::kOk);
    EXPECT_EQ(model, "Both");
    // Only the class: no filter is registered.
    std::string sub;
    // Subkeys are counted from 0, so finding nothing at index 1 means that InprocServer32, opened
    // above, is the only one.
    EXPECT_EQ(cls.EnumKey(1, sub), reg::kNoMoreItems);

    ASSERT_EQ(exports_.unregister_server(), S_OK);
    EXPECT_EQ(reg::Key::Open(reg::Root::ClassesRoot, key, cls), reg::kFileNotFound);
    EXPECT_EQ(exports_.unregister_server(), S_OK);  // nothing left to remove
}

// A copy of the library in a folder without the board library: its
// encoders are made, and their Initialize fails.
TEST(BoardCaptureLibraryAlone, InitializeFailsWithoutTheBoardLibraryBesideIt) {
    // Declared before lib, so it is destroyed after it: the folder is still there when the library
    // object goes.
    testing::TempHome folder;
    const std::string copy = folder.path() + "/BoardCapture.so";
    std::filesystem::copy_file(KISO_BOARD_CAPTURE_LIBRARY, copy);
    dynlib::Library lib;
    ASSERT_EQ(lib.Open(copy), dynlib::Result::Ok) << lib.error();
    BoardCaptureExports exports;
    ASSERT_TRUE(exports.Bind(lib));
    {
        // The inner block releases the encoder before can_unload is asked; otherwise the live
        // object would make it answer S_FALSE. Passing nullptr shows that the result pointer is
        // optional.
        ComPtr<IVREncoder> encoder = ComPtr<IVREncoder>::Adopt(exports.create(nullptr));
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->Initialize(0x80000002u, "k", nullptr), E_FAIL);
        EXPECT_EQ(encoder->InitializeEncoder(), E_FAIL);
    }
    EXPECT_EQ(exports.can_unload(), S_OK);
}

}  // namespace
}  // namespace kiso::vr::board_capture_test
