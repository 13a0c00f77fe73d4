/*
 * Carries out engine calls for channels, picture, recording, playback and stills on one
 * CGraphManager. Public methods that use the graphs take mu_ and call one another while holding
 * it, so the mutex must let the same thread lock it again. A start or init call switches the
 * manager's mode first, since format, window, effects and voice go to the graph then in use;
 * choices kept in fields are sent again after each such switch. The channel scan works with
 * pointers to the manager, mu_ and scanStop_, so it has to end before the graphs are destroyed.
 */
#include "tv/api/dshow_engine.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/factory.h"
#include "platform/x11/x_window.h"
#include "tv/api/graph/still_picture.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::tvapi {

using com::Failed;
using com::Succeeded;

namespace {

// Crossbar routes.
constexpr int32_t kRouteTuner = 0, kRouteSVideo = 1, kRouteComposite = 2;
// A file name shorter than this is refused.
constexpr size_t kShortestFileName = 4;
// Timeshift playback waits for the recording this often, this long apart.
constexpr int kTimeShiftPlayTries = 3;
constexpr std::chrono::milliseconds kTimeShiftPlayPause{500};
// The position a playing file reports is this far ahead of its decoder.
constexpr int64_t kFilePlayLead = 3000000;
// The interlace filter's library, beside this one.
constexpr const char* kInterlaceLibrary = "CorvIPCnv.so";
// Where the channel number goes on a surface still.
constexpr int32_t kChannelRightMargin = 10, kChannelTop = 10;

// Null counts as unusable, so callers may pass the name unchecked. The length is in bytes: "a.m"
// has 3 and is refused, "a.mp" has 4 and passes.
bool FileNameUsable(const char* file) { return file && std::strlen(file) >= kShortestFileName; }

// The voice-mode bit as the board's TV audio mode; 0 for another bit.
int32_t TvAudioModeOf(int32_t bit) {
    // One bit at a time is accepted. A combination such as 3 falls to the default, and
    // SetVoiceMode turns that 0 into TVAPI_E_RANGE.
    switch (bit) {
        case 1: return kTvAudioLangA;
        case 2: return kTvAudioLangB;
        case 4: return kTvAudioLangC;
        case 8: return kTvAudioMono;
        case 16: return kTvAudioStereo;
        default: return 0;
    }
}

}  // namespace

// Failure is reported through error while the object still exists. graphManager_ is then null,
// which is the state the other methods answer with TVAPI_E_NOGRAPH. The first parameter is not
// used.
CDShowTVEngine::CDShowTVEngine(intptr_t, TVAPI_HWND window, int32_t* error, const DShowEngineDeps& deps)
    : CTVEngine(window, TVAPI_ENGINE_DSHOW), clock_(*deps.clock), scan_(*deps.clock) {
    // Stands in when the caller passes no error pointer, so the code below can write err without
    // checking.
    int32_t dummy = 0;
    int32_t& err = error ? *error : dummy;
    err = TVAPI_OK;
    if (window == 0) {
        err = TVAPI_E_NOHANDLE;
        return;
    }
    const TVAPI_DEVICE_NAMES names = ReadDeviceNames();
    try {
        graphManager_ = std::make_unique<CGraphManager>(clock_, deps.boardLibrary);
    } catch (const std::bad_alloc&) {
        err = TVAPI_E_NOMEMORY;
        return;
    }
    // Runs before Setup, so the filter class can already be created when the graphs are built.
    EnsureInterlaceFilter();
    OfferSoundDevicesAsRenderers();
    // These are bare pointers into the strings of names, which therefore has to live until Setup
    // has returned.
    const GraphDeviceNames graph_names = {names.tuner.c_str(), names.tvAudio.c_str(), names.videoCapture.c_str(),
                                          names.crossbar.c_str(), names.audioRenderer.c_str()};
    if (Failed(graphManager_->Setup(graph_names))) {
        // The build error has to be read before reset() destroys the manager that hands out the
        // capture graph. Without a capture graph, or with a build error of 0, the caller gets
        // TVAPI_E_SWITCH.
        const int32_t built = graphManager_->capture() ? graphManager_->capture()->build_error() : 0;
        graphManager_.reset();
        err = built != 0 ? built : TVAPI_E_SWITCH;
    }
}

CDShowTVEngine::~CDShowTVEngine() {
    // The scan ends after the channel it probes; then the graphs go.
    scanStop_ = true;
    // Joined before mu_ is taken: the scan was given this same mutex and may need it to finish its
    // channel, so waiting with it held could block both threads.
    scan_.Join();
    std::lock_guard hold(mu_);
    // Done here and not left to member destruction, which comes after this body: ipcnv_ still
    // holds the interlace filter's library while the graphs let go of their filters.
    graphManager_.reset();
}

