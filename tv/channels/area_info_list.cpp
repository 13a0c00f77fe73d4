/*
 * Loads area file text into an area table and derives two further tables from it: the distinct
 * broadcaster names and a channel-info table indexed by tuning channel. OpenAreaInfoFile finds and
 * reads the file, then hands the text to ParseAreaText, which fills the area rows and their count.
 * A load leaves the derived tables alone, so InitializeBCName and SetChannelInfoFromInfoNo have to
 * be called after it to bring them up to date. Lookups by name or code scan just the counted rows,
 * while the index getters accept the table's full range and answer 0 or an empty string outside
 * it.
 */
#include "tv/area_info_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/cp932.h"
#include "tv/channels/area_file_parser.h"

namespace {

constexpr const char* kAppPathKey = "Software\\Corvane\\KQ-Kiso\\AppPath";
constexpr size_t kAppPathMax = 260;

// The application folder, empty when it is not set (or longer than the
// value may be).
std::string AppPath() {
    namespace reg = kiso::reg;
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kAppPathKey, key) != reg::kOk) return {};
    std::string v;
    // A value of 259 bytes is the longest accepted; a longer one counts as not set rather than
    // being cut to a wrong folder.
    if (key.QueryString("APP_PATH", v) != reg::kOk || v.size() >= kAppPathMax) return {};
    return v;
}

// At most `max` bytes of the file; false when it cannot be opened.
bool ReadText(const std::string& path, size_t max, std::string* out) {
    // Binary mode leaves the carriage returns in the data for the loop below, and the smart
    // pointer closes the file on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!f) return false;
    // The limit applies to the raw bytes, so carriage returns dropped later still use up part of
    // `max`.
    out->assign(max, '\0');
    size_t n = std::fread(out->data(), 1, max, f.get());
    out->resize(n);
    // Text mode: a carriage return before a line feed is dropped.
    size_t w = 0;
    // Compacts in place: w never passes r, so no unread byte is overwritten. "a\r\nb" becomes
    // "a\nb", while a lone carriage return or one at the very end of the text stays.
    for (size_t r = 0; r < out->size(); ++r) {
        if ((*out)[r] == '\r' && r + 1 < out->size() && (*out)[r + 1] == '\n') continue;
        (*out)[w++] = (*out)[r];
    }
    out->resize(w);
    return true;
}

// Copies a UTF-8 name into a field, cut at a character boundary to `limit`
// CP932 bytes and to the field's room.
void CopyName(const char* name, size_t limit, char* field, size_t room) {
    std::string_view s = name ? std::string_view(name, ::strnlen(name, 4096)) : std::string_view();
    // Two limits apply because the encodings differ in size: a half-width katakana is 1 byte in
    // CP932 but 3 in UTF-8. The second cut keeps one byte free for the terminator.
    s = kiso::text::CutUtf8ToCp932Bytes(s, limit);
    s = kiso::text::CutUtf8Bytes(s, room - 1);
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes. Bytes
    // of the field after the new terminator keep their old content.
    if (!s.empty()) std::memcpy(field, s.data(), s.size());
    field[s.size()] = '\0';
}

// A null name matches nothing, so the lookups by name can pass their argument on unchecked.
bool Same(const char* field, const char* name) {
    return name && std::strcmp(field, name) == 0;
}

bool InRange(int i, int n) { return i >= 0 && i < n; }

// Codes are 32-bit values compared as unsigned, as the area file's are.
bool SameCode(int32_t areaCode, uint32_t code) {
    return static_cast<uint32_t>(areaCode) == code;
}

// Copies all n elements, including those beyond the loaded count; a null source gives a
// value-initialized table. `from` must hold at least n elements.
template <typename T>
std::unique_ptr<T[]> CopyTable(const std::unique_ptr<T[]>& from, size_t n) {
    auto t = std::make_unique<T[]>(n);
    if (from) std::copy_n(from.get(), n, t.get());
    return t;
}

}  // namespace

CAreaInfoList::CAreaInfoList()
    : m_pAreaInfo(std::make_unique<AREAINFO[]>(kAreaInfoMax)),
      m_pBCName(std::make_unique<BCNAME[]>(kBroadcasterMax)),
      m_pChannelInfo(std::make_unique<CHANNELINFO[]>(kChannelInfoMax)) {}

CAreaInfoList::~CAreaInfoList() = default;

