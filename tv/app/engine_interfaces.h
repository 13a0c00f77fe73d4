// The abstract operations of the viewer's engine classes, in the order of
// their slots. Every operation answers 1 for success and 0 for failure.
#pragma once

#include <cstdint>

#include "tv/kisoapi.h"

namespace kiso::tvapp {

// The declaration order is the slot order, so a method put in the middle moves every later slot;
// callers and implementers must then be rebuilt together.
class ILiveTV {
public:
    virtual ~ILiveTV() = default;
    virtual int SetWindows(TVAPI_HWND owner, TVAPI_HWND notify) = 0;
    virtual int Uninitialize() = 0;
    virtual int StartLive() = 0;
    virtual int StopLive() = 0;
    virtual int StartRecord(const char* file, int quality) = 0;
    virtual int StopRecord(int stay_stopped) = 0;
    virtual int CaptureStill(const char* bitmap_file) = 0;
};

// Position and duration come back through the pointer, which leaves the return value free to tell
// success from failure.
class IFilePlay {
public:
    virtual ~IFilePlay() = default;
    virtual int SetFileName(const char* file) = 0;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int Play() = 0;
    virtual int Pause() = 0;
    virtual int Stop() = 0;
    virtual int SetPosition(int64_t position) = 0;
    virtual int GetPosition(int64_t* position) = 0;
    virtual int GetDuration(int64_t* duration) = 0;
};

class IRecThumbView {
public:
    virtual ~IRecThumbView() = default;
    virtual int ScanFolder(const char* folder) = 0;
    virtual int StartThumbView() = 0;
    virtual int StopThumbView() = 0;
    virtual int SetThumbDisplayType(int type) = 0;
    // Answers a path instead of 1 or 0. OnThumbnailChosen takes null or an empty string to mean
    // there is nothing to open, and copies the text before it sends any further command.
    virtual const char* GetItemPath(int index) = 0;
    // The answer is a count, so 0 here can simply mean an empty list.
    virtual int GetItemCount() = 0;
    virtual int AdjustThumbView() = 0;
};

class ITileView {
public:
    virtual ~ITileView() = default;
    virtual int TileUnnamed1(int, int) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int AdjustView() = 0;
    virtual int TileUnnamed2(int, int) = 0;
    virtual int SetBackgroundImageFromResource(int a, int b) = 0;
    virtual int SetBackgroundImageFromFile(const char* file) = 0;
    virtual int ChangeDisplayType(int type) = 0;
    virtual int SetNextInterval(int ms) = 0;
};

class ITVAdjust {
public:
    virtual ~ITVAdjust() = default;
    virtual int SelectInput(int kind) = 0;
    virtual int SetVoiceMode(int mode) = 0;
    // Takes the tuning number as well as the display number; the two are separate values, as the
    // channel lookup in OnTileClicked shows.
    virtual int SetChannel(int tuning, int display) = 0;
    virtual int AdjustUnnamed(int) = 0;
    // Takes a width and height, not the right and bottom edges that the frame's MoveResize takes:
    // a picture 640 wide at x 10 passes 640, not 650.
    virtual int SetVideoWindowPos(int x, int y, int width, int height) = 0;
    virtual int LoadPictureRanges() = 0;
};

class ITimeShift {
public:
    virtual ~ITimeShift() = default;
    virtual int SetFileName(const char* file) = 0;
    // The pointer carries no length, so caller and implementer must agree on the size of the
    // block.
    virtual int SetParams(const int32_t* block) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Play() = 0;
    virtual int Pause() = 0;
    virtual int ClearFile() = 0;
    virtual int SetPosition(int64_t position) = 0;
    virtual int GetPosition(int64_t* position) = 0;
    virtual int GetDuration(int64_t* duration) = 0;
};

}  // namespace kiso::tvapp
