// A scripted stand-in for the network-recorder manager library, built for
// tests only: a station with a reservation list, a completed list, a
// recording state, a clock, a capacity, network settings and a number of
// pings that fail. Tests script it through the FakeCrn_ calls.
#include <arpa/inet.h>

#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tv/kiso_crnman.h"

using namespace kiso::crn;

namespace {

// The whole state of the station behind the exported calls. Each of them takes mu, directly or
// through the call it forwards to, while the helpers below expect it to be held already and never
// lock it themselves.
struct Station {
    std::mutex mu;
    std::vector<CairnReserveRecord> reserves;
    std::vector<CairnReserveRecord> completed;
    std::map<std::string, int64_t> values;   // scripted answers
    std::map<std::string, int64_t> calls;    // calls counted by name
    uint8_t watch[kCairnTimeBytes] = {};
    std::string ip = "192.168.0.10", mask = "255.255.255.0";
    CairnNetworkProp prop;
    int32_t next_id = 1;
    int32_t next_number = 1001;
    int64_t now = 0;  // the station's clock, seconds; 0 until a test sets it
    int last_error = 0;
};

// One station per loaded library, created on first use, so all callers of the library share it.
Station& S() {
    static Station s;
    return s;
}

// A value that was never scripted yields the caller's default. The lookup does not insert, so
// asking leaves the script unchanged.
int64_t Value(Station& s, const char* name, int64_t def) {
    auto it = s.values.find(name);
    return it == s.values.end() ? def : it->second;
}

// Counts the call and answers whether the station is reachable: scripted
// "fail_calls" make any call fail, and so does "unplugged".
bool Enter(Station& s, const char* name) {
    // Counted before the answer is decided, so refused calls show in the count too.
    ++s.calls[name];
    return Value(s, "fail_calls", 0) == 0 && Value(s, "unplugged", 0) == 0;
}

// Reads the fields as local time and lets mktime settle daylight saving. The year counts from 1900
// and the month from 0: July 2026 becomes 126 and 6.
int64_t SecondsOf(const CairnTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
}

// Whether a reservation is being recorded at the station's time.
bool RecordingAny(const Station& s) {
    // Until a test sets the clock nothing counts as being recorded, whatever the reservations say.
    // After that the start belongs to the recording and the end does not: 21:00 to 22:00 is
    // recording at 21:00 and over at 22:00.
    if (s.now == 0) return false;
    for (const CairnReserveRecord& r : s.reserves)
        if (SecondsOf(r.start) <= s.now && s.now < SecondsOf(r.end)) return true;
    return false;
}

// The buffer must hold kCairnAddressBytes. A longer text is cut, and the last byte is set to zero
// because strncpy adds none when the text fills the room.
void CopyOut(const std::string& text, char* out) {
    std::strncpy(out, text.c_str(), kCairnAddressBytes - 1);
    out[kCairnAddressBytes - 1] = '\0';
}

bool ValidAddress(const char* text) {
    in_addr a;
    return text && inet_pton(AF_INET, text, &a) == 1;
}

// Key lengths by index: 40 bits (5 ASCII or 10 hexadecimal digits), 104
// bits (13 or 26).
bool ValidKey(const CairnNetworkProp& p) {
    // Without encryption the key and its length index are not looked at.
    if (p.encryption == kCairnEncryptionNone) return true;
    if (p.key_length > 1 || p.encryption > kCairnEncryptionWepAscii) return false;
    size_t want = p.key_length == 0 ? 5 : 13;
    if (p.encryption == kCairnEncryptionWepHex) {
        // Two hexadecimal digits make one byte, so 5 becomes 10 and 13 becomes 26. The cast in the
        // loop is needed because isxdigit is undefined for negative char values.
        want *= 2;
        for (char c : p.key)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return p.key.size() == want;
}

// The order of the tests decides which error is reported when several settings are wrong: address
// or mask first, then the station name, then the key. A refusal records its error and returns 0
// through the comma expression; success leaves the earlier error in place.
int Check(Station& s, const char* ip, const char* mask, const uint8_t* prop) {
    if (!prop || !ValidAddress(ip) || !ValidAddress(mask)) return s.last_error = kCairnErrorAddress, 0;
    CairnNetworkProp p = LoadCairnNetworkProp(prop);
    if (p.ssid.empty()) return s.last_error = kCairnErrorSsid, 0;
    if (!ValidKey(p)) return s.last_error = kCairnErrorWep, 0;
    return 1;
}

int FillList(const std::vector<CairnReserveRecord>& records, size_t max, uint8_t* out) {
    if (!out) return 0;
    // StoreCairnList refuses more than max records, so the surplus is cut off here.
    // FakeCrn_AddReserve and FakeCrn_AddCompleted set no limit, which means a list can grow past
    // max. The caller's buffer must have room for a full list, however few records there are.
    size_t n = records.size() < max ? records.size() : max;
    std::span<const CairnReserveRecord> part(records.data(), n);
    return StoreCairnList(part, max, std::span<uint8_t>(out, CairnListBytes(max))) ? 1 : 0;
}

}  // namespace

// ------------------------------------------------------------- scripting

KISO_CAPI void FakeCrn_Reset() {
    // The fields are reset one by one because the mutex makes the structure unassignable, and it
    // is held meanwhile. A field added to Station has to be reset here as well, or it carries over
    // into the next test.
    Station& s = S();
    std::lock_guard g(s.mu);
    s.reserves.clear();
    s.completed.clear();
    s.values.clear();
    s.calls.clear();
    std::memset(s.watch, 0, sizeof s.watch);
    s.ip = "192.168.0.10";
    s.mask = "255.255.255.0";
    s.prop = CairnNetworkProp{};
    s.next_id = 1;
    s.next_number = 1001;
    s.now = 0;
    s.last_error = 0;
}

// Scripted values: "init_ok", "failed_pings", "fail_calls", "unplugged",
// "reserve_recording", "recording", "capacity", "remain_seconds", "channel",
// "quality", "file_seconds", "refuse_add", "registered", "no_byte_to_time".
KISO_CAPI void FakeCrn_Set(const char* name, int64_t value) {
    Station& s = S();
    std::lock_guard g(s.mu);
    s.values[name] = value;
}

KISO_CAPI int64_t FakeCrn_Calls(const char* name) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // A name never called answers 0 without being entered in the map.
    auto it = s.calls.find(name);
    return it == s.calls.end() ? 0 : it->second;
}

