// The timer's application object: one timer per machine by its named
// mutex, the operating mode chosen once at start-up, and the quality setter
// applied on the way.
#pragma once

#include <memory>

#include "platform/endpoint/endpoint.h"
#include "tv/app/named_mutex.h"

namespace kiso::timer {

inline constexpr int kModeNormal = 1;
inline constexpr int kModeNetworkRecorder = 2;

// 1 when HKLM Common "Model" is exactly "Cairn".
int IsCairnModel();
// The viewer's window by HKLM AppPath "APP_CLSNAME" and "APP_WNDNAME"
// (missing values are the suite's own; an empty title matches any); null
// when it is not there.
std::unique_ptr<endpoint::RemoteWindow> FindViewerWindow();
// The same, looking every 50 ms for at most timeout_ms.
std::unique_ptr<endpoint::RemoteWindow> WaitForViewerWindow(uint32_t timeout_ms);
// The programme-guide program's window by its own AppPath values; null when
// its class value is missing or empty.
std::unique_ptr<endpoint::RemoteWindow> FindGuideWindow();

// Calls SetHQ of KISO_QUALSET when the library and the export are there.
void ApplyQualitySetter();

class CKISO_TimerApp {
public:
    // 1 when this process is the timer and is to make its frame; 0 when
    // another timer runs (this one ends quietly).
    int InitInstance();
    int mode() const { return mode_; }

private:
    tvapp::CNamedMutex mutex_;
    int mode_ = kModeNormal;
};

}  // namespace kiso::timer