void CDShowTVEngine::EnsureInterlaceFilter() {
    // Its load registers the class for as long as it stays loaded. When
    // another engine loaded it, this one holds it too, so that the first
    // to go does not take the class from the other's graphs; a class
    // registered otherwise is used as it is.
    const std::string folder = dynlib::ModuleDir(reinterpret_cast<const void*>(&MakeDShowEngine));
    // The folder is that of the module containing MakeDShowEngine, so the library is found beside
    // this one wherever the host program lies.
    const std::string path = folder + "/" + kInterlaceLibrary;
    // RTLD_NOLOAD yields a handle only if the library is already in the process, but that handle
    // counts as a reference and has to be closed. The lasting hold is the one OpenIn takes below.
    if (void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(loaded);
    } else if (com::CreateInstance<media::IBaseFilter>(CLSID_CorvaneIPCnv)) {
        return;
    }
    // Reached in two cases: the library is loaded already and gets one more holder, or the class
    // could not be created and the load is what registers it.
    ipcnv_.OpenIn(folder, kInterlaceLibrary);
}

// ---- inputs, channels, sound ----

int32_t CDShowTVEngine::SetInputMode(int32_t mode) {
    // Modes 0 and 3 both use the tuner route and differ in the tuner's input type, 0 or 1 for
    // cable; mode 1 is composite and mode 2 S-Video. A route already in place is not set again,
    // and inputMode changes only once the switch has succeeded.
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    CCaptureGraph* capture = graphManager_->capture();
    int32_t route = 0;
    if (Failed(capture->GetRoute(&route))) return TVAPI_E_WRITE;
    HRESULT hr = com::S_OK;
    switch (mode) {
        case 0:
        case 3:
            if (route != kRouteTuner) capture->Route(kRouteTuner);
            hr = capture->SetTunerInputType(mode == 3 ? 1 : 0);
            break;
        case 1:
            if (route != kRouteComposite) hr = capture->Route(kRouteComposite);
            break;
        case 2:
            if (route != kRouteSVideo) hr = capture->Route(kRouteSVideo);
            break;
        default:
            return TVAPI_E_WRITE;
    }
    if (Failed(hr)) return TVAPI_E_WRITE;
    inputMode = mode;
    // Connects the sound again if the graph is in preview. On the tiled surface the sound has to
    // stay off, so the call is left out.
    if (!surfMode) Mute(0);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::GetInputMode(int32_t* mode) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!mode) return TVAPI_E_NOOUTPUT;
    *mode = 0;
    // The answer comes from the capture graph, not from the stored inputMode. It reverses
    // SetInputMode: the tuner route with cable reported as 1 gives 3, and with another value gives
    // 0.
    CCaptureGraph* capture = graphManager_->capture();
    int32_t route = 0;
    if (Failed(capture->GetRoute(&route))) return TVAPI_E_READ;
    switch (route) {
        case kRouteTuner: {
            int32_t cable = 0;
            if (Failed(capture->IsTunerOnCable(&cable))) return TVAPI_E_READ;
            *mode = cable == 1 ? 3 : 0;
            return TVAPI_OK;
        }
        case kRouteSVideo: *mode = 2; return TVAPI_OK;
        case kRouteComposite: *mode = 1; return TVAPI_OK;
        default: return TVAPI_E_READ;
    }
}

int32_t CDShowTVEngine::SetChannel(int32_t display, int32_t tuning) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // The two numbers serve different ends: display is what GetSurfStillPicture draws on a still,
    // tuning is what the tuner receives. The display number is stored before tuning, channel only
    // after tuning has succeeded.
    displayChannel = display;
    if (Failed(graphManager_->TuneChannel(tuning))) return TVAPI_E_WRITE;
    channel = tuning;
    if (!surfMode) Mute(0);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::SetVoiceMode(int32_t bit) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    const int32_t tv_mode = TvAudioModeOf(bit);
    if (tv_mode == 0) return TVAPI_E_RANGE;
    // A refusal (timeshift recording) or failure keeps the modes as they were.
    if (graphManager_->mode() == GRAPH_MODE_TIMESHIFT_RECORD || Failed(graphManager_->SetVoiceMode(tv_mode)))
        return TVAPI_OK;
    // Bits 1, 2 and 4 are languages, 8 and 16 are mono and stereo. Each group has its own field,
    // so a language choice does not overwrite the stereo choice and both can be sent again when a
    // graph starts.
    if (bit <= 4) voiceModeBilingual = bit;
    else voiceModeStereo = bit;
    return TVAPI_OK;
}

int32_t CDShowTVEngine::GetAvailableVoiceMode(int32_t* bits) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!bits) return TVAPI_E_NOOUTPUT;
    *bits = 0;
    int32_t modes = 0;
    // The language flags lie four bits above the API's voice bits, so the shift lines them up:
    // languages A and C together come out as 1 + 4 = 5.
    if (Failed(graphManager_->GetAvailableVoiceModes(&modes))) return TVAPI_E_READ;
    *bits = (modes & (kTvAudioLangA | kTvAudioLangB | kTvAudioLangC)) >> 4;
    // Stereo and mono are reported only when no language is available. If both are, the result is
    // 16 + 8 = 24.
    if (*bits == 0) {
        if (modes & kTvAudioStereo) *bits |= 16;
        if (modes & kTvAudioMono) *bits |= 8;
    }
    return TVAPI_OK;
}

