// Links only KISO_AREADB.so, as the channel-setting dialog does: loads the
// area file named on the command line and prints every station as
// "area<TAB>name<TAB>display<TAB>tuning<TAB>position". Exit status: 0 when
// the file loaded, 1 otherwise.
#include <cstdio>

#include "tv/area_info_list.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CAreaInfoList list;
    if (list.OpenAreaInfoFile(argv[1]) != 1) return 1;
    for (int a = 0; a < list.GetAreaNum(); ++a)
        for (int c = 0; c < kAreaChannelMax && list.IsExistAreaChannelName(a, c); ++c)
            std::printf("%s\t%s\t%d\t%d\t%d\n", list.GetAreaName(a), list.GetArea_ChannelName(a, c),
                        list.GetArea_ChannelDispCh(a, c), list.GetArea_ChannelTurnCh(a, c),
                        list.GetArea_ChannelPosition(a, c));
    return 0;
}
