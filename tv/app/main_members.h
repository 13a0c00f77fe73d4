// The parts of the viewer's main window that are built elsewhere: the
// skinned child windows and the cooperation libraries. Each is an interface with a
// plain stand-in that succeeds and does nothing else; the main window only
// calls them. A stand-in notes its construction, destruction and every call
// in an optional journal, and a test sets the answers it is to give.
#pragma once

#include "platform/msg/message.h"
#include "tv/app/engine_state.h"
#include "tv/app/preview_libraries.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiso::tvapp {

// What the members did, in order: "+Name" when built, "-Name" when
// destroyed, "Name.Call(args)" for a call.
class Journal {
public:
    void Add(std::string line) { lines_.push_back(std::move(line)); }
    const std::vector<std::string>& lines() const { return lines_; }
    void Clear() { lines_.clear(); }
    // The lines that start with `prefix`, in order.
    std::vector<std::string> Matching(std::string_view prefix) const;

private:
    std::vector<std::string> lines_;
};

// Notes construction and destruction of a member under its name.
class MemberTrace {
public:
    MemberTrace(Journal* journal, const char* name) : journal_(journal), name_(name) { Note("+" + name_); }
    ~MemberTrace() { Note("-" + name_); }
    MemberTrace(const MemberTrace&) = delete;
    MemberTrace& operator=(const MemberTrace&) = delete;

protected:
    void Note(std::string line) const {
        if (journal_) journal_->Add(std::move(line));
    }
    void Call(std::string_view what) const { Note(name_ + "." + std::string(what)); }

private:
    Journal* journal_;
    std::string name_;
};

// A real member under a trace: the trace is built first and destroyed last.
template <typename T>
class Traced : private MemberTrace {
public:
    template <typename... Args>
    Traced(Journal* journal, const char* name, Args&&... args)
        : MemberTrace(journal, name), value_(std::forward<Args>(args)...) {}
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }
    T& operator*() { return value_; }
    const T& operator*() const { return value_; }

private:
    T value_;
};

struct PictureRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class CXpWatch : protected MemberTrace {
public:
    explicit CXpWatch(Journal* j) : MemberTrace(j, "CXpWatch") {}
    virtual ~CXpWatch() = default;
    // 1 when the watcher library was loaded; its hooks are off here.
    virtual int Load(uint32_t away_message, uint32_t back_message);
    // A session-change message handed on; its answer (0: not loaded).
    virtual msg::LResult RelayMessage(msg::WParam wparam, msg::LParam lparam);
};

// The outside window-mode manager (two-screen modes). The stand-in is not
// enabled: the commands that go through it do nothing.
class CLCDManager : protected MemberTrace {
public:
    explicit CLCDManager(Journal* j) : MemberTrace(j, "CLCDManager") {}
    virtual ~CLCDManager() = default;
    virtual void LayOut();
    virtual bool Enabled() const { return enabled; }
    // Its child mode (2 off, 3 to 5 the two-screen modes) and whether that
    // changes the screen's size.
    virtual int ChildMode() const { return child_mode; }
    virtual bool ChangesScreenSize() const { return changes_size; }
    virtual bool OsdMayStay() const { return false; }
    virtual bool TileLayout() const { return false; }
    virtual void SetLayoutFlags(bool screen_mode_set, bool multi_channel);
    virtual void TellScreenMode(int mode);
    virtual void SetChildMode(int mode);
    virtual void AdvanceMode();
    virtual void CursorStep(bool right);
    bool enabled = false;
    bool changes_size = false;
    int child_mode = 0;
    bool busy = false;
};

class CCastlaneControl : protected MemberTrace {
public:
    explicit CCastlaneControl(Journal* j) : MemberTrace(j, "CCastlaneControl") {}
    virtual ~CCastlaneControl() = default;
    virtual void Hide();
    // Opens the media-library tool's view for choosing a recording: 1 when
    // it opened (never here: the tool's view is not built).
    virtual int OpenView();
};

