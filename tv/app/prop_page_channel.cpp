/*
 * Shows the channel table on a settings page and lets an external library edit it in its own
 * dialog. The library works through plain function pointers without a context argument, so the
 * controller they act on sits in a global that ChannelPageTvSlot fills for one run of
 * RunChannelDialog. That method mutes the sound, runs the dialog, then either reloads the channels
 * and saves the frequencies or reloads the frequency table, and finally retunes and restores the
 * sound. Setup has to supply the channel list, controller and mask before OnInitPage reads them.
 */
#include "tv/app/prop_page_channel.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstddef>

#include "platform/dynlib/dynlib.h"
#include "platform/msg/message_queue.h"
#include "platform/msg/pumps.h"
#include "platform/qt/message_box.h"
#include "tv/app/channel_list.h"
#include "tv/app/engine_state.h"
#include "tv/app/guide/guide_settings.h"
#include "tv/app/settings_store.h"
#include "tv/app/string_table.h"
#include "tv/app/tv_controller.h"
#include "tv/app/viewer_mixer.h"

namespace kiso::tvapp {
namespace {

constexpr uint32_t kIdsScanLibraryMissing = 57391;
constexpr uint32_t kIdsFrequencyFailed = 57417;
constexpr uint32_t kIdsWarningCaption = 57346;
constexpr uint32_t kRetuneWaitMs = 1500;

// The TV controller the library's callbacks work on, and the window the
// picture goes back to, for the time of the dialog.
CTVController* g_channelPageTv = nullptr;
// Not cleared with the controller; ScanDetachVideo reads it only after finding the controller set.
TVAPI_HWND g_channelPageOwner = 0;

int ScanAttachVideo(uint64_t window) {
    return g_channelPageTv ? g_channelPageTv->SetVideoOwnerAndPos(TVAPI_HWND(window), kScanVideoWidth, kScanVideoHeight)
                           : 0;
}
// The library gives the kind first and the controller takes it last; the one channel number fills
// both channel arguments.
int ScanTune(int kind, int channel) { return g_channelPageTv ? g_channelPageTv->TuneChannel(channel, channel, kind) : 0; }
// More than a read: when the stored frequency is 0, the default one is stored, tuned to and
// returned.
int ScanGetFrequency(int kind, int channel) {
    if (!g_channelPageTv) return 0;
    if (const int f = g_channelPageTv->GetChannelFrequency(kind, channel)) return f;
    const int standard = g_channelPageTv->GetDefaultChannelFrequency(kind, channel);
    g_channelPageTv->SetChannelFrequency(kind, channel, standard);
    g_channelPageTv->TuneChannel(channel, channel, kind);
    return standard;
}
int ScanGetStandardFrequency(int kind, int channel) {
    return g_channelPageTv ? g_channelPageTv->GetDefaultChannelFrequency(kind, channel) : 0;
}
// A frequency that cannot be stored brings up a warning, but the channel is tuned all the same and
// the library receives the result of that tuning.
int ScanSetFrequency(int kind, int channel, int frequency) {
    if (!g_channelPageTv) return 0;
    if (!g_channelPageTv->SetChannelFrequency(kind, channel, frequency))
        qt::MessageBox(nullptr, std::string(LoadString(kIdsFrequencyFailed)), std::string(LoadString(kIdsWarningCaption)),
                       qt::MB_ICONEXCLAMATION);
    return g_channelPageTv->TuneChannel(channel, channel, kind);
}
int ScanDetachVideo() {
    return g_channelPageTv ? g_channelPageTv->SetVideoOwner(g_channelPageOwner, 0, 0) : 0;
}
int ScanStartAutoScan(AutoScanRequest* request) {
    // Only bands 1 and 2 are accepted, and they become the controller's 0 and 3; any other value
    // returns 0 before a scan starts.
    if (!g_channelPageTv || !request || (request->band != 1 && request->band != 2)) return 0;
    // The count lies right behind the buffer's address in the packed record.
    auto* count = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(request) + offsetof(AutoScanRequest, count));
    return g_channelPageTv->StartAutoTuning(request->foundChannels, count, request->band == 1 ? 0 : 3,
                                            TVAPI_HWND(request->notifyWindow));
}
// Does nothing; it gives the table's autoScanHook entry a function that can be called.
void ScanHook(int) {}
int ScanRepaintVideo(uint64_t, void*) { return g_channelPageTv ? g_channelPageTv->RepaintVideo() : 0; }

// The TV controller's slot, filled for the time of one dialog.
class ChannelPageTvSlot {
public:
    // The owner window is read now, before the library can move the picture to its own window
    // through ScanAttachVideo, so that ScanDetachVideo can put it back.
    explicit ChannelPageTvSlot(CTVController* tv) {
        g_channelPageTv = tv;
        g_channelPageOwner = tv ? tv->GetOwnerWindow() : 0;
    }
    // Makes the callbacks return 0 again on every way out of the dialog. Slots must not be nested,
    // as the inner one would clear the outer one's controller.
    ~ChannelPageTvSlot() { g_channelPageTv = nullptr; }
    ChannelPageTvSlot(const ChannelPageTvSlot&) = delete;
    ChannelPageTvSlot& operator=(const ChannelPageTvSlot&) = delete;
};

}  // namespace

