/*
 * Plays a recording through the process's TV engine and supplies the thumbnail view with the
 * recordings of a folder. For playback the order is SetFileName, Open, the transport and position
 * calls, then Close. For thumbnails ScanFolder fills the list, and StartThumbView hands over a
 * parameter block whose callback, FeedThumbView, gives out one recording per call. Both halves
 * take the engine handle or windows from the shared engine state.
 */
#include "tv/app/file_play.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace kiso::tvapp {

namespace fs = std::filesystem;

namespace {

bool IsMpg(const fs::path& p) {
    std::string ext = p.extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes outside ASCII may have as plain char. Upper-case .MPG files match too.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mpg";
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

CFilePlay::CFilePlay() {
    block_.notify_message = WM_KISO_THUMB_NOTIFY;
    block_.feed = &CFilePlay::FeedThumbView;
    // The block carries the object's raw address to the callback, so the object must neither move
    // nor go away while the view runs.
    block_.context = this;
}

int CFilePlay::SetFileName(const char* file) {
    // The name is only stored and reaches the engine at the next Open; null becomes an empty name.
    play_file_ = file ? file : "";
    return 1;
}

int CFilePlay::Open() {
    const EngineState& s = State();
    if (!Ok(InitFilePlay(s.handle, play_file_.c_str(), s.owner_window, 1))) return 0;
    open_ = true;
    return 1;
}

int CFilePlay::Close() {
    // Playback is stopped first, whatever that returns. If the engine then refuses to close, open_
    // stays true and Close can be tried again.
    CFilePlay::Stop();
    if (!open_) return 1;
    if (!Ok(CloseFilePlay(State().handle))) return 0;
    open_ = false;
    return 1;
}

int CFilePlay::Play() {
    if (!CFilePlay::Pause()) return 0;
    return Ok(StartFilePlay(State().handle)) ? 1 : 0;
}

int CFilePlay::Pause() { return Ok(PauseFilePlay(State().handle)) ? 1 : 0; }
int CFilePlay::Stop() { return Ok(StopFilePlay(State().handle)) ? 1 : 0; }

int CFilePlay::SetPosition(int64_t position) { return SetPlayingPosition100ns(position); }
int CFilePlay::GetPosition(int64_t* position) { return GetPlayingPosition100ns(position); }
int CFilePlay::GetDuration(int64_t* duration) { return GetDuration100ns(duration); }

int CFilePlay::ScanFolder(const char* folder) {
    // The old list goes even when the folder is null or unreadable, and pointers from GetItemPath
    // go with it.
    items_.clear();
    feed_position_ = 0;
    if (!folder) return 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    int added = 0;
    // Directory order is unspecified, so the indexes follow no sorting. An error while advancing
    // ends the scan but keeps the recordings found so far.
    for (; !ec && it != end; it.increment(ec)) {
        if (!IsMpg(it->path()) || !it->is_regular_file(ec)) continue;
        added += AddRecording(it->path().string());
    }
    return added > 0 ? 1 : 0;
}

// For /rec/a.mpg the files /rec/a_0.bmp, /rec/a_1.bmp and so on are probed up to the first gap, so
// 0, 1 and 3 count as two. The item gets the unnumbered pattern /rec/a_.bmp. A recording without
// picture 0 is not listed.
int CFilePlay::AddRecording(const std::string& media_path) {
    if (items_.size() >= kMaxRecordings || media_path.size() < 4) return 0;
    const std::string stem = media_path.substr(0, media_path.size() - 4);
    int count = 0;
    while (count < kMaxThumbnails && IsRegularFile(stem + "_" + std::to_string(count) + ".bmp")) ++count;
    if (count == 0) return 0;
    const std::string pattern = stem + "_.bmp";
    // Equality is refused too, since the copy below needs room for the terminating zero.
    if (pattern.size() >= sizeof(ThumbItem::thumbnail_name)) return 0;
    Recording r;
    r.item.index = static_cast<int32_t>(items_.size());
    std::memcpy(r.item.thumbnail_name, pattern.c_str(), pattern.size() + 1);
    r.item.thumbnails = count;
    r.item.interval = 1500;
    r.item.owner = this;
    r.media_path = media_path;
    items_.push_back(std::move(r));
    return 1;
}

int CFilePlay::FeedThumbView(ThumbItem* buffer, void* context) {
    auto* self = static_cast<CFilePlay*>(context);
    if (!self) return 0;
    // A null buffer means rewind; otherwise one item is copied out and the position moves on,
    // wrapping at the end: three recordings come as 0, 1, 2, 0.
    if (!buffer) {
        self->feed_position_ = 0;
        return 1;
    }
    if (self->items_.empty()) return 0;
    if (self->feed_position_ >= self->items_.size()) self->feed_position_ = 0;
    *buffer = self->items_[self->feed_position_].item;
    if (++self->feed_position_ >= self->items_.size()) self->feed_position_ = 0;
    return 1;
}

int CFilePlay::StartThumbView() {
    // The windows are read at each start, not in the constructor, so changes in the engine state
    // are picked up.
    block_.owner_window = State().owner_window;
    block_.notify_window = State().notify_window;
    feed_position_ = 0;
    if (GuideView().PVStart(block_) != 0) return 0;
    State().thumb_view_running = true;
    return 1;
}

int CFilePlay::StopThumbView() {
    GuideView().PVStop();
    State().thumb_view_running = false;
    return 1;
}

int CFilePlay::SetThumbDisplayType(int type) {
    // The type stays in the block even when the view refuses it now, so the next start uses it.
    // The view's 0 for success becomes 1 here.
    block_.display_type = type;
    return GuideView().PVChangeDisplayType(type) == 0 ? 1 : 0;
}

int CFilePlay::SetThumbNextInterval(int ms) {
    block_.interval_ms = ms;
    return GuideView().PVSetNextInterval(ms) == 0 ? 1 : 0;
}

int CFilePlay::AdjustThumbView() {
    // With no view running there is nothing to adjust, which counts as success.
    if (!State().thumb_view_running) return 1;
    return GuideView().PVAdjustView() == 0 ? 1 : 0;
}

int CFilePlay::RelayThumbViewMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam, msg::LParam lparam) {
    if (!State().thumb_view_running) return 1;
    return GuideView().PVRelayMessage(window, message, wparam, lparam) == 0 ? 1 : 0;
}

const char* CFilePlay::GetItemPath(int index) {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
    // The pointer is good only until the list changes: a scan clears it, and an added recording
    // may move the strings.
    return items_[static_cast<size_t>(index)].media_path.c_str();
}

int CFilePlay::GetItemCount() { return static_cast<int>(items_.size()); }

}  // namespace kiso::tvapp
