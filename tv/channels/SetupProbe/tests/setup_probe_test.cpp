// The capture-device probe against the board's own filters and against
// devices the test registers in the video input category.
#include "tv/channels/SetupProbe/setup_probe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/capture_filters.h"
#include "platform/com/factory.h"
#include "platform/media/devices.h"
#include "platform/media/filter_base.h"
#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"
#include "platform/registry/registry.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"

namespace kiso::setupprobe {
namespace {

using com::Guid;
using com::HRESULT;
using media::BaseFilter;
using media::BasePin;
using media::PinDirection;

constexpr Guid kProbeDeviceClsid = com::MakeGuid("5E7B0000-0000-4000-8000-0000000000A1");
// Counts ProbeDevice constructions, which lets a test tell how many of its devices were bound and
// so how far a search went.
std::atomic<int> g_probe_device_binds{0};

// An output or input pin with a chosen category. It accepts any media type, because these tests
// look at a pin's direction, category and name and do not connect it.
class ProbeDevicePin final : public BasePin {
public:
    ProbeDevicePin(BaseFilter* filter, std::string name, PinDirection dir, const Guid& category)
        : BasePin(filter, std::move(name), dir) {
        SetCategory(category);
    }

protected:
    HRESULT CheckMediaType(const media::MediaType&) override { return com::S_OK; }
};

// A capture device whose pins its instance text lists: "c" a capture
// output, "p" a preview output, "i" an input of the capture category, "n" an
// output of no category; each named "<letter><position>".
class ProbeDevice final : public BaseFilter, public media::IDeviceInstance {
public:
    ProbeDevice() : BaseFilter(kProbeDeviceClsid) { ++g_probe_device_binds; }
    // These three forward to BaseFilter, so one reference count and one interface lookup serve the
    // whole object.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }
    // Builds the pins from the instance text, up to '#'. "ncp#1" gives n0 without a category, c1
    // for capture and p2 for preview; the position counts all pins, not those of one kind.
    HRESULT Load(const std::string&, const std::string& instance) override {
        for (char c : instance) {
            if (c == '#') break;
            const std::string name = std::string(1, c) + std::to_string(pins_.size());
            const bool input = c == 'i';
            // 'i' falls through to the capture category on purpose of the input case: such a pin
            // differs from a capture pin in direction alone, so the probe has to check both.
            const Guid category = c == 'p' ? media::PIN_CATEGORY_PREVIEW
                                  : c == 'n' ? com::GUID_NULL
                                             : media::PIN_CATEGORY_CAPTURE;
            pins_.push_back(std::make_unique<ProbeDevicePin>(this, name, input ? PinDirection::Input
                                                                                 : PinDirection::Output,
                                                              category));
        }
        return com::S_OK;
    }

protected:
    // An index outside the list gives null instead of reading past the vector.
    BasePin* PinAt(int i) override { return i >= 0 && i < Pins() ? pins_[static_cast<size_t>(i)].get() : nullptr; }
    int Pins() override { return static_cast<int>(pins_.size()); }
    // Adds IDeviceInstance to the interfaces the filter answers for, the one through which Load is
    // reached.
    bool QueryExtra(const Guid& iid, void** out) override {
        return com::Offer<media::IDeviceInstance>(iid, this, out);
    }

private:
    // Owns the pins, each of which was given a pointer to this filter. The unique_ptrs keep pin
    // addresses stable while the vector grows.
    std::vector<std::unique_ptr<ProbeDevicePin>> pins_;
};

// Test devices in the video input category for the life of the object.
struct ProbeDevices {
    std::vector<std::string> names, instances;
    ProbeDevices() {
        // The class is registered before Add can name it in a category entry, and the counter
        // restarts so that each case counts its own binds.
        KisoCom_RegisterClass(&kProbeDeviceClsid, com::CreateOf<ProbeDevice>);
        g_probe_device_binds = 0;
    }
    ~ProbeDevices() {
        // Undone in reverse order: the category entry goes before the class it refers to.
        KisoMedia_UnregisterFilter(&media::CLSID_VideoInputDeviceCategory, &kProbeDeviceClsid);
        KisoCom_UnregisterClass(&kProbeDeviceClsid, com::CreateOf<ProbeDevice>);
    }
    // Registers one device under a friendly name. The first one added with pins "cp" gets the
    // instance "cp#1". A failed ASSERT here leaves Add but does not stop the calling test.
    void Add(const std::string& name, const std::string& pins) {
        names.push_back(name);
        instances.push_back(pins + "#" + std::to_string(names.size()));
        // The instance tells entries of one class apart; the pins end at '#'.
        const KisoRegFilter reg{kProbeDeviceClsid, names.back().c_str(), instances.back().c_str(),
                                KISO_MERIT_NORMAL, 0, nullptr};
        ASSERT_EQ(KisoMedia_RegisterFilter(&media::CLSID_VideoInputDeviceCategory, &reg), com::S_OK);
    }
};

class SetupProbe : public ::testing::Test {
protected:
    // The variable is set for the whole test and removed in the destructor, so it does not reach
    // tests outside this fixture.
    SetupProbe() { ::setenv("KISO_BOARD", "sim", 1); }
    ~SetupProbe() override { ::unsetenv("KISO_BOARD"); }

