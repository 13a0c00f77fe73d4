/*
 * Keeps the program's settings in the registry and supplies defaults for what is missing, writing
 * some of them back. Values reach callers by three ways: read afresh on each call, held in a
 * process-wide cache behind one mutex, or held in the store's members, which the constructor loads
 * and the setters change along with the registry. The HQ flag and the quality mask sit in the
 * shared cache but are worked out by the constructor, so they read as 0 until a store has been
 * made. The Take functions treat a value as a one-time request and delete it after reading.
 */
#include "tv/app/settings_store.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "platform/paths/paths.h"

namespace kiso::tvapp {
namespace {

using values::CU;
using values::LM;

constexpr size_t kPathChars = 259;
constexpr size_t kStreamCfgChars = 99;
// Each of the first four numbers of a StreamCfg text went through a work
// buffer of 48 characters with its terminator.
constexpr size_t kStreamCfgNumberChars = 47;

// The process-wide values read once, and the flags made at construction.
struct Caches {
    // Guards every field below. It is not recursive, so it must be released before calling
    // anything that may lock it again, such as Get or GetVideoBitrate.
    std::mutex mu;
    // Keyed by the descriptor's address, not its name, so a value read once needs one long-lived
    // DwordValue. Temporary descriptors must use ReadRule::Each.
    std::map<const DwordValue*, uint32_t> once;
    std::optional<std::array<int32_t, 7>> video_bitrates;
    std::optional<std::array<int32_t, 6>> system_bitrates;
    std::optional<std::array<StreamCfgRow, kStreamCfgRows>> stream_cfg;
    std::optional<std::array<int64_t, 6>> dvd_limits;
    std::optional<int> m130;
    int hq = 0;
    uint32_t quality_mask = 0;
};

Caches& Cache() {
    static Caches c;
    return c;
}

// Callers such as GetPictureValue put their default in out beforehand and count on a failed read
// leaving it there.
bool ReadDwordAt(int root, const char* key, std::string_view name, uint32_t& out) {
    return CRegistryKey(key).ReadDword(root, name, out) == 1;
}

// Accepts a value of whatever type, so it tells a missing value from one that is there but cannot
// be read as wanted.
bool ValueExists(int root, const char* key, std::string_view name) {
    reg::Key k;
    auto r = CRegistryKey::RootOf(root, kRootClassesRoot);
    reg::ValueType type;
    std::vector<uint8_t> data;
    return r && reg::Key::Open(*r, key, k) == reg::kOk && k.QueryValue(name, type, data) == reg::kOk;
}

// Writes a value, creating the key first when asked.
bool WriteDwordAt(int root, const char* key, std::string_view name, uint32_t v, bool create) {
    CRegistryKey k(key);
    if (create && k.CreateKey(root) == 0) return false;
    return k.WriteDword(root, name, v) == 1;
}

uint32_t ReadUncached(const DwordValue& v) {
    uint32_t out = 0;
    if (ReadDwordAt(v.root, v.key, v.name, out)) return out;
    // The default is returned even when this write fails. Only CreateWrite makes a missing key
    // first.
    if (v.write_back != WriteBack::None)
        WriteDwordAt(v.root, v.key, v.name, v.def, v.write_back == WriteBack::CreateWrite);
    return v.def;
}

// A string value; a missing value gets def written back, creating the key.
std::string ReadStringCreating(const StringValue& v, const std::string& def) {
    std::string out;
    if (CRegistryKey(v.key).ReadString(v.root, v.name, v.max_chars, out)) return out;
    // The default is written only when the value is truly absent. One that exists but could not be
    // read as a string stays as stored, and the caller still gets the default.
    if (!ValueExists(v.root, v.key, v.name)) {
        CRegistryKey k(v.key);
        if (k.CreateKey(v.root)) k.WriteString(v.root, v.name, def);
    }
    return def;
}


// Bitrate codes in the order the bitrate tables keep them.
constexpr std::array<int, 7> kVideoCodes{1, 10, 11, 12, 20, 21, 22};
// Codes, names and defaults share one index and must be changed together: index 2 is code 11, the
// Sif_Normal name and 4000.
constexpr std::array<const char*, 7> kVideoNames{
    "bitrate_live_D1_High_Kbps",  "bitrate_live_Sif_High_Kbps", "bitrate_live_Sif_Normal_Kbps",
    "bitrate_live_Sif_Economy_Kbps", "bitrate_tmsft_D1_High_Kbps", "bitrate_tmsft_Normal_Kbps",
    "bitrate_tmsft_Economy_Kbps"};
constexpr std::array<uint32_t, 7> kVideoDefaults{6000, 6000, 4000, 2000, 6000, 4000, 2000};
// The same codes as above without code 1, so positions here are one lower than in the video
// tables.
constexpr std::array<int, 6> kSystemCodes{10, 11, 12, 20, 21, 22};
constexpr std::array<const char*, 6> kSystemNames{
    "sysbitrate_live_High_Kbps",  "sysbitrate_live_Normal_Kbps", "sysbitrate_live_Economy_Kbps",
    "sysbitrate_tmsft_High_Kbps", "sysbitrate_tmsft_Normal_Kbps", "sysbitrate_tmsft_Economy_Kbps"};
// Rows 0 to 2 are for live and 3 to 5 for timeshift, each High, Normal, Economy; FitsDvdVrSize
// relies on this order.
constexpr std::array<const char*, kStreamCfgRows> kStreamCfgNames{
    "L_High", "L_Normal", "L_Economy", "T_High", "T_Normal", "T_Economy"};

// Index 0..2 of a quality code (High, Normal, Economy); -1 for others.
int QualityIndex(int q) { return q == kQualityHigh ? 0 : q == kQualityNormal ? 1 : q == kQualityEconomy ? 2 : -1; }

// The whole text must be one number that fits 32 bits. from_chars takes no plus sign, so one is
// removed first: "+5" gives 5, while "5 ", " 5" and an empty text fail.
bool ParseInt(std::string_view s, int32_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// Steps through numbered registry values and returns the index to pass in next time. Index -1 with
// "skipstep_ff" reads skipstep_ff0. The upper 16 bits of the entry go to high and the lower 16 to
// low. An index whose successor would overflow is turned away, and whenever -1 is returned high
// and low are left alone.
int NextSkipStep(const char* pattern, int index, int& high, int& low) {
    // -1: no step taken yet, so the first entry comes next.
    if (index < -1 || index == std::numeric_limits<int>::max()) return -1;
    auto entry = [&](int n, uint32_t& out) {
        return ReadDwordAt(LM, keys::kCustom, pattern + std::to_string(n), out);
    };
    uint32_t step = 0;
    if (!entry(index + 1, step)) return -1;
    int next = index + 1;
    // A stored 0 marks the end of the list and wraps to entry 0. If that is missing or 0 too, the
    // built-in step gives high 1000 and low 1.
    if (step == 0) {
        if (!entry(0, step) || step == 0) step = 0x03E80001;
        next = 0;
    }
    high = int(step >> 16);
    low = int(step & 0xFFFF);
    return next;
}

bool WriteGroup(const char* key, std::initializer_list<std::pair<const char*, int32_t>> vals,
                bool create) {
    CRegistryKey k(key);
    if (create && k.CreateKey(CU) == 0) return false;
    bool ok = true;
    // The write stands before "&& ok" so that it still runs after an earlier failure; the other
    // order would skip the rest of the group.
    for (auto& [name, v] : vals) ok = k.WriteDword(CU, name, uint32_t(v)) == 1 && ok;
    return ok;
}

// Reads every named value of a group; true only when all exist.
template <size_t N>
bool ReadGroup(const char* key, const std::array<const char*, N>& names, std::array<int32_t, N>& out) {
    CRegistryKey k(key);
    for (size_t i = 0; i < N; ++i) {
        uint32_t v = 0;
        // Stops at the first missing value, leaving out partly filled, so callers use it only on
        // true.
        if (!k.ReadDword(CU, names[i], v)) return false;
        out[i] = int32_t(v);
    }
    return true;
}

// Reads a request group from Common and deletes all of it.
template <size_t N>
std::array<std::optional<int32_t>, N> TakeGroup(const std::array<const char*, N>& names) {
    CRegistryKey k(keys::kCommon);
    std::array<std::optional<int32_t>, N> out;
    for (size_t i = 0; i < N; ++i) {
        uint32_t v = 0;
        if (k.ReadDword(CU, names[i], v)) out[i] = int32_t(v);
        // Deleted even when unread or when the group proves incomplete, so half a request cannot
        // join up with a later one.
        k.DeleteValue(CU, names[i]);
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------- values

uint32_t CSettingsStore::Get(const DwordValue& v) {
    if (v.read == ReadRule::Each) return ReadUncached(v);
    auto& c = Cache();
    {
        std::lock_guard g(c.mu);
        // Looked up under the lock but read from the registry outside it, so a slow read does not
        // hold up other threads.
        if (auto it = c.once.find(&v); it != c.once.end()) return it->second;
    }
    uint32_t r = ReadUncached(v);
    std::lock_guard g(c.mu);
    // Two threads may both have read the value. emplace keeps the first one stored, so both return
    // the same answer.
    return c.once.emplace(&v, r).first->second;
}

// Writes the registry only. A value already cached by Get keeps its old answer until
// ForgetCachedValues.
void CSettingsStore::Set(const DwordValue& v, uint32_t value) {
    WriteDwordAt(v.root, v.key, v.name, value, v.write_back == WriteBack::CreateWrite);
}

std::string CSettingsStore::GetString(int root, const char* key, const char* name, size_t max_chars) {
    std::string out;
    // A missing value and a stored empty one look the same to the caller.
    return CRegistryKey(key).ReadString(root, name, max_chars, out) ? out : std::string();
}

std::string CSettingsStore::GetString(const StringValue& v) {
    return GetString(v.root, v.key, v.name, v.max_chars);
}

std::string CSettingsStore::TakeString(const StringValue& v) {
    std::string out = GetString(v);
    CRegistryKey(v.key).DeleteValue(v.root, v.name);
    return out;
}

bool CSettingsStore::TakeDword(const DwordValue& v, uint32_t& out) {
    CRegistryKey k(v.key);
    const bool found = k.ReadDword(v.root, v.name, out) == 1;
    // The value goes whether or not it could be read; out counts only when true is returned.
    k.DeleteValue(v.root, v.name);
    return found;
}

uint32_t CSettingsStore::TakeFromGuideFlag() {
    uint32_t v = 0;
    // Only a stored 1 counts, but any other number is used up as well.
    return TakeDword(values::G_GUIDE, v) && v == 1 ? 1 : 0;
}

// Leaves hq and quality_mask alone, because nothing but the constructor would set them again.
void CSettingsStore::ForgetCachedValues() {
    auto& c = Cache();
    std::lock_guard g(c.mu);
    c.once.clear();
    c.video_bitrates.reset();
    c.system_bitrates.reset();
    c.stream_cfg.reset();
    c.dvd_limits.reset();
    c.m130.reset();
}

// ------------------------------------------------------------- the store

CSettingsStore::CSettingsStore() {
    auto& c = Cache();
    uint32_t hq = 0;
    int hq_flag = ReadDwordAt(LM, keys::kCommon, "HQ", hq) && hq == 1;

    live_quality_ = LoadQuality("recqualive", DefaultLiveQuality());
    timeshift_quality_ = LoadQuality("recquatmsft", DefaultLiveQuality());
    dvdram_quality_ = LoadQuality("recquaram", kQualityHigh);

    rec_path_ = ReadRecPath();
    capture_path_ = ReadStringCreating(values::capturepath, paths::PicturesDir());
    capture_auto_name_ = int(Get(values::capfautoname));
    deinterlace_ = int(Get(values::deinterlace));
    stop_timer_minutes_ = 0;
    // Stands until one of the GetRecQuality functions records the code it hands out.
    last_quality_ = kQualityNormal;

    std::string model = GetModel();
    // The three named models get their mask whatever the HQ flag says. Other models need HQ, and
    // FG_TEE then chooses between the two masks; without HQ the mask stays 0.
    uint32_t mask = 0;
    if (model == "Cairn" || model == "Quenby" || model == "Dovizo")
        mask = 0x10070007;
    else if (hq_flag)
        mask = Get(values::FG_TEE) != 0 ? 0x10010001 : 1;

    // The limits are read (and a missing one written as 0) either way, and
    // count only when their DVD tool is installed.
    const int dvd_check = int(Get(values::acdvsize));
    const int dvd_vr_check = int(Get(values::acdvrsize));
    dvd_size_check_ = ValueExists(LM, keys::kReelbookSettings, "KQC_Program_Path") ? dvd_check : 0;
    dvd_vr_size_check_ = ValueExists(LM, keys::kDiscfunSettings, "KQC_Program_Path") ? dvd_vr_check : 0;

    // Locked only now, because Get above takes the same mutex and would deadlock.
    std::lock_guard g(c.mu);
    c.hq = hq_flag;
    c.quality_mask = mask;
}

int CSettingsStore::IsHQ() {
    std::lock_guard g(Cache().mu);
    return Cache().hq;
}

uint32_t CSettingsStore::GetQualityChoiceMask() {
    std::lock_guard g(Cache().mu);
    return Cache().quality_mask;
}

uint32_t CSettingsStore::DefaultLiveQuality() {
    return Get(values::highspenc) != 0 ? kQualityHigh : kQualityNormal;
}

int CSettingsStore::LoadQuality(const char* name, uint32_t def) {
    // The descriptor is a temporary, so it has to be read each time: the cache would keep its
    // address after it is gone.
    return int(Get(DwordValue{CU, keys::kCommon, name, def, WriteBack::CreateWrite, ReadRule::Each}));
}

void CSettingsStore::StoreQuality(const char* name, int code) {
    WriteDwordAt(CU, keys::kCommon, name, uint32_t(code), true);
}

// Choices made with save at 0 are lost here, since the members are loaded again from the registry.
void CSettingsStore::ReloadRecQualities() {
    live_quality_ = LoadQuality("recqualive", DefaultLiveQuality());
    timeshift_quality_ = LoadQuality("recquatmsft", DefaultLiveQuality());
    dvdram_quality_ = LoadQuality("recquaram", kQualityHigh);
}

int CSettingsStore::GetRecQualityLive() { return last_quality_ = live_quality_; }
int CSettingsStore::GetRecQualityTimeshift() { return last_quality_ = timeshift_quality_; }
int CSettingsStore::GetRecQualityDvdRam() { return last_quality_ = dvdram_quality_; }

void CSettingsStore::SetRecQualityLive(int code, int save) {
    // With highspenc set, live and timeshift share one quality, so both members change, and with
    // save both stored values do. Otherwise the timeshift side is left as it was.
    bool coupled = Get(values::highspenc) != 0;
    live_quality_ = code;
    if (coupled) timeshift_quality_ = code;
    if (!save) return;
    StoreQuality("recqualive", code);
    if (coupled) StoreQuality("recquatmsft", code);
}

void CSettingsStore::SetRecQualityTimeshift(int code, int save) {
    bool coupled = Get(values::highspenc) != 0;
    timeshift_quality_ = code;
    if (coupled) live_quality_ = code;
    if (!save) return;
    StoreQuality("recquatmsft", code);
    if (coupled) StoreQuality("recqualive", code);
}

void CSettingsStore::SetRecQualityDvdRam(int code, int save) {
    dvdram_quality_ = code;
    if (save) StoreQuality("recquaram", code);
}

int CSettingsStore::QualityFromIndex(int index) {
    // Index 1 and unknown indexes give Normal. IndexFromQuality mirrors this, so an unknown code
    // goes to index 1 and comes back as Normal.
    return index == 0 ? kQualityHigh : index == 2 ? kQualityEconomy : kQualityNormal;
}

int CSettingsStore::IndexFromQuality(int code) {
    return code == kQualityHigh ? 0 : code == kQualityEconomy ? 2 : 1;
}

std::string CSettingsStore::ReadRecPath() {
    return ReadStringCreating(values::recpath, paths::VideosDir());
}

void CSettingsStore::SetRecPath(std::string_view text) {
    // The member changes whether or not the registry write succeeds, so this store uses the new
    // path at once.
    rec_path_ = text;
    CRegistryKey(values::recpath.key).WriteString(LM, values::recpath.name, text);
}

void CSettingsStore::SetCapturePath(std::string_view text) {
    capture_path_ = text;
    CRegistryKey(values::capturepath.key).WriteString(LM, values::capturepath.name, text);
}

void CSettingsStore::SetCaptureAutoName(int flag) {
    capture_auto_name_ = flag;
    Set(values::capfautoname, uint32_t(flag));
}

void CSettingsStore::SetDeinterlace(int flag) {
    deinterlace_ = flag;
    Set(values::deinterlace, uint32_t(flag));
}

void CSettingsStore::SetDvdSizeCheck(int flag) {
    dvd_size_check_ = flag;
    Set(values::acdvsize, uint32_t(flag));
}

void CSettingsStore::SetDvdVrSizeCheck(int flag) {
    dvd_vr_size_check_ = flag;
    Set(values::acdvrsize, uint32_t(flag));
}

// ------------------------------------------------------------- size checks

int CSettingsStore::FitsDvdSize(int mode, int64_t seconds) const {
    // With the check off every recording fits.
    if (dvd_size_check_ == 0) return 1;
    auto& c = Cache();
    std::array<int64_t, 6> limits;
    {
        std::unique_lock g(c.mu);
        if (!c.dvd_limits) {
            // GetSystemBitrate locks the same mutex, so it must be free during this loop. Two
            // threads may then both build the table, and the later one is kept.
            g.unlock();
            std::array<int64_t, 6> l;
            for (size_t i = 0; i < kSystemCodes.size(); ++i) {
                int32_t b = GetSystemBitrate(kSystemCodes[i]);
                // The limit in seconds is the space divided by a thousandth of the bitrate,
                // rounded down. Code 10 at 6224 gives 33500 / 6.224, so 5382; code 12 at 2224
                // gives 32642 / 2.224, so 14677.
                double space = (kSystemCodes[i] == 12 || kSystemCodes[i] == 22) ? 32642 : 33500;
                // A bitrate of 0 or less gives no limit rather than a division by zero.
                l[i] = b > 0 ? int64_t(std::floor(space / (b * 0.001)))
                             : std::numeric_limits<int64_t>::max();
            }
            g.lock();
            c.dvd_limits = l;
        }
        limits = *c.dvd_limits;
    }
    int q;
    size_t base;
    if (mode == kModeLive) {
        q = live_quality_;
        base = 0;
    } else if (mode == kModeTimeshift) {
        q = timeshift_quality_;
        base = 3;
    } else {
        // Modes other than live and timeshift have no limit.
        return 1;
    }
    int qi = QualityIndex(q);
    // An unknown quality has no row in the table and counts as not fitting.
    if (qi < 0) return 0;
    // Timeshift Economy reads limits[3 + 2], the entry for code 22. A length equal to the limit
    // still fits.
    return seconds <= limits[base + size_t(qi)] ? 1 : 0;
}

int CSettingsStore::FitsDvdVrSize(int mode, int64_t seconds) const {
    if (dvd_vr_size_check_ == 0) return 1;
    // Here every mode but timeshift is judged as live, unlike in FitsDvdSize.
    int q = mode == kModeTimeshift ? timeshift_quality_ : live_quality_;
    int qi = QualityIndex(q);
    if (qi < 0) return 0;
    StreamCfgRow table[kStreamCfgRows];
    // Without a complete table there is nothing to compare with, so the recording is let through.
    if (!GetStreamCfg(table)) return 1;
    int32_t kbps = table[(mode == kModeTimeshift ? 3 : 0) + qi].video_kbps;
    // Only these exact bitrates have a limit: at 6000, 4500 seconds fit and 4501 do not, while at
    // 5000 any length fits.
    switch (kbps) {
    case 2000: return seconds <= 9600;
    case 4000: return seconds <= 6000;
    case 6000: return seconds <= 4500;
    case 8000: return seconds <= 3600;
    default: return 1;
    }
}

// ------------------------------------------------------------- bitrates

int32_t CSettingsStore::GetVideoBitrate(int code) {
    auto& c = Cache();
    std::unique_lock g(c.mu);
    if (!c.video_bitrates) {
        // All seven values are read in one go without the lock, and missing ones are written back
        // by ReadUncached. Later calls use the cached table.
        g.unlock();
        std::array<int32_t, 7> b;
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = int32_t(ReadUncached(
                DwordValue{LM, keys::kCommon, kVideoNames[i], kVideoDefaults[i], WriteBack::Write, ReadRule::Each}));
        g.lock();
        c.video_bitrates = b;
    }
    for (size_t i = 0; i < kVideoCodes.size(); ++i)
        if (kVideoCodes[i] == code) return (*c.video_bitrates)[i];
    // An unknown code gives 0, which callers cannot tell from a stored 0.
    return 0;
}

int32_t CSettingsStore::GetSystemBitrate(int code) {
    auto& c = Cache();
    std::unique_lock g(c.mu);
    if (!c.system_bitrates) {
        // Must be unlocked here, since GetVideoBitrate below takes the same mutex.
        g.unlock();
        std::array<int32_t, 6> b;
        for (size_t i = 0; i < b.size(); ++i) {
            uint32_t v = 0;
            // A missing system bitrate is the video bitrate plus 224 and is not written back: code
            // 11 with video at 4000 gives 4224.
            b[i] = ReadDwordAt(LM, keys::kCommon, kSystemNames[i], v)
                       ? int32_t(v) : GetVideoBitrate(kSystemCodes[i]) + 224;
        }
        g.lock();
        c.system_bitrates = b;
    }
    for (size_t i = 0; i < kSystemCodes.size(); ++i)
        if (kSystemCodes[i] == code) return (*c.system_bitrates)[i];
    return 0;
}

// Reads five numbers separated by commas and puts the first two last in the row: "1,2,3,4,5"
// becomes {3, 4, 5, 1, 2}. The row is written only when the whole text is good.
bool CSettingsStore::ParseStreamCfgEntry(std::string_view text, StreamCfgRow& row) {
    if (Utf8Chars(text) > kStreamCfgChars) return false;
    std::array<int32_t, 5> n{};
    for (size_t i = 0; i < 4; ++i) {
        size_t comma = text.find(',');
        // Turns away an empty number and a text with too few commas.
        if (comma == 0 || comma == std::string_view::npos) return false;
        if (comma > kStreamCfgNumberChars) return false;
        if (!ParseInt(text.substr(0, comma), n[i])) return false;
        text.remove_prefix(comma + 1);
    }
    // The rest must be a single number, so a sixth one fails: "5,6" does not parse.
    if (!ParseInt(text, n[4])) return false;
    row = StreamCfgRow{n[2], n[3], n[4], int16_t(n[0]), int16_t(n[1])};
    return true;
}

// All or nothing: table needs room for kStreamCfgRows rows, and one missing or bad row gives 0
// with table untouched. A failure is not cached, so the next call reads the registry again.
int CSettingsStore::GetStreamCfg(StreamCfgRow* table) {
    if (!table) return 0;
    auto& c = Cache();
    {
        std::lock_guard g(c.mu);
        if (c.stream_cfg) {
            std::copy(c.stream_cfg->begin(), c.stream_cfg->end(), table);
            return 1;
        }
    }
    std::array<StreamCfgRow, kStreamCfgRows> rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string text;
        if (!CRegistryKey(keys::kStreamCfg).ReadString(LM, kStreamCfgNames[i], kStreamCfgChars, text) ||
            !ParseStreamCfgEntry(text, rows[i]))
            return 0;
    }
    std::lock_guard g(c.mu);
    c.stream_cfg = rows;
    std::copy(rows.begin(), rows.end(), table);
    return 1;
}

// ------------------------------------------------------------- user choices

uint32_t CSettingsStore::GetDisplayAspect() {
    uint32_t v = 0;
    if (!ReadDwordAt(CU, keys::kCommon, "dispasp", v)) {
        WriteDwordAt(CU, keys::kCommon, "dispasp", 1, false);
        return 1;
    }
    // Stored 0 and 3 are answered as 1 without changing the registry.
    return (v == 0 || v == 3) ? 1 : v;
}

void CSettingsStore::SetDisplayAspect(uint32_t mode) {
    WriteDwordAt(CU, keys::kCommon, "dispasp", mode == 0 ? 1 : mode, true);
}

uint32_t CSettingsStore::GetEffectFlags() {
    uint32_t f = Get(values::ipcm) != 0 ? 1 : 0;
    // spdyc gates the two flags inside: with every value set the result is 7, and with spdyc at 0
    // it is at most 1.
    if (Get(values::spdyc) != 0) {
        if (Get(values::use3DYC) != 0) f |= 2;
        if (Get(values::useGhostRed) != 0) f |= 4;
    }
    return f;
}

uint32_t CSettingsStore::GetPictureValue(const char* name) {
    uint32_t def = 50;
    // The default comes from the Custom value of the same name, or is 50 without one. The read
    // below stores it under CU, so a later change of the Custom value has no effect once a CU
    // value exists.
    ReadDwordAt(LM, keys::kCustom, name, def);
    return Get(DwordValue{CU, keys::kCommon, name, def, WriteBack::CreateWrite, ReadRule::Each});
}

void CSettingsStore::SetPictureValue(const char* name, uint32_t value) {
    WriteDwordAt(CU, keys::kCommon, name, value, true);
}

uint32_t CSettingsStore::GetWaitOpenTimeshift(int video_kbps) {
    // The bitrate is part of the name: 4000 looks for wt_opntmsft_4000. Without that value the
    // answer is 6000.
    std::string name = "wt_opntmsft_" + std::to_string(video_kbps);
    uint32_t v = 6000;
    ReadDwordAt(LM, keys::kCustom, name, v);
    return v;
}

int CSettingsStore::NextSkipStepFF(int index, int& high, int& low) {
    return NextSkipStep("skipstep_ff", index, high, low);
}

int CSettingsStore::NextSkipStepRew(int index, int& high, int& low) {
    return NextSkipStep("skipstep_rew", index, high, low);
}

// ------------------------------------------------------------- installation

std::string CSettingsStore::GetVendorName() {
    std::string out;
    const auto& v = values::vender;
    return CRegistryKey(v.key).ReadString(v.root, v.name, v.max_chars, out) ? out : "Corvane Lumora2";
}

std::string CSettingsStore::GetAppPath() { return GetString(values::APP_PATH); }

void CSettingsStore::SetSpdyc() { WriteDwordAt(LM, keys::kCommon, "spdyc", 1, true); }

void CSettingsStore::SetUpdateDB() {
    WriteDwordAt(LM, keys::kCommon, "UpdateDB", 1, false);
    WriteDwordAt(LM, keys::kLibrarySettings, "UpdateDB", 1, false);
}

uint32_t CSettingsStore::GetCaptureExtraFlag() {
    uint32_t ignore = 0, mc = 0;
    // IGNORE must exist before MC is looked at at all. IGNORE at 1 wins with 255; with any other
    // number an MC of 1 gives 2.
    if (!ReadDwordAt(LM, keys::kCommon, "IGNORE", ignore)) return 0;
    if (ignore == 1) return 255;
    return ReadDwordAt(LM, keys::kCommon, "MC", mc) && mc == 1 ? 2 : 0;
}

int CSettingsStore::IsModelCairn() { return GetModel() == "Cairn"; }

int CSettingsStore::IsM130Hardware() {
    auto& c = Cache();
    {
        std::lock_guard g(c.mu);
        if (c.m130) return *c.m130;
    }
    // Finds the model name anywhere in the text, where the constructor wants an exact match. The
    // answer is cached until ForgetCachedValues.
    int r = GetModel().find("Dovizo") != std::string::npos ||
            GetString(values::Hardware).find("M130") != std::string::npos;
    std::lock_guard g(c.mu);
    c.m130 = r;
    return r;
}

int CSettingsStore::ForwardCursorKeys() {
    // Every other model, an empty name included, answers 1.
    return GetRemoteModel() != "Harlowe1";
}

int CSettingsStore::IsNotebookPc() { return GetString(values::Pctype) == "Note"; }

// ------------------------------------------------------------- folder history

namespace {
std::string FolderHistoryName(int i) {
    // Always two digits, so 3 gives "03" and 12 gives "12"; this holds for 0 to 99.
    return {char('0' + i / 10), char('0' + i % 10)};
}
}  // namespace

std::array<std::string, CSettingsStore::kFolderHistorySize> CSettingsStore::ReadFolderHistory() {
    // Unreadable entries become empty strings and keep their place, so an index here matches the
    // number in the value's name.
    std::array<std::string, kFolderHistorySize> out;
    CRegistryKey k(keys::kRefHistory);
    for (int i = 0; i < kFolderHistorySize; ++i)
        if (!k.ReadString(LM, FolderHistoryName(i), kPathChars, out[i])) out[i].clear();
    return out;
}

void CSettingsStore::AddFolderHistory(std::string_view folder) {
    // Runs before the checks below, so the flag is set even for a folder already in the list.
    SetUpdateDB();
    CRegistryKey k(keys::kRefHistory);
    if (k.CreateKey(LM) == 0) return;
    // The old list must be in memory before writing, because each write below replaces an entry
    // that the next one needs.
    auto history = ReadFolderHistory();
    // A known folder is not moved to the front. An empty folder matches an unused slot and is not
    // added.
    for (const auto& f : history)
        if (f == folder) return;
    k.WriteString(LM, FolderHistoryName(0), folder);
    // Each entry moves down by one, old "00" to "01", and the last one drops out.
    for (int i = 1; i < kFolderHistorySize; ++i) k.WriteString(LM, FolderHistoryName(i), history[i - 1]);
}

// ------------------------------------------------------------- placements

int CSettingsStore::SaveTVWindowRect(const SettingsRect& r) {
    return WriteGroup(keys::kWndPos,
                      {{"tv_left", r.left}, {"tv_top", r.top}, {"tv_right", r.right}, {"tv_bottom", r.bottom}},
                      true);
}

int CSettingsStore::LoadTVWindowRect(SettingsRect& r) {
    std::array<int32_t, 4> v;
    // All four edges must exist; otherwise r keeps what the caller had in it.
    if (!ReadGroup<4>(keys::kWndPos, {"tv_left", "tv_top", "tv_right", "tv_bottom"}, v)) return 0;
    r = {v[0], v[1], v[2], v[3]};
    return 1;
}

int CSettingsStore::SavePanelPos(const SettingsPoint& p) {
    return WriteGroup(keys::kWndPos, {{"panel_left", p.x - 1}, {"panel_top", p.y - 1}}, true);
}

int CSettingsStore::LoadPanelPos(SettingsPoint& p) {
    std::array<int32_t, 2> v;
    if (!ReadGroup<2>(keys::kWndPos, {"panel_left", "panel_top"}, v)) return 0;
    p = {v[0], v[1]};
    return 1;
}

int CSettingsStore::SaveMinqPanePos(const SettingsPoint& p) {
    return WriteGroup(keys::kWndPos, {{"minipanel_left", p.x - 1}, {"minipanel_top", p.y - 1}}, true);
}

int CSettingsStore::LoadMinqPanePos(SettingsPoint& p) {
    std::array<int32_t, 2> v;
    if (!ReadGroup<2>(keys::kWndPos, {"minipanel_left", "minipanel_top"}, v)) return 0;
    p = {v[0], v[1]};
    return 1;
}

int CSettingsStore::SavePlaylistRect(const SettingsRect& r, uint32_t type) {
    return WriteGroup(keys::kWndPos,
                      {{"playlist_left", r.left}, {"playlist_top", r.top}, {"playlist_right", r.right},
                       {"playlist_bottom", r.bottom}, {"playlist_type", int32_t(type)}},
                      true);
}

int CSettingsStore::LoadPlaylistRect(SettingsRect& r, uint32_t& type) {
    std::array<int32_t, 5> v;
    // The type belongs to the group, so a rectangle saved without it does not load.
    if (!ReadGroup<5>(keys::kWndPos,
                      {"playlist_left", "playlist_top", "playlist_right", "playlist_bottom", "playlist_type"}, v))
        return 0;
    r = {v[0], v[1], v[2], v[3]};
    type = uint32_t(v[4]);
    return 1;
}

int CSettingsStore::TakeRequestedPanelPos(SettingsPoint& p) {
    // A request comes from the Common key, apart from the saved position in kWndPos, and is gone
    // after this call even if only one coordinate was there.
    auto v = TakeGroup<2>({"panel_left", "panel_top"});
    if (!v[0] || !v[1]) return 0;
    p = {*v[0], *v[1]};
    return 1;
}

int CSettingsStore::TakeRequestedTVRect(SettingsRect& r) {
    auto v = TakeGroup<4>({"tv_left", "tv_top", "tv_width", "tv_height"});
    // Needs left, top and exactly one of width and height; both or neither is refused.
    if (!v[0] || !v[1] || v[2].has_value() == v[3].has_value()) return 0;
    r.left = *v[0];
    r.top = *v[1];
    // The side not given becomes -1: left 100, top 50 and width 640 give right 740 and bottom -1.
    // The sum is made in 64 bits because a signed 32-bit overflow is undefined.
    r.right = v[2] ? int32_t(int64_t(*v[0]) + *v[2]) : -1;
    r.bottom = v[3] ? int32_t(int64_t(*v[1]) + *v[3]) : -1;
    return 1;
}

int CSettingsStore::TakeRequestedPanelStyle(uint32_t& style) {
    auto v = TakeGroup<1>({"panel_style"});
    if (!v[0]) return 0;
    style = uint32_t(*v[0]);
    return 1;
}

// A side of 0 is not written, so whatever was stored for it before stays.
void CSettingsStore::SaveMultiBlank(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    CRegistryKey k(keys::kCommon);
    const std::pair<const char*, uint32_t> m[] = {
        {"multiblankleft", left}, {"multiblanktop", top}, {"multiblankright", right}, {"multiblankbottom", bottom}};
    for (auto& [name, v] : m)
        if (v != 0) k.WriteDword(CU, name, v);
}

}  // namespace kiso::tvapp
