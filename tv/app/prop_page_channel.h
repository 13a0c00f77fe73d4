// The settings sheet's channel page: the 124 positions of the channel
// table, and the channel-setting library (KISO_SCAN) run over the TV
// controller through a table of callbacks, with or without the scan.
#pragma once

#include <array>
#include <string>

#include "tv/app/settings_sheet.h"
#include "tv/kiso_scan.h"
#include "tv/tune_helper.h"

class QPushButton;
class QTableWidget;

namespace kiso::tvapp {

class CKISO_PropPageChannel : public CKISO_PropPage {
public:
    CKISO_PropPageChannel();
    void Setup(CChannelList* channels, CTVController* tv, uint32_t mask);
    void OnInitPage() override;
    bool OnApply() override;

    // Runs the channel-setting dialog: with the scan (オートスキャン) or not (変更).
    void RunChannelDialog(bool autoScan);
    // The callback table handed to the library.
    ChannelSetupTable MakeSetupTable(bool autoScan) const;

    // The library's name ("KISO_SCAN.dll"); tests name another.
    void SetScanLibraryName(std::string name) { library_ = std::move(name); }
    QTableWidget* list() const { return list_; }
    QPushButton* changeButton() const { return change_; }
    QPushButton* scanButton() const { return scan_; }

private:
    void FillList();

    CChannelList* channels_ = nullptr;
    CTVController* tv_ = nullptr;
    uint32_t mask_ = 0;
    std::string library_ = "KISO_SCAN.dll";
    std::array<TuneHelperEntry, TUNEHELPER_POSITIONS> table_{};
    QTableWidget* list_;
    QPushButton* change_;
    QPushButton* scan_;
};

}  // namespace kiso::tvapp