KISO_CAPI void FakeCrn_AddCompleted(const uint8_t* record) {
    Station& s = S();
    std::lock_guard g(s.mu);
    s.completed.push_back(LoadCairnReserveRecord(record));
}

// Moves the station's clock on: a reservation whose end has come is done
// and becomes a completed recording with a number of its own; one that
// spans the time is being recorded.
KISO_CAPI void FakeCrn_SetTime(int64_t seconds) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // The clock is set first, as the test below compares with it. A reservation ending exactly now
    // is done, in step with the recording check. Finished ones are numbered from 1001 in list
    // order and lose their identifier, and setting the clock back does not revive them.
    s.now = seconds;
    std::erase_if(s.reserves, [&s](const CairnReserveRecord& r) {
        if (SecondsOf(r.end) > s.now) return false;
        CairnReserveRecord done = r;
        done.number = s.next_number++;
        done.amount48 = 1;
        done.station_id = -1;
        s.completed.push_back(done);
        return true;
    });
}

// A reservation put on the station directly; its identifier.
KISO_CAPI int32_t FakeCrn_AddReserve(const uint8_t* record) {
    Station& s = S();
    std::lock_guard g(s.mu);
    CairnReserveRecord r = LoadCairnReserveRecord(record);
    // Replaces whatever identifier the record carried. Neither "refuse_add" nor the list's limit
    // applies on this path.
    r.station_id = s.next_id++;
    s.reserves.push_back(r);
    return r.station_id;
}

// The clock last set with KISOCRN_SetWatch, as its 14 bytes.
KISO_CAPI void FakeCrn_GetWatch(uint8_t* out) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // All zeros until the clock has been set since the last reset.
    std::memcpy(out, s.watch, sizeof s.watch);
}

// ------------------------------------------------------------- the library

KISO_CAPI int KISOCRN_Initialize() {
    Station& s = S();
    std::lock_guard g(s.mu);
    // Succeeds unless scripted otherwise, because "init_ok" defaults to 1.
    return Enter(s, "Initialize") && Value(s, "init_ok", 1) != 0;
}

