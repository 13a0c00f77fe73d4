// Test support: area files written in CP932 from UTF-8 tables, and a short
// text form of what a CAreaInfoList holds.
#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/text/cp932.h"
#include "tv/area_info_list.h"

namespace kiso::channels::testing {

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The UTF-8 table as the guide program writes it: in CP932.
inline std::string ToCp932(const std::string& utf8) {
    std::string cp932;
    EXPECT_TRUE(text::Utf8ToCp932(utf8, &cp932)) << utf8;
    return cp932;
}

// "code name no: name/disp/turn/pos, ...; " for every area loaded, its
// entries up to the last one that holds anything.
inline std::string Dump(CAreaInfoList& l) {
    std::string s;
    for (int a = 0; a < l.GetAreaNum(); ++a) {
        s += std::to_string(l.GetAreaCode(a)) + " " + l.GetAreaName(a) + " " + std::to_string(l.GetAreaNo(a)) + ":";
        int used = 0;  // entries up to the last one with anything set
        for (int c = 0; c < kAreaChannelMax; ++c)
            if (l.IsExistAreaChannelName(a, c) || l.IsExistAreaChannelTrunCh(a, c) ||
                l.IsExistAreaChannelDispCh(a, c) || l.IsExistAreaChannelPosition(a, c))
                used = c + 1;
        for (int c = 0; c < used; ++c)
            s += std::string(" ") + l.GetArea_ChannelName(a, c) + "/" + std::to_string(l.GetArea_ChannelDispCh(a, c)) +
                 "/" + std::to_string(l.GetArea_ChannelTurnCh(a, c)) + "/" +
                 std::to_string(l.GetArea_ChannelPosition(a, c));
        s += "; ";
    }
    return s;
}

}  // namespace kiso::channels::testing