CKISO_PropPageChannel::CKISO_PropPageChannel() : CKISO_PropPage(286, "チャンネル") {
    auto* layout = new QVBoxLayout(this);
    list_ = new QTableWidget(0, 4, this);
    TagPageControl(list_, 1014);
    list_->setHorizontalHeaderLabels({QStringLiteral("ポジション"), QStringLiteral("放送局名"),
                                      QStringLiteral("表示チャンネル"), QStringLiteral("受信チャンネル")});
    const int widths[] = {65, 110, 90, 90};
    for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, widths[c]);
    list_->verticalHeader()->hide();
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The cells are read-only because the table changes only through the library's dialog.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout();
    change_ = new QPushButton(QStringLiteral("変更"), this);
    scan_ = new QPushButton(QStringLiteral("オートスキャン"), this);
    TagPageControl(change_, 1084);
    TagPageControl(scan_, 1085);
    buttons->addStretch();
    buttons->addWidget(change_);
    buttons->addWidget(scan_);
    layout->addLayout(buttons);
    connect(change_, &QPushButton::clicked, this, [this] { RunChannelDialog(false); });
    connect(scan_, &QPushButton::clicked, this, [this] { RunChannelDialog(true); });
}

// The pointers are kept, not owned. Without a call to this the buttons stay disabled and
// RunChannelDialog returns at once.
void CKISO_PropPageChannel::Setup(CChannelList* channels, CTVController* tv, uint32_t mask) {
    channels_ = channels;
    tv_ = tv;
    mask_ = mask;
}

void CKISO_PropPageChannel::FillList() {
    // Without a channel list table_ keeps what it had, which at first is all zeros and so shows
    // every position as unused.
    if (channels_) channels_->CopyTable(table_.data());
    // Going through zero rows drops the old items; otherwise a position that has become empty
    // would keep its former channel numbers in the last two columns.
    list_->setRowCount(0);
    list_->setRowCount(TUNEHELPER_POSITIONS);
    for (int i = 0; i < TUNEHELPER_POSITIONS; ++i) {
        const TuneHelperEntry& e = table_[size_t(i)];
        list_->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
        if (e.name[0] != '\0') {
            list_->setItem(i, 1, new QTableWidgetItem(QString::fromUtf8(e.name)));
            list_->setItem(i, 2, new QTableWidgetItem(QString::number(e.display)));
            // Tuning numbers from 100 up are shown as C and the last two digits: 113 becomes C13
            // and 105 becomes C05, while 62 stays 62.
            const QString tuning = e.tuning >= 100 ? QStringLiteral("C%1").arg(e.tuning % 100, 2, 10, QLatin1Char('0'))
                                                   : QString::number(e.tuning);
            list_->setItem(i, 3, new QTableWidgetItem(tuning));
        } else {
            list_->setItem(i, 1, new QTableWidgetItem(QStringLiteral("なし")));
        }
    }
}

void CKISO_PropPageChannel::OnInitPage() {
    FillList();
    // The dialog retunes and moves the live picture, so both buttons need a controller in live
    // mode and an unlocked channel table.
    const bool can = tv_ && tv_->GetMode() == kEngineLive && !(mask_ & kSheetChannelsLocked);
    change_->setEnabled(can);
    scan_->setEnabled(can);
    // In this mode OK stays off until RunChannelDialog gets a saved result, which leaves the scan
    // button as this page's way forward.
    if (mask_ & kSheetFirstChannels) {
        change_->setEnabled(false);
        if (sheet()) sheet()->okButton()->setEnabled(false);
    }
}

bool CKISO_PropPageChannel::OnApply() {
    // Posted rather than handled here, so the settings are applied when the sheet's window gets to
    // the message, after this method has returned.
    if (sheet()) msg::PostMessage(sheet()->messageWindow(), kApplySettingsMessage, 0, 0);
    return CKISO_PropPage::OnApply();
}

