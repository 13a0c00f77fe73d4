/*
 * Checks CSettingsStore against a registry kept in SQLite files, one file per root. The fixture
 * gives a test its own temporary home and drops the values cached in the process. A test then puts
 * values in with the small registry helpers, calls the store, and compares both the returned
 * result and what the registry holds afterwards. Order matters in many tests: values that the
 * store loads when it is constructed must be put in first, and a value read once keeps its first
 * reading until ForgetCachedValues is called. A few checks go through the sqlite3 tool, to see the
 * data as a separate process does.
 */
#include "platform/testing/command_output.h"
#include "tv/app/settings_store.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

#include "platform/paths/paths.h"
#include "platform/testing/temp_home.h"

namespace {

using namespace kiso::tvapp;
namespace reg = kiso::reg;

// A value is identified by root and key together, since the same path is used under both roots.
// With kCommon, for example, highspenc is kept under root 2 and recqualive under root 1, so a
// helper called with the wrong root finds nothing.
constexpr const char* kCommon = "Software\\Corvane\\KQ-Kiso\\Common";
constexpr const char* kCustom = "Software\\Corvane\\KQ-Kiso\\Common\\Custom";
constexpr const char* kWndPos = "Software\\Corvane\\KQ-Kiso\\Common\\WndPos";
constexpr const char* kStreamCfg = "Software\\Corvane\\KQ-Kiso\\Common\\StreamCfg";

// The tests use code 1 for the current user's root and 2 for the local machine's. The result is
// dereferenced without a check, so only codes that CRegistryKey::RootOf knows may be passed.
reg::Root RootOf(int code) { return *CRegistryKey::RootOf(code, 3); }

// Makes the key when it is missing, so a call also changes what KeyExists reports. The ASSERT
// macros need a function returning void, and a failure leaves only this helper; the calling test
// carries on.
void PutDword(int root, const char* key, const char* name, uint32_t v) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(RootOf(root), key, k), reg::kOk);
    ASSERT_EQ(k.SetDword(name, v), reg::kOk);
}

void PutString(int root, const char* key, const char* name, const std::string& v) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(RootOf(root), key, k), reg::kOk);
    ASSERT_EQ(k.SetString(name, v), reg::kOk);
}

// A missing key and a missing value both give nullopt. Where the difference matters, pair this
// with KeyExists. The key is opened, not created, so looking does not disturb the tree under test.
std::optional<uint32_t> Dword(int root, const char* key, const char* name) {
    reg::Key k;
    uint32_t v = 0;
    if (reg::Key::Open(RootOf(root), key, k) != reg::kOk || k.QueryDword(name, v) != reg::kOk)
        return std::nullopt;
    return v;
}

bool KeyExists(int root, const char* key) {
    reg::Key k;
    return reg::Key::Open(RootOf(root), key, k) == reg::kOk;
}

// Runs the sqlite3 tool on a root's database and gives its output.
std::string Sqlite(const char* root_file, const std::string& sql) {
    // The statement is passed to the shell inside double quotes, so SQL text here must use single
    // quotes for its literals; a double quote would end the argument early. KISO_HOME must be set
    // when this runs, because a std::string cannot be built from a null pointer.
    std::string cmd = "sqlite3 '" + std::string(std::getenv("KISO_HOME")) + "/registry/" + root_file +
                      "' \"" + sql + "\"";
    return kiso::testing::CommandOutput(cmd);
}

// Gives two upper-case digits per byte, the form SQLite's hex() prints, so '/' (0x2F) becomes
// "2F". The loop variable is unsigned because a byte above 127 in a signed char would give a
// negative index after the shift.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The cached values belong to the process, not to a store object, so they would leak from one test
// into the next. They are dropped at both ends. As a member, home is built before the constructor
// body and destroyed after the destructor body, so both calls run while it exists.
class SettingsStore : public ::testing::Test {
protected:
    SettingsStore() { CSettingsStore::ForgetCachedValues(); }
    ~SettingsStore() override { CSettingsStore::ForgetCachedValues(); }
    kiso::testing::TempHome home;
};

// A first start on an empty tree makes exactly these values, where they
// belong, as another program sees them in the database files.
TEST_F(SettingsStore, FirstStartCreatesItsValues) {
    // Constructing the store is what writes the first-start values, so it has to come before the
    // queries.
    CSettingsStore store;
    // Type 4 rows are numbers stored with the low byte first, so 04000000 is 4; type 1 rows are
    // text, shown as the hex of its bytes. The ORDER BY fixes the row order, which the exact
    // comparison relies on.
    const std::string q =
        "SELECT lkey||'|'||name||'|'||type||'|'||hex(data) FROM vals ORDER BY lkey, name;";
    EXPECT_EQ(Sqlite("HKEY_CURRENT_USER.db", q),
              "software\\corvane\\kq-kiso\\common|capfautoname|4|01000000\n"
              "software\\corvane\\kq-kiso\\common|recqualive|4|04000000\n"
              "software\\corvane\\kq-kiso\\common|recquaram|4|01000000\n"
              "software\\corvane\\kq-kiso\\common|recquatmsft|4|04000000\n");
    EXPECT_EQ(Sqlite("HKEY_LOCAL_MACHINE.db", q),
              "software\\corvane\\kq-kiso\\common|acdvrsize|4|00000000\n"
              "software\\corvane\\kq-kiso\\common|acdvsize|4|00000000\n"
              "software\\corvane\\kq-kiso\\common|capturepath|1|" + Hex(kiso::paths::PicturesDir()) + "\n"
              "software\\corvane\\kq-kiso\\common|recpath|1|" + Hex(kiso::paths::VideosDir()) + "\n");
    EXPECT_EQ(store.GetRecPath(), kiso::paths::VideosDir());
    EXPECT_EQ(store.GetCapturePath(), kiso::paths::PicturesDir());
    // The order of these three reads counts: GetRecQualityDvdRam also makes its result the last
    // used quality, which is why the same getter gives normal before it and high after it.
    EXPECT_EQ(store.GetLastUsedQuality(), kQualityNormal);
    EXPECT_EQ(store.GetRecQualityDvdRam(), kQualityHigh);
    EXPECT_EQ(store.GetLastUsedQuality(), kQualityHigh);
}

