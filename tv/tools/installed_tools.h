// The suite's companion tools as their installers register them, and the
// DVD-RAM recording check that depends on one of them. Both the viewer and
// the timer ask; each keeps the DVD-RAM answer for the rest of its run.
#pragma once

#include <string>

namespace kiso::tvapp {

// Tools by number: 1 the media library, 2 the video editor, 3 the DVD
// editing tool, 4 the disc writer. 1 with the program's path when the tool's
// "KQC_Program_Path" and "KQC_Program_EXE" name an existing file, else 0
// with the path empty.
int GetToolProgram(int tool, std::string& path);

// 1 when DVD-RAM recording is offered: HKLM Common "useDR" is non-zero, the
// DVD editing tool is installed and "VrClient.so" lies in the suite's
// program folder (AppPath "APP_PATH"); else 0. The files are looked at on
// every call; the settings store reads "useDR" once per process.
int IsDvdRamRecordingAvailable();

}  // namespace kiso::tvapp
