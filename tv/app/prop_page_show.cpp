/*
 * Maps radio buttons, a speed slider and a few check boxes to stored settings, and nothing reaches
 * the tiles before ApplySettings. OnInitPage turns the stored display type into a radio index and
 * ApplySettings turns the index back into a type, both through tables that share one order. Setup
 * has to run before OnInitPage, because its mask decides what is disabled or hidden. ApplySettings
 * writes the store even without a controller, and then updates either the tile or the thumbnail
 * display, depending on the controller's mode.
 */
#include "tv/app/prop_page_show.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <string>

#include "tv/app/engine_state.h"
#include "tv/app/main_members.h"
#include "tv/app/main_module.h"
#include "tv/app/settings_store.h"
#include "tv/app/settings_values.h"
#include "tv/app/tile_settings.h"
#include "tv/app/tv_controller.h"

namespace kiso::tvapp {
namespace {

// Position links this table to the ids and texts below, so the three change together. Read against
// the texts, the low half of a 0x1.... entry is the side of the block grid (0x10003 has nine
// parts), and that of a 0x2.... entry is the number of parts (0x2000A has ten).
constexpr int kShowDisplayTypes[CKISO_PropPageShow::kDisplayChoices] = {
    0, 1, 2, 0x10002, 0x10003, 0x10004, 0x20004, 0x20006, 0x20008, 0x2000A, 0x2000C};
// The ids do not rise with the index: 1009 and 1010 stand at 1 and 2, so an id cannot be computed
// as 1000 plus the index.
constexpr int kShowDisplayIds[CKISO_PropPageShow::kDisplayChoices] = {1000, 1009, 1010, 1001, 1002, 1003,
                                                                       1004, 1005, 1006, 1007, 1008};
const char* const kShowDisplayTexts[CKISO_PropPageShow::kDisplayChoices] = {
    "3Dライク表示（標準）",     "3Dライク表示（サークル１）", "3Dライク表示（サークル２）",
    "ブロック表示（４分割）",   "ブロック表示（９分割）",     "ブロック表示（１６分割）",
    "サークル表示（４分割）",   "サークル表示（６分割）",     "サークル表示（８分割）",
    "サークル表示（１０分割）", "サークル表示（１２分割）"};
// Both refer to positions in the tables above: indexes 0 to 2 are the 3D-like layouts, and index 4
// is the nine-part block layout that replaces them where they are disabled.
constexpr int kShow3dChoices = 3;
constexpr int kShowNineBlocks = 4;

}  // namespace

int CKISO_PropPageShow::TypeOfIndex(int index) {
    return index >= 0 && index < kDisplayChoices ? kShowDisplayTypes[index] : 0;
}

int CKISO_PropPageShow::IndexOfType(uint32_t type) {
    // A stored 0x10005, for example, matches no entry and ends at index 0, so OnInitPage always
    // has a valid radio button to check.
    for (int i = 0; i < kDisplayChoices; ++i)
        if (uint32_t(kShowDisplayTypes[i]) == type) return i;
    return 0;
}

CKISO_PropPageShow::CKISO_PropPageShow() : CKISO_PropPage(285, "表示") {
    auto* layout = new QVBoxLayout(this);
    auto* displayGroup = new QGroupBox(this);
    auto* grid = new QGridLayout(displayGroup);
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < kDisplayChoices; ++i) {
        display_[size_t(i)] = new QRadioButton(QString::fromUtf8(kShowDisplayTexts[i]), displayGroup);
        TagPageControl(display_[size_t(i)], kShowDisplayIds[i]);
        group->addButton(display_[size_t(i)], i);
        // Fills columns of six: index 5 goes to row 5 of the first column, index 6 to row 0 of the
        // second.
        grid->addWidget(display_[size_t(i)], i % 6, i / 6);
    }
    layout->addWidget(displayGroup);
    auto* speedRow = new QHBoxLayout();
    speed_ = new QSlider(Qt::Horizontal, this);
    TagPageControl(speed_, 1044);
    // One step is 10 ms, so the range is 700 to 2000 ms. A smaller value means a shorter interval,
    // which is why the left end is labelled as fast.
    speed_->setRange(70, 200);
    speedRow->addWidget(new QLabel(QStringLiteral("速い"), this));
    speedRow->addWidget(speed_);
    speedRow->addWidget(new QLabel(QStringLiteral("遅い"), this));
    layout->addLayout(speedRow);
    styleGroup_ = new QGroupBox(QStringLiteral("ファイル選択ウィンドウの設定"), this);
    TagPageControl(styleGroup_, 1128);
    auto* styleLayout = new QVBoxLayout(styleGroup_);
    text_ = new QRadioButton(QStringLiteral("テキスト形式"), styleGroup_);
    thumbs_ = new QRadioButton(QStringLiteral("サムネイル形式"), styleGroup_);
    large_ = new QCheckBox(QStringLiteral("表示を大きくする"), styleGroup_);
    TagPageControl(text_, 1120);
    TagPageControl(thumbs_, 1121);
    // The quality page also uses 1137 and 1160, so an id names a control only together with its
    // page.
    TagPageControl(large_, 1137);
    styleLayout->addWidget(text_);
    styleLayout->addWidget(thumbs_);
    styleLayout->addWidget(large_);
    layout->addWidget(styleGroup_);
    timeshift_ = new QCheckBox(QStringLiteral("タイムシフトモードで起動する"), this);
    TagPageControl(timeshift_, 1160);
    layout->addWidget(timeshift_);