// BCNAME is a plain char array and cannot be assigned element by element as CopyTable does, so its
// table is copied as raw bytes.
CAreaInfoList::CAreaInfoList(const CAreaInfoList& other)
    : m_pAreaInfo(CopyTable(other.m_pAreaInfo, kAreaInfoMax)),
      m_nAreaNum(other.m_nAreaNum),
      m_pBCName(std::make_unique<BCNAME[]>(kBroadcasterMax)),
      m_nBCNum(other.m_nBCNum),
      m_pChannelInfo(CopyTable(other.m_pChannelInfo, kChannelInfoMax)) {
    if (other.m_pBCName) std::memcpy(m_pBCName.get(), other.m_pBCName.get(), sizeof(BCNAME) * kBroadcasterMax);
}

// The copy is complete before anything here changes, so a failed allocation leaves this object as
// it was. The old tables are freed with `copy`, which makes pointers returned earlier by the name
// getters invalid.
CAreaInfoList& CAreaInfoList::operator=(const CAreaInfoList& other) {
    if (this != &other) {
        CAreaInfoList copy(other);
        std::swap(m_pAreaInfo, copy.m_pAreaInfo);
        std::swap(m_pBCName, copy.m_pBCName);
        std::swap(m_pChannelInfo, copy.m_pChannelInfo);
        m_nAreaNum = copy.m_nAreaNum;
        m_nBCNum = copy.m_nBCNum;
    }
    return *this;
}

// Returns -1 without tables, -2 for a null name or a file that cannot be opened, otherwise the
// parser's result. The count drops to 0 before reading, so a failed open leaves no areas, but a
// null name returns earlier and keeps the previous ones.
int CAreaInfoList::OpenAreaInfoFile(const char* fileName) {
    if (!m_pAreaInfo || !m_pBCName || !m_pChannelInfo) return -1;
    if (!fileName) return -2;
    std::string path = fileName;
    if (std::string app = AppPath(); !app.empty()) path = kiso::paths::Join(app, fileName);
    std::string text;
    m_nAreaNum = 0;
    // The path under the application folder is tried first, then the name as given, which for a
    // relative name means the current folder.
    if (!ReadText(path, kiso::channels::kAreaFileTextMax, &text) &&
        !ReadText(fileName, kiso::channels::kAreaFileTextMax, &text))
        return -2;
    return kiso::channels::ParseAreaText(text, *this);
}

// Areas.

int CAreaInfoList::GetAreaNum() { return m_nAreaNum; }

// The bound is the table size, not m_nAreaNum: an index past the loaded areas is accepted and
// reads whatever that row holds.
int CAreaInfoList::GetAreaCode(int area) {
    return InRange(area, kAreaInfoMax) ? m_pAreaInfo[area].AreaCode : 0;
}

const char* CAreaInfoList::GetAreaName(int area) {
    return InRange(area, kAreaInfoMax) ? m_pAreaInfo[area].AreaName : "";
}

int CAreaInfoList::GetAreaNo(int area) {
    return InRange(area, kAreaInfoMax) ? m_pAreaInfo[area].AreaNo : 0;
}

int CAreaInfoList::IsExistAreaCode(uint32_t code) {
    for (int i = 0; i < m_nAreaNum; ++i)
        if (SameCode(m_pAreaInfo[i].AreaCode, code)) return 1;
    return 0;
}

int CAreaInfoList::IsExistAreaName(const char* name) {
    return GetInfoNoFromAreaName(name) >= 0 ? 1 : 0;
}

// The first of several equal names wins. The argument is not cut as stored names are, so a name
// longer than the stored form is not found.
int CAreaInfoList::GetInfoNoFromAreaName(const char* name) {
    for (int i = 0; i < m_nAreaNum; ++i)
        if (Same(m_pAreaInfo[i].AreaName, name)) return i;
    return -1;
}

int CAreaInfoList::GetAreaCodeFromAreaName(const char* name, uint32_t* code) {
    int i = GetInfoNoFromAreaName(name);
    if (i < 0) return 0;
    if (code) *code = static_cast<uint32_t>(m_pAreaInfo[i].AreaCode);
    return 1;
}

// Copies the whole AreaName field, so `name` needs room for the full field even when the text is
// short. It is untouched when the code is not found.
int CAreaInfoList::GetAreaNameFromAreaCode(uint32_t code, char* name) {
    for (int i = 0; i < m_nAreaNum; ++i) {
        if (!SameCode(m_pAreaInfo[i].AreaCode, code)) continue;
        if (name) std::memcpy(name, m_pAreaInfo[i].AreaName, sizeof m_pAreaInfo[i].AreaName);
        return 1;
    }
    return 0;
}

// Unlike the single-value getters, this refuses an index at or past the loaded count.
bool CAreaInfoList::GetAreaInfoFromNo(int area, AREAINFO* info) {
    if (!InRange(area, m_nAreaNum) || !info) return false;
    *info = m_pAreaInfo[area];
    return true;
}