KISO_CAPI int KISOCRN_Finalize() {
    Station& s = S();
    std::lock_guard g(s.mu);
    // Only counted: it succeeds even when the station is unplugged, and the state stays as it was.
    ++s.calls["Finalize"];
    return 1;
}

KISO_CAPI int KISOCRN_PingToCairn(int32_t, int32_t) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // Pings do not go through Enter, so "fail_calls" leaves them alone. An unplugged station fails
    // them without using up "failed_pings"; otherwise each failing ping lowers that count by one,
    // and with 2 set the third succeeds.
    ++s.calls["PingToCairn"];
    if (Value(s, "unplugged", 0) != 0) return 0;
    int64_t failing = Value(s, "failed_pings", 0);
    if (failing > 0) {
        s.values["failed_pings"] = failing - 1;
        return 0;
    }
    return 1;
}

KISO_CAPI int KISOCRN_SetWatch(const uint8_t* local_time) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "SetWatch") || !local_time) return 0;
    // Kept only for FakeCrn_GetWatch. The time that decides what is being recorded moves through
    // FakeCrn_SetTime alone.
    std::memcpy(s.watch, local_time, sizeof s.watch);
    return 1;
}

KISO_CAPI int KISOCRN_GetReserveList(uint8_t* list) {
    Station& s = S();
    std::lock_guard g(s.mu);
    return Enter(s, "GetReserveList") ? FillList(s.reserves, kCairnReserveListMax, list) : 0;
}

KISO_CAPI int KISOCRN_GetCompReserveList(uint8_t* list) {
    Station& s = S();
    std::lock_guard g(s.mu);
    return Enter(s, "GetCompReserveList") ? FillList(s.completed, kCairnCompListMax, list) : 0;
}

KISO_CAPI int KISOCRN_EPGChkAddResEx(const uint8_t* record) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // Only answers whether the record would be taken; nothing is stored, and overlaps are not
    // examined.
    return Enter(s, "EPGChkAddResEx") && record && Value(s, "refuse_add", 0) == 0;
}

KISO_CAPI int KISOCRN_SetReserveList(uint8_t* record) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "SetReserveList") || !record) return 0;
    CairnReserveRecord r = LoadCairnReserveRecord(record);
    // An identifier of -1 asks for a new reservation, which gets the next free number, 1 after a
    // reset. Any other identifier replaces the reservation that has it and fails when there is
    // none, so a full list still allows changes.
    if (r.station_id == -1) {
        if (s.reserves.size() >= kCairnReserveListMax) return 0;
        r.station_id = s.next_id++;
        s.reserves.push_back(r);
    } else {
        bool found = false;
        for (auto& x : s.reserves)
            if (x.station_id == r.station_id) x = r, found = true;
        if (!found) return 0;
    }
    // Hands the assigned identifier back in the caller's record, which is how the caller can later
    // change or delete the reservation.
    StoreCairnReserveRecord(r, record);
    return 1;
}

KISO_CAPI int KISOCRN_DeleteReserveData(const int32_t* id) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "DeleteReserveData") || !id) return 0;
    auto before = s.reserves.size();
    std::erase_if(s.reserves, [id](const CairnReserveRecord& r) { return r.station_id == *id; });
    // Success means that something was removed, so deleting the same identifier twice fails the
    // second time.
    return s.reserves.size() != before;
}

// Reports a recording when a test scripts one or when the station's clock lies within a
// reservation, so tests can use either way.
KISO_CAPI int KISOCRN_IsReserveRecording(int32_t* out) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "IsReserveRecording") || !out) return 0;
    *out = int32_t(Value(s, "reserve_recording", 0)) | int32_t(RecordingAny(s));
    return 1;
}

KISO_CAPI int KISOCRN_IsRecording(int32_t* out) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "IsRecording") || !out) return 0;
    *out = int32_t(Value(s, "recording", 0)) | int32_t(RecordingAny(s));
    return 1;
}

// The length of a record from its start and end, in seconds.
KISO_CAPI int KISOCRN_ByteToTime(const uint8_t* record, int32_t* duration) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // "no_byte_to_time" fails this call alone, while the rest of the station keeps answering.
    if (!Enter(s, "ByteToTime") || !record || !duration || Value(s, "no_byte_to_time", 0) != 0) return 0;
    CairnReserveRecord r = LoadCairnReserveRecord(record);
    *duration = int32_t(SecondsOf(r.end) - SecondsOf(r.start));
    return 1;
}