// What a read does when it has to fall back on the default. None stores nothing, W stores the
// default only if the key already exists, and WPlus makes the key as well.
enum class Wb { None, W, WPlus };

// One accessor with the place of its value and its expected behaviour. The member once marks a
// value kept in the process after its first read, while the others are looked up again at each
// call.
struct AccessorCase {
    const char* what;
    std::function<uint32_t()> get;
    int root;
    const char* key;
    const char* name;
    uint32_t def;
    Wb wb;
    bool once;
};

// Every named accessor: its default on an empty tree and in an empty key,
// what a missing value writes back, and whether a later change is seen.
TEST_F(SettingsStore, AccessorsDefaultsWriteBackAndCaching) {
    using S = CSettingsStore;
    // Lambdas wrap the accessors that need an argument or a conversion to uint32_t. The argument
    // of GetWaitOpenTimeshift becomes part of the value's name: 4000 reads wt_opntmsft_4000. A new
    // accessor needs a row with its root, key, default, write-back and caching all stated, since
    // the loop below checks each of them.
    const AccessorCase cases[] = {
        {"AudioQueryWait", S::GetAudioQueryWait, 2, kCustom, "time_getsetaudio", 1000, Wb::None, true},
        {"CapDeinterlaceWeight", S::GetCapDeinterlaceWeight, 2, kCustom, "cap_deinterlace_weight", 0, Wb::None, true},
        {"ColorKey", S::GetColorKey, 2, kCommon, "ColorKey", 0x100010, Wb::None, false},
        {"HighSpeedEnc", S::GetHighSpeedEnc, 2, kCommon, "highspenc", 0, Wb::None, false},
        {"MuteTimeChannelChange", S::GetMuteTimeChannelChange, 2, kCustom, "mutetime_chchange", 1500, Wb::None, true},
        {"PanelStyle", S::GetPanelStyle, 1, kWndPos, "panel_style", 1, Wb::None, false},
        {"PanelStyleLong", S::GetPanelStyleLong, 1, kWndPos, "panel_style_long", 1, Wb::None, false},
        {"PlayStep", S::GetPlayStep, 2, kCustom, "playstep", 100, Wb::None, false},
        {"PlaylistStyle", S::GetPlaylistStyle, 1, kCommon, "pllsty", 1, Wb::None, false},
        {"RcxTitleMode", S::GetRcxTitleMode, 2, kCommon, "RCXTITLE", 0, Wb::W, false},
        {"SkipSec", S::GetSkipSec, 2, kCustom, "skipsec", 5, Wb::None, true},
        {"SupExtIn", S::GetSupExtIn, 2, kCommon, "SupExtIn", 11, Wb::None, true},
        {"TimeshiftAutoStart", S::GetTimeshiftAutoStart, 1, kCommon, "tmshiftexecute", 0, Wb::None, false},
        {"TimeshiftLimitSec", S::GetTimeshiftLimitSec, 2, kCustom, "tmsft_limitsec", 5, Wb::None, true},
        {"Use24Bat", S::GetUse24Bat, 2, kCommon, "use24bat", 0, Wb::None, false},
        {"UseCancelAutorun", S::GetUseCancelAutorun, 2, kCommon, "useCancelAutorun", 3, Wb::None, true},
        {"UseEGM", S::GetUseEGM, 2, kCommon, "useEGM", 0, Wb::None, false},
        {"UseREW", S::GetUseREW, 2, kCommon, "useREW", 1, Wb::None, true},
        {"WaitChannelChange", S::GetWaitChannelChange, 2, kCustom, "wt_chchange", 1200, Wb::None, true},
        {"WaitCloseCapture", S::GetWaitCloseCapture, 2, kCustom, "wt_clscapture", 300, Wb::None, true},
        {"WaitCloseSplash", S::GetWaitCloseSplash, 2, kCustom, "wt_clssplash", 1800, Wb::None, false},
        {"WaitFileTail", S::GetWaitFileTail, 2, kCustom, "wt_filetail", 600, Wb::None, true},
        {"WaitOpenInput", S::GetWaitOpenInput, 2, kCustom, "wt_opninput", 1000, Wb::None, true},
        {"WaitWinModeChange", S::GetWaitWinModeChange, 2, kCustom, "wt_twmchange", 500, Wb::None, true},
        {"WaitOpenTimeshift", [] { return S::GetWaitOpenTimeshift(4000); }, 2, kCustom, "wt_opntmsft_4000", 6000, Wb::None, false},
        {"ThumbnailCount", [] { return S::Get(values::THUMBNAIL_COUNT); }, 2, kCommon, "THUMBNAIL_COUNT", 5, Wb::W, false},
        {"PixelCut", [] { return S::Get(values::PIXEL_CUT); }, 2, kCommon, "PIXEL_CUT", 2, Wb::None, true},
        {"MultiMode", [] { return S::Get(values::multimode); }, 1, kCommon, "multimode", 0x10003, Wb::WPlus, false},
        {"PrevChPos", [] { return S::Get(values::prevchpos); }, 1, kCommon, "prevchpos", 0, Wb::WPlus, false},
        {"Bright", [] { return S::GetPictureValue("vpbright"); }, 1, kCommon, "vpbright", 50, Wb::WPlus, false},
        {"AnimationOn", [] { return uint32_t(S::IsAnimationOn()); }, 2, kCommon, "ANIMATE_OFF", 1, Wb::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts on its own empty tree, so a key made by an earlier row cannot hide a
        // missing write-back. A new home does not clear the process-wide cache, hence the separate
        // call after it.
        kiso::testing::TempHome fresh;
        CSettingsStore::ForgetCachedValues();
        // Empty tree: the default; only w+ makes the key.
        EXPECT_EQ(c.get(), c.def);
        EXPECT_EQ(Dword(c.root, c.key, c.name).has_value(), c.wb == Wb::WPlus);
        EXPECT_EQ(KeyExists(c.root, c.key), c.wb == Wb::WPlus);
        // Key there, value missing: w and w+ write the default back.
        CSettingsStore::ForgetCachedValues();
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(RootOf(c.root), c.key, k), reg::kOk);
        // The result is not checked because only a w+ row has left a value here; for the other
        // rows there is nothing to delete.
        k.DeleteValue(c.name);
        EXPECT_EQ(c.get(), c.def);
        EXPECT_EQ(Dword(c.root, c.key, c.name), c.wb == Wb::None ? std::nullopt : std::optional(c.def));
        // A stored value is read; a change after the first read is seen only
        // by values read at every use.
        CSettingsStore::ForgetCachedValues();
        // ANIMATE_OFF has the opposite sense to its accessor: a stored 1 reads as 0 and a stored 0
        // as 1. The 77 and 78 used for the other rows could not show that, so this row switches
        // between 1 and 0.
        const bool inverted = std::string(c.name) == "ANIMATE_OFF";
        PutDword(c.root, c.key, c.name, inverted ? 1 : 77);
        EXPECT_EQ(c.get(), inverted ? 0u : 77u);
        PutDword(c.root, c.key, c.name, inverted ? 0 : 78);
        // The cache is deliberately not dropped between the two writes. A row marked once still
        // gives 77 after 78 is stored, and the others give 78.
        EXPECT_EQ(c.get(), c.once ? (inverted ? 0u : 77u) : (inverted ? 1u : 78u));
    }
}