bool CAreaInfoList::GetAreaInfoFromAreaName(const char* name, AREAINFO* info) {
    int i = GetInfoNoFromAreaName(name);
    return i >= 0 && GetAreaInfoFromNo(i, info);
}

bool CAreaInfoList::GetAreaInfoFromAreaCode(int code, AREAINFO* info) {
    for (int i = 0; i < m_nAreaNum; ++i)
        if (m_pAreaInfo[i].AreaCode == code) return GetAreaInfoFromNo(i, info);
    return false;
}

// Searches just the first area with this code, even if a later one repeats it. Outputs may be null
// and stay unchanged when 0 is returned. An empty name matches the first entry with an empty name,
// usually an unused one.
int CAreaInfoList::QueryChInfoByName(uint32_t areaCode, const char* name, uint32_t* turnCh,
                                     uint32_t* position, uint32_t* dispCh) {
    for (int i = 0; i < m_nAreaNum; ++i) {
        if (!SameCode(m_pAreaInfo[i].AreaCode, areaCode)) continue;
        for (const CHANNELINFO& ch : m_pAreaInfo[i].ChannelInfo) {
            if (!Same(ch.Name, name)) continue;
            if (turnCh) *turnCh = static_cast<uint32_t>(ch.TurnCh);
            if (position) *position = static_cast<uint32_t>(ch.Position);
            if (dispCh) *dispCh = static_cast<uint32_t>(ch.DispCh);
            return 1;
        }
        return 0;
    }
    return 0;
}

// Stations of an area.

namespace {
// Stands in for a station outside the table, so the getters below need no range check of their
// own. Its static lifetime keeps the returned Name pointer valid.
const CHANNELINFO kNoStation{};
const CHANNELINFO& Station(const CAreaInfoList& l, int area, int channel) {
    if (!InRange(area, kAreaInfoMax) || !InRange(channel, kAreaChannelMax)) return kNoStation;
    return l.m_pAreaInfo[area].ChannelInfo[channel];
}
}  // namespace

int CAreaInfoList::GetArea_ChannelTurnCh(int area, int channel) { return Station(*this, area, channel).TurnCh; }
int CAreaInfoList::GetArea_ChannelDispCh(int area, int channel) { return Station(*this, area, channel).DispCh; }
int CAreaInfoList::GetArea_ChannelPosition(int area, int channel) { return Station(*this, area, channel).Position; }
const char* CAreaInfoList::GetArea_ChannelName(int area, int channel) { return Station(*this, area, channel).Name; }
bool CAreaInfoList::IsExistAreaChannelTrunCh(int area, int channel) { return Station(*this, area, channel).TurnCh != 0; }
bool CAreaInfoList::IsExistAreaChannelDispCh(int area, int channel) { return Station(*this, area, channel).DispCh != 0; }
bool CAreaInfoList::IsExistAreaChannelPosition(int area, int channel) { return Station(*this, area, channel).Position != 0; }
bool CAreaInfoList::IsExistAreaChannelName(int area, int channel) { return Station(*this, area, channel).Name[0] != '\0'; }

// Broadcaster names.

void CAreaInfoList::InitializeBCName() {
    // Old names in later slots are not erased; resetting the count hides them from
    // GetBCNoFromName.
    m_pBCName[0][0] = '\0';
    m_nBCNum = 0;
    for (int a = 0; a < m_nAreaNum; ++a) {
        for (const CHANNELINFO& ch : m_pAreaInfo[a].ChannelInfo) {
            if (ch.Name[0] == '\0') continue;
            char slot[kBroadcasterFieldSize];
            // The name is cut before the search because stored names are cut too; comparing the
            // full name would store a long one again at each repeat.
            CopyName(ch.Name, kBroadcasterLimitCp932, slot, sizeof slot);
            if (GetBCNoFromName(slot) >= 0) continue;
            // A full table ends the whole walk, so names first met later are dropped.
            if (m_nBCNum >= kBroadcasterMax) return;
            std::memcpy(m_pBCName[m_nBCNum], slot, sizeof slot);
            ++m_nBCNum;
        }
    }
}

int CAreaInfoList::GetBCNum() { return m_nBCNum; }

const char* CAreaInfoList::GetBCName(int index) {
    return InRange(index, kBroadcasterMax) ? m_pBCName[index] : "";
}

// Does not move m_nBCNum: a name set in a slot at or past the count can be read by index but is
// not found by GetBCNoFromName.
void CAreaInfoList::SetBCName(int index, const char* name) {
    if (InRange(index, kBroadcasterMax)) CopyName(name, kBroadcasterLimitCp932, m_pBCName[index], kBroadcasterFieldSize);
}