    // Without the model, the Common key still exists but lacks "Model", so the probe fails on the
    // value and not on the key. The KisoAPI key has to be created here because WritePinName opens
    // an existing key and does not create one.
    static void Install(bool with_model, bool with_api_key) {
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\Common", k), reg::kOk);
        if (with_model) {
            ASSERT_EQ(k.SetString("Model", "Dovizo"), reg::kOk);
        }
        if (with_api_key) {
            ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI", k), reg::kOk);
        }
    }
    // The values of the KisoAPI key as another program sees them in the
    // machine root's database.
    std::string StoredPins() const {
        // Reads the database with a separate sqlite3 process, which shows that the values really
        // reached the file. The query matches the key path in lower case, and sorting by name
        // fixes the order of the compared lines.
        return kiso::testing::CommandOutput("sqlite3 '" + home.path() +
                                            "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT name||'='||CAST(data AS "
                                            "TEXT) FROM vals WHERE lkey='software\\corvane\\kq-kiso\\kisoapi' "
                                            "ORDER BY name;\"");
    }

    kiso::testing::TempHome home;
};

// The shared library as the installer loads it, on the simulated board:
// the board's card is found with its capture and preview pins, and none of
// GetVideoCapture's devices is there.
TEST_F(SetupProbe, FindsTheSimulatedBoardThroughTheLibrary) {
    Install(true, true);
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here and
    // not in a later call.
    void* lib = ::dlopen(SETUP_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    using Probe = int32_t (*)(void*, void*, char*);
    auto set = reinterpret_cast<Probe>(::dlsym(lib, "SetVideoCapture"));
    auto get = reinterpret_cast<Probe>(::dlsym(lib, "GetVideoCapture"));
    ASSERT_TRUE(set && get);
    // The old content shows that the probe overwrites the buffer; it is refilled before the second
    // call, which must leave it empty.
    char name[kNameBufferBytes] = "stale";
    EXPECT_EQ(set(nullptr, nullptr, name), kFound);
    EXPECT_STREQ(name, "AVerMedia Hardware MPEG Card");
    EXPECT_EQ(StoredPins(), "VCap CapturePin=Capture\nVCap PreviewPin=Preview\n");
    std::strcpy(name, "stale");
    EXPECT_EQ(get(nullptr, nullptr, name), kNoDevice);
    EXPECT_STREQ(name, "");
    // The null check comes before the installation check, so the result does not depend on what is
    // installed.
    EXPECT_EQ(set(nullptr, nullptr, nullptr), kNullBuffer);
    ::dlclose(lib);
}

// SetVideoCapture against devices of the test beside the board's card.
TEST_F(SetupProbe, SetVideoCaptureTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> devices;  // friendly name, pins
        bool model, api_key;
        int32_t result;
        const char* device;
        const char* stored;
        int binds;  // of the test's devices
    };
    // With "cn" the Conexant device is bound once, but the search for a preview pin finds none, so
    // the loop goes on down the table to the card. With "ncp" the first table entry has both pins
    // and ends the search, giving c1 and p2. Without Model the function returns before any device
    // is looked up, hence 0 binds.
    const Case cases[] = {
        {"no Model: nothing bound", {{"Conexant Capture", "cp"}}, false, true, kNotInstalled, "", "", 0},
        {"Conexant without a preview pin: the card's pins",
         {{"Conexant Capture", "cn"}},
         true, true, kFound, "AVerMedia Hardware MPEG Card",
         "VCap CapturePin=Capture\nVCap PreviewPin=Preview\n", 1},
        {"Conexant with both pins comes first",
         {{"Conexant Capture", "ncp"}},
         true, true, kFound, "Conexant Capture", "VCap CapturePin=c1\nVCap PreviewPin=p2\n", 1},
        {"a friendly name with more text matches, the table entry is reported",
         {{"TVFM 503 WDM Video Capture (2)", "pc"}},
         true, true, kFound, "TVFM 503 WDM Video Capture", "VCap CapturePin=c1\nVCap PreviewPin=p0\n", 1},
        {"an input of the capture category is not a capture pin",
         {{"Conexant Capture", "ip"}},
         true, true, kFound, "AVerMedia Hardware MPEG Card",
         "VCap CapturePin=Capture\nVCap PreviewPin=Preview\n", 1},
        {"without the KisoAPI key nothing is stored", {}, true, false, kFound, "AVerMedia Hardware MPEG Card", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A home per case keeps values stored by one case out of the next one's query. StoredPins
        // reads the fixture's home, so the query is repeated below with this path.
        kiso::testing::TempHome case_home;
        const std::string db = case_home.path();
        Install(c.model, c.api_key);
        // Declared after case_home and therefore destroyed first, so the devices are unregistered
        // while that home still exists.
        ProbeDevices devices;
        for (const auto& [name, pins] : c.devices) devices.Add(name, pins);
        char name[kNameBufferBytes] = "stale";
        EXPECT_EQ(SetVideoCapture(nullptr, nullptr, name), c.result);
        EXPECT_STREQ(name, c.device);
        EXPECT_EQ(kiso::testing::CommandOutput("sqlite3 '" + db +
                                                "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT name||'='||CAST(data "
                                                "AS TEXT) FROM vals WHERE lkey='software\\corvane\\kq-kiso\\kisoapi'"
                                                " ORDER BY name;\" 2>/dev/null"),
                  c.stored);
        EXPECT_EQ(g_probe_device_binds.load(), c.binds);
    }
}

// No board at all: the board's card is taken out of the category for the
// case and put back afterwards.
TEST_F(SetupProbe, NoBoardWithBothPins) {
    Install(true, true);
    ProbeDevices devices;
    // This device has a capture pin but no preview pin, so it is bound and then passed over; with
    // the card gone, the table runs out.
    devices.Add("Conexant Capture", "c");
    ASSERT_EQ(KisoMedia_UnregisterFilter(&media::CLSID_VideoInputDeviceCategory, &board::CLSID_BoardCapture),
              com::S_OK);
    char name[kNameBufferBytes] = "stale";
    EXPECT_EQ(SetVideoCapture(nullptr, nullptr, name), kNoDevice);
    EXPECT_STREQ(name, "");
    // The probe returns before WritePinName, so the existing KisoAPI key stays without values.
    EXPECT_EQ(StoredPins(), "");
    // The checks since the removal are EXPECTs, which do not leave the test when they fail, so the
    // card is still put back.
    const KisoRegFilter card{board::CLSID_BoardCapture, board::kCaptureDeviceName, nullptr, 0x200000, 0, nullptr};
    EXPECT_EQ(KisoMedia_RegisterFilter(&media::CLSID_VideoInputDeviceCategory, &card), com::S_OK);
}

TEST_F(SetupProbe, GetVideoCaptureTable) {
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        bool model;
        int32_t result;
        const char* device;
        int binds;
    };
    // The table entry must be contained in the friendly name: "QX47120 USB Capture" lacks "2.0"
    // and does not match, while a trailing " (2)" does no harm. With two matching devices, the
    // earlier table entry wins and the search stops after one bind, whatever order they were added
    // in.
    const Case cases[] = {
        {"none of the three", {"QX47120 USB Capture"}, true, kNoDevice, "", 0},
        {"the table entry, not the friendly name", {"QX47120 USB2.0 Capture (2)"}, true, kFound,
         "QX47120 USB2.0 Capture", 1},
        {"table order, not device order", {"QX47120 PCI Capture", "Quenby PCI Capture"}, true, kFound,
         "Quenby PCI Capture", 1},
        {"no Model: nothing bound", {"Quenby PCI Capture"}, false, kNotInstalled, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kiso::testing::TempHome case_home;
        Install(c.model, true);
        ProbeDevices devices;
        // No pins are needed, since FindListedDevice accepts a device as soon as it can be bound.
        for (const std::string& d : c.devices) devices.Add(d, "");
        char name[kNameBufferBytes] = "stale";
        EXPECT_EQ(GetVideoCapture(nullptr, nullptr, name), c.result);
        EXPECT_STREQ(name, c.device);
        EXPECT_EQ(g_probe_device_binds.load(), c.binds);
    }
    EXPECT_EQ(GetVideoCapture(nullptr, nullptr, nullptr), kNullBuffer);
}

}  // namespace
}  // namespace kiso::setupprobe