    connect(group, &QButtonGroup::idClicked, this, [this] { SetModified(true); });
    connect(speed_, &QSlider::valueChanged, this, [this] { SetModified(true); });
    for (QRadioButton* r : {text_, thumbs_})
        connect(r, &QRadioButton::clicked, this, [this] {
            UpdateLargeText();
            SetModified(true);
        });
    for (QCheckBox* c : {large_, timeshift_}) connect(c, &QCheckBox::clicked, this, [this] { SetModified(true); });
}

// The pointers are kept without ownership. Either may be null, and ApplySettings then skips that
// part.
void CKISO_PropPageShow::Setup(CTileSettings* tiles, CTVController* tv, uint32_t mask) {
    tiles_ = tiles;
    tv_ = tv;
    mask_ = mask;
}

int CKISO_PropPageShow::selectedIndex() const {
    for (int i = 0; i < kDisplayChoices; ++i)
        if (display_[size_t(i)]->isChecked()) return i;
    return 0;
}

// Only the enabled state changes. The tick survives a switch to thumbnails, and ApplySettings
// stores it in both cases.
void CKISO_PropPageShow::UpdateLargeText() { large_->setEnabled(text_->isChecked()); }

void CKISO_PropPageShow::OnInitPage() {
    int index = IndexOfType(CSettingsStore::Get(values::multimode));
    const bool no3d = (mask_ & kSheetCairn) || CSettingsStore::GetModel() == "Quenby";
    if (no3d) {
        for (int i = 0; i < kShow3dChoices; ++i) display_[size_t(i)]->setEnabled(false);
        // A stored type 1 is index 1, which has just been disabled, so index 4 is checked instead.
        // The store keeps type 1 until ApplySettings.
        if (index < kShow3dChoices) index = kShowNineBlocks;
    }
    display_[size_t(index)]->setChecked(true);
    // The division drops the last digit: 1255 becomes 125 and would be stored again as 1250.
    // QSlider clamps to its range, so 500 ms shows as 70.
    speed_->setValue(int(CSettingsStore::Get(values::multiinttime) / 10));
    // These are hidden but still in use: the style is checked below, and ApplySettings goes on
    // reading it.
    if (mask_ & kSheetCairn) {
        styleGroup_->hide();
        text_->hide();
        thumbs_->hide();
    }
    const bool thumbsStyle = CSettingsStore::GetPlaylistStyle() == 1;
    (thumbsStyle ? thumbs_ : text_)->setChecked(true);
    large_->setChecked(CSettingsStore::Get(values::pllfnt) != 0);
    timeshift_->setChecked(CSettingsStore::GetTimeshiftAutoStart() != 0);
    std::string tool;
    if (!CKISO_MainModule::GetToolProgram(1, tool)) {
        // Without the media-library tool there is no thumbnail list.
        thumbs_->setEnabled(false);
        text_->setChecked(true);
        // This is stored at once, without waiting for ApplySettings, so the text style stays even
        // if the page is closed unapplied.
        CSettingsStore::Set(values::pllsty, 0);
    }
    // Has to follow the final choice of style, because setChecked does not raise the clicked
    // signal that otherwise leads here.
    UpdateLargeText();
}

void CKISO_PropPageShow::ApplySettings() {
    const int type = TypeOfIndex(selectedIndex());
    const int ms = speed_->value() * 10;
    if (tiles_) {
        tiles_->SetTileMode(type);
        tiles_->SetInterval(ms);
    }
    CSettingsStore::Set(values::multimode, uint32_t(type));
    CSettingsStore::Set(values::multiinttime, uint32_t(ms));
    CSettingsStore::Set(values::pllsty, thumbs_->isChecked() ? 1 : 0);
    CSettingsStore::Set(values::pllfnt, large_->isChecked() ? 1 : 0);
    CSettingsStore::Set(values::tmshiftexecute, timeshift_->isChecked() ? 1 : 0);
    // Everything is stored by now; the rest only updates a controller that is present.
    if (!tv_) return;
    if (tv_->GetMode() == kEngineTiles) {
        tv_->ChangeTileDisplayType(type);
        tv_->SetTileNextInterval(ms);
    } else {
        tv_->SetThumbDisplayType(type);
        tv_->SetThumbNextInterval(ms);
    }
}

}  // namespace kiso::tvapp
