// The area and channel database: the reception areas of the programme
// guide's area file (GemTVCH.dat) with the stations broadcasting in each, a
// table of the distinct broadcaster names, and the working station
// assignment of the receive channels that the channel-setting dialog edits.
//
// Texts are UTF-8. The area file is CP932; a name's limit (31 bytes, 30 for
// a broadcaster slot) counts its CP932 form and is cut at a character
// boundary, while the fields that hold the names are sized for the UTF-8
// form (a one-byte CP932 character can take three bytes in UTF-8).
//
// The class is the library's interface: KISO_AREADB.so exports its members,
// and the channel-setting dialog reads its tables and counts directly.
#pragma once

#include <cstdint>
#include <memory>

#include "kiso/export.h"

// Limits of the tables.
inline constexpr int kAreaInfoMax = 140;         // areas in the area table
inline constexpr int kAreaChannelMax = 120;      // stations per area
inline constexpr int kBroadcasterMax = 200;      // distinct broadcaster names
inline constexpr int kChannelInfoMax = 120;      // receive-channel rows
inline constexpr int kChannelInfoScanRows = 113; // rows the overlap checks look at

// Name limits, counted on the CP932 form, and the UTF-8 room that holds them.
inline constexpr int kNameLimitCp932 = 31;
inline constexpr int kBroadcasterLimitCp932 = 30;
inline constexpr int kNameFieldSize = kNameLimitCp932 * 3 + 1;               // 94
inline constexpr int kBroadcasterFieldSize = kBroadcasterLimitCp932 * 3 + 1; // 91

// One station: in an area, or in a slot of the channel-info table. A zero
// number is unset; an empty name means no station.
struct CHANNELINFO {
    char Name[kNameFieldSize];
    int32_t TurnCh;    // tuning (physical receive) channel
    int32_t DispCh;    // display channel
    int32_t Position;  // preset button
};
static_assert(sizeof(CHANNELINFO) == 108);

// One reception area.
struct AREAINFO {
    int32_t AreaCode;
    char AreaName[kNameFieldSize];
    int32_t AreaNo;
    CHANNELINFO ChannelInfo[kAreaChannelMax];
};
static_assert(sizeof(AREAINFO) == 4 + 96 + 4 + kAreaChannelMax * sizeof(CHANNELINFO));

using BCNAME = char[kBroadcasterFieldSize];

// Indexes outside a table answer as an empty entry (0, "", false, -1 where
// a lookup fails) and a setter given one writes nothing. Codes are 32-bit
// values; name comparisons are exact byte comparisons.
class KISO_EXPORT CAreaInfoList {
public:
    CAreaInfoList();
    virtual ~CAreaInfoList();
    // Copies are deep: each object owns its own three tables.
    CAreaInfoList(const CAreaInfoList& other);
    CAreaInfoList& operator=(const CAreaInfoList& other);

    // 1 loaded (also when no row was usable), -1 a table is missing or the
    // read buffer cannot be had, -2 the file cannot be opened, -3 the text
    // holds no line end. The file is looked for under the APP_PATH folder
    // first, then by the name as given.
    int OpenAreaInfoFile(const char* fileName);

    // Areas.
    int GetAreaNum();
    int GetAreaCode(int area);
    const char* GetAreaName(int area);
    int GetAreaNo(int area);
    int IsExistAreaCode(uint32_t code);
    int IsExistAreaName(const char* name);
    int GetInfoNoFromAreaName(const char* name);
    int GetAreaCodeFromAreaName(const char* name, uint32_t* code);
    // name: room for kNameFieldSize bytes.
    int GetAreaNameFromAreaCode(uint32_t code, char* name);
    bool GetAreaInfoFromNo(int area, AREAINFO* info);
    bool GetAreaInfoFromAreaName(const char* name, AREAINFO* info);
    bool GetAreaInfoFromAreaCode(int code, AREAINFO* info);
    int QueryChInfoByName(uint32_t areaCode, const char* name, uint32_t* turnCh,
                          uint32_t* position, uint32_t* dispCh);

    // Stations of an area.
    int GetArea_ChannelTurnCh(int area, int channel);
    int GetArea_ChannelDispCh(int area, int channel);
    int GetArea_ChannelPosition(int area, int channel);
    const char* GetArea_ChannelName(int area, int channel);
    bool IsExistAreaChannelTrunCh(int area, int channel);
    bool IsExistAreaChannelDispCh(int area, int channel);
    bool IsExistAreaChannelPosition(int area, int channel);
    bool IsExistAreaChannelName(int area, int channel);

    // Broadcaster names.
    void InitializeBCName();
    int GetBCNum();
    const char* GetBCName(int index);
    void SetBCName(int index, const char* name);
    int GetBCNoFromName(const char* name);

    // Channel-info table, indexed by receive-channel row.
    int GetChannelInfoTrunCh(int index);
    int GetChannelInfoDispCh(int index);
    int GetChannelInfoPosition(int index);
    const char* GetChannelInfoName(int index);
    void SetChannelInfoTrunCh(int index, int value);
    void SetChannelInfoDispCh(int index, int value);
    void SetChannelInfoPosition(int index, int value);
    void SetChannelInfoName(int index, const char* name);
    bool IsExistChannelInfoTrunCh(int index);
    bool IsExistChannelInfoDispCh(int index);
    bool IsExistChannelInfoPosition(int index);
    bool IsExistChannelInfoName(int index);
    void ClearChannnelInfo(int index);
    void InitializeChannelInfo();
    void SetChannelInfoFromInfoNo(int area);
    bool SetChannelInfoFromAreaName(const char* name);
    int IsOverLapChannelDispCh(int dispCh);
    int IsOverLapChannelPosition(int position);

    // The tables, read directly by the channel-setting dialog.
    std::unique_ptr<AREAINFO[]> m_pAreaInfo;       // kAreaInfoMax areas
    int m_nAreaNum = 0;
    std::unique_ptr<BCNAME[]> m_pBCName;           // kBroadcasterMax slots
    int m_nBCNum = 0;
    std::unique_ptr<CHANNELINFO[]> m_pChannelInfo; // kChannelInfoMax slots
};
