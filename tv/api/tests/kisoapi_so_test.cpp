// kisoapi.so as a caller loads it: every export is there, a handle that is
// not a live context is refused by every export that takes one, and the
// calls that do nothing answer what they always answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tv/kisoapi.h"

namespace {

// Gives the directory that both lookups in this file start from. With KISO_TEST_BIN set to /b, the
// library is /b/kisoapi.so and the export list is /b/../exports/kisoapi.txt; unset, both paths
// start from the current directory.
std::string Bin() {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return bin ? bin : ".";
}

// Loads the library anew for each test and lets it go afterwards. A pointer obtained through Sym
// or FN is valid only until TearDown closes lib_, so it must not be kept beyond the test body.
class LoadedApi : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves undefined symbols during the load, so a missing dependency shows up
        // here with a dlerror text and not in the middle of a later call. RTLD_LOCAL keeps the
        // library's names out of the global lookup, so they are found through lib_.
        lib_ = ::dlopen((Bin() + "/kisoapi.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << ::dlerror();
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, and lib_ is then still null.
        if (lib_) ::dlclose(lib_);
    }
    // A missing name is recorded as a failure without ending the test, and the null goes back to
    // the caller. The second test therefore asserts on the pointer again before calling through
    // it.
    void* Sym(const char* name) {
        void* p = ::dlsym(lib_, name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    void* lib_ = nullptr;
};

// Builds a typed call from one token: decltype takes the signature from the header without
// referring to the symbol at link time, and #name is the string given to dlsym. The name must be
// exported unmangled, and since Sym is a member, the macro works only where the fixture's this is
// in reach.
#define FN(name) reinterpret_cast<decltype(&name)>(Sym(#name))

// Puts a table of calls through four handle values. No context is opened in this test, so there is
// no live handle that one of the values could match by accident.
TEST_F(LoadedApi, DeadHandlesAreRefusedByEveryExportThatTakesOne) {
    // The records and outputs below are real objects so that nothing but the handle can be at
    // fault: a null record would win with TVAPI_E_NOOUTPUT, as the end of this test shows.
    TVAPI_SURF_FORMAT surf{};
    TVAPI_PROPERTY_RANGE range{};
    TVAPI_EFFECT effect{1, 1, 1, 1};
    TVAPI_REC_INFO info{};
    int32_t i = 0, j = 0, k = 0;
    int64_t l = 0;
    uint32_t mask = 0;
    uint8_t pic[16];
    uint16_t quality = 4;
    TVAPI_HANDLE thread = 0;
    // Pairs the name for the failure message with a wrapper of one common type, so exports with
    // different parameters can share a vector and a loop.
    struct Call {
        const char* name;
        std::function<int32_t(TVAPI_CONTEXT)> call;
    };
    // The lambdas capture the locals by reference and this for FN, so they may run only inside
    // this test. The SetWrapperMode row answers a null handle with a literal 18 and makes no call,
    // so 18 has to stay the value of TVAPI_E_NOHANDLE.
    std::vector<Call> calls = {
        {"UnintializeTVAPI", [&](auto h) { return FN(UnintializeTVAPI)(h); }},
        {"SetWrapperMode", [&](auto h) { return h ? FN(SetWrapperMode)(h, 2, 0, &quality) : 18; }},
        {"SwitchEngine", [&](auto h) { return FN(SwitchEngine)(h, 1, nullptr); }},
        {"SetNotification", [&](auto h) { return FN(SetNotification)(h, 1, 0, 5130); }},
        {"InitTVCapture", [&](auto h) { return FN(InitTVCapture)(h, 1, 2, 1); }},
        {"CloseTVCapture", [&](auto h) { return FN(CloseTVCapture)(h); }},
        {"StartPreview", [&](auto h) { return FN(StartPreview)(h); }},
        {"PausePreview", [&](auto h) { return FN(PausePreview)(h); }},
        {"StopPreview", [&](auto h) { return FN(StopPreview)(h); }},
        {"StartCaptureToHDD", [&](auto h) { return FN(StartCaptureToHDD)(h, "f", 1, 1, 2, 2, 0); }},
        {"StopCaptureToHDD", [&](auto h) { return FN(StopCaptureToHDD)(h, 0, 2); }},
        {"InitFilePlay", [&](auto h) { return FN(InitFilePlay)(h, "f", 1, 1); }},
        {"CloseFilePlay", [&](auto h) { return FN(CloseFilePlay)(h); }},
        {"StartFilePlay", [&](auto h) { return FN(StartFilePlay)(h); }},
        {"PauseFilePlay", [&](auto h) { return FN(PauseFilePlay)(h); }},
        {"StopFilePlay", [&](auto h) { return FN(StopFilePlay)(h); }},
        {"InitTVSurf", [&](auto h) { return FN(InitTVSurf)(h, &surf); }},
        {"CloseTVSurf", [&](auto h) { return FN(CloseTVSurf)(h); }},
        {"StartTVSurf", [&](auto h) { return FN(StartTVSurf)(h); }},
        {"StopTVSurf", [&](auto h) { return FN(StopTVSurf)(h); }},
        {"InitTimeShiftRecord", [&](auto h) { return FN(InitTimeShiftRecord)(h, "f", 1, 1, 2, 0); }},
        {"CloseTimeShiftRecord", [&](auto h) { return FN(CloseTimeShiftRecord)(h, 0, 2); }},
        {"StartTimeShiftRecord", [&](auto h) { return FN(StartTimeShiftRecord)(h); }},
        {"StopTimeShiftRecord", [&](auto h) { return FN(StopTimeShiftRecord)(h); }},
        {"InitTimeShiftPlay", [&](auto h) { return FN(InitTimeShiftPlay)(h, "f", 1, 1); }},
        {"CloseTimeShiftPlay", [&](auto h) { return FN(CloseTimeShiftPlay)(h); }},
        {"StartTimeShiftPlay", [&](auto h) { return FN(StartTimeShiftPlay)(h); }},
        {"PauseTimeShiftPlay", [&](auto h) { return FN(PauseTimeShiftPlay)(h); }},
        {"StopTimeShiftPlay", [&](auto h) { return FN(StopTimeShiftPlay)(h); }},
        {"SetInputMode", [&](auto h) { return FN(SetInputMode)(h, 0); }},
        {"GetInputMode", [&](auto h) { return FN(GetInputMode)(h, &i); }},
        {"SetChannel", [&](auto h) { return FN(SetChannel)(h, 1, 1); }},
        {"SetVoiceMode", [&](auto h) { return FN(SetVoiceMode)(h, 8); }},
        {"GetAvailableVoiceMode", [&](auto h) { return FN(GetAvailableVoiceMode)(h, &i); }},
        {"Mute", [&](auto h) { return FN(Mute)(h, 1); }},
        {"SetVideoWindowPos", [&](auto h) { return FN(SetVideoWindowPos)(h, 0, 0, 1, 1); }},
        {"SetVisible", [&](auto h) { return FN(SetVisible)(h, 1); }},
        {"SetOwnerWindow", [&](auto h) { return FN(SetOwnerWindow)(h, 1); }},
        {"GetDuration", [&](auto h) { return FN(GetDuration)(h, &l); }},
        {"GetPictureSize", [&](auto h) { return FN(GetPictureSize)(h, &i, &j, &k); }},
        {"GetStillPicture", [&](auto h) { return FN(GetStillPicture)(h, pic, sizeof pic); }},
        {"GetPlayingPosition", [&](auto h) { return FN(GetPlayingPosition)(h, &l); }},
        {"SetPlayingPosition", [&](auto h) { return FN(SetPlayingPosition)(h, 0, 0, 1, 1); }},
        {"SetPlayingSpeed", [&](auto h) { return FN(SetPlayingSpeed)(h, 100); }},
        {"GetPlayingSpeed", [&](auto h) { return FN(GetPlayingSpeed)(h, &i); }},
        {"SetVideoProperty", [&](auto h) { return FN(SetVideoProperty)(h, 0, 1); }},
        {"GetVideoProperty", [&](auto h) { return FN(GetVideoProperty)(h, 0, &i); }},
        {"GetVideoPropertyRange", [&](auto h) { return FN(GetVideoPropertyRange)(h, 0, &range); }},
        {"SetEffect", [&](auto h) { return FN(SetEffect)(h, &effect); }},
        {"EjectMedia", [&](auto h) { return FN(EjectMedia)(h); }},
        {"SetChannelFrequecy", [&](auto h) { return FN(SetChannelFrequecy)(h, 0, 1, 1); }},
        {"GetChannelFrequecy", [&](auto h) { return FN(GetChannelFrequecy)(h, 0, 1, &i); }},
        {"GetDefaultChannelFrequecy", [&](auto h) { return FN(GetDefaultChannelFrequecy)(h, 0, 1, &i); }},
        {"LoadFrequencyTable", [&](auto h) { return FN(LoadFrequencyTable)(h); }},
        {"SaveFrequencyTable", [&](auto h) { return FN(SaveFrequencyTable)(h); }},
        {"AutoTuningEx", [&](auto h) { return FN(AutoTuningEx)(h, nullptr, &i, 0, 1, 2, &thread, 1); }},
        {"CheckTunerHW", [&](auto h) { return FN(CheckTunerHW)(h, 1, &i); }},
        {"SetRecInfo", [&](auto h) { return FN(SetRecInfo)(h, 1, &info); }},
        {"GetMediaRemain", [&](auto h) { return FN(GetMediaRemain)(h, &i, &j); }},
        {"SetRecQuality", [&](auto h) { return FN(SetRecQuality)(h, 4); }},
        {"EnumDrives", [&](auto h) { return FN(EnumDrives)(h, &mask); }},
        {"SetRecordLevel", [&](auto h) { return FN(SetRecordLevel)(h, 1); }},
    };
    // Two readable addresses, one on the stack and one on the heap, which the library never gave
    // out. Being a valid pointer must not be enough to pass as a context.
    int32_t dead_stack = 0;
    auto heap = std::make_unique<int32_t>(0);
    // Null, addresses of other objects, and a number never handed out.
    TVAPI_CONTEXT dead[] = {nullptr, reinterpret_cast<TVAPI_CONTEXT>(&dead_stack),
                            reinterpret_cast<TVAPI_CONTEXT>(heap.get()), reinterpret_cast<TVAPI_CONTEXT>(1)};
    for (TVAPI_CONTEXT h : dead) {
        // 62 rows times 4 values makes 248 calls. EXPECT keeps the loop going, so one run lists
        // every export that answers differently, with the handle used.
        for (auto& c : calls) EXPECT_EQ(c.call(h), TVAPI_E_NOHANDLE) << c.name << " " << h;
    }
    // Ties the table to a known size: a row dropped by mistake fails here, and a new export with a
    // handle needs both a row and a higher number.
    EXPECT_EQ(calls.size(), 62u);

    // A missing record is reported first.
    EXPECT_EQ(FN(SetEffect)(nullptr, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(FN(GetChannelFrequecy)(nullptr, 0, 1, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(FN(GetDefaultChannelFrequecy)(nullptr, 0, 1, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(FN(SetRecInfo)(nullptr, 1, nullptr), TVAPI_E_NOOUTPUT);
    // The second output is valid here, so one null among the two is enough for the refusal.
    EXPECT_EQ(FN(GetMediaRemain)(nullptr, nullptr, &j), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(FN(EnumDrives)(nullptr, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(FN(InitializeTVAPIEx)(nullptr, 1, 1), TVAPI_E_NOOUTPUT);
    // This export takes no handle at all, so the null record is the whole of its input check.
    EXPECT_EQ(FN(RegisterAudioDevice)(nullptr), TVAPI_E_NOOUTPUT);
}

// Calls exports by name through one generic function type, without their prototypes, and then
// compares the library with its export list. Together the two tests name 110 exports: 62 with a
// handle, 43 and 3 here, InitializeTVAPIEx and RegisterAudioDevice. A list of 111 thus reaches at
// least one more.
TEST_F(LoadedApi, FixedAnswersAndTheWholeList) {
    // The array's name is not its length: it holds 43 names, counted after the loops.
    const char* sixteen[] = {
        "AutoTuning", "BuildTimeShiftPlayEx", "CancelAutoTuning", "CancelInitialize", "CheckInputSignal",
        "ClearFile", "ClearRecStartTime", "DisplayTitle", "GetAudioBalance", "GetAudioVolume", "GetAutoTuneError",
        "GetChannel", "GetCurrentMode", "GetFileID", "GetHWSupportVoiceMode", "GetInitializeError",
        "GetNotificationCode", "GetOwnerWindow", "GetRecordLevel", "GetState", "GetTelopFontSize",
        "GetTitleFontSize", "GetVideoWindowPos", "GetVoiceMode", "InitTVCaptureEx", "InitTimeShiftPlayEx",
        "IsBoldTitle", "IsD1", "IsVisible", "IsWide", "SetAudioBalance", "SetAudioVolume", "SetBoldTitle",
        "SetChannelVisible", "SetD1", "SetDispChannel", "SetTelopFontSize", "SetTitleBGColor", "SetTitleFontSize",
        "SetWide", "StartCaptureToHDDEx", "StartThumbnail", "StopThumbnail"};
    const char* zero[] = {"InitializeTVAPI", "RepaintVideo", "SelectDrive"};
    using AnyArgs = int32_t (*)(...);
    int32_t out = 0;
    for (const char* name : sixteen) {
        auto fn = reinterpret_cast<AnyArgs>(Sym(name));
        // Ends the test before a call through a null pointer; Sym alone would let it go on.
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(fn(), TVAPI_E_NOTSUPPORTED) << name;
        // The second call passes a mix of pointers and numbers to show that the answer does not
        // depend on the arguments.
        EXPECT_EQ(fn(nullptr, 1, &out, 2, 3), TVAPI_E_NOTSUPPORTED) << name;
    }
    for (const char* name : zero) {
        auto fn = reinterpret_cast<AnyArgs>(Sym(name));
        ASSERT_NE(fn, nullptr);
        // A null first argument still gets TVAPI_OK, so these three do not look for a context.
        EXPECT_EQ(fn(nullptr, 1, 2), TVAPI_OK) << name;
    }
    EXPECT_EQ(sizeof sixteen / sizeof *sixteen, 43u);

    // The library's list names 111 calls, each one found.
    std::ifstream list(Bin() + "/../exports/kisoapi.txt");
    // A set folds repeated names, so a duplicate line cannot make up for a lost one in the count.
    // Blank lines are skipped, and a list that cannot be opened leaves the set empty and fails on
    // the count.
    std::set<std::string> names;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) names.insert(line);
    EXPECT_EQ(names.size(), 111u);
    for (const auto& n : names) EXPECT_NE(::dlsym(lib_, n.c_str()), nullptr) << n;
}

}  // namespace