int CAreaInfoList::GetBCNoFromName(const char* name) {
    for (int i = 0; i < m_nBCNum; ++i)
        if (Same(m_pBCName[i], name)) return i;
    return -1;
}

// Channel-info table.

namespace {
// Null for an index outside the table; getters turn that into 0 or an empty string, and setters do
// nothing.
CHANNELINFO* Slot(const CAreaInfoList& l, int index) {
    return InRange(index, kChannelInfoMax) ? &l.m_pChannelInfo[index] : nullptr;
}
}  // namespace

int CAreaInfoList::GetChannelInfoTrunCh(int index) { auto* s = Slot(*this, index); return s ? s->TurnCh : 0; }
int CAreaInfoList::GetChannelInfoDispCh(int index) { auto* s = Slot(*this, index); return s ? s->DispCh : 0; }
int CAreaInfoList::GetChannelInfoPosition(int index) { auto* s = Slot(*this, index); return s ? s->Position : 0; }
const char* CAreaInfoList::GetChannelInfoName(int index) { auto* s = Slot(*this, index); return s ? s->Name : ""; }
void CAreaInfoList::SetChannelInfoTrunCh(int index, int value) { if (auto* s = Slot(*this, index)) s->TurnCh = value; }
void CAreaInfoList::SetChannelInfoDispCh(int index, int value) { if (auto* s = Slot(*this, index)) s->DispCh = value; }
void CAreaInfoList::SetChannelInfoPosition(int index, int value) { if (auto* s = Slot(*this, index)) s->Position = value; }

void CAreaInfoList::SetChannelInfoName(int index, const char* name) {
    if (auto* s = Slot(*this, index)) CopyName(name, kNameLimitCp932, s->Name, sizeof s->Name);
}

bool CAreaInfoList::IsExistChannelInfoTrunCh(int index) { return GetChannelInfoTrunCh(index) != 0; }
bool CAreaInfoList::IsExistChannelInfoDispCh(int index) { return GetChannelInfoDispCh(index) != 0; }
bool CAreaInfoList::IsExistChannelInfoPosition(int index) { return GetChannelInfoPosition(index) != 0; }
bool CAreaInfoList::IsExistChannelInfoName(int index) { return GetChannelInfoName(index)[0] != '\0'; }

void CAreaInfoList::ClearChannnelInfo(int index) {
    if (auto* s = Slot(*this, index)) *s = CHANNELINFO{};
}

// Empties just the name of slot 0; the other slots keep their content.
void CAreaInfoList::InitializeChannelInfo() { m_pChannelInfo[0].Name[0] = '\0'; }

void CAreaInfoList::SetChannelInfoFromInfoNo(int area) {
    InitializeChannelInfo();
    if (!InRange(area, kAreaInfoMax)) return;
    for (const CHANNELINFO& ch : m_pAreaInfo[area].ChannelInfo) {
        // Unused entries have tuning channel 0, so this ends the walk at the end of the station
        // list. A value such as 63 ends it as well, and the stations after it are not copied.
        if (ch.TurnCh < 1 || ch.TurnCh > 62) break;
        if (ch.DispCh == 0 || ch.Position == 0 || ch.Name[0] == '\0') continue;
        // Tuning channel 5 lands in slot 4, and a later station on the same channel overwrites it.
        // The slot's own TurnCh is not written, and slots this area does not use keep earlier
        // data.
        CHANNELINFO& slot = m_pChannelInfo[ch.TurnCh - 1];
        std::memcpy(slot.Name, ch.Name, sizeof slot.Name);
        slot.DispCh = ch.DispCh;
        slot.Position = ch.Position;
    }
}

bool CAreaInfoList::SetChannelInfoFromAreaName(const char* name) {
    int i = GetInfoNoFromAreaName(name);
    if (i < 0) return false;
    SetChannelInfoFromInfoNo(i);
    return true;
}

// Returns the matching row, not a flag, so 0 is a hit and -1 means free. Searching for 0 finds the
// first row without a display channel.
int CAreaInfoList::IsOverLapChannelDispCh(int dispCh) {
    for (int i = 0; i < kChannelInfoScanRows; ++i)
        if (m_pChannelInfo[i].DispCh == dispCh) return i;
    return -1;
}

int CAreaInfoList::IsOverLapChannelPosition(int position) {
    for (int i = 0; i < kChannelInfoScanRows; ++i)
        if (m_pChannelInfo[i].Position == position) return i;
    return -1;
}
