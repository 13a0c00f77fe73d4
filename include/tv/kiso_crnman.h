// The network-recorder manager library KISO_CRNMAN.so, through which the
// network TV station model reaches its recorder: the C functions with their
// arguments, the records they exchange at their byte sizes, and the two
// name sets that the viewer (19 names) and the timer (15 names) bind, each
// all or none.
//
// Records cross the library boundary as byte images of their fixed size
// (little-endian) and are read and written field by field through the
// Load/Store helpers below; nobody casts a struct onto them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiso/byte_order.h"
#include "kiso/export.h"
#include "platform/dynlib/bind_list.h"

namespace kiso::crn {

// ---------------------------------------------------------------- records

// Seven int16 {year, month (1-12), day, hour, minute, second, 0}: a start,
// an end, or the clock that SetWatch sets.
struct CairnTime {
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
    int16_t zero = 0;
};
inline constexpr size_t kCairnTimeBytes = 14;

inline CairnTime LoadCairnTime(const uint8_t* p) {
    auto at = [p](size_t i) { return int16_t(bytes::LoadLE16(p + 2 * i)); };
    return CairnTime{at(0), at(1), at(2), at(3), at(4), at(5), at(6)};
}
inline void StoreCairnTime(const CairnTime& t, uint8_t* p) {
    const int16_t v[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.zero};
    for (size_t i = 0; i < 7; ++i) bytes::StoreLE16(p + 2 * i, uint16_t(v[i]));
}

// Quality and band values of a reservation record.
inline constexpr uint32_t kCairnQualityHigh = 106;
inline constexpr uint32_t kCairnQualityNormal = 103;
inline constexpr uint32_t kCairnQualityEconomy = 101;
inline constexpr uint32_t kCairnBandLow = 1;    // antenna channels 1-12
inline constexpr uint32_t kCairnBandHigh = 2;   // antenna channels 13-62
inline constexpr uint32_t kCairnBandCable = 3;
// A completed recording marked this way is not to be matched.
inline constexpr int16_t kCairnNotMatched = 2;

// One reservation or completed recording.
struct CairnReserveRecord {
    int32_t number = 0;          // the station's number of a recording
    CairnTime start;
    CairnTime end;
    uint8_t reserved32[16] = {};
    uint32_t amount48 = 0;       // 48 and 52 both 0: the recording holds nothing
    uint32_t amount52 = 0;
    uint32_t quality = 0;        // kCairnQuality*
    uint32_t band = 0;           // kCairnBand*
    uint32_t channel = 0;        // channel within the band (low 16 bits used)
    int16_t mark68 = 0;          // kCairnNotMatched in the completed list
    uint16_t pad70 = 0;
    int32_t station_id = -1;     // the station's reservation identifier; -1 none
    uint32_t reserved76 = 0;
};

namespace reserve {
inline constexpr size_t kNumber = 0;
inline constexpr size_t kStart = 4;
inline constexpr size_t kEnd = 18;
inline constexpr size_t kReserved32 = 32;
inline constexpr size_t kAmount48 = 48;
inline constexpr size_t kAmount52 = 52;
inline constexpr size_t kQuality = 56;
inline constexpr size_t kBand = 60;
inline constexpr size_t kChannel = 64;
inline constexpr size_t kMark68 = 68;
inline constexpr size_t kStationId = 72;
inline constexpr size_t kReserved76 = 76;
inline constexpr size_t kBytes = 80;
}  // namespace reserve
inline constexpr size_t kCairnReserveRecordBytes = reserve::kBytes;
static_assert(reserve::kStart + kCairnTimeBytes == reserve::kEnd);
static_assert(reserve::kEnd + kCairnTimeBytes == reserve::kReserved32);
static_assert(reserve::kReserved32 + sizeof(CairnReserveRecord::reserved32) == reserve::kAmount48);
static_assert(reserve::kReserved76 + 4 == kCairnReserveRecordBytes, "a reservation record is 80 bytes");

inline CairnReserveRecord LoadCairnReserveRecord(const uint8_t* p) {
    using namespace reserve;
    CairnReserveRecord r;
    r.number = int32_t(bytes::LoadLE32(p + kNumber));
    r.start = LoadCairnTime(p + kStart);
    r.end = LoadCairnTime(p + kEnd);
    std::memcpy(r.reserved32, p + kReserved32, sizeof r.reserved32);
    r.amount48 = bytes::LoadLE32(p + kAmount48);
    r.amount52 = bytes::LoadLE32(p + kAmount52);
    r.quality = bytes::LoadLE32(p + kQuality);
    r.band = bytes::LoadLE32(p + kBand);
    r.channel = bytes::LoadLE32(p + kChannel);
    r.mark68 = int16_t(bytes::LoadLE16(p + kMark68));
    r.pad70 = bytes::LoadLE16(p + kMark68 + 2);
    r.station_id = int32_t(bytes::LoadLE32(p + kStationId));
    r.reserved76 = bytes::LoadLE32(p + kReserved76);
    return r;
}

inline void StoreCairnReserveRecord(const CairnReserveRecord& r, uint8_t* p) {
    using namespace reserve;
    bytes::StoreLE32(p + kNumber, uint32_t(r.number));
    StoreCairnTime(r.start, p + kStart);
    StoreCairnTime(r.end, p + kEnd);
    std::memcpy(p + kReserved32, r.reserved32, sizeof r.reserved32);
    bytes::StoreLE32(p + kAmount48, r.amount48);
    bytes::StoreLE32(p + kAmount52, r.amount52);
    bytes::StoreLE32(p + kQuality, r.quality);
    bytes::StoreLE32(p + kBand, r.band);
    bytes::StoreLE32(p + kChannel, r.channel);
    bytes::StoreLE16(p + kMark68, uint16_t(r.mark68));
    bytes::StoreLE16(p + kMark68 + 2, r.pad70);
    bytes::StoreLE32(p + kStationId, uint32_t(r.station_id));
    bytes::StoreLE32(p + kReserved76, r.reserved76);
}

// Record lists: a 32-bit count, 4 bytes the library may use, then the
// records. The station's reservation list holds up to 100, its completed
// list up to 1000.
inline constexpr size_t kCairnListHeadBytes = 8;
inline constexpr size_t kCairnReserveListMax = 100;
inline constexpr size_t kCairnCompListMax = 1000;
inline constexpr size_t CairnListBytes(size_t max_records) {
    return kCairnListHeadBytes + max_records * kCairnReserveRecordBytes;
}
inline constexpr size_t kCairnReserveListBytes = CairnListBytes(kCairnReserveListMax);
inline constexpr size_t kCairnCompListBytes = CairnListBytes(kCairnCompListMax);
static_assert(kCairnReserveListBytes == 8008 && kCairnCompListBytes == 80008);

// Reads a list image that may hold up to max_records records. False, with
// nothing read, when the image is shorter than its size or the count is
// negative or above max_records.
inline bool LoadCairnList(std::span<const uint8_t> image, size_t max_records,
                          std::vector<CairnReserveRecord>& out) {
    out.clear();
    if (image.size() < CairnListBytes(max_records)) return false;
    const int32_t count = int32_t(bytes::LoadLE32(image.data()));
    if (count < 0 || size_t(count) > max_records) return false;
    out.reserve(size_t(count));
    for (size_t i = 0; i < size_t(count); ++i)
        out.push_back(LoadCairnReserveRecord(image.data() + kCairnListHeadBytes + i * kCairnReserveRecordBytes));
    return true;
}

// Writes up to max_records records and their count into a list image of
// CairnListBytes(max_records) bytes; false when they do not fit.
inline bool StoreCairnList(std::span<const CairnReserveRecord> records, size_t max_records,
                           std::span<uint8_t> image) {
    if (records.size() > max_records || image.size() < CairnListBytes(max_records)) return false;
    bytes::StoreLE32(image.data(), uint32_t(records.size()));
    bytes::StoreLE32(image.data() + 4, 0);
    for (size_t i = 0; i < records.size(); ++i)
        StoreCairnReserveRecord(records[i], image.data() + kCairnListHeadBytes + i * kCairnReserveRecordBytes);
    return true;
}

// The station's wireless network settings. The IP address and the subnet
// mask travel beside it as dotted texts in buffers of kCairnAddressBytes.
inline constexpr size_t kCairnAddressBytes = 100;
inline constexpr size_t kCairnTextBytes = 64;

inline constexpr uint16_t kCairnEncryptionNone = 0;
inline constexpr uint16_t kCairnEncryptionWepHex = 1;
inline constexpr uint16_t kCairnEncryptionWepAscii = 2;

struct CairnNetworkProp {
    uint16_t channel = 0;       // index into the wireless channel list
    uint16_t speed = 0;         // index into the speed list
    uint16_t encryption = 0;    // kCairnEncryption*
    uint16_t key_length = 0;    // index into the key length list
    std::string key;            // at most 63 bytes
    std::string ssid;           // at most 63 bytes
};

namespace netprop {
inline constexpr size_t kChannel = 0;
inline constexpr size_t kSpeed = 2;
inline constexpr size_t kEncryption = 4;
inline constexpr size_t kKeyLength = 6;
inline constexpr size_t kKey = 8;
inline constexpr size_t kSsid = 72;
inline constexpr size_t kBytes = 136;
}  // namespace netprop
inline constexpr size_t kCairnNetworkPropBytes = netprop::kBytes;
static_assert(netprop::kKey + kCairnTextBytes == netprop::kSsid);
static_assert(netprop::kSsid + kCairnTextBytes == kCairnNetworkPropBytes, "the network record is 136 bytes");

// A zero-terminated text field: up to the first zero, or the whole field
// when it has none.
inline std::string LoadTextField(const uint8_t* p, size_t field_bytes) {
    const void* zero = std::memchr(p, 0, field_bytes);
    size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - p) : field_bytes;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Writes text, cut at a UTF-8 character boundary so that its terminating
// zero fits, and zero-fills the rest of the field.
inline void StoreTextField(std::string_view text, uint8_t* p, size_t field_bytes) {
    size_t n = text.size() < field_bytes ? text.size() : field_bytes - 1;
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    std::memset(p, 0, field_bytes);
    std::memcpy(p, text.data(), n);
}

inline CairnNetworkProp LoadCairnNetworkProp(const uint8_t* p) {
    using namespace netprop;
    CairnNetworkProp r;
    r.channel = bytes::LoadLE16(p + kChannel);
    r.speed = bytes::LoadLE16(p + kSpeed);
    r.encryption = bytes::LoadLE16(p + kEncryption);
    r.key_length = bytes::LoadLE16(p + kKeyLength);
    r.key = LoadTextField(p + kKey, kCairnTextBytes);
    r.ssid = LoadTextField(p + kSsid, kCairnTextBytes);
    return r;
}

inline void StoreCairnNetworkProp(const CairnNetworkProp& r, uint8_t* p) {
    using namespace netprop;
    bytes::StoreLE16(p + kChannel, r.channel);
    bytes::StoreLE16(p + kSpeed, r.speed);
    bytes::StoreLE16(p + kEncryption, r.encryption);
    bytes::StoreLE16(p + kKeyLength, r.key_length);
    StoreTextField(r.key, p + kKey, kCairnTextBytes);
    StoreTextField(r.ssid, p + kSsid, kCairnTextBytes);
}

// Answers of KISOCRN_GetLastError after a refused network check.
inline constexpr int kCairnErrorAddress = 101;
inline constexpr int kCairnErrorSsid = 102;
inline constexpr int kCairnErrorWep = 103;

// ---------------------------------------------------------------- functions
// Every function answers non-zero for success. Record arguments point at
// byte images: a reservation record of kCairnReserveRecordBytes, a list of
// kCairnReserveListBytes or kCairnCompListBytes, a network record of
// kCairnNetworkPropBytes, a clock of kCairnTimeBytes.

extern "C" {
using FnInitialize = int();
using FnFinalize = int();
using FnPingToCairn = int(int32_t tries, int32_t wait);
using FnSetWatch = int(const uint8_t* local_time);
using FnGetReserveList = int(uint8_t* reserve_list);
using FnGetCompReserveList = int(uint8_t* completed_list);
using FnEPGChkAddResEx = int(const uint8_t* record);
using FnSetReserveList = int(uint8_t* record);
using FnDeleteReserveData = int(const int32_t* station_id);
using FnIsReserveRecording = int(int32_t* recording);
using FnIsRecording = int(int32_t* recording);
using FnByteToTime = int(const uint8_t* record, int32_t* duration);
using FnResetSettings = int();
using FnIsResRegistered = int(int32_t source, int32_t number, int32_t zero);
using FnQueryCapacity = int(uint64_t* bytes);
using FnQueryRemainTime = int(int32_t quality, int32_t* seconds);
using FnGetCurChannel = int(int32_t* channel);
using FnGetRecordingQuality = int(int32_t* quality);
using FnGetFileInfo = int(int32_t file_number, int32_t* seconds);
using FnDelFile = int(int32_t file_number);
using FnGetNetworkProp = int(char* ip, char* mask, uint8_t* prop);
using FnChkNetworkProp = int(const char* ip, const char* mask, const uint8_t* prop);
using FnSetNetworkProp = int(const char* ip, const char* mask, const uint8_t* prop);
using FnGetLastError = int(int32_t zero);
// Bound by the viewer, never called.
using FnEPGChkAddRes = int(const uint8_t* record);
using FnIsFileExist = int(int32_t file_number);
using FnSearchCAIRN = int();
using FnGetBitrate = int(int32_t quality, int32_t* kbps);
}

inline constexpr const char* kLibraryName = "KISO_CRNMAN.dll";

// The viewer's set, in the order it binds them.
struct ViewerApi {
    FnEPGChkAddRes* EPGChkAddRes = nullptr;
    FnQueryCapacity* QueryCapacity = nullptr;
    FnSetNetworkProp* SetNetworkProp = nullptr;
    FnGetNetworkProp* GetNetworkProp = nullptr;
    FnIsFileExist* IsFileExist = nullptr;
    FnSearchCAIRN* SearchCAIRN = nullptr;
    FnDelFile* DelFile = nullptr;
    FnGetBitrate* GetBitrate = nullptr;
    FnInitialize* Initialize = nullptr;
    FnFinalize* Finalize = nullptr;
    FnQueryRemainTime* QueryRemainTime = nullptr;
    FnIsReserveRecording* IsReserveRecording = nullptr;
    FnDeleteReserveData* DeleteReserveData = nullptr;
    FnGetCurChannel* GetCurChannel = nullptr;
    FnGetFileInfo* GetFileInfo = nullptr;
    FnPingToCairn* PingToCairn = nullptr;
    FnGetRecordingQuality* GetRecordingQuality = nullptr;
    FnChkNetworkProp* ChkNetworkProp = nullptr;
    FnGetLastError* GetLastError = nullptr;