// The file-selection window: it offers the recordings and answers IDOK
// with a choice or IDCANCEL. A stand-in: it shows nothing and answers
// Cancel, unless a hook (tests) answers for it.
class CTextPlaylistWnd {
public:
    struct Choice {
        std::string path;
        std::string title;
        std::string network_id;  // a network recorder's recording: its file identifier
    };
    std::string play_file;     // the open play file's name
    bool with_recorder = false;
    bool play_allowed = false;
    // What the window leaves behind.
    Choice choice;
    bool play_file_deleted = false;

    int DoModal();
    using ModalHook = std::function<int(CTextPlaylistWnd&)>;
    static void SetModalHook(ModalHook hook);
};

// A skinned window that the main window creates and destroys.
class CChildWnd : protected MemberTrace {
public:
    CChildWnd(Journal* j, const char* name) : MemberTrace(j, name) {}
    virtual ~CChildWnd() = default;
    virtual int Create();
    virtual bool Exists() const { return exists; }
    virtual void Destroy();
    virtual void Enable(bool on);
    virtual void Show(bool on);
    bool exists = false;
    bool create_fails = false;
};

// The status text window is in status_info_wnd.h.

// The TV frame is in display_slots.h.

// The two control panels are in ctrl_panel_slots.h.

// The window for other programs is in ext_cmd_target_wnd.h, the manager of
// their windows in external_wnd_manager.h, the tile settings in
// tile_settings.h and the screen saver in screen_saver_control.h.

// The on-screen displays are in display_slots.h.

class CSelChannelWnd : public CChildWnd {
public:
    explicit CSelChannelWnd(Journal* j) : CChildWnd(j, "CSelChannelWnd") {}
    void Show(bool on) override {
        CChildWnd::Show(on);
        shown = on;
    }
    bool shown = false;
    virtual void Select(int position);
    virtual void EnableControls(bool on);
};

class CPartlySpace : protected MemberTrace {
public:
    explicit CPartlySpace(Journal* j) : MemberTrace(j, "CPartlySpace") {}
    virtual ~CPartlySpace() = default;
    virtual int AllowsTV() const { return allows_tv; }
    // Whether the partly-space display is shown now (as last known, and
    // asked again).
    virtual bool IsActive() const { return active; }
    virtual bool QueryActive() { return active; }
    // The screen area it leaves to the picture: the first for the
    // multi-channel and thumbnail views, the second otherwise.
    virtual PictureRect GetArea(bool first) const { return first ? area1 : area2; }
    virtual void SetDeferredNote(bool on);
    int allows_tv = 1;
    bool active = false;
    PictureRect area1{0, 0, 640, 480}, area2{0, 0, 640, 480};
};

// What the main window uses besides its members: the skin file, the
// splash, the settings sheet, the guide's data library, the
// DVD-RAM error report and the command handlers.
class CMainParts : protected MemberTrace {
public:
    explicit CMainParts(Journal* j) : MemberTrace(j, "Parts") {}
    virtual ~CMainParts() = default;
    // The splash library (off here: never loaded).
    virtual int LoadSplash();
    virtual void FreeSplash();
    virtual int LoadSkin(const std::string& path);
    // Acquires the skin, loads resource library 0, frees it, releases.
    virtual int ProveSkinResources();
    virtual int SkinValue(int index) const;
    virtual void RunChannelSheet();
    virtual void LoadGuideData();
    virtual void FreeGuideData();
    // A command of the main window (menu identifiers and internal messages).
    virtual msg::LResult Command(uint32_t id, msg::WParam wparam, msg::LParam lparam);
    // The recording's counter and length in the status window.
    virtual void StartRecordingCounter();
    virtual void ShowRecordingLength();
    // Registers a recording for the SD-card conversion.
    virtual void RegisterSdConversion(const std::string& media_file, int64_t start, int seconds, int quality);
    virtual void ApplyFolderAccess();
    // The file-selection window gets a message unchanged.
    virtual void PostToFileWindow(uint32_t message, msg::WParam wparam, msg::LParam lparam);
    // The information display shows a state (3: paused).
    virtual void ShowInfoState(int state);
    virtual void LeaveThumbnailView();

    std::vector<uint32_t> commands;
    // The main window's own handlers for the commands it places windows
    // with; they answer before the parts when they take the command.
    std::function<std::optional<msg::LResult>(uint32_t, msg::WParam, msg::LParam)> window_layout;
};

}  // namespace kiso::tvapp