// Another process (the sqlite3 tool) changes values after they were read.
TEST_F(SettingsStore, ChangesByAnotherProcess) {
    PutDword(2, kCustom, "wt_chchange", 100);
    PutDword(2, kCustom, "wt_clssplash", 100);
    EXPECT_EQ(CSettingsStore::GetWaitChannelChange(), 100u);
    EXPECT_EQ(CSettingsStore::GetWaitCloseSplash(), 100u);
    // C8000000 with the low byte first is 200. The names are matched through the lname column in
    // lower case. changes() counts for its own connection, so it must be in the same sqlite3 call;
    // its 2 proves that both rows were really updated before the reads below.
    EXPECT_EQ(Sqlite("HKEY_LOCAL_MACHINE.db",
                     "UPDATE vals SET data=X'C8000000' WHERE lname IN ('wt_chchange','wt_clssplash');"
                     "SELECT changes();"),
              "2\n");
    EXPECT_EQ(CSettingsStore::GetWaitChannelChange(), 100u);  // read once
    EXPECT_EQ(CSettingsStore::GetWaitCloseSplash(), 200u);    // read at every use
}

TEST_F(SettingsStore, HighSpeedEncoderCouplesLiveAndTimeshift) {
    // This must be stored before the store is constructed, because the first-start qualities are
    // chosen from it: both become 1 here, against 4 on an empty tree.
    PutDword(2, kCommon, "highspenc", 1);
    CSettingsStore store;
    EXPECT_EQ(Dword(1, kCommon, "recqualive"), 1u);  // the default follows highspenc
    EXPECT_EQ(Dword(1, kCommon, "recquatmsft"), 1u);
    // The second argument decides whether the quality is also saved. While highspenc is 1, setting
    // either quality sets the other too, in the object and, when saving, in the registry.
    store.SetRecQualityLive(kQualityEconomy, 1);
    EXPECT_EQ(store.GetRecQualityTimeshift(), kQualityEconomy);
    EXPECT_EQ(Dword(1, kCommon, "recqualive"), 7u);
    EXPECT_EQ(Dword(1, kCommon, "recquatmsft"), 7u);
    store.SetRecQualityTimeshift(kQualityNormal, 0);  // not saved
    EXPECT_EQ(store.GetRecQualityLive(), kQualityNormal);
    EXPECT_EQ(Dword(1, kCommon, "recqualive"), 7u);

    // The existing store notices this change, since highspenc is read at each use. From here the
    // two qualities part: live becomes high and is saved, while timeshift keeps the unsaved normal
    // from the call above.
    PutDword(2, kCommon, "highspenc", 0);
    store.SetRecQualityLive(kQualityHigh, 1);
    EXPECT_EQ(store.GetRecQualityTimeshift(), kQualityNormal);
    EXPECT_EQ(Dword(1, kCommon, "recquatmsft"), 7u);
    // Reloading drops what was only set in the object. Timeshift goes from the unsaved normal back
    // to the stored 7, which is economy.
    store.ReloadRecQualities();
    EXPECT_EQ(store.GetRecQualityLive(), kQualityHigh);
    EXPECT_EQ(store.GetRecQualityTimeshift(), kQualityEconomy);
}