    std::array<dynlib::Binding, 19> Bindings() {
        using dynlib::Bind;
        return {Bind("KISOCRN_EPGChkAddRes", EPGChkAddRes),
                Bind("KISOCRN_QueryCapacity", QueryCapacity),
                Bind("KISOCRN_SetNetworkProp", SetNetworkProp),
                Bind("KISOCRN_GetNetworkProp", GetNetworkProp),
                Bind("KISOCRN_IsFileExist", IsFileExist),
                Bind("KISOCRN_SearchCAIRN", SearchCAIRN),
                Bind("KISOCRN_DelFile", DelFile),
                Bind("KISOCRN_GetBitrate", GetBitrate),
                Bind("KISOCRN_Initialize", Initialize),
                Bind("KISOCRN_Finalize", Finalize),
                Bind("KISOCRN_QueryRemainTime", QueryRemainTime),
                Bind("KISOCRN_IsReserveRecording", IsReserveRecording),
                Bind("KISOCRN_DeleteReserveData", DeleteReserveData),
                Bind("KISOCRN_GetCurChannel", GetCurChannel),
                Bind("KISOCRN_GetFileInfo", GetFileInfo),
                Bind("KISOCRN_PingToCairn", PingToCairn),
                Bind("KISOCRN_GetRecordingQuality", GetRecordingQuality),
                Bind("KISOCRN_ChkNetworkProp", ChkNetworkProp),
                Bind("KISOCRN_GetLastError", GetLastError)};
    }
};

// The timer's set, in the order it binds them.
struct TimerApi {
    FnGetLastError* GetLastError = nullptr;
    FnGetReserveList* GetReserveList = nullptr;
    FnSetReserveList* SetReserveList = nullptr;
    FnGetCompReserveList* GetCompReserveList = nullptr;
    FnDeleteReserveData* DeleteReserveData = nullptr;
    FnEPGChkAddResEx* EPGChkAddResEx = nullptr;
    FnInitialize* Initialize = nullptr;
    FnSetWatch* SetWatch = nullptr;
    FnIsReserveRecording* IsReserveRecording = nullptr;
    FnFinalize* Finalize = nullptr;
    FnPingToCairn* PingToCairn = nullptr;
    FnByteToTime* ByteToTime = nullptr;
    FnIsRecording* IsRecording = nullptr;
    FnResetSettings* ResetSettings = nullptr;
    FnIsResRegistered* IsResRegistered = nullptr;