ChannelSetupTable CKISO_PropPageChannel::MakeSetupTable(bool autoScan) const {
    ChannelSetupTable t{};
    t.attachVideo = ScanAttachVideo;
    t.tune = ScanTune;
    t.getFrequency = ScanGetFrequency;
    t.getStandardFrequency = ScanGetStandardFrequency;
    t.setFrequency = ScanSetFrequency;
    t.detachVideo = ScanDetachVideo;
    t.reserved = 0;
    // The only entry that depends on which button was pressed; the others are the same with and
    // without the scan.
    t.startAutoScan = autoScan ? ScanStartAutoScan : nullptr;
    t.autoScanHook = ScanHook;
    t.repaintVideo = ScanRepaintVideo;
    t.areaCode = (mask_ & kSheetGuideArea) ? guide::GetGGuideZipCode() : 0;
    return t;
}

void CKISO_PropPageChannel::RunChannelDialog(bool autoScan) {
    if (!tv_ || !channels_) return;
    // Declared before the library object and so destroyed after it: the callbacks keep their
    // controller for as long as the library is loaded.
    const ChannelPageTvSlot slot(tv_);
    dynlib::Library library;
    KisoScanDoModalFn* run = nullptr;
    // Tested before anything is muted or retuned, so this early return has nothing to restore.
    if (library.Open(library_) != dynlib::Result::Ok || library.Function("KISO_SCANDoModal", run) != dynlib::Result::Ok ||
        !run) {
        qt::MessageBox(this, std::string(LoadString(kIdsScanLibraryMissing)), std::string(LoadString(kIdsWarningCaption)),
                       qt::MB_ICONEXCLAMATION);
        return;
    }
    const ChannelSetupTable table = MakeSetupTable(autoScan);
    TVApiMuteOn();
    // Kept so that a mixer line the user had already muted is still muted afterwards; both exits
    // below put it back.
    const int savedMute = MixerLineGetMute();
    MixerLineSetMute(1);
    // Keeps a click on this page from starting a second dialog while the first one runs.
    setEnabled(false);
    // Only the low 16 bits carry the result, so 0x10004 counts as 4.
    const int result = run(&table, this) & 0xFFFF;
    setEnabled(true);
    if (result == kScanResultSaved) {
        // The list has to be reloaded before FillList copies from it, or the page would show the
        // channels from before the dialog.
        channels_->Reload();
        FillList();
        tv_->SaveFrequencyTable();
        if (sheet()) msg::PostMessage(sheet()->messageWindow(), kApplySettingsMessage, 0, 0);
        // With channels saved the sheet can be finished, but from now on only with OK, since
        // cancel is switched off.
        if ((mask_ & kSheetFirstChannels) && sheet()) {
            sheet()->okButton()->setEnabled(true);
            sheet()->cancelButton()->setEnabled(false);
            sheet()->okButton()->setFocus();
            change_->setEnabled(true);
        }
    } else if (result == 0 || result == 4 || result == 5) {
        // The callbacks may have changed frequencies during the dialog, so the table is loaded
        // again. Results outside these three and the saved one neither save nor reload it.
        tv_->LoadFrequencyTable();
    }
    library.Close();
    // ScanAttachVideo may have given the picture the dialog's fixed size, so full-screen mode is
    // set up again from the primary screen.
    if (mask_ & kSheetFullScreen) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen ? screen->size() : QSize();
        tv_->SetScreenMode(int(CSettingsStore::GetDisplayAspect()),
                           CTVController::ClientSize{size.width(), size.height()});
    }
    std::string name;
    int index = 0, display = 0;
    int tuning = channels_->GetCurrent(&name, &index, &display);
    // At -1 there is nothing to tune to: the sheet is cancelled, and the sound is restored here
    // because the code below is skipped.
    if (tuning == -1) {
        if (sheet()) sheet()->EndSheet(qt::IDCANCEL);
        TVApiMuteOff();
        MixerLineSetMute(savedMute);
        return;
    }
    // A tuning number of 0 is not used as it is: the list moves on by one and the current entry is
    // read again.
    if (tuning == 0) {
        channels_->Next(nullptr, nullptr, nullptr);
        tuning = channels_->GetCurrent(&name, &index, &display);
    }
    tv_->SetChannel(tuning, display);
    // The sound stays off for 1500 ms after the retune while messages are still handled, and only
    // then are both mutes undone.
    msg::WaitPumpingMessages(kRetuneWaitMs);
    TVApiMuteOff();
    MixerLineSetMute(savedMute);
}

}  // namespace kiso::tvapp
