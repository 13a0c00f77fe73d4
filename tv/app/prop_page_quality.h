// The settings sheet's picture and sound page: brightness, contrast, hue
// and saturation applied live as the sliders move (and undone when the
// page goes without applying), the picture mode, the picture filters the
// model offers, and the USB speaker.
#pragma once

#include <array>

#include "tv/app/settings_sheet.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace kiso::tvapp {

class CKISO_PropPageQuality : public CKISO_PropPage {
public:
    CKISO_PropPageQuality();
    ~CKISO_PropPageQuality() override;
    // Takes the TV controller and applies the stored picture values.
    void Setup(CTVController* tv);
    void OnInitPage() override;
    void ApplySettings() override;

    QSlider* slider(int i) const { return sliders_[size_t(i)]; }
    QLineEdit* number(int i) const { return numbers_[size_t(i)]; }
    QPushButton* defaultsButton() const { return defaults_; }
    QRadioButton* soft() const { return soft_; }
    QRadioButton* sharp() const { return sharp_; }
    QCheckBox* usbSpeaker() const { return usb_; }
    QGroupBox* usbGroup() const { return usbGroup_; }
    QCheckBox* yc3d() const { return yc3d_; }
    QCheckBox* ghost() const { return ghost_; }
    // 1162, 1163 or 1164: the picture group the model shows.
    int visiblePictureGroup() const;

private:
    void ApplyStoredPicture();
    void ApplySliders();
    void LoadDefaults();

    CTVController* tv_ = nullptr;
    std::array<QSlider*, 4> sliders_{};
    std::array<QLineEdit*, 4> numbers_{};
    QPushButton* defaults_;
    QRadioButton* soft_;
    QRadioButton* sharp_;
    QGroupBox* usbGroup_;
    QCheckBox* usb_;
    QLabel* usbNote_;
    QGroupBox* group1162_;
    QGroupBox* group1163_;
    QGroupBox* group1164_;
    QLabel* note1183_;
    QLabel* note1181_;
    QCheckBox* yc3d_;
    QCheckBox* ghost_;
};

}  // namespace kiso::tvapp