    std::array<dynlib::Binding, 15> Bindings() {
        using dynlib::Bind;
        return {Bind("KISOCRN_GetLastError", GetLastError),
                Bind("KISOCRN_GetReserveList", GetReserveList),
                Bind("KISOCRN_SetReserveList", SetReserveList),
                Bind("KISOCRN_GetCompReserveList", GetCompReserveList),
                Bind("KISOCRN_DeleteReserveData", DeleteReserveData),
                Bind("KISOCRN_EPGChkAddResEx", EPGChkAddResEx),
                Bind("KISOCRN_Initialize", Initialize),
                Bind("KISOCRN_SetWatch", SetWatch),
                Bind("KISOCRN_IsReserveRecording", IsReserveRecording),
                Bind("KISOCRN_Finalize", Finalize),
                Bind("KISOCRN_PingToCairn", PingToCairn),
                Bind("KISOCRN_ByteToTime", ByteToTime),
                Bind("KISOCRN_IsRecording", IsRecording),
                Bind("KISOCRN_ResetSettings", ResetSettings),
                Bind("KISOCRN_IsResRegistered", IsResRegistered)};
    }
};

// Binds a whole set from a loaded library: true with every pointer set, or
// false with every pointer null (one missing name binds nothing).
template <typename Api>
bool BindApi(const dynlib::Library& lib, Api& api, std::string* missing = nullptr) {
    auto b = api.Bindings();
    return dynlib::BindAll(lib, b, missing) == dynlib::Result::Ok;
}

}  // namespace kiso::crn