int32_t CDShowTVEngine::Mute(int32_t on) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // Only a request to turn the sound on, in preview and off the tiled surface, reaches the
    // graph. The others return TVAPI_OK and change nothing, which keeps the sound disconnected
    // after StartTVSurf has cut it.
    if (surfMode || on != 0 || graphManager_->mode() != GRAPH_MODE_PREVIEW) return TVAPI_OK;
    graphManager_->SetAudioConnected(1);
    return TVAPI_OK;
}

// ---- the video window ----

int32_t CDShowTVEngine::MoveVideo(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Takes no lock and does not test graphManager_; the caller must have done both.
    CTVGraph* g = graphManager_->VideoGraph();
    if (!g) return TVAPI_E_WRITE;
    const media::RECT where{x, y, width, height};
    return Succeeded(g->SetVideoPosition(&where)) ? TVAPI_OK : TVAPI_E_WRITE;
}

int32_t CDShowTVEngine::SetVideoWindowPos(int32_t x, int32_t y, int32_t width, int32_t height) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // Four zeros mean the whole owner window. Its size is asked from the X server and stored, so
    // with an 800 by 600 window the fields become 0, 0, 800, 600. A later resize of the window is
    // not followed until the next call.
    if (x == 0 && y == 0 && width == 0 && height == 0) {
        auto display = x11::XConnection::Open();
        if (!display || !display->WindowSize(static_cast<uint32_t>(ownerWindow), &width, &height))
            return TVAPI_E_WRITE;
    }
    videoX = x;
    videoY = y;
    videoWidth = width;
    videoHeight = height;
    // While the picture is hidden only the fields change, and SetVisible(1) moves it there later.
    // ShowAndRun relies on this to set the position before anything is shown.
    if (videoVisible) MoveVideo(x, y, width, height);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::SetVisible(int32_t visible) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    int32_t r = TVAPI_OK;
    if (visible) {
        r = MoveVideo(videoX, videoY, videoWidth, videoHeight);
    } else {
        // Hiding shrinks the picture to 16 by 16 and then, if that worked, to nothing. The stored
        // position is not touched, so the next show brings the picture back where it was.
        r = MoveVideo(0, 0, 16, 16);
        if (r == TVAPI_OK) r = MoveVideo(0, 0, 0, 0);
    }
    // Set before the result is tested, so the flag follows the request even if the move failed.
    videoVisible = visible ? 1 : 0;
    if (r != TVAPI_OK) return r;
    CTVGraph* g = graphManager_->VideoGraph();
    return g && Succeeded(g->ShowVideo(visible)) ? TVAPI_OK : TVAPI_E_WRITE;
}

int32_t CDShowTVEngine::SetOwnerWindow(TVAPI_HWND window) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // Kept even when there is no video graph yet. The start and init methods call this again after
    // SwitchMode to hand the window to the graph then in use.
    ownerWindow = window;
    if (CTVGraph* g = graphManager_->VideoGraph()) g->SetVideoOwner(static_cast<intptr_t>(window));
    return TVAPI_OK;
}

int32_t CDShowTVEngine::ApplySourceRect() {
    PixelCut cut{};
    if (int32_t r = ReadPixelCut(&cut); r != TVAPI_OK) return r;
    int32_t w = 0, h = 0;
    CTVGraph* g = graphManager_->VideoGraph();
    // Without a known picture size both sides count as 0, which makes percentage cuts 0 as well.
    if (!g || Failed(g->GetVideoSize(&w, &h))) w = h = 0;
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    // If either percentage is set, both axes use percentages and the pixel cuts are ignored. With
    // w = 720 and percentWidth = 25, each side loses 720 * 25 / 1000 = 18 pixels and 684 remain.
    if (cut.percentWidth != 0 || cut.percentHeight != 0) {
        // Tenths of a percent of the picture on each side.
        left = right = static_cast<int32_t>(static_cast<uint32_t>(w) * static_cast<uint32_t>(cut.percentWidth) / 1000u);
        top = bottom =
            static_cast<int32_t>(static_cast<uint32_t>(h) * static_cast<uint32_t>(cut.percentHeight) / 1000u);
    } else {
        left = cut.left;
        right = cut.right;
        // The base cut is added at the top only, and only when cutting by pixels.
        top = cut.baseTopCut + cut.top;
        bottom = cut.bottom;
    }
    // Clamping keeps the rectangle from going negative when the cuts exceed the picture: 400 left
    // and 400 right of 720 would leave -80 and give a width of 0.
    if (g)
        g->SetSourceRect(std::max(left, 0), std::max(top, 0), std::max(w - right - left, 0),
                         std::max(h - bottom - top, 0));
    return TVAPI_OK;
}

// ---- picture settings and effects ----