TEST_F(SettingsStore, DisplayAspect) {
    EXPECT_EQ(CSettingsStore::GetDisplayAspect(), 1u);  // no key: not made
    EXPECT_FALSE(KeyExists(1, kCommon));
    CSettingsStore::SetDisplayAspect(0);                // makes the key, stores 1
    EXPECT_EQ(Dword(1, kCommon, "dispasp"), 1u);
    // 2 and 4 are passed through; 3 and 0 read as 1. The correction is made in the result only,
    // and the stored number stays as it was.
    for (auto [stored, read] : {std::pair{3u, 1u}, {0u, 1u}, {2u, 2u}, {4u, 4u}}) {
        PutDword(1, kCommon, "dispasp", stored);
        EXPECT_EQ(CSettingsStore::GetDisplayAspect(), read);
        EXPECT_EQ(Dword(1, kCommon, "dispasp"), stored);  // not rewritten
    }
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Root::CurrentUser, kCommon, k), reg::kOk);
    // Unlike the first read of this test, the key now exists and only the value is missing, so
    // this time the default is stored.
    k.DeleteValue("dispasp");
    EXPECT_EQ(CSettingsStore::GetDisplayAspect(), 1u);
    EXPECT_EQ(Dword(1, kCommon, "dispasp"), 1u);  // written back
}

TEST_F(SettingsStore, SkipSteps) {
    // -5 is a marker that no step produces here, so finding it unchanged shows that a call
    // returning -1 leaves the outputs alone.
    int high = -5, low = -5;
    // Entry 1 missing.
    EXPECT_EQ(CSettingsStore::NextSkipStepFF(0, high, low), -1);
    EXPECT_EQ(high, -5);
    // Entry 1 = 0 and entry 0 missing: the built-in step 1000 ms / 1 s.
    PutDword(2, kCustom, "skipstep_ff1", 0);
    // The call looks at the entry after the given one. A stored 0 there ends the list and wraps to
    // entry 0, whose index is returned; a missing entry gives -1 instead.
    EXPECT_EQ(CSettingsStore::NextSkipStepFF(0, high, low), 0);
    EXPECT_EQ(high, 1000);
    EXPECT_EQ(low, 1);
    // Entry 0 present: used on the wrap.
    PutDword(2, kCustom, "skipstep_ff0", 0x01F40005);
    EXPECT_EQ(CSettingsStore::NextSkipStepFF(0, high, low), 0);
    EXPECT_EQ(high, 500);
    EXPECT_EQ(low, 5);
    // A plain step.
    PutDword(2, kCustom, "skipstep_rew3", 0x00000010);
    EXPECT_EQ(CSettingsStore::NextSkipStepRew(2, high, low), 3);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(low, 16);
    // Entry 4 was never stored, so there is no step after 3. The FF and Rew lists have separate
    // value names.
    EXPECT_EQ(CSettingsStore::NextSkipStepRew(3, high, low), -1);
}

// A request is usable when left, top and exactly one of width and height are present. The size is
// added to the corner, as in 10 + 300 = 310 for right, and the side with no size becomes -1.
TEST_F(SettingsStore, PlacementRequestsAreTakenAndDeleted) {
    struct Case {
        std::optional<uint32_t> l, t, w, h;
        int usable;
        SettingsRect rect;
    } cases[] = {
        {10, 20, 300, 200, 0, {}},  // all four: not usable
        {10, 20, 300, {}, 1, {10, 20, 310, -1}},
        {10, 20, {}, 200, 1, {10, 20, -1, 220}},
        {10, 20, {}, {}, 0, {}},
        {{}, 20, 300, {}, 0, {}},
    };
    const char* names[] = {"tv_left", "tv_top", "tv_width", "tv_height"};
    for (const auto& c : cases) {
        const std::optional<uint32_t>* v[] = {&c.l, &c.t, &c.w, &c.h};
        for (int i = 0; i < 4; ++i)
            if (*v[i]) PutDword(1, kCommon, names[i], **v[i]);
        SettingsRect r{};
        EXPECT_EQ(CSettingsStore::TakeRequestedTVRect(r), c.usable);
        if (c.usable) {
            EXPECT_EQ(r.left, c.rect.left);
            EXPECT_EQ(r.top, c.rect.top);
            EXPECT_EQ(r.right, c.rect.right);
            EXPECT_EQ(r.bottom, c.rect.bottom);
        }
        // The values must be gone even when the request was not usable. The next case depends on
        // this too, since it stores only the values it has and would otherwise inherit the rest.
        for (auto* n : names) EXPECT_FALSE(Dword(1, kCommon, n)) << n;
    }
    SettingsPoint p{};
    PutDword(1, kCommon, "panel_left", 5);
    EXPECT_EQ(CSettingsStore::TakeRequestedPanelPos(p), 0);
    EXPECT_FALSE(Dword(1, kCommon, "panel_left"));
    // Stored again because the failed attempt above has already removed it; a half request is not
    // kept until its other half arrives.
    PutDword(1, kCommon, "panel_left", 5);
    PutDword(1, kCommon, "panel_top", 6);
    EXPECT_EQ(CSettingsStore::TakeRequestedPanelPos(p), 1);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 6);
    uint32_t style = 0;
    PutDword(1, kCommon, "panel_style", 2);
    EXPECT_EQ(CSettingsStore::TakeRequestedPanelStyle(style), 1);
    EXPECT_EQ(style, 2u);
    EXPECT_EQ(CSettingsStore::TakeRequestedPanelStyle(style), 0);
}

