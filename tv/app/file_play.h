// CFilePlay: playback of a recorded file, and the recordings list with the
// animated thumbnail view of the recordings folder.
#pragma once

#include <string>
#include <vector>

#include "tv/app/engine_interfaces.h"
#include "tv/app/engine_state.h"
#include "tv/app/preview_libraries.h"

namespace kiso::tvapp {

class CFilePlay : public IFilePlay, public IRecThumbView, public CTVApiBase {
public:
    static constexpr int kMaxRecordings = 1000;
    static constexpr int kMaxThumbnails = 20;

    CFilePlay();

    int SetFileName(const char* file) override;
    int Open() override;
    int Close() override;
    int Play() override;
    int Pause() override;
    int Stop() override;
    int SetPosition(int64_t position) override;
    int GetPosition(int64_t* position) override;
    int GetDuration(int64_t* duration) override;

    int ScanFolder(const char* folder) override;
    int StartThumbView() override;
    int StopThumbView() override;
    int SetThumbDisplayType(int type) override;
    const char* GetItemPath(int index) override;
    int GetItemCount() override;
    int AdjustThumbView() override;

    int AddRecording(const std::string& media_path);
    int SetThumbNextInterval(int ms);
    int RelayThumbViewMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam, msg::LParam lparam);
    // The thumbnail view's feed: the next entry into the buffer, wrapping
    // after the last; a null buffer rewinds.
    static int FeedThumbView(ThumbItem* buffer, void* context);

    const std::string& PlayFileName() const { return play_file_; }
    void ClearPlayFileName() { play_file_.clear(); }
    bool IsOpen() const { return open_; }
    const ThumbItem& Item(int index) const { return items_[static_cast<size_t>(index)].item; }

private:
    struct Recording {
        ThumbItem item;
        std::string media_path;
    };

    bool open_ = false;
    std::string play_file_;
    std::vector<Recording> items_;
    ThumbViewBlock block_;
    size_t feed_position_ = 0;
};

}  // namespace kiso::tvapp
