/*
 * Builds the widgets once in the constructor, fills them from CSettingsStore in OnInitPage and
 * writes them back in ApplySettings. Slider moves go straight to the TV controller through
 * ApplySliders while the store keeps its old values until ApplySettings, and that gap lets the
 * destructor undo a preview by sending the stored values again. Setup has to supply the controller
 * first: without one the picture calls do nothing and only widgets and store change. Code that
 * loads the sliders blocks their signals, so that loading is not taken for a user's edit.
 */
#include "tv/app/prop_page_quality.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <string>

#include "tv/app/settings_store.h"
#include "tv/app/settings_values.h"
#include "tv/app/tv_controller.h"

namespace kiso::tvapp {
namespace {

// The index order is shared with the texts below, sliders_, numbers_ and the arguments of
// SetPictureProperties. Reordering one of them alone would store or send a value under another
// one's name.
constexpr const char* kQualityPictureNames[4] = {"vpbright", "vpcontra", "vphue", "vpsatura"};
constexpr const char* kQualityPictureTexts[4] = {"明るさ", "コントラスト", "色調", "彩度"};

// The match is exact and case-sensitive. OnInitPage uses the answer to choose between group 1164
// and the other two.
bool QualityModelHasFilters() {
    const std::string model = CSettingsStore::GetModel();
    return model == "Quenby" || model == "Dovizo";
}

}  // namespace

CKISO_PropPageQuality::CKISO_PropPageQuality() : CKISO_PropPage(289, "映像/音声") {
    auto* layout = new QVBoxLayout(this);
    auto* pictureGrid = new QGridLayout();
    for (int i = 0; i < 4; ++i) {
        sliders_[size_t(i)] = new QSlider(Qt::Horizontal, this);
        sliders_[size_t(i)]->setRange(0, 100);
        numbers_[size_t(i)] = new QLineEdit(this);
        numbers_[size_t(i)]->setReadOnly(true);
        // The ids run in step with i: the sliders take 1027 to 1030 and the number boxes 1031 to
        // 1034. A fifth slider would collide with the first number box.
        TagPageControl(sliders_[size_t(i)], 1027 + i);
        TagPageControl(numbers_[size_t(i)], 1031 + i);
        pictureGrid->addWidget(new QLabel(QString::fromUtf8(kQualityPictureTexts[i]), this), i, 0);
        pictureGrid->addWidget(sliders_[size_t(i)], i, 1);
        pictureGrid->addWidget(numbers_[size_t(i)], i, 2);
    }
    layout->addLayout(pictureGrid);
    defaults_ = new QPushButton(QStringLiteral("初期値"), this);
    TagPageControl(defaults_, 1035);
    layout->addWidget(defaults_);
    // Both radio buttons are children of the page, and Qt makes sibling radio buttons exclusive,
    // so checking one clears the other without a button group.
    soft_ = new QRadioButton(QStringLiteral("ソフト"), this);
    sharp_ = new QRadioButton(QStringLiteral("シャープ"), this);
    TagPageControl(soft_, 1125);
    TagPageControl(sharp_, 1124);
    auto* modeRow = new QGridLayout();
    modeRow->addWidget(soft_, 0, 0);
    modeRow->addWidget(new QLabel(QStringLiteral("（動きの滑らかさ優先）"), this), 0, 1);
    modeRow->addWidget(sharp_, 1, 0);
    modeRow->addWidget(new QLabel(QStringLiteral("（鮮明さ優先）"), this), 1, 1);
    layout->addLayout(modeRow);

    // These three are alternatives: OnInitPage leaves exactly one of them showing.
    group1162_ = new QGroupBox(this);
    group1163_ = new QGroupBox(this);
    group1164_ = new QGroupBox(this);
    TagPageControl(group1162_, 1162);
    TagPageControl(group1163_, 1163);
    TagPageControl(group1164_, 1164);
    auto* filters = new QVBoxLayout(group1162_);
    note1183_ = new QLabel(QStringLiteral("次の設定は、プレイモードには反映されません。"), group1162_);
    yc3d_ = new QCheckBox(QStringLiteral("３次元Ｙ/Ｃ分離"), group1162_);
    ghost_ = new QCheckBox(QStringLiteral("ゴースト・リデューサ"), group1162_);
    TagPageControl(note1183_, 1183);
    TagPageControl(yc3d_, 1160);
    TagPageControl(ghost_, 1161);
    filters->addWidget(note1183_);
    filters->addWidget(yc3d_);
    filters->addWidget(ghost_);
    auto* other = new QVBoxLayout(group1164_);
    note1181_ = new QLabel(QStringLiteral("タイムシフトモードおよびプレイモードには反映されません。"), group1164_);
    TagPageControl(note1181_, 1181);
    other->addWidget(note1181_);
    for (QGroupBox* g : {group1162_, group1163_, group1164_}) layout->addWidget(g);

    usbGroup_ = new QGroupBox(QStringLiteral("音声の設定"), this);
    TagPageControl(usbGroup_, 1158);
    auto* usbLayout = new QVBoxLayout(usbGroup_);
    usb_ = new QCheckBox(QStringLiteral("USBスピーカーを利用する"), usbGroup_);
    usbNote_ = new QLabel(QStringLiteral("※設定した内容は次回起動時に有効になります。"), usbGroup_);
    TagPageControl(usb_, 1137);
    TagPageControl(usbNote_, 1159);
    usbLayout->addWidget(usb_);
    usbLayout->addWidget(usbNote_);
    layout->addWidget(usbGroup_);

    // Runs for each value change whose signals are not blocked. Moving one slider sends all four
    // values, because the controller takes them together.
    for (int i = 0; i < 4; ++i)
        connect(sliders_[size_t(i)], &QSlider::valueChanged, this, [this, i](int v) {
            numbers_[size_t(i)]->setText(QString::number(v));
            ApplySliders();
            SetModified(true);
        });
    // LoadDefaults blocks the slider signals, so the handler above does not mark the page and it
    // has to be done here.
    connect(defaults_, &QPushButton::clicked, this, [this] {
        LoadDefaults();
        SetModified(true);
    });
    // The clicked signal comes from the user and not from setChecked, so OnInitPage can set these
    // buttons without marking the page modified.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{soft_, sharp_, usb_, yc3d_, ghost_})
        connect(b, &QAbstractButton::clicked, this, [this] { SetModified(true); });
}

// After ApplySettings the store already holds the slider values, so this sends the same picture
// again. The controller must outlive the page, since it is used here one last time.
CKISO_PropPageQuality::~CKISO_PropPageQuality() {
    // Values moved live and not applied are undone.
    ApplyStoredPicture();
}

void CKISO_PropPageQuality::Setup(CTVController* tv) {
    tv_ = tv;
    ApplyStoredPicture();
}

// Reads the store and not the sliders, so it gives the right picture even before OnInitPage has
// filled them.
void CKISO_PropPageQuality::ApplyStoredPicture() {
    if (!tv_) return;
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = int(CSettingsStore::GetPictureValue(kQualityPictureNames[i]));
    tv_->SetPictureProperties(v[0], v[1], v[2], v[3]);
}

void CKISO_PropPageQuality::ApplySliders() {
    if (tv_)
        tv_->SetPictureProperties(sliders_[0]->value(), sliders_[1]->value(), sliders_[2]->value(), sliders_[3]->value());
}

void CKISO_PropPageQuality::LoadDefaults() {
    // 50 is the middle of the slider range, and is what a slider gets if the call below leaves its
    // entry unwritten.
    int32_t v[4] = {50, 50, 50, 50};
    CTVController::GetDefaultPictureProperties(&v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i) {
        // With the signals blocked the number box has to be set by hand. The controller then gets
        // one call after the loop instead of several with old and default values mixed.
        const QSignalBlocker block(sliders_[size_t(i)]);
        sliders_[size_t(i)]->setValue(v[i]);
        numbers_[size_t(i)]->setText(QString::number(v[i]));
    }
    ApplySliders();
}

// isHidden tells what OnInitPage chose even while the page itself is not on screen; isVisible
// would then be false for all three groups.
int CKISO_PropPageQuality::visiblePictureGroup() const {
    if (!group1162_->isHidden()) return 1162;
    if (!group1163_->isHidden()) return 1163;
    return 1164;
}

void CKISO_PropPageQuality::OnInitPage() {
    for (int i = 0; i < 4; ++i) {
        // Without the blocker, setValue would send half-loaded sliders to the controller and mark
        // an untouched page as modified.
        const QSignalBlocker block(sliders_[size_t(i)]);
        const int v = int(CSettingsStore::GetPictureValue(kQualityPictureNames[i]));
        sliders_[size_t(i)]->setValue(v);
        numbers_[size_t(i)]->setText(QString::number(v));
    }
    (CSettingsStore::Get(values::ipcm) == 1 ? soft_ : sharp_)->setChecked(true);
    usb_->setChecked(CSettingsStore::Get(values::usbspeaker) != 0);
    usbGroup_->setVisible(CSettingsStore::Get(values::useUsbsp) != 0);
    yc3d_->setChecked(CSettingsStore::Get(values::use3DYC) != 0);
    ghost_->setChecked(CSettingsStore::Get(values::useGhostRed) != 0);
    const bool filters = QualityModelHasFilters();
    const bool spdyc = CSettingsStore::Get(values::spdyc) != 0;
    // For "Quenby", a nonzero spdyc shows 1162 and a zero one shows 1163. A model without filters
    // shows 1164 whatever spdyc holds.
    group1162_->setVisible(filters && spdyc);
    group1163_->setVisible(filters && !spdyc);
    group1164_->setVisible(!filters);
}

void CKISO_PropPageQuality::ApplySettings() {
    // With spdyc at 0 the group holding these two boxes is hidden, so their stored values are left
    // as they are.
    if (CSettingsStore::Get(values::spdyc) != 0) {
        CSettingsStore::Set(values::use3DYC, yc3d_->isChecked() ? 1 : 0);
        CSettingsStore::Set(values::useGhostRed, ghost_->isChecked() ? 1 : 0);
    }
    for (int i = 0; i < 4; ++i) CSettingsStore::SetPictureValue(kQualityPictureNames[i], uint32_t(sliders_[size_t(i)]->value()));
    CSettingsStore::Set(values::ipcm, soft_->isChecked() ? 1 : 0);
    CSettingsStore::Set(values::usbspeaker, usb_->isChecked() ? 1 : 0);
    ApplySliders();
    // The flags come from the store and not from the widgets, so this call stays after the writes
    // above.
    if (tv_) tv_->SetEffect(CSettingsStore::GetEffectFlags());
}

}  // namespace kiso::tvapp
