/* The TV engine API: the C interface of kisoapi.so. A caller opens a context
 * with InitializeTVAPIEx, passes the handle to every other call and closes
 * it with UnintializeTVAPI. Every result is one of the TVAPI_ codes below or
 * a code of the engine behind the context, passed through unchanged. */
#ifndef KISO_TV_KISOAPI_H
#define KISO_TV_KISOAPI_H

#include <stdint.h>

#include "kiso/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque context handle; never dereferenced by callers. */
typedef struct TVAPI_CONTEXT_tag* TVAPI_CONTEXT;
/* A window (an X11 window id or the viewer's own window token). */
typedef uintptr_t TVAPI_HWND;
/* A thread handle handed out by the channel scan. */
typedef uintptr_t TVAPI_HANDLE;

/* Context states. */
#define TVAPI_STATE_IDLE 0
/* The states are consecutive numbers, not bits: 3 is timeshift, not capture (1) plus surface (2),
   so compare with ==, never with a mask. */
#define TVAPI_STATE_CAPTURE 1
#define TVAPI_STATE_SURF 2
#define TVAPI_STATE_TIMESHIFT 3
#define TVAPI_STATE_FILEPLAY 4

/* Result codes. */
#define TVAPI_OK 0
#define TVAPI_E_NOTSUPPORTED 16
#define TVAPI_E_NOOUTPUT 17
#define TVAPI_E_NOHANDLE 18
#define TVAPI_E_RANGE 19
#define TVAPI_E_STATE 20
#define TVAPI_E_SWITCH 21
#define TVAPI_E_SURFSTATE 22
/* Codes are grouped in blocks of sixteen with gaps between them (16 to 22, 48 and 49, 96 and 97).
   Because engine codes also pass through unchanged, a caller has to accept values that are missing
   from this list. */
#define TVAPI_E_WRITE 48
#define TVAPI_E_READ 49
#define TVAPI_E_NOMEMORY 96
#define TVAPI_E_AUDIO 97
#define TVAPI_E_NOENGINE 255

/* Engine types. */
#define TVAPI_ENGINE_DSHOW 1
#define TVAPI_ENGINE_VRWRAPPER 2

/* Notification codes posted in wParam of the notification message. */
#define TVAPI_NOTIFY_VRRECEND 0x10000
/* Each notification code is one bit above the low 16 (bits 16, 24 and 25), so a handler that
   narrows wParam to 16 bits would see 0 for all three. */
#define TVAPI_NOTIFY_EJECTSTART 0x1000000
#define TVAPI_NOTIFY_EJECTEND 0x2000000
/* Unlike the three values above, this is a message number and not a wParam code. */
#define TVAPI_NOTIFY_DEFAULT_MESSAGE 0x400

/* The DVD-VR engine's value for a full disc (reason 161, detail 3). */
#define TVAPI_E_VR_DISCFULL 929

/* The still-picture format of the tiled surface: a bitmap information
 * header followed by four zero bytes. */
typedef struct TVAPI_SURF_FORMAT {
    /* The fields from here through biClrImportant take 40 bytes and reserved brings the struct to
       44, so sizeof is not the size of a plain bitmap information header. InitTVSurf takes the
       struct through a non-const pointer, so pass a writable copy, not a shared constant. */
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    /* The two 16-bit fields fill one 4-byte slot (offsets 12 and 14), which keeps biCompression at
       offset 16 without padding. */
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
    uint32_t reserved;
} TVAPI_SURF_FORMAT;

/* Range of one picture property. */
typedef struct TVAPI_PROPERTY_RANGE {
    int32_t minimum;
    int32_t maximum;
    int32_t step;
    int32_t defaultValue;
} TVAPI_PROPERTY_RANGE;

/* The record of SetEffect: {1, flag, flag, flag}. */
typedef struct TVAPI_EFFECT {
    /* Despite its name this holds the 1 of the pattern above, not the 16 bytes of sizeof. */
    int32_t size;
    int32_t flag1;
    int32_t flag2;
    int32_t flag3;
} TVAPI_EFFECT;

