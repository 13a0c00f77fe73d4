/*
 * Builds a modal sheet whose tabs come from a page mask and carries the user's choices back to the
 * program in two steps. Setup fills the pages named by the mask and adds their tabs, and must come
 * before DoModal, which initialises the pages and runs the dialog. Apply and OK first ask the tabs
 * through OnApply; the ApplySettings step runs apart from that, through a posted message or a call
 * by the opener. Buttons and keys leave through EndSheet, which acts once and saves the current
 * tab.
 */
#include "tv/app/settings_sheet.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/msg/message_queue.h"
#include "platform/qt/message_box.h"
#include "tv/app/prop_page_channel.h"
#include "tv/app/prop_page_quality.h"
#include "tv/app/prop_page_show.h"
#include "tv/app/settings_store.h"
#include "tv/app/settings_values.h"

namespace kiso::tvapp {
namespace {

// One hook serves all sheets in the process; the local static is built on first use.
CKISO_PropertyMainWnd::ModalHook& SheetModalHook() {
    static CKISO_PropertyMainWnd::ModalHook hook;
    return hook;
}

}  // namespace

void TagPageControl(QWidget* w, int id) { w->setObjectName(QStringLiteral("ctl%1").arg(id)); }

CKISO_PropPage::CKISO_PropPage(int templateId, const char* caption) : templateId_(templateId), caption_(caption) {}

// Only turns the Apply button on: false does nothing, and a page not yet tied to a sheet is
// ignored.
void CKISO_PropPage::SetModified(bool on) {
    if (sheet_ && on) sheet_->applyButton()->setEnabled(true);
}

CKISO_PropertyMainWnd::CKISO_PropertyMainWnd(const std::string& caption, QWidget* parent, int firstPage)
    : QDialog(parent), firstPage_(firstPage) {
    setWindowTitle(QString::fromStdString(caption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    channel_ = new CKISO_PropPageChannel();
    show_ = new CKISO_PropPageShow();
    quality_ = new CKISO_PropPageQuality();
    rec_ = new CKISO_PropPageRec();
    cairn_ = new CKISO_PropPageCairn();
    recCairn_ = new CKISO_PropPageRecCairn();
    // Pages outside the mask stay children of the sheet, so Qt deletes them with it; without hide
    // they would show on top of the tabs.
    for (CKISO_PropPage* p : std::initializer_list<CKISO_PropPage*>{channel_, show_, quality_, rec_, cairn_, recCairn_}) {
        p->sheet_ = this;
        p->setParent(this);
        p->hide();
    }
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    apply_ = buttons->addButton(QStringLiteral("適用"), QDialogButtonBox::ApplyRole);
    apply_->setEnabled(false);
    layout->addWidget(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { EndSheet(qt::IDCANCEL); });
    connect(apply_, &QPushButton::clicked, this, [this] { OnApplyButton(); });
    if (auto* queue = msg::MessageQueue::Current())
        window_ = queue->CreateWindow("KISO PropertySheet", caption, [this](uint32_t m, msg::WParam, msg::LParam) {
            return m == kApplySettingsMessage ? OnApplySettings() : msg::LResult(0);
        });
}

CKISO_PropertyMainWnd::~CKISO_PropertyMainWnd() {
    // The handler holds this sheet's pointer, so the window must go before the sheet does.
    if (window_ != msg::kNoWindow) msg::DestroyWindow(window_);
}

void CKISO_PropertyMainWnd::SetModalHook(ModalHook hook) { SheetModalHook() = std::move(hook); }

// Call once per sheet, since pages are appended. The pointers in params are kept, so what they
// point to must outlive the sheet.
void CKISO_PropertyMainWnd::Setup(const SheetParams& params) {
    const uint32_t mask = params.mask;
    if (mask & kSheetChannel) channel_->Setup(params.channels, params.tv, mask);
    if (mask & kSheetShow) show_->Setup(params.tiles, params.tv, mask);
    if (mask & kSheetQuality) quality_->Setup(params.tv);
    rec_->mask = mask;
    recCairn_->mask = mask;
    params_ = params;
    AddPagesByMask(mask);
}

void CKISO_PropertyMainWnd::AddPagesByMask(uint32_t mask) {
    const std::pair<uint32_t, CKISO_PropPage*> order[] = {{kSheetChannel, channel_}, {kSheetShow, show_},
                                                          {kSheetQuality, quality_}, {kSheetRec, rec_},
                                                          {kSheetRecCairn, recCairn_}, {kSheetCairn, cairn_}};
    // Mask 0x6 gives the show page index 0 and the quality page index 1; without the show bit
    // showIndex_ stays -1.
    for (const auto& [bit, page] : order) {
        if (!(mask & bit)) continue;
        if (page == show_) showIndex_ = pageCount_;
        tabs_->addTab(page, QString::fromStdString(page->caption()));
        ++pageCount_;
    }
}

int CKISO_PropertyMainWnd::LoadLastPage() { return int(CSettingsStore::Get(values::prevproppage)); }
void CKISO_PropertyMainWnd::SaveLastPage(int index) { CSettingsStore::Set(values::prevproppage, uint32_t(index)); }

int CKISO_PropertyMainWnd::activePage() const { return tabs_->currentIndex(); }

void CKISO_PropertyMainWnd::OnInitDialog() {
    int page = LoadLastPage();
    // The last page may come from a sheet with more tabs: a saved 3 in a one-tab sheet becomes 0.
    if (page < 0 || page >= pageCount_) page = 0;
    if (pageCount_ > 0) tabs_->setCurrentIndex(page);
    for (int i = 0; i < tabs_->count(); ++i) static_cast<CKISO_PropPage*>(tabs_->widget(i))->OnInitPage();
    if (params_.openSheet) *params_.openSheet = this;
    applied_ = false;
    // Comes after the pages' start, because a page filling its controls may have called
    // SetModified.
    apply_->setEnabled(false);  // nothing changed yet
}

int CKISO_PropertyMainWnd::DoModal() {
    OnInitDialog();
    if (SheetModalHook()) {
        const int r = SheetModalHook()(*this);
        if (!ended_) EndSheet(r);
        return r;
    }
    // A page may end the sheet while starting; exec would then wait on a sheet that EndSheet no
    // longer closes.
    if (ended_) return result();
    return exec();
}

void CKISO_PropertyMainWnd::EndSheet(int result) {
    if (ended_) return;
    ended_ = true;
    SaveLastPage(activePage());
    done(result);
}

bool CKISO_PropertyMainWnd::ApplyPages() {
    // Stops at the first page that refuses; pages before it have already run OnApply, and Apply
    // stays enabled.
    for (int i = 0; i < tabs_->count(); ++i)
        if (!static_cast<CKISO_PropPage*>(tabs_->widget(i))->OnApply()) return false;
    apply_->setEnabled(false);
    return true;
}

void CKISO_PropertyMainWnd::OnOk() {
    if (ApplyPages()) EndSheet(qt::IDOK);
}

void CKISO_PropertyMainWnd::OnApplyButton() { ApplyPages(); }

msg::LResult CKISO_PropertyMainWnd::OnApplySettings() {
    if (ended_) return 0;  // after OK the opener applies
    ApplyAll();
    return 1;
}

// The channel page has no part here. The mask test keeps out pages that Setup never filled.
void CKISO_PropertyMainWnd::ApplyAll() {
    const uint32_t mask = params_.mask;
    const std::pair<uint32_t, CKISO_PropPage*> order[] = {{kSheetShow, show_}, {kSheetQuality, quality_}, {kSheetRec, rec_},
                                                          {kSheetRecCairn, recCairn_}, {kSheetCairn, cairn_}};
    for (const auto& [bit, page] : order)
        if (mask & bit) page->ApplySettings();
    applied_ = true;
}

void CKISO_PropertyMainWnd::closeEvent(QCloseEvent* event) {
    // The close button does nothing; only OK and Cancel end the sheet.
    if (!ended_) event->ignore();
}

void CKISO_PropertyMainWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own Escape handling would close the sheet without EndSheet, so the tab would
        // not be saved.
        if (cancel_->isEnabled()) EndSheet(qt::IDCANCEL);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (ok_->isEnabled()) OnOk();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kiso::tvapp