TEST_F(SettingsStore, WindowPlacements) {
    SettingsRect r{};
    uint32_t type = 0;
    EXPECT_EQ(CSettingsStore::LoadTVWindowRect(r), 0);
    // A coordinate of -1 goes through an unsigned 32-bit value and has to come back as -1, not as
    // a large positive number.
    EXPECT_EQ(CSettingsStore::SaveTVWindowRect({1, 2, 3, -1}), 1);
    EXPECT_EQ(CSettingsStore::LoadTVWindowRect(r), 1);
    EXPECT_EQ(r.bottom, -1);
    EXPECT_EQ(CSettingsStore::SavePlaylistRect({5, 6, 7, 8}, 2), 1);
    EXPECT_EQ(CSettingsStore::LoadPlaylistRect(r, type), 1);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(type, 2u);
    // Panel positions are stored one less and read back as stored.
    SettingsPoint p{};
    EXPECT_EQ(CSettingsStore::SavePanelPos({100, 50}), 1);
    EXPECT_EQ(Dword(1, kWndPos, "panel_left"), 99u);
    EXPECT_EQ(CSettingsStore::LoadPanelPos(p), 1);
    EXPECT_EQ(p.x, 99);
    EXPECT_EQ(p.y, 49);
    EXPECT_EQ(CSettingsStore::LoadMinqPanePos(p), 0);
    EXPECT_EQ(CSettingsStore::SaveMinqPanePos({1, 1}), 1);
    EXPECT_EQ(Dword(1, kWndPos, "minipanel_top"), 0u);
    // A group with one value gone does not load.
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Root::CurrentUser, kWndPos, k), reg::kOk);
    // This tv_top belongs to the saved placement under kWndPos. The value of the same name under
    // kCommon is a request, taken by TakeRequestedTVRect.
    ASSERT_EQ(k.DeleteValue("tv_top"), reg::kOk);
    EXPECT_EQ(CSettingsStore::LoadTVWindowRect(r), 0);
    // Margins: only the non-zero ones are written.
    CSettingsStore::SaveMultiBlank(0, 4, 0, 0);
    EXPECT_FALSE(Dword(1, kCommon, "multiblankleft"));
    EXPECT_EQ(Dword(1, kCommon, "multiblanktop"), 4u);
}

// The position in rows selects the value name and also the row of the table that GetStreamCfg
// fills, so callers must pass six texts in this order.
void PutStreamCfg(const char* const* rows) {
    const char* names[] = {"L_High", "L_Normal", "L_Economy", "T_High", "T_Normal", "T_Economy"};
    for (int i = 0; i < 6; ++i) PutString(2, kStreamCfg, names[i], rows[i]);
}

TEST_F(SettingsStore, StreamCfgTable) {
    StreamCfgRow table[6] = {};
    table[0].video_kbps = -9;
    EXPECT_EQ(CSettingsStore::GetStreamCfg(nullptr), 0);
    EXPECT_EQ(CSettingsStore::GetStreamCfg(table), 0);  // nothing stored
    const char* good[] = {"720,480,8000,256,8480", "352,240,4000,256,4480", "352,240,2000,256,2480",
                          "720,480,6000,256,6480", "352,240,4000,256,4480", "352,240,2000,256,2480"};
    // One entry with three numbers instead of five fails the whole table. The good first row is
    // not copied out either, which the -9 put in above makes visible.
    const char* three[] = {good[0], good[1], "352,240,2000", good[3], good[4], good[5]};
    PutStreamCfg(three);
    EXPECT_EQ(CSettingsStore::GetStreamCfg(table), 0);
    EXPECT_EQ(table[0].video_kbps, -9);  // the caller's table is left alone
    PutStreamCfg(good);                  // a failure is tried again
    ASSERT_EQ(CSettingsStore::GetStreamCfg(table), 1);
    EXPECT_EQ(table[0].width, 720);
    EXPECT_EQ(table[0].height, 480);
    EXPECT_EQ(table[0].video_kbps, 8000);
    EXPECT_EQ(table[0].audio_kbps, 256);
    EXPECT_EQ(table[0].mux_kbps, 8480);
    EXPECT_EQ(table[5].video_kbps, 2000);
    PutStreamCfg(three);  // after a success the table is kept
    EXPECT_EQ(CSettingsStore::GetStreamCfg(table), 1);

    StreamCfgRow row;
    // This is 48 characters long and is refused, while the row with 46 zeros and a 1 makes 47 and
    // is accepted. The count includes leading zeros, so it is the length of the text that matters,
    // not the size of the number.
    const std::string long_number = std::string(47, '0') + "1";
    // An entry is exactly five whole numbers, each with an optional sign. Empty fields, letters
    // and a sixth number fail it, as does 99999999999, which does not fit in 32 bits. The row
    // ending in 92 zeros has 8 + 92 = 100 characters.
    struct {
        std::string text;
        bool ok;
    } rows[] = {
        {"1,2,3,4,5", true},      {"-1,+2,3,4,-5", true},   {",2,3,4,5", false},
        {"1,2,3,4", false},       {"1,2,3,4,5,6", false},   {"1,2,x,4,5", false},
        {"1,,3,4,5", false},      {std::string(46, '0') + "1,2,3,4,5", true},
        {long_number + ",2,3,4,5", false},  // longer than the work buffer
        {"1,2,3,4," + std::string(92, '0'), false},  // over 99 characters
        {"1,2,3,4,99999999999", false},
    };
    for (const auto& r : rows) EXPECT_EQ(CSettingsStore::ParseStreamCfgEntry(r.text, row), r.ok) << r.text;
}

