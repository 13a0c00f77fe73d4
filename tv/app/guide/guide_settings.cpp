/*
 * Reads and writes the guide's channel settings under one machine-wide registry key, and carries
 * its per-station channel numbers over to the viewer's channel table. The number getters return 0
 * for a missing key or value, so a caller cannot tell that from a stored 0.
 * ApplyGuideCustomChannels compares the stations with the caller's list, calls TuneHelper for
 * those that differ, and reloads the list once at the end.
 */
#include "tv/app/guide/guide_settings.h"

#include <cstdio>
#include <string>

#include "platform/dynlib/bind_list.h"
#include "platform/dynlib/dynlib.h"
#include "platform/registry/registry.h"
#include "platform/text/cp932.h"
#include "tv/channels/leading_int.h"

namespace kiso::guide {
namespace {

constexpr const char* kChSettingKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\ChSetting";
constexpr size_t kZipCodeLimit = 100;
constexpr size_t kStationNameLimit = 200;
constexpr int kStationKeys = 1000;

using SetDisplayChannelFn = int(int position, int dispCh);

uint32_t ReadNumber(const char* name) {
    reg::Key key;
    uint32_t v = 0;
    if (reg::Key::Open(reg::Root::LocalMachine, kChSettingKey, key) != reg::kOk) return 0;
    if (key.QueryDword(name, v) != reg::kOk) return 0;
    return v;
}

// Creates the key when it is missing, where ReadNumber only opens it. The caller is not told
// whether the write succeeded.
void WriteNumber(const char* name, uint32_t value) {
    reg::Key key;
    if (reg::Key::Create(reg::Root::LocalMachine, kChSettingKey, key) == reg::kOk) key.SetDword(name, value);
}

bool ReadZipCode(int* number) {
    reg::Key key;
    std::string zip;
    if (reg::Key::Open(reg::Root::LocalMachine, kChSettingKey, key) != reg::kOk) return false;
    if (key.QueryString("ZIPCODE", zip) != reg::kOk) return false;
    *number = 0;
    // The 0 set above stands when the text has no leading number: "abc" gives 0, while " 42x"
    // gives 42.
    channels::ParseLeadingInt(text::CutUtf8ToCp932Bytes(zip, kZipCodeLimit), number);
    return true;
}

}  // namespace

uint32_t GetGuideZipUpdate() { return ReadNumber("ZIPUPDATE"); }
uint32_t GetGuideCustomUpdate() { return ReadNumber("CUSTOMUPDATE"); }
void SetGuideZipUpdate(uint32_t value) { WriteNumber("ZIPUPDATE", value); }
void SetGuideCustomUpdate(uint32_t value) { WriteNumber("CUSTOMUPDATE", value); }

int GetGGuideZipCode() {
    int n = 0;
    return ReadZipCode(&n) ? n : 0;
}

bool HasGuideZipCode() {
    int n = 0;
    // ReadZipCode also succeeds for "0" and "-7", so the sign has to be checked as well.
    return ReadZipCode(&n) && n > 0;
}

int ApplyGuideCustomChannels(GuideChannelList& list, const char* tuneHelper) {
    dynlib::Library lib;
    SetDisplayChannelFn* setDisplayChannel = nullptr;
    bool bound = false;
    int changed = 0;
    for (int n = 0; n < kStationKeys; ++n) {
        char sub[64];
        std::snprintf(sub, sizeof sub, "%s\\%03d", kChSettingKey, n);
        reg::Key key;
        std::string name;
        uint32_t custom = 0;
        if (reg::Key::Open(reg::Root::LocalMachine, sub, key) != reg::kOk ||
            key.QueryString("NAME", name) != reg::kOk || name.empty() ||
            key.QueryDword("CUSTOM", custom) != reg::kOk)
            break;
        std::string_view station = text::CutUtf8ToCp932Bytes(name, kStationNameLimit);
        int index = list.FindByName(station);
        // A station that is unknown or already right is passed over without ending the walk, and
        // without loading the library for it.
        if (index < 0 || list.DisplayChannel(index) == static_cast<int>(custom)) continue;
        // The library is opened at the first difference and tried once per call; bound records the
        // attempt, not its success.
        if (!bound) {
            bound = true;
            const std::string ordinal2 = dynlib::OrdinalName("TuneHelper", 2);
            dynlib::Binding b[] = {dynlib::Bind(ordinal2.c_str(), setDisplayChannel)};
            if (!tuneHelper || lib.Open(tuneHelper) != dynlib::Result::Ok || dynlib::BindAll(lib, b) != dynlib::Result::Ok)
                setDisplayChannel = nullptr;
        }
        if (!setDisplayChannel) break;
        // List indexes start at 0 and TuneHelper's positions at 1, so index 1 is sent as position
        // 2.
        setDisplayChannel(index + 1, static_cast<int>(custom));
        ++changed;
    }
    if (changed > 0) list.Reload();
    return changed;
}

}  // namespace kiso::guide
