/* The tiled multi-channel preview library: the start block, the channel
 * pairs and its MC calls. Results are COM-style (0 success, 0x80004005
 * failure). */
#pragma once

#include <stdint.h>

#include "tv/kisoapi.h"

/* One channel: the number shown to the user and the tuning channel (100
 * and above: a cable channel numbered value - 100). */
typedef struct MC_CHANNEL_PAIR {
    int32_t displayChannel;
    int32_t tuningChannel;
} MC_CHANNEL_PAIR;

#ifdef __cplusplus
static_assert(sizeof(MC_CHANNEL_PAIR) == 8, "a channel pair is 8 bytes");
#endif

typedef struct MCSTART_BLOCK {
    TVAPI_CONTEXT handle;
    TVAPI_SURF_FORMAT stillFormat;
    TVAPI_HWND viewWindow;
    int32_t windowed;        /* 0: borderless full screen while running */
    uint32_t displayType;
    int32_t liveUpdate;
    int32_t intervalMs;
    TVAPI_HWND notifyWindow; /* 0: the view window */
    uint32_t notifyMessage;  /* 0: no notifications */
    int32_t channelCount;
    const MC_CHANNEL_PAIR* channels;
    int32_t subclass;        /* nonzero: the library filters the view window's events */
} MCSTART_BLOCK;

KISO_CAPI int32_t MCStart(const MCSTART_BLOCK* block);
KISO_CAPI int32_t MCStop(void);
KISO_CAPI int32_t MCChangeDisplayType(uint32_t displayType);
KISO_CAPI int32_t MCSetChannelList(int32_t count, const MC_CHANNEL_PAIR* pairs);
KISO_CAPI int32_t MCSetNextInterval(int32_t milliseconds);
KISO_CAPI int32_t MCSetBackgroundColor(uint32_t colorref);
KISO_CAPI int32_t MCAdjustView(void);
KISO_CAPI int32_t MCRelayMessage(TVAPI_HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);
KISO_CAPI int32_t MCMove(int32_t value);
KISO_CAPI int32_t MCPause(int32_t value);
KISO_CAPI int32_t MCSetAnimate(int32_t value);
KISO_CAPI int32_t MCSetBackgroundImageFromFile(const char* file);
KISO_CAPI int32_t MCSetBackgroundImageFromResource(int32_t module, int32_t id);
KISO_CAPI int32_t MCSetBorder(int32_t a, int32_t b, int32_t c);
KISO_CAPI int32_t MCSwitchToFullScreen(void);
KISO_CAPI int32_t MCSwitchToWindow(void);