int32_t CDShowTVEngine::SetVideoProperty(int32_t property, int32_t value) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (property < 0 || property > 3) return TVAPI_E_RANGE;
    // Remembered so that ApplyVideoProperties can send it again to a newly started graph.
    videoProperty[property] = value;
    int32_t min = 0, max = 0, step = 0, fallback = 0, is_auto = 0;
    CCaptureGraph* capture = graphManager_->capture();
    capture->GetProcAmpRange(property, &min, &max, &step, &fallback, &is_auto);
    // Callers count from 0 whatever the driver's scale is: with a driver minimum of -50, a value
    // of 30 is sent as -20.
    capture->SetProcAmp(property, min + value, 0);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::GetVideoProperty(int32_t property, int32_t* value) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!value) return TVAPI_E_NOOUTPUT;
    *value = 0;
    if (property < 0 || property > 3) return TVAPI_E_RANGE;
    int32_t min = 0, max = 0, step = 0, fallback = 0, is_auto = 0, current = 0;
    CCaptureGraph* capture = graphManager_->capture();
    if (Failed(capture->GetProcAmpRange(property, &min, &max, &step, &fallback, &is_auto))) return TVAPI_E_READ;
    // The driver's value is turned back into the caller's scale by subtracting the minimum, so -20
    // with a minimum of -50 reads as 30.
    if (Failed(capture->GetProcAmp(property, &current, &is_auto))) return TVAPI_E_READ;
    *value = current - min;
    return TVAPI_OK;
}

int32_t CDShowTVEngine::GetVideoPropertyRange(int32_t property, TVAPI_PROPERTY_RANGE* range) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!range) return TVAPI_E_NOOUTPUT;
    *range = TVAPI_PROPERTY_RANGE{0, 0, 1, 0};
    if (property < 0 || property > 3) return TVAPI_E_RANGE;
    int32_t min = 0, max = 0, step = 0, fallback = 0, is_auto = 0;
    // The range is shifted to start at 0: a driver range of -50 to 50 with default 0 becomes 0 to
    // 100 with default 50. The step is given as 1, not the driver's. If the driver cannot tell,
    // the empty range set above stays and the call still succeeds.
    if (Succeeded(graphManager_->capture()->GetProcAmpRange(property, &min, &max, &step, &fallback, &is_auto)))
        *range = TVAPI_PROPERTY_RANGE{0, max - min, 1, fallback - min};
    return TVAPI_OK;
}

int32_t CDShowTVEngine::ApplyVideoProperties() {
    int32_t r = TVAPI_OK;
    // A value of -1 marks a property that was not set, and the board's own setting is left alone.
    // One failure does not stop the remaining properties from being sent.
    for (int32_t p = 0; p < 4; ++p)
        if (videoProperty[p] != -1 && SetVideoProperty(p, videoProperty[p]) != TVAPI_OK) r = TVAPI_E_WRITE;
    return r;
}

int32_t CDShowTVEngine::SetEffect(int32_t flag1, int32_t flag2, int32_t flag3) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    CTVGraph* g = graphManager_->VideoGraph();
    // Stored only once the graph has accepted it, so ApplyEffects does not repeat a refused value
    // after a mode switch.
    if (g && Succeeded(g->SetConversion(flag1))) effect1 = flag1;
    // The other two change nothing in this engine.
    effect2 = flag2;
    effect3 = flag3;
    return TVAPI_OK;
}

int32_t CDShowTVEngine::ApplyEffects(bool conversionOnly) {
    if (CTVGraph* g = graphManager_->VideoGraph()) g->SetConversion(effect1);
    (void)conversionOnly;  // the other two effects change nothing
    return TVAPI_OK;
}

// ---- preview, recording, surface ----

HRESULT CDShowTVEngine::CaptureFormat(int32_t width, int32_t height) {
    CCaptureGraph* capture = graphManager_->capture();
    if (HRESULT hr = capture->SetCaptureFormat(width, height); Failed(hr)) return hr;
    // A DirectShow format is agreed when pins connect, so the video path has to be connected again
    // for the new size to take effect.
    return capture->ReconnectVideo();
}

int32_t CDShowTVEngine::ShowAndRun() {
    // Hidden first, so the steps below, which may change size, cut and colours, are not seen.
    // SetVideoWindowPos then only stores the position, and SetVisible(1) at the end applies it.
    SetVisible(0);
    if (SetVideoWindowPos(videoX, videoY, videoWidth, videoHeight) != TVAPI_OK) return TVAPI_E_START;
    if (ApplySourceRect() != TVAPI_OK) return TVAPI_E_START;
    ApplyVideoProperties();
    ApplyEffects(false);
    // Stereo goes first and the language second, so the language is the last mode the graph
    // receives. A successful first call also stores 16 in voiceModeStereo.
    SetVoiceMode(16);
    SetVoiceMode(voiceModeBilingual);
    const HRESULT hr = graphManager_->Run();
    // The picture is shown even if Run failed; the result reported is that of Run alone.
    SetVisible(1);
    return Succeeded(hr) ? TVAPI_OK : TVAPI_E_START;
}

