// The settings sheet's display page: how the multi-channel display is laid
// out and how fast it switches, the recordings list's style, and whether
// the viewer starts in timeshift.
#pragma once

#include <array>
#include <cstdint>

#include "tv/app/settings_sheet.h"

class QCheckBox;
class QGroupBox;
class QRadioButton;
class QSlider;

namespace kiso::tvapp {

class CKISO_PropPageShow : public CKISO_PropPage {
public:
    static constexpr int kDisplayChoices = 11;
    // Radio index ↔ the tiled preview's display type.
    static int TypeOfIndex(int index);
    static int IndexOfType(uint32_t type);  // unknown: 0

    CKISO_PropPageShow();
    void Setup(CTileSettings* tiles, CTVController* tv, uint32_t mask);
    void OnInitPage() override;
    void ApplySettings() override;

    int selectedIndex() const;
    QRadioButton* displayRadio(int index) const { return display_[size_t(index)]; }
    QSlider* speed() const { return speed_; }
    QRadioButton* textStyle() const { return text_; }
    QRadioButton* thumbStyle() const { return thumbs_; }
    QCheckBox* largeText() const { return large_; }
    QCheckBox* timeshiftStart() const { return timeshift_; }
    QGroupBox* styleGroup() const { return styleGroup_; }

private:
    void UpdateLargeText();

    CTileSettings* tiles_ = nullptr;
    CTVController* tv_ = nullptr;
    uint32_t mask_ = 0;
    std::array<QRadioButton*, kDisplayChoices> display_{};
    QSlider* speed_;
    QGroupBox* styleGroup_;
    QRadioButton* text_;
    QRadioButton* thumbs_;
    QCheckBox* large_;
    QCheckBox* timeshift_;
};

}  // namespace kiso::tvapp
