// The reservation list: every reservation the reservation manager knows,
// the programme guide's and the timer's own, with adding, editing and
// deleting the timer's own through the manual reservation dialog, the
// overlap priority between the two, sorting by column and the jump to a
// reservation in the programme guide. It lives as long as the frame,
// hidden or shown.
#pragma once

#include <QDialog>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "tv/timer/manual_reserve_dlg.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kiso::timer {

namespace list_ids {
inline constexpr int kClose = 1, kPriorityGuide = 1003, kPriorityOther = 1004, kManual = 1005, kDelete = 1022,
                     kEdit = 1045, kStartedNote = 1048, kPriorityGroup = 1049, kJump = 1050, kList = 1080;
}  // namespace list_ids

// Columns of the list.
enum ReserveListColumn {
    kColName = 0,
    kColChannel,
    kColDate,
    kColWeekly,
    kColLength,
    kColKind,
    kColQuality,
    kColSource,
    kColNumber,
    kColSysdate,
    kColumnCount
};

inline constexpr int kReserveListMinWidth = 845;
inline constexpr int kReserveListMinHeight = 358;
inline constexpr uint32_t WM_KISO_GUIDE_JUMP = 0x40C;
inline constexpr uint32_t WM_KISO_TIMER_CAN_LAUNCH_EPG = 0x877;

struct ReserveListParts {
    ReservationDialogParts dialog;
    // The overlap priority (1 the guide, 2 the timer's own) at creation, and
    // its change (stored, and the guide's stamp renewed so that the timer
    // plans again).
    std::function<uint32_t()> respri;
    std::function<void(uint32_t)> set_respri;
};

// Whether the network recorder holds a reservation (source, number, 0); 0
// when it does not.
using RegistrationTest = std::function<int(int source, int number, int zero)>;

class CReserveListDlg : public QDialog {
public:
    CReserveListDlg(QWidget* parent, ReserveListParts parts);
    ~CReserveListDlg() override;

    void SetNetworkRecorderMode(bool on) { network_recorder_ = on; }
    void SetLeadMinutes(int minutes) { lead_minutes_ = minutes; }
    void SetRegistrationTest(RegistrationTest test) { registration_test_ = std::move(test); }

    // Refills the list from the reservation manager.
    void Reload();
    // The timer starts reservation (source, number): the open edit dialog
    // hears of it.
    void ReservationStarted(int source, int number);
    // From the tray menu and the viewer: refreshed and shown when hidden,
    // then brought to the front.
    void ShowList();

    // The buttons' work.
    void OnManual();
    void OnEdit();
    void OnDelete();
    void OnJump();
    void OnPriority(uint32_t respri);

    QWidget* Control(int id) const;
    QTreeWidget* list() const { return list_; }
    CManualReserveDlg* open_manual() const { return open_manual_; }
    CManualReserveDlg* open_edit() const { return open_edit_; }
    // Sorts by a column as a click on its header does.
    void SortByColumn(int column);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void AddRow(int source, int position, const std::string& name, const std::string& datetime, int32_t duration,
                int kind, int quality, int number, const GuideWeeklyRecord& weekly);
    void ApplySort();
    void UpdateButtons();
    void NoRowState();
    bool RowStarted(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* Selected() const;
    void PlaceWindow();
    void SaveWindow();
    void LayoutControls();
    int RunManualDialog(CManualReserveDlg*& slot, int number);

    ReserveListParts parts_;
    bool network_recorder_ = false;
    int lead_minutes_ = 0;
    RegistrationTest registration_test_;
    int sort_column_ = -1;
    bool sort_ascending_ = false;
    bool sorted_ = false;
    bool placed_ = false;
    CManualReserveDlg* open_manual_ = nullptr;
    CManualReserveDlg* open_edit_ = nullptr;

    std::map<int, QWidget*> controls_;
    QTreeWidget* list_ = nullptr;
    QGroupBox* priority_group_ = nullptr;
    QRadioButton* priority_guide_ = nullptr;
    QRadioButton* priority_other_ = nullptr;
    QPushButton *manual_ = nullptr, *edit_ = nullptr, *delete_ = nullptr, *jump_ = nullptr, *close_ = nullptr;
    QLabel* started_note_ = nullptr;
};

}  // namespace kiso::timer