// Reports only whether the station is reachable; no stored setting changes.
KISO_CAPI int KISOCRN_ResetSettings() {
    Station& s = S();
    std::lock_guard g(s.mu);
    return Enter(s, "ResetSettings");
}

KISO_CAPI int KISOCRN_IsResRegistered(int32_t, int32_t, int32_t) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // A reservation counts as registered unless "registered" is scripted to 0; the three arguments
    // play no part.
    return Enter(s, "IsResRegistered") && Value(s, "registered", 1) != 0;
}

KISO_CAPI int KISOCRN_QueryCapacity(uint64_t* out) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "QueryCapacity") || !out) return 0;
    *out = uint64_t(Value(s, "capacity", 0));
    return 1;
}

KISO_CAPI int KISOCRN_QueryRemainTime(int32_t, int32_t* seconds) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "QueryRemainTime") || !seconds) return 0;
    *seconds = int32_t(Value(s, "remain_seconds", 0));
    return 1;
}

KISO_CAPI int KISOCRN_GetCurChannel(int32_t* out) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "GetCurChannel") || !out) return 0;
    *out = int32_t(Value(s, "channel", 0));
    return 1;
}

KISO_CAPI int KISOCRN_GetRecordingQuality(int32_t* out) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "GetRecordingQuality") || !out) return 0;
    *out = int32_t(Value(s, "quality", 4));
    return 1;
}

KISO_CAPI int KISOCRN_GetFileInfo(int32_t, int32_t* seconds) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "GetFileInfo") || !seconds) return 0;
    *seconds = int32_t(Value(s, "file_seconds", 0));
    return 1;
}

KISO_CAPI int KISOCRN_DelFile(int32_t) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // The completed list stays as it is; only the call is counted and its success reported.
    return Enter(s, "DelFile");
}

KISO_CAPI int KISOCRN_GetNetworkProp(char* ip, char* mask, uint8_t* prop) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // All three buffers are required: one null pointer fails the call before anything is written.
    if (!Enter(s, "GetNetworkProp") || !ip || !mask || !prop) return 0;
    CopyOut(s.ip, ip);
    CopyOut(s.mask, mask);
    StoreCairnNetworkProp(s.prop, prop);
    return 1;
}

KISO_CAPI int KISOCRN_ChkNetworkProp(const char* ip, const char* mask, const uint8_t* prop) {
    Station& s = S();
    std::lock_guard g(s.mu);
    return Enter(s, "ChkNetworkProp") && Check(s, ip, mask, prop);
}

KISO_CAPI int KISOCRN_SetNetworkProp(const char* ip, const char* mask, const uint8_t* prop) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // Checked before the first assignment, so refused settings leave the stored address, mask and
    // record as they were.
    if (!Enter(s, "SetNetworkProp") || !Check(s, ip, mask, prop)) return 0;
    s.ip = ip;
    s.mask = mask;
    s.prop = LoadCairnNetworkProp(prop);
    return 1;
}

KISO_CAPI int KISOCRN_GetLastError(int32_t) {
    Station& s = S();
    std::lock_guard g(s.mu);
    // Neither counted nor affected by "fail_calls", and reading does not clear the error.
    return s.last_error;
}

// Forwards without locking, since the other call takes the mutex and it cannot be taken twice by
// one thread. The call is counted under "EPGChkAddResEx".
KISO_CAPI int KISOCRN_EPGChkAddRes(const uint8_t* record) { return KISOCRN_EPGChkAddResEx(record); }

KISO_CAPI int KISOCRN_IsFileExist(int32_t) {
    Station& s = S();
    std::lock_guard g(s.mu);
    return Enter(s, "IsFileExist");
}

KISO_CAPI int KISOCRN_SearchCAIRN() {
    Station& s = S();
    std::lock_guard g(s.mu);
    return Enter(s, "SearchCAIRN");
}

// The rate is fixed at 4000, whatever the first argument says.
KISO_CAPI int KISOCRN_GetBitrate(int32_t, int32_t* kbps) {
    Station& s = S();
    std::lock_guard g(s.mu);
    if (!Enter(s, "GetBitrate") || !kbps) return 0;
    *kbps = 4000;
    return 1;
}
