// Helpers the timer's dialogs share: their texts from the string table, the
// reservation date-time text and the two kinds of box they show.
#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/qt/message_box.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {

inline QString DialogText(uint32_t id) {
    const std::string_view s = TimerString(id);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// "%04d%02d%02d%02d%02d" of a local time.
inline std::string ReservationDateTimeText(const std::tm& tm) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return buf;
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