TEST_F(SettingsStore, DvdSizeLimits) {
    // With neither program path stored, both size checks report 0 even if they are switched on,
    // and the limits below would not apply.
    PutString(2, "Software\\Corvane\\DVD-ReelbookSE\\Settings", "KQC_Program_Path", "/opt/reelbook");
    PutString(2, "Software\\Corvane\\Discfun\\Settings", "KQC_Program_Path", "/opt/discfun");
    PutDword(2, kCommon, "acdvsize", 1);
    PutDword(2, kCommon, "acdvrsize", 1);
    PutDword(2, kCommon, "sysbitrate_live_Normal_Kbps", 4224);
    PutDword(2, kCommon, "sysbitrate_tmsft_High_Kbps", 0);
    PutDword(1, kCommon, "recqualive", 4);
    PutDword(1, kCommon, "recquatmsft", 1);
    const char* cfg[] = {"720,480,8000,256,8480", "352,240,6000,256,6480", "1,1,1,1,1",
                         "1,1,1,1,1",             "1,1,1,1,1",             "1,1,1,1,1"};
    PutStreamCfg(cfg);
    CSettingsStore store;
    EXPECT_EQ(store.GetDvdSizeCheck(), 1);
    // 33500 / 4.224 is 7930.9, so 7930 is the last length that fits at the stored 4224 kbps.
    EXPECT_EQ(store.FitsDvdSize(kModeLive, 7930), 1);  // 33500 / 4.224
    EXPECT_EQ(store.FitsDvdSize(kModeLive, 7931), 0);
    EXPECT_EQ(store.FitsDvdSize(kModeTimeshift, 1'000'000), 1);  // a bitrate of 0 sets no limit
    // A mode that is neither live nor timeshift has no limit and fits. An unknown quality, such as
    // the 3 set further down, is treated the other way: even a length of 1 is refused.
    EXPECT_EQ(store.FitsDvdSize(5, 1'000'000), 1);
    // No system bitrate is stored for live economy, so it is worked out from the video bitrate:
    // 32642 / 2.224 is 14677.2, and 14677 still fits.
    store.SetRecQualityLive(7, 0);  // economy: 2000 + 224 kbps with 32642
    EXPECT_EQ(store.FitsDvdSize(kModeLive, 14677), 1);
    EXPECT_EQ(store.FitsDvdSize(kModeLive, 14678), 0);
    store.SetRecQualityLive(3, 0);
    EXPECT_EQ(store.FitsDvdSize(kModeLive, 1), 0);

    // The quality must be a known one again. The next check goes by the StreamCfg row of that
    // quality, not by the stored system bitrate that FitsDvdSize used for it.
    store.SetRecQualityLive(4, 0);
    EXPECT_EQ(store.FitsDvdVrSize(kModeLive, 4500), 1);  // L_Normal at 6000 kbps
    EXPECT_EQ(store.FitsDvdVrSize(kModeLive, 4501), 0);
    EXPECT_EQ(store.FitsDvdVrSize(kModeTimeshift, 99999), 1);  // 1 kbps: no limit
    // With the checks off, lengths refused above now fit. These setters take the new state as
    // their argument and save it, as the last line confirms.
    store.SetDvdSizeCheck(0);
    store.SetDvdVrSizeCheck(0);
    EXPECT_EQ(store.FitsDvdSize(kModeLive, 99999), 1);
    EXPECT_EQ(store.FitsDvdVrSize(kModeLive, 99999), 1);
    EXPECT_EQ(Dword(2, kCommon, "acdvsize"), 0u);
}

TEST_F(SettingsStore, SizeChecksNeedTheDvdTools) {
    PutDword(2, kCommon, "acdvsize", 1);
    PutDword(2, kCommon, "acdvrsize", 1);
    CSettingsStore store;
    EXPECT_EQ(store.GetDvdSizeCheck(), 0);
    EXPECT_EQ(store.GetDvdVrSizeCheck(), 0);
}

TEST_F(SettingsStore, Bitrates) {
    PutDword(2, kCommon, "bitrate_live_Sif_Normal_Kbps", 3000);
    EXPECT_EQ(CSettingsStore::GetVideoBitrate(11), 3000);
    EXPECT_EQ(CSettingsStore::GetVideoBitrate(1), 6000);
    EXPECT_EQ(CSettingsStore::GetVideoBitrate(22), 2000);
    // A code that stands for no bitrate gives 0 rather than a default.
    EXPECT_EQ(CSettingsStore::GetVideoBitrate(2), 0);
    EXPECT_EQ(Dword(2, kCommon, "bitrate_tmsft_Economy_Kbps"), 2000u);  // written back
    // Nothing is stored for this system bitrate, so it is the video bitrate plus 224: 3000 + 224 =
    // 3224. A sum worked out this way is not available for code 1, which gives 0.
    EXPECT_EQ(CSettingsStore::GetSystemBitrate(11), 3224);
    EXPECT_EQ(CSettingsStore::GetSystemBitrate(1), 0);
    EXPECT_FALSE(Dword(2, kCommon, "sysbitrate_live_Normal_Kbps"));  // not written back
}