int32_t CDShowTVEngine::InitTVCapture(TVAPI_HWND owner, int32_t, int32_t) {
    std::lock_guard hold(mu_);
    if (owner == 0) return TVAPI_E_NOHANDLE;
    // Only remembers the window. The graph receives it later, when StartPreview or
    // StartCaptureToHDD passes ownerWindow to SetOwnerWindow.
    ownerWindow = owner;
    return TVAPI_OK;
}

int32_t CDShowTVEngine::StartPreview() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // The mode has to be switched first, since the format and the owner window go to the graphs
    // this mode uses.
    if (Failed(graphManager_->SwitchMode(GRAPH_MODE_PREVIEW))) return TVAPI_E_START;
    if (Failed(CaptureFormat(720, 480))) return TVAPI_E_START;
    if (SetOwnerWindow(ownerWindow) != TVAPI_OK) return TVAPI_E_START;
    return ShowAndRun();
}

int32_t CDShowTVEngine::StopPreview() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    return Succeeded(graphManager_->Stop(0)) ? TVAPI_OK : TVAPI_E_STOP;
}

int32_t CDShowTVEngine::StartCaptureToHDD(const char* file, int32_t videoKbps, int32_t, int32_t, int32_t,
                                          int32_t) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!file) return TVAPI_E_NOOUTPUT;
    // The recording file is named before the switch to record mode. A name that is too short gives
    // TVAPI_E_START, while a null one has already given TVAPI_E_NOOUTPUT.
    if (!FileNameUsable(file) || Failed(graphManager_->SetRecordFile(file))) return TVAPI_E_START;
    if (Failed(graphManager_->SwitchMode(GRAPH_MODE_HDD_RECORD))) return TVAPI_E_START;
    TVAPI_STREAM_CFG cfg;
    // The requested bit rate selects a stream configuration, and its size and rate go to the
    // encoder. The capture format below stays 720 by 480 whichever configuration was selected.
    FindStreamCfg(&cfg, true, videoKbps);
    const TVAPI_MPEG_PARAM param = MakeMpegParam(cfg.width, cfg.height, cfg.videoKbps);
    if (Failed(graphManager_->capture()->SetMpegParam(&param))) return TVAPI_E_START;
    if (Failed(CaptureFormat(720, 480))) return TVAPI_E_START;
    if (SetOwnerWindow(ownerWindow) != TVAPI_OK) return TVAPI_E_START;
    return ShowAndRun();
}

int32_t CDShowTVEngine::StopCaptureToHDD(int32_t, int32_t) { return StopPreview(); }

int32_t CDShowTVEngine::InitTVSurf(TVAPI_SURF_FORMAT* format) {
    std::lock_guard hold(mu_);
    if (!format) return TVAPI_E_NOOUTPUT;
    *format = TVAPI_SURF_FORMAT{};
    format->biSize = 40;
    format->biWidth = surfWidth;
    format->biHeight = surfHeight;
    format->biPlanes = 1;
    format->biBitCount = static_cast<uint16_t>(surfBitCount);
    // Bytes per pixel are worked out first, then multiplied by the area: 24 bits at 640 by 480
    // gives 3 * 480 * 640 = 921600 bytes. Rows are not padded.
    format->biSizeImage = static_cast<uint32_t>(surfBitCount / 8 * surfHeight * surfWidth);
    // From here on until CloseTVSurf, channel and input changes leave the sound alone and stills
    // keep the snapshot buffering on. No graph is needed for this call.
    surfMode = 1;
    return TVAPI_OK;
}

int32_t CDShowTVEngine::CloseTVSurf() {
    std::lock_guard hold(mu_);
    // Only clears the flag. Sound cut by StartTVSurf comes back with the next SetChannel,
    // SetInputMode or Mute(0) made in preview mode.
    surfMode = 0;
    return TVAPI_OK;
}

int32_t CDShowTVEngine::StartTVSurf() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (Failed(graphManager_->SwitchMode(GRAPH_MODE_PREVIEW))) return TVAPI_E_START;
    if (Failed(CaptureFormat(surfWidth, surfHeight))) return TVAPI_E_START;
    // The surface is fed from snapshots, so the video window stays hidden and the sound is cut.
    // Buffering is turned on before Run, so that pictures can be kept from the start.
    if (SetVisible(0) != TVAPI_OK) return TVAPI_E_START;
    if (Failed(graphManager_->SetAudioConnected(0))) return TVAPI_E_START;
    if (Failed(graphManager_->capture()->SetSnapshotBuffering(1))) return TVAPI_E_START;
    ApplyVideoProperties();
    ApplyEffects(false);
    return Succeeded(graphManager_->Run()) ? TVAPI_OK : TVAPI_E_START;
}

int32_t CDShowTVEngine::StopTVSurf() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    graphManager_->capture()->SetSnapshotBuffering(0);
    return Succeeded(graphManager_->Stop(0)) ? TVAPI_OK : TVAPI_E_STOP;
}

