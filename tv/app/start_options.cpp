// The viewer's command line: options into the start flag word and the
// option block. Placement options are written to the settings at once.
#include "tv/app/viewer_app.h"

#include "platform/qt/message_box.h"
#include "tv/app/settings_store.h"
#include "tv/app/string_table.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kiso::tvapp {
namespace {

constexpr uint32_t kMsgUnsupportedOption = 57363;

enum class OptionValues { None, Channel, Record, Sm, TvRect, MainPanel, MiniPanel };

struct CommandOption {
    std::string_view name;
    int mode;       // 0: the start mode stays
    uint32_t flags;
    OptionValues values;
};

constexpr uint32_t kLaoFlags = kStartWithChannelOptions | kStartNoSplash | kStartNoTimerErrors;

// Names are matched whole by FindCommandOption. -dg has mode 0 and carries its mode bits as flags,
// so it is ORed onto a mode set earlier: after -gem, 9 | 13 gives 13. With -gem after -dg the bits
// are replaced and the mode is 9.
constexpr CommandOption kCommandOptions[] = {
    {"-nl", kStartModeNormal, 0, OptionValues::None},
    {"-pl", kStartModePlayFile, kStartNoSplash, OptionValues::None},
    {"-dpm", 0, kStartDisplayProgram, OptionValues::None},
    {"-id", kStartModeReservation, 0, OptionValues::None},
    {"-nosplash", 0, kStartNoSplash, OptionValues::None},
    {"-dg", 0, uint32_t(kStartModeGuideAdd) << kStartModeShift, OptionValues::None},
    {"-lao", kStartModeNormal, kLaoFlags, OptionValues::Channel},
    {"-rao", kStartModeRecord, kLaoFlags | kStartRecordAtOnce, OptionValues::Record},
    {"-gem", kStartModeGuide, kStartNoSplash, OptionValues::None},
    {"-lock", 0, kStartLocked, OptionValues::None},
    {"-nerr", 0, kStartNoTimerErrors, OptionValues::None},
    {"-castlane", 0, kStartFromMediaLibrary, OptionValues::None},
    {"-tmr", 0, kStartFromTimer, OptionValues::None},
    {"-sm", 0, kStartSmGiven, OptionValues::Sm},
    {"-stch", 0, kStartOnOptionChannel, OptionValues::Channel},
    {"-ptv", 0, 0, OptionValues::TvRect},
    {"-ppn", 0, 0, OptionValues::MainPanel},
    {"-pmpn", 0, 0, OptionValues::MiniPanel},
    {"-nopanel", 0, kStartNoPanel, OptionValues::None},
    {"-max", 0, kStartFullScreen, OptionValues::None},
    {"-dvdram", 0, kStartDvdRam, OptionValues::None},
};

// Each count must equal the number of entries TakeOptionValues reads for that kind, because
// ParseStartOptions uses it both for the bounds check and for stepping past the values.
int ValueCount(OptionValues v) {
    switch (v) {
        case OptionValues::None: return 0;
        case OptionValues::Channel:
        case OptionValues::Sm: return 1;
        case OptionValues::MainPanel:
        case OptionValues::MiniPanel: return 2;
        case OptionValues::Record:
        case OptionValues::TvRect: return 3;
    }
    return 0;
}

const CommandOption* FindCommandOption(std::string_view arg) {
    for (const CommandOption& o : kCommandOptions)
        if (o.name == arg) return &o;
    return nullptr;
}

// The C library's decimal conversion: a non-number gives 0.
int32_t OptionNumber(const char* text) { return static_cast<int32_t>(std::atoi(text)); }

// Takes an option's values; false when one cannot be kept.
bool TakeOptionValues(OptionValues kind, char** v, StartOptionBlock& block) {
    switch (kind) {
        case OptionValues::None: return true;
        case OptionValues::Channel: block.channel = OptionNumber(v[0]); return true;
        case OptionValues::Sm: block.smValue = static_cast<uint16_t>(OptionNumber(v[0])); return true;
        case OptionValues::Record: {
            block.channel = OptionNumber(v[0]);
            block.quality = OptionNumber(v[1]);
            // A path that does not fit with its terminator is refused, not cut.
            const size_t length = std::strlen(v[2]);
            // A path of 259 bytes fits the 260 characters, one of 260 is refused. Channel and
            // quality are already written by then and stay so.
            if (length >= block.file.size()) return false;
            // Zeroing first supplies the terminator and wipes the tail of a longer path left by an
            // earlier -rao.
            block.file.fill('\0');
            std::memcpy(block.file.data(), v[2], length);
            return true;
        }
        case OptionValues::TvRect: {
            const int32_t left = OptionNumber(v[0]), top = OptionNumber(v[1]), width = OptionNumber(v[2]);
            // The third value is a width but is saved as a right edge: left 100 and width 640 give
            // 740.
            CSettingsStore::SaveTVWindowRect({left, top, left + width, -1});
            return true;
        }
        case OptionValues::MainPanel:
            CSettingsStore::SavePanelPos({OptionNumber(v[0]), OptionNumber(v[1])});
            // ApplyStartOptions reads this style back to choose the panel to show: non-zero is the
            // main panel, 0 the mini panel.
            CSettingsStore::SetPanelStyle(1);
            return true;
        case OptionValues::MiniPanel:
            CSettingsStore::SaveMinqPanePos({OptionNumber(v[0]), OptionNumber(v[1])});
            CSettingsStore::SetPanelStyle(0);
            return true;
    }
    return false;
}

}  // namespace

// Walks the arguments once, gathering flags while options store their values. The first bad
// argument returns kStartNoArguments alone, dropping the flags gathered so far, but block values
// and settings already written remain. Without arguments the result is 0.
uint32_t CKISO_App::ParseStartOptions(int argc, char** argv, StartOptionBlock& block) {
    uint32_t flags = 0;
    for (int i = 1; i < argc; ++i) {
        const CommandOption* option = argv[i] ? FindCommandOption(argv[i]) : nullptr;
        const int count = option ? ValueCount(option->values) : 0;
        // The order of these tests matters: option is checked before it is used, and the bounds
        // before the values are read. For a lone -lao argc is 2, and 1 + 1 >= 2 refuses it.
        if (!option || i + count >= argc || !TakeOptionValues(option->values, argv + i + 1, block)) {
            qt::MessageBox(nullptr, std::string(LoadString(kMsgUnsupportedOption)),
                           std::string(LoadString(IDS_CAPTION_NOTICE)), qt::MB_ICONASTERISK);
            return kStartNoArguments;
        }
        // Clearing the old bits lets the last option with a mode win: -nl then -pl gives 2, where
        // a plain OR would give 3.
        if (option->mode != 0)
            flags = (flags & ~kStartModeMask) | (static_cast<uint32_t>(option->mode) << kStartModeShift);
        flags |= option->flags;
        i += count;
    }
    return flags;
}

}  // namespace kiso::tvapp