/* Recording information of a DVD-VR recording (SetRecInfo). */
typedef struct TVAPI_REC_INFO {
    char title[64];
    char text[64];
    /* Twenty bytes fit the format exactly: "2004:05:06:07:08:09" is 19 characters plus the
       terminating zero. A year of five digits would not fit. */
    char start[20]; /* "%Y:%m:%d:%H:%M:%S" */
    char end[20];
    /* Sixteen bits reach 65535 seconds, which is 18 h 12 min 15 s; a longer duration would wrap
       when stored. */
    uint16_t durationSeconds;
    uint16_t kind; /* 14 */
} TVAPI_REC_INFO;

/* Names of the audio devices (RegisterAudioDevice). */
typedef struct TVAPI_AUDIO_DEVICE_NAMES {
    /* Enumerated names have 64 bytes of room in tag_AUDIODEV_PARAM but 50 here, so a copy needs
       its own bound: 49 bytes and the zero. */
    char capture[50];
    char captureIn[50];
    char captureLineIn[50];
} TVAPI_AUDIO_DEVICE_NAMES;

/* One audio device as the mixer enumerates it: the name to give as a
 * device name, and a description for people. */
typedef struct tag_AUDIODEV_PARAM {
    char name[64];
    char description[128];
} tag_AUDIODEV_PARAM;

#ifdef __cplusplus
/* The sizes are fixed because caller and library are built separately and exchange these structs
   by pointer; a field added on one side would shift what the other reads. The recording
   information, for example, is 64 + 64 + 20 + 20 + 2 + 2 = 172 bytes with no padding. */
static_assert(sizeof(TVAPI_SURF_FORMAT) == 44, "surface format is 44 bytes");
static_assert(sizeof(TVAPI_PROPERTY_RANGE) == 16, "property range is 16 bytes");
static_assert(sizeof(TVAPI_EFFECT) == 16, "effect record is 16 bytes");
static_assert(sizeof(TVAPI_REC_INFO) == 172, "recording information is 172 bytes");
static_assert(sizeof(TVAPI_AUDIO_DEVICE_NAMES) == 150, "three 50-byte names");
/* C++ spells "any arguments" as an ellipsis, while C before C23 needs a named parameter in front
   of one and uses an empty list instead. Both forms give the same unmangled symbol, and neither
   lets the compiler check what is passed. */
#define TVAPI_ANY_ARGS ...
#else
#define TVAPI_ANY_ARGS
#endif

/* The error codes above are positive, so test a result against TVAPI_OK; a test for a negative
   value would miss them. */
typedef int32_t TVAPI_RESULT;

/* Context and engine. */
KISO_CAPI TVAPI_RESULT InitializeTVAPIEx(TVAPI_CONTEXT* out, intptr_t value, TVAPI_HWND window);
/* The handle is passed by value, so the caller's variable still holds the old value afterwards and
   must not be used again. The spelling is the exported symbol, and correcting it would break
   everything that binds the name. */
KISO_CAPI TVAPI_RESULT UnintializeTVAPI(TVAPI_CONTEXT ctx);
/* Here and in SwitchEngine the quality goes in as a pointer to 16-bit data, whereas SetRecQuality
   takes a plain 32-bit value. */
KISO_CAPI TVAPI_RESULT SetWrapperMode(TVAPI_CONTEXT ctx, int32_t engineType, int32_t ignored,
                                      const uint16_t* quality);
KISO_CAPI TVAPI_RESULT SwitchEngine(TVAPI_CONTEXT ctx, int32_t engineType, const uint16_t* quality);
/* The TVAPI_NOTIFY_ codes arrive in wParam of the message chosen here, so the number must differ
   from the other messages the window handles. */