// Without HQ, the models listed share one mask. With HQ at 1 the mask shrinks to 1, and FG_TEE
// adds 0x10010000 to it; HQ at 2 leaves no choice at all. The model name is compared with its
// case, so "cairn" is not Cairn.
TEST_F(SettingsStore, ModelsAndQualityChoices) {
    struct Case {
        const char* model;
        std::optional<uint32_t> hq, fg_tee;
        uint32_t mask;
        int cairn, is_hq;
    } cases[] = {
        {"Cairn", {}, {}, 0x10070007, 1, 0},  {"Quenby", {}, {}, 0x10070007, 0, 0},
        {"Dovizo", {}, {}, 0x10070007, 0, 0}, {"cairn", 1, {}, 1, 0, 1},
        {"", 1, 1, 0x10010001, 0, 1},         {"", 2, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // The cache is not dropped between these cases, so the three calls checked below have to
        // read their values at each use.
        kiso::testing::TempHome fresh;
        PutString(2, kCommon, "Model", c.model);
        if (c.hq) PutDword(2, kCommon, "HQ", *c.hq);
        if (c.fg_tee) PutDword(2, kCommon, "FG_TEE", *c.fg_tee);
        CSettingsStore store;
        EXPECT_EQ(CSettingsStore::GetQualityChoiceMask(), c.mask);
        EXPECT_EQ(CSettingsStore::IsModelCairn(), c.cairn);
        EXPECT_EQ(CSettingsStore::IsHQ(), c.is_hq);
    }
    PutString(2, kCommon, "RemModel", "Harlowe1");
    EXPECT_EQ(CSettingsStore::ForwardCursorKeys(), 0);
    // The name ending in 1 is only the beginning of this one and is not enough to forward the
    // keys.
    PutString(2, kCommon, "RemModel", "Harlowe10");
    EXPECT_EQ(CSettingsStore::ForwardCursorKeys(), 1);
    PutString(2, "Software\\Corvane\\KQ-Kiso\\KisoAPI", "Pctype", "Note");
    EXPECT_EQ(CSettingsStore::IsNotebookPc(), 1);
    // The hardware text may have other words around M130 and still match.
    PutString(2, "Software\\Corvane\\KQ-Kiso\\KisoAPI", "Hardware", "Board M130 rev2");
    EXPECT_EQ(CSettingsStore::IsM130Hardware(), 1);
    PutString(2, "Software\\Corvane\\KQ-Kiso\\KisoAPI", "Hardware", "other");
    EXPECT_EQ(CSettingsStore::IsM130Hardware(), 1);  // once per process
    // A model text longer than 99 characters fails the read.
    PutString(2, kCommon, "Model", "Cairn" + std::string(95, ' '));
    EXPECT_EQ(CSettingsStore::IsModelCairn(), 0);
}

TEST_F(SettingsStore, CaptureExtraFlagAndEffects) {
    EXPECT_EQ(CSettingsStore::GetCaptureExtraFlag(), 0u);
    PutDword(2, kCommon, "MC", 1);
    EXPECT_EQ(CSettingsStore::GetCaptureExtraFlag(), 0u);  // IGNORE missing
    PutDword(2, kCommon, "IGNORE", 0);
    // Both values must be present before the flag leaves 0. With MC at 1, IGNORE at 0 gives 2 and
    // IGNORE at 1 gives 255; the pair of 3 and 2 below falls back to 0.
    EXPECT_EQ(CSettingsStore::GetCaptureExtraFlag(), 2u);
    PutDword(2, kCommon, "IGNORE", 1);
    EXPECT_EQ(CSettingsStore::GetCaptureExtraFlag(), 255u);
    PutDword(2, kCommon, "IGNORE", 2);
    PutDword(2, kCommon, "MC", 3);
    EXPECT_EQ(CSettingsStore::GetCaptureExtraFlag(), 0u);

    PutDword(1, kCommon, "ipcm", 1);
    EXPECT_EQ(CSettingsStore::GetEffectFlags(), 1u);  // no spdyc: Y/C and ghost flags left out
    CSettingsStore::ForgetCachedValues();
    CSettingsStore::SetSpdyc();
    PutDword(1, kCommon, "useGhostRed", 0);
    // The 1 from ipcm is still there, and after SetSpdyc a further 2 is counted in: 1 + 2 = 3.
    EXPECT_EQ(CSettingsStore::GetEffectFlags(), 3u);
}

TEST_F(SettingsStore, UpdateDbInBothKeysWithoutMakingThem) {
    CSettingsStore::SetUpdateDB();
    EXPECT_FALSE(KeyExists(2, "Software\\Corvane\\KQ-Castlane\\Settings"));
    // Storing 0 makes the two keys that SetUpdateDB will not make itself, and gives it a value to
    // change visibly to 1.
    PutDword(2, kCommon, "UpdateDB", 0);
    PutDword(2, "Software\\Corvane\\KQ-Castlane\\Settings", "UpdateDB", 0);
    CSettingsStore::SetUpdateDB();
    EXPECT_EQ(Dword(2, kCommon, "UpdateDB"), 1u);
    EXPECT_EQ(Dword(2, "Software\\Corvane\\KQ-Castlane\\Settings", "UpdateDB"), 1u);
}

TEST_F(SettingsStore, FolderLimitsCountCharacters) {
    std::string kana;
    for (int i = 0; i < 259; ++i) kana += "録";
    PutString(2, kCommon, "recpath", kana);  // 777 bytes, 259 characters
    // 260 characters is one over the limit, so the default folder is used. Both folders are stored
    // before the store is constructed because it loads them then.
    PutString(2, kCommon, "capturepath", std::string(260, 'c'));
    CSettingsStore store;
    EXPECT_EQ(store.GetRecPath(), kana);
    EXPECT_EQ(store.GetCapturePath(), kiso::paths::PicturesDir());
    EXPECT_EQ(CSettingsStore::ReadRecPath(), kana);
    // SetRecPath also saves the folder, so the static ReadRecPath, which needs no store object,
    // sees the new one.
    store.SetRecPath("/media/rec");
    EXPECT_EQ(CSettingsStore::ReadRecPath(), "/media/rec");
}

// What the timer and other programs leave for the viewer is read once and
// gone afterwards, even when it was too long to use.
TEST_F(SettingsStore, HandOversAreTakenAndDeleted) {
    PutString(1, kCommon, "playfile", "/media/rec/a.mpg");
    PutString(1, kCommon, "progname", "ニュース");
    PutString(1, kCommon, "genre", std::string(150, 'g'));  // one over its limit
    PutString(1, kCommon, "cast", "");
    PutDword(1, kCommon, "G-GUIDE", 1);
    EXPECT_EQ(CSettingsStore::TakePlayFile(), "/media/rec/a.mpg");
    EXPECT_EQ(CSettingsStore::TakeProgName(), "ニュース");
    EXPECT_EQ(CSettingsStore::TakeGenre(), "");
    EXPECT_EQ(CSettingsStore::TakeCast(), "");
    EXPECT_EQ(CSettingsStore::TakeFromGuideFlag(), 1u);
    // The result of a second take could not tell an empty text from a deleted one, so the rows are
    // counted in the database itself. This covers the over-long genre and the empty cast.
    EXPECT_EQ(Sqlite("HKEY_CURRENT_USER.db", "SELECT count(*) FROM vals WHERE name IN "
                                        "('playfile','progname','genre','cast','G-GUIDE');"),
              "0\n");
    EXPECT_EQ(CSettingsStore::TakePlayFile(), "");
    EXPECT_EQ(CSettingsStore::TakeFromGuideFlag(), 0u);
    // Only a stored 1 counts as the flag; another number reads as 0.
    PutDword(1, kCommon, "G-GUIDE", 2);
    EXPECT_EQ(CSettingsStore::TakeFromGuideFlag(), 0u);
}

TEST_F(SettingsStore, InstallationTexts) {
    // Read before and after the value is stored with no cache drop in between, so this text has to
    // be looked up at each call.
    EXPECT_EQ(CSettingsStore::GetSkinFile(), "");
    EXPECT_EQ(CSettingsStore::GetVendorName(), "Corvane Lumora2");
    PutString(2, kCommon, "skin_qss", "/opt/kiso/skin.qss");
    PutString(2, kCommon, "APP_VerExtInfo", std::string(200, 'v'));  // too long: missing
    PutString(2, "Software\\Corvane\\KQ-Kiso\\Url", "LatestVersion", "https://example.invalid/v");
    PutString(2, "Software\\Corvane\\KQ-Kiso\\AppPath", "APP_TMCLSNAME", "Lumora Timer");
    EXPECT_EQ(CSettingsStore::GetSkinFile(), "/opt/kiso/skin.qss");
    EXPECT_EQ(CSettingsStore::GetVersionExtraInfo(), "");
    EXPECT_EQ(CSettingsStore::GetUrl(values::UrlLatestVersion), "https://example.invalid/v");
    EXPECT_EQ(CSettingsStore::GetUrl(values::UrlRegistration), "");
    EXPECT_EQ(CSettingsStore::GetTimerClassName(), "Lumora Timer");
}

TEST_F(SettingsStore, FolderHistoryKeepsTenNewestFirst) {
    constexpr const char* kHistory = "Software\\Corvane\\KQ-Kiso\\Common\\RefHistory";
    PutDword(2, kCommon, "UpdateDB", 0);
    // Eleven folders, 0 to 10, go into a list of ten, so /rec/0 is the one pushed out.
    for (int i = 0; i < 11; ++i) CSettingsStore::AddFolderHistory("/rec/" + std::to_string(i));
    auto h = CSettingsStore::ReadFolderHistory();
    EXPECT_EQ(h.front(), "/rec/10");
    EXPECT_EQ(h.back(), "/rec/1");  // the oldest has dropped out
    EXPECT_EQ(Dword(2, kCommon, "UpdateDB"), 1u);

    // A folder already there changes nothing but still tells the library.
    PutDword(2, kCommon, "UpdateDB", 0);
    // /rec/5 keeps its place in the middle; adding it again does not move it to the front.
    // UpdateDB was set back to 0 first, so the 1 found afterwards must come from this call.
    CSettingsStore::AddFolderHistory("/rec/5");
    EXPECT_EQ(CSettingsStore::ReadFolderHistory(), h);
    EXPECT_EQ(Dword(2, kCommon, "UpdateDB"), 1u);
    EXPECT_TRUE(KeyExists(2, kHistory));
}

}  // namespace
