// The manual reservation dialog: a reservation of the timer's own kind
// entered or edited without the programme guide (kind, date or weekdays,
// start and end or total minutes, channel, name, quality and destination),
// checked, handed to the reservation manager and named in its stored key.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "platform/clock/clock.h"
#include "tv/timer/guide_manager_api.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kiso::timer {

// What the timer's reservation dialogs need around them.
struct ReservationDialogParts {
    clock::Clock* clock = nullptr;
    const GuideManagerApi* manager = nullptr;
    // Whether DVD-RAM is offered as the destination (the program keeps the
    // answer for its run).
    std::function<bool()> dvd_ram_available;
};

// Control numbers of the dialog.
namespace manual_ids {
inline constexpr int kRecord = 1003, kView = 1004, kStartHour = 1010, kStartMinute = 1011, kEndHour = 1012,
                     kName = 1013, kEndMinute = 1014, kQuality = 1015, kTotal = 1016, kWeeklyTotal = 1017,
                     kRegister = 1018, kStatus = 1019, kDate = 1021, kChannel = 1024, kRecordable = 1025,
                     kMonday = 1037, kTuesday = 1038, kWednesday = 1039, kThursday = 1040, kFriday = 1041,
                     kSaturday = 1042, kSunday = 1043, kWeekdays = 1044, kMondayToSaturday = 1045, kEveryDay = 1046,
                     kDestination = 1051, kCancel = 2;
}  // namespace manual_ids

inline constexpr int kDestinationHdd = 0;
inline constexpr int kDestinationDvdRam = 1;

// Minutes of a recording that fit on a DVD-RAM disc at a quality.
int DvdRamMinutes(int quality);

class CManualReserveDlg : public QDialog {
public:
    CManualReserveDlg(QWidget* parent, ReservationDialogParts parts);

    // Before opening: the reservation to edit (-1: a new one), whether the
    // viewing kind is hidden, and the quality preselected (0..2).
    void SetEditNumber(int number) { edit_number_ = number; }
    void SetHideViewing(bool hide) { hide_viewing_ = hide; }
    void SetDefaultQuality(int index) { default_quality_ = index; }
    int edit_number() const { return edit_number_; }

    // Fills the controls (what opening the dialog does).
    void Open();
    // Open, then modal: 1 when a reservation was registered, 2 cancelled.
    int DoModal();

    // The timer started reservation (source, number): when it is the one
    // being edited, registering is refused from now on.
    void ReservationStarted(int source, int number);

    QWidget* Control(int id) const;
    int total_minutes() const { return total_; }

    // The register button's work (public for the list's and the tests' sake).
    void OnRegister();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void FillDates();
    void FillChannels(bool external_inputs);
    void LoadEdited();
    void FillEndHours();
    int StartMinutes() const;
    bool EndMinutes(int& minutes) const;
    bool RecordKind() const;
    bool DvdRam() const;
    int QualityValue() const;
    int WeekdayCount() const;

    void OnKindChanged();
    void OnStartHourChanged();
    void OnEndTimeChosen();
    void OnTotalTyped();
    void OnTimeFocusLost();
    void OnDestinationOrQuality();
    void OnWeekdayButton(int first, int last);
    void OnWeekdayToggled();
    void RelabelQualities();
    void ShowRecordableTime();
    // The length tests on the current total: status text and "登録".
    void TestLength();
    void SetEndFromTotal();
    void RefreshWeeklyTotal();
    void SetStatus(uint32_t text_id);

    bool StartTime(std::time_t& start) const;
    void ShowFailure(int reason);

    ReservationDialogParts parts_;
    int edit_number_ = -1;
    bool hide_viewing_ = false;
    int default_quality_ = 1;
    bool external_inputs_ = false;
    bool dvd_ram_ = false;
    int total_ = 0;
    std::time_t today_ = 0;
    bool filling_ = false;

    std::map<int, QWidget*> controls_;
    QRadioButton* record_ = nullptr;
    QRadioButton* view_ = nullptr;
    QComboBox *date_ = nullptr, *start_hour_ = nullptr, *start_minute_ = nullptr, *end_hour_ = nullptr,
              *end_minute_ = nullptr, *channel_ = nullptr, *quality_ = nullptr, *destination_ = nullptr;
    QLineEdit *total_edit_ = nullptr, *weekly_total_ = nullptr, *name_ = nullptr, *recordable_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* register_ = nullptr;
    // Sunday .. Saturday.
    std::array<QCheckBox*, 7> days_{};
};

}  // namespace kiso::timer