// ---- stills ----

bool CDShowTVEngine::PlayMode() const {
    // Without a manager the mode counts as 0.
    const int32_t mode = graphManager_ ? graphManager_->mode() : 0;
    return mode == GRAPH_MODE_TIMESHIFT_PLAY || mode == GRAPH_MODE_FILE_PLAY;
}

void CDShowTVEngine::KeepSnapshots() {
    // Called while a play graph is being prepared, before it runs, so that a picture which passes
    // once is not missed. The caller must have checked graphManager_.
    if (CTVGraph* g = graphManager_->VideoGraph()) g->SetSnapshotBuffering(1);
}

int32_t CDShowTVEngine::GetStillPicture(uint8_t* buffer, int32_t size) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!buffer) return TVAPI_E_NOOUTPUT;
    if (size <= 0) return TVAPI_E_READ;
    // The snapshot goes into a buffer of its own first, so a failed one leaves the caller's memory
    // as it was.
    std::vector<uint8_t> picture;
    try {
        picture.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return kEngineOutOfMemory;
    }
    CTVGraph* g = graphManager_->VideoGraph();
    // On the tiled surface and in the play graphs the snapshot buffering
    // stays on (a paused picture passes the filter only once).
    if (!g || Failed(g->GetSnapshot(picture.data(), size, surfMode == 0 && !PlayMode()))) return TVAPI_E_READ;
    std::memcpy(buffer, picture.data(), picture.size());
    return TVAPI_OK;
}

int32_t CDShowTVEngine::GetPictureSize(int32_t* width, int32_t* height, int32_t* bitCount) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!width || !height || !bitCount) return TVAPI_E_NOOUTPUT;
    CTVGraph* g = graphManager_->VideoGraph();
    return g && Succeeded(g->GetSnapshotSize(width, height, bitCount)) ? TVAPI_OK : TVAPI_E_READ;
}

int32_t CDShowTVEngine::GetSurfStillPicture(uint8_t* buffer, int32_t size) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!buffer) return TVAPI_E_NOOUTPUT;
    // Cleared up front, so a failed still leaves zeros and not an older picture.
    if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    if (int32_t r = GetStillPicture(buffer, size); r != TVAPI_OK) return r;
    // The dimensions are looked up from the byte count alone. A size that matches no known still
    // is returned as a plain picture without the channel number, and counts as success.
    const StillSize* still = StillSizeByPictureBytes(static_cast<size_t>(size));
    if (!still) return TVAPI_OK;
    // Stays empty if the tuner does not answer, which lets the drawing tell an unknown source from
    // a known one.
    std::optional<int32_t> on_cable;
    int32_t cable = 0;
    if (Succeeded(graphManager_->capture()->IsTunerOnCable(&cable))) on_cable = cable;
    ChannelFont font;
    DrawChannelNumber(buffer, still->width, still->height, surfWidth - kChannelRightMargin, kChannelTop,
                      displayChannel, on_cable, font);
    return TVAPI_OK;
}

// ---- durations, positions, speed ----

int32_t CDShowTVEngine::GetDuration(int64_t* duration) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!duration) return TVAPI_E_NOOUTPUT;
    *duration = 0;
    if (graphManager_->mode() == GRAPH_MODE_PREVIEW) return TVAPI_E_READ;
    if (Failed(graphManager_->GetLength(duration))) return TVAPI_E_READ;
    // Before the recording's start tick the time has not begun.
    if (*duration < 0) *duration = 0;
    return TVAPI_OK;
}

int32_t CDShowTVEngine::SetPlayingPosition(uint32_t low, int32_t high, int32_t a, int32_t b) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // Both halves are joined as unsigned values, so the top bit of low cannot spread into the
    // upper half: high = 1 and low = 0 make 4294967296.
    const int64_t position = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    const int32_t mode = graphManager_->mode();
    // In the other modes the request is ignored and still answered with TVAPI_OK.
    if (mode == GRAPH_MODE_TIMESHIFT_PLAY || mode == GRAPH_MODE_FILE_PLAY) graphManager_->Seek(position, a, b);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::GetPlayingPosition(int64_t* position) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!position) return TVAPI_E_NOOUTPUT;
    *position = 0;
    const int32_t mode = graphManager_->mode();
    if (mode != GRAPH_MODE_TIMESHIFT_RECORD && mode != GRAPH_MODE_TIMESHIFT_PLAY && mode != GRAPH_MODE_FILE_PLAY)
        return TVAPI_E_READ;
    if (Failed(graphManager_->GetPosition(position))) return TVAPI_E_READ;
    // A position of 0 stays 0, so a file that has not begun does not appear to be ahead. Otherwise
    // 10000000 is reported as 13000000.
    if (mode == GRAPH_MODE_FILE_PLAY && *position != 0) *position += kFilePlayLead;
    return TVAPI_OK;
}

