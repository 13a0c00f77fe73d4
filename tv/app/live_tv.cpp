/*
 * Runs the TV engine's context for live preview, recording to disk and still pictures. SetWindows
 * and SetTuning merely store values, which take effect the next time OpenCapture starts capture
 * and sets input and channel. StartLive then adds preview, StartRecord adds disk capture, and
 * StopLive undoes these in reverse. The handle, windows, bit rate and capture size code sit in the
 * shared EngineState, while tuning, input mode and the recording flag belong to the object.
 */
#include "tv/app/live_tv.h"

#include <algorithm>
#include <vector>

#include "tv/app/deinterlace_still_filter.h"
#include "tv/app/dib_bitmap.h"
#include "tv/app/settings_store.h"

namespace kiso::tvapp {

namespace {

int ThumbnailCount() { return static_cast<int>(CSettingsStore::Get(values::THUMBNAIL_COUNT)); }

}  // namespace

CLiveTV::CLiveTV() { State().capture_size_code = 1; }

CLiveTV::~CLiveTV() { CLiveTV::Uninitialize(); }

int CLiveTV::SetWindows(TVAPI_HWND owner, TVAPI_HWND notify) {
    State().owner_window = owner;
    State().notify_window = notify;
    return 0;
}

int CLiveTV::Uninitialize() {
    EngineState& s = State();
    // With no handle there is nothing to close, which counts as success. If the engine refuses,
    // handle and windows stay set, so the call can be repeated.
    if (!s.handle) return 1;
    if (!Ok(UnintializeTVAPI(s.handle))) return 0;
    s.handle = nullptr;
    s.owner_window = 0;
    s.notify_window = 0;
    return 1;
}

int CLiveTV::SizeCodeOfKind(int kind) {
    switch (kind) {
    case 1: return 2;
    case 3: return 1;
    case 5: return 0;
    default: return kind;
    }
}

void CLiveTV::SetTuning(int tuning, int display, int input_kind, int size_kind) {
    tuning_ = tuning;
    display_ = display;
    // Other size kinds leave the capture size code alone, and a negative result from InputModeOf
    // keeps the previous input mode.
    if (size_kind == 1 || size_kind == 3 || size_kind == 5) State().capture_size_code = SizeCodeOfKind(size_kind);
    if (int mode = InputModeOf(input_kind, tuning); mode >= 0) input_mode_ = mode;
}

int CLiveTV::GetCaptureSizeCode(int width, int height) {
    if (width == 352 || width == 360) return height == 480 ? 5 : 1;
    if (width == 720) return 2;
    return 0;
}

bool CLiveTV::OpenCapture() {
    EngineState& s = State();
    if (!Ok(InitTVCapture(s.handle, s.owner_window, s.capture_size_code, 1))) return false;
    Surroundings().LcdSetInputMode(input_mode_);
    Ok(SetInputMode(s.handle, input_mode_));
    // The engine gets the display number and the last two digits of the tuning: 113 is passed as
    // 13.
    Ok(SetChannel(s.handle, display_, tuning_ % 100));
    return true;
}

int CLiveTV::StartLive() {
    if (!OpenCapture()) return 0;
    if (Ok(StartPreview(State().handle))) return 1;
    CloseTVCapture(State().handle);
    return 0;
}

int CLiveTV::StopLive() {
    TVAPI_CONTEXT h = State().handle;
    // Recording is ended first; if that fails, preview and capture are left running.
    if (recording_ && !Ok(StopCaptureToHDD(h, ThumbnailCount(), 2))) return 0;
    if (!Ok(StopPreview(h))) {
        CloseTVCapture(h);
        return 0;
    }
    return Ok(CloseTVCapture(h)) ? 1 : 0;
}

int CLiveTV::StartRecord(const char* file, int quality) {
    int row = quality == 1 ? 0 : quality == 4 ? 1 : quality == 7 ? 2 : -1;
    if (row < 0 || !file) return 0;
    StreamCfgRow table[kStreamCfgRows];
    if (!CSettingsStore::GetStreamCfg(table)) return 0;
    const StreamCfgRow& r = table[row];
    EngineState& s = State();
    s.video_kbps = r.video_kbps;
    s.capture_size_code = GetCaptureSizeCode(r.width, r.height);
    // Capture has to be closed and opened again for the new size code to reach InitTVCapture.
    CLiveTV::StopLive();
    if (!OpenCapture()) return 0;
    if (!Ok(StartCaptureToHDD(s.handle, file, r.video_kbps, r.audio_kbps, 2, s.capture_size_code,
                              static_cast<int32_t>(CSettingsStore::GetCaptureExtraFlag()))))
        return 0;
    recording_ = true;
    file_name_ = file;
    return 1;
}

int CLiveTV::StopRecord(int stay_stopped) {
    if (!Ok(StopCaptureToHDD(State().handle, ThumbnailCount(), 2))) return 0;
    // Cleared before StopLive, which would otherwise stop the disk capture a second time.
    recording_ = false;
    CLiveTV::StopLive();
    if (!stay_stopped) return CLiveTV::StartLive();
    return 1;
}

int CLiveTV::CaptureStill(const char* bitmap_file) {
    if (!bitmap_file) return 0;
    TVAPI_CONTEXT h = State().handle;
    int32_t width = 0, height = 0, bits = 0;
    if (!Ok(GetPictureSize(h, &width, &height, &bits))) return 0;
    if (width <= 0 || height <= 0 || width > DibSection::kMaxSide || height > DibSection::kMaxSide || bits <= 0 ||
        bits > 32)
        return 0;
    const size_t size = static_cast<size_t>(bits / 8) * static_cast<size_t>(width) * static_cast<size_t>(height);
    if (size == 0 || size > INT32_MAX) return 0;
    // The bitmap reads whole rows of 24 or 32 bits; the buffer holds at
    // least that much whatever depth the engine gives.
    const size_t dib_bytes = static_cast<size_t>(bits == 32 ? 4 : 3) * static_cast<size_t>(width);
    // At 720 x 480 and 16 bits the size is 691200 bytes, but 24-bit rows need 2160 * 480 =
    // 1036800, so the larger amount is allocated.
    const size_t rows_bytes = ((dib_bytes + 3) & ~size_t{3}) * static_cast<size_t>(height);
    std::vector<uint8_t> pixels(std::max(size, rows_bytes), 0);
    if (!Ok(GetStillPicture(h, pixels.data(), static_cast<int32_t>(size)))) return 0;
    CDibBitmap picture;
    if (!picture.CreateFromBits(width, height, bits, pixels.data())) return 0;
    if (CSettingsStore::Get(values::deinterlace)) {
        const int weight = static_cast<int>(CSettingsStore::GetCapDeinterlaceWeight());
        picture.ApplyFilter([weight](const DibHeader& header, const uint8_t* source, uint8_t* destination) {
            return DeinterlaceStillFilter(header, source, destination, weight);
        });
    }
    // Scaling comes after the filter, since blending neighbouring rows would mix the two fields.
    if (!picture.ResizeSmooth(640, 480)) return 0;
    return picture.SaveBmp(bitmap_file, 24) ? 1 : 0;
}

}  // namespace kiso::tvapp