KISO_CAPI TVAPI_RESULT SetNotification(TVAPI_CONTEXT ctx, TVAPI_HWND window, int32_t unused,
                                       uint32_t message);

/* Live capture. */
KISO_CAPI TVAPI_RESULT InitTVCapture(TVAPI_CONTEXT ctx, TVAPI_HWND owner, int32_t sizeCode, int32_t flag);
KISO_CAPI TVAPI_RESULT CloseTVCapture(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StartPreview(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT PausePreview(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StopPreview(TVAPI_CONTEXT ctx);
/* The audio rate is named in kilobits here but in bits per second in InitTimeShiftRecord: 224
   kbit/s is 224 in this call and 224000 in that one. */
KISO_CAPI TVAPI_RESULT StartCaptureToHDD(TVAPI_CONTEXT ctx, const char* file, int32_t videoKbps,
                                         int32_t audioKbps, int32_t kind, int32_t sizeCode,
                                         int32_t extraFlag);
KISO_CAPI TVAPI_RESULT StopCaptureToHDD(TVAPI_CONTEXT ctx, int32_t thumbnails, int32_t kind);

/* File play. */
KISO_CAPI TVAPI_RESULT InitFilePlay(TVAPI_CONTEXT ctx, const char* file, TVAPI_HWND owner, int32_t flag);
KISO_CAPI TVAPI_RESULT CloseFilePlay(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StartFilePlay(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT PauseFilePlay(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StopFilePlay(TVAPI_CONTEXT ctx);

/* Tiled surface. */
KISO_CAPI TVAPI_RESULT InitTVSurf(TVAPI_CONTEXT ctx, TVAPI_SURF_FORMAT* format);
KISO_CAPI TVAPI_RESULT CloseTVSurf(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StartTVSurf(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StopTVSurf(TVAPI_CONTEXT ctx);

/* Timeshift. */
KISO_CAPI TVAPI_RESULT InitTimeShiftRecord(TVAPI_CONTEXT ctx, const char* file, int32_t videoKbps,
                                           int32_t audioBps, int32_t kind, int32_t extraFlag);
/* The thumbnail and kind arguments belong to the close call here, while for a hard-disk capture
   they go to StopCaptureToHDD. */
KISO_CAPI TVAPI_RESULT CloseTimeShiftRecord(TVAPI_CONTEXT ctx, int32_t thumbnails, int32_t kind);
KISO_CAPI TVAPI_RESULT StartTimeShiftRecord(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StopTimeShiftRecord(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT InitTimeShiftPlay(TVAPI_CONTEXT ctx, const char* file, TVAPI_HWND owner, int32_t flag);
KISO_CAPI TVAPI_RESULT CloseTimeShiftPlay(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StartTimeShiftPlay(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT PauseTimeShiftPlay(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT StopTimeShiftPlay(TVAPI_CONTEXT ctx);

/* Input, channel, sound and picture. */
KISO_CAPI TVAPI_RESULT SetInputMode(TVAPI_CONTEXT ctx, int32_t mode);
/* As in the other getters, the value comes back through the pointer and the return value is only
   the result code, so check the code before using the value. */
KISO_CAPI TVAPI_RESULT GetInputMode(TVAPI_CONTEXT ctx, int32_t* mode);
/* The display channel comes first. KISO_GUIDEMGR_3 hands the same pair out in the opposite order,
   tuning channel first, and since both are int32_t a swap compiles without a warning. */
KISO_CAPI TVAPI_RESULT SetChannel(TVAPI_CONTEXT ctx, int32_t displayChannel, int32_t tuningChannel);
KISO_CAPI TVAPI_RESULT SetVoiceMode(TVAPI_CONTEXT ctx, int32_t mode);
/* The answer is a set of bits to be tested with a mask, while SetVoiceMode takes a single mode. */
KISO_CAPI TVAPI_RESULT GetAvailableVoiceMode(TVAPI_CONTEXT ctx, int32_t* bits);
KISO_CAPI TVAPI_RESULT Mute(TVAPI_CONTEXT ctx, int32_t on);
/* The last two arguments are a size, not a corner: a picture from (10, 20) to (330, 260) is passed
   as 10, 20, 320, 240. */
KISO_CAPI TVAPI_RESULT SetVideoWindowPos(TVAPI_CONTEXT ctx, int32_t x, int32_t y, int32_t width, int32_t height);
KISO_CAPI TVAPI_RESULT SetVisible(TVAPI_CONTEXT ctx, int32_t visible);
KISO_CAPI TVAPI_RESULT SetOwnerWindow(TVAPI_CONTEXT ctx, TVAPI_HWND window);
KISO_CAPI TVAPI_RESULT GetDuration(TVAPI_CONTEXT ctx, int64_t* duration);
KISO_CAPI TVAPI_RESULT GetPictureSize(TVAPI_CONTEXT ctx, int32_t* width, int32_t* height, int32_t* bitCount);
/* GetPictureSize gives the numbers for sizing the buffer: 720 by 480 at 24 bits needs 720 * 480 *
   3 = 1036800 bytes for the pixels alone. */
KISO_CAPI TVAPI_RESULT GetStillPicture(TVAPI_CONTEXT ctx, uint8_t* buffer, int32_t size);
KISO_CAPI TVAPI_RESULT GetPlayingPosition(TVAPI_CONTEXT ctx, int64_t* position);
/* The 64-bit position that GetPlayingPosition returns whole is split here into two halves.
   Position 5000000000 is high 1 and low 705032704; the low half is unsigned so that its top bit is
   not taken for a sign. */
KISO_CAPI TVAPI_RESULT SetPlayingPosition(TVAPI_CONTEXT ctx, uint32_t low, int32_t high, int32_t a, int32_t b);
KISO_CAPI TVAPI_RESULT SetPlayingSpeed(TVAPI_CONTEXT ctx, int32_t speed);
KISO_CAPI TVAPI_RESULT GetPlayingSpeed(TVAPI_CONTEXT ctx, int32_t* speed);
KISO_CAPI TVAPI_RESULT SetVideoProperty(TVAPI_CONTEXT ctx, int32_t property, int32_t value);
KISO_CAPI TVAPI_RESULT GetVideoProperty(TVAPI_CONTEXT ctx, int32_t property, int32_t* value);
KISO_CAPI TVAPI_RESULT GetVideoPropertyRange(TVAPI_CONTEXT ctx, int32_t property, TVAPI_PROPERTY_RANGE* range);
KISO_CAPI TVAPI_RESULT SetEffect(TVAPI_CONTEXT ctx, const TVAPI_EFFECT* effect);

/* Media, channels and frequencies. */
KISO_CAPI TVAPI_RESULT EjectMedia(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT SetChannelFrequecy(TVAPI_CONTEXT ctx, int32_t band, int32_t channel, int32_t frequency);
KISO_CAPI TVAPI_RESULT GetChannelFrequecy(TVAPI_CONTEXT ctx, int32_t band, int32_t channel, int32_t* frequency);
KISO_CAPI TVAPI_RESULT GetDefaultChannelFrequecy(TVAPI_CONTEXT ctx, int32_t band, int32_t channel,
                                                 int32_t* frequency);
KISO_CAPI TVAPI_RESULT LoadFrequencyTable(TVAPI_CONTEXT ctx);
KISO_CAPI TVAPI_RESULT SaveFrequencyTable(TVAPI_CONTEXT ctx);
/* The scan runs on a thread whose handle is returned, and its end is announced by endMessage. The
   found and count storage must therefore outlive this call, so locals of a function that returns
   before the message will not do. */
KISO_CAPI TVAPI_RESULT AutoTuningEx(TVAPI_CONTEXT ctx, int32_t* found, int32_t* count, int32_t band,
                                    TVAPI_HWND notifyWindow, uint32_t endMessage, TVAPI_HANDLE* thread,
                                    int32_t ignored);
KISO_CAPI TVAPI_RESULT CheckTunerHW(TVAPI_CONTEXT ctx, int32_t kind, void* ignored);
KISO_CAPI TVAPI_RESULT SetRecInfo(TVAPI_CONTEXT ctx, int32_t kind, const TVAPI_REC_INFO* info);
KISO_CAPI TVAPI_RESULT GetMediaRemain(TVAPI_CONTEXT ctx, int32_t* a, int32_t* b);
KISO_CAPI TVAPI_RESULT SetRecQuality(TVAPI_CONTEXT ctx, int32_t quality);
KISO_CAPI TVAPI_RESULT EnumDrives(TVAPI_CONTEXT ctx, uint32_t* mask);

/* Audio mixer and devices. */
KISO_CAPI TVAPI_RESULT SetRecordLevel(TVAPI_CONTEXT ctx, uint32_t level);
/* This call and the next take no context, so nothing in them ties the names to one open context. */
KISO_CAPI TVAPI_RESULT RegisterAudioDevice(const TVAPI_AUDIO_DEVICE_NAMES* names);
/* One call fills one record, selected by index, so a full list takes one call per device. */
KISO_CAPI TVAPI_RESULT EnumerateAudioDevices(tag_AUDIODEV_PARAM* device, int32_t index, int32_t* count);

/* Calls that do nothing and answer 0. */
KISO_CAPI TVAPI_RESULT InitializeTVAPI(TVAPI_ANY_ARGS);
/* A 0 from this group proves nothing was done: InitializeTVAPI also answers 0 without opening a
   context, so InitializeTVAPIEx is still required. */
KISO_CAPI TVAPI_RESULT RepaintVideo(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SelectDrive(TVAPI_ANY_ARGS);

/* Calls that are not supported and answer 16; they take any arguments. */
KISO_CAPI TVAPI_RESULT AutoTuning(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT BuildTimeShiftPlayEx(TVAPI_ANY_ARGS);
/* Since this answers 16, it does not stop a scan started with AutoTuningEx. */
KISO_CAPI TVAPI_RESULT CancelAutoTuning(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT CancelInitialize(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT CheckInputSignal(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT ClearFile(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT ClearRecStartTime(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT DisplayTitle(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetAudioBalance(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetAudioVolume(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetAutoTuneError(TVAPI_ANY_ARGS);
/* The getters in this group write no output, so a variable passed to one keeps its earlier
   content. */
KISO_CAPI TVAPI_RESULT GetChannel(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetCurrentMode(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetFileID(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetHWSupportVoiceMode(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetInitializeError(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetNotificationCode(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetOwnerWindow(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetRecordLevel(TVAPI_ANY_ARGS);
/* The 16 returned here is a result code, not one of the TVAPI_STATE_ values; a caller that needs
   the state has to track it. */
KISO_CAPI TVAPI_RESULT GetState(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetTelopFontSize(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetTitleFontSize(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetVideoWindowPos(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT GetVoiceMode(TVAPI_ANY_ARGS);
/* The Ex suffix does not tell which form works: InitializeTVAPIEx and AutoTuningEx are the real
   calls, but here the plain InitTVCapture is. */
KISO_CAPI TVAPI_RESULT InitTVCaptureEx(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT InitTimeShiftPlayEx(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT IsBoldTitle(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT IsD1(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT IsVisible(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT IsWide(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetAudioBalance(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetAudioVolume(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetBoldTitle(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetChannelVisible(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetD1(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetDispChannel(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetTelopFontSize(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetTitleBGColor(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetTitleFontSize(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT SetWide(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT StartCaptureToHDDEx(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT StartThumbnail(TVAPI_ANY_ARGS);
KISO_CAPI TVAPI_RESULT StopThumbnail(TVAPI_ANY_ARGS);

#ifdef __cplusplus
}
#endif

#endif /* KISO_TV_KISOAPI_H */