int32_t CDShowTVEngine::SetPlayingSpeed(int32_t speed) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    return Succeeded(graphManager_->SetSpeed(speed)) ? TVAPI_OK : TVAPI_E_READ;
}

int32_t CDShowTVEngine::GetPlayingSpeed(int32_t* speed) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!speed) return TVAPI_E_NOOUTPUT;
    return Succeeded(graphManager_->GetSpeed(speed)) ? TVAPI_OK : TVAPI_E_READ;
}

// ---- file play and timeshift ----

int32_t CDShowTVEngine::InitFilePlay(const char* file, TVAPI_HWND owner, int32_t) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!file) return TVAPI_E_NOOUTPUT;
    if (owner == 0) return TVAPI_E_NOHANDLE;
    ownerWindow = owner;
    // The file is set before the switch to play mode. This method only prepares the graph;
    // StartFilePlay runs it and shows the picture.
    if (!FileNameUsable(file) || Failed(graphManager_->SetPlayFile(file))) return TVAPI_E_START;
    if (Failed(graphManager_->SwitchMode(GRAPH_MODE_FILE_PLAY))) return TVAPI_E_START;
    if (SetOwnerWindow(ownerWindow) != TVAPI_OK) return TVAPI_E_START;
    if (SetVideoWindowPos(videoX, videoY, videoWidth, videoHeight) != TVAPI_OK) return TVAPI_E_START;
    if (ApplySourceRect() != TVAPI_OK) return TVAPI_E_START;
    ApplyEffects(true);
    KeepSnapshots();
    return TVAPI_OK;
}

int32_t CDShowTVEngine::CloseFilePlay() {
    // Only hides the picture and does not stop the graph. SetVisible takes the lock and checks the
    // manager, and its result is not passed on.
    SetVisible(0);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::StartFilePlay() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // The picture is shown only once the graph runs, so a failed start leaves it hidden.
    if (Failed(graphManager_->Run())) return TVAPI_E_START;
    SetVisible(1);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::PauseFilePlay() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    return Succeeded(graphManager_->Pause()) ? TVAPI_OK : TVAPI_E_PAUSE;
}

int32_t CDShowTVEngine::InitTimeShiftRecord(const char* file, int32_t videoKbps, int32_t, int32_t, int32_t) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!file) return TVAPI_E_NOOUTPUT;
    if (!FileNameUsable(file) || Failed(graphManager_->SetTimeShiftFile(file))) return TVAPI_E_START;
    if (Failed(graphManager_->SwitchMode(GRAPH_MODE_TIMESHIFT_RECORD))) return TVAPI_E_START;
    TVAPI_STREAM_CFG cfg;
    FindStreamCfg(&cfg, false, videoKbps);
    const TVAPI_MPEG_PARAM param = MakeMpegParam(cfg.width, cfg.height, cfg.videoKbps);
    CCaptureGraph* capture = graphManager_->capture();
    if (Failed(capture->SetMpegParam(&param))) return TVAPI_E_START;
    ApplyVideoProperties();
    ApplyEffects(false);
    // Sent straight to the capture graph, because SetVoiceMode refuses changes in timeshift record
    // mode, which is already in force here.
    capture->SetTVAudioMode(kTvAudioStereo);
    capture->SetTVAudioMode(kTvAudioLangC);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::StartTimeShiftRecord() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    return Succeeded(graphManager_->Run()) ? TVAPI_OK : TVAPI_E_START;
}

int32_t CDShowTVEngine::StopTimeShiftRecord() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    return Succeeded(graphManager_->Stop(1)) ? TVAPI_OK : TVAPI_E_STOP;
}

int32_t CDShowTVEngine::InitTimeShiftPlay(const char*, TVAPI_HWND owner, int32_t) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (owner == 0) return TVAPI_E_NOHANDLE;
    ownerWindow = owner;
    bool switched = false;
    // Each failed try is followed by the pause, the last one included, so giving up takes three
    // pauses, about 1.5 seconds. mu_ is held all that time and other calls on the engine wait.
    for (int attempt = 0; attempt < kTimeShiftPlayTries && !switched; ++attempt) {
        switched = Succeeded(graphManager_->SwitchMode(GRAPH_MODE_TIMESHIFT_PLAY));
        if (!switched) clock_.Sleep(kTimeShiftPlayPause);
    }
    if (!switched) return TVAPI_E_START;
    if (SetOwnerWindow(ownerWindow) != TVAPI_OK) return TVAPI_E_START;
    if (SetVideoWindowPos(videoX, videoY, videoWidth, videoHeight) != TVAPI_OK) return TVAPI_E_START;
    if (ApplySourceRect() != TVAPI_OK) return TVAPI_E_START;
    ApplyEffects(true);
    KeepSnapshots();
    // The mode is now timeshift play, so SetVoiceMode no longer refuses. Stereo or mono goes first
    // and the language last, the same order as in ShowAndRun, but with the stored stereo choice.
    SetVoiceMode(voiceModeStereo);
    SetVoiceMode(voiceModeBilingual);
    return TVAPI_OK;
}

