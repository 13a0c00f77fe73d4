// The viewer's settings dialog: a modal sheet of tabs chosen per call by a
// page mask (channels, display, picture and sound, recording, the network
// TV station), with OK, Cancel and Apply. Its window's close button does
// nothing: it is left only through OK or Cancel.
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/msg/message.h"

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace kiso::tvapp {

class CChannelList;
class CTileSettings;
class CSettingsStore;
class CTVController;
class CCairnAdapter;
class CKISO_PropertyMainWnd;

// Page mask bits.
inline constexpr uint32_t kSheetChannel = 0x1;
inline constexpr uint32_t kSheetShow = 0x2;
inline constexpr uint32_t kSheetQuality = 0x4;
inline constexpr uint32_t kSheetRec = 0x10;
inline constexpr uint32_t kSheetRecCairn = 0x20;
inline constexpr uint32_t kSheetCairn = 0x40;
inline constexpr uint32_t kSheetGuideArea = 0x100;
inline constexpr uint32_t kSheetSharedQuality = 0x1000;
inline constexpr uint32_t kSheetReelbook = 0x10000;
inline constexpr uint32_t kSheetDiscfun = 0x20000;
inline constexpr uint32_t kSheetDvdRam = 0x40000;
inline constexpr uint32_t kSheetFullScreen = 0x100000;
inline constexpr uint32_t kSheetFirstChannels = 0x1000000;
inline constexpr uint32_t kSheetChannelsLocked = 0x2000000;
// The first-start channel setting.
inline constexpr uint32_t kFirstChannelSheetMask = kSheetFirstChannels | kSheetChannel;

// Posted by the Channel page to the sheet: run every page's apply step.
inline constexpr uint32_t kApplySettingsMessage = 0x0400 + 5972;

// What the opener hands the sheet.
struct SheetParams {
    CKISO_PropertyMainWnd** openSheet = nullptr;  // the sheet writes itself here when it starts
    uint32_t mask = 0;
    CChannelList* channels = nullptr;
    CTileSettings* tiles = nullptr;
    CSettingsStore* store = nullptr;
    CTVController* tv = nullptr;
    CCairnAdapter* cairn = nullptr;
};

// Names a page's control "ctl<id>" by its dialog identifier.
void TagPageControl(QWidget* w, int id);

// One tab of the sheet.
class CKISO_PropPage : public QWidget {
public:
    CKISO_PropPage(int templateId, const char* caption);
    int templateId() const { return templateId_; }
    const std::string& caption() const { return caption_; }

    // When the sheet starts.
    virtual void OnInitPage() {}
    // Apply button and OK: true lets the sheet go on.
    virtual bool OnApply() { return true; }
    // The page's part of applying the settings (none by default).
    virtual void ApplySettings() {}

    void SetModified(bool on);
    CKISO_PropertyMainWnd* sheet() const { return sheet_; }

private:
    friend class CKISO_PropertyMainWnd;
    int templateId_;
    std::string caption_;
    CKISO_PropertyMainWnd* sheet_ = nullptr;
};

class CKISO_PropPageChannel;
class CKISO_PropPageShow;
class CKISO_PropPageQuality;

// Pages still to be built: the recording pages and the network TV station
// page show their tab only.
class CKISO_PropPageRec : public CKISO_PropPage {
public:
    CKISO_PropPageRec() : CKISO_PropPage(287, "録画") {}
    uint32_t mask = 0;
};
class CKISO_PropPageRecCairn : public CKISO_PropPage {
public:
    CKISO_PropPageRecCairn() : CKISO_PropPage(352, "録画") {}
    uint32_t mask = 0;
};
class CKISO_PropPageCairn : public CKISO_PropPage {
public:
    CKISO_PropPageCairn() : CKISO_PropPage(353, "ワイヤレスTVステーションの設定") {}
};

class CKISO_PropertyMainWnd : public QDialog {
public:
    CKISO_PropertyMainWnd(const std::string& caption, QWidget* parent, int firstPage = 0);
    ~CKISO_PropertyMainWnd() override;

    void Setup(const SheetParams& params);
    void AddPagesByMask(uint32_t mask);
    // Starts the sheet and runs it: IDOK (1) or IDCANCEL (2).
    int DoModal();
    // The start alone, for callers that run it themselves.
    void OnInitDialog();
    msg::LResult OnApplySettings();
    void ApplyAll();
    bool IsApplied() const { return applied_; }
    static int LoadLastPage();
    static void SaveLastPage(int index);
    // Ends the sheet with IDOK or IDCANCEL.
    void EndSheet(int result);

    int pageCount() const { return pageCount_; }
    int showPageIndex() const { return showIndex_; }
    int activePage() const;
    const SheetParams& params() const { return params_; }
    msg::WindowId messageWindow() const { return window_; }
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* applyButton() const { return apply_; }
    CKISO_PropPageChannel& channelPage() { return *channel_; }
    CKISO_PropPageShow& showPage() { return *show_; }
    CKISO_PropPageQuality& qualityPage() { return *quality_; }

    // While set, DoModal starts the sheet and answers what the hook
    // answers instead of running it. For tests; empty removes it.
    using ModalHook = std::function<int(CKISO_PropertyMainWnd&)>;
    static void SetModalHook(ModalHook hook);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnOk();
    void OnApplyButton();
    bool ApplyPages();

    CKISO_PropPageChannel* channel_;
    CKISO_PropPageShow* show_;
    CKISO_PropPageQuality* quality_;
    CKISO_PropPageRec* rec_;
    CKISO_PropPageCairn* cairn_;
    CKISO_PropPageRecCairn* recCairn_;
    int pageCount_ = 0;
    int showIndex_ = -1;
    bool applied_ = false;
    bool ended_ = false;
    int firstPage_ = 0;
    SheetParams params_;
    msg::WindowId window_ = msg::kNoWindow;
    QTabWidget* tabs_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* apply_;
};

}  // namespace kiso::tvapp
