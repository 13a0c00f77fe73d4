/*
 * Stands in for the main window's parts: most methods do no window work and only hand Call a text
 * of their own name and arguments. A few also keep state, such as a child window's existence, the
 * child mode and the list of commands received. Skin loading and skin values go through to
 * CSkinFile. Two hooks let outside code supply behaviour: one answers the playlist dialog, the
 * other may handle a command.
 */
#include "tv/app/main_members.h"

#include "platform/qt/message_box.h"
#include "tv/app/settings_store.h"
#include "tv/app/skin_file.h"
#include "tv/app/viewer_app.h"

namespace kiso::tvapp {

namespace {
// Bools arrive as 1 or 0, so {4, true} gives "(4,1)"; an empty list gives "()".
std::string Args(std::initializer_list<long long> values) {
    std::string s = "(";
    bool first = true;
    for (long long v : values) {
        if (!first) s += ",";
        s += std::to_string(v);
        first = false;
    }
    return s + ")";
}
}  // namespace

// Copies the matching lines in their stored order. An empty prefix matches every line, and a line
// shorter than the prefix simply compares unequal.
std::vector<std::string> Journal::Matching(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

int CXpWatch::Load(uint32_t away, uint32_t back) {
    Call("Load" + Args({away, back}));
    return 0;
}
msg::LResult CXpWatch::RelayMessage(msg::WParam wparam, msg::LParam lparam) {
    Call("RelayMessage" + Args({static_cast<long long>(wparam), static_cast<long long>(lparam)}));
    return 0;
}
int CCastlaneControl::OpenView() {
    Call("OpenView");
    return 0;
}

namespace {
// One hook shared by all playlist windows. Being a function-local static, it is built on first
// use, so it can be set even during static initialisation.
CTextPlaylistWnd::ModalHook& PlaylistModalHook() {
    static CTextPlaylistWnd::ModalHook hook;
    return hook;
}
}  // namespace

// With no hook set, the dialog counts as cancelled.
int CTextPlaylistWnd::DoModal() {
    const ModalHook& hook = PlaylistModalHook();
    return hook ? hook(*this) : qt::IDCANCEL;
}
void CTextPlaylistWnd::SetModalHook(ModalHook hook) { PlaylistModalHook() = std::move(hook); }

void CLCDManager::LayOut() { Call("LayOut"); }
void CLCDManager::SetLayoutFlags(bool screen_mode_set, bool multi_channel) {
    Call("SetLayoutFlags" + Args({screen_mode_set, multi_channel}));
}
void CLCDManager::TellScreenMode(int mode) { Call("TellScreenMode" + Args({mode})); }
void CLCDManager::SetChildMode(int mode) {
    Call("SetChildMode" + Args({mode}));
    child_mode = mode;
}
void CLCDManager::AdvanceMode() { Call("AdvanceMode"); }
void CLCDManager::CursorStep(bool right) { Call("CursorStep" + Args({right})); }
void CPartlySpace::SetDeferredNote(bool on) { Call("SetDeferredNote" + Args({on})); }
void CCastlaneControl::Hide() { Call("Hide"); }

// A failing create leaves `exists` as it was, so a window created earlier still returns 1.
int CChildWnd::Create() {
    Call("Create");
    if (!create_fails) exists = true;
    return exists ? 1 : 0;
}
void CChildWnd::Destroy() {
    Call("Destroy");
    exists = false;
}
void CChildWnd::Enable(bool on) { Call("Enable" + Args({on})); }
void CChildWnd::Show(bool on) { Call("Show" + Args({on})); }

void CSelChannelWnd::Select(int position) { Call("Select" + Args({position})); }
void CSelChannelWnd::EnableControls(bool on) { Call("EnableControls" + Args({on})); }

int CMainParts::LoadSplash() { return 0; }
void CMainParts::FreeSplash() { Call("FreeSplash"); }
int CMainParts::LoadSkin(const std::string& path) {
    Call("LoadSkin");
    return CSkinFile::Load(path);
}
// Tries the resource load and undoes it at once, keeping only the result. Release pairs with a
// successful Acquire, so the null path returns before it.
int CMainParts::ProveSkinResources() {
    Call("ProveSkinResources");
    CSkinFile* skin = CSkinFile::Acquire();
    if (!skin) return 0;
    const int loaded = skin->LoadResourceDll(0);
    skin->FreeResourceDll();
    CSkinFile::Release();
    return loaded;
}
int CMainParts::SkinValue(int index) const { return CSkinFile::QueryValue(index); }
void CMainParts::RunChannelSheet() { Call("RunChannelSheet"); }
void CMainParts::LoadGuideData() { Call("LoadGuideData"); }
void CMainParts::FreeGuideData() { Call("FreeGuideData"); }
// The id is stored before the hook runs, so handled commands are listed too. Without a hook, or
// when it yields no result, the answer is 0. The text omits lparam, which only the hook receives.
msg::LResult CMainParts::Command(uint32_t id, msg::WParam wparam, msg::LParam lparam) {
    Call("Command" + Args({id, static_cast<long long>(wparam)}));
    commands.push_back(id);
    if (window_layout)
        if (auto handled = window_layout(id, wparam, lparam)) return *handled;
    return 0;
}
void CMainParts::StartRecordingCounter() { Call("StartRecordingCounter"); }
void CMainParts::ShowRecordingLength() { Call("ShowRecordingLength"); }
// The file name goes before the bracket, since Args takes only numbers:
// "RegisterSdConversion:a.mpg(100,60,2)".
void CMainParts::RegisterSdConversion(const std::string& media_file, int64_t start, int seconds, int quality) {
    Call("RegisterSdConversion:" + media_file + Args({start, seconds, quality}));
}
void CMainParts::PostToFileWindow(uint32_t message, msg::WParam wparam, msg::LParam) {
    Call("PostToFileWindow" + Args({message, static_cast<long long>(wparam)}));
}
void CMainParts::ShowInfoState(int state) { Call("ShowInfoState" + Args({state})); }
void CMainParts::ApplyFolderAccess() { Call("ApplyFolderAccess"); }
void CMainParts::LeaveThumbnailView() { Call("LeaveThumbnailView"); }

}  // namespace kiso::tvapp