// ---- the frequency table ----

namespace {

// Band 0 terrestrial, 3 cable, as the table's cable flag; -1 otherwise.
int32_t TableBand(int32_t band) { return band == kScanBandTerrestrial ? 0 : band == kScanBandCable ? 1 : -1; }

}  // namespace

int32_t CDShowTVEngine::LoadFrequencyTable(const char* iniPath) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!iniPath) return TVAPI_E_NOOUTPUT;
    graphManager_->frequency_table().Load(iniPath);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::SaveFrequencyTable(const char* iniPath) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!iniPath) return TVAPI_E_NOOUTPUT;
    if (Failed(graphManager_->frequency_table().Save(iniPath))) return TVAPI_E_WRITE;
    // The board call reports success as nonzero, unlike the HRESULT above. If it fails, the file
    // has already been written.
    return graphManager_->capture()->board().SyncSettingsPCToTV() != 0 ? TVAPI_OK : TVAPI_E_WRITE;
}

int32_t CDShowTVEngine::ResetFrequencyTable() {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // The argument is the cable flag as TableBand gives it: 0 for the terrestrial table, 1 for
    // cable.
    graphManager_->frequency_table().Reset(0);
    graphManager_->frequency_table().Reset(1);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::SetChannelFrequecy(int32_t band, int32_t channel_number, int32_t frequency) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    // The caller's band becomes the table's cable flag, so the cable band gives 1. A band that is
    // neither of the two gives -1 and is refused before the table is touched.
    const int32_t cable = TableBand(band);
    if (cable < 0) return TVAPI_E_RANGE;
    if (Failed(graphManager_->frequency_table().Set(cable, channel_number, frequency))) return TVAPI_E_WRITE;
    if (!surfMode) Mute(0);
    return TVAPI_OK;
}

int32_t CDShowTVEngine::GetChannelFrequecy(int32_t band, int32_t channel_number, int32_t* frequency) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!frequency) return TVAPI_E_NOOUTPUT;
    *frequency = 0;
    const int32_t cable = TableBand(band);
    if (cable < 0) return TVAPI_E_RANGE;
    return Succeeded(graphManager_->frequency_table().Get(cable, channel_number, frequency)) ? TVAPI_OK
                                                                                            : TVAPI_E_READ;
}

int32_t CDShowTVEngine::GetDefaultChannelFrequecy(int32_t band, int32_t channel_number, int32_t* frequency) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!frequency) return TVAPI_E_NOOUTPUT;
    *frequency = 0;
    const int32_t cable = TableBand(band);
    if (cable < 0) return TVAPI_E_RANGE;
    return Succeeded(graphManager_->frequency_table().GetDefault(cable, channel_number, frequency))
               ? TVAPI_OK
               : TVAPI_E_READ;
}

int32_t CDShowTVEngine::QueryYCSeparation(int32_t* found) {
    std::lock_guard hold(mu_);
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    if (!found) return TVAPI_E_NOOUTPUT;
    return graphManager_->capture()->board().Is3DYCGRAvailable(found) != 0 ? TVAPI_OK : TVAPI_E_READ;
}

// ---- the channel scan ----

int32_t CDShowTVEngine::AutoTuningEx(TVAPI_CONTEXT, int32_t* found, int32_t* count, int32_t band,
                                     TVAPI_HWND notify, uint32_t endMessage, TVAPI_HANDLE* thread, int32_t) {
    // The wait for a previous scan leaves the engine free, so that scan
    // can finish its channels.
    ScanRecord record;
    // The record holds bare pointers to the manager, the lock and the stop flag, and to the
    // caller's buffer and count. The engine's own stay valid because the destructor joins the scan
    // first; the caller must keep found and count alive until the scan ends.
    record.manager = graphManager_.get();
    record.buffer = found;
    record.count = count;
    record.band = band;
    record.notify = static_cast<msg::WindowId>(notify);
    record.end_message = endMessage;
    record.lock = &mu_;
    record.stop = &scanStop_;
    const int32_t r = scan_.Start(record);
    // The handle is the address of scan_, not a system thread handle, so it has no meaning once
    // the engine is destroyed. It is written only if the scan started.
    if (r == TVAPI_OK && thread) *thread = reinterpret_cast<TVAPI_HANDLE>(&scan_);
    return r;
}

int32_t CDShowTVEngine::ScanChannels(const ScanRecord& record) {
    // Checks for a manager but takes no lock here; the record carries a pointer to the lock for
    // the scan to use.
    if (!graphManager_) return TVAPI_E_NOGRAPH;
    return CChannelScan::ScanChannels(record);
}

std::unique_ptr<CTVEngine> MakeDShowEngine(intptr_t value, TVAPI_HWND window, int32_t* error,
                                           const DShowEngineDeps& deps) {
    // An engine comes back even if its setup failed, so the caller has to look at error and not at
    // the pointer.
    return std::make_unique<CDShowTVEngine>(value, window, error, deps);
}

}  // namespace kiso::tvapi
