// Helpers the timer's dialogs share: their texts from the string table and
// the two kinds of box they show.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "platform/qt/message_box.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {

inline QString DialogText(uint32_t id) {
    const std::string_view s = TimerString(id);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// An information box captioned "確認", and a warning captioned "警告".
inline void DialogInform(QWidget* owner, uint32_t text) {
    qt::MessageBox(owner, std::string(TimerString(text)), std::string(TimerString(kMsgDoneCaption)),
                   qt::MB_OK | qt::MB_ICONASTERISK);
}
inline void DialogWarn(QWidget* owner, uint32_t text) {
    qt::MessageBox(owner, std::string(TimerString(text)), std::string(TimerString(kMsgWarningCaption)),
                   qt::MB_OK | qt::MB_ICONEXCLAMATION);
}

}  // namespace kiso::timer
